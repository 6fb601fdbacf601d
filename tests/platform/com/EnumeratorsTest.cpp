/*
 * Exercises enumerators of strings and of interface pointers through the COM enumeration calls:
 * taking, skipping, resetting and cloning, and the answers after a forced disconnection. Strings()
 * builds an enumerator from a list, and Take() turns one Next call into UTF-8 texts and frees what
 * was handed out, so the tests can compare plain vectors. The enumerator's position carries over
 * from call to call, so the order of the expectations within a test matters.
 */
#include "platform/com/Enumerators.h"

#include "TestObjects.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quarn::test {

namespace {

// Takes up to Count strings and frees them.
std::vector<std::string> Take(IEnumString& e, uint32_t count, HRESULT expected)
{
    // One slot more than asked for stays null, which is what the check at the end looks at.
    std::vector<LPWSTR> items(count + 1, nullptr);
    // If Next left this at 99, the loop would still stop at count and not run past the vector.
    uint32_t fetched = 99;
    EXPECT_EQ(e.Next(count, items.data(), &fetched), expected);
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < fetched && i < count; ++i) {
        texts.push_back(WideStringToUtf8(items[i]));
        CoTaskMemFree(items[i]);
    }
    EXPECT_EQ(items[count], nullptr) << "wrote past the count";
    return texts;
}

TComPtr<IEnumString> Strings(std::vector<std::u16string> items)
{
    return MakeObject<TStringsEnumerator>(std::move(items)).As<IEnumString>();
}

using Texts = std::vector<std::string>;

} // namespace

TEST(Enumerator, NextHandsOutFromThePositionAndSaysWhenFewerRemained)
{
    const TComPtr<IEnumString> e = Strings({u"Канал", u"b", u"c"});
    EXPECT_EQ(Take(*e, 2, S_OK), (Texts{"Канал", "b"}));
    EXPECT_EQ(Take(*e, 2, S_FALSE), (Texts{"c"}));
    EXPECT_EQ(Take(*e, 1, S_FALSE), Texts{});
    // The result compares what was fetched with what was asked: at the end, 0 of 0 is complete and
    // gives S_OK, while 0 of 1 gives S_FALSE.
    EXPECT_EQ(Take(*e, 0, S_OK), Texts{});

    ASSERT_EQ(e->Reset(), S_OK);
    LPWSTR one = nullptr;
    ASSERT_EQ(e->Next(1, &one, nullptr), S_OK) << "the count out parameter is optional";
    EXPECT_EQ(WideStringToUtf8(one), "Канал");
    CoTaskMemFree(one);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);

    EXPECT_EQ(Take(*Strings({}), 3, S_FALSE), Texts{});
}

TEST(Enumerator, SkipStopsAtTheEnd)
{
    const TComPtr<IEnumString> e = Strings({u"a", u"b", u"c"});
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(Take(*e, 5, S_FALSE), (Texts{"c"}));
    EXPECT_EQ(e->Reset(), S_OK);
    // Landing exactly on the end is still a full skip; only a step beyond it gives S_FALSE.
    EXPECT_EQ(e->Skip(3), S_OK);
    EXPECT_EQ(e->Skip(0), S_OK);
    EXPECT_EQ(e->Skip(1), S_FALSE);
    EXPECT_EQ(e->Reset(), S_OK);
    // The position has to stop at the end however large the step is, so the Take that follows
    // finds nothing.
    EXPECT_EQ(e->Skip(UINT32_MAX), S_FALSE);
    EXPECT_EQ(Take(*e, 1, S_FALSE), Texts{});
}

TEST(Enumerator, CloneStartsWhereTheOriginalStandsAndMovesOnItsOwn)
{
    const TComPtr<IEnumString> e = Strings({u"a", u"b", u"c"});
    EXPECT_EQ(Take(*e, 2, S_OK), (Texts{"a", "b"}));
    TComPtr<IEnumString> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    EXPECT_EQ(Take(*clone, 3, S_FALSE), (Texts{"c"}));
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(Take(*clone, 3, S_OK), (Texts{"a", "b", "c"}));
    EXPECT_EQ(Take(*e, 3, S_FALSE), (Texts{"c"})) << "the original did not move with the clone";
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST(Enumerator, InterfacesGoOutWithAReferenceEachAndTheListKeepsItsOwn)
{
    std::atomic<int> alive{0};
    TUnkEnumerator::TItems items;
    for (int i = 0; i < 3; ++i)
        items.emplace_back(MakeObject<TCounter>(&alive)->Identity());
    TComPtr<IEnumUnknown> e = MakeObject<TUnkEnumerator>(std::move(items)).As<IEnumUnknown>();
    // The pointers that made the objects are gone by now, so the enumerator's list is what keeps
    // the three alive.
    EXPECT_EQ(alive, 3);

    IUnknown* out[3] = {};
    uint32_t fetched = 0;
    ASSERT_EQ(e->Next(3, out, &fetched), S_OK);
    ASSERT_EQ(fetched, 3u);
    TComPtr<IEnumUnknown> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    e.Reset();
    clone.Reset();
    EXPECT_EQ(alive, 3) << "the caller's references keep the objects";
    for (IUnknown* object : out) {
        // Adopt takes over the reference Next handed out without adding one, so each object ends
        // with its turn of the loop.
        TComPtr<IUnknown> held = TComPtr<IUnknown>::Adopt(object);
        EXPECT_TRUE(held.As<ICounter>());
    }
    EXPECT_EQ(alive, 0);
}

TEST(Enumerator, AfterAForcedDisconnectionEveryCallAnswersDisconnected)
{
    const TComPtr<IEnumString> e = Strings({u"a"});
    ASSERT_EQ(CoDisconnectObject(e.Get()), S_OK);
    LPWSTR item = nullptr;
    TComPtr<IEnumString> clone;
    EXPECT_EQ(e->Next(1, &item, nullptr), RPC_E_DISCONNECTED);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(e->Skip(1), RPC_E_DISCONNECTED);
    EXPECT_EQ(e->Reset(), RPC_E_DISCONNECTED);
    EXPECT_EQ(e->Clone(clone.Put()), RPC_E_DISCONNECTED);
}

} // namespace quarn::test
