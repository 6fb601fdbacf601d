// The RT-2010 regulator on the test engine against a simulated regulator:
// every group read into its tags, the writes of whole records from a fresh
// read, the refusals, bad answers, the echo probe of the reserve line and
// the settings.
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/field/rt2010/RT2010Device.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "platform/com/HResult.h"
#include "tests/drivers/field/RT2010Simulator.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/DeviceElement.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/SimulatorLine.h"
#include "tests/support/TagByName.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <functional>

namespace quarn {

namespace {

using test::TBytes;
using test::TRT2010Simulator;

// The regulator behind a line that may spoil its answers.
class TSpoilingRegulator {
public:
    // The request reaches the simulator before the answer is touched, so it is recorded and
    // carried out even when the device then gets a bad frame. When the simulator gives no answer,
    // the empty optional passes through and Spoil is not called.
    std::optional<TBytes> Answer(const TBytes& request)
    {
        auto answer = Regulator.Answer(request);
        if (answer && Spoil)
            return Spoil(*answer);
        return answer;
    }
    TRT2010Simulator Regulator;
    // Empty by default, which leaves answers as they are. A test may set it before the engine
    // starts or between polls; it gets the whole frame, not only the data part.
    std::function<TBytes(const TBytes&)> Spoil;
};

// Name is what the test looks the tag up by, IntName is the parameter of the regulator the tag is
// bound to.
struct TTagRow {
    const char* Name;
    const char* IntName;
};

// Names go into the attributes without escaping, so a row must not hold quotes, ampersands or
// angle brackets. Both periods are 1000, so advancing the engine's clock by 1000 makes a record
// due again.
std::string TagsXml(const std::vector<TTagRow>& rows)
{
    std::string xml;
    for (const TTagRow& row : rows)
        xml += std::string("<tag name=\"") + row.Name + "\" type=\"3\" group=\"G\" intname=\"" + row.IntName +
               "\" period=\"1000\" rperiod=\"1000\"/>";
    return xml;
}

// One device on a main and a reserve line, each line with a simulated regulator of its own. That
// lets a test silence, spoil or inspect one line without touching the other.
class TRT2010Rig {
public:
    // The order matters: the driver is registered before the element of type rt2010 is loaded, and
    // both lines are named and added before the device refers to them as COM1 and COM2. The engine
    // is not started here, so a test can still change the simulators first.
    explicit TRT2010Rig(const std::vector<TTagRow>& tags, const std::string& attributes = "id=\"1\"")
    {
        RegisterFieldDrivers();
        Main = new test::TSimulatorLine<TSpoilingRegulator>(MainRegulator);
        Main->SetName("COM1");
        Engine.Configuration().Channels().Add(Main);
        Reserve = new test::TSimulatorLine<TSpoilingRegulator>(ReserveRegulator);
        Reserve->SetName("COM2");
        Engine.Configuration().Channels().Add(Reserve);
        // The attributes are pasted in as given and replace the default as a whole, so a test that
        // passes its own must repeat the id.
        const std::string xml = "<device type=\"rt2010\" name=\"Reg\" channel=\"COM1\" rchannel=\"COM2\" " + attributes +
                                "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + TagsXml(tags) +
                                "</tags></device>";
        Device = dynamic_cast<TRT2010Device*>(&test::LoadDeviceElement(Engine.Configuration(), "rt2010", xml));
        // Both simulators get the same pattern, so the record values a test compares with are
        // known before the first poll.
        MainRegulator.Regulator.FillPattern(1);
        ReserveRegulator.Regulator.FillPattern(1);
    }

    TRT2010Simulator& Sim() { return MainRegulator.Regulator; }
    TTag& Tag(const std::string& name) const { return test::TagByName(Device->Tags(), name); }
    TTag& System(const std::string& name) const { return test::TagByName(Device->SystemTags(), name, "system tag"); }
    uint32_t Counter(const std::string& name) const { return static_cast<uint32_t>(System(name).Value().AsInt64()); }
    // Returns whether the condition was met within the limit. Tests wrap it in ASSERT_TRUE so that
    // a timeout ends them before they judge a half-finished state.
    bool RunUntil(const std::function<bool()>& done, uint64_t ms = 20000)
    {
        return Engine.RunUntil(done, ms);
    }
    // One write task with several tags, as a client's group write makes it.
    std::unique_ptr<TDeviceWriteTask> Write(const std::vector<std::pair<std::string, Variant>>& values)
    {
        // The caller owns the task while the device works with the raw pointer, so the returned
        // object must be kept until the task is ready.
        auto task = std::make_unique<TDeviceWriteTask>(nullptr);
        // The lock is held from the first value to the queueing, so the engine cannot act on a
        // group that is only partly filled in. Tags are added in the order of the list, and
        // GetWriteTask(0) is therefore the first pair.
        TDeviceLockGuard lock;
        for (const auto& [name, value] : values) {
            Tag(name).SetWriteValue(value);
            task->AddTag(&Tag(name), 0);
        }
        Device->AddWriteTask(task.get());
        return task;
    }
    // Ready means finished, not successful: a refused or failed write becomes ready too, and its
    // result is in the Error of each tag's write.
    bool WaitReady(const TDeviceWriteTask& task)
    {
        return RunUntil([&] { return task.Ready(); });
    }

    // The regulators are declared before the engine because members are destroyed in reverse
    // order: the engine goes first, while the simulators its lines refer to still exist.
    TSpoilingRegulator MainRegulator;
    TSpoilingRegulator ReserveRegulator;
    test::TEngineFixture Engine;
    // Plain pointers for switching the lines up and down; the rig never deletes them itself.
    test::TSimulatorLine<TSpoilingRegulator>* Main = nullptr;
    test::TSimulatorLine<TSpoilingRegulator>* Reserve = nullptr;
    TRT2010Device* Device = nullptr;
};

} // namespace

// The tags mostly take a regulator, day, sensor or point other than the first, so a mistake in the
// index arithmetic shows up as a value from the wrong place. Expected values come from the
// simulator's image at explicit byte offsets.
TEST(RT2010DeviceTest, EveryGroupReadsIntoItsTagsByIndex)
{
    TRT2010Rig rig({
        {"Info", "Общие параметры.Строка информации"},
        {"Serial", "Общие параметры.Серийный номер"},
        {"Comment", "Общие параметры.Комментарий"},
        {"Outside2", "Состояние регулятора №2.Наружная температура"},
        {"Mode1", "Состояние регулятора №1.Режим"},
        {"Pump1", "Состояние регулятора №1.Состояние насоса"},
        {"KD2", "Настройки регулятора №2.KD"},
        {"Dead1", "Настройки регулятора №1.Мёртвое время"},
        {"Rele1", "Состояние реле регулятора №1.Температура прямой воды"},
        {"Sec", "Дата и время.Секунда"},
        {"Min", "Дата и время.Минута"},
        {"Hour", "Дата и время.Час"},
        {"Dow", "Дата и время.День недели"},
        {"Date", "Дата и время.День"},
        {"Month", "Дата и время.Месяц"},
        {"Year", "Дата и время.Год"},
        {"Month3", "Массив праздничных дней.Месяц №3"},
        {"C4", "Коэффициенты термодатчиков.с №4"},
        {"Err9", "Коэффициенты термодатчиков.Ошибки №9"},
        {"Holiday2Value3", "Уставки на празд дни регулятора №2.Значение №3"},
        {"Monday1Relay2", "Уставки на понедельник регулятора №1.Реле №2"},
        {"Graph1Low", "График обратной воды регулятора №1.Tнар = -35"},
        {"Graph2High", "График обратной воды регулятора №2.Tнар = 15"},
    });
    TRT2010Simulator& sim = rig.Sim();
    // The image is changed as a copy and put back before the engine starts, so the very first read
    // already returns the changed records.
    TRT2010Simulator::TImage image = sim.Image();
    // Clearing the field first leaves zeros behind the 13 bytes copied below, and the text must
    // end at those zeros.
    image.Comment = {};
    const std::string comment = "Котельная \xE2\x84\x96 5"; // "№" is in windows-1251
    const uint8_t ansi[] = {0xCA, 0xEE, 0xF2, 0xE5, 0xEB, 0xFC, 0xED, 0xE0, 0xFF, ' ', 0xB9, ' ', '5'};
    std::copy(std::begin(ansi), std::end(ansi), image.Comment.begin());
    // A set point takes five bytes: hour, minute, a 16-bit value and the relay. Set point 2 starts
    // at byte 5, so its relay is byte 5 + 4 = 9. Day 0 is the table for all days, which makes
    // Monday 1.
    image.Regulators[0].SetPoints[1][9] = 0; // relay 2 of Monday off
    sim.SetImage(image);
    rig.Engine.Start();
    // The records arrive in separate requests, so values are compared only once every tag has good
    // quality.
    ASSERT_TRUE(rig.RunUntil([&] {
        for (int i = 0; i < rig.Device->Tags().Count(); ++i)
            if (rig.Device->Tags().GetItem(i)->Quality() != OPC_QUALITY_GOOD)
                return false;
        return true;
    }));

    const auto& r1 = image.Regulators[0];
    const auto& r2 = image.Regulators[1];
    EXPECT_EQ(rig.Tag("Info").Value().AsString(), "RT-2010 v1.0");
    EXPECT_EQ(rig.Tag("Serial").Value().AsInt64(), image.Serial);
    EXPECT_EQ(rig.Tag("Comment").Value().AsString(), comment);
    EXPECT_EQ(rig.Tag("Outside2").Value().AsInt64(), test::RT2010TestInt16(r2.State, 10));
    EXPECT_EQ(rig.Tag("Mode1").Value().AsInt64(), r1.State[22]);
    EXPECT_TRUE(rig.Tag("Pump1").Value().AsBoolean());
    EXPECT_EQ(rig.Tag("KD2").Value().AsInt64(), test::RT2010TestInt16(r2.Settings, 6));
    // The helper returns a signed number while dead time is an unsigned word. The cast undoes the
    // sign: bytes E8 FD would come back as -536 and become 65000.
    EXPECT_EQ(rig.Tag("Dead1").Value().AsInt64(), static_cast<uint16_t>(test::RT2010TestInt16(r1.Settings, 8)));
    EXPECT_EQ(rig.Tag("Rele1").Value().AsInt64(), test::RT2010TestInt16(r1.Rele, 3));
    // 30 15 09 03 21 06 24 on the wire.
    const std::vector<std::pair<const char*, int>> clock = {{"Sec", 30},  {"Min", 15},  {"Hour", 9}, {"Dow", 3},
                                                            {"Date", 21}, {"Month", 6}, {"Year", 24}};
    // Each wire byte holds two decimal digits, so 0x30 has to appear as 30 and not as 48.
    for (const auto& [name, value] : clock)
        EXPECT_EQ(rig.Tag(name).Value().AsInt64(), value) << name;
    // Holidays are stored as pairs of day and month. Month n is at byte 2n - 1, which gives 5 for
    // the third.
    EXPECT_EQ(rig.Tag("Month3").Value().AsInt64(), image.Holidays[5]);
    EXPECT_EQ(rig.Tag("C4").Value().AsInt64(), test::RT2010TestInt16(image.Sensors[3], 4));
    EXPECT_EQ(rig.Tag("Err9").Value().AsInt64(), image.Sensors[8][6]);
    // Table 8 holds the holiday set points. The third one starts at byte 10 and its value follows
    // the hour and minute, at byte 12.
    EXPECT_EQ(rig.Tag("Holiday2Value3").Value().AsInt64(), test::RT2010TestInt16(r2.SetPoints[8], 12));
    EXPECT_FALSE(rig.Tag("Monday1Relay2").Value().AsBoolean());
    EXPECT_EQ(rig.Tag("Graph1Low").Value().AsInt64(), test::RT2010TestInt16(r1.Graph, 0));
    // The graph has one 16-bit point per degree from -35 to 15. The last point has index 15 + 35 =
    // 50 and so lies at byte 100.
    EXPECT_EQ(rig.Tag("Graph2High").Value().AsInt64(), test::RT2010TestInt16(r2.Graph, 100));

    // The requests carry the numbers of their blocks.
    const auto setPoints = sim.RequestsOf(17);
    ASSERT_EQ(setPoints.size() >= 2, true);
    // Regulators are counted from zero on the wire while the day number goes as it is: the
    // holidays of regulator 2 are 1, 8.
    EXPECT_TRUE(std::any_of(setPoints.begin(), setPoints.end(), [](const auto& r) { return r.Data == TBytes{1, 8}; }));
    const auto graph = sim.RequestsOf(19);
    // The data are the regulator, the first point and the number of points. The 51 points are read
    // in two blocks, 25 from point 0 and 26 from point 25.
    EXPECT_TRUE(std::any_of(graph.begin(), graph.end(), [](const auto& r) { return r.Data == TBytes{0, 0, 25}; }));
    EXPECT_TRUE(std::any_of(graph.begin(), graph.end(), [](const auto& r) { return r.Data == TBytes{1, 25, 26}; }));
    EXPECT_EQ(sim.RequestsOf(23).front().Data, TBytes{3});
    EXPECT_EQ(rig.Counter("BadPackets"), 0u);
}

// Several fields share one record and the regulator accepts only the whole, so the device reads
// the record, changes one field and sends it back. The test compares the regulator's memory before
// and after to show that the neighbours kept their values.
TEST(RT2010DeviceTest, AWriteChangesOnlyTheFieldsWrittenAfterAFreshReadOfTheRecord)
{
    struct TCase {
        const char* IntName;
        Variant Value;
        uint8_t ReadCmd; // 0: the write goes without a read
        uint8_t WriteCmd;
        // Only the leading bytes are fixed here, since the rest repeats what was just read. An
        // empty list leaves the size as the only check on the data.
        TBytes DataStart;
        size_t DataSize;
    };
    // The sizes are the address bytes plus the record: settings 1 + 37, a day of set points 2 +
    // 30, graph blocks 3 + 25 * 2 = 53 and 3 + 26 * 2 = 55. A sensor write is 5 bytes, its number
    // and the two 16-bit coefficients. Zero degrees is point 35, hence the second block. Serial
    // number 4660 is 0x1234 and goes low byte first.
    const std::vector<TCase> cases = {
        {"Настройки регулятора №2.Режим", Variant(7), 25, 26, {0x01, 0x07}, 38},
        {"Настройки регулятора №1.Мёртвое время", Variant(65000), 25, 26, {0x00}, 38},
        {"График обратной воды регулятора №1.Tнар = 0", Variant(-12), 19, 20, {0x00, 0x19, 0x1A}, 55},
        {"График обратной воды регулятора №2.Tнар = -30", Variant(77), 19, 20, {0x01, 0x00, 0x19}, 53},
        {"Дата и время.Минута", Variant(45), 11, 12, {0x30, 0x45, 0x09, 0x03, 0x21, 0x06, 0x24}, 7},
        {"Уставки на среда регулятора №2.Значение №6", Variant(-300), 17, 18, {0x01, 0x03}, 32},
        {"Уставки на среда регулятора №2.Реле №1", Variant(true), 17, 18, {0x01, 0x03}, 32},
        {"Состояние реле регулятора №2.Минимальное время работы реле", Variant(1234), 13, 14, {0x01}, 12},
        {"Массив праздничных дней.День №16", Variant(31), 15, 16, {}, 32},
        {"Коэффициенты термодатчиков.b №9", Variant(-2), 23, 24, {0x08, 0xFE, 0xFF}, 5},
        {"Общие параметры.Серийный номер", Variant(4660), 0, 8, {0x34, 0x12}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.IntName);
        // Each case gets a new rig, so no record read or written by an earlier case can hide a
        // missing read.
        TRT2010Rig rig(std::vector<TTagRow>{{"W", c.IntName}});
        rig.Engine.Start();
        const TBytes before = test::RT2010TestRecords(rig.Sim().Image());
        // Written before the first read: the image of the device is still zero.
        auto task = rig.Write({{"W", c.Value}});
        ASSERT_TRUE(rig.WaitReady(*task));
        EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
        const auto requests = rig.Sim().Requests();
        const auto write = std::find_if(requests.begin(), requests.end(), [&](const auto& r) { return r.Cmd == c.WriteCmd; });
        ASSERT_NE(write, requests.end());
        if (c.ReadCmd != 0) {
            // Guards the step back to the previous request: if the write came first, there would
            // be nothing before it.
            ASSERT_NE(write, requests.begin());
            EXPECT_EQ(std::prev(write)->Cmd, c.ReadCmd) << "the record is read right before it is written";
        }
        EXPECT_EQ(write->Data.size(), c.DataSize);
        EXPECT_TRUE(std::equal(c.DataStart.begin(), c.DataStart.end(), write->Data.begin()));

        // Exactly the written field changed on the regulator.
        const TBytes after = test::RT2010TestRecords(rig.Sim().Image());
        std::vector<size_t> changed;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i])
                changed.push_back(i);
        EXPECT_FALSE(changed.empty());
        // A 16-bit field may change in one byte or in both, depending on the old value. One or two
        // changed positions are therefore accepted, and two must be neighbours.
        EXPECT_LE(changed.size(), 2u);
        if (changed.size() == 2)
            EXPECT_EQ(changed[1], changed[0] + 1) << "one 16-bit field";
    }
}

// Hour and minute lie in the same set point record, so one read and one write must serve both,
// while the year needs a write of the clock. Each tag still gets its own result.
TEST(RT2010DeviceTest, SeveralFieldsOfOneRecordGoInOneWrite)
{
    TRT2010Rig rig({{"H", "Уставки на все дни регулятора №1.Час №2"},
                    {"M", "Уставки на все дни регулятора №1.Минута №2"},
                    {"Y", "Дата и время.Год"}});
    rig.Engine.Start();
    auto task = rig.Write({{"H", Variant(6)}, {"M", Variant(30)}, {"Y", Variant(27)}});
    ASSERT_TRUE(rig.WaitReady(*task));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(task->GetWriteTask(1)->Error, S_OK);
    EXPECT_EQ(task->GetWriteTask(2)->Error, S_OK);
    ASSERT_EQ(rig.Sim().RequestsOf(18).size(), 1u);
    const auto image = rig.Sim().Image();
    EXPECT_EQ(image.Regulators[0].SetPoints[0][5], 6);
    EXPECT_EQ(image.Regulators[0].SetPoints[0][6], 30);
    // The simulator's image keeps the clock in plain binary, so 27 is expected here although the
    // wire carries 0x27.
    EXPECT_EQ(image.Clock[6], 27);
    EXPECT_EQ(image.Clock[0], 30) << "the clock is sent as just read";
}

// Most values lie just outside the range of their field, such as 256 for a byte or hour 24. The
// task must still become ready, with an error, so that the client does not wait forever.
TEST(RT2010DeviceTest, ValuesThatDoNotFitTheirFieldAreRefusedAndNothingIsSent)
{
    const std::vector<std::pair<const char*, Variant>> cases = {
        {"Настройки регулятора №1.Режим", Variant(256)},
        {"Настройки регулятора №1.KP", Variant(40000)},
        {"Настройки регулятора №1.Период архивации", Variant(-1)},
        {"Настройки регулятора №1.Период архивации", Variant(65536)},
        {"Дата и время.Секунда", Variant(60)},
        {"Дата и время.Час", Variant(24)},
        {"Дата и время.День", Variant(0)},
        {"Дата и время.Месяц", Variant(13)},
        {"Дата и время.Год", Variant(100)},
        {"Общие параметры.Серийный номер", Variant(70000)},
        {"Общие параметры.Комментарий", Variant("котёл \xE6\x97\xA5")}, // a character windows-1251 lacks
    };
    for (const auto& [intName, value] : cases) {
        SCOPED_TRACE(intName);
        TRT2010Rig rig(std::vector<TTagRow>{{"W", intName}});
        rig.Engine.Start();
        auto task = rig.Write({{"W", value}});
        ASSERT_TRUE(rig.WaitReady(*task));
        EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
        // Reads have odd command numbers and the matching writes are one higher. The exceptions
        // are 6, which reads the state, and 2, the echo probe; any other even command would mean
        // that something was written.
        for (const auto& request : rig.Sim().Requests())
            EXPECT_TRUE(request.Cmd % 2 == 1 || request.Cmd == 6 || request.Cmd == 2) << int(request.Cmd);
    }
}

TEST(RT2010DeviceTest, ALongCommentIsCutToItsFieldWithZerosAfterTheText)
{
    TRT2010Rig rig(std::vector<TTagRow>{{"C", "Общие параметры.Комментарий"}});
    rig.Engine.Start();
    auto task = rig.Write({{"C", Variant(std::string(40, 'x'))}});
    ASSERT_TRUE(rig.WaitReady(*task));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    ASSERT_EQ(rig.Sim().RequestsOf(10).size(), 1u);
    // The field is 32 bytes, and a text that fills it is sent without a closing zero.
    EXPECT_EQ(rig.Sim().RequestsOf(10)[0].Data, TBytes(32, 'x'));

    auto shortTask = rig.Write({{"C", Variant("ab")}});
    ASSERT_TRUE(rig.WaitReady(*shortTask));
    TBytes expected(32, 0);
    expected[0] = 'a';
    expected[1] = 'b';
    // The second text is shorter than the first, so the zeros prove that nothing of the old one
    // stays in the field. The last request is taken because the long comment's write is still in
    // the list.
    EXPECT_EQ(rig.Sim().RequestsOf(10).back().Data, expected);
}

// Without a fresh record the device cannot know the neighbouring fields, and sending the record
// anyway would overwrite them. The write has to fail instead.
TEST(RT2010DeviceTest, AWriteWhoseRecordCannotBeReadFailsAndSendsNothing)
{
    TRT2010Rig rig(std::vector<TTagRow>{{"K", "Настройки регулятора №1.KI"}});
    // Silent before the start, so the device has never read this record. The simulator goes on
    // recording requests, which lets the attempts be counted.
    rig.Sim().SetSilent(true);
    rig.Engine.Start();
    auto task = rig.Write({{"K", Variant(5)}});
    ASSERT_TRUE(rig.WaitReady(*task));
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_TRUE(rig.Sim().RequestsOf(26).empty());
    // One request and three repeats make four. The bound is a minimum because ordinary polling
    // asks for the same record.
    EXPECT_GE(rig.Sim().RequestsOf(25).size(), 4u) << "the read was tried as often as the block allows";

    // A write while the line is down fails as well.
    rig.Sim().SetSilent(false);
    rig.Main->SetLineUp(false);
    // Both lines have to go down, or the device would still have the reserve line to work through.
    rig.Reserve->SetLineUp(false);
    auto down = rig.Write({{"K", Variant(6)}});
    ASSERT_TRUE(rig.WaitReady(*down));
    EXPECT_EQ(down->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_TRUE(rig.Sim().RequestsOf(26).empty());
}

TEST(RT2010DeviceTest, ACancelledWriteIsNeverSentLater)
{
    TRT2010Rig rig(std::vector<TTagRow>{{"K", "Настройки регулятора №1.KI"}, {"Y", "Дата и время.Год"}});
    rig.Sim().SetSilent(true);
    rig.Engine.Start();
    // The write is given the address of this flag, so the flag has to stay alive until the task is
    // ready.
    std::atomic<bool> cancel{false};
    auto task = rig.Engine.Write(rig.Tag("K"), Variant(9), &cancel);
    // Waits until the read that precedes the write is under way, because cancelling at that moment
    // is what the test is about.
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Sim().RequestsOf(25).empty(); }));
    // The client gives up while the record is still being asked for, and
    // its next write is already waiting.
    cancel = true;
    auto next = rig.Write({{"Y", Variant(30)}});
    rig.Sim().SetSilent(false);
    // A cancelled task must become ready as well; what error it carries is not checked here.
    ASSERT_TRUE(rig.WaitReady(*task));
    ASSERT_TRUE(rig.WaitReady(*next));
    EXPECT_EQ(next->GetWriteTask(0)->Error, S_OK);
    // Leaves time for a late write. A single check right after the second task could miss one that
    // is still queued.
    rig.Engine.RunFor(3000);
    EXPECT_TRUE(rig.Sim().RequestsOf(26).empty());
    EXPECT_NE(test::RT2010TestInt16(rig.Sim().Image().Regulators[0].Settings, 4), 9);
}

TEST(RT2010DeviceTest, RecordsOfTheWrongLengthChangeNothing)
{
    struct TCase {
        const char* IntName;
        uint8_t Cmd;
        size_t Size; // the data the regulator answers with instead
    };
    // Each size is near the true one: the state has 28 bytes, settings 37, relays 11, the clock 7,
    // holidays 32, a sensor 7, a day of set points 30 and the serial number 2. Both shorter and
    // longer answers have to be rejected.
    const std::vector<TCase> cases = {
        {"Состояние регулятора №1.Температура прямой воды", 6, 27},
        {"Состояние регулятора №1.Температура прямой воды", 6, 29},
        {"Настройки регулятора №2.KP", 25, 36},
        {"Состояние реле регулятора №1.Режим работы реле", 13, 12},
        {"График обратной воды регулятора №1.Tнар = -35", 19, 49}, // 25 points need 50
        {"Дата и время.Час", 11, 6},
        {"Массив праздничных дней.День №1", 15, 31},
        {"Коэффициенты термодатчиков.b №2", 23, 8},
        {"Уставки на вторник регулятора №1.Час №1", 17, 29},
        {"Общие параметры.Серийный номер", 7, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.IntName);
        TRT2010Rig rig(std::vector<TTagRow>{{"T", c.IntName}});
        rig.Engine.Start();
        // A good read comes first, so there are real values that a bad answer could overwrite.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T").Quality() == OPC_QUALITY_GOOD; }));
        const Variant before = rig.Tag("T").Value();
        // Copied, because the device's own buffer is the thing that might change.
        const TBytes image(rig.Device->Regulator(1).begin(), rig.Device->Regulator(1).end());
        const TRT2010Clock clock = rig.Device->Clock();
        rig.MainRegulator.Spoil = [&](const TBytes& answer) {
            // Byte 2 of the frame is the command, so answers to other commands pass unchanged. The
            // replacement is a properly built frame with the right address and command; the length
            // of its data is the only thing wrong with it.
            return answer[2] == c.Cmd ? test::RT2010TestFrame(1, c.Cmd, TBytes(c.Size, 0x5A)) : answer;
        };
        rig.Engine.Advance(1000);
        // A well-formed frame with unusable data gives device failure, unlike a damaged frame,
        // which gives communication failure.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T").Quality() == OPC_QUALITY_DEVICE_FAILURE; }));
        EXPECT_EQ(rig.Tag("T").Value().AsInt64(), before.AsInt64());
        EXPECT_EQ(TBytes(rig.Device->Regulator(1).begin(), rig.Device->Regulator(1).end()), image);
        EXPECT_EQ(rig.Device->Clock(), clock);
        EXPECT_EQ(rig.Counter("BadPackets"), 4u) << "the answer and its three repeats";
    }
}

// With writepoll on, the record is read back after the write; with it off, the tag takes the
// written value without another request. In both cases the tag and the regulator must end at -55.
TEST(RT2010DeviceTest, AfterAWriteTheRecordIsReadAgainOrTheWrittenValueShown)
{
    for (const bool writePoll : {true, false}) {
        SCOPED_TRACE(writePoll);
        TRT2010Rig rig(std::vector<TTagRow>{{"K", "Настройки регулятора №1.KI"}},
                       std::string("id=\"1\" writepoll=\"") + (writePoll ? "1" : "0") + "\"");
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("K").Quality() == OPC_QUALITY_GOOD; }));
        auto task = rig.Write({{"K", Variant(-55)}});
        // The clock stands still: only the write can make the record due.
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }));
        EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
        // The extra passes let a repeated read go out and be answered before the requests are
        // examined.
        rig.Engine.Passes(3);
        const auto requests = rig.Sim().Requests();
        const auto write = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.Cmd == 26; });
        ASSERT_NE(write, requests.end());
        // The search starts after the write because the fresh read before it has the same command
        // and would otherwise be counted.
        const bool readAgain =
            std::any_of(std::next(write), requests.end(), [](const auto& r) { return r.Cmd == 25; });
        EXPECT_EQ(readAgain, writePoll);
        EXPECT_EQ(rig.Tag("K").Value().AsInt64(), -55);
        EXPECT_EQ(test::RT2010TestInt16(rig.Sim().Image().Regulators[0].Settings, 4), -55);
    }
}

// The two causes have different qualities: uncertain while polling is switched off, not connected
// when both lines are down. Every tag must be marked, also those of records that were not being
// asked for at that moment.
TEST(RT2010DeviceTest, LosingTheLineOrTurningPollingOffMarksEveryTag)
{
    TRT2010Rig rig(std::vector<TTagRow>{{"S", "Общие параметры.Серийный номер"},
                                        {"T", "Состояние регулятора №2.Дельта"}});
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T").Quality() == OPC_QUALITY_GOOD; }));
    {
        // The lock covers only the setting of the value and is released before the device is told
        // to look at its system tags.
        TDeviceLockGuard lock;
        rig.System("Enable").SetWriteValue(Variant(false));
    }
    rig.Device->SystemTagTouched();
    rig.Engine.Passes(2);
    EXPECT_EQ(rig.Tag("S").Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_EQ(rig.Tag("T").Quality(), OPC_QUALITY_UNCERTAIN);
    const size_t sent = rig.Sim().Requests().size();
    // Five polling periods pass, so a device that was still polling would certainly have sent
    // something.
    rig.Engine.RunFor(5000);
    EXPECT_EQ(rig.Sim().Requests().size(), sent) << "nothing is polled while disabled";

    {
        TDeviceLockGuard lock;
        rig.System("Enable").SetWriteValue(Variant(true));
    }
    rig.Device->SystemTagTouched();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T").Quality() == OPC_QUALITY_GOOD; }));
    rig.Main->SetLineUp(false);
    rig.Reserve->SetLineUp(false);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T").Quality() == OPC_QUALITY_NOT_CONNECTED; }));
    EXPECT_EQ(rig.Tag("S").Quality(), OPC_QUALITY_NOT_CONNECTED);
}

TEST(RT2010DeviceTest, SpoiledAnswersAreLoggedCountedAndRetried)
{
    struct TCase {
        const char* Text;
        std::function<TBytes(const TBytes&)> Spoil;
    };
    // The serial number is the only tag, so the expected answer has address 1 and command 7. Each
    // function breaks one property of it: the checksum, the byte stuffing (0xDB opens an escape
    // that nothing completes), the start of the frame, the address, the command or the length.
    const std::vector<TCase> cases = {
        {"Несовпадение контрольной суммы!", [](TBytes a) { a.back() ^= 1; return a; }},
        {"Некорректная последовательность в символах стаффинга!", [](TBytes a) { a.push_back(0xDB); return a; }},
        {"Некорректная последовательность в символах стаффинга!", [](const TBytes& a) { return TBytes(a.begin() + 1, a.end()); }},
        {"Пришёл ответ от устройства с другим номером!", [](const TBytes&) { return test::RT2010TestFrame(2, 7, {1, 2}); }},
        {"Несовпадение кодов комманд в запросе и ответе!", [](const TBytes&) { return test::RT2010TestFrame(1, 9, {1, 2}); }},
        {"Несоответствие размера принятых данных с размером указанным в пакете!",
         [](TBytes a) { a.push_back(0x00); return a; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        test::TAppLogCapture log;
        TRT2010Rig rig(std::vector<TTagRow>{{"S", "Общие параметры.Серийный номер"}});
        // Spoiled before the start, so no good answer arrives and the counter of good packets has
        // to stay at zero.
        rig.MainRegulator.Spoil = c.Spoil;
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("S").Quality() == OPC_QUALITY_COMM_FAILURE; }));
        EXPECT_EQ(rig.Sim().RequestsOf(7).size(), 4u) << "sent once and repeated three times";
        EXPECT_EQ(rig.Counter("BadPackets"), 4u);
        EXPECT_EQ(rig.Counter("GoodPackets"), 0u);
        EXPECT_GE(log.Count(std::string("Устройство: Reg, ") + c.Text), 4u);
    }
}

TEST(RT2010DeviceTest, TheEchoProbeMarksTheReserveLineAndTheIDTagReaddresses)
{
    TRT2010Rig rig({{"S", "Общие параметры.Серийный номер"}}, "id=\"1\" trycount=\"1\" trydelay=\"500\"");
    rig.Engine.Start();
    // The reserve line carries no polling while the main line works, so the echo probe is what
    // tells whether a regulator is there.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.System("ResConnected").Value().AsBoolean(); }));
    const auto probes = rig.ReserveRegulator.Regulator.Requests();
    ASSERT_FALSE(probes.empty());
    for (const auto& probe : probes) {
        EXPECT_EQ(probe.Cmd, 2);
        EXPECT_EQ(probe.Data, (TBytes{'Q', 'u', 'a', 'r', 'n', 0}));
    }
    rig.ReserveRegulator.Regulator.SetSilent(true);
    // The clock moves on by a full probe period; until the next probe is due, the silence would go
    // unnoticed.
    rig.Engine.Advance(TWAKEDevice::kProbePeriod);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.System("ResConnected").Value().AsBoolean(); }));

    // A client writes another address: the next requests carry it.
    {
        TDeviceLockGuard lock;
        rig.System("ID").SetWriteValue(Variant(static_cast<unsigned char>(5)));
    }
    rig.Device->SystemTagTouched();
    // Requests sent earlier under address 1 stay in the list, so only the last one is examined.
    ASSERT_TRUE(rig.RunUntil([&] {
        const auto requests = rig.Sim().Requests();
        return !requests.empty() && requests.back().Address == 5;
    }));
}

// The clone is taken from the loaded device and not from the first one, so it shows both that
// loading restored everything and that cloning passes it on.
TEST(RT2010DeviceTest, SettingsAndTagsSurviveSaveLoadAndCloning)
{
    TRT2010Rig rig({{"S", "Общие параметры.Серийный номер"}, {"Gone", "Нет такой группы.Нет"}},
                   "id=\"7\" trycount=\"5\" trydelay=\"1234\"");
    EXPECT_EQ(rig.Device->Tags().Count(), 1) << "a tag bound to no parameter is dropped";
    EXPECT_EQ(rig.Device->GetIDString(), "7");
    EXPECT_EQ(rig.Device->GetDeviceTypeString(), "Терморегулятор РТ-2010");
    pugi::xml_document doc;
    rig.Device->SaveSettings(doc.append_child("device"));
    const std::unique_ptr<TDevice> loaded = rig.Engine.Configuration().CreateDevice("rt2010");
    loaded->LoadSettings(doc.child("device"));
    const std::unique_ptr<TDevice> clone = loaded->CloneSelf();
    for (TDevice* device : {loaded.get(), clone.get()}) {
        auto* rt = dynamic_cast<TRT2010Device*>(device);
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->ID(), 7);
        EXPECT_EQ(rt->TryCount(), 5u);
        EXPECT_EQ(rt->TryDelay(), 1234u);
        ASSERT_EQ(rt->Tags().Count(), 1);
        const auto* tag = dynamic_cast<const TWAKETag*>(rt->Tags().GetItem(0));
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->InternalName(), "Общие параметры.Серийный номер");
        // The serial number is an unsigned 16-bit value, the same limit that makes a write of
        // 70000 fail.
        EXPECT_EQ(tag->vType(), VT_UI2);
        EXPECT_FALSE(tag->OnlyForRead());
    }
    // The table in its group order, about seven hundred rows.
    const auto* rt = dynamic_cast<TRT2010Device*>(loaded.get());
    EXPECT_EQ(rt->Params().Count(), 696);
    ASSERT_EQ(rt->ParamsGroups().size(), 30u);
    EXPECT_EQ(rt->ParamsGroups()[9], "Коэффициенты термодатчиков");
    // Nine day tables for each regulator follow the sensors at 9: all days, seven weekdays and
    // holidays. Those of regulator 1 start at 10 and those of regulator 2 at 19, which leaves 28
    // and 29 for the graphs.
    EXPECT_EQ(rt->ParamsGroups()[19], "Уставки на все дни регулятора №2");
    EXPECT_EQ(rt->ParamsGroups()[29], "График обратной воды регулятора №2");
    const TParam* dow = rt->Params().FindParam("Дата и время.День недели");
    ASSERT_NE(dow, nullptr);
    EXPECT_EQ(dow->WriteBlock(), nullptr) << "the regulator keeps its day of week";
}

} // namespace quarn
