/*
 * Checks the register and coil image by storing raw wire bytes and reading them back as typed
 * values, or the reverse, so that byte order, bit numbering, qualities and range limits are
 * compared with literals. Most tests share one large image that is cleared before each of them;
 * tests of construction or memory use build their own. Data and quality are stored by separate
 * calls, and an address that was never stored reads as data 0 with the quality last given to the
 * whole image, 64 at first. Block copies and strings are cut at address 65535, while a typed value
 * or a quality range that does not fit is refused whole.
 */
#include "drivers/modbus/ModbusSpace.h"

#include "foundation/HexText.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

namespace quarn {

using test::TBytes;

namespace {

// One image for the whole file: it is large, and every test clears it.
class ModbusSpaceTest : public ::testing::Test {
protected:
    // The image must exist before the first SetUp dereferences it; gtest runs this once ahead of
    // the first test and TearDownTestSuite once after the last.
    static void SetUpTestSuite() { FImage = std::make_unique<TModbusSpace>(); }
    static void TearDownTestSuite() { FImage.reset(); }
    // The tests rely on this to start from data 0 and quality 64. Clear also undoes a
    // SetQualityForAll of an earlier test, so the order in which tests run does not matter.
    void SetUp() override { FImage->Clear(); }

    TModbusSpace& Image() { return *FImage; }

    // Returns the raw wire bytes, two per register, without applying a format. The buffer starts
    // as zeros, so registers that SpaceToBuff does not deliver, such as those past 65535, show as
    // 00 00.
    TBytes Registers(uint16_t addr, uint16_t count, TModbusSpaceType space = msRHR)
    {
        TBytes bytes(count * 2u);
        FImage->SpaceToBuff(addr, count, space, bytes);
        return bytes;
    }

    static std::unique_ptr<TModbusSpace> FImage;
};

std::unique_ptr<TModbusSpace> ModbusSpaceTest::FImage;

// Trims a block to the addresses that exist: a block of 125 from 65500 gives 36, one of 2000 from
// 64000 gives 1536. addr must not exceed kAddressCount, or the unsigned subtraction wraps and
// nothing is trimmed.
size_t AddressesInside(uint32_t addr, size_t count)
{
    return std::min<size_t>(count, TModbusSpace::kAddressCount - addr);
}

std::string Hex(const TBytes& bytes)
{
    return BytesToHex(bytes.data(), static_cast<int>(bytes.size()));
}

// The wire bytes of one value in one byte order. The values have distinct
// bytes: 16 bits 0xA211, 32 bits 0xC4332211, 64 bits 0x8877665544332211
// (so each also has its sign bit set); the wire bytes were written out by
// hand from the meaning of the format names.
struct TOrderCase {
    TModbusFormat Format;
    // Width of the value, 1, 2 or 4. It selects the accessors under test and must be half the
    // length of Wire.
    int Registers;
    TBytes Wire;
};

// In a format name the digit at place i tells which byte of the value travels as wire byte i, with
// 0 the least significant. For 0xC4332211 the bytes 0 to 3 are 11 22 33 C4, so mf_2301 sends 33 C4
// 11 22. A format whose width differs from the value's falls back to a default order, and those
// rows pin that default.
const TOrderCase kOrderCases[] = {
    {mf_01, 1, {0x11, 0xA2}},
    {mf_10, 1, {0xA2, 0x11}},
    // Every other format reads 16 bits high byte first.
    {mf_None, 1, {0xA2, 0x11}},
    {mf_1032, 1, {0xA2, 0x11}},
    {mf_76543210, 1, {0xA2, 0x11}},

    {mf_0123, 2, {0x11, 0x22, 0x33, 0xC4}},
    {mf_1032, 2, {0x22, 0x11, 0xC4, 0x33}},
    {mf_2301, 2, {0x33, 0xC4, 0x11, 0x22}},
    {mf_3210, 2, {0xC4, 0x33, 0x22, 0x11}},
    // Every other format reads 32 bits as 1032.
    {mf_None, 2, {0x22, 0x11, 0xC4, 0x33}},
    {mf_01, 2, {0x22, 0x11, 0xC4, 0x33}},
    {mf_10, 2, {0x22, 0x11, 0xC4, 0x33}},
    {mf_76543210, 2, {0x22, 0x11, 0xC4, 0x33}},

    {mf_01234567, 4, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
    {mf_10325476, 4, {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77}},
    {mf_23016745, 4, {0x33, 0x44, 0x11, 0x22, 0x77, 0x88, 0x55, 0x66}},
    {mf_32107654, 4, {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
    {mf_45670123, 4, {0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44}},
    {mf_54761032, 4, {0x66, 0x55, 0x88, 0x77, 0x22, 0x11, 0x44, 0x33}},
    {mf_67452301, 4, {0x77, 0x88, 0x55, 0x66, 0x33, 0x44, 0x11, 0x22}},
    {mf_76543210, 4, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    // Every other format reads 64 bits as 10325476.
    {mf_None, 4, {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77}},
    {mf_3210, 4, {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77}},
    {mf_10, 4, {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77}},
    {static_cast<TModbusFormat>(99), 4, {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77}},
};

// These three must stay in step with the Wire columns above. As float and double the bit patterns
// are ordinary finite numbers; a NaN pattern would make EXPECT_EQ fail even for a correct read,
// since NaN is unequal to itself.
constexpr uint16_t kWord = 0xA211;
constexpr uint32_t kDWord = 0xC4332211;
constexpr uint64_t kQWord = 0x8877665544332211;

} // namespace

// Uses an image of its own because the shared one has been through Clear; this one shows what
// construction alone gives.
TEST_F(ModbusSpaceTest, ANewImageIsZeroWithQualityUncertain)
{
    TModbusSpace image;
    // Both ends of the address range are included, since an error in the address arithmetic would
    // show there first.
    for (uint16_t addr : {0, 1, 100, 65535}) {
        for (auto space : {msRC, msRDI, msRHR, msRIR})
            EXPECT_EQ(image.QualityFromSpace(addr, 1, space), 64);
        EXPECT_EQ(image.WordFromSpace(addr, msRHR, mf_10), 0);
        EXPECT_EQ(image.WordFromSpace(addr, msRIR, mf_10), 0);
        EXPECT_FALSE(image.BitFromSpace(addr, 0, mf_None, msRC));
    }
}

// Each row runs both ways: raw bytes in and typed value out, then typed value in and raw bytes
// out. Since the raw copies apply no format, a reader and a writer that share the same mistake
// cannot hide it from each other.
TEST_F(ModbusSpaceTest, EveryByteOrderReadsAndWritesItsWireBytes)
{
    // Of the addresses below, 255 makes values of two and four registers straddle 255 and 256,
    // while 253 makes a value of four end on 256. A value that is split over two pages must be put
    // together as if it lay in one.
    for (const auto& c : kOrderCases) {
        const std::string name = ModbusFormatText(c.Format) + " over " + std::to_string(c.Registers);
        // Inside a page of the image and across the end of one.
        for (const auto& [space, addr] : {std::pair{msRHR, uint16_t{1000}}, std::pair{msRIR, uint16_t{1000}},
                                          std::pair{msRHR, uint16_t{255}}, std::pair{msRIR, uint16_t{253}}}) {
            SCOPED_TRACE(addr);
            // Needed for each address: the checks at the end of the loop expect the registers
            // beside the value to be 0, and the previous round has left data behind.
            Image().Clear();
            Image().BuffToSpace(addr, static_cast<uint16_t>(c.Registers), space, c.Wire);
            switch (c.Registers) {
            case 1:
                EXPECT_EQ(Image().WordFromSpace(addr, space, c.Format), kWord) << name;
                // The top bit of the pattern is set, so the signed readers must give a negative
                // number: 0xA211 is 41489 unsigned and -24047 as int16_t. A reader that widened
                // without the sign would fail here.
                EXPECT_EQ(Image().ShortFromSpace(addr, space, c.Format), static_cast<int16_t>(kWord)) << name;
                break;
            case 2:
                EXPECT_EQ(Image().DWordFromSpace(addr, space, c.Format), kDWord) << name;
                EXPECT_EQ(Image().IntFromSpace(addr, space, c.Format), static_cast<int32_t>(kDWord)) << name;
                // Compared with the bit pattern reinterpreted, not converted: the float must have
                // exactly the bits 0xC4332211, not the numeric value of that integer.
                EXPECT_EQ(Image().FloatFromSpace(addr, space, c.Format), std::bit_cast<float>(kDWord)) << name;
                break;
            // The rows left for this branch are those of four registers.
            default:
                EXPECT_EQ(Image().Int64FromSpace(addr, space, c.Format), static_cast<int64_t>(kQWord)) << name;
                EXPECT_EQ(Image().DoubleFromSpace(addr, space, c.Format), std::bit_cast<double>(kQWord)) << name;
            }

            // Each writer puts the same bytes back, whatever was there before.
            const auto count = static_cast<uint16_t>(c.Registers);
            // Fills exactly the value's registers with 5A before writing. No Wire row contains 5A,
            // so a byte the writer misses shows up, and the bytes left by the previous writer
            // cannot pass for its result.
            const auto writeAndRead = [&](auto write) {
                Image().BuffToSpace(addr, count, space, TBytes(c.Wire.size(), 0x5A));
                write();
                TBytes wire(c.Wire.size());
                Image().SpaceToBuff(addr, count, space, wire);
                return Hex(wire);
            };
            const std::string expected = Hex(c.Wire);
            switch (c.Registers) {
            case 1:
                // Mind the argument order: the writers take format before space, the typed readers
                // take space before format.
                EXPECT_EQ(writeAndRead([&] { Image().WordToSpace(kWord, addr, c.Format, space); }), expected) << name;
                EXPECT_EQ(writeAndRead([&] { Image().ShortToSpace(static_cast<int16_t>(kWord), addr, c.Format, space); }),
                          expected) << name;
                break;
            case 2:
                EXPECT_EQ(writeAndRead([&] { Image().DWordToSpace(kDWord, addr, c.Format, space); }), expected) << name;
                EXPECT_EQ(writeAndRead([&] { Image().IntToSpace(static_cast<int32_t>(kDWord), addr, c.Format, space); }),
                          expected) << name;
                EXPECT_EQ(writeAndRead([&] { Image().FloatToSpace(std::bit_cast<float>(kDWord), addr, c.Format, space); }),
                          expected) << name;
                break;
            default:
                EXPECT_EQ(writeAndRead([&] { Image().Int64ToSpace(static_cast<int64_t>(kQWord), addr, c.Format, space); }),
                          expected) << name;
                EXPECT_EQ(writeAndRead([&] { Image().DoubleToSpace(std::bit_cast<double>(kQWord), addr, c.Format, space); }),
                          expected) << name;
            }
            // The registers around the value are left alone.
            EXPECT_EQ(Image().WordFromSpace(addr - 1, space, mf_10), 0) << name;
            EXPECT_EQ(Image().WordFromSpace(static_cast<uint16_t>(addr + count), space, mf_10), 0) << name;
        }
    }
}

// Uses numbers whose IEEE 754 and two's complement forms are well known, so the expected values do
// not depend on the order table above.
TEST_F(ModbusSpaceTest, ValuesFromTheirWireForm)
{
    // 0x41200000 has exponent 130 and fraction 0.25, that is 1.25 times 2 to the power 3, or 10.
    const TBytes ten = {0x41, 0x20, 0x00, 0x00};
    Image().BuffToSpace(100, 2, msRHR, ten);
    EXPECT_EQ(Image().FloatFromSpace(100, msRHR, mf_3210), 10.0f);
    // Read as 1032 the same bytes are 0x00004120: a tiny denormal.
    EXPECT_EQ(Image().FloatFromSpace(100, msRHR, mf_1032), std::bit_cast<float>(0x00004120u));
    // 0x4120 is 16672 units of 2 to the power -149, about 2.3e-41. The smallest normal float is
    // about 1.2e-38, so a result of that size tells a wrong register order at once.
    EXPECT_LT(Image().FloatFromSpace(100, msRHR, mf_1032), 1e-38f);

    const TBytes word = {0x12, 0x34};
    Image().BuffToSpace(7, 1, msRIR, word);
    EXPECT_EQ(Image().WordFromSpace(7, msRIR, mf_10), 0x1234);
    // mf_1032 puts the low register first but keeps the high byte first inside each register, so a
    // single word comes out as it does with mf_10. Only mf_01 swaps the two bytes.
    EXPECT_EQ(Image().WordFromSpace(7, msRIR, mf_1032), 0x1234);
    EXPECT_EQ(Image().WordFromSpace(7, msRIR, mf_01), 0x3412);

    // 1.0 as a big-endian double, and -2 in every width.
    Image().BuffToSpace(200, 4, msRHR, TBytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Image().DoubleFromSpace(200, msRHR, mf_76543210), 1.0);
    Image().BuffToSpace(300, 4, msRHR, TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    EXPECT_EQ(Image().Int64FromSpace(300, msRHR, mf_76543210), -2);
    // The eight bytes at 300 end in FF FF FF FE. The last two registers, 302 and 303, are
    // therefore -2 in 32 bits, and the last one alone is -2 in 16 bits, so one store serves three
    // widths.
    EXPECT_EQ(Image().IntFromSpace(302, msRHR, mf_3210), -2);
    EXPECT_EQ(Image().ShortFromSpace(303, msRHR, mf_10), -2);
    EXPECT_EQ(Image().DWordFromSpace(302, msRHR, mf_3210), 0xFFFFFFFEu);
}

// Typed access is defined for the two register spaces. In a coil or discrete input space, or with
// a value that names no space, reads give 0 and writes leave the image as it was.
TEST_F(ModbusSpaceTest, TypedAccessInBitSpacesDoesNothing)
{
    // With the coils all set, a typed read that took coils for register data would return
    // something other than 0.
    Image().BuffToSpace(0, 16, msRC, TBytes{0xFF, 0xFF});
    for (auto space : {msRC, msRDI, static_cast<TModbusSpaceType>(9)}) {
        EXPECT_EQ(Image().WordFromSpace(0, space, mf_10), 0);
        EXPECT_EQ(Image().DoubleFromSpace(0, space, mf_10325476), 0.0);
        Image().DWordToSpace(0x12345678, 0, mf_3210, space);
        Image().StringToSpace("abc", 0, mstASCII, mf_10, space, 2);
    }
    // The sixteen coils must still be set after the number and string writes above, in the same
    // packed form in which they came.
    TBytes coils(2);
    Image().SpaceToBuff(0, 16, msRC, coils);
    EXPECT_EQ(coils, (TBytes{0xFF, 0xFF}));
    // An unknown space has no qualities of its own and reads as uncertain, not as an error.
    EXPECT_EQ(Image().QualityFromSpace(0, 1, static_cast<TModbusSpaceType>(9)), 64);
}

// A bit is addressed in two ways: in coil spaces the address alone picks it, while in register
// spaces the offset picks one of sixteen bits and the format decides how they are numbered.
TEST_F(ModbusSpaceTest, BitsOfCoilsAndOfRegisters)
{
    // Coils from a read answer: least significant bit first.
    Image().BuffToSpace(20, 10, msRC, TBytes{0xCD, 0x01});
    // 0xCD is 11001101 in binary; taken from the low end it gives 1 0 1 1 0 0 1 1 for addresses 20
    // to 27. The two low bits of 0x01 give 1 0 for 28 and 29.
    const bool expected[] = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
    // The offset 9 and the format mf_10 are passed to show that they have no effect on a coil.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Image().BitFromSpace(static_cast<uint16_t>(20 + i), 9, mf_10, msRC), expected[i]) << i;
    EXPECT_FALSE(Image().BitFromSpace(30, 0, mf_None, msRC)) << "only Count bits are taken";
    EXPECT_FALSE(Image().BitFromSpace(20, 0, mf_None, msRDI)) << "another space";

    // Packing keeps the bits of the buffer outside the range.
    TBytes packed = {0xFF, 0xFF};
    // Ten coils fill the first byte, CD, and the two low bits of the second with 1 0. The six high
    // bits stay set from the 0xFF that was there, which makes FD.
    Image().SpaceToBuff(20, 10, msRC, packed);
    EXPECT_EQ(packed, (TBytes{0xCD, 0xFD}));

    Image().BitToSpace(true, 65535, mf_None, msRDI, 0);
    EXPECT_TRUE(Image().BitFromSpace(65535, 0, mf_None, msRDI));

    // Register bits: the word's first byte is high for mf_10, low otherwise.
    Image().BuffToSpace(40, 1, msRHR, TBytes{0x80, 0x01});
    // The bytes 80 01 number as 0x8001 under mf_10, with bits 0 and 15 set, and as 0x0180
    // otherwise, with bits 7 and 8 set. So mf_None and mf_1032 number bits low byte first although
    // WordFromSpace reads the same formats high byte first; keep the two rules apart. Offsets from
    // 16 up read as false.
    const struct {
        TModbusFormat Format;
        uint8_t Offset;
        bool Bit;
    } registerBits[] = {
        {mf_10, 0, true}, {mf_10, 15, true}, {mf_10, 7, false}, {mf_10, 8, false},
        {mf_01, 7, true}, {mf_01, 8, true},  {mf_01, 0, false}, {mf_01, 15, false},
        {mf_1032, 7, true}, {mf_None, 8, true}, {mf_10, 16, false}, {mf_10, 255, false},
    };
    for (const auto& b : registerBits)
        EXPECT_EQ(Image().BitFromSpace(40, b.Offset, b.Format, msRHR), b.Bit)
            << ModbusFormatText(b.Format) << " bit " << int(b.Offset);
}

// Setting a bit is a read, change and write of a whole register, and the bit numbering must be the
// one BitFromSpace uses.
TEST_F(ModbusSpaceTest, SettingARegisterBitKeepsTheOtherFifteen)
{
    const struct {
        TModbusFormat Format;
        uint8_t Offset;
        bool Bit;
        // Before and After are wire bytes, not numbers. Bit 3 under mf_10 turns 01 00, the number
        // 0x0100, into 0x0108 and so 01 08; under mf_01 the same bytes are 0x0001, which becomes
        // 0x0009 and so 09 00.
        TBytes Before;
        TBytes After;
    } cases[] = {
        {mf_10, 3, true, {0x01, 0x00}, {0x01, 0x08}},
        {mf_10, 8, false, {0x01, 0x00}, {0x00, 0x00}},
        {mf_10, 15, true, {0x00, 0x00}, {0x80, 0x00}},
        {mf_01, 3, true, {0x01, 0x00}, {0x09, 0x00}},
        {mf_1032, 9, true, {0x00, 0x00}, {0x00, 0x02}},
        {mf_01, 0, false, {0xFF, 0xFF}, {0xFE, 0xFF}},
        {mf_10, 16, true, {0x12, 0x34}, {0x12, 0x34}},
    };
    for (const auto& c : cases) {
        Image().BuffToSpace(40, 1, msRIR, c.Before);
        Image().BitToSpace(c.Bit, 40, c.Format, msRIR, c.Offset);
        EXPECT_EQ(Hex(Registers(40, 1, msRIR)), Hex(c.After)) << ModbusFormatText(c.Format) << " bit " << int(c.Offset);
        // Offset 16 is no bit of a register: the write changes nothing and a read gives false, so
        // the value asked for cannot be expected back.
        if (c.Offset < 16) {
            EXPECT_EQ(Image().BitFromSpace(40, c.Offset, c.Format, msRIR), c.Bit);
        }
    }
}

// A range has one quality: 192 when each address in it is good, else the stored word of an address
// that is not. The steps below change one address at a time to show which one decides.
TEST_F(ModbusSpaceTest, RangeQuality)
{
    Image().QualityToSpace(10, 3, msRHR, 192);
    EXPECT_EQ(Image().QualityFromSpace(10, 3, msRHR), 192);
    EXPECT_EQ(Image().QualityFromSpace(10, 4, msRHR), 64) << "address 13 never read";
    EXPECT_EQ(Image().QualityFromSpace(10, 3, msRIR), 64) << "spaces have their own qualities";

    // The range now holds 192, 24 and 64. The answer is the 24 of address 11, as it was stored and
    // not merged with the 64 after it.
    Image().QualityToSpace(11, 1, msRHR, 24);
    Image().QualityToSpace(12, 1, msRHR, 64);
    EXPECT_EQ(Image().QualityFromSpace(10, 3, msRHR), 24) << "the first bad one, whole";
    // 0x90 has its top bit set and so counts as good: addresses 10 and 11 together give plain 192.
    // With 12 included its 64 decides, since 11 no longer stands before it.
    Image().QualityToSpace(11, 1, msRHR, 0x80 | 0x10);
    EXPECT_EQ(Image().QualityFromSpace(10, 2, msRHR), 192) << "only bad and uncertain count";
    EXPECT_EQ(Image().QualityFromSpace(10, 3, msRHR), 64);

    // This replaces the qualities stored for single addresses too: the range 0 to 99 includes 10,
    // 11 and 12, which held other values until now.
    Image().SetQualityForAll(8);
    for (auto space : {msRC, msRDI, msRHR, msRIR})
        EXPECT_EQ(Image().QualityFromSpace(0, 100, space), 8);
    Image().Clear();
    EXPECT_EQ(Image().QualityFromSpace(0, 100, msRC), 64);
}

// One address reads as a range of one does, in every space, on a page and
// off one: bad and uncertain words whole, every good word as plain good.
TEST_F(ModbusSpaceTest, OneAddressQualityIsThatOfTheRange)
{
    // A stored word with bit 7 set reads as plain 192, whatever its other bits: 0xD8 and 0x80
    // alike. Without that bit it comes back unchanged, as 0x56 does.
    const struct {
        uint16_t Stored;
        uint16_t Read;
    } cases[] = {{192, 192}, {0xD8, 192}, {0x80, 192}, {0x40, 0x40}, {0x56, 0x56}, {0, 0}, {24, 24}};
    for (const auto& c : cases) {
        for (auto space : {msRC, msRDI, msRHR, msRIR}) {
            // Needed per case, because SetQualityForAll at the end of the loop would otherwise
            // reach into the next one.
            Image().Clear();
            // Addresses 99 to 101 are made good first and then only the middle one is changed, so
            // the answer for the range of three can come only from address 100.
            Image().QualityToSpace(99, 3, space, 192);
            Image().QualityToSpace(100, 1, space, c.Stored);
            EXPECT_EQ(Image().QualityFromSpace(100, 1, space), c.Read) << c.Stored << " in space " << int(space);
            EXPECT_EQ(Image().QualityFromSpace(99, 3, space), c.Read) << c.Stored << " in space " << int(space);
            EXPECT_EQ(Image().QualityFromSpace(101, 1, space), 192) << "its neighbour";
            // Off every page the quality last given to all counts.
            Image().SetQualityForAll(c.Stored);
            // Nothing was stored near 5000, so this read falls back on the image-wide quality.
            // That value must pass through the same reduction as a stored one: 0xD8 given to all
            // still reads as 192.
            EXPECT_EQ(Image().QualityFromSpace(5000, 1, space), c.Read) << c.Stored << " off the pages";
        }
    }
}

// A word is the register high byte first in every format but mf_01, at
// either edge of a page; the bit spaces hold no words.
TEST_F(ModbusSpaceTest, WordsInEveryFormatAndAtPageEdges)
{
    const struct {
        TModbusFormat Format;
        uint16_t Word;
    } cases[] = {{mf_None, 0x1234}, {mf_01, 0x3412}, {mf_10, 0x1234}, {mf_1032, 0x1234}, {mf_76543210, 0x1234}};
    // 63 and 64 lie on the two sides of a page edge; 0 and 65535 are the ends of the address
    // range.
    for (const uint16_t addr : {0, 63, 64, 65535}) {
        for (auto space : {msRHR, msRIR}) {
            Image().Clear();
            Image().BuffToSpace(addr, 1, space, TBytes{0x12, 0x34});
            for (const auto& c : cases)
                EXPECT_EQ(Image().WordFromSpace(addr, space, c.Format), c.Word)
                    << ModbusFormatText(c.Format) << " at " << addr;
            // Flipping the lowest address bit gives a neighbour without leaving the range: 0 gives
            // 1, 63 gives 62 and 65535 gives 65534, where adding 1 would wrap to 0.
            EXPECT_EQ(Image().WordFromSpace(static_cast<uint16_t>(addr ^ 1), space, mf_10), 0) << "next to " << addr;
        }
        Image().BuffToSpace(addr, 16, msRC, TBytes{0xFF, 0xFF});
        EXPECT_EQ(Image().WordFromSpace(addr, msRC, mf_10), 0) << "coils at " << addr;
    }
}

// A word read with its quality is exactly the two read apart, in every
// space (and one that is none), byte order and quality, on a page, at its
// edges and off every page.
TEST_F(ModbusSpaceTest, WordWithQualityIsTheWordAndTheQualityReadApart)
{
    const auto space9 = static_cast<TModbusSpaceType>(9);
    for (const uint16_t stored : {192, 0xD8, 0x40, 0x56, 24, 0}) {
        for (auto space : {msRC, msRDI, msRHR, msRIR, space9}) {
            Image().Clear();
            // In the register spaces these are two registers; in the coil spaces a count of 2
            // takes only the two lowest bits of 0xAB.
            Image().BuffToSpace(64, 2, space, TBytes{0xAB, 0xCD, 0x12, 0x34});
            Image().QualityToSpace(64, 2, space, 192);
            Image().QualityToSpace(65, 1, space, stored);
            Image().SetQualityForAll(stored == 192 ? 24 : 192);
            Image().QualityToSpace(64, 1, space, stored == 0 ? 8 : 192);
            // 64 and 65 hold the data, 63 lies just before them, 127 and 128 meet at another edge,
            // and 5000 and 65535 are far from anything stored.
            for (const uint16_t addr : {63, 64, 65, 127, 128, 5000, 65535}) {
                for (auto format : {mf_None, mf_01, mf_10, mf_1032}) {
                    // The combined read is held against the two separate reads, so it must change
                    // along with them. Their own values are pinned by the tests above and by the
                    // literals below.
                    const TModbusSpace::TWordRead read = Image().WordWithQuality(addr, space, format);
                    EXPECT_EQ(read.Word, Image().WordFromSpace(addr, space, format))
                        << "address " << addr << " space " << int(space) << " quality " << stored;
                    EXPECT_EQ(read.Quality, Image().QualityFromSpace(addr, 1, space))
                        << "address " << addr << " space " << int(space) << " quality " << stored;
                }
            }
        }
    }
    // Fixed values, so that the combined and the separate reads cannot be wrong together: mf_01
    // swaps 12 34 to 0x3412, and 0x56 is uncertain and therefore returned whole.
    Image().Clear();
    Image().BuffToSpace(65, 1, msRHR, TBytes{0x12, 0x34});
    Image().QualityToSpace(65, 1, msRHR, 0x56);
    const TModbusSpace::TWordRead read = Image().WordWithQuality(65, msRHR, mf_01);
    EXPECT_EQ(read.Word, 0x3412);
    EXPECT_EQ(read.Quality, 0x56);
}

// Storage is made only where something is stored; every other address
// reads as the whole image would: data 0, the quality last given to all.
TEST_F(ModbusSpaceTest, AddressesNeverStoredReadAsUntouchedAndTakeNoMemory)
{
    // A separate image, because the test starts from no allocated memory at all.
    TModbusSpace image;
    EXPECT_EQ(image.AllocatedBytes(), 0u);
    // A 30-register block answered: one page or two, and their list.
    image.BuffToSpace(1000, 30, msRHR, TBytes(60, 0x11));
    image.QualityToSpace(1000, 30, msRHR, 192);
    // The block runs from 1000 to 1029 and so crosses 1024, which is why it may take two pages.
    // The limit is far below what storage for the whole address range would need.
    EXPECT_LE(image.AllocatedBytes(), 1024u);
    EXPECT_EQ(image.QualityFromSpace(1000, 30, msRHR), 192);
    // One address that was never stored is enough to make a range uncertain, even when the other
    // is good.
    EXPECT_EQ(image.QualityFromSpace(999, 2, msRHR), 64);
    EXPECT_EQ(image.QualityFromSpace(1000, 30, msRIR), 64);

    // The channel lost: every address turns 8, stored or not, and so does a
    // page made afterwards.
    image.SetQualityForAll(8);
    for (const auto& [space, addr] : {std::pair{msRHR, uint16_t{1010}}, std::pair{msRHR, uint16_t{40000}},
                                      std::pair{msRC, uint16_t{5}}, std::pair{msRIR, uint16_t{65535}}})
        EXPECT_EQ(image.QualityFromSpace(addr, 1, space), 8) << addr;
    // Storing data says nothing about quality: the page made here must start with the image-wide
    // 8, not with the 64 of a new image.
    image.WordToSpace(0x1234, 40000, mf_10, msRHR);
    image.BitToSpace(true, 7000, mf_None, msRC, 0);
    EXPECT_EQ(image.QualityFromSpace(40000, 1, msRHR), 8);
    EXPECT_EQ(image.QualityFromSpace(7000, 1, msRC), 8);
    EXPECT_EQ(image.QualityFromSpace(39999, 3, msRHR), 8);
    EXPECT_EQ(image.WordFromSpace(40000, msRHR, mf_10), 0x1234);
    EXPECT_EQ(image.WordFromSpace(40001, msRHR, mf_10), 0);
    EXPECT_TRUE(image.BitFromSpace(7000, 0, mf_None, msRC));
    EXPECT_FALSE(image.BitFromSpace(7001, 0, mf_None, msRC));
    // A good range next to never-stored addresses is not good.
    image.QualityToSpace(40000, 1, msRHR, 192);
    EXPECT_EQ(image.QualityFromSpace(40000, 1, msRHR), 192);
    // Address 40000 is good by itself, but the other 299 still carry the 8 given to all.
    EXPECT_EQ(image.QualityFromSpace(40000, 300, msRHR), 8);
    image.SetQualityForAll(192);
    // The count is 16 bits wide, so the longest range is 65535 and ends at address 65534.
    EXPECT_EQ(image.QualityFromSpace(0, 65535, msRDI), 192);

    image.Clear();
    // Clear gives the pages back instead of only zeroing them.
    EXPECT_EQ(image.AllocatedBytes(), 0u);
    EXPECT_EQ(image.WordFromSpace(40000, msRHR, mf_10), 0);
    EXPECT_EQ(image.QualityFromSpace(40000, 1, msRHR), 64);
}

// Every address of every space used: the image holds them all, and each
// keeps its own data and quality.
TEST_F(ModbusSpaceTest, AnImageUsedOverTheWholeAddressRangeKeepsEveryAddress)
{
    // Handed out in turn to blocks of 125 addresses, so adjoining blocks differ and a quality that
    // strays over a block's end is noticed.
    const uint16_t kQualities[] = {192, 24, 8};
    TModbusSpace image;
    for (auto space : {msRHR, msRIR}) {
        TBytes wire(250);
        for (uint32_t addr = 0; addr < TModbusSpace::kAddressCount; addr += 125) {
            // Register a is given the value a itself, high byte first, with both bytes XORed with
            // the space number. For 1000, which is 0x03E8, the bytes start from 03 and E8. Data
            // stored at a wrong address or in the wrong space thus reads differently.
            for (size_t i = 0; i < wire.size(); ++i)
                wire[i] = static_cast<uint8_t>((addr + i / 2) >> (i % 2 ? 0 : 8)) ^ space;
            image.BuffToSpace(static_cast<uint16_t>(addr), 125, space, wire);
            // The count must be trimmed here: BuffToSpace keeps what fits of a block that runs
            // past the end, but QualityToSpace refuses such a range whole. Untrimmed, the last
            // block from 65500 would keep quality 64.
            image.QualityToSpace(static_cast<uint16_t>(addr), static_cast<uint16_t>(AddressesInside(addr, 125)),
                                 space, kQualities[addr / 125 % 3]);
        }
    }
    for (auto space : {msRC, msRDI}) {
        TBytes bits(250);
        // The byte index and the space number are mixed in, so the bytes of one block differ from
        // each other and the two bit spaces differ too. 250 bytes are 2000 bits, one block.
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = static_cast<uint8_t>(0x5A ^ i ^ space);
        for (uint32_t addr = 0; addr < TModbusSpace::kAddressCount; addr += 2000) {
            image.BuffToSpace(static_cast<uint16_t>(addr), 2000, space, bits);
            image.QualityToSpace(static_cast<uint16_t>(addr), static_cast<uint16_t>(AddressesInside(addr, 2000)),
                                 space, 192);
        }
    }
    // The counter is 32 bits wide because a uint16_t could not reach kAddressCount and the loop
    // would not end. ASSERT stops at the first mismatch instead of reporting thousands.
    for (uint32_t addr = 0; addr < TModbusSpace::kAddressCount; ++addr) {
        const auto a = static_cast<uint16_t>(addr);
        for (auto space : {msRHR, msRIR})
            ASSERT_EQ(image.WordFromSpace(a, space, mf_10), static_cast<uint16_t>(addr ^ (space << 8 | space)))
                << addr;
        ASSERT_EQ(image.QualityFromSpace(a, 1, msRHR), kQualities[addr / 125 % 3]) << addr;
        // k is the bit's place within its block of 2000: byte k / 8, bit k % 8 from the low end.
        // Address 2011 gives k = 11, which is bit 3 of byte 1.
        const size_t k = addr % 2000;
        ASSERT_EQ(image.BitFromSpace(a, 0, mf_None, msRDI), ((0x5A ^ k / 8 ^ msRDI) >> (k % 8) & 1) != 0) << addr;
    }
    EXPECT_EQ(image.QualityFromSpace(0, 65535, msRC), 192);
    // Registers 65532 to 65535 hold FFFC to FFFF, each XORed with 0x0202. The literal depends on
    // msRHR having the value 2.
    EXPECT_EQ(image.DoubleFromSpace(65532, msRHR, mf_76543210),
              std::bit_cast<double>(uint64_t{0xFFFCFFFDFFFEFFFF} ^ 0x0202020202020202));
}

TEST_F(ModbusSpaceTest, StringsInTheANSICodePageAndInUnicode)
{
    // Text ends at the first zero byte or at the last register asked for. mf_10 swaps the two
    // bytes of each register, so AB CD reads as BADC; mf_1032 and mf_None leave them in wire
    // order.
    Image().BuffToSpace(0, 3, msRHR, TBytes{0x41, 0x42, 0x43, 0x44, 0x00, 0x00});
    EXPECT_EQ(Image().StringFromSpace(0, 3, mstASCII, mf_1032, msRHR), "ABCD");
    EXPECT_EQ(Image().StringFromSpace(0, 3, mstASCII, mf_10, msRHR), "BADC");
    EXPECT_EQ(Image().StringFromSpace(0, 1, mstASCII, mf_None, msRHR), "AB") << "ends with the registers";
    EXPECT_EQ(Image().StringFromSpace(0, 3, mstASCII, mf_1032, msRIR), "") << "another space";
    EXPECT_EQ(Image().StringFromSpace(0, 0, mstASCII, mf_1032, msRHR), "");

    const struct {
        const char* Name;
        std::string Text;
        TModbusStringType Type;
        TModbusFormat Format;
        uint16_t Count;
        TBytes Wire;
        // Differs from Text where the registers are too few. A shorter text is padded with zeros
        // before any swap: the five bytes CF E8 F0 EE E3 get a sixth, 00, and swapped in pairs
        // become E8 CF EE F0 00 E3. The emoji takes two UTF-16 units, D83D and DE00, and so two
        // registers.
        std::string ReadBack;
    } cases[] = {
        {"Cyrillic in windows-1251", "Привет", mstASCII, mf_1032, 4,
         {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0x00, 0x00}, "Привет"},
        {"odd length, bytes swapped", "Пирог", mstASCII, mf_10, 3, {0xE8, 0xCF, 0xEE, 0xF0, 0x00, 0xE3}, "Пирог"},
        {"cut to the registers", "ABCDEFG", mstASCII, mf_None, 2, {0x41, 0x42, 0x43, 0x44}, "ABCD"},
        {"Unicode low byte first", "Пр", mstUnicode, mf_1032, 3, {0x1F, 0x04, 0x40, 0x04, 0x00, 0x00}, "Пр"},
        {"Unicode swapped", "Пр", mstUnicode, mf_10, 2, {0x04, 0x1F, 0x04, 0x40}, "Пр"},
        {"Unicode beyond the basic plane", "😀", mstUnicode, mf_1032, 2, {0x3D, 0xD8, 0x00, 0xDE}, "😀"},
        {"Unicode cut", "ABC", mstUnicode, mf_1032, 2, {0x41, 0x00, 0x42, 0x00}, "AB"},
        {"empty text clears the registers", "", mstASCII, mf_1032, 2, {0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        // The 7F fill makes missing padding visible and marks the register after the string. Ten
        // registers are more than the longest case needs, which is four.
        Image().BuffToSpace(500, 10, msRIR, TBytes(20, 0x7F));
        Image().StringToSpace(c.Text, 500, c.Type, c.Format, msRIR, c.Count);
        EXPECT_EQ(Hex(Registers(500, c.Count, msRIR)), Hex(c.Wire)) << c.Name;
        EXPECT_EQ(Image().WordFromSpace(static_cast<uint16_t>(500 + c.Count), msRIR, mf_10), 0x7F7F)
            << c.Name << ": the register after the string";
        EXPECT_EQ(Image().StringFromSpace(500, c.Count, c.Type, c.Format, msRIR), c.ReadBack) << c.Name;
    }
}

TEST_F(ModbusSpaceTest, NothingRunsPastTheLastAddress)
{
    const TBytes twenty(20, 0xAB);

    // A copy keeps what fits.
    Image().BuffToSpace(65530, 10, msRHR, twenty);
    // Six of the ten registers fit, 65530 to 65535. Nothing may wrap round to address 0.
    EXPECT_EQ(Image().WordFromSpace(65530, msRHR, mf_10), 0xABAB);
    EXPECT_EQ(Image().WordFromSpace(65535, msRHR, mf_10), 0xABAB);
    TBytes out(20, 0x00);
    // Only 12 bytes come from existing registers; the last 8 bytes of the buffer are still 00.
    Image().SpaceToBuff(65530, 10, msRHR, out);
    EXPECT_EQ(Hex(out), Hex(test::Concat(TBytes(12, 0xAB), TBytes(8, 0x00))));

    Image().BuffToSpace(65530, 16, msRC, TBytes{0xFF, 0xFF});
    EXPECT_TRUE(Image().BitFromSpace(65535, 0, mf_None, msRC));
    TBytes bits = {0x00, 0x00};
    // Six coils exist from 65530 on, hence the six low bits, 0x3F.
    Image().SpaceToBuff(65530, 16, msRC, bits);
    EXPECT_EQ(bits, (TBytes{0x3F, 0x00}));

    // Data shorter than the count: only the data are taken.
    Image().BuffToSpace(100, 10, msRHR, TBytes{0x01, 0x02, 0x03});
    // Three bytes make one whole register. The odd third byte is not stored as half a register, or
    // address 101 would read 0x0300.
    EXPECT_EQ(Image().WordFromSpace(100, msRHR, mf_10), 0x0102);
    EXPECT_EQ(Image().WordFromSpace(101, msRHR, mf_10), 0x0000);

    // A value that does not fit whole is neither read nor written.
    EXPECT_EQ(Image().DWordFromSpace(65535, msRHR, mf_3210), 0u);
    // Four registers from 65533 would need address 65536. The start one lower, 65532, is the last
    // that fits, and the next line shows that it does read.
    EXPECT_EQ(Image().DoubleFromSpace(65533, msRHR, mf_76543210), 0.0);
    EXPECT_NE(Image().Int64FromSpace(65532, msRHR, mf_76543210), 0);
    Image().DWordToSpace(0x12345678, 65535, mf_3210, msRHR);
    Image().Int64ToSpace(0, 65533, mf_76543210, msRHR);
    // Neither refused write may leave a part behind: the first would have changed 65535, the
    // second 65533 to 65535.
    EXPECT_EQ(Hex(Registers(65532, 4)), Hex(TBytes(8, 0xAB)));
    EXPECT_EQ(Image().WordFromSpace(65535, msRHR, mf_10), 0xABAB);

    // Strings are cut at the last register.
    Image().StringToSpace("WXYZ12", 65534, mstASCII, mf_1032, msRHR, 3);
    EXPECT_EQ(Hex(Registers(65534, 2)), "57 58 59 5A");
    EXPECT_EQ(Image().StringFromSpace(65534, 3, mstASCII, mf_1032, msRHR), "WXYZ");
    // Address and count add up to 131070, which does not fit in 16 bits. The sum must not wrap;
    // one register remains, holding YZ.
    EXPECT_EQ(Image().StringFromSpace(65535, 65535, mstASCII, mf_1032, msRHR), "YZ");

    // Qualities: a range past the end is not set, and reads as a
    // configuration error rather than as good.
    Image().QualityToSpace(65535, 1, msRHR, 192);
    // Address 65534 itself exists, yet it keeps 64: a quality range is set whole or not at all,
    // unlike data, which is trimmed.
    Image().QualityToSpace(65534, 3, msRHR, 24);
    EXPECT_EQ(Image().QualityFromSpace(65535, 1, msRHR), 192);
    EXPECT_EQ(Image().QualityFromSpace(65534, 1, msRHR), 64);
    EXPECT_EQ(Image().QualityFromSpace(65535, 2, msRHR), 4);
    // A count of zero at a valid address is not treated as a configuration error.
    EXPECT_EQ(Image().QualityFromSpace(65535, 0, msRHR), 192);
}

TEST(ModbusFormat, TextsAndWidths)
{
    const struct {
        TModbusFormat Format;
        const char* Text;
        // The width a format is made for: its digits number bytes, and two bytes make a register,
        // so 0123 gives 2. Values that name no format, such as 15 or 255, give empty text and 0
        // instead of failing.
        int Registers;
    } cases[] = {
        {mf_None, "", 0},       {mf_01, "01", 1},           {mf_10, "10", 1},
        {mf_0123, "0123", 2},   {mf_1032, "1032", 2},       {mf_3210, "3210", 2},
        {mf_01234567, "01234567", 4}, {mf_76543210, "76543210", 4},
        {static_cast<TModbusFormat>(15), "", 0}, {static_cast<TModbusFormat>(255), "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModbusFormatText(c.Format), c.Text);
        EXPECT_EQ(ModbusFormatRegisters(c.Format), c.Registers) << c.Text;
    }
}

} // namespace quarn
