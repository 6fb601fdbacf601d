#include "foundation/ObjLists.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

// Counts how many of its kind are alive, to see who frees what.
struct Tracked {
    explicit Tracked(int v = 0) : Value(v) { ++Alive; }
    ~Tracked() { --Alive; }
    int Value;
    static inline std::atomic<int> Alive{0}; // threads make them too
};

} // namespace

TEST(ObjList, OwningListFreesAndCloneOnlyRefers)
{
    Tracked::Alive = 0;
    {
        TObjList<Tracked> list(true);
        list.Add(new Tracked(1));
        list.Add(new Tracked(2));
        Tracked* third = new Tracked(3);
        list.Add(third);
        {
            auto clone = list.CloneSelf();
            EXPECT_FALSE(clone->OwnsObjects());
            EXPECT_EQ(clone->Items(2), third);
        }
        EXPECT_EQ(Tracked::Alive, 3);
        list.Delete(0);
        EXPECT_EQ(Tracked::Alive, 2);
        EXPECT_EQ(list.Extract(third), third);
        EXPECT_EQ(Tracked::Alive, 2);
        delete third;
    }
    EXPECT_EQ(Tracked::Alive, 0);
}

TEST(ObjList, MoveAndExchangeCheckTheirIndexes)
{
    TObjList<Tracked> list(true);
    for (int i = 0; i < 3; ++i)
        list.Add(new Tracked(i));
    list.Move(0, 2);
    EXPECT_EQ(list[2]->Value, 0);
    list.Exchange(0, 2);
    EXPECT_EQ(list[0]->Value, 0);
    EXPECT_THROW(list.Move(0, 3), EListError);
    EXPECT_THROW(list.Move(-1, 0), EListError);
    EXPECT_THROW(list.Exchange(3, 0), EListError);
    EXPECT_THROW(list.Items(3), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_EQ(list.Count(), 3);
}

TEST(AssociatedObjList, KeysAreCaseSensitiveAndTheFirstDuplicateWins)
{
    TAssociatedObjList<Tracked> list(false);
    Tracked a(1), b(2), c(3);
    list.Add("Key", &a);
    list.Add("key", &b);
    list.Add("Key", &c);
    EXPECT_EQ(list.GetItem(list.FindByKey("Key")), &a);
    EXPECT_EQ(list.GetItem(list.FindByKey("key")), &b);
    EXPECT_EQ(list.FindByKey("KEY"), -1);
    EXPECT_EQ(list.GetItem(list.FindByKey("KEY")), nullptr);
    EXPECT_EQ(list.GetItem(list.Count()), nullptr);

    // The hash follows reordering, deletion and renaming.
    list.Exchange(0, 2);
    EXPECT_EQ(list.GetItem(list.FindByKey("Key")), &c);
    list.Delete(0);
    EXPECT_EQ(list.GetItem(list.FindByKey("Key")), &a);
    list.SetKey("other", list.IndexOf(&a));
    EXPECT_EQ(list.FindByKey("Key"), -1);
    EXPECT_EQ(list.GetItem(list.FindByKey("other")), &a);
    list.SetKey("x", 99); // nothing there: ignored
    list.Delete(99);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Move(0, 5), EListError);
}

TEST(AssociatedObjList, OwningListFreesOnDeleteAndRemoveButItsCloneDoesNot)
{
    Tracked::Alive = 0;
    auto list = std::make_unique<TAssociatedObjList<Tracked>>(true);
    Tracked* kept = new Tracked(1);
    list->Add("a", kept);
    list->Add("b", new Tracked(2));
    list->Add("c", new Tracked(3));
    list->CloneSelf()->Clear();
    EXPECT_EQ(Tracked::Alive, 3);
    list->Delete(list->FindByKey("b"));
    EXPECT_EQ(Tracked::Alive, 2);
    list->Remove(kept);
    EXPECT_EQ(Tracked::Alive, 1);
    list.reset();
    EXPECT_EQ(Tracked::Alive, 0);
}

TEST(Locks, SectionsAreReentrantAndTryLockDoesNotWait)
{
    TCriticalSection section;
    auto outer = LockCritSection(section);
    {
        auto inner = TryLockCritSection(section);
        EXPECT_TRUE(inner.has_value()); // the holding thread enters again
    }
    auto other = std::async(std::launch::async, [&] { return TryLockCritSection(section).has_value(); });
    EXPECT_FALSE(other.get());
}

TEST(Locks, GuardLeavesTheSectionAlsoOnError)
{
    TCriticalSection section;
    try {
        auto lock = LockCritSection(section);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    auto other = std::async(std::launch::async, [&] { return TryLockCritSection(section).has_value(); });
    EXPECT_TRUE(other.get());
}

TEST(ThreadObjectList, ConcurrentAddsAreAllKept)
{
    TThreadObjectList<Tracked> list(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                list.Add(new Tracked(i));
        });
    for (auto& t : threads)
        t.join();
    auto lock = list.Lock();
    EXPECT_EQ(list.Count(), 2000);
}

} // namespace quarn
