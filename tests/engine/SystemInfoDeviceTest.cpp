/*
 * Checks the built-in device that publishes the date, the time and facts about the project as
 * read-only tags. Start fills the values without notifying subscribers, and the following
 * ProcessQueue reports them; later calls report what the clock has changed. The time tests install
 * a manual clock, so they can cross a second, a month or a year by exact steps. Other tests check
 * that write and history requests are turned down at once, and that a cleared configuration still
 * holds the device.
 */
#include "platform/opc/OpcConstants.h"
#include "engine/SystemInfoDevice.h"

#include "engine/Configuration.h"
#include "engine/DevicesList.h"
#include "foundation/VersionInfo.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::RecordingSubscriber;

// A field device that differs from its base by the hidden permission alone, used to see what the
// counts leave out.
class THiddenDevice : public test::TTestFieldDevice {
public:
    THiddenDevice() { MutablePermissions().Include(HIDDEN_DEVICE); }
};

// Callers use the result without a null check, so the name has to be one of the tags the device
// creates.
TTag* InfoTag(TDevice& device, const std::string& name)
{
    return device.Tags().FindTagByFullName("_System.SystemInfo." + name);
}

TEST(SystemInfoDevice, ShowsItsFactsAsReadOnlyTags)
{
    TDevicesList devices(true);
    TSystemInfoDevice* system = TSystemInfoDevice::Add(devices);
    // The device must sit at index 0; the configuration test at the end relies on the same place.
    EXPECT_EQ(devices.GetDevice(0), system);
    EXPECT_TRUE(system->Hidden());
    EXPECT_TRUE(system->DisableSaveSettings());
    EXPECT_EQ(system->DeviceType(), dtSystemInfo);
    EXPECT_EQ(system->SystemTags().Count(), 0);
    const std::vector<std::pair<std::string, VARTYPE>> expected = {
        {"Date", VT_DATE},  {"Year", VT_UI2},         {"Month", VT_UI2},       {"Day", VT_UI2},
        {"Hour", VT_UI2},   {"Minute", VT_UI2},       {"Second", VT_UI2},      {"TagsCount", VT_UI4},
        {"DevicesCount", VT_UI4}, {"FullProjectName", VT_BSTR}, {"ProjectName", VT_BSTR}, {"Version", VT_BSTR},
        {"IsService", VT_BOOL}};
    // Stops the test on a wrong count, since the loop uses the tag's index to read the expected
    // list.
    ASSERT_EQ(system->Tags().Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < system->Tags().Count(); ++i) {
        TTag* tag = system->Tags().GetItem(i);
        EXPECT_EQ(tag->FullName(), "_System.SystemInfo." + expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(tag->vType(), expected[static_cast<size_t>(i)].second) << tag->Name();
        EXPECT_TRUE(tag->OnlyForRead()) << tag->Name();
    }
    // The version does not wait for Start: its value and good quality are there as soon as the
    // device is added.
    EXPECT_EQ(InfoTag(*system, "Version")->Value(), Variant(VersionInfo().FileVersion()));
    EXPECT_EQ(InfoTag(*system, "Version")->Quality(), OPC_QUALITY_GOOD);
}

TEST(SystemInfoDevice, StartTakesTheCountsAndPathsAndTheNextStepReportsThem)
{
    ManualClock clock;
    // Declared after the clock it installs, so it is destroyed first and the process is not left
    // with a dead clock.
    ScopedProcessClock useClock(clock);
    TDevicesList devices(true);
    TSystemInfoDevice* system = TSystemInfoDevice::Add(devices);
    auto meter = MakeDevice<test::TTestFieldDevice>();
    meter->AddValueTag("T1");
    meter->AddValueTag("T2");
    // From here the list holds the device; the smart pointer gives it up so that it is not deleted
    // twice.
    devices.Add(meter.release());
    auto hidden = MakeDevice<THiddenDevice>();
    hidden->AddValueTag("T3");
    devices.Add(hidden.release());
    system->SetConfigPath("/srv/quarn/plant.cfx");

    RecordingSubscriber count;
    InfoTag(*system, "TagsCount")->SetUpdateEvent(&count);
    system->Start(false);
    EXPECT_TRUE(count.Changes.empty()) << "start reports nothing";
    // T1 and T2 make 2. T3 belongs to a hidden device, and the information device is hidden as
    // well, so its own tags are not counted; for the same reason the device count is 1.
    EXPECT_EQ(InfoTag(*system, "TagsCount")->Value(), Variant(2u));
    EXPECT_EQ(InfoTag(*system, "DevicesCount")->Value(), Variant(1u));
    EXPECT_EQ(InfoTag(*system, "FullProjectName")->Value(), Variant("/srv/quarn/plant.cfx"));
    EXPECT_EQ(InfoTag(*system, "ProjectName")->Value(), Variant("plant.cfx"));
    system->ProcessQueue();
    // The value was set during Start, so this one change is the delayed report of it.
    EXPECT_EQ(count.Changes.size(), 1u);
    InfoTag(*system, "TagsCount")->SetUpdateEvent(nullptr);
}

TEST(SystemInfoDevice, DateAndTimeTagsComeFromOneReadingAndReportOnlyChanges)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    // Half a second into 23:59:58 on 31 December: the two steps of 1000 ms lead to 23:59:59.500
    // and then 00:00:00.500 of 2025. "Second" therefore changes twice and "Year" once.
    clock.SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime({2024, 12, 31, 23, 59, 58, 500})));
    TDevicesList devices(true);
    TSystemInfoDevice* system = TSystemInfoDevice::Add(devices);
    system->Start(false);
    // Sends out the reports pending from Start before the subscribers are attached.
    system->ProcessQueue();
    RecordingSubscriber second, year, date;
    InfoTag(*system, "Second")->SetUpdateEvent(&second);
    InfoTag(*system, "Year")->SetUpdateEvent(&year);
    InfoTag(*system, "Date")->SetUpdateEvent(&date);

    system->ProcessQueue(); // the same clock reading: nothing changed
    EXPECT_TRUE(second.Changes.empty());
    clock.Advance(1000);
    system->ProcessQueue();
    clock.Advance(1000);
    system->ProcessQueue();
    EXPECT_EQ(second.Changes.size(), 2u);
    ASSERT_EQ(year.Changes.size(), 1u);
    EXPECT_EQ(year.Changes[0].Value, Variant(static_cast<unsigned short>(2025)));
    const TDateTimeParts parts = DecodeDateTime(InfoTag(*system, "Date")->Value().AsDateTime());
    // Every part has to belong to the same moment. Were the clock read again for each tag, a step
    // over midnight could mix the old day with the new hour.
    EXPECT_EQ(parts, (TDateTimeParts{2025, 1, 1, 0, 0, 0, 500}));
    const std::pair<const char*, int> clockParts[] = {{"Month", 1}, {"Day", 1}, {"Hour", 0}, {"Minute", 0}, {"Second", 0}};
    for (const auto& [name, value] : clockParts)
        EXPECT_EQ(InfoTag(*system, name)->Value().AsInteger(), value) << name;
    for (const char* name : {"Second", "Year", "Date"})
        InfoTag(*system, name)->SetUpdateEvent(nullptr);
}

TEST(SystemInfoDevice, PassesWithinOneSecondChangeOnlyTheDate)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    clock.SetUnixTimeMs(DateTimeToUnixMs(EncodeDateTime({2024, 6, 30, 23, 59, 58, 500})));
    TDevicesList devices(true);
    TSystemInfoDevice* system = TSystemInfoDevice::Add(devices);
    system->Start(false);
    system->ProcessQueue();
    RecordingSubscriber second, minute, date;
    InfoTag(*system, "Second")->SetUpdateEvent(&second);
    InfoTag(*system, "Minute")->SetUpdateEvent(&minute);
    InfoTag(*system, "Date")->SetUpdateEvent(&date);

    // (advance ms, changes of "Date", "Second", "Minute" so far, second shown)
    const struct {
        uint64_t Advance;
        size_t Dates, Seconds, Minutes;
        int Second;
    } steps[] = {
        {10, 1, 0, 0, 58},  // 58.510
        {489, 2, 0, 0, 58}, // 58.999: the last millisecond of the second
        {1, 3, 1, 0, 59},   // 59.000
        {999, 4, 1, 0, 59}, // 59.999
        {1, 5, 2, 1, 0},    // 00.000 of the next minute, hour and day
    };
    // The advances add up to 1500 ms, which takes 58.500 exactly to midnight. The expected counts
    // are running totals: "Date" carries milliseconds and changes at each step, "Second" at the
    // third and fifth, "Minute" at the fifth.
    for (const auto& step : steps) {
        clock.Advance(step.Advance);
        system->ProcessQueue();
        EXPECT_EQ(date.Changes.size(), step.Dates) << step.Advance;
        EXPECT_EQ(second.Changes.size(), step.Seconds) << step.Advance;
        EXPECT_EQ(minute.Changes.size(), step.Minutes) << step.Advance;
        EXPECT_EQ(InfoTag(*system, "Second")->Value().AsInteger(), step.Second) << step.Advance;
        EXPECT_EQ(DecodeDateTime(InfoTag(*system, "Date")->Value().AsDateTime()).Second, step.Second);
    }
    // The last step also left 30 June, so day and month must have moved together with the minute.
    EXPECT_EQ(InfoTag(*system, "Day")->Value().AsInteger(), 1);
    EXPECT_EQ(InfoTag(*system, "Month")->Value().AsInteger(), 7);

    // A new start reports what it set even within the same second.
    RecordingSubscriber project;
    InfoTag(*system, "ProjectName")->SetUpdateEvent(&project);
    // The clock has not moved since the last step, so the report of the new name cannot be owed to
    // a change of second.
    system->SetConfigPath("/srv/quarn/other.cfx");
    system->Start(false);
    system->ProcessQueue();
    ASSERT_EQ(project.Changes.size(), 1u);
    EXPECT_EQ(project.Changes[0].Value, Variant("other.cfx"));
    for (const char* name : {"Second", "Minute", "Date", "ProjectName"})
        InfoTag(*system, name)->SetUpdateEvent(nullptr);
}

TEST(SystemInfoDevice, TakesNoRequests)
{
    TDevicesList devices(true);
    TSystemInfoDevice* system = TSystemInfoDevice::Add(devices);
    system->Start(true);
    TDeviceWriteTask task;
    // The tag and the value do not matter here: the request is refused for the device as a whole.
    task.AddTag(system->Tags().GetItem(0), 0);
    system->AddWriteTask(&task);
    // No ProcessQueue has run in between, so the task must be finished inside AddWriteTask. One
    // left open would keep its caller waiting, and this one is a local that is destroyed with the
    // test.
    EXPECT_TRUE(task.Ready());
    EXPECT_EQ(task.GetWriteTask(0)->Error, E_FAIL);
    THistoryOperation read;
    system->AddHistoryOperation(&read);
    // Ready without success: the history request is closed as failed rather than left in a queue.
    EXPECT_TRUE(read.Ready());
    EXPECT_FALSE(read.Success());
}

TEST(SystemInfoDevice, EveryConfigurationStartsWithIt)
{
    TConfiguration configuration;
    configuration.Devices().Add(MakeDevice<test::TTestFieldDevice>().release());
    // Clear must drop the added field device and still leave the system device in first place.
    configuration.Clear();
    ASSERT_EQ(configuration.Devices().Count(), 1);
    EXPECT_EQ(configuration.Devices().GetDevice(0), configuration.SystemDevice());
    EXPECT_EQ(configuration.SystemDevice()->Name(), "_System");
}

} // namespace

} // namespace quarn
