// Our requests, answer checks and data image against libmodbus.
#include "drivers/modbus/ModbusAnswer.h"
#include "drivers/modbus/ModbusRequest.h"
#include "drivers/modbus/ModbusSpace.h"

#include "foundation/HexText.h"
#include "tests/drivers/modbus/ByteOrderCases.h"
#include "tests/drivers/modbus/LibmodbusPeer.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarn {

using test::NewLibmodbusContext;
using test::ReferenceCRC16;
using test::ServeOneRequest;
using test::TBytes;
using test::TLibmodbusContext;
using test::TLibmodbusMapping;
using test::TSocketPair;

namespace {

constexpr int kUnit = 0x11;
// The server's tables hold the top of the address space.
constexpr int kMappingStart = 0xFF00;
// The last address is 0xFF00 + 0x100 - 1 = 0xFFFF, so a range may end at the very top, as the read
// of three registers from 0xFFFD does.
constexpr int kMappingCount = 0x100;

const TModbusFraming kFramings[] = {mfrRTU, mfrTCP};

const char* FramingName(TModbusFraming framing)
{
    return framing == mfrRTU ? "RTU" : "TCP";
}

std::string Hex(std::span<const uint8_t> bytes)
{
    return BytesToHex(bytes.data(), static_cast<int>(bytes.size()));
}

// One request of the master: the function, its range and, for writes, the
// values (0/1 per coil, or register values).
struct TOperation {
    // Shown in the trace of a failed check.
    const char* Name;
    uint8_t Function;
    uint16_t Start;
    // Also the result that libmodbus's client call must give, so it is 1 for the single writes.
    uint16_t Count;
    // Empty for reads. Functions 5 and 6 take the first value; for 15 and 16 there must be Count
    // of them, because libmodbus reads that many from the pointer.
    std::vector<uint16_t> Values;
};

// Tells the functions on single bits from those on registers; WriteBuffer chooses its packing by
// it.
bool IsBitFunction(uint8_t function)
{
    return function == 1 || function == 2 || function == 5 || function == 15;
}

// The values as a write buffer holds them: coils packed eight per byte,
// first coil in bit 0; registers high byte first.
TBytes WriteBuffer(const TOperation& operation)
{
    TBytes buffer;
    if (IsBitFunction(operation.Function)) {
        // Rounds up to whole bytes: ten coils take 10 / 8 + 1 = 2 bytes. The values
        // 1,0,1,1,0,0,1,1,1,0 set bits 0, 2, 3, 6 and 7 of the first byte and bit 0 of the second,
        // which gives CD 01.
        buffer.assign(operation.Values.size() / 8 + 1, 0);
        for (size_t i = 0; i < operation.Values.size(); ++i)
            if (operation.Values[i])
                buffer[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    } else {
        // 0xBEEF goes in as BE EF.
        for (uint16_t value : operation.Values) {
            buffer.push_back(static_cast<uint8_t>(value >> 8));
            buffer.push_back(static_cast<uint8_t>(value & 0xFF));
        }
    }
    return buffer;
}

// Builds the operation with the code under test, for kUnit in either framing. Reads carry only a
// range; writes also carry the packed values.
TBytes OurRequest(TModbusFraming framing, uint16_t transactionId, const TOperation& operation)
{
    if (IsModbusReadFunction(operation.Function))
        return ModbusReadRequest(framing, transactionId, kUnit, operation.Function, operation.Start, operation.Count);
    return ModbusWriteRequest(framing, transactionId, kUnit, operation.Function, operation.Start, operation.Count,
                              WriteBuffer(operation));
}

// The same operation through libmodbus's own client calls.
int LibmodbusClientCall(modbus_t* client, const TOperation& operation)
{
    // Sized for the protocol's largest reads. The values read are dropped, since the caller looks
    // only at the returned count.
    uint8_t bits[MODBUS_MAX_READ_BITS];
    uint16_t registers[MODBUS_MAX_READ_REGISTERS];
    // libmodbus takes one byte per coil here, not packed bits, so the values are narrowed one by
    // one.
    std::vector<uint8_t> coils(operation.Values.begin(), operation.Values.end());
    // Each call returns how many coils or registers it read or wrote, or -1 on failure.
    switch (operation.Function) {
    case 1: return modbus_read_bits(client, operation.Start, operation.Count, bits);
    case 2: return modbus_read_input_bits(client, operation.Start, operation.Count, bits);
    case 3: return modbus_read_registers(client, operation.Start, operation.Count, registers);
    case 4: return modbus_read_input_registers(client, operation.Start, operation.Count, registers);
    case 5: return modbus_write_bit(client, operation.Start, operation.Values[0]);
    case 6: return modbus_write_register(client, operation.Start, operation.Values[0]);
    case 15: return modbus_write_bits(client, operation.Start, operation.Count, coils.data());
    case 16: return modbus_write_registers(client, operation.Start, operation.Count, operation.Values.data());
    }
    // A function without a case gives the same -1 as a failed call, so the comparison with Count
    // fails.
    return -1;
}

// Each range lies inside the server's 0xFF00 to 0xFFFF, so libmodbus has no reason to answer with
// an exception. The 19 coils do not fill whole bytes, and 125 registers are the most one read may
// ask for. A new entry has to keep to these limits and have Values that fit its function.
const std::vector<TOperation>& Operations()
{
    static const std::vector<TOperation> operations = {
        {"read coils", 1, 0xFF03, 19, {}},
        {"read discrete inputs", 2, 0xFFF0, 16, {}},
        {"read holding registers", 3, 0xFF10, 3, {}},
        {"read input registers to the last address", 4, 0xFFFD, 3, {}},
        {"read 125 registers", 3, 0xFF00, 125, {}},
        {"write one coil on", 5, 0xFF07, 1, {1}},
        {"write one coil off", 5, 0xFF08, 1, {0}},
        {"write one register", 6, 0xFF20, 1, {0xBEEF}},
        {"write ten coils", 15, 0xFF40, 10, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}},
        {"write three registers", 16, 0xFF30, 3, {0x0102, 0x8000, 0xFFFF}},
    };
    return operations;
}

// Gives each table a pattern of its own, so that an answer from the wrong table or a shifted
// address shows up. Coils are on at every third index, discrete inputs at the first two of every
// five.
void FillMapping(modbus_mapping_t* mapping)
{
    for (int i = 0; i < kMappingCount; ++i) {
        mapping->tab_bits[i] = (i * 7 % 3) == 0;
        mapping->tab_input_bits[i] = (i % 5) < 2;
        // The high and low byte differ in every value, so swapped bytes are noticed: index 0x10
        // holds 0x2010. From index 0xF0 on the sum exceeds 16 bits and the cast wraps it, 0x100F0
        // becoming 0x00F0.
        mapping->tab_registers[i] = static_cast<uint16_t>(0x1000 + i * 0x0101);
        // Falls below zero from index 80 on; the cast wraps it modulo 65536.
        mapping->tab_input_registers[i] = static_cast<uint16_t>(0xF000 - i * 0x0301);
    }
}

// Sends our request to a libmodbus server on the other end of a socket pair
// and gives its answer.
TBytes Exchange(TModbusFraming framing, const TBytes& request, modbus_mapping_t* mapping, int unit = kUnit)
{
    // No second thread is needed: the socket buffers the request until the server reads it, and
    // the answer until Receive takes it.
    TSocketPair pair;
    TLibmodbusContext server(NewLibmodbusContext(framing, unit, pair.PeerEnd()));
    pair.Send(request);
    // A refused request gets no answer, so this returns at once instead of waiting for Receive to
    // time out.
    if (ServeOneRequest(server.Context, mapping).empty())
        return {};
    return pair.Receive();
}

} // namespace

// Lets a libmodbus client talk to a libmodbus server and compares the request the server received,
// byte for byte, with the one our code builds for the same operation.
TEST(LibmodbusPeer, LibmodbusBuildsTheSameRequests)
{
    TLibmodbusMapping mapping(kMappingStart, kMappingCount);
    for (TModbusFraming framing : kFramings) {
        for (const TOperation& operation : Operations()) {
            SCOPED_TRACE(std::string(FramingName(framing)) + ": " + operation.Name);
            TSocketPair pair;
            TLibmodbusContext client(NewLibmodbusContext(framing, kUnit, pair.TestEnd()));
            TLibmodbusContext server(NewLibmodbusContext(framing, kUnit, pair.PeerEnd()));
            int clientResult = -1;
            // The client call blocks until it is answered, so it needs its own thread while this
            // one serves. It writes clientResult, which may be read only after the join.
            std::thread caller([&] { clientResult = LibmodbusClientCall(client.Context, operation); });
            const TBytes theirs = ServeOneRequest(server.Context, mapping.Mapping);
            // Must come before the ASSERT: that returns from the test on failure, and destroying a
            // thread still joinable ends the process.
            caller.join();
            ASSERT_FALSE(theirs.empty());
            EXPECT_EQ(clientResult, operation.Count);

            // libmodbus writes its transaction id high byte first; ours goes
            // low byte first, so the id that gives the same two bytes is the
            // one read back that way.
            const uint16_t id = static_cast<uint16_t>(theirs[0] | theirs[1] << 8);
            EXPECT_EQ(Hex(OurRequest(framing, id, operation)), Hex(theirs));
        }
    }
}

// Takes each operation all the way round: our request, libmodbus's answer, our check of it, and
// then the values. Reads are compared through the data image, writes directly in the server's
// tables.
TEST(LibmodbusPeer, OurRequestsAreServedAndTheAnswersPassOurChecks)
{
    for (TModbusFraming framing : kFramings) {
        for (const TOperation& operation : Operations()) {
            SCOPED_TRACE(std::string(FramingName(framing)) + ": " + operation.Name);
            // Made anew for each operation, so that an earlier write cannot change what a later
            // one finds.
            TLibmodbusMapping mapping(kMappingStart, kMappingCount);
            FillMapping(mapping.Mapping);
            const uint16_t id = NextModbusTransactionId();
            const TBytes answer = Exchange(framing, OurRequest(framing, id, operation), mapping.Mapping);
            ASSERT_FALSE(answer.empty()) << "libmodbus refused the request";

            // Carries the same id and count as the request, since the answer is judged against
            // what was asked.
            const TModbusAnswerExpectation expected = {framing, id, kUnit, operation.Function, operation.Count};
            const TModbusAnswer checked = CheckModbusAnswer(answer, expected);
            // Has to stop the test on failure, because the reads below go on to use checked.Data.
            ASSERT_EQ(checked.Result, marGood) << Hex(answer);

            // libmodbus's tables are indexed from their start address: 0xFF10 is index 0x10.
            const int first = operation.Start - kMappingStart;
            TModbusSpace image;
            switch (operation.Function) {
            case 1:
            case 2: {
                const auto space = operation.Function == 1 ? msRC : msRDI;
                const uint8_t* bits = operation.Function == 1 ? mapping.Mapping->tab_bits : mapping.Mapping->tab_input_bits;
                // The image is addressed as the protocol is, with the full address, while the
                // table beside it takes the index from first.
                image.BuffToSpace(operation.Start, operation.Count, space, checked.Data);
                for (int i = 0; i < operation.Count; ++i)
                    EXPECT_EQ(image.BitFromSpace(static_cast<uint16_t>(operation.Start + i), 0, mf_None, space),
                              bits[first + i] != 0)
                        << "address " << operation.Start + i;
                break;
            }
            case 3:
            case 4: {
                const auto space = operation.Function == 3 ? msRHR : msRIR;
                const uint16_t* registers =
                    operation.Function == 3 ? mapping.Mapping->tab_registers : mapping.Mapping->tab_input_registers;
                image.BuffToSpace(operation.Start, operation.Count, space, checked.Data);
                // mf_10 reads a register high byte first, so the word must equal the server's own
                // value.
                for (int i = 0; i < operation.Count; ++i)
                    EXPECT_EQ(image.WordFromSpace(static_cast<uint16_t>(operation.Start + i), space, mf_10),
                              registers[first + i])
                        << "register " << operation.Start + i;
                break;
            }
            case 5:
            case 15:
                // libmodbus keeps each coil as a byte of 0 or 1, so it compares directly with the
                // values of the operation.
                for (size_t i = 0; i < operation.Values.size(); ++i)
                    EXPECT_EQ(mapping.Mapping->tab_bits[first + i], operation.Values[i]) << "coil " << i;
                break;
            // Functions 6 and 16, which both write holding registers.
            default:
                for (size_t i = 0; i < operation.Values.size(); ++i)
                    EXPECT_EQ(mapping.Mapping->tab_registers[first + i], operation.Values[i]) << "register " << i;
            }
        }
    }
}

TEST(LibmodbusPeer, ExceptionAnswersCarryTheirCode)
{
    // Code 2 is an illegal data address, 3 an illegal data value. The two cases with a bad count
    // start at 0xFF00 and stay inside the table, 126 registers of its 256, so that only the count
    // can be refused.
    const struct {
        const char* Name;
        uint8_t Function;
        uint16_t Start;
        uint16_t Count;
        uint8_t Code;
    } cases[] = {
        {"registers outside the server's table", 3, 0x0000, 2, 2},
        {"coils outside the server's table", 1, 0x1000, 8, 2},
        {"no registers at all", 4, 0xFF00, 0, 3},
        {"more registers than a read may take", 3, 0xFF00, 126, 3},
    };
    TLibmodbusMapping mapping(kMappingStart, kMappingCount);
    for (TModbusFraming framing : kFramings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(FramingName(framing)) + ": " + c.Name);
            const TBytes answer =
                Exchange(framing, ModbusReadRequest(framing, 0x0A0B, kUnit, c.Function, c.Start, c.Count),
                         mapping.Mapping);
            // The expectation is that of a normal answer, with the plain function code; the check
            // itself has to recognise the exception.
            const TModbusAnswer checked =
                CheckModbusAnswer(answer, {framing, 0x0A0B, kUnit, c.Function, c.Count});
            EXPECT_EQ(checked.Result, marException) << Hex(answer);
            EXPECT_EQ(checked.ExceptionCode, c.Code);
        }
    }
}

// An RTU frame sends its CRC low byte first, so a CRC with a zero high byte ends the frame in 00.
// That byte belongs to the answer and must not be taken for padding.
TEST(LibmodbusPeer, AnswersWhoseCRCEndsInZeroAreAccepted)
{
    // A register value for which libmodbus's one-register answer ends in 00.
    uint16_t value = 0;
    // Runs over the whole answer before its CRC (unit, function, byte count 2, value) until the
    // high byte of the CRC is zero.
    while (ReferenceCRC16({kUnit, 0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}) >> 8)
        ++value;
    TLibmodbusMapping mapping(kMappingStart, kMappingCount);
    // Index 5 is address 0xFF05, the one the request reads.
    mapping.Mapping->tab_registers[5] = value;

    const TBytes answer = Exchange(mfrRTU, ModbusReadRequest(mfrRTU, 0, kUnit, 3, kMappingStart + 5, 1), mapping.Mapping);
    // Unit, function, byte count, two bytes of data and two of CRC.
    ASSERT_EQ(answer.size(), 7u);
    ASSERT_EQ(answer.back(), 0x00);
    const TModbusAnswer checked = CheckModbusAnswer(answer, {mfrRTU, 0, kUnit, 3, 1});
    ASSERT_EQ(checked.Result, marGood) << Hex(answer);
    EXPECT_EQ(checked.Data[0] << 8 | checked.Data[1], value);

    // An exception answer of libmodbus that closes the same way: unit 5,
    // function 4, illegal address.
    ASSERT_EQ(ReferenceCRC16({0x05, 0x84, 0x02}) >> 8, 0);
    // Address 0 lies below the server's tables, hence the illegal address; 0x84 is function 4 with
    // the exception bit 0x80. The server is made for unit 5 as well, because an RTU server ignores
    // requests for other units.
    const TBytes exception = Exchange(mfrRTU, ModbusReadRequest(mfrRTU, 0, 0x05, 4, 0, 1), mapping.Mapping, 0x05);
    const TModbusAnswer refused = CheckModbusAnswer(exception, {mfrRTU, 0, 0x05, 4, 1});
    EXPECT_EQ(refused.Result, marException) << Hex(exception);
    EXPECT_EQ(refused.ExceptionCode, 2);
}

// The harder form of the case above: both CRC bytes are zero, so the good answer ends in two zero
// bytes.
TEST(LibmodbusPeer, AnswersWhoseCRCIsZeroAreAccepted)
{
    // The one register value for which libmodbus's answer ends in 00 00.
    uint16_t value = 0;
    // The loop must end: behind a fixed beginning, each 16-bit value gives a different CRC, so
    // exactly one gives zero.
    while (ReferenceCRC16({kUnit, 0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}) != 0)
        ++value;
    TLibmodbusMapping mapping(kMappingStart, kMappingCount);
    mapping.Mapping->tab_registers[7] = value;

    const TBytes answer = Exchange(mfrRTU, ModbusReadRequest(mfrRTU, 0, kUnit, 3, kMappingStart + 7, 1), mapping.Mapping);
    ASSERT_EQ(answer.size(), 7u);
    ASSERT_EQ(answer[5], 0x00);
    ASSERT_EQ(answer[6], 0x00);
    const TModbusAnswer checked = CheckModbusAnswer(answer, {mfrRTU, 0, kUnit, 3, 1});
    ASSERT_EQ(checked.Result, marGood) << Hex(answer);
    EXPECT_EQ(checked.Data[0] << 8 | checked.Data[1], value);
}

TEST(LibmodbusPeer, CorruptedRequestsAreRefusedByLibmodbus)
{
    // Proves that the server really checks what it gets, so that the
    // agreement above means something.
    TLibmodbusMapping mapping(kMappingStart, kMappingCount);
    TBytes request = ModbusReadRequest(mfrRTU, 0, kUnit, 3, kMappingStart, 2);
    // Byte 3 is the low byte of the start address, so 0xFF00 becomes 0xFF01. Two registers from
    // there are still in the table, so only the CRC, left as it was, gives the change away.
    request[3] ^= 0x01;
    EXPECT_TRUE(Exchange(mfrRTU, request, mapping.Mapping).empty());
}

// Carries the byte order cases through a real answer: the server holds their registers, one read
// fetches them all, and each value is decoded from the image in its own order.
TEST(LibmodbusPeer, RegistersHeldByTheServerDecodeInEveryByteOrder)
{
    const std::vector<uint16_t> registers = test::ByteOrderRegisters();
    // The cases add up to 50 registers, within the 125 one read may take; new cases must keep the
    // sum below that limit.
    const auto count = static_cast<uint16_t>(registers.size());
    for (TModbusFraming framing : kFramings) {
        TLibmodbusMapping mapping(kMappingStart, kMappingCount);
        // Fills the input registers from index 0, which is why the request uses function 4 and the
        // image space msRIR.
        std::copy(registers.begin(), registers.end(), mapping.Mapping->tab_input_registers);
        const TBytes answer =
            Exchange(framing, ModbusReadRequest(framing, 7, kUnit, 4, kMappingStart, count), mapping.Mapping);
        const TModbusAnswer checked = CheckModbusAnswer(answer, {framing, 7, kUnit, 4, count});
        ASSERT_EQ(checked.Result, marGood) << Hex(answer);

        TModbusSpace image;
        image.BuffToSpace(kMappingStart, count, msRIR, checked.Data);
        // Steps through the addresses in the order in which ByteOrderRegisters joined the cases,
        // so both must start from the same address.
        test::ExpectByteOrdersDecode(image, kMappingStart, msRIR);
    }
}

} // namespace quarn
