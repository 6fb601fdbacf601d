#pragma once
// Task memory and the strings of COM calls. Memory that one side allocates
// and the other frees goes through these, never through new/delete.
//
// Wide strings are UTF-16 (as on the bus); a BSTR carries its length in
// bytes in the four bytes before its first character and ends with a zero
// character, so it may hold zeros and still be read as a plain string.
//
// What is handed out goes through two owners: TTaskArray and TTaskText free
// what they hold when they go out of scope unless it was handed out, so a
// path that leaves early cannot leak. An empty array is handed out as
// nullptr, a text always as a text ("" too).
#include "platform/com/HResult.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quarn {

using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using BSTR = WCHAR*;

// nullptr when no memory is given (also for sizes the process cannot hold).
void* CoTaskMemAlloc(size_t size) noexcept;
void* CoTaskMemRealloc(void* memory, size_t size) noexcept;
void CoTaskMemFree(void* memory) noexcept; // nullptr is allowed

// A zero-terminated copy in task memory; nullptr when out of memory.
LPWSTR TaskMemWideString(std::u16string_view text) noexcept;
LPWSTR TaskMemWideString(std::string_view utf8);
// The characters up to the first zero; empty for nullptr.
std::u16string_view WideStringView(LPCWSTR text) noexcept;
std::string WideStringToUtf8(LPCWSTR text);

// nullptr when out of memory. A null Text with a length gives zeros.
BSTR SysAllocStringLen(const WCHAR* text, uint32_t length) noexcept;
BSTR SysAllocString(LPCWSTR text) noexcept;
BSTR SysAllocStringUtf8(std::string_view utf8);
void SysFreeString(BSTR text) noexcept; // nullptr is allowed
// Characters, zeros included; 0 for nullptr.
uint32_t SysStringLen(BSTR text) noexcept;
std::u16string_view BStrView(BSTR text) noexcept;

// What the elements of an array own in task memory beside themselves (the
// texts and sample arrays of a record); freed before the elements end.
class TTaskMemParts {
public:
    virtual void Free(void* items, size_t count) const noexcept = 0;

protected:
    ~TTaskMemParts() = default;
};

// An array of T in task memory, its elements made and ended with it. The
// elements of an array of texts (LPWSTR) are texts it owns as well.
template <class T>
class TTaskArray {
public:
    explicit TTaskArray(const TTaskMemParts* parts = nullptr) noexcept : FParts(parts) {}
    ~TTaskArray() { Reset(); }
    TTaskArray(const TTaskArray&) = delete;
    TTaskArray& operator=(const TTaskArray&) = delete;
    TTaskArray(TTaskArray&& other) noexcept
        : FItems(std::exchange(other.FItems, nullptr)), FCount(std::exchange(other.FCount, 0)), FParts(other.FParts)
    {
    }

    // Count elements made as T() (no memory for none); false, and nothing
    // held, when no memory is given.
    bool Allocate(size_t count) noexcept
    {
        Reset();
        if (count == 0)
            return true;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            return false;
        FItems = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
        if (!FItems)
            return false;
        std::uninitialized_value_construct_n(FItems, count);
        FCount = count;
        return true;
    }

    // For a callee that hands an array out: what is held goes, and the
    // callee's array is held once Own says how many elements it has.
    T** Put() noexcept
    {
        Reset();
        return &FItems;
    }
    void Own(size_t count) noexcept { FCount = FItems ? count : 0; }

    T* Get() const noexcept { return FItems; }
    size_t Size() const noexcept { return FCount; }
    T& operator[](size_t i) const noexcept { return FItems[i]; }

    // The receiver frees the array from now on; an empty one is nullptr.
    void HandOut(T** out) noexcept
    {
        if (FCount == 0)
            Reset();
        *out = std::exchange(FItems, nullptr);
        FCount = 0;
    }

    void Reset() noexcept
    {
        if (!FItems)
            return;
        if (FParts)
            FParts->Free(FItems, FCount);
        if constexpr (std::is_same_v<T, WCHAR*>)
            for (size_t i = 0; i < FCount; ++i)
                CoTaskMemFree(FItems[i]);
        std::destroy_n(FItems, FCount);
        CoTaskMemFree(std::exchange(FItems, nullptr));
        FCount = 0;
    }

private:
    T* FItems = nullptr;
    size_t FCount = 0;
    const TTaskMemParts* FParts;
};

// A zero-terminated text in task memory.
class TTaskText {
public:
    TTaskText() = default;
    ~TTaskText() { CoTaskMemFree(FText); }
    TTaskText(const TTaskText&) = delete;
    TTaskText& operator=(const TTaskText&) = delete;

    // A copy of Text; false, and nothing held, when no memory is given.
    bool Assign(std::u16string_view text) noexcept;
    // Takes over a text someone handed out.
    void Adopt(LPWSTR text) noexcept;
    // For a callee that hands a text out (what is held goes).
    LPWSTR* Put() noexcept;
    // For a callee that takes the text and may hand another back.
    LPWSTR* InOut() noexcept { return &FText; }

    LPCWSTR Get() const noexcept { return FText; }
    // The receiver frees the text from now on.
    void HandOut(LPWSTR* out) noexcept { *out = std::exchange(FText, nullptr); }

private:
    LPWSTR FText = nullptr;
};

// A copy of Text handed out to *Out; E_OUTOFMEMORY leaves *Out nullptr.
HRESULT HandOutText(std::u16string_view text, LPWSTR* out) noexcept;

} // namespace quarn
