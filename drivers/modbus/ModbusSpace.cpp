/*
 * Holds a device's data image as a sparse set of pages, each with the data and the per-address
 * quality of one stretch of one space. Pages are kept sorted by key and made on the first write
 * that needs them; an absent page reads as zeros with the quality in FUntouchedQuality. Registers
 * are stored as the device sends them, and the byte order is applied only when a typed value is
 * read or written. Block transfers and strings are clipped at the end of the image, whereas
 * numeric values and quality ranges that run past it are refused whole. Writing data does not
 * change quality, which has its own calls.
 */
#include "drivers/modbus/ModbusSpace.h"

#include "platform/TextEncoding.h"
#include "platform/opc/OpcConstants.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace quarn {

namespace {

constexpr uint32_t kPageSize = TModbusSpace::kPageAddresses;

// Relies on msRIR being the highest of the space values.
bool IsSpace(TModbusSpaceType space) { return space <= msRIR; }
bool IsBitSpace(TModbusSpaceType space) { return space == msRC || space == msRDI; }
bool IsRegisterSpace(TModbusSpaceType space) { return space == msRHR || space == msRIR; }

// How many of Count addresses from Addr lie inside the image.
size_t AddressesInside(uint32_t addr, size_t count)
{
    // Addr must not exceed kAddressCount, or the unsigned difference wraps. Five addresses
    // starting two before the end give 2.
    return std::min<size_t>(count, TModbusSpace::kAddressCount - addr);
}

bool RunsPastImage(uint32_t addr, size_t count)
{
    // Summed as size_t, so 16-bit arguments cannot wrap. A range ending exactly at the last
    // address is inside.
    return size_t{addr} + count > TModbusSpace::kAddressCount;
}

void SwapRegisterBytes(std::span<uint8_t> bytes)
{
    // An odd last byte has no partner and stays where it is.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

// Calls Visit(first address, count) for each run of the range that lies in
// one page.
template <class Visit>
void ForEachPageRun(uint32_t addr, size_t count, Visit visit)
{
    while (count > 0) {
        // A run ends at the page boundary or with the range, whichever comes first: five addresses
        // starting two before a boundary are visited as 2 and then 3. Runs come in ascending
        // order, which visitors that advance a buffer pointer depend on. An empty range makes no
        // visit.
        const size_t run = std::min<size_t>(count, kPageSize - addr % kPageSize);
        visit(addr, run);
        addr += static_cast<uint32_t>(run);
        count -= run;
    }
}

} // namespace

TModbusSpace::TModbusSpace() : FUntouchedQuality(OPC_QUALITY_UNCERTAIN) {}

TModbusSpace::~TModbusSpace() = default;

TModbusSpace::TPage& TModbusSpace::MakePage(TModbusSpaceType space, uint32_t addr)
{
    const uint32_t key = PageKey(space, addr);
    // The search gives the place where the key is or belongs, so inserting there keeps FPages
    // sorted for the next search.
    auto entry = std::lower_bound(FPages.begin(), FPages.end(), key,
                                  [](const TPageEntry& page, uint32_t wanted) { return page.Key < wanted; });
    if (entry == FPages.end() || entry->Key != key) {
        auto page = std::make_unique<TPage>();
        // Filled with the quality the addresses had without a page, so that making one does not
        // alter what RangeQuality reports for them.
        page->Quality.fill(FUntouchedQuality);
        entry = FPages.insert(entry, TPageEntry{key, std::move(page)});
    }
    // The page lives on the heap, so the reference survives later insertions, which move only the
    // entries. Clear ends its life.
    return *entry->Page;
}

size_t TModbusSpace::AllocatedBytes() const
{
    // Entries count by capacity, since the vector may have reserved more than it uses; pages count
    // one by one.
    return FPages.capacity() * sizeof(TPageEntry) + FPages.size() * sizeof(TPage);
}

void TModbusSpace::Clear()
{
    // Swapping with an empty vector gives the entry storage back as well; clear() would keep the
    // capacity.
    std::vector<TPageEntry>().swap(FPages);
    FUntouchedQuality = OPC_QUALITY_UNCERTAIN;
}

void TModbusSpace::SetQualityForAll(uint16_t quality)
{
    // Both parts are needed: this covers addresses without a page and pages made later, the loop
    // covers the pages that exist. The data stays as it is.
    FUntouchedQuality = quality;
    for (const TPageEntry& entry : FPages)
        entry.Page->Quality.fill(quality);
}

void TModbusSpace::QualityToSpace(uint16_t addr, uint16_t count, TModbusSpaceType space, uint16_t quality)
{
    // A range that does not fit is dropped whole, not clipped as in BuffToSpace.
    if (!IsSpace(space) || RunsPastImage(addr, count))
        return;
    ForEachPageRun(addr, count, [&](uint32_t first, size_t run) {
        // Addresses without a page already read so.
        if (quality == FUntouchedQuality && !FindPage(space, first))
            return;
        TPage& page = MakePage(space, first);
        std::fill_n(page.Quality.begin() + first % kPageSize, run, quality);
    });
}

uint16_t TModbusSpace::RangeQuality(uint16_t addr, uint16_t count, TModbusSpaceType space) const
{
    // The answer is the first bad or uncertain quality in address order, not the worst one. An
    // empty range that fits is good. A quality that is neither bad nor uncertain comes back as
    // plain OPC_QUALITY_GOOD.
    if (!IsSpace(space))
        return OPC_QUALITY_UNCERTAIN;
    if (RunsPastImage(addr, count))
        return OPC_QUALITY_CONFIG_ERROR;
    uint32_t first = addr;
    size_t left = count;
    while (left > 0) {
        // The same split into page runs as ForEachPageRun, written out because the function
        // returns from inside the loop.
        const size_t run = std::min<size_t>(left, kPageSize - first % kPageSize);
        if (const TPage* page = FindPage(space, first)) {
            const uint16_t* quality = page->Quality.data() + first % kPageSize;
            for (size_t i = 0; i < run; ++i)
                if (BadOrUncertain(quality[i]))
                    return quality[i];
        } else if (BadOrUncertain(FUntouchedQuality)) {
            // One test answers for the whole run, as all addresses of an absent page share this
            // quality.
            return FUntouchedQuality;
        }
        first += static_cast<uint32_t>(run);
        left -= run;
    }
    return OPC_QUALITY_GOOD;
}

void TModbusSpace::CopyRegistersOut(TModbusSpaceType space, uint32_t addr, size_t count, uint8_t* out) const
{
    // Does no range check: callers clip or refuse first, and out must have room for count * 2
    // bytes. Each register takes two bytes, hence the doubled page offset.
    ForEachPageRun(addr, count, [&](uint32_t first, size_t run) {
        if (const TPage* page = FindPage(space, first))
            std::memcpy(out, page->Data.data() + first % kPageSize * 2, run * 2);
        else
            std::memset(out, 0, run * 2);
        // Advances for absent pages too, so that later registers land in their own places.
        out += run * 2;
    });
}

void TModbusSpace::CopyRegistersIn(TModbusSpaceType space, uint32_t addr, size_t count, const uint8_t* in)
{
    // Makes the pages it needs, even for zeros. As with CopyRegistersOut, the caller has checked
    // the range.
    ForEachPageRun(addr, count, [&](uint32_t first, size_t run) {
        std::memcpy(MakePage(space, first).Data.data() + first % kPageSize * 2, in, run * 2);
        in += run * 2;
    });
}

void TModbusSpace::BuffToSpace(uint16_t addr, uint16_t count, TModbusSpaceType space, std::span<const uint8_t> data)
{
    if (IsBitSpace(space)) {
        // The smallest of the requested count, the room left in the image and the bits supplied,
        // so a short buffer is not read past its end.
        const size_t n = std::min(AddressesInside(addr, count), data.size() * 8);
        size_t k = 0;
        ForEachPageRun(addr, n, [&](uint32_t first, size_t run) {
            uint8_t* bits = MakePage(space, first).Data.data();
            // Source and target bits run separately: k starts at bit 0 of data[0], while a follows
            // the address. Writing from address 10 puts that first bit into bit 2 of the page's
            // byte 1. The counter k lives outside the visitor, so it carries on across pages.
            for (uint32_t a = first % kPageSize; a < first % kPageSize + run; ++a, ++k) {
                const auto mask = static_cast<uint8_t>(1u << (a % 8));
                if ((data[k / 8] >> (k % 8)) & 1)
                    bits[a / 8] |= mask;
                else
                    bits[a / 8] &= static_cast<uint8_t>(~mask);
            }
        });
        return;
    }
    if (IsRegisterSpace(space))
        CopyRegistersIn(space, addr, std::min(AddressesInside(addr, count), data.size() / 2), data.data());
}

void TModbusSpace::SpaceToBuff(uint16_t addr, uint16_t count, TModbusSpaceType space, std::span<uint8_t> data) const
{
    if (IsBitSpace(space)) {
        // Bits of the buffer beyond n keep what they held, including the rest of a partly used
        // last byte.
        const size_t n = std::min(AddressesInside(addr, count), data.size() * 8);
        size_t k = 0;
        ForEachPageRun(addr, n, [&](uint32_t first, size_t run) {
            const TPage* page = FindPage(space, first);
            for (uint32_t a = first % kPageSize; a < first % kPageSize + run; ++a, ++k) {
                const auto mask = static_cast<uint8_t>(1u << (k % 8));
                // An absent page clears the bit, so the buffer need not be zeroed beforehand.
                if (page && (page->Data[a / 8] >> (a % 8)) & 1)
                    data[k / 8] |= mask;
                else
                    data[k / 8] &= static_cast<uint8_t>(~mask);
            }
        });
        return;
    }
    if (IsRegisterSpace(space))
        CopyRegistersOut(space, addr, std::min(AddressesInside(addr, count), data.size() / 2), data.data());
}

uint64_t TModbusSpace::ValueFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format,
                                      int registers) const
{
    // Registers must be 1 to 4, as the gathering buffer holds eight bytes. A value that does not
    // fit in the image reads as 0.
    if (!IsRegisterSpace(space) || RunsPastImage(addr, static_cast<size_t>(registers)))
        return 0;
    const size_t size = static_cast<size_t>(registers) * 2;
    uint8_t gathered[8];
    const uint8_t* bytes = gathered;
    if (addr % kPageSize + static_cast<uint32_t>(registers) <= kPageSize) {
        // The usual case: the value lies in one page, read where it is.
        const TPage* page = FindPage(space, addr);
        if (!page)
            return 0;
        bytes = page->Data.data() + addr % kPageSize * 2;
    } else {
        // The value straddles two pages, so its bytes are first brought together; parts without a
        // page come as zeros.
        CopyRegistersOut(space, addr, static_cast<size_t>(registers), gathered);
    }
    const std::string_view order = ModbusByteOrder(format, registers);
    uint64_t value = 0;
    // Digit i of the order tells which byte of the value the i-th stored byte is, 0 being the
    // lowest. With "1032" the bytes 12 34 56 78 give 0x56781234: 12 is shifted by 8, 34 by 0, 56
    // by 24 and 78 by 16.
    for (size_t i = 0; i < size; ++i)
        value |= uint64_t{bytes[i]} << (8 * (order[i] - '0'));
    return value;
}

void TModbusSpace::ValueToSpace(uint64_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space,
                                int registers)
{
    // Ignored without an error, so the caller gets no sign that nothing was written.
    if (!IsRegisterSpace(space) || RunsPastImage(addr, static_cast<size_t>(registers)))
        return;
    const std::string_view order = ModbusByteOrder(format, registers);
    uint8_t bytes[8];
    // The inverse of ValueFromSpace: with "1032" the value 0x56781234 is stored as 12 34 56 78.
    // Reading it back needs the same format.
    for (size_t i = 0; i < static_cast<size_t>(registers) * 2; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (order[i] - '0')));
    CopyRegistersIn(space, addr, static_cast<size_t>(registers), bytes);
}

// The typed accessors from here on differ only in the register count and in how the bits are
// taken. They inherit the range rules of the two functions above: 0 on a failed read, nothing on a
// failed write.
void TModbusSpace::WordToSpace(uint16_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(value, addr, format, space, 1);
}

int16_t TModbusSpace::ShortFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    // Keeps the bits, so 0xFFFF reads as -1.
    return static_cast<int16_t>(WordFromSpace(addr, space, format));
}

void TModbusSpace::ShortToSpace(int16_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    WordToSpace(static_cast<uint16_t>(value), addr, format, space);
}

uint32_t TModbusSpace::DWordFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<uint32_t>(ValueFromSpace(addr, space, format, 2));
}

void TModbusSpace::DWordToSpace(uint32_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(value, addr, format, space, 2);
}

int32_t TModbusSpace::IntFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<int32_t>(DWordFromSpace(addr, space, format));
}

void TModbusSpace::IntToSpace(int32_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    DWordToSpace(static_cast<uint32_t>(value), addr, format, space);
}

float TModbusSpace::FloatFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    // Takes over the bit pattern: 0x3F800000 is 1.0, where a numeric cast would give about a
    // billion.
    return std::bit_cast<float>(DWordFromSpace(addr, space, format));
}

void TModbusSpace::FloatToSpace(float value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    DWordToSpace(std::bit_cast<uint32_t>(value), addr, format, space);
}

int64_t TModbusSpace::Int64FromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<int64_t>(ValueFromSpace(addr, space, format, 4));
}

void TModbusSpace::Int64ToSpace(int64_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(static_cast<uint64_t>(value), addr, format, space, 4);
}

double TModbusSpace::DoubleFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    // All 64 bits are taken over as they are: 0x3FF0000000000000 is 1.0.
    return std::bit_cast<double>(ValueFromSpace(addr, space, format, 4));
}

void TModbusSpace::DoubleToSpace(double value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(std::bit_cast<uint64_t>(value), addr, format, space, 4);
}

std::string TModbusSpace::StringFromSpace(uint16_t addr, uint16_t count, TModbusStringType stringType,
                                          TModbusFormat format, TModbusSpaceType space) const
{
    std::vector<uint8_t> bytes(AddressesInside(addr, count) * 2);
    CopyRegistersOut(space == msRHR ? msRHR : msRIR, addr, bytes.size() / 2, bytes.data());
    // Has to come before the search for the end: "A" stored as 00 41 would otherwise look empty.
    if (format == mf_10)
        SwapRegisterBytes(bytes);

    if (stringType == mstUnicode) {
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // Units are low byte first: 16 04 gives U+0416. A zero unit ends the text; without one
            // the whole range is used.
            const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
            if (unit == 0)
                break;
            text.push_back(unit);
        }
        return Utf16ToUtf8(text);
    }
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return AnsiToUtf8(std::string(bytes.begin(), end));
}

void TModbusSpace::StringToSpace(const std::string& text, uint16_t addr, TModbusStringType stringType,
                                 TModbusFormat format, TModbusSpaceType space, uint16_t count)
{
    if (!IsRegisterSpace(space))
        return;
    // Filled with zeros, so a shorter text also wipes what is left of a longer one stored before.
    std::vector<uint8_t> target(AddressesInside(addr, count) * 2, 0);
    std::vector<uint8_t> bytes;
    if (stringType == mstUnicode) {
        for (char16_t unit : Utf8ToUtf16(text)) {
            bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
    } else {
        const std::string ansi = Utf8ToAnsi(text);
        bytes.assign(ansi.begin(), ansi.end());
    }
    // A text longer than the range is cut, and one that fills it exactly has no terminator;
    // StringFromSpace then stops at the end of the range.
    std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
    // Swapped after the padding, so an odd last character is paired with its zero: "ABC" in two
    // registers becomes 42 41 00 43.
    if (format == mf_10)
        SwapRegisterBytes(target);
    CopyRegistersIn(space, addr, target.size() / 2, target.data());
}

bool TModbusSpace::BitFromSpace(uint16_t addr, uint8_t offset, TModbusFormat format, TModbusSpaceType space) const
{
    if (IsBitSpace(space)) {
        const TPage* page = FindPage(space, addr);
        // In a bit space the address alone picks the bit, so offset and format play no part. An
        // absent page reads as false.
        return page && (page->Data[addr % kPageSize / 8] >> (addr % 8)) & 1;
    }
    if (offset > 15)
        return false;
    // One register has just two byte orders, so every format but mf_10 counts as mf_01. Offset 0
    // is the lowest bit of the resulting word.
    const uint16_t word = static_cast<uint16_t>(ValueFromSpace(addr, space, format == mf_10 ? mf_10 : mf_01, 1));
    return (word >> offset) & 1;
}

void TModbusSpace::BitToSpace(bool bit, uint16_t addr, TModbusFormat format, TModbusSpaceType space, uint8_t offset)
{
    if (IsBitSpace(space)) {
        // Makes the page even when the bit is being cleared.
        uint8_t& byte = MakePage(space, addr).Data[addr % kPageSize / 8];
        const auto mask = static_cast<uint8_t>(1u << (addr % 8));
        byte = bit ? byte | mask : byte & static_cast<uint8_t>(~mask);
        return;
    }
    if (offset > 15)
        return;
    // The word is read, changed and written back in one order, the one BitFromSpace uses; with two
    // different orders the other bits would move. Setting bit 3 of 0x0005 gives 0x000D, and
    // clearing bit 0 gives 0x0004.
    const TModbusFormat order = format == mf_10 ? mf_10 : mf_01;
    uint16_t word = static_cast<uint16_t>(ValueFromSpace(addr, space, order, 1));
    const auto mask = static_cast<uint16_t>(1u << offset);
    word = bit ? word | mask : word & static_cast<uint16_t>(~mask);
    ValueToSpace(word, addr, order, space, 1);
}

} // namespace quarn
