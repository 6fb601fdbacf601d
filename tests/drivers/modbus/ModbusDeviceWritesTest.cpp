// Client writes to a Modbus device on a scripted RTU line: which requests
// the written tags become, what the device answers, the read-back, and the
// writes that must be refused.
#include "platform/com/HResult.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/modbus/ModbusDeviceRig.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::Concat;
using test::RTUFrame;
using test::RTURead;
using test::RTURegisters;
using test::TBytes;
using test::Word;

// Functions 5 and 6 share this layout: unit 1, function, address, value. A device that accepts
// such a write echoes the whole request, so the tests script the same bytes as request and answer.
TBytes WriteSingle(uint8_t function, uint16_t address, uint16_t value)
{
    return RTUFrame(Concat(Concat({1, function}, Word(address)), Word(value)));
}

// The byte count is taken from the data, but the register or coil count comes from the caller, so
// the two must be kept in step: 3 registers need 6 bytes, 10 coils need 2. The count is a single
// byte; the largest request built here, 125 registers, gives 250 and still fits.
TBytes WriteMultiple(uint8_t function, uint16_t address, uint16_t count, const TBytes& data)
{
    return RTUFrame(Concat(Concat(Concat({1, function}, Word(address)), Word(count)),
                           Concat({static_cast<uint8_t>(data.size())}, data)));
}

// The answer to a multiple write: unit, function, address, count.
TBytes WriteMultipleAnswer(uint8_t function, uint16_t address, uint16_t count)
{
    return RTUFrame(Concat(Concat({1, function}, Word(address)), Word(count)));
}

class ModbusDeviceWrites : public ::testing::Test {
protected:
    // Without the read-back a test sees just the requests its writes cause. The one test about the
    // read-back switches it on again.
    ModbusDeviceWrites() { Rig.Device.SetPollAfterWrite(false); }

    // The tags are written in one task; the passes run until it is Ready.
    std::unique_ptr<TDeviceWriteTask> Write(const std::vector<std::pair<TTag*, Variant>>& values)
    {
        // The device gets a raw pointer while the caller owns the task, so the returned pointer
        // has to live for as long as the device may still work on it.
        auto task = std::make_unique<TDeviceWriteTask>();
        for (const auto& [tag, value] : values) {
            tag->SetWriteValue(value);
            // Results are looked up by position: GetWriteTask(i) belongs to the i-th tag added
            // here.
            task->AddTag(tag, 0);
        }
        Rig.Device.AddWriteTask(task.get());
        // An ASSERT cannot be used in a function that returns a value, so a task that does not
        // finish in 60 passes marks the test as failed and is returned all the same.
        EXPECT_TRUE(Rig.Engine.PassUntil([&] { return task->Ready(); }, 60));
        return task;
    }
    // The requests that were no reads.
    std::vector<TBytes> Writes() const
    {
        // Byte 0 of a request is the unit and byte 1 the function. Functions 1 to 4 read; the
        // writes used here are 5, 6, 15 and 16, hence the limit of 5.
        std::vector<TBytes> writes;
        for (const TBytes& request : Rig.Line.Requests())
            if (request[1] >= 5)
                writes.push_back(request);
        return writes;
    }

    // Declared before the rig, the capture is in place when the rig is built and is destroyed
    // after it.
    test::TAppLogCapture Log;
    test::TModbusRig Rig;
};

TEST_F(ModbusDeviceWrites, RegisterRunsBecomeOneRequestEach)
{
    // Registers 10, 11 and 12 adjoin and share one request although C has another type. The real
    // fills 20 and 21, so it forms a run of its own.
    auto& a = Rig.AddTag("A", VT_UI2, msRHR, 10, mf_10, atWrite);
    auto& b = Rig.AddTag("B", VT_UI2, msRHR, 11, mf_10, atWrite);
    auto& c = Rig.AddTag("C", VT_I2, msRHR, 12, mf_10, atWrite);
    auto& real = Rig.AddTag("R", VT_R4, msRHR, 20, mf_3210, atWrite);
    auto& after = Rig.AddTag("U", VT_UI2, msRHR, 23, mf_10, atWrite);
    // The registers carry 1, 2 and -3; as a 16-bit word -3 is 0xFFFD, sent high byte first.
    Rig.Line.SetReply(WriteMultiple(16, 10, 3, {0, 1, 0, 2, 0xFF, 0xFD}), WriteMultipleAnswer(16, 10, 3));
    // 10.0 as a 32-bit float is 0x41200000, so register 20 gets 0x4120 and register 21 gets 0.
    Rig.Line.SetReply(WriteMultiple(16, 20, 2, {0x41, 0x20, 0, 0}), WriteMultipleAnswer(16, 20, 2));
    Rig.Line.SetReply(WriteSingle(6, 23, 7), WriteSingle(6, 23, 7));
    Rig.Engine.Start();
    auto task = Write({{&a, Variant(1)}, {&b, Variant(2)}, {&c, Variant(-3)}, {&real, Variant(10.0)},
                       {&after, Variant(7)}});
    // Address 22 lies between the real and the next tag: two requests, the single register by function 6.
    EXPECT_EQ(Writes().size(), 3u);
    // The count alone would accept any three writes. With no unknown request among them, the three
    // sent are the three scripted above.
    EXPECT_TRUE(Rig.Line.UnknownRequests().empty());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(task->GetWriteTask(i)->Error, S_OK) << i;
    // Nothing is read back here, so an accepted write itself sets the tag's value, converted to
    // the tag's type: the int 1 comes back as an unsigned short.
    EXPECT_EQ(a.Value(), Variant(static_cast<unsigned short>(1)));
    EXPECT_EQ(real.Value(), Variant(10.0f));
    EXPECT_EQ(real.Quality(), OPC_QUALITY_GOOD);
}

TEST_F(ModbusDeviceWrites, SingleWritesFollowUse05AndUse06)
{
    // Each round has its own rig, so the switches are set before the start and the request log
    // begins empty.
    for (bool single : {true, false}) {
        SCOPED_TRACE(single);
        test::TModbusRig rig;
        rig.Device.SetPollAfterWrite(false);
        rig.Device.SetUse05Cmd(single);
        rig.Device.SetUse06Cmd(single);
        auto& reg = rig.AddTag("R", VT_UI2, msRHR, 10, mf_10, atWrite);
        auto& coil = rig.AddTag("C", VT_BOOL, msRC, 3, mf_None, atWrite);
        // One value in both forms: function 6 carries 0x1234 in its value field, function 16 a
        // count of 1 and the two data bytes. For the coil, "on" is 0xFF00 with function 5 and a
        // single set bit with function 15.
        const TBytes registerWrite = single ? WriteSingle(6, 10, 0x1234) : WriteMultiple(16, 10, 1, {0x12, 0x34});
        const TBytes coilWrite = single ? WriteSingle(5, 3, 0xFF00) : WriteMultiple(15, 3, 1, {0x01});
        rig.Line.SetReply(registerWrite, single ? registerWrite : WriteMultipleAnswer(16, 10, 1));
        rig.Line.SetReply(coilWrite, single ? coilWrite : WriteMultipleAnswer(15, 3, 1));
        rig.Engine.Start();
        auto task = std::make_unique<TDeviceWriteTask>();
        reg.SetWriteValue(Variant(0x1234));
        coil.SetWriteValue(Variant(true));
        task->AddTag(&reg, 0);
        task->AddTag(&coil, 0);
        rig.Device.AddWriteTask(task.get());
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }, 60));
        // The whole log is compared, so this also checks that the register goes out before the
        // coil and that the write-only tags cause no reads.
        EXPECT_EQ(rig.Line.Requests(), (std::vector<TBytes>{registerWrite, coilWrite}));
        EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
        EXPECT_EQ(task->GetWriteTask(1)->Error, S_OK);
        EXPECT_EQ(coil.Value(), Variant(true));
        // The task is declared after the rig and is destroyed first, so the engine is stopped
        // while the task still exists.
        rig.Engine.Stop();
    }
}

TEST_F(ModbusDeviceWrites, CoilRunsArePackedLowBitFirst)
{
    std::vector<TModbusRegister*> coils;
    for (uint16_t i = 0; i < 10; ++i)
        coils.push_back(&Rig.AddTag("C" + std::to_string(i), VT_BOOL, msRC, static_cast<uint16_t>(100 + i),
                                    mf_None, atWrite));
    // 1,0,1,1,0,0,1,1,1,0 -> CD 01; the bits past the tenth are 0.
    const TBytes request = WriteMultiple(15, 100, 10, {0xCD, 0x01});
    Rig.Line.SetReply(request, WriteMultipleAnswer(15, 100, 10));
    Rig.Engine.Start();
    // The first eight coils give 1 + 4 + 8 + 64 + 128 = 205 = 0xCD. The ninth is bit 0 of the
    // second byte and the tenth, bit 1, is off, which leaves 0x01.
    const bool bits[10] = {true, false, true, true, false, false, true, true, true, false};
    std::vector<std::pair<TTag*, Variant>> values;
    for (int i = 0; i < 10; ++i)
        values.emplace_back(coils[i], Variant(bits[i]));
    auto task = Write(values);
    EXPECT_EQ(Writes(), (std::vector<TBytes>{request}));
    // The last tag takes its result from the request it shares with the other nine.
    EXPECT_EQ(task->GetWriteTask(9)->Error, S_OK);
}

TEST_F(ModbusDeviceWrites, PartsOfARegisterKeepTheRestOfIt)
{
    Rig.Device.SetUse06Cmd(true);
    // Registers 40 and 50 have nine unused ones between them. A break of 20 lets one read of 11
    // registers cover both, which is the read scripted below.
    Rig.Device.SetRegsBreak(20);
    auto& flag = Rig.AddTag("Flag", VT_BOOL, msRHR, 40, mf_10);
    flag.SetBitAddr(3);
    flag.SetWriteBitAddr(3);
    auto& field = Rig.AddTag("Field", VT_UI2, msRHR, 50, mf_10);
    // The field is bits 4 to 7 of the register, so it holds 0 to 15.
    field.SetEnableBits(true);
    field.SetFirstBit(4);
    field.SetLastBit(7);
    // The starting values make a lost bit visible: setting bit 3 in 0x0100 gives 0x0108, and
    // putting 5 into bits 4 to 7 of 0xFFFF gives 0xFF5F.
    Rig.Line.SetReply(RTURead(1, 3, 40, 11), RTURegisters(1, 3, {0x0100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF}));
    Rig.Line.SetReply(WriteSingle(6, 40, 0x0108), WriteSingle(6, 40, 0x0108));
    Rig.Line.SetReply(WriteSingle(6, 50, 0xFF5F), WriteSingle(6, 50, 0xFF5F));
    Rig.Engine.Start();
    // The registers must be read before the write, because the bits outside the written part come
    // from the values read.
    Rig.Engine.Passes(2);
    // Bits 4 to 7 of 0xFFFF are 15. This also proves that the read has arrived before the write
    // begins.
    ASSERT_EQ(field.Value(), Variant(static_cast<unsigned short>(15)));
    auto task = Write({{&flag, Variant(true)}, {&field, Variant(5)}});
    EXPECT_EQ(Writes(), (std::vector<TBytes>{WriteSingle(6, 40, 0x0108), WriteSingle(6, 50, 0xFF5F)}));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(task->GetWriteTask(1)->Error, S_OK);
}

TEST_F(ModbusDeviceWrites, AfterAWriteTheValueIsReadBack)
{
    Rig.Device.SetPollAfterWrite(true);
    auto& value = Rig.AddTag("V", VT_UI2, msRHR, 10, mf_10);
    Rig.Line.SetReply(WriteSingle(6, 10, 5), WriteSingle(6, 10, 5));
    // The first poll is answered with 1. This reply serves once, and the answer of 4 set further
    // down takes its place for the read-back.
    Rig.Line.ReplyOnce(RTURead(1, 3, 10, 1), RTURegisters(1, 3, {1}));
    Rig.Engine.Start();
    Rig.Engine.Passes(2);
    ASSERT_EQ(value.Value(), Variant(static_cast<unsigned short>(1)));
    // The device keeps 4 whatever was written: the value shown is the one read back.
    Rig.Line.SetReply(RTURead(1, 3, 10, 1), RTURegisters(1, 3, {4}));
    auto task = Write({{&value, Variant(5)}});
    ASSERT_EQ(task->GetWriteTask(0)->Error, S_OK);
    // Write returns once the write has its result; the read-back follows in later passes, so the
    // value needs some more of them.
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return value.Value() == Variant(static_cast<unsigned short>(4)); }, 10));
    const auto requests = Rig.Line.Requests();
    ASSERT_GE(requests.size(), 3u);
    // Request 0 is the first poll. The write comes next and the read of the same register directly
    // behind it.
    EXPECT_EQ(requests[1], WriteSingle(6, 10, 5));
    EXPECT_EQ(requests[2], RTURead(1, 3, 10, 1));
    EXPECT_EQ(Rig.Device.ReadBlocks().Count(), 1); // the read-back block is gone
}

TEST_F(ModbusDeviceWrites, WritesThatCannotBeMadeFailWithoutARequest)
{
    // A one-byte type with a two-byte register format is refused before anything is sent.
    auto& odd = Rig.AddTag("Odd", VT_UI1, msRHR, 10, mf_10, atWrite);
    auto& huge = Rig.AddTag("Huge", VT_BSTR, msRHR, 20, mf_10, atWrite);
    // 126 registers are more than the 123 that one function 16 request can carry.
    huge.SetRegsCount(126);
    auto& fine = Rig.AddTag("Fine", VT_UI2, msRHR, 300, mf_10, atWrite);
    Rig.Line.SetReply(WriteSingle(6, 300, 9), WriteSingle(6, 300, 9));
    Rig.Engine.Start();
    // All three go into one task: the two refused tags must not keep the third from being sent.
    auto task = Write({{&odd, Variant(1)}, {&huge, Variant("x")}, {&fine, Variant(9)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(task->GetWriteTask(1)->Error, E_FAIL);
    EXPECT_EQ(task->GetWriteTask(2)->Error, S_OK);
    EXPECT_EQ(Writes(), (std::vector<TBytes>{WriteSingle(6, 300, 9)}));
    EXPECT_EQ(Log.Count("Запись в тег \"PLC.Values.Huge\" невозможна, размер данных тега больше чем максимально "
                        "допустимый размер Modbus пакета"),
              1u);
    EXPECT_EQ(Log.Count("Запись в тег \"PLC.Values.Odd\" невозможна"), 1u);
}

// Function 16 carries at most 123 registers, whatever MaxRegsCount allows
// for reads.
TEST(ModbusDeviceWriteSize, ATagOfMoreThan123RegistersIsRefusedWithoutARequest)
{
    // 123 is the last size that fits. 124 and 125 are still within the read limit, so refusing
    // them takes a separate limit for writes.
    for (const int registers : {123, 124, 125}) {
        SCOPED_TRACE(registers);
        test::TAppLogCapture log;
        test::TModbusRig rig;
        rig.Device.SetPollAfterWrite(false);
        ASSERT_EQ(rig.Device.MaxRegsCount(), 125);
        auto& text = rig.AddTag("Text", VT_BSTR, msRHR, 20, mf_1032, atWrite);
        text.SetRegsCount(registers);
        // The text is filled up with zero bytes to the full size of the tag: for 123 registers
        // that is "x" and 245 zeros.
        TBytes data(static_cast<size_t>(registers) * 2, 0);
        data[0] = 'x';
        const TBytes request = WriteMultiple(16, 20, static_cast<uint16_t>(registers), data);
        // The answer is scripted for the refused sizes too. Were such a request sent, it would
        // succeed and the E_FAIL check would notice.
        rig.Line.SetReply(request, WriteMultipleAnswer(16, 20, static_cast<uint16_t>(registers)));
        rig.Engine.Start();
        auto task = std::make_unique<TDeviceWriteTask>();
        text.SetWriteValue(Variant("x"));
        task->AddTag(&text, 0);
        rig.Device.AddWriteTask(task.get());
        // The result is kept and asserted after Stop, since a failing ASSERT leaves the test body
        // at once.
        const bool ready = rig.Engine.PassUntil([&] { return task->Ready(); }, 60);
        rig.Engine.Stop(); // before the task goes, whatever happened
        ASSERT_TRUE(ready);
        const bool fits = registers <= 123;
        EXPECT_EQ(task->GetWriteTask(0)->Error, fits ? S_OK : E_FAIL);
        EXPECT_EQ(rig.Line.Requests(), fits ? std::vector<TBytes>{request} : std::vector<TBytes>{});
        EXPECT_EQ(log.Count("Запись в тег \"PLC.Values.Text\" невозможна, размер данных тега больше чем максимально "
                            "допустимый размер Modbus пакета"),
                  fits ? 0u : 1u);
    }
}

TEST_F(ModbusDeviceWrites, AWriteTheDeviceRefusesOrNeverAnswersFails)
{
    auto& refused = Rig.AddTag("Refused", VT_UI2, msRHR, 10, mf_10, atWrite);
    // Address 20 does not adjoin 10, so there are two requests, and four sends of each make the 8
    // counted at the end. No answer is scripted for this one.
    auto& silent = Rig.AddTag("Silent", VT_UI2, msRHR, 20, mf_10, atWrite);
    // An exception answer repeats the function with the top bit set, 6 + 0x80 = 0x86, followed by
    // the exception code.
    Rig.Line.SetReply(WriteSingle(6, 10, 1), test::RTUFrame({1, 0x86, 3}));
    Rig.Engine.Start();
    Rig.Device.SetAllTagsBad(true);
    auto task = std::make_unique<TDeviceWriteTask>();
    refused.SetWriteValue(Variant(1));
    silent.SetWriteValue(Variant(2));
    task->AddTag(&refused, 0);
    task->AddTag(&silent, 0);
    Rig.Device.AddWriteTask(task.get());
    // Write only runs passes. Here the clock is moved on as well, so that the waits for the silent
    // register run out.
    ASSERT_TRUE(Rig.Engine.PassUntil(
        [&] {
            Rig.Engine.Advance(500);
            return task->Ready();
        },
        200));
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(task->GetWriteTask(1)->Error, E_FAIL);
    EXPECT_EQ(refused.Quality(), OPC_QUALITY_DEVICE_FAILURE); // an exception answer
    EXPECT_EQ(silent.Quality(), OPC_QUALITY_COMM_FAILURE);
    // Each was sent once and three times more.
    EXPECT_EQ(Writes().size(), 8u);
}

TEST_F(ModbusDeviceWrites, AWriteEndsWhenTheLineGoesOrPollingIsDisabled)
{
    for (bool loseLine : {true, false}) {
        SCOPED_TRACE(loseLine ? "line lost" : "Enable false");
        test::TModbusRig rig;
        rig.Device.SetPollAfterWrite(false);
        auto& value = rig.AddTag("V", VT_UI2, msRHR, 10, mf_10, atWrite);
        auto& other = rig.AddTag("W", VT_UI2, msRHR, 20, mf_10, atWrite);
        if (loseLine)
            rig.Line.LoseLineOn(WriteSingle(6, 10, 1));
        else
            rig.Line.SetSilent(WriteSingle(6, 10, 1));
        rig.Engine.Start();
        auto task = std::make_unique<TDeviceWriteTask>();
        value.SetWriteValue(Variant(1));
        other.SetWriteValue(Variant(2));
        task->AddTag(&value, 0);
        task->AddTag(&other, 0);
        rig.Device.AddWriteTask(task.get());
        // Passes stop as soon as the first request is out: one write is then waiting for its
        // answer and the second has not been sent.
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return !rig.Line.Requests().empty(); }, 10));
        if (!loseLine) {
            // One more pass shows that the silent write is still pending, so it is the disabling
            // that ends it.
            rig.Engine.Pass();
            ASSERT_FALSE(task->Ready());
            rig.System("Enable").SetWriteValue(Variant(false));
        }
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }, 20));
        EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
        // The second write fails as well, although its request never went out.
        EXPECT_EQ(task->GetWriteTask(1)->Error, E_FAIL);
        // Nothing of the write is left to send.
        EXPECT_EQ(rig.Device.WriteBlocks().Count(), 0);
        // With the line up again, a leftover block or a repeat would show as a second request
        // during the next passes.
        rig.Line.SetLineUp(true);
        rig.Engine.Passes(5);
        EXPECT_EQ(rig.Line.Requests().size(), 1u);
        rig.Engine.Stop();
    }
}

TEST_F(ModbusDeviceWrites, AManualWriteNeedsAnAnsweringDevice)
{
    // This tag is polled, but no answer is scripted for its read, so the device does not count as
    // connected.
    auto& value = Rig.AddTag("V", VT_UI2, msRHR, 10, mf_10);
    Rig.Engine.Start();
    Rig.Engine.Pass();
    ASSERT_FALSE(Rig.Device.Connected());
    Rig.Device.AddWriteTag(&value);
    // The tag is dropped, not queued until the device answers.
    EXPECT_EQ(Rig.Device.WriteTags().Count(), 0);
}

} // namespace

} // namespace quarn
