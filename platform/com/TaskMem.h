#pragma once
// Task memory and the strings of COM calls. Memory that one side allocates
// and the other frees goes through these, never through new/delete.
//
// Wide strings are UTF-16 (as on the bus); a BSTR carries its length in
// bytes in the four bytes before its first character and ends with a zero
// character, so it may hold zeros and still be read as a plain string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

} // namespace quarn
