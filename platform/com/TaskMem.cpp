/*
 * Supplies task memory from the C heap and two kinds of UTF-16 text built in it: plain
 * zero-terminated strings and BSTRs with a byte count in front. The BSTR makers all end in
 * SysAllocStringLen, which alone lays out the header, and length and freeing step back to that
 * header. TTaskText owns one plain text and frees it when it adopts another.
 */
#include "platform/com/TaskMem.h"

#include "platform/TextEncoding.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace quarn {

// A size of 0 still yields a block, so nullptr means only that no memory was given.
void* CoTaskMemAlloc(size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

// Asks for at least one byte, because realloc with size 0 may free the block. On failure the old
// block stays valid and still belongs to the caller.
void* CoTaskMemRealloc(void* memory, size_t size) noexcept { return std::realloc(memory, size == 0 ? 1 : size); }

void CoTaskMemFree(void* memory) noexcept { std::free(memory); }

LPWSTR TaskMemWideString(std::u16string_view text) noexcept
{
    // Keeps (size + 1) * sizeof(WCHAR) from wrapping.
    if (text.size() >= std::numeric_limits<size_t>::max() / sizeof(WCHAR))
        return nullptr;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!copy)
        return nullptr;
    // An empty view may have no characters at all to copy from.
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    copy[text.size()] = 0;
    return copy;
}

LPWSTR TaskMemWideString(std::string_view utf8) { return TaskMemWideString(std::u16string_view(Utf8ToUtf16(utf8))); }

std::u16string_view WideStringView(LPCWSTR text) noexcept
{
    return text ? std::u16string_view(text) : std::u16string_view();
}

std::string WideStringToUtf8(LPCWSTR text) { return Utf16ToUtf8(WideStringView(text)); }

namespace {

// The byte count that precedes the characters.
using TBStrHeader = uint32_t;
// Keeps the byte count and the header arithmetic inside 32 bits.
constexpr uint32_t kMaxBStrLength = (std::numeric_limits<uint32_t>::max() - 16) / sizeof(WCHAR);

// Valid only for a non-null pointer made by SysAllocStringLen; before other text lie unrelated
// bytes that would be read as a count.
TBStrHeader* HeaderOf(BSTR text) { return reinterpret_cast<TBStrHeader*>(text) - 1; }

} // namespace

BSTR SysAllocStringLen(const WCHAR* text, uint32_t length) noexcept
{
    if (length > kMaxBStrLength)
        return nullptr;
    const size_t bytes = size_t(length) * sizeof(WCHAR);
    // Header, characters and terminator: two characters take 4 + 4 + 2 = 10 bytes, and the header
    // then holds 4, leaving the terminator out.
    auto* header = static_cast<TBStrHeader*>(CoTaskMemAlloc(sizeof(TBStrHeader) + bytes + sizeof(WCHAR)));
    if (!header)
        return nullptr;
    *header = static_cast<TBStrHeader>(bytes);
    BSTR result = reinterpret_cast<BSTR>(header + 1);
    if (text && bytes != 0)
        std::memcpy(result, text, bytes);
    else
        std::memset(result, 0, bytes);
    result[length] = 0;
    return result;
}

BSTR SysAllocString(LPCWSTR text) noexcept
{
    if (!text)
        return nullptr;
    const std::u16string_view view(text);
    if (view.size() > kMaxBStrLength)
        return nullptr;
    return SysAllocStringLen(view.data(), static_cast<uint32_t>(view.size()));
}

BSTR SysAllocStringUtf8(std::string_view utf8)
{
    const std::u16string wide = Utf8ToUtf16(utf8);
    if (wide.size() > kMaxBStrLength)
        return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

void SysFreeString(BSTR text) noexcept
{
    if (text)
        CoTaskMemFree(HeaderOf(text));
}

bool TTaskText::Assign(std::u16string_view text) noexcept
{
    LPWSTR copy = TaskMemWideString(text);
    if (!copy)
        return false;
    Adopt(copy);
    return true;
}

// The exchange stores the new text and returns the old one to be freed; either may be nullptr.
void TTaskText::Adopt(LPWSTR text) noexcept { CoTaskMemFree(std::exchange(FText, text)); }

LPWSTR* TTaskText::Put() noexcept
{
    Adopt(nullptr);
    return &FText;
}

HRESULT HandOutText(std::u16string_view text, LPWSTR* out) noexcept
{
    TTaskText copy;
    if (!copy.Assign(text)) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    copy.HandOut(out);
    return S_OK;
}

// The header counts bytes, so 6 there means 3 characters.
uint32_t SysStringLen(BSTR text) noexcept { return text ? *HeaderOf(text) / sizeof(WCHAR) : 0; }

std::u16string_view BStrView(BSTR text) noexcept { return {text, SysStringLen(text)}; }

} // namespace quarn
