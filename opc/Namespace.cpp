/*
 * Builds and searches the tree of item IDs. Adding an item splits its ID, walks or makes one
 * branch for each part but the last, and inserts the leaf where a binary search puts it; a lookup
 * takes the same walk without making anything. Both rest on the children being sorted by
 * CompareLocaleText, so a node may only go in at the index LowerBound gives for its name.
 */
#include "opc/Namespace.h"

#include "opc/OpcError.h"
#include "platform/Collation.h"

#include <algorithm>

namespace quarn {

namespace {

// Gives at least one part, so callers may take the last one unchecked: "a.b" gives "a" and "b", ""
// gives one empty part. Empty parts are kept, so the middle of "a..b" reaches NewBranch as an
// empty name and is refused there.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1)
        parts.push_back(path.substr(start, dot - start));
    parts.push_back(path.substr(start));
    return parts;
}

} // namespace

std::string TNamespaceNode::Path() const
{
    if (!FParent)
        return {};
    const std::string parent = FParent->Path();
    // The root's path is empty, so a node directly below it gets its bare name and no leading dot.
    return parent.empty() ? FName : parent + "." + FName;
}

bool TItemIdList::History() const
{
    // Without this test all_of would answer true for a branch with no children.
    if (FChildren.empty())
        return false;
    if (!FChildren.front()->IsBranch())
        return FChildren.front()->History();
    return std::all_of(FChildren.begin(), FChildren.end(), [](const auto& child) { return child->History(); });
}

bool TItemIdList::OneHistory() const
{
    if (FChildren.empty())
        return false;
    // The leaf is asked for History here, because its OneHistory is false whatever its flag says.
    if (!FChildren.front()->IsBranch())
        return FChildren.front()->History();
    return std::any_of(FChildren.begin(), FChildren.end(), [](const auto& child) { return child->OneHistory(); });
}

size_t TItemIdList::LowerBound(const std::string& name) const
{
    const auto at = std::lower_bound(FChildren.begin(), FChildren.end(), name, [](const auto& child, const std::string& n) {
        return CompareLocaleText(child->Name(), n) < 0;
    });
    return static_cast<size_t>(at - FChildren.begin());
}

TNamespaceNode* TItemIdList::FindChild(const std::string& name) const
{
    const size_t at = LowerBound(name);
    // The index may be one past the end or that of the next greater name, so both the bound and
    // the name are checked.
    return at < FChildren.size() && FChildren[at]->Name() == name ? FChildren[at].get() : nullptr;
}

template <class T, class... Args>
T& TItemIdList::Insert(size_t at, Args&&... args)
{
    auto node = std::make_unique<T>(this, std::forward<Args>(args)...);
    // The reference outlives the move and later insertions, since the vector holds pointers and
    // moves those, not the nodes.
    T& made = *node;
    FChildren.insert(FChildren.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    return made;
}

TItemIdList& TItemIdList::NewBranch(const std::string& name)
{
    if (!FHierarchical)
        throw EOpcServer("Cannot call NewBranch in flat address space");
    const size_t at = LowerBound(name);
    TNamespaceNode* existing = at < FChildren.size() && FChildren[at]->Name() == name ? FChildren[at].get() : nullptr;
    if (name.empty() || (existing && !existing->IsBranch()))
        throw EOpcServer(name + " is an invalid branch name");
    // The cast holds because an existing leaf was refused just above.
    if (existing)
        return static_cast<TItemIdList&>(*existing);
    return Insert<TItemIdList>(at, name);
}

TNamespaceNode& TItemIdList::AddItemID(const std::string& itemId, uint32_t accessRights, bool history,
                                       const std::string& description, VARTYPE varType, bool ignoreDuplicates)
{
    TItemIdList* branch = this;
    // In a flat tree the whole ID stays the leaf's name, dots included.
    std::string leaf = itemId;
    if (FHierarchical) {
        std::vector<std::string> parts = SplitPath(itemId);
        leaf = std::move(parts.back());
        parts.pop_back();
        // Branches made for earlier parts stay in the tree when a later part throws.
        for (const std::string& part : parts)
            branch = &branch->NewBranch(part);
    }
    const size_t at = branch->LowerBound(leaf);
    if (at < branch->FChildren.size() && branch->FChildren[at]->Name() == leaf) {
        if (!ignoreDuplicates)
            throw EOpcServer("Duplicate Item Id " + leaf);
        // The node returned keeps its own rights, history flag, description and type, and it may
        // be a branch of that name, so callers can't take it for a TNamespaceItem.
        return *branch->FChildren[at];
    }
    return branch->Insert<TNamespaceItem>(at, leaf, accessRights, history, description, varType);
}

TNamespaceNode* TItemIdList::Find(const std::string& path) const
{
    if (!FHierarchical)
        return FindChild(path);
    const std::vector<std::string> parts = SplitPath(path);
    const TItemIdList* branch = this;
    // Stops before the last part, which may name a leaf or a branch; a path of one part skips the
    // loop.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        TNamespaceNode* next = branch->FindChild(parts[i]);
        if (!next || !next->IsBranch())
            return nullptr;
        branch = static_cast<const TItemIdList*>(next);
    }
    return branch->FindChild(parts.back());
}

} // namespace quarn
