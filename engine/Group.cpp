/*
 * Keeps group trees in flat keyed lists: the hierarchy lives only in the parent pointers, and a
 * list's key is the full name as it stood when the group was added. A rename or a new parent
 * leaves the keys of the group and its descendants stale, so UpdateKeys must run before the next
 * search by full name. Removal collects a branch through GetGroupChilds, and loading rebuilds the
 * parent links from the parent full names that saving wrote.
 */
#include "engine/Group.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarn {

std::unique_ptr<TGroup> TGroup::CreateGroup() const { return std::make_unique<TGroup>(); }
std::unique_ptr<TGroup> TDeviceGroup::CreateGroup() const { return std::make_unique<TDeviceGroup>(); }
std::unique_ptr<TGroup> THistoryGroup::CreateGroup() const { return std::make_unique<THistoryGroup>(); }

std::string TGroup::FullName() const
{
    // Built without recursion: a deep tree from a file must not exhaust the stack.
    std::vector<const TGroup*> path;
    size_t length = 0;
    // Ends only at a null parent, so callers must keep the parent links free of circles.
    for (const TGroup* g = this; g; g = g->FParent) {
        path.push_back(g);
        length += g->FName.size() + 1;
    }
    std::string result;
    result.reserve(length);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        // The second test matters when the top name is empty: "" above "A" gives ".A", not "A".
        if (!result.empty() || it != path.rbegin())
            result += '.';
        result += (*it)->FName;
    }
    return result;
}

std::string TGroup::ParentFullName() const { return FParent ? FParent->FullName() : std::string(); }

bool TGroup::IsWithin(const TGroup* ancestor) const
{
    for (const TGroup* g = this; g; g = g->FParent)
        if (g == ancestor)
            return true;
    return false;
}

int TGroupList::Add(TGroup* group)
{
    group->FOwner = this;
    return FGroups.Add(group->FullName(), group);
}

void TGroupList::GetGroupChilds(const TGroup* group, TGroupList& target) const
{
    if (!group) {
        // Goes past target.Add, so the groups keep their real owner and their present keys.
        for (int i = 0; i < Count(); ++i)
            target.FGroups.Add(FGroups.GetKey(i), GetItem(i));
        return;
    }
    // Each group's children in list order, then a depth-first walk with an
    // explicit stack: a deep tree from a file must not exhaust the stack.
    std::unordered_map<const TGroup*, std::vector<int>> children;
    for (int i = 0; i < Count(); ++i)
        children[GetItem(i)->Parent()].push_back(i);
    std::vector<std::pair<const std::vector<int>*, size_t>> stack;
    // Starting with group itself keeps it out of the result even if its parents lead back to it.
    std::unordered_set<const TGroup*> visited{group};
    const auto push = [&](const TGroup* parent) {
        const auto it = children.find(parent);
        if (it != children.end())
            stack.emplace_back(&it->second, 0);
    };
    push(group);
    while (!stack.empty()) {
        auto& [list, next] = stack.back();
        if (next >= list->size()) {
            stack.pop_back();
            continue;
        }
        // Advanced before push below, which may reallocate the stack and leave list and next
        // dangling.
        const int index = (*list)[next++];
        TGroup* child = GetItem(index);
        if (!visited.insert(child).second) // a circle of parents
            continue;
        target.FGroups.Add(FGroups.GetKey(index), child);
        push(child);
    }
}

void TGroupList::Remove(TGroup* group, bool removeChildren)
{
    if (removeChildren) {
        // Doesn't own its groups, so only FGroups decides whether they are freed.
        TGroupList subtree(false);
        GetGroupChilds(group, subtree);
        // Deepest last in the walk, so remove from the end.
        for (int i = subtree.Count() - 1; i >= 0; --i)
            FGroups.Remove(subtree.GetItem(i));
    }
    FGroups.Remove(group);
}

void TGroupList::UpdateKeys()
{
    for (int i = 0; i < Count(); ++i)
        FGroups.SetKey(GetItem(i)->FullName(), i);
}

void TGroupList::LoadSettings(TXmlNode node, bool deviceGroup)
{
    struct ReadGroup {
        std::unique_ptr<TGroup> Group;
        std::string ParentText;
    };
    std::vector<ReadGroup> read;
    std::unordered_map<std::string, size_t> byEntryText; // first entry wins
    for (TXmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        ReadGroup entry;
        entry.Group = deviceGroup ? std::make_unique<TDeviceGroup>() : std::make_unique<TGroup>();
        entry.Group->SetName(GetNodeAttribute(child, "name", std::string("Группа")));
        entry.ParentText = GetNodeAttribute(child, "parent", std::string());
        const std::string text =
            entry.ParentText.empty() ? entry.Group->Name() : entry.ParentText + "." + entry.Group->Name();
        // Keyed by the text as read, not by FullName: if "A" names a missing parent "X", a "B"
        // with parent "X.A" still finds it, and its full name becomes "A.B".
        byEntryText.emplace(text, read.size());
        read.push_back(std::move(entry));
    }
    for (ReadGroup& entry : read) {
        if (entry.ParentText.empty())
            continue;
        const auto it = byEntryText.find(entry.ParentText);
        // A parent's text is shorter than its child's by at least the dot, so these links can't
        // form a circle.
        if (it != byEntryText.end() && read[it->second].Group.get() != entry.Group.get())
            entry.Group->SetParent(read[it->second].Group.get());
    }
    // Added only after linking, since Add takes the key from the full name, which needs the
    // parents in place.
    for (ReadGroup& entry : read)
        Add(entry.Group.release());
}

void TGroupList::SaveSettings(TXmlNode node) const
{
    for (int i = 0; i < Count(); ++i) {
        const TGroup* group = GetItem(i);
        if (!group->Visible())
            continue;
        TXmlNode element = node.append_child("group");
        SetNodeAttribute(element, "name", group->Name());
        SetNodeAttribute(element, "parent", group->ParentFullName());
    }
}

} // namespace quarn

