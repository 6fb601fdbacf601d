/*
 * Exercises the object lists, the shared text used as a key, the lock guards and the thread-safe
 * list. Ownership is checked through Tracked, whose counter shows which objects are still alive
 * after a list, its clone or the test has let go of them. Key lookups are compared with a plain
 * vector that undergoes the same changes and is searched from the front. The lock tests probe a
 * section from a second thread, because the thread that holds it may enter again.
 */
#include "foundation/ObjLists.h"
#include "foundation/SharedText.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

// Counts how many of its kind are alive, to see who frees what.
struct Tracked {
    // Raises the shared counter that the destructor lowers. Tests that compare exact values set it
    // to 0 first, since it is shared by all tests in the program.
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
            // The clone points to the same objects but does not own them, so three are still alive
            // after its scope ends.
            EXPECT_FALSE(clone->OwnsObjects());
            EXPECT_EQ(clone->Items(2), third);
        }
        EXPECT_EQ(Tracked::Alive, 3);
        list.Delete(0);
        EXPECT_EQ(Tracked::Alive, 2);
        // Extract takes the object out without freeing it, and the caller becomes its owner. The
        // test therefore deletes it itself, and the list frees only the one left.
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
    // Moving index 0 to 2 turns 0, 1, 2 into 1, 2, 0. The exchange of both ends then gives 0, 2,
    // 1.
    list.Move(0, 2);
    EXPECT_EQ(list[2]->Value, 0);
    list.Exchange(0, 2);
    EXPECT_EQ(list[0]->Value, 0);
    // With three entries the valid indexes are 0 to 2. A target equal to the count is refused, not
    // taken as an append, and the refused calls leave the list at three entries.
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
    // A failed search gives -1, and GetItem answers null for that as for an index past the end, so
    // the two calls can be chained without a check.
    EXPECT_EQ(list.GetItem(list.FindByKey("KEY")), nullptr);
    EXPECT_EQ(list.GetItem(list.Count()), nullptr);

    // The hash follows reordering, deletion and renaming.
    list.Exchange(0, 2);
    // The order is now c, b, a, so "Key" finds c. Once that is deleted, the later duplicate a
    // becomes the first match.
    EXPECT_EQ(list.GetItem(list.FindByKey("Key")), &c);
    list.Delete(0);
    EXPECT_EQ(list.GetItem(list.FindByKey("Key")), &a);
    list.SetKey("other", list.IndexOf(&a));
    EXPECT_EQ(list.FindByKey("Key"), -1);
    EXPECT_EQ(list.GetItem(list.FindByKey("other")), &a);
    list.SetKey("x", 99); // nothing there: ignored
    list.Delete(99);
    EXPECT_EQ(list.Count(), 2);
    // Move throws on a bad index, whereas SetKey and Delete of this list ignore one.
    EXPECT_THROW(list.Move(0, 5), EListError);
}

// Lookups between every change, short keys and long ones, the list growing
// past its storage again and again: the index finds what a walk from the
// front finds.
TEST(AssociatedObjList, LookupsFindTheFirstEntryOfAKeyThroughEveryKindOfChange)
{
    TAssociatedObjList<Tracked> list(false);
    std::vector<std::pair<std::string, Tracked*>> model;
    std::vector<std::unique_ptr<Tracked>> objects;
    // The fixed seed repeats the same run of changes, so a failing step can be reproduced.
    std::mt19937 rng(1215);
    const auto someKey = [&] {
        // 40 numbers in two forms allow only 80 different keys, so duplicates are frequent and
        // lookups of absent keys occur too.
        const int n = static_cast<int>(rng() % 40);
        // Short keys stay inside the string object, long ones do not.
        return rng() % 2 ? "k" + std::to_string(n) : "устройство." + std::to_string(n) + ".группа.тег";
    };
    const auto walk = [&](const std::string& key) {
        for (size_t i = 0; i < model.size(); ++i)
            if (model[i].first == key)
                return static_cast<int>(i);
        return -1;
    };
    for (int step = 0; step < 4000; ++step) {
        const size_t count = model.size();
        const int action = static_cast<int>(rng() % 10);
        // Half of the steps add, so the list tends to grow. Adding is forced below two entries,
        // which also keeps the remainders by count below from dividing by zero.
        if (action < 5 || count < 2) {
            objects.push_back(std::make_unique<Tracked>(step));
            const std::string key = someKey();
            list.Add(key, objects.back().get());
            model.emplace_back(key, objects.back().get());
        } else if (action == 5) {
            const size_t index = rng() % count;
            const std::string key = someKey();
            list.SetKey(key, static_cast<int>(index));
            model[index].first = key;
        } else if (action == 6) {
            const size_t index = rng() % count;
            list.Delete(static_cast<int>(index));
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
        } else if (action == 7) {
            const size_t from = rng() % count;
            const size_t to = rng() % count;
            list.Move(static_cast<int>(from), static_cast<int>(to));
            // The target counts in the list after the entry was taken out. With three entries,
            // moving 0 to 2 inserts at the end of the remaining two, which is still a valid
            // position.
            auto entry = model[from];
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), entry);
        } else if (action == 8) {
            const size_t a = rng() % count;
            const size_t b = rng() % count;
            list.Exchange(static_cast<int>(a), static_cast<int>(b));
            std::swap(model[a], model[b]);
        } else if (rng() % 50 == 0) {
            list.Clear();
            model.clear();
        }
        // The key is drawn at random and not taken from the change just made, so entries the
        // change should have left alone are looked up as well.
        const std::string key = someKey();
        ASSERT_EQ(list.FindByKey(key), walk(key)) << "step " << step << ", key " << key;
        ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
    }
    // For a duplicate key the walk gives its first entry, and the list must return that entry's
    // object.
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(list.GetItem(list.FindByKey(model[i].first)), model[static_cast<size_t>(walk(model[i].first))].second);
}

// A swap keeps the built name index instead of dropping it: every key,
// duplicates among them, still finds its first entry after any swap, with
// short keys (kept inside the string) and shared texts alike.
template <class Key>
void CheckEverySwapKeepsTheFirstEntries()
{
    const std::vector<std::string> keys = {"a", "b", "a", "устройство.группа.длинное имя тега", "b", "a", "c",
                                           "устройство.группа.длинное имя тега"};
    std::vector<Tracked> objects(keys.size());
    // The 8 keys give 64 pairs, among them swaps of an entry with itself. Swapping 0 and 6 puts
    // "c" in front, and the first "a" is then at 2.
    for (size_t x = 0; x < keys.size(); ++x)
        for (size_t y = 0; y < keys.size(); ++y) {
            TAssociatedObjList<Tracked, Key> list(false);
            std::vector<std::string> model = keys;
            for (size_t i = 0; i < keys.size(); ++i)
                list.Add(Key(keys[i]), &objects[i]);
            // This lookup must come before the swap. Otherwise the index could be built afresh
            // afterwards, and its upkeep during the swap would go untested.
            ASSERT_EQ(list.FindByKey("a"), 0); // the index is built
            list.Exchange(static_cast<int>(x), static_cast<int>(y));
            std::swap(model[x], model[y]);
            for (const std::string& key : keys) {
                const auto first = std::find(model.begin(), model.end(), key) - model.begin();
                ASSERT_EQ(list.FindByKey(key), first) << "swap " << x << " " << y << ", key " << key;
            }
            ASSERT_EQ(list.FindByKey("нет такого"), -1);
        }
}

TEST(AssociatedObjList, EverySwapKeepsEachKeysFirstEntryFindable)
{
    CheckEverySwapKeepsTheFirstEntries<std::string>();
    CheckEverySwapKeepsTheFirstEntries<TSharedText>();
}

// Keys that are shared texts are the very texts their owners keep: no second
// copy of the characters, lookups right through growth and re-keying, and a
// key that outlives the text it was given.
TEST(AssociatedObjList, SharedTextKeysAreTheOwnersTextsNotCopies)
{
    TAssociatedObjList<Tracked, TSharedText> list(false);
    std::vector<TSharedText> names;
    std::vector<std::unique_ptr<Tracked>> objects;
    for (int i = 0; i < 300; ++i) { // enough adds to move the entries several times
        names.emplace_back("устройство.группа." + std::to_string(i) + ".тег с длинным именем");
        objects.push_back(std::make_unique<Tracked>(i));
        list.Add(names.back(), objects.back().get());
    }
    for (int i = 0; i < 300; i += 37) {
        SCOPED_TRACE(i);
        // Equal addresses, not just equal characters, prove that the key and its owner share one
        // text.
        EXPECT_EQ(list.GetKey(i).View().data(), names[static_cast<size_t>(i)].View().data());
        EXPECT_EQ(list.FindByKey(names[static_cast<size_t>(i)]), i);
    }
    list.SetKey(TSharedText("новое имя"), 5);
    EXPECT_EQ(list.FindByKey("новое имя"), 5);
    // The owner's text is unchanged by the new key, so it serves to show that the old key no
    // longer finds anything.
    EXPECT_EQ(list.FindByKey(names[5]), -1);
    // Copies the characters into a separate string, because names[0] is gone after the clear.
    const std::string first(names[0].View());
    names.clear(); // the list's keys keep their texts alive
    EXPECT_EQ(list.GetKey(0), first);
    EXPECT_EQ(list.FindByKey(first), 0);
    EXPECT_EQ(list.FindByKey("устройство.группа.299.тег с длинным именем"), 299);
}

TEST(SharedText, CopiesShareAndAnEmptyTextHoldsNothing)
{
    const TSharedText text("Объем в рабочих условиях");
    TSharedText copy = text;
    EXPECT_EQ(copy.View().data(), text.View().data());
    TSharedText moved = std::move(copy);
    EXPECT_EQ(moved.View().data(), text.View().data());
    EXPECT_TRUE(copy.empty()); // NOLINT: a moved-from text is empty by contract
    EXPECT_EQ(copy.View(), "");
    // Giving one holder a new text replaces only its own share; the text it shared before stays
    // unchanged for the others.
    moved = TSharedText("Давление");
    EXPECT_EQ(moved.View(), "Давление");
    EXPECT_EQ(text.View(), "Объем в рабочих условиях");
    EXPECT_TRUE(TSharedText(std::string()).empty());
    // The two were built separately, so equality goes by characters and not by address. Case
    // counts.
    EXPECT_TRUE(TSharedText("Давление") == moved);
    EXPECT_FALSE(TSharedText("давление") == moved);
}

TEST(AssociatedObjList, OwningListFreesOnDeleteAndRemoveButItsCloneDoesNot)
{
    Tracked::Alive = 0;
    auto list = std::make_unique<TAssociatedObjList<Tracked>>(true);
    Tracked* kept = new Tracked(1);
    list->Add("a", kept);
    list->Add("b", new Tracked(2));
    list->Add("c", new Tracked(3));
    // Clearing the clone empties only the clone, and all three objects stay alive.
    list->CloneSelf()->Clear();
    EXPECT_EQ(Tracked::Alive, 3);
    list->Delete(list->FindByKey("b"));
    EXPECT_EQ(Tracked::Alive, 2);
    list->Remove(kept);
    EXPECT_EQ(Tracked::Alive, 1);
    list.reset();
    EXPECT_EQ(Tracked::Alive, 0);
}

TEST(AssociatedObjList, RemoveAllTakesExactlyTheGivenObjectsAndKeepsTheRestFindable)
{
    Tracked::Alive = 0;
    TAssociatedObjList<Tracked> list(true);
    std::vector<Tracked*> items;
    for (int i = 0; i < 10; ++i) {
        items.push_back(new Tracked(i));
        list.Add("k" + std::to_string(i), items.back());
    }
    const Tracked stranger(99); // not in the list: ignored
    // Eleven objects exist, the stranger included, and four are freed, which leaves 7. The
    // stranger lives on the stack, so the owning list must not free it.
    list.RemoveAll({items[0], items[3], items[4], items[9], &stranger});
    EXPECT_EQ(Tracked::Alive, 7);
    std::vector<int> left;
    for (int i = 0; i < list.Count(); ++i)
        left.push_back(list.GetItem(i)->Value);
    EXPECT_EQ(left, (std::vector<int>{1, 2, 5, 6, 7, 8}));
    EXPECT_EQ(list.FindByKey("k3"), -1);
    // The entries behind a removed one move up: k5 is now at index 3, and its lookup has to
    // follow.
    EXPECT_EQ(list.GetItem(list.FindByKey("k5")), items[5]);
    list.RemoveAll({});
    EXPECT_EQ(list.Count(), 6);
}

TEST(Locks, SectionsAreReentrantAndTryLockDoesNotWait)
{
    TCriticalSection section;
    auto outer = LockCritSection(section);
    {
        auto inner = TryLockCritSection(section);
        EXPECT_TRUE(inner.has_value()); // the holding thread enters again
    }
    // The async policy forces a second thread. A deferred call would run inside get on the thread
    // that holds the section, and would be let in. The section stays held during get, so a try
    // that waited would hang here.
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
    // Asked from another thread, because the first one could enter even if the guard had failed to
    // leave.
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
    // The section is held while counting. The guard is declared after the list and so is released
    // before the list is destroyed.
    auto lock = list.Lock();
    EXPECT_EQ(list.Count(), 2000);
}

} // namespace quarn
