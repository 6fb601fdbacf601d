#pragma once
// IEnumString and IEnumUnknown, and the one enumerator class behind them
// (and behind IEnumConnectionPoints): a fixed list handed out from a
// position. Strings go out as task-memory wide strings, interfaces with a
// reference each; the caller frees what it receives.
#include "platform/com/ComObject.h"
#include "platform/com/TaskMem.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarn {

class IEnumString : public IUnknown {
public:
    static constexpr TIID IID{0x00000101, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT Next(uint32_t count, LPWSTR* items, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumString** copy) = 0;

protected:
    ~IEnumString() = default;
};

class IEnumUnknown : public IUnknown {
public:
    static constexpr TIID IID{0x00000100, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT Next(uint32_t count, IUnknown** items, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** copy) = 0;

protected:
    ~IEnumUnknown() = default;
};

// How one stored element goes out, and how it is taken back when a later
// one of the same Next call fails.
bool HandOutItem(const std::u16string& item, LPWSTR& out);
inline void TakeBackItem(LPWSTR& out) { CoTaskMemFree(std::exchange(out, nullptr)); }
template <class I>
bool HandOutItem(const TComPtr<I>& item, I*& out)
{
    out = item.Get();
    if (out)
        out->AddRef();
    return true;
}
template <class I>
void TakeBackItem(I*& out)
{
    if (I* item = std::exchange(out, nullptr))
        item->Release();
}

template <class IEnum, class Out, class Stored>
class TListEnumerator final : public TComObject<IEnum> {
public:
    using TItems = std::vector<Stored>;

    explicit TListEnumerator(TItems items) : FItems(std::make_shared<const TItems>(std::move(items))) {}

    // Next hands out up to Count elements; S_FALSE when fewer remained.
    HRESULT Next(uint32_t count, Out* items, uint32_t* fetched) override
    {
        if (const HRESULT hr = this->CheckConnected(); FAILED(hr))
            return hr;
        if (fetched)
            *fetched = 0;
        if (count > 0 && !items)
            return E_POINTER;
        std::lock_guard lock(FLock);
        uint32_t done = 0;
        while (done < count && FIndex < FItems->size()) {
            if (!HandOutItem((*FItems)[FIndex], items[done])) {
                while (done > 0)
                    TakeBackItem(items[--done]);
                return E_OUTOFMEMORY;
            }
            ++done;
            ++FIndex;
        }
        if (fetched)
            *fetched = done;
        return done == count ? S_OK : S_FALSE;
    }

    // Moves to the end and answers S_FALSE when fewer than Count remain.
    HRESULT Skip(uint32_t count) override
    {
        if (const HRESULT hr = this->CheckConnected(); FAILED(hr))
            return hr;
        std::lock_guard lock(FLock);
        const size_t left = FItems->size() - FIndex;
        FIndex += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        if (const HRESULT hr = this->CheckConnected(); FAILED(hr))
            return hr;
        std::lock_guard lock(FLock);
        FIndex = 0;
        return S_OK;
    }

    // The copy shares the (unchanging) list and starts where this one stands.
    HRESULT Clone(IEnum** copy) override
    {
        if (const HRESULT hr = this->CheckConnected(); FAILED(hr))
            return hr;
        if (!copy)
            return E_POINTER;
        TComPtr<TListEnumerator> clone(new (std::nothrow) TListEnumerator(FItems));
        if (!clone) {
            *copy = nullptr;
            return E_UNEXPECTED;
        }
        std::lock_guard lock(FLock);
        clone->FIndex = FIndex;
        *copy = clone.Detach();
        return S_OK;
    }

private:
    explicit TListEnumerator(std::shared_ptr<const TItems> items) : FItems(std::move(items)) {}

    std::mutex FLock;
    std::shared_ptr<const TItems> FItems;
    size_t FIndex = 0;
};

using TStringsEnumerator = TListEnumerator<IEnumString, LPWSTR, std::u16string>;
using TUnkEnumerator = TListEnumerator<IEnumUnknown, IUnknown*, TComPtr<IUnknown>>;

} // namespace quarn
