// The Pulsar counters on the test engine against simulated counters:
// channel values with their masks and positions, corrections, parameter
// replies, rejected replies and their repeats, error replies, clock writes,
// serial numbers no meter has, the tables of the models and the settings.
#include "drivers/field/pulsar/PulsarModels.h"
#include "engine/TagQuality.h"
#include "platform/DateTime.h"
#include "tests/drivers/field/PulsarRig.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::PulsarTagXml;
using test::TBytes;
using test::TPulsarRig;
using test::TPulsarSimulator;

// An internal name is the parameter's group, a dot and the name of its row. The channel prefix is
// completed with a number.
const std::string kChannel = "Текущие значения.Канал №";
const std::string kHour = "Системное время.Час";
const std::string kDateTime = "Системное время.Дата и время";

// Reads only the first entry, which is enough because these tests write one tag at a time.
HRESULT ResultOf(const TDeviceWriteTask& task) { return task.GetWriteTask(0)->Error; }

// The data bytes of a request.
TBytes DataOf(const TBytes& frame) { return TBytes(frame.begin() + 6, frame.end() - 4); }

// Byte 4, right after the four address bytes, is the command. In these tests 1 asks for channel
// values, 4 reads the clock, 5 writes it, 7 asks for pulse weights and 10 reads a parameter.
std::vector<TBytes> RequestsOf(const TPulsarSimulator& counter, uint8_t cmd)
{
    std::vector<TBytes> found;
    for (const TBytes& request : counter.Requests())
        if (request[4] == cmd)
            found.push_back(request);
    return found;
}

} // namespace

TEST(PulsarDeviceTest, PulseCounterChannelsOneAndThreeTakeTheFirstAndSecondDouble)
{
    TPulsarRig rig("pulsarpulsecounter", PulsarTagXml("C1", 5, kChannel + "1") + PulsarTagXml("C3", 5, kChannel + "3"));
    rig.MainCounter.SetDouble(1, 1234.5);
    // Channel 2 has a value but no tag. If the device asked for it or counted positions wrongly,
    // 999 would turn up in channel 3.
    rig.MainCounter.SetDouble(2, 999.0);
    rig.MainCounter.SetDouble(3, 0.125);
    rig.Engine.Start();
    rig.Engine.Passes(4);
    const std::vector<TBytes> requests = RequestsOf(rig.MainCounter, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(TBytes(requests[0].begin(), requests[0].begin() + 4), (TBytes{0x12, 0x34, 0x56, 0x78}));
    // The mask is little-endian with bit 0 for channel 1, so channels 1 and 3 give 1 + 4 = 0x05.
    // The reply holds just the requested entries, and the device must match them to the set bits
    // in order.
    EXPECT_EQ(DataOf(requests[0]), (TBytes{0x05, 0x00, 0x00, 0x00}));
    // The tag was configured as "C1" but is found by the name of its row: the pulse counter
    // renames its tags, while the V4 tests below still find theirs under the configured names.
    EXPECT_DOUBLE_EQ(rig.Tag("Канал №1").Value().AsDouble(), 1234.5);
    EXPECT_DOUBLE_EQ(rig.Tag("Канал №3").Value().AsDouble(), 0.125);
    EXPECT_EQ(rig.Tag("Канал №3").Quality(), OPC_QUALITY_GOOD);
    EXPECT_TRUE(rig.Counter->Connected());
    // Both channels share one request, so two tags count as one packet sent and one good.
    EXPECT_EQ(rig.Stat("SentPackets"), 1u);
    EXPECT_EQ(rig.Stat("GoodPackets"), 1u);
}

TEST(PulsarDeviceTest, V4EntriesAsSinglesAndUnsignedWithCorrection)
{
    TPulsarRig rig("pulsarv4", PulsarTagXml("In1", 4, "Текущие значения.Имп вход 1", "correction=\"100\"") +
                                   PulsarTagXml("Hours", 19, "Текущие значения.Время нормальной работы") +
                                   PulsarTagXml("Tin", 4, "Текущие значения.Температура под", "correction=\"100\""));
    rig.MainCounter.SetSingle(3, 70.25f);
    rig.MainCounter.SetSingle(10, 5.5f);
    // Above 2147483647, the largest signed 32-bit value, so reading the entry as signed would give
    // a negative number.
    rig.MainCounter.SetUInt32(20, 4000000000u);
    rig.Engine.Start();
    rig.Engine.Passes(4);
    const std::vector<TBytes> requests = RequestsOf(rig.MainCounter, 1);
    ASSERT_EQ(requests.size(), 1u);
    // Entry n sets bit n - 1. Entry 3 gives 0x04 in the first byte, entry 10 gives 0x02 in the
    // second and entry 20 gives 0x08 in the third.
    EXPECT_EQ(DataOf(requests[0]), (TBytes{0x04, 0x02, 0x08, 0x00})) << "bits 2, 9 and 19";
    // The counter's 5.5 plus the tag's correction of 100. Tin has the same attribute, but its row
    // does not allow a correction.
    EXPECT_DOUBLE_EQ(rig.Tag("In1").Value().AsDouble(), 105.5);
    EXPECT_EQ(rig.Tag("Hours").Value().AsUInt64(), 4000000000u);
    EXPECT_DOUBLE_EQ(rig.Tag("Tin").Value().AsDouble(), 70.25) << "a row without correction ignores the offset";
}

TEST(PulsarDeviceTest, AnEntryCutMidValueIsNullAndUncertain)
{
    TPulsarRig rig("pulsarpulsecounter", PulsarTagXml("C1", 5, kChannel + "1") + PulsarTagXml("C2", 5, kChannel + "2"));
    rig.MainCounter.SetDouble(1, 7.0);
    rig.MainCounter.SetDouble(2, 8.0);
    // Shortens the reply inside its last entry, so the first double is complete and must keep good
    // quality.
    rig.MainCounter.SetFault(TPulsarSimulator::pfCutEntry);
    rig.Engine.Start();
    rig.Engine.Passes(4);
    EXPECT_DOUBLE_EQ(rig.Tag("Канал №1").Value().AsDouble(), 7.0);
    EXPECT_EQ(rig.Tag("Канал №1").Quality(), OPC_QUALITY_GOOD);
    EXPECT_TRUE(rig.Tag("Канал №2").Value().IsNull()) << "four bytes of a double are no value";
    EXPECT_EQ(rig.Tag("Канал №2").Quality(), OPC_QUALITY_UNCERTAIN);

    // The pulse weights are doubles while a weights reply has 4-byte entries: Null.
    TPulsarRig weights("pulsarpulsecounter", PulsarTagXml("W1", 5, "Веса импульсов.Канал №1"));
    weights.MainCounter.SetSingle(1, 0.01f);
    weights.Engine.Start();
    weights.Engine.Passes(4);
    // The request did go out and was answered, so the Null below comes from the entry size and not
    // from a missing reply.
    EXPECT_EQ(weights.MainCounter.CountRequests(7), 1u);
    EXPECT_TRUE(weights.Tag("Канал №1").Value().IsNull());
    EXPECT_EQ(weights.Tag("Канал №1").Quality(), OPC_QUALITY_UNCERTAIN);
}

TEST(PulsarDeviceTest, ParameterRepliesAndTheirLength)
{
    const std::string settings = "Настроечные параметры и диагностика.";
    TPulsarRig rig("pulsarpulsecounter",
                   PulsarTagXml("Eeprom", 11, settings + "Ошибка записи в EEPROM") +
                       PulsarTagXml("Negative", 11, settings + "Отрицательное значение в канале") +
                       PulsarTagXml("Pulse", 4, settings + "Длительность импульса") +
                       PulsarTagXml("Summer", 11, settings + "Признак автоперехода на летнее время и обратно"));
    // 0x08 has bit 3 set and bit 2 clear, so two flags read from the same parameter must come out
    // different.
    rig.MainCounter.SetParam(6, {0x08, 0, 0, 0, 0, 0, 0, 0});
    // The single 10.0 is 0x41200000, stored low byte first.
    rig.MainCounter.SetParam(3, {0x00, 0x00, 0x20, 0x41, 0, 0, 0, 0}); // 10.0f
    rig.MainCounter.SetParam(1, {0x01, 0x00, 0, 0, 0, 0, 0, 0});
    rig.Engine.Start();
    // The four tags need three separate parameter requests, so this test runs more passes than
    // those with a single block.
    rig.Engine.Passes(16);
    EXPECT_FALSE(rig.Tag("Ошибка записи в EEPROM").Value().AsBoolean()) << "bit 2";
    EXPECT_TRUE(rig.Tag("Отрицательное значение в канале").Value().AsBoolean()) << "bit 3 of the same byte";
    EXPECT_EQ(rig.MainCounter.CountRequests(10), 3u) << "one request for both flags";
    EXPECT_DOUBLE_EQ(rig.Tag("Длительность импульса").Value().AsDouble(), 10.0);
    EXPECT_TRUE(rig.Tag("Признак автоперехода на летнее время и обратно").Value().AsBoolean());

    // A parameter reply one byte short is a valid answer of bad quality: 12, asked no more.
    TPulsarRig shortRig("pulsarpulsecounter", PulsarTagXml("Pulse", 4, settings + "Длительность импульса"));
    // A fresh rig with one tag keeps the request count below free of other parameters.
    shortRig.MainCounter.SetFault(TPulsarSimulator::pfShortParam);
    shortRig.Engine.Start();
    shortRig.Engine.Passes(4);
    EXPECT_EQ(shortRig.Tag("Длительность импульса").Quality(), OPC_QUALITY_DEVICE_FAILURE);
    // Several seconds without a second request show that the block is no longer polled, unlike one
    // that failed in communication and is tried again after its delay.
    shortRig.Engine.RunFor(5000);
    EXPECT_EQ(shortRig.MainCounter.CountRequests(10), 1u);
}

TEST(PulsarDeviceTest, ErrorRepliesLogTheirTextAndDisableTheBlockUntilRestart)
{
    test::TAppLogCapture log;
    TPulsarRig rig("pulsarpulsecounter", PulsarTagXml("C1", 5, kChannel + "1") + PulsarTagXml("Hour", 17, kHour));
    // The counter answers command 1 with error code 5, while the clock block gets normal replies
    // and shows that the rest of the device keeps running.
    rig.MainCounter.SetError(1, 5);
    rig.Engine.Start();
    rig.Engine.RunFor(5000);
    EXPECT_EQ(rig.MainCounter.CountRequests(1), 1u) << "not repeated, not asked again";
    EXPECT_GE(rig.MainCounter.CountRequests(4), 4u) << "the other block goes on";
    EXPECT_EQ(rig.Tag("Канал №1").Quality(), OPC_QUALITY_DEVICE_FAILURE);
    EXPECT_EQ(rig.Stat("BadPackets"), 1u);
    EXPECT_EQ(log.Count("Устройство: Counter, Запись заблокирована, требуется авторизация!"), 1u);
    // Asked again after a restart.
    rig.Engine.Stop();
    // Code 0 does not take the error away: the counter still sends an error reply, now with a code
    // that has no text of its own. This gives the second request and the "unknown error" line
    // checked below.
    rig.MainCounter.SetError(1, 0);
    rig.Engine.Start();
    rig.Engine.Passes(4);
    EXPECT_EQ(rig.MainCounter.CountRequests(1), 2u);
    EXPECT_EQ(log.Count("Неизвестная ошибка, код - 0"), 1u);
}

TEST(PulsarDeviceTest, RejectedRepliesAreRepeatedWithTheSameBytesThenFail)
{
    // Each fault spoils a different check of the reply, and the log text tells which check turned
    // it down.
    const struct {
        TPulsarSimulator::TFault Fault;
        const char* Text;
    } cases[] = {
        {TPulsarSimulator::pfBadCRC, "Устройство: Counter, Несовпадение контрольной суммы!"},
        {TPulsarSimulator::pfWrongLength, "Количество принятых байт (16) не соотвествует количеству указанных в пакете (17)!"},
        {TPulsarSimulator::pfOtherAddress, "Устройство: Counter, Пришел ответ от устройства с другим номером!"},
        {TPulsarSimulator::pfOldPacketId, "Устройство: Counter, Несовпадение идентификаторов отправленного и принятого пакетов!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        test::TAppLogCapture log;
        TPulsarRig rig("pulsarv4", PulsarTagXml("Hour", 17, kHour));
        rig.MainCounter.SetFault(c.Fault);
        rig.Engine.Start();
        rig.Engine.Passes(8);
        const std::vector<TBytes> requests = RequestsOf(rig.MainCounter, 4);
        // A try count of 1 means one repeat after the first request, so each fault is met twice.
        // That is why the packet counters and the log count below are all 2.
        ASSERT_EQ(requests.size(), 2u) << "the request and one repeat (trycount 1)";
        EXPECT_EQ(requests[0], requests[1]) << "the same packet id";
        EXPECT_EQ(rig.Stat("SentPackets"), 2u);
        // A rejected reply counts as received and as bad, but not as good.
        EXPECT_EQ(rig.Stat("ReceivedPackets"), 2u);
        EXPECT_EQ(rig.Stat("BadPackets"), 2u);
        EXPECT_EQ(rig.Stat("GoodPackets"), 0u);
        EXPECT_EQ(rig.Tag("Hour").Quality(), OPC_QUALITY_COMM_FAILURE);
        EXPECT_EQ(log.Count(c.Text), 2u);
        // A failed block waits its try delay, then is asked again.
        rig.Engine.RunFor(400);
        // After 400 ms the rig's try delay of 500 ms is still running. The 1200 ms that follow
        // take it well past the delay.
        EXPECT_EQ(rig.MainCounter.CountRequests(4), 2u);
        rig.Engine.RunFor(1200);
        EXPECT_GE(rig.MainCounter.CountRequests(4), 3u);
    }
}

TEST(PulsarDeviceTest, WritingTheHourReadsTheClockThenSendsItWithTheHourReplaced)
{
    // The period of 100 s keeps scheduled reads out of the test, so a later clock read can only
    // come from the write itself.
    TPulsarRig rig("pulsarv4", PulsarTagXml("Hour", 17, kHour, "", 100000));
    rig.Engine.Start();
    rig.Engine.Passes(4);
    EXPECT_EQ(rig.Tag("Hour").Value().AsInteger(), 10);
    // The counter's clock moves on after the last read: the write must not send it back old.
    rig.MainCounter.SetClock({26, 12, 15, 10, 59, 58});
    TDeviceWriteTask* task = rig.Write(rig.Tag("Hour"), Variant(23));
    // The device must first fetch the clock and then put the new hour into it. Had it used the
    // values from its first read, the write would not carry 59 and 58.
    ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
    EXPECT_EQ(ResultOf(*task), S_OK);
    EXPECT_EQ(rig.MainCounter.Clock(), (TBytes{26, 12, 15, 23, 59, 58}));
    const std::vector<TBytes> writes = RequestsOf(rig.MainCounter, 5);
    ASSERT_EQ(writes.size(), 1u);
    // Six leading bytes, six clock bytes and four trailing bytes, the layout that DataOf relies
    // on.
    EXPECT_EQ(writes[0].size(), 16u);
    // Read back at once.
    rig.Engine.Passes(4);
    EXPECT_EQ(rig.Tag("Hour").Value().AsInteger(), 23);
}

TEST(PulsarDeviceTest, WritesThatCannotBeSentOrAreRefusedFail)
{
    // In the first six cases the device itself must give up, so no clock write reaches the
    // counter. In the last one the write is sent once and the counter refuses it with
    // acknowledgement 0.
    const struct {
        const char* Name;
        const char* Kind;
        std::string IntName;
        int Type;
        Variant Value;
        // The clock the counter holds before the write. Month 13 makes it no valid date, so there
        // is nothing the new hour could be put into.
        TBytes CounterClock;
        uint8_t Ack;
        // The number of command 5 requests the counter should see.
        size_t ClockWrites;
    } cases[] = {
        {"an hour outside the day", "pulsarpulsecounter", kHour, 17, Variant(24), {26, 12, 15, 10, 20, 30}, 1, 0},
        {"no number", "pulsarpulsecounter", kHour, 17, Variant("полдень"), {26, 12, 15, 10, 20, 30}, 1, 0},
        {"a counter clock of month 13", "pulsarpulsecounter", kHour, 17, Variant(5), {26, 13, 15, 10, 20, 30}, 1, 0},
        {"a year before 2000", "pulsarpulsecounter", kDateTime, 7,
         Variant::FromDateTime(EncodeDateTime({1999, 1, 1, 0, 0, 0, 0})), {26, 12, 15, 10, 20, 30}, 1, 0},
        {"channel values: data undefined", "pulsarpulsecounter", kChannel + "1", 5, Variant(1.0),
         {26, 12, 15, 10, 20, 30}, 1, 0},
        {"a parameter without a write block", "pulsarv4", "Текущие значения.Температура под", 4, Variant(1.0),
         {26, 12, 15, 10, 20, 30}, 1, 0},
        {"the counter refuses", "pulsarpulsecounter", kHour, 17, Variant(5), {26, 12, 15, 10, 20, 30}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPulsarRig rig(c.Kind, PulsarTagXml("T", c.Type, c.IntName));
        rig.MainCounter.SetClock(c.CounterClock);
        rig.MainCounter.SetClockAck(c.Ack);
        rig.Engine.Start();
        rig.Engine.Passes(4);
        // Takes the tag by position, because its name differs between the models: one renames it
        // after its row and the other keeps "T".
        TDeviceWriteTask* task = rig.Write(*rig.Counter->Tags().GetItem(0), c.Value);
        ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
        EXPECT_EQ(ResultOf(*task), E_FAIL);
        EXPECT_EQ(rig.MainCounter.CountRequests(5), c.ClockWrites);
        // No other command may be tried in place of the clock write, and the counter's clock must
        // stay as it was.
        EXPECT_EQ(rig.MainCounter.CountRequests(3), 0u);
        EXPECT_EQ(rig.MainCounter.CountRequests(11), 0u);
        EXPECT_EQ(rig.MainCounter.Clock(), c.CounterClock);
    }
}

TEST(PulsarDeviceTest, WritingTheDateAndTimeSendsAllSixFields)
{
    TPulsarRig rig("sanext", PulsarTagXml("Clock", 7, kDateTime));
    rig.Engine.Start();
    rig.Engine.Passes(4);
    // The year travels as one byte counted from 2000, so the simulator's 26 reads as 2026 and the
    // 27 sent below stands for 2027. This is also why 1999 cannot be written.
    EXPECT_DOUBLE_EQ(rig.Tag("Clock").Value().AsDouble(), EncodeDateTime({2026, 12, 15, 10, 20, 30, 0}));
    TDeviceWriteTask* task =
        rig.Write(rig.Tag("Clock"), Variant::FromDateTime(EncodeDateTime({2027, 2, 28, 1, 2, 3, 0})));
    ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
    EXPECT_EQ(ResultOf(*task), S_OK);
    // The date and time tag supplies all six fields, so nothing of the old clock may remain.
    EXPECT_EQ(rig.MainCounter.Clock(), (TBytes{27, 2, 28, 1, 2, 3}));
}

// A write taken while a clock read is still out: the read's answer, taken
// in the same pass, must not replace what the write sends.
TEST(PulsarDeviceTest, AClockWriteTakenWhileAClockReadIsOutSendsTheWrittenClock)
{
    // The two kinds of write use the pending answer differently: the full date must ignore it,
    // while the hour needs the other five fields from the counter and replaces just the 10.
    const struct {
        const char* Name;
        std::string IntName;
        int Type;
        Variant Value;
        TBytes Sent;
    } cases[] = {
        {"the date and time", kDateTime, 7, Variant::FromDateTime(EncodeDateTime({2027, 2, 28, 1, 2, 3, 0})),
         {27, 2, 28, 1, 2, 3}},
        {"the hour", kHour, 17, Variant(23), {26, 12, 15, 23, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPulsarRig rig("sanext", PulsarTagXml("T", c.Type, c.IntName));
        rig.Engine.Start();
        rig.Engine.Pass(); // the clock read went out and the counter answered it
        ASSERT_EQ(rig.MainCounter.CountRequests(4), 1u);
        // Guards the premise of the test: if the answer had been taken already, the write would
        // meet no read under way.
        ASSERT_TRUE(rig.Tag("T").Value().IsNull()) << "the answer is not taken yet";
        TDeviceWriteTask* task = rig.Write(rig.Tag("T"), c.Value);
        ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
        EXPECT_EQ(ResultOf(*task), S_OK);
        const std::vector<TBytes> writes = RequestsOf(rig.MainCounter, 5);
        ASSERT_EQ(writes.size(), 1u);
        // Checks the bytes sent as well as the resulting clock, so a wrong write cannot hide
        // behind the simulator's state.
        EXPECT_EQ(DataOf(writes[0]), c.Sent);
        EXPECT_EQ(rig.MainCounter.Clock(), c.Sent);
    }
}

TEST(PulsarDeviceTest, ASerialNumberOfMoreThanEightDigitsSendsNothing)
{
    test::TAppLogCapture log;
    // 123456789 has nine digits, and the frame has four address bytes for the number. The device
    // loads but must not send anything to a counter.
    TPulsarRig rig("pulsarv4", PulsarTagXml("Tin", 4, "Текущие значения.Температура под") +
                                   PulsarTagXml("Hour", 17, kHour), "", 123456789);
    rig.Engine.Start();
    rig.Engine.RunFor(3000);
    EXPECT_TRUE(rig.MainCounter.Requests().empty());
    EXPECT_EQ(rig.Tag("Tin").Quality(), OPC_QUALITY_CONFIG_ERROR);
    EXPECT_EQ(rig.Tag("Hour").Quality(), OPC_QUALITY_CONFIG_ERROR);
    // Two blocks are affected, but the number is reported once.
    EXPECT_EQ(log.Count("123456789"), 1u);
    TDeviceWriteTask* task = rig.Write(rig.Tag("Hour"), Variant(5));
    // The write must still finish, with an error, instead of waiting for a request that is not
    // sent.
    ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
    EXPECT_EQ(ResultOf(*task), E_FAIL);

    // An "ID" write of nine digits is refused; one of eight is taken.
    TPulsarRig good("pulsarv4", PulsarTagXml("Hour", 17, kHour), "", 12345678);
    good.Engine.Start();
    good.Engine.Passes(4);
    // 100000000 is the smallest number of nine digits. After the refusal the tag must show the old
    // number again.
    good.System("ID").SetWriteValue(Variant(100000000u));
    good.Engine.Passes(2);
    EXPECT_EQ(good.System("ID").Value().AsUInt64(), 12345678u);
    good.System("ID").SetWriteValue(Variant(5u));
    good.Engine.Passes(2);
    EXPECT_EQ(good.System("ID").Value().AsUInt64(), 5u);
}

TEST(PulsarDeviceTest, EnableFalseSendsNothing)
{
    TPulsarRig rig("pulsarv4", PulsarTagXml("Hour", 17, kHour));
    rig.Engine.Start();
    rig.Engine.Passes(4);
    // Makes sure the meter was connected first, so the loss of connection below is caused by
    // Enable.
    ASSERT_TRUE(rig.Counter->Connected());
    rig.System("Enable").SetWriteValue(Variant(false));
    rig.Engine.Passes(2);
    // Counted after two more passes, so a request already on its way when Enable changed is not
    // held against the device.
    const size_t sent = rig.MainCounter.Requests().size();
    rig.Engine.RunFor(5000);
    EXPECT_EQ(rig.MainCounter.Requests().size(), sent);
    EXPECT_EQ(rig.Tag("Hour").Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_FALSE(rig.Counter->Connected());
}

TEST(PulsarDeviceTest, ModelTables)
{
    // Writes each row as name and index, so one comparison covers the order of the rows, their
    // names and their positions in the reply.
    const auto names = [](const TPulsarDevice& device, const std::string& group) {
        std::vector<std::string> list;
        for (const TPulsarParam* param : device.GetParamsList(group))
            list.push_back(param->IntName() + "/" + std::to_string(param->Index));
        return list;
    };
    auto counter = MakeDevice<TPulsarPulseCounter>();
    // A new device has 16 channels before any type is set.
    EXPECT_EQ(counter->GetParamsList("Текущие значения").size(), 16u);
    counter->SetCounterType(2);
    counter->BuildParams();
    // All three groups have one row per channel and must shrink together.
    for (const char* group : {"Текущие значения", "Средние значения", "Веса импульсов"})
        EXPECT_EQ(names(*counter, group), (std::vector<std::string>{"Канал №1/1", "Канал №2/2"})) << group;
    EXPECT_EQ(counter->ParamsGroups(),
              (std::vector<std::string>{"Системное время", "Текущие значения", "Средние значения", "Веса импульсов",
                                        "Настроечные параметры и диагностика"}));
    auto v4 = MakeDevice<TPulsarV4>();
    auto sanext = MakeDevice<TSanextMonoRM>();
    EXPECT_EQ(v4->GetParamsList("Текущие значения").size(), 13u);
    // The last row has index 9 although the group has only 7 rows: the index is the entry's place
    // in the counter's mask and not its place in the table.
    EXPECT_EQ(names(*sanext, "Текущие значения").back(), "Расход/9");
    EXPECT_EQ(sanext->GetParamsList("Текущие значения").size(), 7u);
    const TPulsarParam* in1 = v4->FindParam("Текущие значения.Имп вход 1");
    ASSERT_NE(in1, nullptr);
    EXPECT_TRUE(in1->EnableCorrection);
    EXPECT_EQ(in1->Description, "Имп.вход 1, [м3]");
    EXPECT_EQ(v4->GetDeviceTypeString(), "Теплосчётчик Пульсар V4");
}

TEST(PulsarDeviceTest, FewerChannelsRemoveTheirTagsAndRenameTheRest)
{
    // With 6 channels the first tag just stays, the next two refer to channels 7 and 16 that no
    // longer exist, and the clock tag does not depend on channels at all.
    TPulsarRig rig("pulsarpulsecounter", PulsarTagXml("mine", 17, kChannel + "6") +
                                             PulsarTagXml("C7", 5, kChannel + "7") +
                                             PulsarTagXml("Avg16", 5, "Средние значения.Канал №16") +
                                             PulsarTagXml("Clock", 7, kDateTime));
    // The editor's flow: a copy is set to 6 channels, the device is assigned from it.
    std::unique_ptr<TDevice> edited = rig.Counter->CloneSelf();
    ASSERT_EQ(edited->Tags().Count(), 4);
    static_cast<TPulsarPulseCounter&>(*edited).SetCounterType(6);
    // Assigning must bring over the new channel count together with the reduced tag list, so the
    // four tags become two.
    rig.Counter->Assign(*edited);
    auto& six = static_cast<TPulsarPulseCounter&>(*rig.Counter);
    EXPECT_EQ(six.CounterType(), 6);
    EXPECT_EQ(six.GetParamsList("Текущие значения").size(), 6u);
    ASSERT_EQ(six.Tags().Count(), 2);
    EXPECT_EQ(six.Tags().GetItem(0)->Name(), "Канал №6") << "renamed after its row";
    // The tag was configured with type 17, a one-byte integer, and takes the type of its row, a
    // double.
    EXPECT_EQ(six.Tags().GetItem(0)->vType(), VT_R8);
    EXPECT_EQ(six.Tags().GetItem(1)->Name(), "Дата и время");
    // The full name follows the rename: device, group, then the name of the row.
    EXPECT_EQ(six.Tags().GetItem(1)->FullName(), "Counter.G.Дата и время");

    // Loading 6 channels does the same.
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("device");
    edited->SaveSettings(node);
    EXPECT_STREQ(node.attribute("ctype").value(), "6");
    // A fresh device starts with 16 channels, so both the count and the removal of tags must come
    // from the loaded settings.
    auto loaded = MakeDevice<TPulsarPulseCounter>();
    loaded->LoadSettings(node);
    EXPECT_EQ(loaded->CounterType(), 6);
    EXPECT_EQ(loaded->Tags().Count(), 2);
}

TEST(PulsarDeviceTest, SettingsRoundTrip)
{
    // The extra attributes repeat ones the rig already writes. A lookup by name in pugixml returns
    // the first match, so 7 and 250 have no effect and the rig's 1 and 500 apply.
    TPulsarRig rig("pulsarv4", PulsarTagXml("In1", 4, "Текущие значения.Имп вход 1", "correction=\"12.5\""),
                   "trycount=\"7\" trydelay=\"250\"", 87654321);
    EXPECT_EQ(rig.Counter->ID(), 87654321u);
    EXPECT_EQ(rig.Counter->TryCount(), 1u) << "the rig's own attribute comes first";
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("device");
    rig.Counter->SaveSettings(node);
    EXPECT_STREQ(node.attribute("id").value(), "87654321");
    EXPECT_STREQ(node.child("tags").child("tag").attribute("correction").value(), "12.5");
    EXPECT_STREQ(node.child("tags").child("tag").attribute("intname").value(), "Текущие значения.Имп вход 1");
    auto loaded = MakeDevice<TPulsarV4>();
    loaded->LoadSettings(node);
    EXPECT_EQ(loaded->ID(), 87654321u);
    EXPECT_EQ(loaded->TryDelay(), 500u);
    ASSERT_EQ(loaded->Tags().Count(), 1);
    // The correction belongs to the Pulsar tag class, so the cast also proves that loading creates
    // tags of that class.
    const auto* tag = dynamic_cast<const TPulsarTag*>(loaded->Tags().GetItem(0));
    ASSERT_NE(tag, nullptr);
    EXPECT_DOUBLE_EQ(tag->CorrectValue().AsDouble(), 12.5);
    // Missing attributes take their defaults.
    pugi::xml_document empty;
    // With no attributes at all the device gets ID 1, a delay of 1000 ms, 3 tries and 16 channels.
    auto defaults = MakeDevice<TPulsarPulseCounter>();
    defaults->LoadSettings(empty.append_child("device"));
    EXPECT_EQ(defaults->ID(), 1u);
    EXPECT_EQ(defaults->TryDelay(), 1000u);
    EXPECT_EQ(defaults->TryCount(), 3u);
    EXPECT_EQ(defaults->CounterType(), 16);
}

} // namespace quarn

namespace quarn {

// The other line is probed with the first read block every ten reserve
// periods; ten times a long period passes 2^32 ms and must not wrap.
TEST(PulsarDeviceTest, TheReserveLineIsProbedEveryTenReservePeriods)
{
    // For a period of 100 ms a probe is due every 1000 ms, at most 4 in 3500 ms counting one at
    // the start. For 429496730 the product is 4294967300, which cut to 32 bits would be 4 ms and
    // cause a flood of probes instead of one.
    const struct {
        int Period;
        // Bounds on the number of probes instead of an exact count, since the moment of a probe
        // depends on the engine's passes.
        size_t AtMost;
        size_t AtLeast;
    } cases[] = {{100, 4, 2}, {429496730, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Period);
        const std::string period = std::to_string(c.Period);
        TPulsarRig rig("pulsarv4",
                       "<tag name=\"Hour\" type=\"17\" group=\"G\" intname=\"" + kHour + "\" period=\"" + period +
                           "\" rperiod=\"" + period + "\"/>",
                       "rchannel=\"COM2\"");
        rig.Engine.Start();
        rig.Engine.RunFor(3500);
        const std::vector<TBytes> probes = rig.ReserveCounter.Requests();
        EXPECT_LE(probes.size(), c.AtMost);
        EXPECT_GE(probes.size(), c.AtLeast);
        for (const TBytes& probe : probes)
            EXPECT_EQ(probe[4], 4) << "the first read block: the clock";
        // An answered probe is enough to mark the reserve line connected, although regular reads
        // stay on the main line.
        EXPECT_TRUE(rig.System("ResConnected").Value().AsBoolean());
    }
    // A silent reserve line is marked not connected.
    TPulsarRig rig("pulsarv4", PulsarTagXml("Hour", 17, kHour, "", 100), "rchannel=\"COM2\"");
    rig.ReserveCounter.SetFault(TPulsarSimulator::pfSilent);
    rig.Engine.Start();
    // Longer than the 1000 ms between probes, so the silent line has been asked by the time the
    // tag is checked.
    rig.Engine.RunFor(1500);
    EXPECT_FALSE(rig.System("ResConnected").Value().AsBoolean());
}

} // namespace quarn
