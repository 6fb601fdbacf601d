/*
 * Drives a group through its COM interfaces against the fixture's fake item server and checks
 * state changes, names, cloning, removal, the callback sink and the timers. A value enters by
 * ItemServer.Fire, marks the item as changed, and reaches the sink as a recorded change once an
 * update tick reports it. Tests cause that tick either by calling UpdateTick themselves or by
 * serving Queue, on which the group's timers run. Advising, activating and enabling send a full
 * refresh of their own, so a test takes that callback from the sink before it counts later ones.
 * ItemServer.Clear() plays the same part for announcements: what Texts() holds afterwards comes
 * from the steps that follow.
 */
#include "GroupFixture.h"

#include "platform/opc/OpcConstants.h"

#include <cmath>
#include <limits>

namespace quarn::test {

namespace {

// The returned pointer owns a reference of its own, so a test that expects a group to be freed
// must reset this one as well as the group pointer.
TComPtr<IOPCGroupStateMgt2> State(const TComPtr<IOPCItemMgt>& group) { return group.As<IOPCGroupStateMgt2>(); }

// Reads the name through GetState, which hands out all eight values at once; the other seven are
// dropped. A refused call gives "<failed>", which tells a removed group from one with an empty
// name.
std::string NameOf(IOPCGroupStateMgt2& group)
{
    uint32_t rate = 0;
    bool active = false;
    LPWSTR name = nullptr;
    int32_t bias = 0;
    float deadband = 0;
    LCID locale = 0;
    OPCHANDLE client = 0, server = 0;
    if (FAILED(group.GetState(&rate, &active, &name, &bias, &deadband, &locale, &client, &server)))
        return "<failed>";
    // The name is task memory that the caller owns, so it is converted to a string of its own
    // before being freed.
    std::string text = Utf16ToUtf8(WideStringView(name));
    CoTaskMemFree(name);
    return text;
}

} // namespace

using GroupStateTest = GroupFixture;

// A null argument leaves its setting alone, so each call below changes just what it passes. The
// settings go rate, active flag, time bias, deadband, locale, client handle, and that order
// decides what a refused call has already changed.
TEST_F(GroupStateTest, SetStateAppliesWhatIsGivenInOrderAndStopsAtABadDeadband)
{
    auto group = AddGroup("g", false, 100);
    auto state = State(group);
    uint32_t revised = 0;
    const uint32_t fast = 5, slow = 250;
    const bool on = true;
    // A rate of 5 is raised to 20 and answered with a success code that tells the caller to look
    // at the revised rate; 250 below is taken as it is and gives plain S_OK.
    EXPECT_EQ(state->SetState(&fast, &revised, nullptr, nullptr, nullptr, nullptr, nullptr), OPC_S_UNSUPPORTEDRATE);
    EXPECT_EQ(revised, 20u);
    EXPECT_EQ(state->SetState(&slow, &revised, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(revised, 250u);
    EXPECT_TRUE(Impl(group).Active());
    EXPECT_FALSE(Impl(group).TimerRunning()) << "nothing to report: no timer";

    // Rate and flag are applied before the refused deadband; what follows it is not.
    const bool off = false;
    const int32_t bias = 60;
    const OPCHANDLE client = 9;
    const float bad = 100.5f;
    EXPECT_EQ(state->SetState(nullptr, nullptr, &off, &bias, &bad, nullptr, &client), E_INVALIDARG);
    EXPECT_FALSE(Impl(group).Active());
    EXPECT_FALSE(Impl(group).TimerRunning());
    // The bias stands before the deadband in the argument order, so 60 is kept although the call
    // fails; the client handle 9 stands after it and is not stored.
    EXPECT_EQ(Impl(group).State().TimeBias, 60);
    EXPECT_NE(Impl(group).State().ClientGroup, 9u);

    // The limits are 0 and 100 inclusive, with a hair of tolerance below zero: -1e-20 passes,
    // -1e-19 does not. NaN has its own row because it compares false with both limits, so a check
    // that merely asks "below 0 or above 100" would let it in.
    const struct {
        float Percent;
        HRESULT Result;
    } deadbands[] = {{-1e-20f, S_OK},
                     {0, S_OK},
                     {100, S_OK},
                     {-1e-19f, E_INVALIDARG},
                     {100.5f, E_INVALIDARG},
                     {std::numeric_limits<float>::quiet_NaN(), E_INVALIDARG},
                     {std::numeric_limits<float>::infinity(), E_INVALIDARG}};
    for (const auto& c : deadbands) {
        SCOPED_TRACE(c.Percent);
        EXPECT_EQ(state->SetState(nullptr, nullptr, nullptr, nullptr, &c.Percent, nullptr, nullptr), c.Result);
        uint32_t added = 0;
        IUnknown* made = nullptr;
        OPCHANDLE handle = 0;
        // AddGroup must judge the same deadbands as SetState does. The empty name makes the server
        // pick a free one, so the three accepted rows do not clash over a name.
        const HRESULT hr = Server->AddGroup(u"", true, 100, 1, nullptr, &c.Percent, 0, &handle, &added,
                                            IOPCItemMgt::IID, &made);
        EXPECT_EQ(hr, c.Result);
        // A refused deadband must leave no group pointer behind; an accepted one hands over a
        // reference, which is released below.
        EXPECT_EQ(made != nullptr, SUCCEEDED(c.Result));
        if (made)
            made->Release();
    }
}

// Names are trimmed first and then checked, so blanks around a name can neither hide a duplicate
// nor make an empty name pass.
TEST_F(GroupStateTest, NamesAreTrimmedUniqueAndCaseSensitive)
{
    auto first = State(AddGroup("Alpha"));
    auto second = State(AddGroup("beta"));
    EXPECT_EQ(first->SetName(u"Alpha"), OPC_E_DUPLICATENAME) << "its own current name too";
    // Trimmed to "beta", which the second group holds.
    EXPECT_EQ(first->SetName(u"  beta "), OPC_E_DUPLICATENAME);
    EXPECT_EQ(first->SetName(u" \t "), E_INVALIDARG);
    EXPECT_EQ(first->SetName(nullptr), E_INVALIDARG);
    // Trimmed to "Beta", which differs from the second group's "beta" in case alone and is
    // therefore free.
    EXPECT_EQ(first->SetName(u"  Beta  "), S_OK);
    EXPECT_EQ(NameOf(*first), "Beta");
    TComPtr<IUnknown> found;
    EXPECT_EQ(Server->GetGroupByName(u"Beta", IOPCGroupStateMgt::IID, found.Put()), S_OK);
    // The rename moved the group to its new name, and the old one finds nothing any more.
    EXPECT_EQ(Server->GetGroupByName(u"Alpha", IOPCGroupStateMgt::IID, found.Put()), E_INVALIDARG);

    // An empty name takes the first free "Group<n>".
    EXPECT_EQ(first->SetName(u"Group0"), S_OK);
    EXPECT_EQ(second->SetName(u"Group2"), S_OK);
    // With Group0 and Group2 taken, the search from zero stops at the gap and gives Group1, not
    // Group3.
    EXPECT_EQ(NameOf(*State(AddGroup(""))), "Group1");
}

// A clone takes over rate, deadband, client handle and items, but gets its own server handles and
// starts inactive, so it reports nothing until a client activates it.
TEST_F(GroupStateTest, CloneCopiesStateAndItemsInactiveWithoutAnnouncingTheItems)
{
    const float deadband = 5;
    auto group = AddGroup("orig", true, 300, &deadband);
    const TAdded added = AddItems(*group, {"A", "Text"});
    ASSERT_EQ(added.Result, S_OK);
    // Forgets the announcements made for the original group and its items, so the comparison below
    // sees what the cloning alone caused.
    ItemServer.Clear();

    TComPtr<IUnknown> made;
    ASSERT_EQ(State(group)->CloneGroup(u"", IOPCItemMgt::IID, made.Put()), S_OK);
    auto clone = made.As<IOPCItemMgt>();
    // A plain reference that holds no count: it is valid while the clone lives and must not be
    // used after the removal below.
    TGroupImpl& copy = Impl(clone);
    EXPECT_EQ(copy.Name(), "Group0");
    EXPECT_FALSE(copy.Active());
    EXPECT_FALSE(copy.TimerRunning());
    EXPECT_EQ(copy.State().UpdateRate, 300u);
    EXPECT_EQ(copy.State().PercentDeadband, 5.0f);
    EXPECT_EQ(copy.State().ClientGroup, Impl(group).State().ClientGroup);
    EXPECT_NE(copy.State().ServerGroup, Impl(group).State().ServerGroup);
    ASSERT_EQ(copy.ItemCount(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const TGroupItemImpl& original = *Impl(group).Item(i);
        const TGroupItemImpl& item = *copy.Item(i);
        EXPECT_EQ(item.ClientHandle(), original.ClientHandle());
        // The addresses are compared on purpose: both group items must share one server item,
        // which is why its reference count is 2, one for the original and one for the clone.
        EXPECT_EQ(&item.ServerItem(), &original.ServerItem());
        EXPECT_NE(item.ServerHandle(), original.ServerHandle());
        EXPECT_FALSE(item.PercentDeadbandSet()) << "item deadbands are not copied";
        EXPECT_EQ(item.ServerItem().ReferenceCount(), 2u);
    }
    EXPECT_EQ(ItemServer.Texts(), std::vector<std::string>{"group added Group0"});

    // The clone's items leave silently; the group's own are announced.
    const OPCHANDLE cloneHandle = copy.State().ServerGroup;
    ItemServer.Clear();
    // Both references go before RemoveGroup, so it can free the clone and answer S_OK; with one
    // still held it would answer OPC_S_INUSE, as the removal test below shows.
    clone.Reset();
    made.Reset();
    EXPECT_EQ(Server->RemoveGroup(cloneHandle, false), S_OK);
    EXPECT_EQ(ItemServer.Texts(), std::vector<std::string>{"group removed Group0"});
    // Back from 2 to 1: the clone's item gave up its share, and the original still holds the
    // server item.
    EXPECT_EQ(Impl(group).Item(0)->ServerItem().ReferenceCount(), 1u);

    // An interface the group lacks leaves no clone behind.
    TComPtr<IUnknown> none;
    // The name "other" is free, so the interface is the reason for the refusal. The lookup by name
    // then proves that no half-made group stayed registered.
    EXPECT_EQ(State(group)->CloneGroup(u"other", IOPCServer::IID, none.Put()), E_NOINTERFACE);
    TComPtr<IUnknown> found;
    EXPECT_EQ(Server->GetGroupByName(u"other", IOPCItemMgt::IID, found.Put()), E_INVALIDARG);
    // An explicit name is held to the usual uniqueness rule, and the group being cloned counts as
    // a holder of its own name.
    EXPECT_EQ(State(group)->CloneGroup(u"orig", IOPCItemMgt::IID, none.Put()), OPC_E_DUPLICATENAME);
}

// The client still holds the group when the server removes it, so the object lives on in a removed
// state. Most calls must then answer E_FAIL, while SetKeepAlive and the item calls still work.
TEST_F(GroupStateTest, ARemovedGroupAnswersFailExceptForTheUncheckedCalls)
{
    auto group = AddGroup("gone");
    const TAdded added = AddItems(*group, {"A"});
    const OPCHANDLE handle = Impl(group).State().ServerGroup;
    // OPC_S_INUSE is a success code: the group is removed, but the reference in group keeps the
    // object alive.
    ASSERT_EQ(Server->RemoveGroup(handle, false), OPC_S_INUSE);
    auto state = State(group);
    EXPECT_EQ(NameOf(*state), "<failed>");
    const bool on = true;
    EXPECT_EQ(state->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(state->SetName(u"x"), E_FAIL);
    TComPtr<IUnknown> clone;
    EXPECT_EQ(state->CloneGroup(u"x", IOPCItemMgt::IID, clone.Put()), E_FAIL);
    EXPECT_EQ(AddItems(*group, {"B"}).Result, E_FAIL);
    TComPtr<IUnknown> enumerator;
    EXPECT_EQ(group->CreateEnumerator(IEnumOPCItemAttributes::IID, enumerator.Put()), E_FAIL);
    EXPECT_EQ(group.As<IOPCAsyncIO2>()->SetEnable(true), E_FAIL);
    uint32_t revised = 0;
    EXPECT_EQ(state->SetKeepAlive(2000, &revised), S_OK);
    EXPECT_EQ(revised, 2000u);
    const auto [hr, errors] = PerItem(1, [&](HRESULT** e) { return group->SetActiveState(1, &added.Handles[0], false, e); });
    EXPECT_EQ(hr, S_OK) << "item calls do not check the removal";
    EXPECT_FALSE(Impl(group).TimerRunning()) << "a removed group ticks no more";

    // The last release frees it, with its items.
    ItemServer.Clear();
    // Two references remain, state and group, and the object goes with the second. The
    // announcements were cleared just before, so finding "group removed gone" here shows that it
    // is made at the last release, not at RemoveGroup, and ahead of the one for the item.
    state.Reset();
    group.Reset();
    EXPECT_EQ(ItemServer.Texts(), (std::vector<std::string>{"group removed gone", "item removed A"}));
}

// A group offers one connection point, for data callbacks, and that point takes one sink. Without
// a sink both GetEnable and SetEnable answer CONNECT_E_NOCONNECTION.
TEST_F(GroupStateTest, TheCallbackPointTakesOneSinkAndTheEnableSwitchNeedsIt)
{
    auto group = AddGroup("g", true);
    auto io = group.As<IOPCAsyncIO2>();
    bool enabled = false;
    EXPECT_EQ(io->GetEnable(&enabled), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(io->SetEnable(true), CONNECT_E_NOCONNECTION);
    auto container = group.As<IConnectionPointContainer>();
    TComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IOPCShutdown::IID, point.Put()), CONNECT_E_NOCONNECTION);
    TComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* listed[2] = {};
    uint32_t fetched = 0;
    // Two are asked for and one exists, so the enumerator answers S_FALSE and fetched tells how
    // many entries are filled.
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    TIID iid;
    listed[0]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IOPCDataCallback::IID);
    // The enumerator handed out a counted raw pointer, so it is released by hand.
    listed[0]->Release();

    auto sink = Advise(group);
    ASSERT_EQ(container->FindConnectionPoint(IOPCDataCallback::IID, point.Put()), S_OK);
    auto second = MakeObject<TRecordingDataCallback>();
    uint32_t cookie = 0;
    // The first sink still holds the point, so a second one is turned away, not swapped in.
    EXPECT_EQ(point->Advise(static_cast<IOPCDataCallback*>(second.Get()), &cookie), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(io->GetEnable(&enabled), S_OK);
    // A new connection starts enabled, without any SetEnable call.
    EXPECT_TRUE(enabled);
    EXPECT_EQ(io->SetEnable(false), S_OK);
    EXPECT_EQ(io->GetEnable(&enabled), S_OK);
    EXPECT_FALSE(enabled);
}

TEST_F(GroupStateTest, TicksReportChangedItemsOnlyWhileActiveAndActivationRefreshes)
{
    auto group = AddGroup("g", true);
    const TAdded added = AddItems(*group, {"A", "B", "Text"});
    ASSERT_EQ(added.Result, S_OK);
    auto sink = Advise(group);
    // Advise on an active group: a device refresh of every active item.
    std::vector<TReceivedChange> got = sink->WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Transaction, 0u);
    EXPECT_EQ(got[0].Group, 500u);
    ASSERT_EQ(got[0].Items.size(), 3u);
    EXPECT_EQ(got[0].Items[2].Value, Variant("t"));
    sink->Clear();

    // If the refresh had left its marks in place, this tick would report all three items again and
    // the check for a single item below would fail.
    Impl(group).UpdateTick(); // the marks were taken by the refresh
    ItemServer.Fire("B", 7.0);
    Impl(group).UpdateTick();
    got = sink->WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].Items.size(), 1u);
    EXPECT_EQ(got[0].Items[0].Client, 2u);
    EXPECT_EQ(got[0].Items[0].Value, Variant(7.0));
    EXPECT_EQ(got[0].MasterQuality, S_OK);

    // Inactive: the change waits; nothing goes out.
    const bool off = false, on = true;
    State(group)->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr);
    sink->Clear();
    // OPC_QUALITY_BAD is zero, so the combined value equals OPC_QUALITY_COMM_FAILURE, which is
    // what the check below compares with.
    ItemServer.Fire("A", 1.0, OPC_QUALITY_COMM_FAILURE | OPC_QUALITY_BAD);
    Impl(group).UpdateTick();
    // Reactivation: a device refresh with every active item, bad quality told.
    State(group)->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr);
    got = sink->WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].Items.size(), 3u);
    EXPECT_EQ(got[0].Items[0].Quality, OPC_QUALITY_COMM_FAILURE);
    // One item of bad quality is enough to turn the master quality from S_OK to S_FALSE.
    EXPECT_EQ(got[0].MasterQuality, S_FALSE);

    // Disabled: ticks take the marks and send nothing; enabling refreshes.
    sink->Clear();
    group.As<IOPCAsyncIO2>()->SetEnable(false);
    ItemServer.Fire("A", 2.0);
    Impl(group).UpdateTick();
    group.As<IOPCAsyncIO2>()->SetEnable(true);
    got = sink->WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    // Three items although only A changed: this is the refresh sent on enabling, not a late report
    // of A's mark.
    EXPECT_EQ(got[0].Items.size(), 3u);
    // Leaves time for an unwanted second callback to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink->Changes().size(), 1u);
}

// A keep-alive is a callback without items. It depends on the sink and the keep-alive time, not on
// the active flag, so an inactive group sends it too.
TEST_F(GroupStateTest, KeepAliveSendsEmptyNoticesOnTheQueueTimerAlsoWhileInactive)
{
    auto group = AddGroup("g", false);
    auto state = State(group);
    uint32_t revised = 0;
    ASSERT_EQ(state->SetKeepAlive(30, &revised), S_OK);
    EXPECT_EQ(revised, 30u);
    // Refused: the time 1 leaves the keep-alive as it was.
    EXPECT_EQ(state->SetKeepAlive(1, &revised), OPC_S_UNSUPPORTEDRATE);
    uint32_t now = 0;
    state->GetKeepAlive(&now);
    EXPECT_EQ(now, 30u);

    auto sink = Advise(group);
    ASSERT_TRUE(Queue.WaitServing([&] { return sink->Changes().size() >= 3; }, 10000));
    for (const TReceivedChange& change : sink->Changes()) {
        EXPECT_TRUE(change.Items.empty());
        EXPECT_EQ(change.MasterQuality, S_OK);
        EXPECT_EQ(change.MasterError, S_OK);
    }
    // Zero turns the keep-alive off.
    ASSERT_EQ(state->SetKeepAlive(0, &revised), S_OK);
    state->GetKeepAlive(&now);
    EXPECT_EQ(now, 0u);
    Queue.WaitServing([] { return false; }, 100); // what was queued arrives
    sink->Clear();
    // 150 ms is five times the old period of 30 ms, so a timer that was still running would show
    // itself.
    Queue.WaitServing([] { return false; }, 150);
    EXPECT_TRUE(sink->Changes().empty());
}

TEST_F(GroupStateTest, TheUpdateTimerRunsTicksAtTheGroupsRate)
{
    auto group = AddGroup("g", true, 20);
    const TAdded added = AddItems(*group, {"A"});
    auto sink = Advise(group);
    // Must come first: the refresh takes index 0 in Changes(), and the tick's report is then index
    // 1.
    ASSERT_EQ(sink->WaitFor(1).size(), 1u); // the refresh
    ItemServer.Fire("A", 42.0);
    // Nothing here calls UpdateTick; serving the queue lets the group's own timer run it. The 10
    // seconds are a limit for slow machines, not an expected time.
    ASSERT_TRUE(Queue.WaitServing([&] { return sink->Changes().size() >= 2; }, 10000));
    EXPECT_EQ(sink->Changes()[1].Items.at(0).Value, Variant(42.0));
}

// An active group with nothing new runs no timer; a change starts it, and
// the tick that reports it, with nothing more waiting, stops it again.
// Only what changed is looked at, reported in item order.
TEST_F(GroupStateTest, AnIdleGroupRunsNoTimerUntilSomethingChanges)
{
    auto group = AddGroup("g", true, 20);
    const TAdded added = AddItems(*group, {"A", "B", "Text"});
    auto sink = Advise(group);
    ASSERT_EQ(sink->WaitFor(1).size(), 1u); // the refresh
    // More than two periods of 20 ms, enough for a timer left over from the start to tick and
    // stop.
    Queue.WaitServing([] { return false; }, 50);
    EXPECT_FALSE(Impl(group).TimerRunning());

    // Both changes are fired before the queue is served again, so one tick reports them together.
    // Text is fired first, yet A must come first in the report, as client handle 1 before 3.
    ItemServer.Fire("Text", "u");
    ItemServer.Fire("A", 42.0);
    ASSERT_TRUE(Queue.WaitServing([&] { return sink->Changes().size() >= 2; }, 10000));
    ASSERT_EQ(sink->Changes()[1].Items.size(), 2u);
    EXPECT_EQ(sink->Changes()[1].Items[0].Client, 1u);
    EXPECT_EQ(sink->Changes()[1].Items[1].Client, 3u);
    EXPECT_FALSE(Impl(group).TimerRunning());

    // An item of a tag that takes no subscription is read at every tick.
    AddItems(*group, {"Polled"});
    EXPECT_TRUE(Impl(group).TimerRunning());
}

// A group whose tick found nothing more waiting and that gets a change
// before its timer would have run next restarts the timer for that time, as
// if it had kept running; after a longer idle spell the change waits a
// whole rate.
TEST_F(GroupStateTest, AGroupIdleForLessThanItsRateKeepsItsBeat)
{
    // With rate 1000 an idle spell of 50 ms ends well before the next beat, so the beat is kept;
    // with rate 20 the same spell outlasts it, so a new full period starts.
    const struct {
        uint32_t Rate;
        int IdleMs; // from the tick to the next change
        bool KeepsBeat;
    } cases[] = {{1000, 50, true}, {20, 50, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rate);
        // The server keeps a group after its pointer is released, so the name carries the rate to
        // stay unique in the second round.
        auto group = AddGroup("g" + std::to_string(c.Rate), true, c.Rate);
        AddItems(*group, {"A"});
        auto sink = Advise(group);
        ASSERT_EQ(sink->WaitFor(1).size(), 1u); // the refresh
        ItemServer.Fire("A", 1.0);
        ASSERT_TRUE(Queue.WaitServing([&] { return Impl(group).TimerRunning(); }, 5000));
        // Read while the timer is still pending, because the tick below stops it. This is the time
        // the restarted timer has to match.
        const uint64_t beat = Impl(group).TimerDue();
        Impl(group).UpdateTick(); // reports the change, nothing more waits
        ASSERT_FALSE(Impl(group).TimerRunning());

        Queue.WaitServing([] { return false; }, c.IdleMs);
        // Taken before the change is fired, so the real change cannot be earlier, and for the rate
        // 20 the new due time must be at least changed + 20.
        const uint64_t changed = TMainThreadQueue::NowMs();
        ItemServer.Fire("A", 2.0);
        ASSERT_TRUE(Queue.WaitServing([&] { return Impl(group).TimerRunning(); }, 5000));
        if (c.KeepsBeat)
            EXPECT_EQ(Impl(group).TimerDue(), beat);
        else
            EXPECT_GE(Impl(group).TimerDue(), changed + c.Rate);
    }
}

} // namespace quarn::test
