#pragma once
// An owning interface pointer: one reference while it holds an object.
#include "platform/com/Unknown.h"

#include <utility>

namespace quarn {

template <class T>
class TComPtr {
public:
    TComPtr() noexcept = default;
    TComPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own.
    TComPtr(T* object) noexcept : FObject(object) { AddRefObject(); }
    TComPtr(const TComPtr& other) noexcept : FObject(other.FObject) { AddRefObject(); }
    TComPtr(TComPtr&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
    template <class U>
    TComPtr(const TComPtr<U>& other) noexcept : FObject(other.Get())
    {
        AddRefObject();
    }
    ~TComPtr() { ReleaseObject(); }

    TComPtr& operator=(TComPtr other) noexcept
    {
        std::swap(FObject, other.FObject);
        return *this;
    }

    // Takes over a reference the caller already owns (an out parameter).
    static TComPtr Adopt(T* object) noexcept
    {
        TComPtr result;
        result.FObject = object;
        return result;
    }
    // Hands the reference to the caller.
    T* Detach() noexcept { return std::exchange(FObject, nullptr); }
    void Reset() noexcept { TComPtr().Swap(*this); }
    void Swap(TComPtr& other) noexcept { std::swap(FObject, other.FObject); }

    T* Get() const noexcept { return FObject; }
    T* operator->() const noexcept { return FObject; }
    T& operator*() const noexcept { return *FObject; }
    explicit operator bool() const noexcept { return FObject != nullptr; }

    // For out parameters: releases what is held and gives the slot.
    T** Put() noexcept
    {
        Reset();
        return &FObject;
    }

    // The object's interface I, or an empty pointer with the failure in *Result.
    template <class I>
    TComPtr<I> As(HRESULT* result = nullptr) const
    {
        TComPtr<I> target;
        const HRESULT hr = FObject ? FObject->QueryInterface(I::IID, reinterpret_cast<void**>(target.Put())) : E_POINTER;
        if (result)
            *result = hr;
        return target;
    }

    friend bool operator==(const TComPtr& a, const TComPtr& b) noexcept { return a.FObject == b.FObject; }

private:
    void AddRefObject() noexcept
    {
        if (FObject)
            FObject->AddRef();
    }
    void ReleaseObject() noexcept
    {
        if (FObject)
            std::exchange(FObject, nullptr)->Release();
    }

    T* FObject = nullptr;
};

} // namespace quarn
