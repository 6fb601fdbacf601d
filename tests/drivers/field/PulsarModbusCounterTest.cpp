// The Pulsar counter over Modbus on the test engine against a simulated
// counter: its register table polled as values, clock bytes and coils, and
// history reads served from its archives batch by batch, handed over from
// another thread as the history server does.
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/DeviceFactory.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/field/PulsarModbusSimulator.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/DeviceElement.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/ScriptedChannel.h"
#include "tests/support/SimulatorLine.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <thread>

namespace quarn {

namespace {

using test::TBytes;
using test::TPulsarModbusSimulator;

// The strings go into the XML unescaped, so they must hold no quotes or ampersands. The intname is
// the group and the row of the counter's table joined by a dot. The tests pass type 4 for channel
// values, 18 for clock bytes and 11 for coils.
std::string ValueTag(const std::string& name, int type, const std::string& intName)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" period=\"500\" rperiod=\"500\"/>";
}

// One counter on one line in one engine. Counter is declared before Engine and so is destroyed
// after it, because the line inside the engine's configuration works on this very simulator.
struct TRig {
    TPulsarModbusSimulator Counter{1, false};
    test::TEngineFixture Engine;
    test::TSimulatorLine<TPulsarModbusSimulator>* Line = nullptr;
    TPulsarModbusCounter* Device = nullptr;
    // Read and Advise return references to these operations, so they are kept until the rig goes.
    // Growing the vector moves only the pointers, not the operations.
    std::vector<std::unique_ptr<THistoryOperation>> Operations;
    // Held by pointer because an atomic cannot be moved and the operation keeps the flag's
    // address.
    std::vector<std::unique_ptr<std::atomic<bool>>> Cancels;

    // The attributes are pasted into the device element, so a test can set maxregs or countertype.
    // V1 is present in every rig, ahead of the extra tags.
    explicit TRig(const std::string& attributes = "maxregs=\"20\"", const std::string& tags = "")
    {
        RegisterModbusDriver(); // the request pool the Modbus devices share
        RegisterPulsarDrivers();
        Line = new test::TSimulatorLine<TPulsarModbusSimulator>(Counter);
        // The device's XML refers to its channel by this name.
        Line->SetName("COM1");
        Engine.Configuration().Channels().Add(Line);
        const std::string xml =
            "<device type=\"pulsarpulsemodbuscounter\" name=\"PM\" channel=\"COM1\" id=\"1\" trycount=\"1\" "
            "trydelay=\"200\" " + attributes + "><groups><group name=\"G\" parent=\"\"/></groups><tags>" +
            ValueTag("V1", 4, "Текущие значения.Канал №1") + tags + "</tags></device>";
        // The device comes from the factory by its type name; the cast gives null if that name
        // yields another class.
        Device = dynamic_cast<TPulsarModbusCounter*>(
            &test::LoadDeviceElement(Engine.Configuration(), "pulsarpulsemodbuscounter", xml));
    }

    // Finds the history tag by archive group and channel number, and gives null when there is
    // none. The tests hand the result on unchecked, so the group must be spelled exactly as the
    // device names it.
    THistoryTag* Archive(const std::string& group, int channel) const
    {
        for (int i = 0; i < Device->HistoryTags().Count(); ++i) {
            TTag* tag = Device->HistoryTags().GetItem(i);
            if (tag->Group()->Name() == group && tag->Name() == "Канал №" + std::to_string(channel))
                return static_cast<THistoryTag*>(tag);
        }
        return nullptr;
    }
    TTag& Tag(const std::string& name) const
    {
        for (int i = 0; i < Device->Tags().Count(); ++i)
            if (Device->Tags().GetItem(i)->Name() == name)
                return *Device->Tags().GetItem(i);
        // Throwing makes a misspelled name fail the test at the lookup and lets the callers use a
        // plain reference.
        throw std::runtime_error("no tag " + name);
    }

    // A history read of the given tags, handed over from another thread; the
    // engine runs until it is Ready.
    THistoryOperation& Read(const std::vector<THistoryTag*>& tags, TDateTime start, TDateTime end, uint32_t count = 0,
                            bool cancelAfterCommand = false)
    {
        auto operation = std::make_unique<THistoryOperation>();
        operation->SetStartTime(start);
        operation->SetEndTime(end);
        operation->SetCount(count);
        operation->SetBound(true);
        // The sets are added in the order of the tags, so a read of one tag finds its samples in
        // set 0.
        for (size_t i = 0; i < tags.size(); ++i)
            operation->AddValuesSet(static_cast<uint32_t>(i), tags[i]);
        return Run(std::move(operation), cancelAfterCommand);
    }
    // One report of an advise, as the history server asks for it: no span,
    // each item going on from its time.
    THistoryOperation& Advise(const std::vector<std::pair<THistoryTag*, TDateTime>>& items)
    {
        // No start or end is set on the operation; the place to go on from is stored in each item
        // instead.
        auto operation = std::make_unique<THistoryOperation>();
        for (size_t i = 0; i < items.size(); ++i)
            operation->GetItems(operation->AddValuesSet(static_cast<uint32_t>(i), items[i].first))
                ->SetAdwiseTime(items[i].second);
        return Run(std::move(operation));
    }
    // Both Read and Advise end here. It takes over the operation, hands its address to the device
    // and drives the engine until the operation is Ready or the passes run out.
    THistoryOperation& Run(std::unique_ptr<THistoryOperation> operation, bool cancelAfterCommand = false)
    {
        Cancels.push_back(std::make_unique<std::atomic<bool>>(false));
        // The flag is attached before the handover, so the device does not meet the operation
        // without it.
        operation->SetCancelFlag(Cancels.back().get());
        THistoryOperation* raw = operation.get();
        Operations.push_back(std::move(operation));
        std::thread client([&] { Device->AddHistoryOperation(raw); });
        // Joining before the first pass means the handover is complete when the engine runs, which
        // keeps the order of events the same in every run.
        client.join();
        // The limit turns a read that does not end into a failed expectation rather than a hanging
        // test.
        for (int pass = 0; pass < 20000 && !raw->Ready(); ++pass) {
            // Cancelling waits for the first archive command so that the read is truly under way.
            // Commands() gathers everything since the rig began, so on a later read of the same
            // rig the flag would go up at the first pass.
            if (cancelAfterCommand && !Counter.Commands().empty())
                Cancels.back()->store(true);
            Engine.Pass();
            Engine.Advance(10);
        }
        // An ASSERT would not compile here, since it needs a function returning void.
        EXPECT_TRUE(raw->Ready());
        return *raw;
    }
};

TDateTime At(int year, int month, int day, int hour = 0) { return EncodeDateTime({year, month, day, hour, 0, 0, 0}); }

// The value the simulator keeps for an archive entry.
float Archived(int channel, long periods) { return static_cast<float>(channel * 100000 + periods); }

// A TDateTime counts days, and an hour is a fraction that a double cannot hold exactly, so the
// result is rounded, not truncated. Midnight on 14 December 2026 is 347 days on, hour 8328, and
// channel 3 then holds 308328.
long HoursSince2026(TDateTime time) { return std::lround((time - At(2026, 1, 1)) * 24); }

} // namespace

TEST(PulsarModbusCounterTest, RegisterTableValuesClockBytesAndCoils)
{
    TRig rig("maxregs=\"20\"", ValueTag("Year", 18, "Системное время.Год") +
                                   ValueTag("Month", 18, "Системное время.Месяц") +
                                   ValueTag("Second", 18, "Системное время.Секунда") +
                                   ValueTag("Diode2", 11, "Флаги контроллера.Ошибка диода №2") +
                                   ValueTag("V16", 4, "Текущие значения.Канал №16"));
    rig.Counter.SetFloat(0x20, 12.5f);
    // A float takes two registers, so channel 16 lies 15 times 2 registers after channel 1.
    rig.Counter.SetFloat(0x20 + 30, -3.25f);
    rig.Counter.SetCoil(17, true);
    rig.Engine.Start();
    rig.Engine.RunFor(2000);
    EXPECT_DOUBLE_EQ(rig.Tag("V1").Value().AsDouble(), 12.5);
    EXPECT_DOUBLE_EQ(rig.Tag("V16").Value().AsDouble(), -3.25);
    // The clock byte is shown as it is kept, 26 and not 2026.
    EXPECT_EQ(rig.Tag("Year").Value().AsInteger(), 26);
    EXPECT_EQ(rig.Tag("Month").Value().AsInteger(), 12);
    EXPECT_EQ(rig.Tag("Second").Value().AsInteger(), 30);
    EXPECT_TRUE(rig.Tag("Diode2").Value().AsBoolean());
    EXPECT_TRUE(rig.Tag("Diode2").OnlyForRead());
    // Sixteen channels with three archives each: hours, days and months.
    EXPECT_EQ(rig.Device->HistoryTags().Count(), 48);
}

TEST(PulsarModbusCounterTest, ArchivesOfAChannelInBatches)
{
    // Both ends of a range belong to it, so hours 0 to 23 are 24 samples. At 10 periods a batch,
    // 24 takes batches of 10, 10 and 4.
    const struct {
        const char* Group;
        TDateTime Start, End;
        int Type;
        size_t Samples;
        size_t Batches;
    } cases[] = {
        {"Часовые архивы", At(2026, 12, 14, 0), At(2026, 12, 14, 23), 1, 24, 3},
        {"Суточные архивы", At(2026, 11, 1), At(2026, 11, 30), 2, 30, 3},
        {"Архивы по месяцам", At(2025, 1, 1), At(2026, 12, 1), 3, 24, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Group);
        // A fresh rig for each archive keeps the earlier commands out of the counts below.
        TRig rig;
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive(c.Group, 3)}, c.Start, c.End);
        EXPECT_TRUE(read.Success());
        const THistoryValuesSet& set = *read.GetItems(0);
        ASSERT_EQ(set.ValuesCount(), static_cast<int>(c.Samples));
        EXPECT_DOUBLE_EQ(set.GetValue(0)->TimeStamp, c.Start);
        EXPECT_DOUBLE_EQ(set.GetValue(set.ValuesCount() - 1)->TimeStamp, c.End);
        EXPECT_EQ(set.GetValue(0)->Quality, OPC_QUALITY_GOOD);
        const std::vector<std::vector<uint16_t>> commands = rig.Counter.Commands();
        ASSERT_EQ(commands.size(), c.Batches) << "10 periods a batch with 20 registers";
        EXPECT_EQ(commands[0][6], c.Type << 8 | 3) << "type and channel";
        // The full 20 registers are read even for a last batch of 4 periods, so the surplus values
        // must not turn into samples.
        for (uint16_t regs : rig.Counter.ValueReads())
            EXPECT_EQ(regs, 20);
        if (c.Type == 1) {
            // The start is packed two fields to a word: the year from 2000 with the month, then
            // the day with the hour.
            EXPECT_EQ(commands[0][0], (26 << 8) | 12);
            EXPECT_EQ(commands[0][1], (14 << 8) | 0);
            // The end of a batch is its last period, not the one after it: ten hours from 0 end at
            // 9.
            EXPECT_EQ(commands[0][4], (14 << 8) | 9) << "start + 9 hours";
            // The expected value follows from the sample's own time, so a batch stored one hour
            // off would show up here.
            for (int i = 0; i < set.ValuesCount(); ++i)
                EXPECT_FLOAT_EQ(set.GetValue(i)->Value.AsDouble(), Archived(3, HoursSince2026(set.GetValue(i)->TimeStamp)));
        }
    }
}

TEST(PulsarModbusCounterTest, RangeCutsAndBatchSizes)
{
    {
        SCOPED_TRACE("125 registers: 124 read, 62 periods a batch");
        TRig rig("maxregs=\"125\"");
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Часовые архивы", 1)}, At(2026, 12, 10), At(2026, 12, 13));
        // Three days and the closing hour make 73 samples, read as 62 and 11.
        EXPECT_EQ(read.GetItems(0)->ValuesCount(), 73);
        EXPECT_EQ(rig.Counter.Commands().size(), 2u);
        EXPECT_EQ(rig.Counter.ValueReads().front(), 124);
    }
    {
        SCOPED_TRACE("a future end is cut at the counter's hour");
        TRig rig;
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Часовые архивы", 1)}, At(2026, 12, 15, 5), At(2027, 1, 1));
        // The counter's clock stands in hour 10 of 15 December, which leaves hours 5 to 10.
        ASSERT_EQ(read.GetItems(0)->ValuesCount(), 6);
        EXPECT_DOUBLE_EQ(read.GetItems(0)->GetValue(5)->TimeStamp, At(2026, 12, 15, 10));
    }
    {
        SCOPED_TRACE("a start after the counter's clock: no samples");
        TRig rig;
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Суточные архивы", 1)}, At(2026, 12, 20), At(2026, 12, 25));
        // A range wholly in the counter's future is an empty result, not an error, and no command
        // goes out for it.
        EXPECT_TRUE(read.Success());
        EXPECT_EQ(read.GetItems(0)->ValuesCount(), 0);
        EXPECT_TRUE(rig.Counter.Commands().empty());
    }
    // The depth is the number of hours the archive reaches back: 696 is 29 days and 1080 is 45.
    const struct {
        const char* CounterType;
        int Depth;
    } depths[] = {{"1", 696}, {"0", 1080}};
    for (const auto& d : depths) {
        SCOPED_TRACE(d.Depth);
        TRig rig(std::string("maxregs=\"125\" countertype=\"") + d.CounterType + "\"");
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        const TDateTime end = At(2026, 12, 15, 0);
        // Asking for 60 days exceeds both depths, so the start must be moved up, to 16 November
        // for 696 hours and to 31 October for 1080.
        THistoryOperation& read = rig.Read({rig.Archive("Часовые архивы", 2)}, end - 60, end);
        ASSERT_GT(read.GetItems(0)->ValuesCount(), 0);
        EXPECT_NEAR(read.GetItems(0)->GetValue(0)->TimeStamp, end - d.Depth / 24.0, 1e-6);
        const std::vector<uint16_t> first = rig.Counter.Commands().front();
        // Unpacks the start from the first command, to show that the cut is made before asking the
        // counter and not on the samples afterwards.
        const TDateTime started = EncodeDateTime({2000 + (first[0] >> 8), first[0] & 0xFF, first[1] >> 8, first[1] & 0xFF, 0, 0, 0});
        EXPECT_NEAR(started, end - d.Depth / 24.0, 1e-6);
    }
    {
        SCOPED_TRACE("maxregs 1 counts as 2: one period a batch, and the batches move on");
        // A float takes two registers: with one per request only the coil is polled.
        TRig rig("maxregs=\"1\"", ValueTag("Flag", 11, "Флаги контроллера.Признак автоперехода"));
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Суточные архивы", 1)}, At(2026, 12, 1), At(2026, 12, 3));
        EXPECT_EQ(read.GetItems(0)->ValuesCount(), 3);
        // Half of one register would be a batch of zero periods, which could not advance. Counted
        // as 2, it gives one day a batch, so three days take three commands.
        EXPECT_EQ(rig.Counter.Commands().size(), 3u);
    }
}

TEST(PulsarModbusCounterTest, NaNAndFailures)
{
    {
        SCOPED_TRACE("NaN is a Null sample of quality 64");
        TRig rig;
        // Marks the daily value of channel 1 for 2 December, the middle one of the three days
        // read.
        rig.Counter.SetNaN(2, 1, 2026, 12, 2, 0);
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Суточные архивы", 1)}, At(2026, 12, 1), At(2026, 12, 3));
        ASSERT_EQ(read.GetItems(0)->ValuesCount(), 3);
        EXPECT_TRUE(read.GetItems(0)->GetValue(1)->Value.IsNull());
        EXPECT_EQ(read.GetItems(0)->GetValue(1)->Quality, OPC_QUALITY_UNCERTAIN);
        // The day after is good again, so a NaN spoils only its own sample.
        EXPECT_EQ(read.GetItems(0)->GetValue(2)->Quality, OPC_QUALITY_GOOD);
    }
    {
        SCOPED_TRACE("an exception to the archive command");
        TRig rig;
        // The counter answers the archive command with Modbus exception 2, which must fail the
        // read as a whole.
        rig.Counter.SetCommandException(2);
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Суточные архивы", 1)}, At(2026, 12, 1), At(2026, 12, 3));
        EXPECT_FALSE(read.Success());
        EXPECT_EQ(read.GetItems(0)->ValuesCount(), 0);
    }
    {
        SCOPED_TRACE("an invalid counter clock");
        test::TAppLogCapture log;
        TRig rig;
        // Month 13 cannot be a date, and without the counter's time the range cannot be cut, so
        // the read fails.
        rig.Counter.SetClock(2026, 13, 15, 10, 0, 0);
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Суточные архивы", 1)}, At(2026, 12, 1), At(2026, 12, 3));
        EXPECT_FALSE(read.Success());
        EXPECT_EQ(log.Count("Ошибка при чтении текущего времени из прибора"), 1u);
    }
    {
        SCOPED_TRACE("the line is lost mid-batch");
        TRig rig;
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        // Built by hand rather than through Read, which would run to the end and leave no moment
        // to silence the counter.
        auto operation = std::make_unique<THistoryOperation>();
        operation->SetStartTime(At(2026, 11, 1));
        operation->SetEndTime(At(2026, 11, 30));
        operation->AddValuesSet(0, rig.Archive("Суточные архивы", 1));
        rig.Device->AddHistoryOperation(operation.get());
        // Runs until the first command arrives. Thirty days need three batches, so the read is
        // unfinished at that point.
        for (int pass = 0; pass < 2000 && rig.Counter.Commands().empty(); ++pass) {
            rig.Engine.Pass();
            rig.Engine.Advance(10);
        }
        rig.Counter.SetSilent(true);
        for (int pass = 0; pass < 5000 && !operation->Ready(); ++pass) {
            rig.Engine.Pass();
            rig.Engine.Advance(10);
        }
        ASSERT_TRUE(operation->Ready());
        EXPECT_FALSE(operation->Success());
        // What was asked for before the line went silent is not handed out as a partial result.
        EXPECT_EQ(operation->GetItems(0)->ValuesCount(), 0);
    }
    {
        SCOPED_TRACE("cancelled mid-batch");
        TRig rig;
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read =
            rig.Read({rig.Archive("Суточные архивы", 1)}, At(2026, 11, 1), At(2026, 11, 30), 0, true);
        EXPECT_EQ(read.GetItems(0)->ValuesCount(), 0);
        // Fewer than the three commands of a full read shows that the remaining batches were given
        // up.
        EXPECT_LT(rig.Counter.Commands().size(), 3u);
    }
}

// Ten reports of an advise while the counter's clock moves on three hours a
// report: each report holds only what is newer than the last one sent, and
// asks the counter only for that.
TEST(PulsarModbusCounterTest, AnAdviseSendsEachSampleOnce)
{
    TRig rig;
    rig.Engine.Start();
    rig.Engine.RunFor(500);
    THistoryTag* hourly = rig.Archive("Часовые архивы", 1);
    THistoryTag* daily = rig.Archive("Суточные архивы", 2);
    TDateTime hourlyFrom = At(2026, 12, 15, 5), dailyFrom = At(2026, 12, 13);
    std::vector<TDateTime> hours, days;
    // Twenty minutes past the hour keeps the clock well away from the hour's edge, so the rounding
    // of repeated 3/24 steps cannot lose an hour. The first report runs on the simulator's initial
    // clock; this variable takes effect from the second.
    TDateTime clock = At(2026, 12, 15, 10) + 20 / 1440.0;
    for (int report = 0; report < 10; ++report) {
        SCOPED_TRACE(report);
        // The simulator's list only grows, so the commands of one report are found as a
        // difference.
        const size_t commands = rig.Counter.Commands().size();
        THistoryOperation& advise = rig.Advise({{hourly, hourlyFrom}, {daily, dailyFrom}});
        EXPECT_TRUE(advise.Success());
        const THistoryValuesSet& h = *advise.GetValuesSetByTag(hourly);
        const THistoryValuesSet& d = *advise.GetValuesSetByTag(daily);
        // The first report covers hours 5 to 10; each later one covers the three hours the clock
        // has moved.
        const size_t wantedHours = report == 0 ? 6 : 3;
        ASSERT_EQ(h.ValuesCount(), static_cast<int>(wantedHours));
        EXPECT_NEAR(h.GetValue(0)->TimeStamp, hourlyFrom, 1e-9) << "goes on right after the last report";
        for (int i = 0; i < h.ValuesCount(); ++i)
            hours.push_back(h.GetValue(i)->TimeStamp);
        for (int i = 0; i < d.ValuesCount(); ++i)
            days.push_back(d.GetValue(i)->TimeStamp);
        // The next time is one period after the last sample, so that sample is not sent again.
        EXPECT_NEAR(h.AdwiseTime(), hours.back() + 1 / 24.0, 1e-9);
        if (d.ValuesCount() > 0)
            EXPECT_NEAR(d.AdwiseTime(), days.back() + 1, 1e-9);
        else
            EXPECT_DOUBLE_EQ(d.AdwiseTime(), dailyFrom) << "nothing new: the time stays";
        // One command for the hours; the days only when a day has passed.
        EXPECT_EQ(rig.Counter.Commands().size() - commands, d.ValuesCount() > 0 ? 2u : 1u);
        // The times go back in with the next report as the device left them; that is the whole
        // memory of the advise.
        hourlyFrom = h.AdwiseTime();
        dailyFrom = d.AdwiseTime();
        clock += 3 / 24.0;
        const TDateTimeParts parts = DecodeDateTime(clock);
        rig.Counter.SetClock(parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second);
    }
    // Six hours from the first report and three from each of the nine others.
    ASSERT_EQ(hours.size(), 33u);
    // Each sample must lie exactly one hour after the one before, so a gap or a repeat between
    // reports fails here.
    for (size_t i = 0; i < hours.size(); ++i)
        EXPECT_NEAR(hours[i], At(2026, 12, 15, 5) + static_cast<double>(i) / 24.0, 1e-9) << i;
    // The clock passes midnight once, in the sixth report, which adds 16 December to the three
    // days of the first. Whole days are exact in a double, so plain equality works.
    EXPECT_EQ(days, (std::vector<TDateTime>{At(2026, 12, 13), At(2026, 12, 14), At(2026, 12, 15), At(2026, 12, 16)}));
}

namespace {

// A counter whose history step fails once while archive values are being
// read, as an error that escapes a driver's step does.
class TFailingCounter : public TPulsarModbusCounter {
public:
    // Makes one step fail: it is cleared before the throw, so the steps after the rest run
    // normally.
    bool FailWhileReading = false;

protected:
    // Throws ahead of the base step and only in pmoData, so the failure strikes while the read's
    // range and position are still held in the device.
    void ProcessHistory() override
    {
        if (FailWhileReading && HistState() == pmoData) {
            FailWhileReading = false;
            throw Exception("сбой шага архива");
        }
        TPulsarModbusCounter::ProcessHistory();
    }
};

} // namespace

// The read under way when a step fails ends unsuccessfully; the next read,
// handed over during the device's rest, gets its own range, not the rest of
// the one that failed.
TEST(PulsarModbusCounterTest, AFailedStepLeavesTheNextReadItsOwnRange)
{
    // The rig loads the stock class by its type name, so this test wires line, engine and the
    // failing subclass by hand. The simulator is again declared before the engine, to outlive it.
    test::TAppLogCapture log;
    RegisterModbusDriver();
    TPulsarModbusSimulator simulator{1, false};
    test::TEngineFixture engine;
    auto* line = new test::TSimulatorLine<TPulsarModbusSimulator>(simulator);
    line->SetName("COM1");
    engine.Configuration().Channels().Add(line);
    auto& counter = test::LoadDeviceElementAs<TFailingCounter>(
        engine.Configuration(), "<device name=\"PM\" channel=\"COM1\" id=\"1\" trycount=\"1\" trydelay=\"200\" "
                                "maxregs=\"20\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" +
                                    ValueTag("V1", 4, "Текущие значения.Канал №1") + "</tags></device>");
    THistoryTag* hourly = nullptr;
    for (int i = 0; i < counter.HistoryTags().Count(); ++i)
        if (counter.HistoryTags().GetItem(i)->Group()->Name() == "Часовые архивы" &&
            counter.HistoryTags().GetItem(i)->Name() == "Канал №3")
            hourly = static_cast<THistoryTag*>(counter.HistoryTags().GetItem(i));
    // Stops here if the archive was not found, before the pointer goes into an operation.
    ASSERT_NE(hourly, nullptr);
    engine.Start();
    engine.RunFor(500);

    std::vector<std::unique_ptr<THistoryOperation>> operations;
    // The vector owns the operation, and the returned pointer stays valid when a second one is
    // added, since only the unique_ptr moves.
    const auto handOver = [&](TDateTime start, TDateTime end) {
        auto& operation = operations.emplace_back(std::make_unique<THistoryOperation>());
        operation->SetStartTime(start);
        operation->SetEndTime(end);
        operation->SetBound(true);
        operation->AddValuesSet(0, hourly);
        counter.AddHistoryOperation(operation.get());
        return operation.get();
    };
    // Can be set ahead of the read, since it has no effect until the read reaches the archive
    // values.
    counter.FailWhileReading = true;
    THistoryOperation* failed = handOver(At(2026, 12, 14, 0), At(2026, 12, 14, 23));
    ASSERT_TRUE(engine.RunUntil([&] { return failed->Ready(); }, 5000));
    EXPECT_FALSE(failed->Success());
    EXPECT_EQ(log.Count("сбой шага архива"), 1u);
    // Another day and other hours than the failed read, so a leftover position or end would give
    // wrong times or a wrong count.
    THistoryOperation* next = handOver(At(2026, 12, 10, 5), At(2026, 12, 10, 8));
    // The device rests for kStepFaultPause after the failure, so the limit must cover that rest
    // and then the read itself.
    ASSERT_TRUE(engine.RunUntil([&] { return next->Ready(); }, TDevice::kStepFaultPause + 10000));
    EXPECT_TRUE(next->Success());
    const THistoryValuesSet& set = *next->GetItems(0);
    ASSERT_EQ(set.ValuesCount(), 4);
    for (int i = 0; i < set.ValuesCount(); ++i) {
        EXPECT_NEAR(set.GetValue(i)->TimeStamp, At(2026, 12, 10, 5 + i), 1e-9) << i;
        // The values are checked along with the times, since old data under new times would pass
        // the check above. Hour 5 of 10 December is hour 8237, so channel 3 holds 308237.
        EXPECT_FLOAT_EQ(static_cast<float>(set.GetValue(i)->Value.AsDouble()),
                        Archived(3, HoursSince2026(At(2026, 12, 10, 5 + i))));
    }
}

TEST(PulsarModbusCounterTest, FewerChannelsDropRowsTagsAndArchives)
{
    TRig rig("maxregs=\"20\"", ValueTag("V12", 4, "Текущие значения.Канал №12"));
    EXPECT_EQ(rig.Device->Tags().Count(), 2);
    // The edit is made on a copy, and the device under test changes only when Assign takes the
    // copy over.
    std::unique_ptr<TDevice> edited = rig.Device->CloneSelf();
    static_cast<TPulsarModbusCounter&>(*edited).SetCounterType(pmtCH10);
    rig.Device->Assign(*edited);
    // V12 was bound to channel 12, which a ten-channel counter does not have; V1 stays.
    EXPECT_EQ(rig.Device->Tags().Count(), 1);
    // Ten channels with three archives each.
    EXPECT_EQ(rig.Device->HistoryTags().Count(), 30);
    EXPECT_EQ(rig.Device->GetParamsList("Текущие значения").size(), 10u);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("device");
    rig.Device->SaveSettings(node);
    EXPECT_STREQ(node.attribute("countertype").value(), "0");
    EXPECT_STREQ(node.attribute("trydelay").value(), "200");
    // A new device gets everything from the saved node, so what is compared below has been through
    // the settings.
    auto loaded = MakeDevice<TPulsarModbusCounter>();
    loaded->LoadSettings(node);
    EXPECT_EQ(loaded->CounterType(), pmtCH10);
    EXPECT_EQ(loaded->TryCount(), 1u);
    EXPECT_EQ(loaded->HistoryTags().Count(), 30);
    EXPECT_EQ(loaded->Tags().Count(), 1);
}

} // namespace quarn

namespace quarn {

// A start after the end reads the same span newest first; a start equal to
// the end reads that one period; a count from the start alone.
TEST(PulsarModbusCounterTest, OrderAndRangeRules)
{
    // A count of 0 sets no limit, and an end of 0 means no end is given. In the last case the
    // counter's clock, at 15 December, would allow more days, so it is the count that stops the
    // read at 6 December.
    const struct {
        const char* Name;
        TDateTime Start, End;
        uint32_t Count;
        std::vector<TDateTime> Stamps;
    } cases[] = {
        {"start after end", At(2026, 12, 3), At(2026, 12, 1), 0, {At(2026, 12, 3), At(2026, 12, 2), At(2026, 12, 1)}},
        {"start equal to end", At(2026, 12, 2), At(2026, 12, 2), 0, {At(2026, 12, 2)}},
        {"no end: the count from the start", At(2026, 12, 5), 0, 2, {At(2026, 12, 5), At(2026, 12, 6)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRig rig;
        rig.Engine.Start();
        rig.Engine.RunFor(500);
        THistoryOperation& read = rig.Read({rig.Archive("Суточные архивы", 4)}, c.Start, c.End, c.Count);
        EXPECT_TRUE(read.Success());
        const THistoryValuesSet& set = *read.GetItems(0);
        // The times are gathered in the order delivered, since the order itself is under test.
        std::vector<TDateTime> stamps;
        for (int i = 0; i < set.ValuesCount(); ++i)
            stamps.push_back(set.GetValue(i)->TimeStamp);
        EXPECT_EQ(stamps, c.Stamps);
    }
}

} // namespace quarn
