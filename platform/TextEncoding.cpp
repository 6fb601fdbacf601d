/*
 * Converts text between UTF-8, UTF-16 and single-byte code pages. DecodeUtf8 and AppendUtf8 do the
 * work for single characters, and the other conversions loop over them. Code pages become tables
 * that are not changed once built, so threads can share them. The current one sits in gTable under
 * gTableLock and is made from the default page at first need; CodePageToUtf8 keeps a cache of its
 * own.
 */
#include "platform/TextEncoding.h"

#include "platform/Exception.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quarn {

namespace {

// A single-byte code page as two tables, built once through iconv.
struct CodePageTable {
    int CodePage = 0;
    std::array<char32_t, 256> ToUnicode{};
    std::unordered_map<char32_t, unsigned char> FromUnicode;
};

// Asks iconv for each of the 256 bytes in turn. Raises EConvertError for a page iconv does not
// know or one with multi-byte characters, so a table that is returned is complete.
std::shared_ptr<const CodePageTable> BuildTable(int codePage)
{
    const std::string name = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EConvertError("Unknown code page " + std::to_string(codePage));
    auto table = std::make_shared<CodePageTable>();
    table->CodePage = codePage;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8] = {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof(out);
        // Puts the converter back into its initial state, so that one byte's result cannot depend
        // on the byte before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == EINVAL) { // a lead byte: the code page is not single-byte
                iconv_close(cd);
                throw EConvertError("Code page " + std::to_string(codePage) + " is not a single-byte code page");
            }
            // Bytes the code page leaves undefined map to themselves, as on Windows.
            table->ToUnicode[b] = static_cast<char32_t>(b);
            continue;
        }
        // UTF-32LE puts the lowest byte first: 0xC0 in code page 1251 gives 10 04 00 00, that is
        // 0x10 | 0x04 << 8 = U+0410.
        table->ToUnicode[b] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    iconv_close(cd);
    // Runs downwards so that where two bytes stand for the same character the lower one is written
    // last and wins.
    for (int b = 255; b >= 0; --b)
        table->FromUnicode[table->ToUnicode[b]] = static_cast<unsigned char>(b);
    return table;
}

std::mutex gTableLock;
std::shared_ptr<const CodePageTable> gTable;
// Whether the current code page keeps the bytes below 0x80 as they are
// (-1 until a table is built): plain ASCII text then needs no table.
std::atomic<int> gAsciiKept{-1};

void Install(std::shared_ptr<const CodePageTable> table) // under gTableLock
{
    // One differing entry below 0x80 is enough to clear the flag, and AnsiToUtf8 then takes even
    // plain ASCII through the table.
    bool kept = true;
    for (int b = 0; b < 0x80; ++b)
        kept = kept && table->ToUnicode[b] == static_cast<char32_t>(b);
    gTable = std::move(table);
    gAsciiKept.store(kept ? 1 : 0, std::memory_order_release);
}

// Hands out a shared pointer, so a conversion under way keeps its table when SetAnsiCodePage
// installs another.
std::shared_ptr<const CodePageTable> CurrentTable()
{
    std::lock_guard guard(gTableLock);
    if (!gTable)
        Install(BuildTable(kDefaultAnsiCodePage));
    return gTable;
}

bool IsAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

void SetAnsiCodePage(int codePage)
{
    // Built outside the lock: conversions are not held up meanwhile, and an unknown page raises
    // with the old table still in force.
    auto table = BuildTable(codePage);
    std::lock_guard guard(gTableLock);
    Install(std::move(table));
}

int AnsiCodePage() { return CurrentTable()->CodePage; }

// Decodes the character at pos, which must lie inside s. Success moves pos past the whole
// sequence; a fault gives -1 and moves it by one byte, so loops always advance and try again at
// the next byte. Example: E2 82 AC starts with 2, becomes 2 << 6 | 0x02 = 0x82, then 0x82 << 6 |
// 0x2C = U+20AC.
long DecodeUtf8(std::string_view s, size_t& pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++pos;
        return -1;
    }
    // A sequence cut off by the end of the text is a fault, found before its missing bytes are
    // read.
    if (pos + length > s.size()) {
        ++pos;
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest value for each length, indexed by that length. It refuses longer spellings than
    // needed: C0 80 would decode to 0, below the 0x80 that two bytes start at. Surrogates are
    // refused as well.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return -1;
    }
    pos += length;
    return static_cast<long>(cp);
}

// Does not check cp; callers pass a valid character. Example: U+0410 gives 0xC0 | 0x10 and 0x80 |
// 0x10, the bytes D0 90.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf8ToAnsi(std::string_view utf8)
{
    if (IsAscii(utf8)) // every code page gets ASCII as it is (below)
        return std::string(utf8);
    const auto table = CurrentTable();
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const long cp = DecodeUtf8(utf8, pos);
        if (cp >= 0 && cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // Faulty input and characters the page lacks both become '?'. A fault covers one byte, so
        // a lone E2 82 gives two of them.
        const auto it = cp < 0 ? table->FromUnicode.end() : table->FromUnicode.find(static_cast<char32_t>(cp));
        out += it == table->FromUnicode.end() ? '?' : static_cast<char>(it->second);
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi)
{
    // The flag is read without the lock. While it is still -1 the call goes on to CurrentTable,
    // which builds the first table and sets it.
    if (gAsciiKept.load(std::memory_order_acquire) == 1 && IsAscii(ansi))
        return std::string(ansi);
    const auto table = CurrentTable();
    std::string out;
    out.reserve(ansi.size() * 2);
    for (const char c : ansi)
        AppendUtf8(out, table->ToUnicode[static_cast<unsigned char>(c)]);
    return out;
}

std::string CodePageToUtf8(std::string_view bytes, int codePage)
{
    static std::mutex lock;
    static std::unordered_map<int, std::shared_ptr<const CodePageTable>> tables;
    std::shared_ptr<const CodePageTable> table;
    {
        std::lock_guard guard(lock);
        // If BuildTable raises, the slot stays empty and the next call for that page tries again.
        // Tables once built stay for the life of the process.
        auto& slot = tables[codePage];
        if (!slot)
            slot = BuildTable(codePage);
        table = slot;
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        AppendUtf8(out, table->ToUnicode[static_cast<unsigned char>(c)]);
    return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        long cp = DecodeUtf8(utf8, pos);
        if (cp < 0)
            cp = 0xFFFD;
        if (cp >= 0x10000) {
            // Above U+FFFF a pair is needed: U+1F600 leaves 0xF600, whose upper bits give D83D and
            // lower ten bits DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size() * 2);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Joins a high half with the low half right after it and skips the latter. A half without
        // its partner becomes U+FFFD, since UTF-8 cannot carry it.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();)
        if (DecodeUtf8(text, pos) < 0)
            return false;
    return true;
}

std::string SanitizeUtf8(std::string_view text)
{
    // Valid text is returned as it is. Otherwise each faulty byte becomes U+FFFD, three bytes
    // long, so the result can outgrow the input; the 8 spare bytes are just a first reserve.
    if (IsValidUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t pos = 0; pos < text.size();) {
        const long cp = DecodeUtf8(text, pos);
        AppendUtf8(out, cp < 0 ? 0xFFFD : static_cast<char32_t>(cp));
    }
    return out;
}

} // namespace quarn
