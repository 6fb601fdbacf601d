#pragma once
// The base of our COM objects: a thread-safe reference count, QueryInterface
// over the interfaces the class lists, and forced disconnection.
//
//   class TThing : public TComObject<IThing, IOther> { ... };
//   TComPtr<TThing> thing = MakeObject<TThing>(...);
//
// After Disconnect (CoDisconnectObject) QueryInterface answers
// RPC_E_DISCONNECTED and so should every method of the object: they begin
// with `if (const HRESULT hr = CheckConnected(); FAILED(hr)) return hr;`.
// AddRef and Release keep working, so the holders can still let go.
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

#include <atomic>
#include <utility>

namespace quarn {

template <class... Interfaces>
class TComObject : public IComObjectControl, public Interfaces... {
public:
    TComObject() = default;
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    HRESULT QueryInterface(const TIID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IComObjectControl::IID)
            *object = static_cast<IComObjectControl*>(this);
        else if (IsDisconnected())
            return RPC_E_DISCONNECTED;
        else if (iid == IUnknown::IID)
            *object = Identity();
        else // the first listed interface with that IID
            (void)(((*object = Offer<Interfaces>(iid)) != nullptr) || ...);
        if (!*object)
            *object = FindExtraInterface(iid);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    uint32_t AddRef() override { return FRefs.fetch_add(1, std::memory_order_relaxed) + 1; }

    // A reference unless the object is already ending (its count reached
    // 0): for lists that name objects without holding them.
    bool TryAddRef()
    {
        uint32_t refs = FRefs.load(std::memory_order_relaxed);
        while (refs != 0)
            if (FRefs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed))
                return true;
        return false;
    }

    uint32_t Release() override
    {
        const uint32_t left = FRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    bool Disconnect() override
    {
        if (FDisconnected.exchange(true, std::memory_order_acq_rel))
            return false;
        OnDisconnect();
        return true;
    }
    bool IsDisconnected() const override { return FDisconnected.load(std::memory_order_acquire); }

    // The pointer that stands for the object's identity.
    IUnknown* Identity() { return static_cast<IComObjectControl*>(this); }

protected:
    virtual ~TComObject() = default;

    HRESULT CheckConnected() const { return IsDisconnected() ? RPC_E_DISCONNECTED : S_OK; }
    // Runs once, on the thread that disconnects: let go of sinks and clients.
    virtual void OnDisconnect() {}
    // For interfaces the class answers beside the listed ones.
    virtual void* FindExtraInterface(const TIID&) { return nullptr; }

private:
    template <class I>
    void* Offer(const TIID& iid)
    {
        return iid == I::IID ? static_cast<I*>(this) : nullptr;
    }

    std::atomic<uint32_t> FRefs{0};
    std::atomic<bool> FDisconnected{false};
};

template <class T, class... Args>
TComPtr<T> MakeObject(Args&&... args)
{
    return TComPtr<T>(new T(std::forward<Args>(args)...));
}

// Every later call of the object answers RPC_E_DISCONNECTED. Idempotent.
HRESULT CoDisconnectObject(IUnknown* object);

} // namespace quarn
