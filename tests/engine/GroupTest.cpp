/*
 * Builds small trees of groups, linked by parent pointers, and checks how a TGroupList names,
 * finds, lists, removes, loads and saves them. A group's full name follows its parents at once,
 * while the list searches by keys taken from those names earlier, so a rename needs a key update.
 * Lists made with true free their groups, and those made with false only point at them. Very deep
 * chains are run as well, and the last test covers the GUIDs of cloned objects.
 */
#include "engine/Group.h"
#include "engine/channels/UniqueObject.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Counts its live instances, so a test can tell that a list freed a group without touching the
// deleted pointer.
class CountedGroup : public TGroup {
public:
    CountedGroup() { ++Alive; }
    ~CountedGroup() override { --Alive; }
    static inline int Alive = 0;
};

// Returns a raw pointer that the caller must hand to an owning list. The parent is linked but not
// added to the list, so it needs its own Add.
TGroup* NewGroup(const char* name, TGroup* parent = nullptr)
{
    auto* group = new CountedGroup;
    group->SetName(name);
    group->SetParent(parent);
    return group;
}

std::vector<std::string> FullNames(const TGroupList& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.GetItem(i)->FullName());
    return names;
}

TXmlNode Parse(TXmlDocument& doc, const std::string& xml)
{
    EXPECT_TRUE(LoadXMLFromString(doc, xml));
    return doc.child("groups");
}

} // namespace

TEST(Group, FullNamesFollowTheParents)
{
    TGroup top, middle, leaf;
    top.SetName("Котельная");
    middle.SetName("Насосы");
    middle.SetParent(&top);
    leaf.SetName("Н1");
    leaf.SetParent(&middle);
    EXPECT_EQ(leaf.FullName(), "Котельная.Насосы.Н1");
    EXPECT_EQ(leaf.ParentFullName(), "Котельная.Насосы");
    EXPECT_EQ(top.ParentFullName(), "");
    EXPECT_TRUE(leaf.IsWithin(&top));
    EXPECT_FALSE(top.IsWithin(&leaf));
    EXPECT_TRUE(TGroup().Visible());
    EXPECT_FALSE(THistoryGroup().Visible());
    EXPECT_NE(dynamic_cast<TDeviceGroup*>(TDeviceGroup().CreateGroup().get()), nullptr);
    EXPECT_NE(dynamic_cast<THistoryGroup*>(THistoryGroup().CreateGroup().get()), nullptr);
}

TEST(GroupList, KeysByFullNameAndReKeysOnRequest)
{
    TGroupList list(true);
    TGroup* top = NewGroup("A");
    TGroup* child = NewGroup("B", top);
    list.Add(top);
    EXPECT_EQ(list.Add(child), 1);
    EXPECT_EQ(child->Owner(), &list);
    EXPECT_EQ(list.FindGroupByFullName("A.B"), 1);
    EXPECT_EQ(list.FindGroupByFullName("a.b"), -1);
    // The child's full name is now C.B, but its key is still the old one until UpdateKeys runs.
    top->SetName("C");
    EXPECT_EQ(list.FindGroupByFullName("C.B"), -1);
    list.UpdateKeys();
    EXPECT_EQ(list.FindGroupByFullName("C.B"), 1);
    EXPECT_EQ(list.GetItem(2), nullptr);
    EXPECT_EQ(list.IndexOf(child), 1);
}

TEST(GroupList, ChildrenComeDepthFirstInListOrder)
{
    TGroupList list(true);
    TGroup* a = NewGroup("a");
    TGroup* b = NewGroup("b", a);
    TGroup* c = NewGroup("c", a);
    TGroup* d = NewGroup("d", b);
    TGroup* other = NewGroup("x");
    // The list order is a, c, x, b, d. Below a that gives c, then b, then b's own child d; a
    // itself and the unrelated x are left out.
    for (TGroup* g : {a, c, other, b, d})
        list.Add(g);
    TGroupList children(false);
    list.GetGroupChilds(a, children);
    EXPECT_EQ(FullNames(children), (std::vector<std::string>{"a.c", "a.b", "a.b.d"}));
    EXPECT_EQ(a->Owner(), &list); // listing does not take the groups over
    TGroupList all(false);
    list.GetGroupChilds(nullptr, all);
    EXPECT_EQ(all.Count(), 5);
}

TEST(GroupList, RemovingWithChildrenFreesTheWholeSubtree)
{
    // The counter is shared by all tests of this file, so only the difference from here counts.
    const int before = CountedGroup::Alive;
    {
        TGroupList list(true);
        TGroup* a = NewGroup("a");
        TGroup* b = NewGroup("b", a);
        list.Add(a);
        list.Add(NewGroup("keep"));
        list.Add(b);
        list.Add(NewGroup("c", b));
        // Takes a, its child b and b's child c, although keep stands between them in the list:
        // four groups were made and one is left.
        list.Remove(a, true);
        EXPECT_EQ(FullNames(list), std::vector<std::string>{"keep"});
        EXPECT_EQ(CountedGroup::Alive, before + 1);
    }
    EXPECT_EQ(CountedGroup::Alive, before);
}

TEST(GroupList, LoadsParentsInAnyOrderAndSurvivesBadEntries)
{
    TXmlDocument doc;
    TXmlNode node = Parse(doc, R"(<groups>
        <group name="Н1" parent="Котельная.Насосы"/>
        <group name="Насосы" parent="Котельная"/>
        <group name="Котельная"/>
        <group name="Сирота" parent="Нет.Такой"/>
        <group/>
        <!-- a comment is no group -->
        <something name="Любой" parent="Котельная"/>
        <group name="Котельная"/>
    </groups>)");
    TGroupList list(true);
    list.LoadSettings(node, false);
    // File order is kept, even where a parent comes after its child. An unknown parent leaves the
    // group at the top level, a missing name is replaced by a default one, and the element's tag
    // name does not matter.
    EXPECT_EQ(FullNames(list), (std::vector<std::string>{"Котельная.Насосы.Н1", "Котельная.Насосы", "Котельная",
                                                         "Сирота", "Группа", "Котельная.Любой", "Котельная"}));
    // A duplicate is linked to the first group of that name.
    EXPECT_EQ(list.GetItem(1)->Parent(), list.GetItem(2));
    EXPECT_EQ(dynamic_cast<TDeviceGroup*>(list.GetItem(0)), nullptr);

    TGroupList devices(true);
    devices.LoadSettings(node, true);
    EXPECT_NE(dynamic_cast<TDeviceGroup*>(devices.GetItem(0)), nullptr);
}

TEST(GroupList, SavesVisibleGroupsAndReadsThemBack)
{
    TGroupList list(true);
    TGroup* a = NewGroup("a");
    list.Add(a);
    list.Add(NewGroup("b", a));
    // A history group is not visible, so of the three groups only two are written.
    auto* history = new THistoryGroup;
    history->SetName("Архив");
    list.Add(history);

    TXmlDocument doc;
    TXmlNode node = doc.append_child("groups");
    list.SaveSettings(node);
    EXPECT_EQ(std::distance(node.begin(), node.end()), 2);
    EXPECT_STREQ(node.last_child().attribute("parent").value(), "a");

    TGroupList loaded(true);
    loaded.LoadSettings(node, false);
    EXPECT_EQ(FullNames(loaded), (std::vector<std::string>{"a", "a.b"}));
}

TEST(GroupList, ADeepChainDoesNotExhaustTheStack)
{
    // From a file: each group names the previous one's full name as parent.
    std::string xml = "<groups>";
    std::string parent;
    // Entry 0 has an empty parent, entry 1 has g, entry 2 has g.g. After the loop parent holds
    // 1000 names, which is the full name of entry 999.
    for (int i = 0; i < 1000; ++i) {
        xml += "<group name=\"g\" parent=\"" + parent + "\"/>";
        parent += parent.empty() ? "g" : ".g";
    }
    xml += "</groups>";
    TXmlDocument doc;
    TGroupList loaded(true);
    loaded.LoadSettings(Parse(doc, xml), false);
    ASSERT_EQ(loaded.Count(), 1000);
    EXPECT_EQ(loaded.GetItem(999)->FullName(), parent);

    // Names are built without recursion, deeper than any stack would take.
    std::vector<std::unique_ptr<TGroup>> chain;
    for (int i = 0; i < 100000; ++i) {
        chain.push_back(std::make_unique<TGroup>());
        chain.back()->SetName("g");
        chain.back()->SetParent(i ? chain[static_cast<size_t>(i) - 1].get() : nullptr);
    }
    // 100000 letters and the 99999 dots between them make 199999 characters.
    EXPECT_EQ(chain.back()->FullName().size(), size_t{100000} * 2 - 1);

    constexpr int kDepth = 2000;
    TGroupList list(true);
    TGroup* previous = nullptr;
    for (int i = 0; i < kDepth; ++i) {
        previous = NewGroup("g", previous);
        list.Add(previous);
    }
    TGroupList children(false);
    // Item 0 is the root of the chain, so its 1999 descendants are listed without it, and removing
    // it with its children empties the list.
    list.GetGroupChilds(list.GetItem(0), children);
    EXPECT_EQ(children.Count(), kDepth - 1);
    list.Remove(list.GetItem(0), true);
    EXPECT_EQ(list.Count(), 0);
}

namespace {

class Channelish : public TUniqueObject {
public:
    // This is how the base class can make a clone of the derived type without knowing that type.
    std::unique_ptr<TUniqueObject> CreateSameKind() const override { return std::make_unique<Channelish>(); }
};

} // namespace

TEST(UniqueObject, ClonesKeepOrRenewTheGuid)
{
    Channelish original;
    EXPECT_FALSE(original.UniqueNumber().IsNull());
    EXPECT_NE(original.UniqueNumber(), Channelish().UniqueNumber());
    EXPECT_EQ(original.CloneSelf(false)->UniqueNumber(), original.UniqueNumber());
    const auto fresh = original.CloneSelf(true);
    EXPECT_NE(fresh->UniqueNumber(), original.UniqueNumber());
    EXPECT_NE(dynamic_cast<Channelish*>(fresh.get()), nullptr);
}

} // namespace quarn
