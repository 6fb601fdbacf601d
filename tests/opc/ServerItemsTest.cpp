/*
 * Drives OPC groups through GroupFixture and checks the layer where items of several groups share
 * one server item per tag. The usual path is to add items, let ItemServer.Fire push a value,
 * quality and stamp into the shared cache, and then ask a group item through TakeChange whether
 * that is a change worth reporting. TakeChange also consumes the mark, so tests often call it once
 * beforehand to start from a settled state. Further tests cover reads by age, checks before a
 * write, conversion to a requested type, and removal while another thread fires.
 */
#include "GroupFixture.h"

#include "opc/ServerItems.h"
#include "platform/opc/OpcConstants.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace quarn::test {

using ServerItemsTest = GroupFixture;

TEST_F(ServerItemsTest, GroupsShareOneServerItemAndItsSubscriptionUntilTheLastLetsGo)
{
    auto first = AddGroup("one");
    auto second = AddGroup("two");
    const TAdded a = AddItems(*first, {"A"});
    const TAdded b = AddItems(*second, {"A", "A"});
    ASSERT_EQ(a.Result, S_OK);
    ASSERT_EQ(b.Result, S_OK);
    EXPECT_EQ(ServerItemList().Count(), 1u);
    EXPECT_EQ(ItemServer.Subscriptions, 1);
    // Three references: one item in the first group and two in the second, since adding the same
    // ID twice makes two group items. The tag is still subscribed only once.
    EXPECT_EQ(Impl(first).Item(0)->ServerItem().ReferenceCount(), 3u);
    EXPECT_EQ(ItemServer.Count("item added A"), 3u);

    // One update marks the item in both groups.
    for (auto* group : {&Impl(first), &Impl(second)})
        for (size_t i = 0; i < group->ItemCount(); ++i)
            group->Item(i)->TakeChange();
    // The loop above took whatever marks adding had left, so the marks seen below can only come
    // from this update.
    ItemServer.Fire("A", 3.0);
    EXPECT_TRUE(Impl(first).Item(0)->CacheUpdated());
    EXPECT_TRUE(Impl(second).Item(1)->CacheUpdated());

    // Drops one of the three references. The subscription has to stay, and the next update must
    // still reach the second group's cache.
    PerItem(1, [&](HRESULT** e) { return first->RemoveItems(1, a.Handles.data(), e); });
    EXPECT_TRUE(ItemServer.Subscribed("A"));
    ItemServer.Fire("A", 4.0);
    EXPECT_EQ(Impl(second).Item(0)->ReadCache().Value, Variant(4.0));

    // With the last two references gone the tag is unsubscribed once and the list is empty.
    // Additions and removals are told per group item, so both come to three.
    PerItem(2, [&](HRESULT** e) { return second->RemoveItems(2, b.Handles.data(), e); });
    EXPECT_FALSE(ItemServer.Subscribed("A"));
    EXPECT_EQ(ItemServer.Unsubscriptions, 1);
    EXPECT_EQ(ServerItemList().Count(), 0u);
    EXPECT_EQ(ItemServer.Count("item removed A"), 3u);
}

TEST_F(ServerItemsTest, TheChangeTestLooksAtQualityTimeStampAndValueWithTheDeadband)
{
    auto group = AddGroup("g", true, 1000);
    ASSERT_EQ(AddItems(*group, {"A"}).Result, S_OK);
    TGroupItemImpl& item = *Impl(group).Item(0);
    const FILETIME stamp = ItemServer.NextStamp();
    // Settles the item on last, fires next, and returns whether that second update is reported.
    // Unless a new stamp is passed, both updates carry the same one, so only value and quality can
    // make the difference.
    const auto reported = [&](const Variant& last, const Variant& next, float itemDeadband, uint16_t quality = 192,
                              FILETIME nextStamp = {}) {
        if (itemDeadband >= 0)
            item.SetPercentDeadband(itemDeadband);
        else if (item.PercentDeadbandSet())
            item.ClearPercentDeadband();
        ItemServer.Fire("A", last, 192, stamp);
        // The result is dropped on purpose: taking the mark here keeps the priming update from
        // being mistaken for the one under test.
        item.TakeChange();
        ItemServer.Fire("A", next, quality, nextStamp.IsZero() ? stamp : nextStamp);
        return item.TakeChange();
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ten percent of a last value of 200 allows a distance of 20: 215 is 15 away and 220 exactly
    // 20, so both are held back, while 221 is 21 away and reported. A tenth of -50 is -5, which
    // any distance exceeds, so even a step of 0.1 counts.
    const struct {
        const char* What;
        Variant Last, Next;
        float Deadband; // negative: none of the item's own (the group's 0 then)
        bool Reported;
    } cases[] = {
        {"same value", 200.0, 200.0, -1, false},
        {"another value, no deadband", 200.0, 200.5, -1, true},
        {"inside 10% of a range of 0..0 taken as the last value", 200.0, 215.0, 10, false},
        {"at the limit", 200.0, 220.0, 10, false},
        {"beyond the limit", 200.0, 221.0, 10, true},
        {"a negative last value makes every change one", -50.0, -50.1, 10, true},
        {"a cached Null turns the deadband off", Variant::Null(), 1.0, 10, true},
        {"NaN is always a change", 200.0, nan, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(reported(c.Last, c.Next, c.Deadband), c.Reported);
    }
    // Quality alone decides before the value; a new time stamp alone only
    // without a deadband (tags stamp every change, so a deadband would never
    // hold back anything).
    EXPECT_TRUE(reported(200.0, 200.0, 10, OPC_QUALITY_UNCERTAIN));
    EXPECT_TRUE(reported(200.0, 200.0, -1, 192, ItemServer.NextStamp()));
    // A new stamp does not help a value within the deadband: 15 is still under 20. In the next
    // check the value passes by itself, being 21 away.
    EXPECT_FALSE(reported(200.0, 215.0, 10, 192, ItemServer.NextStamp()));
    EXPECT_TRUE(reported(200.0, 221.0, 10, 192, ItemServer.NextStamp()));
    // A tag that updates twice with the same value and new stamps is reported both times.
    item.ClearPercentDeadband();
    item.TakeChange();
    ItemServer.Fire("A", 5.0);
    EXPECT_TRUE(item.TakeChange());
    ItemServer.Fire("A", 5.0);
    EXPECT_TRUE(item.TakeChange());
    EXPECT_FALSE(item.TakeChange()) << "a mark is taken once";
}

TEST_F(ServerItemsTest, ItemsWithoutADeadbandOfTheirOwnFollowTheGroups)
{
    const float five = 5;
    auto withDeadband = AddGroup("five", true, 1000, &five);
    auto plain = AddGroup("zero");
    ASSERT_EQ(AddItems(*withDeadband, {"A"}).Result, S_OK);
    ASSERT_EQ(AddItems(*plain, {"A"}).Result, S_OK);
    // An item added while its group has a deadband of 5 gets that as its own and keeps it. Under a
    // group deadband of 0 nothing is set on the item, so it goes on following the group.
    TGroupItemImpl& kept = *Impl(withDeadband).Item(0);
    TGroupItemImpl& following = *Impl(plain).Item(0);
    EXPECT_TRUE(kept.PercentDeadbandSet()) << "added while the group had 5 %";
    EXPECT_FALSE(following.PercentDeadbandSet());

    const float one = 1, twenty = 20;
    // Null arguments leave that part of the group's state as it is, so only the deadband changes
    // here.
    withDeadband.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, nullptr, nullptr, &one, nullptr, nullptr);
    plain.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, nullptr, nullptr, &twenty, nullptr, nullptr);
    EXPECT_EQ(kept.GetPercentDeadband(), 5.0f);

    // From 100 to 110 with the same stamp: inside 20 % (the second group's
    // deadband now), outside 5 % (the first item's own).
    const FILETIME stamp = ItemServer.NextStamp();
    ItemServer.Fire("A", 100.0, 192, stamp);
    // Both marks are taken at 100, so the step to 110 is measured from there: 10 is more than 5
    // percent of 100 and less than 20 percent.
    kept.TakeChange();
    following.TakeChange();
    ItemServer.Fire("A", 110.0, 192, stamp);
    EXPECT_TRUE(kept.TakeChange());
    EXPECT_FALSE(following.TakeChange());
}

TEST_F(ServerItemsTest, AnItemWhoseTagRefusesSubscriptionIsReadAtEveryTick)
{
    auto group = AddGroup("g");
    ASSERT_EQ(AddItems(*group, {"Polled"}).Result, S_OK);
    TGroupItemImpl& item = *Impl(group).Item(0);
    // Without a subscription nothing pushes values to the item, so TakeChange has to read the tag
    // itself. That is why no update is fired in this test.
    EXPECT_FALSE(item.ServerItem().Subscribed());
    EXPECT_TRUE(item.TakeChange()) << "the activation's refresh";
    // Every read is stamped now, so every tick reports it.
    EXPECT_TRUE(item.TakeChange());
    PerItem(1, [&](HRESULT** e) {
        const OPCHANDLE handle = item.ServerHandle();
        return group->SetActiveState(1, &handle, false, e);
    });
    EXPECT_FALSE(item.TakeChange()) << "inactive items are never reported";
}

TEST_F(ServerItemsTest, MaxAgeReadsAndWriteChecks)
{
    auto group = AddGroup("g");
    ASSERT_EQ(AddItems(*group, {"A", "ReadOnly"}).Result, S_OK);
    TServerItem& server = Impl(group).Item(0)->ServerItem();
    // FILETIME counts units of 100 ns, 10,000,000 to the second, so this stamp lies one hour back.
    const FILETIME old = FILETIME::FromValue(FileTimeNow().Value() - 3600ull * 10'000'000);
    ItemServer.Fire("A", 1.0, 192, old);
    // From here the cache holds 1.0 and the tag 2.0, so the value returned tells which of the two
    // was read.
    ItemServer.Set("A", 2.0); // the tag changes without telling
    const FILETIME now = FileTimeNow();
    EXPECT_EQ(server.GetMaxAgeVQT(0xFFFFFFFF, now).Value, Variant(1.0)) << "the cache, however old";
    EXPECT_EQ(server.GetMaxAgeVQT(7'200'000, now).Value, Variant(1.0)) << "two hours allowed";
    // Ages are in milliseconds. The hour-old cache passes for 7,200,000 (two hours) but not for
    // 60,000 (one minute), so the tag is read anew and the stamp cannot be earlier than now.
    const TItemVQT fresh = server.GetMaxAgeVQT(60'000, now);
    EXPECT_EQ(fresh.Value, Variant(2.0));
    EXPECT_GE(fresh.TimeStamp.Value(), now.Value());
    EXPECT_EQ(server.GetMaxAgeVQT(0, FILETIME{}).Value, Variant(2.0)) << "0: always the current value";

    // Item 0 is the writable tag A, item 1 the tag without write rights. Text that reads as a
    // number is converted to the tag's type, while the last row is refused for its rights although
    // the value itself would do.
    const struct {
        size_t Item;
        Variant Value;
        HRESULT Error; // S_OK: written as Written
        Variant Written;
    } writes[] = {
        {0, Variant(2.5), S_OK, Variant(2.5)},
        {0, Variant("3.25"), S_OK, Variant(3.25)},
        {0, Variant(), OPC_E_BADTYPE, {}},
        {0, Variant("много"), DISP_E_TYPEMISMATCH, {}},
        {1, Variant(1.0), OPC_E_BADRIGHTS, {}},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(VarToStr(w.Value));
        const TServerItemRef& target = Impl(group).Item(w.Item)->ServerItem();
        // CheckItemOnWrite reports a refusal by throwing, which OpcCall turns into the HRESULT.
        // The comparison inside is therefore reached only for values that are accepted.
        const HRESULT hr = OpcCall([&] {
            EXPECT_EQ(target.CheckItemOnWrite(w.Value), w.Written);
            return S_OK;
        });
        EXPECT_EQ(hr, w.Error);
    }
}

TEST_F(ServerItemsTest, ARequestedTypeThatCannotHoldTheValueFailsOnlyThatItem)
{
    // 100000 fits VT_I4 but exceeds 32767, the largest VT_I2, so the conversion asked for below
    // must overflow.
    ItemServer.AddTag("Big", {VT_I4, Variant(100000)});
    auto group = AddGroup("g", false);
    // The group starts inactive so that nothing is sent before the sink is attached. Switching it
    // on afterwards brings both items in one callback.
    const TAdded added = AddItems(*group, {"Big", "A"}, true, VT_I2);
    ASSERT_EQ(added.Result, S_OK) << "the cache holds the canonical value";
    auto sink = Advise(group);
    const bool on = true;
    group.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr);
    const std::vector<TReceivedChange> got = sink->WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].Items.size(), 2u);
    EXPECT_EQ(got[0].Items[0].Error, DISP_E_OVERFLOW);
    EXPECT_EQ(got[0].Items[1].Error, S_OK);
    EXPECT_EQ(got[0].Items[1].Value, Variant(static_cast<short>(0)));
    // A single failed item is enough to turn the master error into S_FALSE, while its neighbour
    // still arrives converted to a short.
    EXPECT_EQ(got[0].MasterError, S_FALSE);
}

TEST_F(ServerItemsTest, RemovingItemsWhileThePollingThreadFiresThemIsSafe)
{
    auto group = AddGroup("g");
    std::atomic<bool> stop{false};
    std::thread polling([&] {
        for (double v = 0; !stop; v += 1)
            ItemServer.Fire("A", v);
    });
    // Each round adds two references to A and removes both, so the server item is created and let
    // go again and again while the other thread keeps firing at it.
    for (int round = 0; round < 200; ++round) {
        const TAdded added = AddItems(*group, {"A", "A"});
        ASSERT_EQ(added.Result, S_OK);
        Impl(group).UpdateTick();
        PerItem(2, [&](HRESULT** e) { return group->RemoveItems(2, added.Handles.data(), e); });
    }
    stop = true;
    polling.join();
    EXPECT_EQ(ServerItemList().Count(), 0u);
}

} // namespace quarn::test
