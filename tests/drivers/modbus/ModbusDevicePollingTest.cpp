// The Modbus device on a scripted RTU line: the read scheduler, the answer
// checks with their qualities and statistics, retries, the decoding of every
// value type, the system and block settings tags.
#include "drivers/modbus/ModbusFraming.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/modbus/ModbusDeviceRig.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quarn {

namespace {

using test::RTUBits;
using test::RTUException;
using test::RTURead;
using test::RTURegisters;
using test::TBytes;

class ModbusDevicePolling : public ::testing::Test {
protected:
    test::TAppLogCapture Log; // before the engine, which logs at its end
    test::TModbusRig Rig;
};

TEST_F(ModbusDevicePolling, EveryTypeAndByteOrderDecodes)
{
    // Registers 0..29 as the server holds them.
    std::vector<uint16_t> registers(30, 0);
    const auto put = [&](uint16_t at, std::vector<uint16_t> values) {
        for (size_t i = 0; i < values.size(); ++i)
            registers[at + i] = values[i];
    };
    put(0, {0xFFFE});                         // I2 -2
    put(1, {0xFFFF, 0xFFF6});                 // I4 -10, "3210"
    put(3, {0x0000, 0x4120});                 // R4 10.0, "1032"
    put(5, {0x0000, 0x0000, 0x0000, 0x3FF0}); // R8 1.0, "10325476"
    put(9, {0x0001, 0x5180});                 // Unix time 86400 s, "3210"
    put(11, {0x4142, 0x4300});                // "ABC"
    put(13, {0x0008});                        // bit 3 of a word, "10"
    put(14, {0x00F0});                        // bits 4..7 = 15
    put(15, {0x3412});                        // UI2 0x1234, "01"
    put(16, {0x0000, 0x0001});                // UI4 1, "3210"
    put(18, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}); // I8 -1
    put(22, {0x4002, 0x0000, 0x0000, 0x0000}); // DATE 2.25 as a double, "76543210"

    auto& i2 = Rig.AddTag("I2", VT_I2, msRHR, 0, mf_10);
    auto& i4 = Rig.AddTag("I4", VT_I4, msRHR, 1, mf_3210);
    auto& r4 = Rig.AddTag("R4", VT_R4, msRHR, 3, mf_1032);
    auto& r8 = Rig.AddTag("R8", VT_R8, msRHR, 5, mf_10325476);
    auto& unix = Rig.AddTag("Unix", VT_DATE, msRHR, 9, mf_3210);
    unix.SetUnixTime(true);
    auto& text = Rig.AddTag("Text", VT_BSTR, msRHR, 11, mf_1032);
    text.SetRegsCount(2);
    auto& bit = Rig.AddTag("Bit", VT_BOOL, msRHR, 13, mf_10);
    bit.SetBitAddr(3);
    auto& field = Rig.AddTag("Field", VT_UI2, msRHR, 14, mf_10);
    field.SetEnableBits(true);
    field.SetFirstBit(4);
    field.SetLastBit(7);
    auto& word = Rig.AddTag("Word", VT_UI2, msRHR, 15, mf_01);
    auto& dword = Rig.AddTag("DWord", VT_UI4, msRHR, 16, mf_3210);
    auto& i8 = Rig.AddTag("I8", VT_I8, msRHR, 18, mf_76543210);
    auto& date = Rig.AddTag("Date", VT_DATE, msRHR, 22, mf_76543210);
    auto& coil = Rig.AddTag("Coil", VT_BOOL, msRC, 9);
    auto& input = Rig.AddTag("Input", VT_R4, msRIR, 100, mf_3210);

    ASSERT_EQ(Rig.Device.ReadBlocks().Count(), 3);
    Rig.Line.SetReply(RTURead(1, 3, 0, 26), RTURegisters(1, 3, std::vector<uint16_t>(registers.begin(), registers.begin() + 26)));
    Rig.Line.SetReply(RTURead(1, 1, 9, 1), RTUBits(1, 1, {true}));
    Rig.Line.SetReply(RTURead(1, 4, 100, 2), RTURegisters(1, 4, {0xC2C8, 0x0000}));
    Rig.Engine.Start();
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return input.Quality() == OPC_QUALITY_GOOD; }, 20));

    EXPECT_EQ(i2.Value(), Variant(short(-2)));
    EXPECT_EQ(i4.Value(), Variant(-10));
    EXPECT_EQ(r4.Value(), Variant(10.0f));
    EXPECT_EQ(r8.Value(), Variant(1.0));
    EXPECT_DOUBLE_EQ(unix.Value().AsDateTime(), 25570.0);
    EXPECT_EQ(text.Value(), Variant("ABC"));
    EXPECT_EQ(bit.Value(), Variant(true));
    EXPECT_EQ(field.Value(), Variant(static_cast<unsigned short>(15)));
    EXPECT_EQ(word.Value(), Variant(static_cast<unsigned short>(0x1234)));
    EXPECT_EQ(dword.Value(), Variant(1u));
    EXPECT_EQ(i8.Value().AsInt64(), -1);
    EXPECT_DOUBLE_EQ(date.Value().AsDateTime(), 2.25);
    EXPECT_EQ(coil.Value(), Variant(true));
    EXPECT_EQ(input.Value(), Variant(-100.0f));
    for (TModbusRegister* tag : {&i2, &r8, &text, &coil, &date})
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_GOOD) << tag->Name();
    EXPECT_TRUE(Rig.Device.Connected());
    EXPECT_EQ(Rig.Counter("SentPackets"), 3u);
    EXPECT_EQ(Rig.Counter("GoodPackets"), 3u);
    EXPECT_EQ(Rig.Counter("BadPackets"), 0u);
}

// Tags from the first address to the last, one across the end of a page of
// the image: each reads its own value, the image keeps only what is read.
TEST_F(ModbusDevicePolling, TagsOverTheWholeAddressRangeReadTheirOwnValues)
{
    auto& first = Rig.AddTag("First", VT_UI2, msRHR, 0, mf_10);
    auto& across = Rig.AddTag("Across", VT_R4, msRHR, 255, mf_3210);
    auto& middle = Rig.AddTag("Middle", VT_UI2, msRHR, 40000, mf_10);
    auto& last = Rig.AddTag("Last", VT_R8, msRHR, 65532, mf_76543210);
    auto& input = Rig.AddTag("Input", VT_UI2, msRIR, 65535, mf_10);
    auto& coil = Rig.AddTag("Coil", VT_BOOL, msRC, 65535, mf_None);
    ASSERT_EQ(Rig.Device.ReadBlocks().Count(), 6);
    Rig.Line.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {0x1234}));
    Rig.Line.SetReply(RTURead(1, 3, 255, 2), RTURegisters(1, 3, {0x4120, 0x0000}));
    Rig.Line.SetReply(RTURead(1, 3, 40000, 1), RTURegisters(1, 3, {0x0007}));
    Rig.Line.SetReply(RTURead(1, 3, 65532, 4), RTURegisters(1, 3, {0xC000, 0, 0, 0}));
    Rig.Line.SetReply(RTURead(1, 4, 65535, 1), RTURegisters(1, 4, {0xFFFF}));
    Rig.Line.SetReply(RTURead(1, 1, 65535, 1), RTUBits(1, 1, {true}));
    Rig.Engine.Start();
    const std::vector<TTag*> tags = {&first, &across, &middle, &last, &input, &coil};
    ASSERT_TRUE(Rig.Engine.PassUntil([&] {
        return std::all_of(tags.begin(), tags.end(), [](const TTag* t) { return t->Quality() == OPC_QUALITY_GOOD; });
    }));
    EXPECT_EQ(first.Value(), Variant(static_cast<unsigned short>(0x1234)));
    EXPECT_EQ(across.Value(), Variant(10.0f));
    EXPECT_EQ(middle.Value(), Variant(static_cast<unsigned short>(7)));
    EXPECT_EQ(last.Value(), Variant(-2.0));
    EXPECT_EQ(input.Value(), Variant(static_cast<unsigned short>(0xFFFF)));
    EXPECT_EQ(coil.Value(), Variant(true));
    EXPECT_TRUE(Rig.Line.UnknownRequests().empty());
    // Pages of 64 addresses (256 bytes): 0, 3, 4, 625 and 1023 of the holding
    // registers, 1023 of the inputs and of the coils, and the list of them.
    EXPECT_LE(Rig.Device.ModbusSpace().AllocatedBytes(), 7 * 256u + 8 * 16u);
}

TEST_F(ModbusDevicePolling, ASilentDeviceIsAskedOnceAndTryCountTimesMoreThenFails)
{
    auto& value = Rig.AddTag("V", VT_UI2, msRHR, 0);
    Rig.Engine.Start();
    Rig.Block(0).SetTryCount(3);
    Rig.Engine.RunFor(10000, 100);
    // The block now rests for its try delay (10 s): four sends, silence is no bad packet.
    EXPECT_EQ(Rig.Line.Requests().size(), 4u);
    EXPECT_EQ(Rig.Counter("SentPackets"), 4u);
    EXPECT_EQ(Rig.Counter("BadPackets"), 0u);
    EXPECT_EQ(Rig.Counter("ReceivedPackets"), 0u);
    EXPECT_EQ(value.Quality(), OPC_QUALITY_COMM_FAILURE);
    EXPECT_FALSE(Rig.Device.Connected());
    EXPECT_EQ(Log.Count("Устройство: PLC,"), 0u); // a time-out is not logged
}

TEST_F(ModbusDevicePolling, FaultyAnswersAreLoggedCountedAndGiveTheirQuality)
{
    struct TCase {
        std::string Name;
        TBytes Answer;
        uint16_t Quality;
        std::string LogText;
        uint8_t ModbusError;
        size_t Lines = 2; // one per answer; a byte count is told once until an answer is taken
    };
    const std::vector<TCase> cases = {
        {"other unit", RTURegisters(2, 3, {7}), OPC_QUALITY_COMM_FAILURE, "Пришел ответ от устройства с другим номером!", 0},
        {"exception", RTUException(1, 3, 2), OPC_QUALITY_DEVICE_FAILURE,
         "Устройство ответило кодом ошибки \"ILLEGAL DATA ADDRESS (2)\"", 2},
        {"other function", RTURegisters(1, 4, {7}), OPC_QUALITY_DEVICE_FAILURE, "Несовпадение команд в запросе и ответе!", 0},
        {"bad CRC", {1, 3, 2, 0, 7, 0, 0}, OPC_QUALITY_COMM_FAILURE, "Несовпадение контрольной суммы!", 0},
        {"short data", test::RTUFrame({1, 3, 1, 7}), OPC_QUALITY_COMM_FAILURE,
         "Размер данных в ответе не соответствует запросу!", 0, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t logged = Log.Count("Устройство: PLC, " + c.LogText);
        test::TModbusRig rig;
        auto& value = rig.AddTag("V", VT_UI2, msRHR, 0);
        auto& other = rig.AddTag("W", VT_UI2, msRHR, 10);
        rig.Line.SetReply(RTURead(1, 3, 0, 1), c.Answer);
        rig.Line.SetReply(RTURead(1, 3, 10, 1), RTURegisters(1, 3, {5}));
        rig.Engine.Start();
        rig.Block(0).SetTryCount(1);
        rig.Engine.Passes(8);
        EXPECT_EQ(value.Quality(), c.Quality);
        EXPECT_EQ(other.Quality(), OPC_QUALITY_GOOD); // only the failing block fails
        EXPECT_EQ(rig.Block(0).ModbusError(), c.ModbusError);
        EXPECT_EQ(rig.Counter("BadPackets"), 2u);     // the request and its one retry
        EXPECT_EQ(rig.Counter("ReceivedPackets"), 3u);
        EXPECT_EQ(Log.Count("Устройство: PLC, " + c.LogText) - logged, c.Lines);
        rig.Engine.Stop();
    }
}

TEST_F(ModbusDevicePolling, TheByteCountMustMatchTheRequest)
{
    auto& value = Rig.AddTag("V", VT_BSTR, msRHR, 0, mf_3210);
    value.SetRegsCount(5);
    // Ten data bytes for five registers are good.
    Rig.Line.ReplyOnce(RTURead(1, 3, 0, 5), RTURegisters(1, 3, {0x4142, 0, 0, 0, 0}));
    Rig.Engine.Start();
    Rig.Engine.Passes(2);
    EXPECT_EQ(value.Value(), Variant("AB"));
    EXPECT_EQ(value.Quality(), OPC_QUALITY_GOOD);
    // Nine are not.
    Rig.Line.SetReply(RTURead(1, 3, 0, 5), test::RTUFrame({1, 3, 9, 0x41, 0x42, 0, 0, 0, 0, 0, 0, 0}));
    Rig.Block(0).SetTryCount(0);
    Rig.Engine.Advance(1000);
    Rig.Engine.Passes(2);
    EXPECT_EQ(value.Quality(), OPC_QUALITY_COMM_FAILURE);
    EXPECT_EQ(Rig.Counter("BadPackets"), 1u);

    // Said once, not at every answer, until an answer is taken again.
    const std::string line = "Устройство: PLC, Размер данных в ответе не соответствует запросу!";
    EXPECT_EQ(Log.Count(line), 1u);
    Rig.Engine.RunFor(30000, 500);
    EXPECT_GT(Rig.Counter("BadPackets"), 2u);
    EXPECT_EQ(Log.Count(line), 1u);
    Rig.Line.ReplyOnce(RTURead(1, 3, 0, 5), RTURegisters(1, 3, {0x4142, 0, 0, 0, 0}));
    ASSERT_TRUE(Rig.Engine.PassUntil([&] {
        Rig.Engine.Advance(500);
        return value.Quality() == OPC_QUALITY_GOOD;
    }));
    ASSERT_TRUE(Rig.Engine.PassUntil([&] {
        Rig.Engine.Advance(500);
        return value.Quality() == OPC_QUALITY_COMM_FAILURE;
    }));
    EXPECT_EQ(Log.Count(line), 2u);
}

// A Modbus TCP frame with an id no request waits for is dropped by the pool;
// the device whose request brought it says so once until it takes an answer.
TEST(ModbusDeviceTCPPolling, AFrameForNobodyIsToldOnceUntilAnAnswerIsTaken)
{
    test::TAppLogCapture log;
    test::TEngineFixture engine;
    RegisterModbusDriver();
    test::TScriptedChannel& line = engine.AddChannel("ETH", ctEthernet);
    auto& device = engine.AddDevice<TModbusDevice>("PLC", &line);
    auto* group = new TGroup;
    group->SetName("Values");
    device.Groups().Add(group);
    auto* value = new TModbusRegister;
    value->SetName("V");
    value->SetGroup(group);
    value->SetvType(VT_UI2);
    device.AddTag(value);

    const auto request = [](uint16_t id) { return test::TCPFrame(id, {1, 3, 0, 0, 0, 1}); };
    const auto answer = [](uint16_t id) { return test::TCPFrame(id, {1, 3, 2, 0, 7}); };
    const uint16_t first = static_cast<uint16_t>(NextModbusTransactionId() + 1);
    // The first request and its retries get another id back; the next
    // request (after the try delay) is answered; the one after it not.
    line.SetReply(request(first), answer(0x5555));
    line.SetReply(request(first + 1), answer(first + 1));
    line.SetReply(request(first + 2), answer(0x6666));
    // Then one answer alone, and answers that each come with a stray frame:
    // told once, not at every answer.
    line.SetReply(request(first + 3), answer(first + 3));
    for (uint16_t id = first + 4; id <= first + 7; ++id)
        line.SetReply(request(id), test::Concat(answer(id), answer(0x7777)));
    engine.Start();
    device.ReadBlock(0)->SetTryDelay(2000);
    const std::string text = "Устройство: PLC, Отброшен ответ Modbus TCP с чужим идентификатором ";
    ASSERT_TRUE(engine.PassUntil([&] {
        engine.Advance(200);
        return device.ReadBlock(0)->Fail();
    }));
    EXPECT_EQ(line.Requests().size(), 4u); // the request and three retries
    EXPECT_EQ(log.Count(text), 1u);
    EXPECT_EQ(log.Count(text + "21845!"), 1u);
    ASSERT_TRUE(engine.PassUntil([&] {
        engine.Advance(200);
        return value->Quality() == OPC_QUALITY_GOOD;
    }));
    ASSERT_TRUE(engine.PassUntil([&] {
        engine.Advance(200);
        return log.Count(text) == 2;
    }));
    EXPECT_EQ(log.Count(text + "26214!"), 1u);
    const auto asked = [&](uint16_t id) {
        const auto requests = line.Requests();
        return std::find(requests.begin(), requests.end(), request(id)) != requests.end();
    };
    ASSERT_TRUE(engine.PassUntil([&] {
        engine.Advance(200);
        return asked(static_cast<uint16_t>(first + 7));
    }));
    engine.Passes(2);
    EXPECT_EQ(value->Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(log.Count(text + "30583!"), 1u);
    engine.Stop();
}

TEST_F(ModbusDevicePolling, AllTagsBadDecidesWhetherOneSilentBlockFailsTheOthers)
{
    for (bool allTagsBad : {true, false}) {
        SCOPED_TRACE(allTagsBad);
        test::TModbusRig rig;
        rig.Device.SetAllTagsBad(allTagsBad);
        auto& silent = rig.AddTag("S", VT_UI2, msRHR, 0);
        auto& answering = rig.AddTag("A", VT_UI2, msRHR, 10);
        rig.Line.SetReply(RTURead(1, 3, 10, 1), RTURegisters(1, 3, {5}));
        rig.Engine.Start();
        rig.Block(0).SetTryCount(0);
        rig.Engine.RunFor(3000, 100);
        EXPECT_EQ(silent.Quality(), OPC_QUALITY_COMM_FAILURE);
        EXPECT_EQ(answering.Quality(), allTagsBad ? OPC_QUALITY_GOOD : OPC_QUALITY_COMM_FAILURE);
        rig.Engine.Stop();
    }
}

TEST_F(ModbusDevicePolling, ResetAndIdTagsAct)
{
    Rig.AddTag("V", VT_UI2, msRHR, 0);
    Rig.Line.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {5}));
    Rig.Line.SetReply(RTURead(7, 3, 0, 1), RTURegisters(7, 3, {6}));
    Rig.Engine.Start();
    Rig.Engine.Passes(2);
    ASSERT_EQ(Rig.Counter("GoodPackets"), 1u);

    Rig.System("Reset").SetWriteValue(Variant(true));
    Rig.Engine.Pass();
    EXPECT_EQ(Rig.Counter("SentPackets"), 0u);
    EXPECT_EQ(Rig.Counter("GoodPackets"), 0u);
    Rig.Engine.Pass();
    EXPECT_EQ(Rig.System("Reset").Value(), Variant(false));

    // The next request carries the unit id written to "ID".
    Rig.System("ID").SetWriteValue(Variant(static_cast<unsigned char>(7)));
    Rig.Engine.Advance(1000);
    Rig.Engine.Passes(3);
    EXPECT_EQ(Rig.Line.Requests().back(), RTURead(7, 3, 0, 1));
    EXPECT_EQ(Rig.Device.Tags().GetItem(0)->Value(), Variant(static_cast<unsigned short>(6)));
}

TEST_F(ModbusDevicePolling, DisablingTheDeviceOrABlockTurnsItsValuesUncertain)
{
    auto& first = Rig.AddTag("F", VT_UI2, msRHR, 0);
    auto& second = Rig.AddTag("S", VT_UI2, msRHR, 10);
    Rig.Line.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {5}));
    Rig.Line.SetReply(RTURead(1, 3, 10, 1), RTURegisters(1, 3, {6}));
    Rig.Device.ReadBlock(0)->SetEnableOPC(true);
    Rig.Device.CreateBlocksTags();
    Rig.Engine.Start();
    Rig.Engine.Passes(4);
    ASSERT_EQ(first.Quality(), OPC_QUALITY_GOOD);
    ASSERT_EQ(second.Quality(), OPC_QUALITY_GOOD);

    // The block's own "Enable" tag.
    TTag* blockEnable = Rig.Device.BlocksTags().GetItem(0);
    ASSERT_EQ(blockEnable->FullName(), "PLC.System.Блоки." + Rig.Block(0).Name() + ".Enable");
    blockEnable->SetWriteValue(Variant(false));
    Rig.Engine.Pass();
    EXPECT_EQ(first.Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_EQ(second.Quality(), OPC_QUALITY_GOOD);

    // The device's "Enable" tag: nothing more is sent.
    Rig.System("Enable").SetWriteValue(Variant(false));
    Rig.Engine.Pass();
    const size_t sent = Rig.Line.Requests().size();
    Rig.Engine.RunFor(3000, 100);
    EXPECT_EQ(Rig.Line.Requests().size(), sent);
    EXPECT_EQ(second.Quality(), OPC_QUALITY_UNCERTAIN);
}

TEST_F(ModbusDevicePolling, APollOnceBlockIsReadOnceUntilThePollCommand)
{
    auto& once = Rig.AddTag("Once", VT_UI2, msRHR, 0);
    once.SetPollOnce(true);
    Rig.AddTag("Always", VT_UI2, msRHR, 10);
    Rig.Line.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {5}));
    Rig.Line.SetReply(RTURead(1, 3, 10, 1), RTURegisters(1, 3, {6}));
    Rig.Engine.Start();
    Rig.Engine.RunFor(5000, 100);
    const auto count = [&](const TBytes& request) {
        size_t n = 0;
        for (const TBytes& sent : Rig.Line.Requests())
            n += sent == request;
        return n;
    };
    EXPECT_EQ(count(RTURead(1, 3, 0, 1)), 1u);
    EXPECT_GE(count(RTURead(1, 3, 10, 1)), 4u);
    EXPECT_EQ(once.Quality(), OPC_QUALITY_GOOD);
    Rig.Device.SetPoll(true);
    Rig.Engine.Passes(6);
    EXPECT_EQ(count(RTURead(1, 3, 0, 1)), 2u);
}

TEST_F(ModbusDevicePolling, ALostLineTurnsEveryValueNotConnected)
{
    auto& value = Rig.AddTag("V", VT_UI2, msRHR, 0);
    Rig.Line.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {5}));
    Rig.Engine.Start();
    Rig.Engine.Passes(2);
    ASSERT_EQ(value.Quality(), OPC_QUALITY_GOOD);
    Rig.Line.SetLineUp(false);
    Rig.Engine.Passes(3);
    EXPECT_EQ(value.Quality(), OPC_QUALITY_NOT_CONNECTED);
    EXPECT_FALSE(Rig.Device.Connected());
    Rig.Line.SetLineUp(true);
    Rig.Engine.Advance(1000);
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return value.Quality() == OPC_QUALITY_GOOD; }, 20));
}

TEST_F(ModbusDevicePolling, ALostLineSwitchesToAnAnsweringReserveInAutomaticMode)
{
    auto& reserve = Rig.Engine.AddChannel("COM2", ctSerial);
    Rig.Device.SetChannel(TDevice::kReserveChannel, &reserve);
    Rig.Device.SetChanelSwitch(csAuto);
    auto& value = Rig.AddTag("V", VT_UI2, msRHR, 0);
    Rig.Line.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {5}));
    reserve.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {9}));
    Rig.Engine.Start();
    Rig.Engine.Passes(3);
    ASSERT_EQ(value.Value(), Variant(static_cast<unsigned short>(5)));
    EXPECT_EQ(Rig.System("ResConnected").Value(), Variant(true)); // the probe found it

    Rig.Line.SetSilent(RTURead(1, 3, 0, 1));
    Rig.Engine.Advance(1000);
    ASSERT_TRUE(Rig.Engine.PassUntil(
        [&] {
            Rig.Engine.Advance(200);
            return Rig.Device.CurrChannel() == TDevice::kReserveChannel &&
                   value.Value() == Variant(static_cast<unsigned short>(9));
        },
        100));
    EXPECT_EQ(Rig.System("CurrChannel").Value(), Variant(static_cast<unsigned char>(2)));
}

} // namespace

namespace {

// Devices on lines of their own, each with one register read every second.
struct TScheduledDevices {
    static constexpr int kDevices = 40;

    TScheduledDevices()
    {
        RegisterModbusDriver();
        for (int i = 0; i < kDevices; ++i) {
            test::TScriptedChannel& line = Engine.AddChannel("COM" + std::to_string(i), ctSerial);
            auto& device = Engine.AddDevice<TModbusDevice>("PLC" + std::to_string(i), &line);
            device.SetPeriod(TDevice::kMainChannel, 1000);
            auto* group = new TGroup;
            group->SetName("Values");
            device.Groups().Add(group);
            auto* tag = new TModbusRegister;
            tag->SetName("R");
            tag->SetGroup(group);
            tag->SetvType(VT_UI2);
            tag->SetSpaceType(msRHR);
            device.AddTag(tag);
            line.SetReply(RTURead(1, 3, 0, 1), RTURegisters(1, 3, {static_cast<uint16_t>(i)}));
            Lines.push_back(&line);
            Devices.push_back(&device);
            Tags.push_back(tag);
        }
    }
    size_t Sent() const
    {
        size_t count = 0;
        for (const test::TScriptedChannel* line : Lines)
            count += line->Requests().size();
        return count;
    }

    test::TAppLogCapture Log;
    test::TEngineFixture Engine;
    std::vector<test::TScriptedChannel*> Lines;
    std::vector<TModbusDevice*> Devices;
    std::vector<TTag*> Tags;
};

} // namespace

// Many devices whose blocks are read every second: between the reads a
// pass steps none of them; each is stepped when its block is due and when
// its answer comes, and it is read once a
// period, counted from its answer, as when every pass visited it.
TEST(ModbusDeviceSchedule, DevicesAreSteppedOnlyWhenABlockIsDueOrAnAnswerCame)
{
    TScheduledDevices rig;
    constexpr int kDevices = TScheduledDevices::kDevices;
    test::TEngineFixture& engine = rig.Engine;
    std::vector<TTag*>& tags = rig.Tags;
    const auto sent = [&] { return rig.Sent(); };
    engine.Start();
    ASSERT_TRUE(engine.PassUntil(
        [&] { return std::all_of(tags.begin(), tags.end(), [](TTag* t) { return t->Quality() == OPC_QUALITY_GOOD; }); },
        20));
    ASSERT_EQ(sent(), static_cast<size_t>(kDevices));
    engine.RunFor(100); // the counters reported
    // "_System", whose date follows the clock, is stepped in every pass.
    const uint64_t settled = engine.Poller().Steps();
    engine.RunFor(800);
    EXPECT_EQ(engine.Poller().Steps() - settled, 80u) << "nothing else was due";
    EXPECT_EQ(sent(), static_cast<size_t>(kDevices));

    const uint64_t before = engine.Poller().Steps();
    engine.RunFor(200); // past a period from the answers
    EXPECT_EQ(sent(), static_cast<size_t>(2 * kDevices));
    EXPECT_LE(engine.Poller().Steps() - before, 20u + 4 * kDevices);
    engine.RunFor(5000);
    EXPECT_EQ(sent(), static_cast<size_t>(7 * kDevices));
    engine.Stop();
}

namespace {

class TLastValueSubscriber : public TSubscriptionEvent {
public:
    void OnDataChange(const Variant& value, uint16_t, const FILETIME&) override { Values.push_back(value); }
    std::vector<Variant> Values;
};

} // namespace

// A device read once a period is stepped for its request and for its
// answer, once each: the counters a step moved are reported in that step,
// and reporting them brings the device back no more. Every count still
// reaches a subscriber.
TEST(ModbusDeviceSchedule, TheCountersAreReportedInTheStepThatMovedThem)
{
    TScheduledDevices rig;
    constexpr int kDevices = TScheduledDevices::kDevices;
    test::TEngineFixture& engine = rig.Engine;
    std::vector<test::TScriptedChannel*>& lines = rig.Lines;
    std::vector<TModbusDevice*>& devices = rig.Devices;
    const auto systemTag = [](TDevice& device, const std::string& name) -> TTag& {
        for (int i = 0; i < device.SystemTags().Count(); ++i)
            if (device.SystemTags().GetItem(i)->Name() == name)
                return *device.SystemTags().GetItem(i);
        throw std::runtime_error("no system tag " + name);
    };
    engine.Start();
    ASSERT_TRUE(engine.PassUntil([&] { return lines[0]->Requests().size() == 1 && devices[0]->GetConnected(); }, 20));
    engine.RunFor(100);

    TLastValueSubscriber sentReports;
    TLastValueSubscriber goodReports;
    TTag& sentTag = systemTag(*devices[0], "SentPackets");
    TTag& goodTag = systemTag(*devices[0], "GoodPackets");
    sentTag.SetUpdateEvent(&sentReports);
    goodTag.SetUpdateEvent(&goodReports);
    const uint64_t before = engine.Poller().Steps();
    engine.RunFor(1000);
    sentTag.ClearUpdateEvent(&sentReports);
    goodTag.ClearUpdateEvent(&goodReports);

    EXPECT_EQ(rig.Sent(), static_cast<size_t>(2 * kDevices));
    EXPECT_EQ(sentReports.Values, std::vector<Variant>{Variant(2u)});
    EXPECT_EQ(goodReports.Values, std::vector<Variant>{Variant(2u)});
    // The request's step and the answer's; "_System", whose date follows
    // the clock, is stepped in every pass.
    EXPECT_LE(engine.Poller().Steps() - before, 100u + 2 * kDevices);
    engine.Stop();
}

} // namespace quarn
