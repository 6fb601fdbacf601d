// The PR6100 frequency converter on a scripted RTU line: its parameter
// table, reads with the converter's data offset, the control tags and
// parameter writes, and what a silent or refusing converter leaves behind.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/ModbusFraming.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "foundation/Xml.h"
#include "platform/com/HResult.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/modbus/ModbusDeviceRig.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace quarn {

namespace {

using test::Concat;
using test::RTUException;
using test::RTUFrame;
using test::RTURead;
using test::TBytes;
using test::Word;

// A read answer as the converter sends it: unit, function, byte count, one
// more byte, then the registers.
TBytes ConverterRead(const std::vector<uint16_t>& registers, uint8_t unit = 1)
{
    // The byte count covers the registers and not the extra byte: for 5000 the body is 1, 3, 2, 0,
    // 13h, 88h.
    TBytes body{unit, 3, static_cast<uint8_t>(registers.size() * 2), 0};
    for (uint16_t value : registers)
        body = Concat(body, Word(value));
    return RTUFrame(body);
}

// The function 16 request the device is expected to send: unit 1, the address, a quantity of 2, a
// byte count of 4 and the two values. The scripted line matches whole frames, so a reply set for
// this one answers no other value.
TBytes WriteTwo(uint16_t address, uint16_t first, uint16_t second)
{
    return RTUFrame(Concat(Concat(Concat(Concat({1, 16}, Word(address)), Word(2)), {4}), Concat(Word(first), Word(second))));
}

// The answer that accepts a WriteTwo: its address and quantity come back without the byte count
// and data, under a CRC of their own.
TBytes WriteEcho(uint16_t address) { return RTUFrame(Concat(Concat({1, 16}, Word(address)), Word(2))); }

// One converter in a test engine, with a main line and, if asked for, a reserve. Engine is
// declared first because the other members refer to what it creates; the initialisers run in
// declaration order, so both lines exist before the device that is given them.
struct TConverterRig {
    test::TEngineFixture Engine;
    test::TScriptedChannel& Line;
    test::TScriptedChannel* Reserve;
    TProstarPR6100& Device;
    TGroup* Values = nullptr;

    // The comma expression registers the Modbus driver before the first channel is added. Without
    // a reserve the device gets a null pointer for its second line.
    explicit TConverterRig(TChannelType line = ctSerial, bool withReserve = false)
        : Line((RegisterModbusDriver(), Engine.AddChannel("COM1", line))),
          Reserve(withReserve ? &Engine.AddChannel("COM2", line) : nullptr),
          Device(Engine.AddDevice<TProstarPR6100>("PR", &Line, Reserve))
    {
        Values = new TGroup;
        Values->SetName("Values");
        Device.Groups().Add(Values);
        Device.SetPollAfterWrite(false);
    }

    // Reads and writes use the same address. The tests add their tags before the engine starts,
    // since the read blocks are there only after the start.
    TProstarTag& AddTag(const std::string& name, uint16_t addr)
    {
        auto* tag = new TProstarTag;
        tag->SetName(name);
        tag->SetGroup(Values);
        tag->SetvType(VT_UI2);
        tag->SetAddr(addr);
        tag->SetWriteAddr(addr);
        Device.AddTag(tag);
        return *tag;
    }
    // Looks a system tag up by name. An unknown name gives UINT32_MAX, so a misspelt counter fails
    // the comparison instead of passing for a zero.
    uint32_t Counter(const std::string& name)
    {
        for (int i = 0; i < Device.SystemTags().Count(); ++i)
            if (Device.SystemTags().GetItem(i)->Name() == name)
                return static_cast<uint32_t>(Device.SystemTags().GetItem(i)->Value().AsUInt64());
        return UINT32_MAX;
    }
    // The function 16 requests seen on the main line, in order. Byte 1 is the function in an RTU
    // frame only; in a Modbus TCP frame it belongs to the transaction id, so this suits a serial
    // rig.
    std::vector<TBytes> Writes() const
    {
        std::vector<TBytes> writes;
        for (const TBytes& request : Line.Requests())
            if (request[1] == 16)
                writes.push_back(request);
        return writes;
    }
    // Sets the value as a client's write would and runs three passes, so that the command has been
    // sent and answered when the caller looks at the tag or the line.
    void Control(TTag* tag, const Variant& value)
    {
        tag->SetWriteValue(value);
        Engine.Passes(3);
    }
};

// Log is declared before Rig, so the log is captured while the engine is being built and until
// after it is destroyed.
class ProstarDevice : public ::testing::Test {
protected:
    test::TAppLogCapture Log;
    TConverterRig Rig;
};

TEST(ProstarParams, TableRowsGroupsAndAddressTexts)
{
    const std::vector<TProstarParam>& rows = ProstarParams();
    ASSERT_EQ(rows.size(), 199u);
    std::map<std::string, int> perGroup;
    for (const TProstarParam& row : rows) {
        ++perGroup[row.GroupName];
        EXPECT_EQ(row.vType, VT_UI2);
        // The table has one boundary: rows from 0x0D00 up are read-only and the rows below it can
        // be written.
        EXPECT_EQ(row.ReadOnly, row.Addr >= 0x0D00) << row.Name;
        EXPECT_EQ(ProstarAddressText(row.Addr), row.Name);
        EXPECT_FALSE(row.Description.empty()) << row.Name;
    }
    // The groups in the order ProstarGroups must give them. The counts add up to the 199 rows
    // checked above, so no row can belong to a group that is not listed here.
    const std::vector<std::pair<std::string, int>> counts = {
        {"Диагностика", 28}, {"Основные функции", 24}, {"Настройки электродвигателя", 15},
        {"Команды \"ПУСК\" и \"СТОП\"", 43}, {"Инициализация и индикация пульта управления", 8},
        {"Цифровые входы и выходы", 17}, {"Аналоговые и высокочастотные импульсные входы и выходы", 15},
        {"Режим ПИД-регулирования", 15}, {"Программный режим", 18}, {"Сетевой обмен", 5}, {"Защитные функции", 4},
        {"Дополнительные функции", 7}};
    ASSERT_EQ(ProstarGroups().size(), counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(ProstarGroups()[i], counts[i].first);
        EXPECT_EQ(perGroup[counts[i].first], counts[i].second) << counts[i].first;
    }
    // The high byte is the group, written as a hexadecimal digit, and the low byte is the number
    // in decimal: 0x022B is group 2 and 2Bh = 43, so P2.43. Group 0Dh is written D- instead of P
    // and a dot, so 0x0D1B is D-27.
    const std::vector<std::pair<uint16_t, std::string>> texts = {
        {0x0D0A, "D-10"}, {0x0A06, "PA.06"}, {0x0005, "P0.05"}, {0x022B, "P2.43"}, {0x0D1B, "D-27"}};
    for (const auto& [addr, text] : texts) {
        EXPECT_EQ(ProstarAddressText(addr), text);
        ASSERT_NE(FindProstarParam(addr), nullptr) << text;
    }
    EXPECT_EQ(FindProstarParam(0x0D0A)->Description, "Обратная связь в режиме ПИД-регулирования");
    EXPECT_EQ(FindProstarParam(0x0001)->Description, "Источник задания частоты");
    EXPECT_EQ(FindProstarParam(0x0109), nullptr); // P1.09 is no parameter
    EXPECT_EQ(FindProstarParam(0x0223), nullptr); // nor P2.35

    TConverterRig rig;
    EXPECT_EQ(rig.Device.ParamsCount(), 199);
    const auto list = rig.Device.GetParamsList("Сетевой обмен");
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].second->Addr, 0x0800);
    TProstarTag tag;
    EXPECT_EQ(tag.Addr(), 0xFFFF);
    tag.SetAddr(0x0D05);
    EXPECT_EQ(tag.AddressString(), "D-05");
}

// Both replies are scripted for reads of exactly one register, so a device that joined tags into
// one request would get no answer.
TEST_F(ProstarDevice, EachTagIsReadAloneWithTheConvertersDataOffset)
{
    auto& freq = Rig.AddTag("Out", 0x0D00);
    auto& mode = Rig.AddTag("Mode", 0x0000);
    Rig.Line.SetReply(RTURead(1, 3, 0x0D00, 1), ConverterRead({5000}));
    Rig.Line.SetReply(RTURead(1, 3, 0x0000, 1), ConverterRead({2}));
    Rig.Engine.Start();
    ASSERT_EQ(Rig.Device.ReadBlocks().Count(), 2);
    // Waits for the second tag added; the counter below confirms that two good packets were enough
    // for both tags.
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return mode.Quality() == OPC_QUALITY_GOOD; }, 20));
    EXPECT_EQ(freq.Value(), Variant(static_cast<unsigned short>(5000)));
    EXPECT_EQ(mode.Value(), Variant(static_cast<unsigned short>(2)));
    EXPECT_EQ(Rig.Counter("GoodPackets"), 2u);
    Rig.Engine.Stop();
    // Blocks live from start to stop; the tags themselves stay with the device.
    EXPECT_EQ(Rig.Device.ReadBlocks().Count(), 0);
}

TEST_F(ProstarDevice, FaultyAnswersGiveTheirQualities)
{
    struct Case {
        const char* Name;
        TBytes Answer;
        uint16_t Quality;
        // How many times the request goes out. A damaged or foreign answer is repeated up to the
        // default TryCount of 3, which makes 1 + 3 = 4 sends; an exception is a proper answer and
        // ends the request after one.
        uint32_t Sent;
        // The log line expected once per send, or null when the log is not checked.
        const char* Line;
    } cases[] = {
        // Only the plain Modbus layout: one byte short of the converter's.
        {"short", RTUFrame({1, 3, 2, 0x13, 0x88}), OPC_QUALITY_COMM_FAILURE, 4,
         "Размер данных в ответе не соответствует запросу!"},
        {"header only", RTUFrame({1, 3}), OPC_QUALITY_COMM_FAILURE, 4, "Размер данных в ответе не соответствует запросу!"},
        {"exception", RTUException(1, 3, 2), OPC_QUALITY_DEVICE_FAILURE, 1, nullptr},
        {"other unit", ConverterRead({1}, 7), OPC_QUALITY_DEVICE_FAILURE, 4, "Пришел ответ от устройства с другим номером"},
        {"crc", [] { TBytes b = ConverterRead({1}); b.back() ^= 0x40; return b; }(), OPC_QUALITY_COMM_FAILURE, 4,
         "Несовпадение контрольной суммы!"},
    };
    // Each case gets an engine and a log of its own, so counters and log lines start from zero;
    // the fixture's rig stays unused here.
    for (const Case& c : cases) {
        test::TAppLogCapture log;
        TConverterRig rig;
        auto& tag = rig.AddTag("T", 0x0D00);
        rig.Line.SetReply(RTURead(1, 3, 0x0D00, 1), c.Answer);
        rig.Engine.Start();
        // A tag stays uncertain until its first request has been decided, so leaving that quality
        // marks the end of the tries.
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return tag.Quality() != OPC_QUALITY_UNCERTAIN; }, 40)) << c.Name;
        EXPECT_EQ(tag.Quality(), c.Quality) << c.Name;
        EXPECT_EQ(rig.Device.ModbusSpace().WordFromSpace(0x0D00, msRHR, mf_10), 0) << c.Name; // nothing was copied
        EXPECT_EQ(rig.Counter("SentPackets"), c.Sent) << c.Name;
        // The exception counts as a bad packet as well, although it is not repeated.
        EXPECT_EQ(rig.Counter("BadPackets"), c.Sent) << c.Name;
        if (c.Line) {
            EXPECT_EQ(log.Count(c.Line), c.Sent) << c.Name;
        }
    }
}

// What a line adds to or takes from an answer: on RTU zero bytes after the
// frame are no part of it, and a CRC ending in 00h needs its last byte; a
// Modbus TCP header counts exactly the bytes that follow it.
TEST_F(ProstarDevice, TheFrameIsWhatItsCRCOrHeaderSays)
{
    // Index 5 is the low data byte, which the helper may choose to get a CRC whose last byte is
    // 00h. The value to expect is therefore put together from the byte found: 0x1300 with that
    // byte below it.
    const TBytes endingIn00 = test::RTUFrameEndingIn00({1, 3, 2, 0, 0x13, 0x00}, 5);
    ASSERT_FALSE(endingIn00.empty());
    const uint16_t endingIn00Value = static_cast<uint16_t>(0x1300 | endingIn00[5]);
    const TBytes body = {1, 3, 2, 0, 0x13, 0x88}; // 5000, with the converter's extra byte
    struct Case {
        const char* Name;
        TChannelType Line;
        // The answer to a request of transaction id Id (unused on RTU).
        std::function<TBytes(uint16_t id)> Answer;
        uint16_t Quality;
        uint16_t Value;
        // The reason logged when the answer is refused; null for the answers that must be
        // accepted.
        const char* Refusal;
    } cases[] = {
        {"RTU", ctSerial, [&](uint16_t) { return RTUFrame(body); }, OPC_QUALITY_GOOD, 5000, nullptr},
        {"RTU, two zero bytes after", ctSerial, [&](uint16_t) { return Concat(RTUFrame(body), {0, 0}); },
         OPC_QUALITY_GOOD, 5000, nullptr},
        {"RTU, a CRC ending in 00h", ctSerial, [&](uint16_t) { return endingIn00; }, OPC_QUALITY_GOOD,
         endingIn00Value, nullptr},
        {"RTU, a CRC ending in 00h and a zero after", ctSerial, [&](uint16_t) { return Concat(endingIn00, {0}); },
         OPC_QUALITY_GOOD, endingIn00Value, nullptr},
        {"TCP", ctEthernet, [&](uint16_t id) { return test::TCPFrame(id, body); }, OPC_QUALITY_GOOD, 5000, nullptr},
        {"TCP, a byte after", ctEthernet, [&](uint16_t id) { return Concat(test::TCPFrame(id, body), {0x00}); },
         OPC_QUALITY_COMM_FAILURE, 0, "Несоответствие размера данных размеру в Modbus TCP пакете"},
        {"TCP, a header counting one byte more", ctEthernet,
         [&](uint16_t id) {
             TBytes frame = test::TCPFrame(id, body);
             // Bytes 4 and 5 of a Modbus TCP header are the length of what follows. The body has 6
             // bytes, so the header now claims 7.
             ++frame[5];
             return frame;
         },
         OPC_QUALITY_COMM_FAILURE, 0, "Несоответствие размера данных размеру в Modbus TCP пакете"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TAppLogCapture log;
        TConverterRig rig(c.Line);
        auto& tag = rig.AddTag("T", 0x0D00);
        // Unit and PDU alone; the line type decides below whether a CRC or a TCP header goes
        // around them.
        const TBytes request = {1, 3, 0x0D, 0x00, 0, 1};
        if (c.Line == ctSerial) {
            rig.Line.SetReply(RTUFrame(request), c.Answer(0));
        } else {
            // The call uses up one id, so the device's first request should carry the next. Each
            // repeat may have a new id, and eight scripted ids leave room beyond the four sends of
            // a refused case. The loop compares with != because ids wrap at 16 bits: from 65532 it
            // runs through 65535 and 0 to 3.
            const uint16_t first = static_cast<uint16_t>(NextModbusTransactionId() + 1);
            for (uint16_t id = first; id != static_cast<uint16_t>(first + 8); ++id)
                rig.Line.SetReply(test::TCPFrame(id, request), c.Answer(id));
        }
        rig.Engine.Start();
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return tag.Quality() != OPC_QUALITY_UNCERTAIN; }, 40));
        EXPECT_EQ(tag.Quality(), c.Quality);
        // The image is checked besides the quality: a refused answer must leave its register at 0.
        EXPECT_EQ(rig.Device.ModbusSpace().WordFromSpace(0x0D00, msRHR, mf_10), c.Value);
        if (c.Refusal) {
            // Compared with the counter instead of a fixed number: each send must have its own
            // refusal in the log.
            EXPECT_EQ(log.Count("Устройство: PR, " + std::string(c.Refusal)), rig.Counter("SentPackets"));
            EXPECT_EQ(rig.Counter("BadPackets"), rig.Counter("SentPackets"));
        } else {
            EXPECT_EQ(rig.Counter("BadPackets"), 0u);
        }
    }
}

TEST_F(ProstarDevice, ASilentConverterLosesTheLineButItsTagsShowEight)
{
    auto& tag = Rig.AddTag("T", 0x0D00);
    // One good answer and then silence, so the tag first turns good and the loss has a value to
    // overrule.
    Rig.Line.ReplyOnce(RTURead(1, 3, 0x0D00, 1), ConverterRead({1}));
    Rig.Engine.Start();
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return tag.Quality() == OPC_QUALITY_GOOD; }, 20));
    // Four sends with a time-out of 1000 ms each take about 4 s, so 12 s is ample for the line to
    // be given up.
    Rig.Engine.RunFor(12000, 100);
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_NOT_CONNECTED);
    EXPECT_FALSE(Rig.Device.ChannelConnected(TDevice::kMainChannel)) << "silent through every try: lost";
    EXPECT_FALSE(Rig.Device.Connected());
}

namespace {

// The one request both lines are scripted for; the frame is the same on either, so the value read
// tells which line answered.
const TBytes kReadOut = RTURead(1, 3, 0x0D00, 1);

// A converter on a main and a reserve line, each line's converter answering
// with its own value; the log is captured before the engine starts.
struct TReserveRig {
    test::TAppLogCapture Log;
    TConverterRig Rig{ctSerial, true};
    // Initialised after Rig and before the constructor's body, so the tag is there before a test
    // starts the engine.
    TProstarTag& Out = Rig.AddTag("Out", 0x0D00);

    explicit TReserveRig(TChannelSwitch mode)
    {
        Rig.Device.SetChanelSwitch(mode);
        Rig.Line.SetReply(kReadOut, ConverterRead({1}));
        Rig.Reserve->SetReply(kReadOut, ConverterRead({2}));
    }
    // Gives -1 before the first read, which neither line's converter ever sends.
    int Value() const { return Out.Value().IsNull() ? -1 : static_cast<int>(Out.Value().AsInteger()); }
    int Channel() const { return Rig.Device.CurrChannel(); }
    // The limit of 15 s has to cover the four timed-out sends of a dying line, about 4 s, as well
    // as the wait for the probe on the way back.
    bool RunUntilChannel(int channel) { return Rig.Engine.RunUntil([&] { return Channel() == channel; }, 15000); }
};

} // namespace

// A cut cable: the main line falls silent while the reserve answers. After
// the block's tries the device moves to the reserve with the engine's log
// line, and the probe brings it back once the main line answers again.
TEST(ProstarReserveTest, ASilentMainLineHandsOverToTheReserveAndTheProbeBringsItBack)
{
    TReserveRig rig(csAutoBack);
    rig.Rig.Engine.Start();
    // Waits for the reserve as well, so that the cut finds a device with a proven second line to
    // move to.
    ASSERT_TRUE(rig.Rig.Engine.RunUntil([&] { return rig.Value() == 1 && rig.Rig.Device.ChannelConnected(TDevice::kReserveChannel); }, 3000));

    rig.Rig.Line.SetSilent(kReadOut);
    // Drops the answered reads, so that the count below holds just the sends made after the cut.
    rig.Rig.Line.ClearRequests();
    ASSERT_TRUE(rig.RunUntilChannel(TDevice::kReserveChannel));
    EXPECT_EQ(rig.Rig.Line.Requests().size(), 4u) << "TryCount 3: four unanswered sends, then the switch";
    ASSERT_TRUE(rig.Rig.Engine.RunUntil([&] { return rig.Value() == 2; }, 3000)) << "read over the reserve";
    EXPECT_EQ(rig.Out.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(rig.Log.Count("Устройство PR - смена канала связи"), 1u);

    // The device now reads over the reserve, so it takes the probe to notice that the main line
    // answers again.
    rig.Rig.Line.SetReply(kReadOut, ConverterRead({1}));
    ASSERT_TRUE(rig.RunUntilChannel(TDevice::kMainChannel));
    EXPECT_TRUE(rig.Rig.Engine.RunUntil([&] { return rig.Value() == 1; }, 3000));
    // One log line for each direction.
    EXPECT_EQ(rig.Log.Count("Устройство PR - смена канала связи"), 2u);
}

TEST(ProstarReserveTest, ASingleLateAnswerDoesNotSwitch)
{
    TReserveRig rig(csAuto);
    // These two replies are used up in order: the first read gets 1 in time, the second gets 3 too
    // late. Later reads fall back on the rig's standing reply of 1, so one time-out is followed by
    // a good repeat.
    rig.Rig.Line.ReplyOnce(kReadOut, ConverterRead({1}));
    rig.Rig.Line.ReplyOnce(kReadOut, ConverterRead({3}), 1500); // past the 1000 ms time-out
    rig.Rig.Engine.Start();
    rig.Rig.Engine.RunFor(10000, 100);
    EXPECT_EQ(rig.Channel(), TDevice::kMainChannel);
    EXPECT_TRUE(rig.Rig.Device.ChannelConnected(TDevice::kMainChannel));
    EXPECT_EQ(rig.Value(), 1) << "the repeat was answered";
    EXPECT_EQ(rig.Out.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(rig.Log.Count("смена канала связи"), 0u);
}

// Both lines silent: the device stays where it is, lost, and says so once;
// it does not move back and forth between two dead lines.
TEST(ProstarReserveTest, BothLinesSilentLeaveTheDeviceLostWhereItIs)
{
    // In the first round both lines fall silent together and the device must stay on the main
    // line. In the second the reserve dies after the switch and the device must stay there, with
    // that one switch in the log.
    for (const bool reserveLater : {false, true}) {
        TReserveRig rig(csAutoBack);
        rig.Rig.Engine.Start();
        ASSERT_TRUE(rig.Rig.Engine.RunUntil([&] { return rig.Rig.Device.Connected(); }, 3000));
        rig.Rig.Line.SetSilent(kReadOut);
        int expected = TDevice::kMainChannel;
        size_t switches = 0;
        if (reserveLater) {
            // The reserve falls silent only once the device has moved to it.
            ASSERT_TRUE(rig.RunUntilChannel(TDevice::kReserveChannel));
            expected = TDevice::kReserveChannel;
            switches = 1;
        }
        rig.Rig.Reserve->SetSilent(kReadOut);
        // A minute holds many rounds of four 1000 ms tries, enough for a device that flaps or
        // repeats its message to show it.
        rig.Rig.Engine.RunFor(60000, 100);
        EXPECT_EQ(rig.Channel(), expected) << reserveLater;
        EXPECT_FALSE(rig.Rig.Device.Connected()) << reserveLater;
        EXPECT_EQ(rig.Out.Quality(), OPC_QUALITY_NOT_CONNECTED) << reserveLater;
        EXPECT_EQ(rig.Log.Count("Устройство \"PR\" не отвечает."), 1u) << reserveLater;
        EXPECT_EQ(rig.Log.Count("смена канала связи"), switches) << reserveLater << ": no flapping";
    }
}

TEST_F(ProstarDevice, ControlTagsSendRunAndFrequency)
{
    // The frames hold a command word and the frequency in hundredths: 50.0 is sent as 5000. In
    // this test starting, or changing the frequency while running, sends 0x12, and stopping sends
    // 0x01 with the frequency last set.
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 5000), WriteEcho(8192));
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 4550), WriteEcho(8192));
    Rig.Line.SetReply(WriteTwo(8192, 0x01, 4550), WriteEcho(8192));
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 4000), WriteEcho(8192));
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 0), WriteEcho(8192));
    Rig.Line.SetReply(WriteTwo(8192, 0x01, 4000), WriteEcho(8192));
    Rig.Engine.Start();
    TSystemTag* start = Rig.Device.StartTag();
    TSystemTag* freq = Rig.Device.FreqTag();
    EXPECT_EQ(start->Group()->Name(), "Control");
    EXPECT_EQ(start->Group()->Parent(), Rig.Device.SystemGroup());

    Rig.Control(freq, Variant(50.0f));
    EXPECT_TRUE(Rig.Writes().empty()); // stopped: kept for the start
    Rig.Control(start, Variant(true));
    // The converter is running now, so a new frequency goes out at once, as 4550.
    Rig.Control(freq, Variant(45.5f));
    Rig.Control(start, Variant(false));
    Rig.Control(freq, Variant(40.0f)); // stopped: nothing
    Rig.Control(start, Variant(true));
    Rig.Control(start, Variant(false));
    // A negative frequency is taken as 0 instead of being refused; the next start sends 0.
    Rig.Control(freq, Variant(-5.0f));
    Rig.Control(start, Variant(true));
    EXPECT_EQ(freq->Value(), Variant(0.0f));
    const std::vector<TBytes> expected = {WriteTwo(8192, 0x12, 5000), WriteTwo(8192, 0x12, 4550),
                                          WriteTwo(8192, 0x01, 4550), WriteTwo(8192, 0x12, 4000),
                                          WriteTwo(8192, 0x01, 4000), WriteTwo(8192, 0x12, 0)};
    // The whole list is compared, so a write sent while stopped would fail the test just as a
    // missing one would.
    EXPECT_EQ(Rig.Writes(), expected);
}

TEST_F(ProstarDevice, FrequenciesThatWouldWrapAreNeverSent)
{
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 5000), WriteEcho(8192));
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 65535), WriteEcho(8192));
    Rig.Engine.Start();
    TSystemTag* start = Rig.Device.StartTag();
    TSystemTag* freq = Rig.Device.FreqTag();
    Rig.Control(freq, Variant(50.0f));
    // Started first, because a frequency set while stopped is not sent and would prove nothing
    // here.
    Rig.Control(start, Variant(true));
    size_t lines = 0;
    // The register has 16 bits. 700.0 would be 70000 hundredths and wrap to 4464, and 655.37 is
    // about 65537, just past the end. NaN needs its own case because it compares false with any
    // limit.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 700.0f,
                      655.37f}) {
        Rig.Control(freq, Variant(bad));
        // After a refusal the tag shows the last accepted frequency, and each refusal adds one log
        // line.
        EXPECT_EQ(freq->Value(), Variant(50.0f)) << bad;
        EXPECT_EQ(Log.Count("недопустимая уставка частоты"), ++lines) << bad;
    }
    Rig.Control(freq, Variant(655.36f)); // 65535.998 hundredths, truncated
    const std::vector<TBytes> writes = Rig.Writes();
    EXPECT_EQ(writes.front(), WriteTwo(8192, 0x12, 5000));
    EXPECT_EQ(writes.back(), WriteTwo(8192, 0x12, 65535));
    // The start and the last frequency; the four bad values have put nothing on the line.
    EXPECT_EQ(writes.size(), 2u);
}

TEST_F(ProstarDevice, AFailedCommandIsNotShownAsDone)
{
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 5000), WriteEcho(8192));
    // The converter refuses this frequency with an exception, so the tag must go back to the 50.0
    // it really runs at.
    Rig.Line.SetReply(WriteTwo(8192, 0x12, 3000), RTUException(1, 16, 4));
    Rig.Engine.Start();
    TSystemTag* start = Rig.Device.StartTag();
    TSystemTag* freq = Rig.Device.FreqTag();
    Rig.Control(freq, Variant(50.0f));
    Rig.Control(start, Variant(true));
    Rig.Control(freq, Variant(30.0f));
    EXPECT_EQ(freq->Value(), Variant(50.0f));
    EXPECT_EQ(start->Value(), Variant(true));
    EXPECT_EQ(Log.Count("преобразователь не принял команду управления"), 1u);

    // A stop that cannot go out: the converter keeps running, and so does the tag.
    Rig.Line.SetLineUp(false);
    // Gives the device time to find out that the line is down before the stop is tried.
    Rig.Engine.RunFor(3000, 100);
    Rig.Control(start, Variant(false));
    EXPECT_EQ(start->Value(), Variant(true));
    Rig.Line.SetLineUp(true);
    Rig.Engine.RunFor(3000, 100);
    // The last write is still the refused frequency: the failed stop was not kept and sent once
    // the line came back, when nobody might expect it.
    EXPECT_EQ(Rig.Writes().back(), WriteTwo(8192, 0x12, 3000)); // nothing sent later
}

TEST_F(ProstarDevice, ParameterWritesCoverTwoRegisters)
{
    auto& source = Rig.AddTag("Source", 0x0001);
    source.SetAccessType(atWrite);
    auto& swapped = Rig.AddTag("Swapped", 0x0A06);
    swapped.SetAccessType(atWrite);
    // With this format the two bytes of the value change places: 7 goes out as 0x0700. The second
    // register is 0 either way.
    swapped.SetDataFormat(mf_01);
    Rig.Line.SetReply(WriteTwo(1, 7, 0), WriteEcho(1));
    Rig.Line.SetReply(WriteTwo(0x0A06, 0x0700, 0), WriteEcho(0x0A06));
    Rig.Engine.Start();
    auto task = std::make_unique<TDeviceWriteTask>();
    source.SetWriteValue(Variant(7));
    swapped.SetWriteValue(Variant(7));
    // The second argument is the index under which the tag's result is asked for below.
    task->AddTag(&source, 0);
    task->AddTag(&swapped, 1);
    // The device gets a bare pointer and the test keeps ownership, so the task has to live until
    // it is ready.
    Rig.Device.AddWriteTask(task.get());
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return task->Ready(); }, 40));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(task->GetWriteTask(1)->Error, S_OK);
    EXPECT_EQ(Rig.Writes(), (std::vector<TBytes>{WriteTwo(1, 7, 0), WriteTwo(0x0A06, 0x0700, 0)}));
}

TEST_F(ProstarDevice, SettingsAndCopiesKeepTheTriesAndStoreNoBlocks)
{
    // Set before the start, because the read blocks take their tries and delay from the device
    // when they are made.
    Rig.Device.SetTryDelay(2500);
    Rig.Device.SetTryCount(5);
    Rig.AddTag("Out", 0x0D00);
    Rig.Engine.Start();
    ASSERT_EQ(Rig.Device.ReadBlocks().Count(), 1);
    EXPECT_EQ(Rig.Device.ReadBlocks().GetItem(0)->TryCount(), 5u);
    EXPECT_EQ(Rig.Device.ReadBlocks().GetItem(0)->TryDelay(), 2500u);
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("device");
    Rig.Device.SaveSettings(node);
    // Blocks are made anew from the tags at each start, so the saved settings hold none.
    EXPECT_FALSE(node.child("blocks").first_child());
    EXPECT_STREQ(node.attribute("trydelay").value(), "2500");
    EXPECT_STREQ(node.attribute("trycount").value(), "5");

    TConverterRig other;
    other.Device.LoadSettings(node);
    EXPECT_EQ(other.Device.TryDelay(), 2500u);
    EXPECT_EQ(other.Device.TryCount(), 5u);
    ASSERT_EQ(other.Device.Tags().Count(), 1);
    // The loaded tag must be of the converter's own class, or its parameter address would be lost.
    EXPECT_NE(dynamic_cast<TProstarTag*>(other.Device.Tags().GetItem(0)), nullptr);
    EXPECT_EQ(other.Device.ReadBlocks().Count(), 0);
    const std::unique_ptr<TDevice> copy = other.Device.CloneSelf();
    // The cast relies on CloneSelf giving the same class; the try count was loaded, not set, so it
    // has now passed through saving, loading and copying.
    EXPECT_EQ(static_cast<TProstarPR6100&>(*copy).TryCount(), 5u);
    EXPECT_EQ(copy->GetDeviceTypeString(), "Prostar PR6100");
    EXPECT_FALSE(copy->EnableImport());
    EXPECT_TRUE(copy->EnableChangeTagsGroupSettings());

    // A node without attributes must give a delay of 1000 ms and 3 tries, the numbers the
    // time-outs in the tests above count on.
    pugi::xml_document bare;
    TConverterRig defaults;
    defaults.Device.LoadSettings(bare.append_child("device"));
    EXPECT_EQ(defaults.Device.TryDelay(), 1000u);
    EXPECT_EQ(defaults.Device.TryCount(), 3u);
}

} // namespace

} // namespace quarn
