#pragma once
// The data image of a Modbus-style device: its four address spaces with one
// OPC quality word per address. Registers are kept exactly as they travel
// (high byte first as the device sends them); every typed access converts
// on the way in or out in the byte order of its TModbusFormat.
//
// The image holds addresses 0 to 65535 and nothing is ever read or written
// beyond them: copies, strings and quality ranges that would run past 65535
// are cut there, and a typed value whose registers do not all lie inside
// the image reads as 0 and is not written.
//
// Memory follows what the device reads: storage comes in pages of 64
// addresses, made when something is first stored there and found through a
// short sorted list (a device reads a few blocks, rarely many pages). An address outside
// every page reads as one nothing was stored at: data 0, and the quality
// last given to all addresses (64 after Clear).
#include "drivers/modbus/ModbusFormat.h"
#include "platform/opc/OpcConstants.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarn {

class TModbusSpace {
public:
    static constexpr uint32_t kAddressCount = 65536;
    static constexpr uint32_t kPageAddresses = 64;

    // An empty image: every address as after Clear.
    TModbusSpace();
    ~TModbusSpace();
    TModbusSpace(const TModbusSpace&) = delete;
    TModbusSpace& operator=(const TModbusSpace&) = delete;

    // Registers and bits 0, every quality word 64; the pages are given back.
    void Clear();

    void SetQualityForAll(uint16_t quality);
    // Addresses Addr .. Addr + Count - 1; a range that would run past 65535
    // is ignored.
    void QualityToSpace(uint16_t addr, uint16_t count, TModbusSpaceType space, uint16_t quality);
    // Scanning from Addr upward, the first quality word whose status is bad
    // or uncertain, whole; 192 when the whole range is good. A range that
    // would run past 65535 gives 4 (bad, configuration error): those
    // addresses exist in no device. A space outside the four gives 64.
    // Inline for the one address of nearly every register tag.
    uint16_t QualityFromSpace(uint16_t addr, uint16_t count, TModbusSpaceType space) const
    {
        if (count != 1 || space > msRIR)
            return RangeQuality(addr, count, space);
        return OneQuality(FindPage(space, addr), addr);
    }

    // Bit spaces: Count bits from Data, eight per byte, least significant
    // bit first (bit j of byte i goes to address Addr + 8i + j). Register
    // spaces: Count registers of two bytes each, copied unchanged. Only what
    // Data holds and what lies inside the image is copied.
    void BuffToSpace(uint16_t addr, uint16_t count, TModbusSpaceType space, std::span<const uint8_t> data);
    // The reverse. Bits are packed into Data without touching the bits of
    // Data that lie outside the range.
    void SpaceToBuff(uint16_t addr, uint16_t count, TModbusSpaceType space, std::span<uint8_t> data) const;

    // Typed values from register Addr on. Readers give 0 and writers do
    // nothing for the bit spaces (and any number that is no space).
    // 16 bits: "01" for mf_01, "10" for every other format.
    // Inline: the most read value, two bytes of one page.
    uint16_t WordFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
    {
        if (space != msRHR && space != msRIR)
            return 0;
        const TPage* page = FindPage(space, addr);
        return page ? PageWord(*page, addr, format) : 0;
    }
    void WordToSpace(uint16_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space);
    // WordFromSpace and QualityFromSpace of that one address together:
    // the tag of one register, the most decoded, finds its page once.
    struct TWordRead {
        uint16_t Word;
        uint16_t Quality;
    };
    TWordRead WordWithQuality(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
    {
        if (space > msRIR)
            return {0, RangeQuality(addr, 1, space)};
        const TPage* page = FindPage(space, addr);
        const uint16_t quality = OneQuality(page, addr);
        if (!page || (space != msRHR && space != msRIR))
            return {0, quality};
        return {PageWord(*page, addr, format), quality};
    }
    int16_t ShortFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const;
    void ShortToSpace(int16_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space);
    // 32 bits over two registers: the 32-bit formats as named, every other
    // format as mf_1032.
    uint32_t DWordFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const;
    void DWordToSpace(uint32_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space);
    int32_t IntFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const;
    void IntToSpace(int32_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space);
    float FloatFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const;
    void FloatToSpace(float value, uint16_t addr, TModbusFormat format, TModbusSpaceType space);
    // 64 bits over four registers: the 64-bit formats as named, every other
    // format as mf_10325476.
    int64_t Int64FromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const;
    void Int64ToSpace(int64_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space);
    double DoubleFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const;
    void DoubleToSpace(double value, uint16_t addr, TModbusFormat format, TModbusSpaceType space);

    // Count registers from the holding image for msRHR, the input image
    // otherwise; with mf_10 the two bytes of every register are swapped
    // first. The text (UTF-8) ends at the first zero character or at the end
    // of the registers.
    std::string StringFromSpace(uint16_t addr, uint16_t count, TModbusStringType stringType, TModbusFormat format,
                                TModbusSpaceType space) const;
    // Register spaces only: the Count registers become 0, then the text's
    // bytes (ANSI code page, or UTF-16 low byte first) fill them from Addr,
    // at most Count * 2 bytes; with mf_10 the bytes of every register are
    // swapped afterwards.
    void StringToSpace(const std::string& text, uint16_t addr, TModbusStringType stringType, TModbusFormat format,
                       TModbusSpaceType space, uint16_t count);

    // Bit spaces: the bit at Addr (Offset plays no part). Register spaces:
    // bit Offset (0 = least significant, above 15 none) of the register
    // taken as a word whose first byte is the high byte for mf_10 and the
    // low byte for every other format.
    bool BitFromSpace(uint16_t addr, uint8_t offset, TModbusFormat format, TModbusSpaceType space) const;
    // The inverse; the register's other fifteen bits keep their meaning.
    void BitToSpace(bool bit, uint16_t addr, TModbusFormat format, TModbusSpaceType space, uint8_t offset);

    // The bytes the pages and their tables take now.
    size_t AllocatedBytes() const;

private:
    // kPageAddresses addresses of one space. Register spaces keep two bytes
    // per address in Data; bit spaces the bits, eight per byte, at its start.
    struct TPage {
        std::array<uint16_t, kPageAddresses> Quality;
        std::array<uint8_t, kPageAddresses * 2> Data{};
    };
    // A page and where it lies: its space and number in one key.
    struct TPageEntry {
        uint32_t Key;
        std::unique_ptr<TPage> Page;
    };
    static uint32_t PageKey(TModbusSpaceType space, uint32_t addr) { return static_cast<uint32_t>(space) << 16 | addr / kPageAddresses; }

    // Sorted by key.
    std::vector<TPageEntry> FPages;
    // What every address outside the pages holds as its quality.
    uint16_t FUntouchedQuality;

    const TPage* FindPage(TModbusSpaceType space, uint32_t addr) const
    {
        const uint32_t key = PageKey(space, addr);
        // Most devices read one page, or find the first before the others.
        if (!FPages.empty() && FPages.front().Key == key)
            return FPages.front().Page.get();
        const auto entry = std::lower_bound(FPages.begin(), FPages.end(), key,
                                            [](const TPageEntry& page, uint32_t wanted) { return page.Key < wanted; });
        return entry != FPages.end() && entry->Key == key ? entry->Page.get() : nullptr;
    }
    static bool BadOrUncertain(uint16_t quality)
    {
        const uint16_t status = quality & OPC_QUALITY_MASK;
        return status == OPC_QUALITY_BAD || status == OPC_QUALITY_UNCERTAIN;
    }
    uint16_t RangeQuality(uint16_t addr, uint16_t count, TModbusSpaceType space) const;
    // The quality of one address of Page (nullptr: never written).
    uint16_t OneQuality(const TPage* page, uint16_t addr) const
    {
        const uint16_t quality = page ? page->Quality[addr % kPageAddresses] : FUntouchedQuality;
        return BadOrUncertain(quality) ? quality : OPC_QUALITY_GOOD;
    }
    // The register at Addr of Page: "01" for mf_01, "10" for every other format.
    static uint16_t PageWord(const TPage& page, uint16_t addr, TModbusFormat format)
    {
        const uint8_t* bytes = page.Data.data() + addr % kPageAddresses * 2;
        return format == mf_01 ? static_cast<uint16_t>(bytes[1] << 8 | bytes[0])
                               : static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    }
    TPage& MakePage(TModbusSpaceType space, uint32_t addr);

    // Register bytes of Count registers from Addr, inside the image, in or
    // out across pages; outside the pages they read as 0.
    void CopyRegistersOut(TModbusSpaceType space, uint32_t addr, size_t count, uint8_t* out) const;
    void CopyRegistersIn(TModbusSpaceType space, uint32_t addr, size_t count, const uint8_t* in);

    uint64_t ValueFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format, int registers) const;
    void ValueToSpace(uint64_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space, int registers);
};

} // namespace quarn
