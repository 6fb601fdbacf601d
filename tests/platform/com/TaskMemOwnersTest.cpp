// The owners of what is handed out: an array or a text is freed when its
// owner goes, unless it was handed out, and an empty array goes out as
// nullptr.
#include "platform/com/TaskMem.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quarn {
namespace {

// Counts its own ends, so a test sees which elements were ended.
struct TCounted {
    static inline int Ended = 0;
    int Value = 7;
    ~TCounted() { ++Ended; }
};

// Counts what it was asked to free.
class TCountedParts final : public TTaskMemParts {
public:
    void Free(void*, size_t count) const noexcept override { Freed += count; }
    mutable size_t Freed = 0;
};

class TaskMemOwners : public ::testing::Test {
protected:
    void SetUp() override { TCounted::Ended = 0; }
};

TEST_F(TaskMemOwners, AnArrayEndsItsElementsAndPartsUnlessHandedOut)
{
    const TCountedParts parts;
    {
        TTaskArray<TCounted> held(&parts);
        ASSERT_TRUE(held.Allocate(3));
        EXPECT_EQ(held.Size(), 3u);
        EXPECT_EQ(held[2].Value, 7) << "elements are made";
    }
    EXPECT_EQ(TCounted::Ended, 3);
    EXPECT_EQ(parts.Freed, 3u);

    TCounted* out = nullptr;
    {
        TTaskArray<TCounted> given(&parts);
        ASSERT_TRUE(given.Allocate(2));
        given.HandOut(&out);
        EXPECT_EQ(given.Get(), nullptr);
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(TCounted::Ended, 3) << "what was handed out is the receiver's";
    EXPECT_EQ(parts.Freed, 3u);
    std::destroy_n(out, 2);
    CoTaskMemFree(out);
}

// A callee's array is held from Put on, with the count it gave.
TEST_F(TaskMemOwners, AnArrayACalleeHandedOutIsEndedWithTheCountItGave)
{
    {
        TTaskArray<TCounted> held;
        TCounted** slot = held.Put();
        *slot = static_cast<TCounted*>(CoTaskMemAlloc(2 * sizeof(TCounted)));
        std::uninitialized_value_construct_n(*slot, 2);
        held.Own(2);
        EXPECT_EQ(held.Size(), 2u);
        held.Put(); // a second call: the first array goes
        EXPECT_EQ(TCounted::Ended, 2);
        held.Own(5); // the callee gave nothing this time
        EXPECT_EQ(held.Size(), 0u);
    }
    EXPECT_EQ(TCounted::Ended, 2);
}

// The one rule: an empty array holds no memory and goes out as nullptr,
// also when a callee handed out a block for none.
TEST_F(TaskMemOwners, AnEmptyArrayIsHandedOutAsNothing)
{
    struct TCase {
        const char* Name;
        bool FromCallee;
    } cases[] = {{"allocated for none", false}, {"a callee's block for none", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTaskArray<int32_t> empty;
        if (c.FromCallee) {
            *empty.Put() = static_cast<int32_t*>(CoTaskMemAlloc(0));
            empty.Own(0);
        } else {
            ASSERT_TRUE(empty.Allocate(0));
            EXPECT_EQ(empty.Get(), nullptr);
        }
        int32_t before = 0;
        int32_t* out = &before;
        empty.HandOut(&out);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(TaskMemOwners, AnArrayThatCannotBeHadHoldsNothing)
{
    TTaskArray<TCounted> held;
    ASSERT_TRUE(held.Allocate(1));
    EXPECT_FALSE(held.Allocate(std::numeric_limits<size_t>::max() / 2));
    EXPECT_EQ(held.Get(), nullptr);
    EXPECT_EQ(held.Size(), 0u);
    EXPECT_EQ(TCounted::Ended, 1) << "what it held before went";
}

TEST_F(TaskMemOwners, AnArrayOfTextsHandsOutTheTextsWithIt)
{
    LPWSTR* out = nullptr;
    {
        TTaskArray<LPWSTR> texts;
        ASSERT_TRUE(texts.Allocate(2));
        texts[0] = TaskMemWideString(std::u16string_view(u"один"));
        texts[1] = TaskMemWideString(std::u16string_view(u""));
        texts.HandOut(&out);
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(WideStringView(out[0]), u"один");
    EXPECT_EQ(WideStringView(out[1]), u"");
    TTaskArray<LPWSTR> back; // freed with its texts (a leak shows in the sanitizer build)
    *back.Put() = out;
    back.Own(2);
}

TEST_F(TaskMemOwners, ATextIsFreedUnlessHandedOutAndAnEmptyOneIsStillAText)
{
    LPWSTR out = nullptr;
    {
        TTaskText text;
        ASSERT_TRUE(text.Assign(u""));
        ASSERT_NE(text.Get(), nullptr);
        text.HandOut(&out);
        EXPECT_EQ(text.Get(), nullptr);
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], u'\0');

    TTaskText owner;
    owner.Adopt(out); // freed with the owner
    *owner.Put() = TaskMemWideString(std::u16string_view(u"новый")); // the adopted one goes first
    EXPECT_EQ(WideStringView(owner.Get()), u"новый");
    LPWSTR* place = owner.InOut();
    EXPECT_EQ(WideStringView(*place), u"новый") << "in and out keeps the text";

    LPWSTR copy = nullptr;
    ASSERT_EQ(HandOutText(u"текст", &copy), S_OK);
    EXPECT_EQ(WideStringView(copy), u"текст");
    CoTaskMemFree(copy);
}

} // namespace
} // namespace quarn
