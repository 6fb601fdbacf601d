/*
 * Checks the device list: lookup by address and by name, free names, listing by group, tag counts,
 * and the start and stop of devices together with the polling hooks. The helpers hand new devices
 * and groups over to lists that own them and return plain pointers for the checks. The start and
 * stop tests share one vector of calls between the hook and the devices, so the order across both
 * can be compared in one go.
 */
#include "engine/DevicesList.h"

#include "platform/Clock.h"

#include "engine/SystemInfoDevice.h"
#include "platform/Exception.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TTestFieldDevice;

// The device is named and given its owner before it enters the list. The list owns it afterwards,
// and the returned pointer is good only until the list deletes it.
TTestFieldDevice* NewDevice(TDevicesList& list, const std::string& name, TDeviceGroup* owner = nullptr)
{
    auto device = MakeDevice<TTestFieldDevice>();
    device->SetName(name);
    device->SetOwner(owner);
    TTestFieldDevice* added = device.release();
    list.Add(added);
    return added;
}

// Full names show the group path as well as the order.
std::vector<std::string> Names(const TDevicesList& list)
{
    std::vector<std::string> names;
    for (const TDevice* device : list)
        names.push_back(device->FullName());
    return names;
}

TDeviceGroup* NewGroup(TGroupList& groups, const std::string& name, TGroup* parent = nullptr)
{
    auto* group = new TDeviceGroup;
    group->SetName(name);
    group->SetParent(parent);
    groups.Add(group);
    return group;
}

// IndexOf follows every change of the list.
TEST(DevicesList, DevicesAreFoundByAddressAsTheListIsNow)
{
    TDevicesList list(true);
    TTestFieldDevice* a = NewDevice(list, "A");
    TTestFieldDevice* b = NewDevice(list, "B");
    TTestFieldDevice* c = NewDevice(list, "C");
    EXPECT_EQ(list.IndexOf(c), 2);
    // The order goes A B C, then C A B after the move, C B A after the exchange, C B after the
    // extraction, B after the deletion and B A once A is added again.
    list.Move(2, 0);
    EXPECT_EQ(list.IndexOf(c), 0);
    EXPECT_EQ(list.IndexOf(a), 1);
    list.Exchange(1, 2);
    EXPECT_EQ(list.IndexOf(b), 1);
    // Extract gives the device back without deleting it, so the caller must hold it until it is
    // added again.
    std::unique_ptr<TDevice> taken(list.Extract(a));
    EXPECT_EQ(list.IndexOf(a), -1);
    list.Delete(0);
    EXPECT_EQ(list.IndexOf(b), 0);
    list.Add(taken.release());
    EXPECT_EQ(list.IndexOf(a), 1);
    list.Clear();
    EXPECT_EQ(list.IndexOf(b), -1);
}

TEST(DevicesList, FreeNamesFillTheFirstGap)
{
    TGroupList groups(true);
    TDeviceGroup* plant = NewGroup(groups, "Plant");
    TDevicesList list(true);
    NewDevice(list, "Устройство №1");
    NewDevice(list, "Устройство №3");
    NewDevice(list, "Устройство №1", plant);
    // At the root numbers 1 and 3 are taken, so 2 fills the gap. In Plant only number 1 is taken,
    // so 2 simply comes next.
    EXPECT_EQ(list.GetFreeName(nullptr), "Устройство №2");
    EXPECT_EQ(list.GetFreeName(plant), "Устройство №2");
    // The result is the place in the whole list, not within the group, and the case of the letters
    // counts.
    EXPECT_EQ(list.FindDeviceByFullName("Plant.Устройство №1"), 2);
    EXPECT_EQ(list.FindDeviceByFullName("plant.Устройство №1"), -1);
}

TEST(DevicesList, ListsTheDevicesOfAGroupAsTheWindowShowsThem)
{
    TGroupList groups(true);
    TDeviceGroup* plant = NewGroup(groups, "Plant");
    TDeviceGroup* boiler = NewGroup(groups, "Boiler", plant);
    TDeviceGroup* other = NewGroup(groups, "Other");
    groups.UpdateKeys();
    TDevicesList list(true);
    TSystemInfoDevice::Add(list); // hidden, at the root
    NewDevice(list, "Root");
    NewDevice(list, "InBoiler", boiler);
    NewDevice(list, "InPlant", plant);
    NewDevice(list, "InOther", other);

    // A group's own devices come before those of its subgroups, although InBoiler was added before
    // InPlant. An empty name lists the root devices and then all groups, while an unknown name
    // lists the devices of all groups without those at the root.
    struct {
        std::string Group;
        std::vector<std::string> Expected;
    } cases[] = {
        {"Plant", {"Plant.InPlant", "Plant.Boiler.InBoiler"}},
        {"Plant.Boiler", {"Plant.Boiler.InBoiler"}},
        {"", {"Root", "Plant.InPlant", "Plant.Boiler.InBoiler", "Other.InOther"}},
        {"Nowhere", {"Plant.InPlant", "Plant.Boiler.InBoiler", "Other.InOther"}},
    };
    // Does not own its devices, as they belong to list. It is filled anew for each case, so
    // nothing of the former result may remain.
    TDevicesList found(false);
    for (const auto& c : cases) {
        list.GetDevicesByGroupName(c.Group, groups, found);
        EXPECT_EQ(Names(found), c.Expected) << c.Group;
    }
    EXPECT_EQ(plant->Owner(), &groups) << "listing leaves the groups where they are";

    TGroupList none(true);
    // Without any groups the name selects nothing: all devices that are not hidden come in plain
    // list order, not in group order.
    list.GetDevicesByGroupName("Plant", none, found);
    EXPECT_EQ(Names(found),
              (std::vector<std::string>{"Root", "Plant.Boiler.InBoiler", "Plant.InPlant", "Other.InOther"}));
}

TEST(DevicesList, CountsLeaveHiddenDevicesOut)
{
    TDevicesList list(true);
    TSystemInfoDevice::Add(list);
    TTestFieldDevice* device = NewDevice(list, "Meter");
    device->AddValueTag("T1");
    device->AddValueTag("T2");
    EXPECT_EQ(list.UnhiddenDeviceCount(), 1);
    // Only the two tags added here count as user tags, out of 29 in the list.
    EXPECT_EQ(list.UserTagsCount(), 2);
    EXPECT_EQ(list.AllTAgsCount(), 13 + (14 + 2)); // every tag, hidden devices too
}

TEST(DevicesList, ItemHandlesFollowTheDeviceOrder)
{
    TDevicesList list(true);
    NewDevice(list, "A")->AddValueTag("T");
    NewDevice(list, "B")->AddValueTag("T");
    // The global list is searched by full name below, so the names must be built first.
    list.UpdateTagsNames();
    TTagsList global(false);
    list.UpdateGlobalTagsList(global);
    const int before = global.GetIndexByTagName("A.Values.T");
    list.Move(1, 0);
    // B's tags now come before A's, which pushes A's tag to a higher index than before.
    list.UpdateGlobalTagsList(global);
    EXPECT_LT(global.GetIndexByTagName("B.Values.T"), global.GetIndexByTagName("A.Values.T"));
    EXPECT_GT(global.GetIndexByTagName("A.Values.T"), before);
    EXPECT_EQ(list.GetDeviceByTag(*global.FindTagByFullName("A.Values.T")), list.GetDevice(1));
}

// Writes down the engine's calls to a per-pass hook.
class TRecordingHook : public IPollingHook {
public:
    // The vector is kept by reference and must outlive the hook.
    explicit TRecordingHook(std::vector<std::string>& calls) : FCalls(calls) {}
    std::string HookName() const override { return "TestHook"; }
    void Start() override { FCalls.push_back("hook start"); }
    void ProcessPass() override { FCalls.push_back("hook pass"); }
    void Stop() override { FCalls.push_back("hook stop"); }

private:
    std::vector<std::string>& FCalls;
};

// Records each call before passing it on. Calls has no default target and must be set before Start
// or Stop. A device told to fail throws only after the base class has stopped it.
class TStartRecordingDevice : public TTestFieldDevice {
public:
    std::vector<std::string>* Calls = nullptr;
    bool FailStop = false;
    void Start(bool manual) override
    {
        Calls->push_back("start " + Name());
        TTestFieldDevice::Start(manual);
    }
    void Stop() override
    {
        Calls->push_back("stop " + Name());
        TTestFieldDevice::Stop();
        if (FailStop)
            throw Exception("stop failed");
    }
};

// The owner of a hook may go while the engine runs (the OPC server at the
// program's end): its hook is not called after that.
TEST(DevicesList, AHookWhoseOwnerWentIsNotCalledAtTheStop)
{
    std::vector<std::string> calls;
    TDevicesList list(true);
    auto device = MakeDevice<TStartRecordingDevice>();
    device->SetName("A");
    device->Calls = &calls;
    list.Add(device.release());
    {
        auto hook = std::make_unique<TRecordingHook>(calls);
        // Destroyed before the hook, being declared after it, so the registration never refers to
        // a hook that is gone.
        TPollingHookRegistration registration(*hook);
        list.Start(false);
        EXPECT_EQ(list.RunningHooks().size(), 1u);
    } // the hook and its owner are gone
    list.Stop();
    // No "hook stop" at the end, though the list had started the hook.
    EXPECT_EQ(calls, (std::vector<std::string>{"hook start", "start A", "stop A"}));
}

TEST(DevicesList, HooksStartBeforeTheDevicesAndStopAfterThem)
{
    ManualClock clock;
    ScopedProcessClock useClock(clock);
    std::vector<std::string> calls;
    TRecordingHook hook(calls);
    TPollingHookRegistration registration(hook);
    RegisterPollingHook(&hook); // twice is once
    TDevicesList list(true);
    for (const char* name : {"A", "B"}) {
        auto device = MakeDevice<TStartRecordingDevice>();
        device->SetName(name);
        device->Calls = &calls;
        // The failing device is the first to stop, so the entries after "stop A" prove that the
        // stop went on past the exception.
        device->FailStop = std::string(name) == "A";
        list.Add(device.release());
    }
    list.Start(false);
    EXPECT_THROW(list.Stop(), Exception); // B still stops, the hook too
    EXPECT_EQ(calls, (std::vector<std::string>{"hook start", "start A", "start B", "stop A", "stop B", "hook stop"}));
    // The running hooks are forgotten even when Stop throws.
    EXPECT_TRUE(list.RunningHooks().empty());
}

} // namespace

} // namespace quarn
