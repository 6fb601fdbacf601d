// Archive reads as the OPC HDA layer hands them over: operations added from
// the test's thread, served on the polling thread record by record from a
// controller played on loopback TCP; and the interval arithmetic.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/DeviceFactory.h"
#include "engine/channels/EthernetChannel.h"
#include "platform/MainThreadQueue.h"
#include "tests/drivers/modbus/abak/AbakController.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/PtyPeer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {
namespace {

using test::TAbakController;
using test::WaitUntil;
// Upper limit for a wait. It has to stay above the 200 given as archivetime by default and below
// the 60000 used by the cancel test, where an operation must not end by its own timeout.
constexpr int kWaitMs = 10000;

// Seconds and milliseconds are zero, so expected times fall on whole minutes.
TDateTime At(int year, int month, int day, int hour, int minute = 0)
{
    return EncodeDateTime({year, month, day, hour, minute, 0, 0});
}

// Times are compared as text to the minute. A sum of steps may lie a hair below the whole minute
// and would then decode as the minute before, 10:59 in place of 11:00; the small addition lifts it
// over the edge. Seconds are dropped, so two times within one minute give the same text.
std::string Text(TDateTime time)
{
    const TDateTimeParts p = DecodeDateTime(time + 1e-9);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute);
    return text;
}

// Start is the interval's beginning and Next one step after it. With contract hour 10 the two-hour
// intervals begin at 10:00, 12:00 and so on, so 11:20 falls to 10:00 and 12:20 to 12:00. A day's
// start can lie after the time asked about: midnight of 1 March gives 10:00 of the same date. A
// shift steps by twelve hours, and a month from 31 January ends on 29 February, as 2024 is a leap
// year.
TEST(AbakPeriods, StartAndStepOfIntervals)
{
    const struct {
        TAbakPeriod Period;
        TDateTime Time;
        uint16_t ContractHour;
        const char* Start;
        const char* Next;
    } cases[] = {
        {apHour, At(2024, 3, 15, 10, 30), 0, "15.03.2024 10:00", "15.03.2024 11:00"},
        {ap2Hour, At(2024, 3, 15, 11, 20), 10, "15.03.2024 10:00", "15.03.2024 12:00"},
        {ap2Hour, At(2024, 3, 15, 12, 20), 10, "15.03.2024 12:00", "15.03.2024 14:00"},
        {apDay, At(2024, 3, 1, 0), 10, "01.03.2024 10:00", "02.03.2024 10:00"}, // the date is kept
        {apShift, At(2024, 3, 1, 5), 0, "01.03.2024 05:00", "01.03.2024 17:00"},
        {apMonth, At(2024, 1, 31, 5), 0, "31.01.2024 05:00", "29.02.2024 05:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Start);
        const TDateTime start = AbakPeriodStart(c.Period, c.Time, c.ContractHour);
        EXPECT_EQ(Text(start), c.Start);
        // The step is taken from the computed start and not from Time, so a wrong start shows up
        // here as well.
        EXPECT_EQ(Text(AbakPeriodStep(1, c.Period, start)), c.Next);
        if (c.Period != apMonth) // a month step clamps the day and cannot be undone
            EXPECT_EQ(CompareAbakTimes(AbakPeriodStep(-1, c.Period, AbakPeriodStep(1, c.Period, start)), start), 0);
    }
}

// GoogleTest builds a new fixture for each test, so the controller, its command log and the
// configuration start afresh every time. What lives outside the fixture, the parameter list and
// the parameter file, is set up again by the constructor.
class AbakArchiveTest : public ::testing::Test {
protected:
    // The parameter file and the driver's registration have to be in place before a test calls
    // CreateDevice. The clock is given as hour, minute, second, day, month and two-digit year: 15
    // March 2024, 10:05. The expected records of reads without an end time follow from it.
    AbakArchiveTest()
    {
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
        RegisterModbusDriver();
        State.SetEngine(&Config);
        Controller.SetClock(10, 5, 0, 15, 3, 24);
    }
    // The sequence is stopped before the devices are cleared, because the polling thread works on
    // them. The check is needed since a test that never calls Start has no thread to stop.
    ~AbakArchiveTest() override
    {
        if (State.ProcessThreadRunning())
            State.StopSequence();
        Config.Devices().Clear();
        XParamsList().Clear();
    }

    // Builds one channel to the loopback controller and one device on it, starts polling and
    // returns once the device has read the controller's clock. The attributes go into the device's
    // XML as they are and replace the default as a whole: a caller that passes only archivetime
    // also drops contracthour.
    TAbakDevice& Start(const std::string& attributes = "archivetime=\"200\" contracthour=\"10\"")
    {
        auto* channel = new TEthernetChannel;
        channel->SetName("Net");
        channel->SetHost("127.0.0.1");
        channel->SetPort(Controller.Port());
        channel->SetReconnectPeriod(100);
        channel->SetTimeout(300);
        channel->SetInterval(1);
        channel->SetDelay(0);
        // The channel is added before the device loads its settings, which refer to it by the name
        // Net.
        Config.Channels().Add(channel);
        pugi::xml_document doc;
        const std::string xml = "<device type=\"abakplus\" name=\"T\" channel=\"Net\" id=\"1\" period1=\"100\" "
                                "trycount=\"1\" trydelay=\"100\" " + attributes + "/>";
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        std::unique_ptr<TDevice> made = CreateDevice("abakplus");
        made->SetChannelsList(&Config.Channels());
        made->LoadSettings(doc.child("device"));
        // The unique_ptr gives the device up here, so it outlives this method and the returned
        // reference stays usable until the fixture is torn down.
        auto* device = dynamic_cast<TAbakDevice*>(made.release());
        Config.Devices().Add(device);
        // Started last: from here on the polling thread uses the channel and the device, so their
        // settings must be complete.
        State.StartSequence(false);
        // A device that has not answered yet fails every read.
        EXPECT_TRUE(WaitUntil([&] { return device->Connected() && device->AbakDateTime() != 0; }, kWaitMs));
        return *device;
    }

    // The prefix holds the device name T from the XML in Start, so this finds tags of that device
    // only. A wrong path throws, which fails the test with the path in its message instead of
    // going on with a null tag. Tests that need the archive number, period or offset cast the
    // result further.
    static THistoryTag* Archive(TAbakDevice& device, const std::string& path)
    {
        auto* tag = dynamic_cast<THistoryTag*>(device.HistoryTags().FindTagByFullName("T.Архивы." + path));
        if (!tag)
            throw std::runtime_error("no history tag " + path);
        return tag;
    }

    // Handed over from this thread and waited for, as the HDA layer does.
    static bool Read(TAbakDevice& device, THistoryOperation& operation, int timeoutMs = kWaitMs)
    {
        // The device gets the operation's address and fills it in on the polling thread, so the
        // operation has to stay alive until Ready() is true, and its results are looked at only
        // after that.
        device.AddHistoryOperation(&operation);
        return WaitUntil([&] { return operation.Ready(); }, timeoutMs);
    }

    // Keeps the order of the set, so comparing the result checks the order of the records too. An
    // empty set gives an empty vector.
    static std::vector<std::string> Stamps(const THistoryValuesSet& set)
    {
        std::vector<std::string> stamps;
        for (int i = 0; i < set.ValuesCount(); ++i)
            stamps.push_back(Text(set.GetValue(i)->TimeStamp));
        return stamps;
    }

    // Members are destroyed from the bottom up: Config goes before State, which was given a
    // pointer to it. That is one more reason for the destructor to stop the sequence first. The
    // controller and the log outlive both.
    test::TAppLogCapture Log;
    TAbakController Controller;
    TAppState State{CreateMainThreadQueue()};
    TConfiguration Config;
};

TEST_F(AbakArchiveTest, TheTreeNamesEveryArchive)
{
    TAbakDevice& device = Start();
    EXPECT_EQ(device.HistoryTags().Count(), 1467);
    const struct {
        const char* Path;
        uint16_t Number;
        TAbakArchiveType Type;
        TAbakPeriod Period;
        uint16_t Offset;
    } cases[] = {
        {"Линии.Линия №1.Почасовые архивы.Vru", 2, atLine, apHour, 0},
        {"Линии.Линия №12.Посуточные архивы.MnettoSumm", 13, atLine, apDay, 13},
        {"Компонентные составы.Компонентный состав №1.Двухчасовые архивы.Density", 14, atSostav, ap2Hour, 21},
        {"Плотномеры.Плотномер №6.Почасовые архивы.DensStC2", 31, atDensity, apHour, 4},
        {"Гигрометры.Гигрометр №3.Почасовые архивы.WaterDPContract", 40, atGygro, apHour, 3},
        {"Вискозиметры.Вискозиметр №1.Почасовые архивы.ViscDin", 37, atVisco, apHour, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        auto* tag = dynamic_cast<TAbakHistoryTag*>(Archive(device, c.Path));
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->ArchiveNum(), c.Number);
        EXPECT_EQ(tag->ArchiveType(), c.Type);
        EXPECT_EQ(tag->ArchivePeriod(), c.Period);
        EXPECT_EQ(tag->Offset(), c.Offset);
        EXPECT_EQ(tag->vType(), VT_R8);
    }
}

// A tree holds about 1,500 tags: each description is kept once for every
// device, while each tag's full name is its own.
TEST_F(AbakArchiveTest, TreesOfTwoDevicesShareTheirDescriptions)
{
    // The devices are neither configured nor started: the factory alone already gives them their
    // full tree of tags.
    std::unique_ptr<TDevice> first = CreateDevice("abakplus");
    std::unique_ptr<TDevice> second = CreateDevice("abakplus");
    ASSERT_EQ(first->HistoryTags().Count(), second->HistoryTags().Count());
    const struct {
        int Index;
        const char* Description;
    } cases[] = {{0, "Объем в рабочих условиях"}, {13, "Масса нетто, несбрасываемый накопитель"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        const TTag* a = first->HistoryTags().GetItem(c.Index);
        const TTag* b = second->HistoryTags().GetItem(c.Index);
        // A line has fourteen values per period, so index 0 meets its counterpart at 14 and index
        // 13 at 27.
        const TTag* nextLine = first->HistoryTags().GetItem(c.Index + 14);
        EXPECT_EQ(a->Description(), c.Description);
        // data() compares addresses and not text: equal pointers mean that one stored string
        // serves both tags.
        EXPECT_EQ(a->Description().data(), b->Description().data());
        EXPECT_EQ(a->Description().data(), nextLine->Description().data()) << "the same value of the next period";
        EXPECT_NE(a->FullName().data(), b->FullName().data());
    }
}

// Which records a read asks for, in which order, and what it returns.
TEST_F(AbakArchiveTest, ReadsAskForTheRecordsOfTheirSpan)
{
    TAbakDevice& device = Start();
    ASSERT_TRUE(WaitUntil([&] { return device.AbakDateTime() != 0; }, kWaitMs));
    const std::string hourly = "Линии.Линия №1.Почасовые архивы.";
    // A time of 0 means not given, a count of 0 no limit. A start inside an interval begins with
    // the next one: 10:30 gives 11:00, and midnight of 1 March gives 10:00 of 2 March, not of the
    // 1st. The end is left out unless Bound is set. With only an end and a count the read runs
    // backwards and includes the end. Without an end it stops at the controller's clock, 10:05, so
    // 10:00 comes last; an end that is given may lie past that clock.
    const struct {
        const char* Label;
        std::string Tag;
        TDateTime Start, End;
        uint32_t Count;
        bool Bound;
        std::vector<std::string> Records;
    } cases[] = {
        {"forward, bound off", hourly + "Pressure", At(2024, 3, 15, 10, 30), At(2024, 3, 15, 13), 0, false,
         {"15.03.2024 11:00", "15.03.2024 12:00"}},
        {"forward, bound on", hourly + "Pressure", At(2024, 3, 15, 10, 30), At(2024, 3, 15, 13), 0, true,
         {"15.03.2024 11:00", "15.03.2024 12:00", "15.03.2024 13:00"}},
        {"daily from midnight, contract hour 10", "Линии.Линия №1.Посуточные архивы.Vru", At(2024, 3, 1, 0),
         At(2024, 3, 4, 10), 0, false, {"02.03.2024 10:00", "03.03.2024 10:00"}},
        {"end time and count: backwards", hourly + "Vru", 0, At(2024, 3, 15, 12), 5, false,
         {"15.03.2024 12:00", "15.03.2024 11:00", "15.03.2024 10:00", "15.03.2024 09:00", "15.03.2024 08:00"}},
        {"up to the controller's clock", hourly + "Vru", At(2024, 3, 15, 8), 0, 0, false,
         {"15.03.2024 08:00", "15.03.2024 09:00", "15.03.2024 10:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // The controller's log grows over all cases, so each case looks only at the commands after
        // this point.
        const size_t before = Controller.Commands().size();
        THistoryOperation operation;
        auto* tag = dynamic_cast<TAbakHistoryTag*>(Archive(device, c.Tag));
        operation.AddValuesSet(1, tag);
        operation.SetStartTime(c.Start);
        operation.SetEndTime(c.End);
        operation.SetCount(c.Count);
        operation.SetBound(c.Bound);
        ASSERT_TRUE(Read(device, operation));
        EXPECT_TRUE(operation.Success());
        const THistoryValuesSet& set = *operation.GetItems(0);
        EXPECT_EQ(Stamps(set), c.Records);
        const std::vector<TAbakController::TCommand> commands = Controller.Commands();
        // One command per record, none repeated. This has to be an ASSERT, as the loop below
        // indexes the commands by record.
        ASSERT_EQ(commands.size() - before, c.Records.size());
        for (size_t i = 0; i < c.Records.size(); ++i) {
            const TAbakController::TCommand& command = commands[before + i];
            EXPECT_EQ(command.Number, tag->ArchiveNum());
            EXPECT_EQ(command.Kind, tag->ArchivePeriod());
            // The command carries the full year, unlike SetClock, which takes 24.
            EXPECT_EQ(Text(At(command.Year, command.Month, command.Day, command.Hour)), c.Records[i]);
            // A mismatch of the stamps above does not end the test, so a short set has to be
            // caught before GetValue.
            ASSERT_LT(i, static_cast<size_t>(set.ValuesCount()));
            // The expected value is worked out from the command and the tag's offset, so a value
            // from another record or another place in the record would not match.
            EXPECT_EQ(set.GetValue(static_cast<int>(i))->Value.AsDouble(), TAbakController::RecordValue(command, tag->Offset()));
            EXPECT_EQ(set.GetValue(static_cast<int>(i))->Quality, 192u);
        }
    }
}

// An advise kept for ten reports while the controller's clock moves on an
// hour between reports: each report asks for and holds only the records
// after the last one it was sent.
TEST_F(AbakArchiveTest, AnAdviseKeptForTenReportsSendsEachRecordOnce)
{
    TAbakDevice& device = Start();
    auto* tag = dynamic_cast<TAbakHistoryTag*>(Archive(device, "Линии.Линия №1.Почасовые архивы.Vru"));
    // The only state carried from one report to the next; the operation itself is new each time.
    TDateTime from = At(2024, 3, 15, 8);
    std::vector<std::string> stamps;
    for (int report = 0; report < 10; ++report) {
        SCOPED_TRACE(report);
        const size_t before = Controller.Commands().size();
        THistoryOperation operation;
        // Neither start nor end is set on the operation: the advise time of the values set alone
        // tells where to begin.
        operation.GetItems(operation.AddValuesSet(1, tag))->SetAdwiseTime(from);
        ASSERT_TRUE(Read(device, operation));
        EXPECT_TRUE(operation.Success());
        const std::vector<std::string> sent = Stamps(*operation.GetItems(0));
        // At 10:05 the first report holds 08:00, 09:00 and 10:00; each later one holds the single
        // hour the clock has gained. Being an ASSERT, it also keeps front() off an empty vector.
        ASSERT_EQ(sent.size(), report == 0 ? 3u : 1u);
        EXPECT_EQ(sent.front(), Text(from)) << "goes on right after the last report";
        EXPECT_EQ(Controller.Commands().size() - before, sent.size()) << "no record is asked for twice";
        stamps.insert(stamps.end(), sent.begin(), sent.end());
        // Serving the report has moved the advise time on to the next record due, 11:00 after the
        // first report.
        from = operation.GetItems(0)->AdwiseTime();
        // The controller's clock moves on an hour; the device has read it before the next report.
        const int hour = 11 + report;
        Controller.SetClock(static_cast<uint16_t>(hour), 5, 0, 15, 3, 24);
        // Without this wait the next report could be served against the old clock and come back
        // empty.
        ASSERT_TRUE(WaitUntil([&] { return device.AbakDateTime() == At(2024, 3, 15, hour, 5); }, kWaitMs));
    }
    // Three records from the first report and one from each of the other nine: 08:00 to 19:00
    // without a gap or a repeat.
    ASSERT_EQ(stamps.size(), 12u);
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i], Text(At(2024, 3, 15, 8 + static_cast<int>(i)))) << i;
}

// Tags of two archives are two batches; a record that says it is invalid
// counts but gives no sample.
TEST_F(AbakArchiveTest, TwoArchivesAreReadOneAfterTheOther)
{
    TAbakDevice& device = Start();
    // The 11:00 record of both lines is marked invalid, so it is asked for but missing from the
    // stamps below.
    Controller.SetInvalidHour(11);
    THistoryOperation operation;
    operation.AddValuesSet(1, Archive(device, "Линии.Линия №1.Почасовые архивы.Vru"));
    operation.AddValuesSet(2, Archive(device, "Линии.Линия №2.Почасовые архивы.Vru"));
    operation.AddValuesSet(3, Archive(device, "Линии.Линия №1.Почасовые архивы.Energy"));
    operation.SetStartTime(At(2024, 3, 15, 10));
    operation.SetEndTime(At(2024, 3, 15, 13));
    ASSERT_TRUE(Read(device, operation));
    EXPECT_TRUE(operation.Success());
    const std::vector<std::string> twoRecords = {"15.03.2024 10:00", "15.03.2024 12:00"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Stamps(*operation.GetItems(i)), twoRecords) << i;
    // Commands 0 to 2 belong to archive 2 and 3 to 5 to archive 3: the first batch is finished
    // before the second begins.
    const auto commands = Controller.Commands();
    ASSERT_EQ(commands.size(), 6u) << "three records per archive, the energy read with line 1";
    EXPECT_EQ(commands[0].Number, 2);
    EXPECT_EQ(commands[2].Number, 2);
    EXPECT_EQ(commands[3].Number, 3);
}

TEST_F(AbakArchiveTest, AReadFlagThatNeverClearsIsTakenAfterTheArchiveTime)
{
    TAbakDevice& device = Start();
    Controller.SetFlagReads(TAbakController::kNever);
    THistoryOperation operation;
    operation.AddValuesSet(1, Archive(device, "Линии.Линия №1.Почасовые архивы.Vru"));
    operation.SetStartTime(At(2024, 3, 15, 10));
    operation.SetEndTime(At(2024, 3, 15, 11));
    // Taken before the operation is handed over, so the measured time covers the whole read. The
    // span from 10:00 to 11:00 holds one record, hence one archive time of 200 ms as the least
    // duration.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(Read(device, operation));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
    EXPECT_GT(Controller.RecordReads(), 1) << "read again while the flag was set";
    // The record is still delivered although its flag stayed set.
    EXPECT_EQ(Stamps(*operation.GetItems(0)), std::vector<std::string>{"15.03.2024 10:00"});
}

// A cancelled read ends empty but successful; a lost line and an unknown
// clock end unsuccessfully.
TEST_F(AbakArchiveTest, CancelLostLineAndUnknownClock)
{
    // The archive time is far longer than kWaitMs, so within the waits below a read can end only
    // through the cancel flag or the lost line, not by giving up on the read flag.
    TAbakDevice& device = Start("archivetime=\"60000\"");
    ASSERT_TRUE(WaitUntil([&] { return device.AbakDateTime() != 0; }, kWaitMs));
    Controller.SetFlagReads(TAbakController::kNever);
    {
        // Declared before the operation, which keeps its address, and so destroyed after it.
        std::atomic<bool> cancel{false};
        THistoryOperation operation;
        operation.SetCancelFlag(&cancel);
        operation.AddValuesSet(1, Archive(device, "Линии.Линия №1.Почасовые архивы.Vru"));
        operation.SetStartTime(At(2024, 3, 15, 8));
        operation.SetEndTime(At(2024, 3, 15, 11));
        device.AddHistoryOperation(&operation);
        // By the second read the device is repeating a record whose flag is still set, so the
        // cancel arrives in the middle of the work and not before it.
        ASSERT_TRUE(WaitUntil([&] { return Controller.RecordReads() >= 2; }, kWaitMs));
        EXPECT_FALSE(operation.Ready());
        cancel = true;
        ASSERT_TRUE(WaitUntil([&] { return operation.Ready(); }, kWaitMs));
        EXPECT_TRUE(operation.Success());
        EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0);
    }
    {
        THistoryOperation operation;
        operation.AddValuesSet(1, Archive(device, "Линии.Линия №1.Почасовые архивы.Vru"));
        operation.SetStartTime(At(2024, 3, 15, 8));
        operation.SetEndTime(At(2024, 3, 15, 11));
        device.AddHistoryOperation(&operation);
        ASSERT_TRUE(WaitUntil([&] { return Controller.RecordReads() >= 4; }, kWaitMs));
        // The controller stops answering while the read is pending, so the operation ends through
        // the failed exchange, long before the archive time is over.
        Controller.SetSilent(true);
        ASSERT_TRUE(WaitUntil([&] { return operation.Ready(); }, kWaitMs));
        EXPECT_FALSE(operation.Success());
    }
    {
        // Month 13: the clock cannot be formed, and a read up to it cannot be served.
        Controller.SetClock(10, 5, 0, 15, 13, 24);
        // Lifted only after the clock was changed; otherwise the device could first read the old,
        // valid time.
        Controller.SetSilent(false);
        // The connection is checked as well, so that the failure below comes from the unknown
        // clock and not from the line.
        ASSERT_TRUE(WaitUntil([&] { return device.Connected() && device.AbakDateTime() == 0; }, kWaitMs));
        THistoryOperation operation;
        operation.AddValuesSet(1, Archive(device, "Линии.Линия №1.Почасовые архивы.Vru"));
        // No end time is set, so the read needs the controller's clock for its end.
        operation.SetStartTime(At(2024, 3, 15, 8));
        ASSERT_TRUE(Read(device, operation));
        EXPECT_FALSE(operation.Success());
    }
}

} // namespace
} // namespace quarn
