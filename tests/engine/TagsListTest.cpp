/*
 * Tests a tag list with tags that count how many of them are alive, so ownership shows as a change
 * in CountedTag::Alive. A list built with true frees its tags when they are removed and when it
 * ends itself; one built with false leaves them alone. Lookup goes by the name a tag was keyed
 * under, so a rename stays unseen until UpdateTagFullName is called with the tag's index.
 */
#include "engine/Group.h"
#include "engine/TagsList.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace quarn {

using test::CountedTag;

namespace {

// The tag comes back with no owner: hand it to an owning list, or it leaks.
CountedTag* NewTag(const std::string& fullName, TGroup* group = nullptr, TTagAccessType access = atFull)
{
    auto* tag = new CountedTag;
    tag->SetFullName(fullName);
    tag->SetGroup(group);
    tag->SetAccessType(access);
    return tag;
}

} // namespace

TEST(TagsList, FindsTheFirstOfDuplicateNamesCaseSensitively)
{
    TTagsList list(true);
    CountedTag* first = NewTag("Dev.G.T");
    CountedTag* second = NewTag("Dev.G.T");
    list.Add(first);
    EXPECT_EQ(list.Add(second), 1);
    list.Add(NewTag("Dev.G.t"));
    EXPECT_EQ(list.FindTagByFullName("Dev.G.T"), first);
    EXPECT_EQ(list.GetIndexByTagName("Dev.G.t"), 2);
    EXPECT_EQ(list.FindTagByFullName("dev.g.t"), nullptr);
    EXPECT_EQ(list.GetIndexByTagName("none"), -1);
    // IndexOf looks up by name: the second tag answers with the first's index.
    EXPECT_EQ(list.IndexOf(second), 0);
    EXPECT_EQ(list.GetItem(3), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
}

TEST(TagsList, AnOwningListFreesWhatItRemovesAndIgnoresWhatItDoesNotHold)
{
    const int before = CountedTag::Alive;
    {
        TTagsList list(true);
        CountedTag* a = NewTag("a");
        list.Add(a);
        list.Add(NewTag("b"));
        list.Add(NewTag("c"));
        CountedTag outsider;
        list.Remove(&outsider);
        list.Delete(-1);
        list.Delete(3);
        EXPECT_EQ(list.Count(), 3);
        list.Remove(a);
        // Three list tags and the outsider make before + 4; freeing a takes off one.
        EXPECT_EQ(CountedTag::Alive, before + 3); // two in the list and the outsider
        // Frees b and moves c from index 1 to 0, so the name lookup must follow the shift.
        list.Delete(0);
        EXPECT_EQ(list.FindTagByFullName("c"), list.GetItem(0));
    }
    EXPECT_EQ(CountedTag::Alive, before);
}

TEST(TagsList, AReferringListFreesNothing)
{
    CountedTag tag;
    const int before = CountedTag::Alive;
    {
        TTagsList list(false);
        list.Add(&tag);
        list.Clear();
        // Added again so that the list's destructor also runs with a tag in it.
        list.Add(&tag);
    }
    EXPECT_EQ(CountedTag::Alive, before);
}

TEST(TagsList, ARenamedTagIsFoundUnderItsNewNameOnlyAfterReKeying)
{
    TTagsList list(true);
    CountedTag* tag = NewTag("Dev.Old");
    list.Add(NewTag("Dev.Other"));
    list.Add(tag);
    tag->SetFullName("Dev.New");
    EXPECT_EQ(list.FindTagByFullName("Dev.New"), nullptr);
    EXPECT_EQ(list.FindTagByFullName("Dev.Old"), tag);
    list.UpdateTagFullName(1, tag);
    list.UpdateTagFullName(7, tag); // out of range: ignored
    EXPECT_EQ(list.FindTagByFullName("Dev.New"), tag);
    EXPECT_EQ(list.FindTagByFullName("Dev.Old"), nullptr);
    list.Exchange(0, 1);
    EXPECT_EQ(list.GetIndexByTagName("Dev.New"), 0);
}

TEST(TagsList, SelectsByExactGroupAndRemovesWriteOnlyTags)
{
    TGroup parent, child;
    child.SetParent(&parent);
    TTagsList list(true);
    list.Add(NewTag("a", &parent));
    list.Add(NewTag("b", &child));
    list.Add(NewTag("c", &parent, atWrite));
    list.Add(NewTag("d", nullptr, atWrite));

    // Must not own: these tags already belong to list and would be freed twice.
    TTagsList selected(false);
    list.GetTagsByGroup(&parent, selected);
    ASSERT_EQ(selected.Count(), 2);
    EXPECT_EQ(selected.GetItem(0)->FullName(), "a");
    EXPECT_EQ(selected.GetItem(1)->FullName(), "c");
    // Lets go of the pointer to c before the next step frees that tag.
    selected.Clear();

    const int before = CountedTag::Alive;
    list.RemoveWriteOnlyTags();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(1)->FullName(), "b");
    EXPECT_EQ(CountedTag::Alive, before - 2);
}

} // namespace quarn
