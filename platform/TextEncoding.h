#pragma once
// Text conversions at the program's edges. Inside the program every string is
// UTF-8; files and protocols that say "ANSI" use a single-byte code page
// (the setting "ansicodepage", windows-1251 by default), and some byte
// formats carry UTF-16LE.
#include <string>
#include <string_view>

namespace quarn {

constexpr int kDefaultAnsiCodePage = 1251;

// Selects the ANSI code page. Only single-byte code pages that iconv knows
// are accepted; anything else raises EConvertError and keeps the current one.
void SetAnsiCodePage(int codePage);
int AnsiCodePage();

// Characters the code page cannot hold, and invalid UTF-8, become "?".
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
// From a named single-byte code page, whatever the ANSI setting (files that
// declare their own). EConvertError for a code page iconv does not know.
std::string CodePageToUtf8(std::string_view bytes, int codePage);

// UTF-8 <-> UTF-16 (host order code units). Invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

bool IsValidUtf8(std::string_view text);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// Decodes one code point at pos and advances pos; returns -1 for an invalid
// sequence (pos then advances by one byte).
long DecodeUtf8(std::string_view text, size_t& pos);
void AppendUtf8(std::string& out, char32_t codePoint);

} // namespace quarn
