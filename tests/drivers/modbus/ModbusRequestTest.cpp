/*
 * Checks the building of Modbus requests byte by byte in RTU and TCP framing, and the splitting of
 * received TCP data into frames. Expected frames are either written out as literals or assembled
 * by the reference helpers from a body that starts with the unit address. Requests that cannot be
 * encoded must throw. The transaction ids that tell TCP requests apart are run through one whole
 * cycle, and the same id is read back from a frame's header.
 */
#include "drivers/modbus/ModbusRequest.h"

#include "platform/Exception.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn {

using test::Concat;
using test::RTUFrame;
using test::TBytes;
using test::TCPFrame;

TEST(ModbusRequest, ReadRequestInBothFramings)
{
    EXPECT_EQ(ModbusReadRequest(mfrRTU, 0, 17, 3, 0x006B, 3),
              (TBytes{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}));
    // The transaction id goes out low byte first, 0x0102 as 02 01, while the address and count go
    // high byte first. The length field of 6 covers the unit and the five bytes after it. The RTU
    // frame has no place for an id.
    EXPECT_EQ(ModbusReadRequest(mfrTCP, 0x0102, 17, 3, 0x006B, 3),
              (TBytes{0x02, 0x01, 0x00, 0x00, 0x00, 0x06, 0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}));
    // Every read function, high addresses and counts high byte first.
    for (uint8_t function = 1; function <= 4; ++function) {
        const TBytes body = {0xF7, function, 0xFF, 0xFE, 0x07, 0xD0};
        EXPECT_EQ(ModbusReadRequest(mfrRTU, 0, 0xF7, function, 0xFFFE, 2000), RTUFrame(body));
        EXPECT_EQ(ModbusReadRequest(mfrTCP, 0xABCD, 0xF7, function, 0xFFFE, 2000), TCPFrame(0xABCD, body));
    }
}

// A frame written in place (no heap per request) is the same frame, takes
// only its own bytes of the buffer, and is refused by a buffer too short.
TEST(ModbusRequest, AFrameWrittenInPlaceFillsOnlyItsOwnBytes)
{
    const TBytes pdu = {0x03, 0x00, 0x6B, 0x00, 0x03};
    for (const TModbusFraming framing : {mfrRTU, mfrTCP}) {
        const TBytes built = BuildModbusFrame(framing, 0x0102, 17, pdu);
        // Four spare bytes of 0xEE follow the space for the frame, which is 8 bytes in RTU and 12
        // in TCP. They must still be 0xEE afterwards, and the returned size must not count them.
        TBytes buffer(built.size() + 4, 0xEE);
        ASSERT_EQ(WriteModbusFrame(framing, 0x0102, 17, pdu, buffer), built.size()) << framing;
        EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + static_cast<long>(built.size())), built) << framing;
        EXPECT_EQ(TBytes(buffer.begin() + static_cast<long>(built.size()), buffer.end()), TBytes(4, 0xEE)) << framing;

        // With one byte too few the call has to throw before it writes anything, so the buffer
        // keeps its filling throughout.
        TBytes tooShort(built.size() - 1, 0xEE);
        EXPECT_THROW(WriteModbusFrame(framing, 0x0102, 17, pdu, tooShort), Exception) << framing;
        EXPECT_EQ(tooShort, TBytes(built.size() - 1, 0xEE)) << framing;
    }
}

TEST(ModbusRequest, WriteRequestsCarryTheWriteBufferAsTheWireWantsIt)
{
    const struct {
        const char* Name;
        uint8_t Function;
        uint16_t Start;
        uint16_t Count;
        TBytes Data;
        // The PDU starts at the function code; the unit address is put in front of it in the loop.
        // For function 5 only bit 0 of the data decides between FF 00 and 00 00, so 0xFE clears
        // the coil. Ten coils need two data bytes, eight need one.
        TBytes Pdu;
        size_t RTUSize;
    } cases[] = {
        {"coil set", 5, 10, 1, {0x01}, {0x05, 0x00, 0x0A, 0xFF, 0x00}, 8},
        {"coil cleared: only bit 0 counts", 5, 10, 1, {0xFE}, {0x05, 0x00, 0x0A, 0x00, 0x00}, 8},
        {"one register as held", 6, 0x1234, 1, {0xAB, 0xCD}, {0x06, 0x12, 0x34, 0xAB, 0xCD}, 8},
        {"ten coils in two bytes", 15, 19, 10, {0xCD, 0x01}, {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}, 11},
        // A write buffer of count div 8 + 1 bytes: only the bytes of the count go out.
        {"eight coils from a two-byte buffer", 15, 0, 8, {0xAA, 0x00}, {0x0F, 0x00, 0x00, 0x00, 0x08, 0x01, 0xAA}, 10},
        {"two registers", 16, 1, 2, {0x00, 0x0A, 0x01, 0x02},
         {0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}, 13},
    };
    for (const auto& c : cases) {
        const TBytes body = Concat({0x07}, c.Pdu);
        const TBytes rtu = ModbusWriteRequest(mfrRTU, 0, 0x07, c.Function, c.Start, c.Count, c.Data);
        const TBytes tcp = ModbusWriteRequest(mfrTCP, 0x0305, 0x07, c.Function, c.Start, c.Count, c.Data);
        EXPECT_EQ(rtu, RTUFrame(body)) << c.Name;
        EXPECT_EQ(rtu.size(), c.RTUSize) << c.Name;
        EXPECT_EQ(tcp, TCPFrame(0x0305, body)) << c.Name;
        // TCP puts six bytes before the unit address and drops the two CRC bytes, so a frame is
        // always 4 bytes longer than in RTU.
        EXPECT_EQ(tcp.size(), c.RTUSize + 4) << c.Name;
    }
}

TEST(ModbusRequest, LargestWritesFitAndLargerOnesAreRefused)
{
    // 246 bytes are exactly 123 registers or 1968 coils. In RTU the unit, function, start, count
    // and byte count add 7 bytes and the CRC 2, which makes 255.
    const TBytes registers(246, 0x5A);
    EXPECT_EQ(ModbusWriteRequest(mfrRTU, 0, 1, 16, 0, 123, registers).size(), 255u);
    EXPECT_EQ(ModbusWriteRequest(mfrTCP, 0, 1, 16, 0, 123, registers).size(), 259u);
    EXPECT_EQ(ModbusWriteRequest(mfrRTU, 0, 1, 15, 0, 1968, registers).size(), 255u);

    // More data than any count below needs, so the refusals come from the byte count, which has a
    // single byte in the frame. Both 128 registers and 2041 coils, rounded up to whole bytes,
    // would need 256.
    const TBytes plenty(600, 0);
    EXPECT_THROW(ModbusWriteRequest(mfrRTU, 0, 1, 16, 0, 128, plenty), Exception);  // byte count 256
    EXPECT_THROW(ModbusWriteRequest(mfrRTU, 0, 1, 15, 0, 2041, plenty), Exception); // byte count 256
    EXPECT_THROW(ModbusWriteRequest(mfrRTU, 0, 1, 16, 0, 3, TBytes(5)), Exception); // data short
    EXPECT_THROW(ModbusWriteRequest(mfrRTU, 0, 1, 6, 0, 1, TBytes(1)), Exception);
    EXPECT_THROW(ModbusWriteRequest(mfrRTU, 0, 1, 5, 0, 1, TBytes()), Exception);
    EXPECT_THROW(ModbusWriteRequest(mfrRTU, 0, 1, 3, 0, 1, plenty), Exception);
    EXPECT_THROW(ModbusReadRequest(mfrRTU, 0, 1, 5, 0, 1), Exception);
    EXPECT_THROW(ModbusReadRequest(mfrTCP, 0, 1, 0, 0, 1), Exception);
}

TEST(ModbusRequest, TransactionIdsRunThroughEveryValueButFFFF)
{
    std::set<uint16_t> seen;
    uint16_t id = NextModbusTransactionId();
    // The sequence may start anywhere, since ids may have been drawn earlier in the process. 65535
    // steps cover one full cycle from any start, with 0 following 0xFFFE. Ids drawn elsewhere
    // during the loop would break the comparison.
    for (int i = 0; i < 0xFFFF; ++i) {
        seen.insert(id);
        const uint16_t next = NextModbusTransactionId();
        EXPECT_EQ(next, id == 0xFFFE ? 0 : id + 1) << "after " << id;
        id = next;
    }
    EXPECT_EQ(seen.size(), 0xFFFFu);
    EXPECT_EQ(seen.count(0xFFFF), 0u);
}

TEST(ModbusRequest, TCPFramesArrivingTogetherAreSplitByTheirLength)
{
    // The sizes are 6 header bytes plus the body: 11 for this frame and 9 for the next.
    const TBytes first = TCPFrame(0x0201, {0x01, 0x03, 0x02, 0x00, 0x2A});
    const TBytes second = TCPFrame(0x0302, {0x01, 0x83, 0x02});
    const TBytes both = Concat(first, second);

    EXPECT_EQ(ModbusTCPFrameSize(both), first.size());
    EXPECT_EQ(ModbusTCPFrameSize(std::span(both).subspan(first.size())), second.size());
    // Seven bytes of the second frame have arrived as well, and they must not affect the size of
    // the first.
    EXPECT_EQ(ModbusTCPFrameSize(std::span(both).first(first.size() + 7)), first.size());
    // A frame not yet complete, or without a whole header, has no size yet.
    EXPECT_EQ(ModbusTCPFrameSize(std::span(first).first(first.size() - 1)), 0u);
    // Five bytes end inside the length field, so no size can be worked out.
    EXPECT_EQ(ModbusTCPFrameSize(std::span(first).first(5)), 0u);

    uint16_t id = 0;
    // The six header bytes are enough to read the id, even though the frame itself is still
    // incomplete.
    ASSERT_TRUE(ModbusTCPTransactionId(std::span(second).first(6), id));
    EXPECT_EQ(id, 0x0302);
    EXPECT_FALSE(ModbusTCPTransactionId(std::span(second).first(5), id));
}

} // namespace quarn
