#pragma once
// The address space that clients browse: a tree whose branches are the
// parts of the item IDs split at "." and whose leaves are the items. Each
// branch keeps its children sorted by the system's locale-aware,
// case-sensitive order. The item server owns the one tree; every browse
// and every change of it happen under the item server's namespace lock.
#include "platform/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

class TItemIdList;

class TNamespaceNode {
public:
    virtual ~TNamespaceNode() = default;
    TNamespaceNode(const TNamespaceNode&) = delete;
    TNamespaceNode& operator=(const TNamespaceNode&) = delete;

    TItemIdList* Parent() const { return FParent; }
    const std::string& Name() const { return FName; }
    // The names from below the root down to this node, joined by ".".
    std::string Path() const;

    virtual bool History() const = 0;
    virtual bool OneHistory() const = 0;
    virtual bool IsBranch() const = 0;

protected:
    TNamespaceNode(TItemIdList* parent, std::string name) : FParent(parent), FName(std::move(name)) {}

private:
    TItemIdList* FParent;
    std::string FName;
};

// A leaf: one item.
class TNamespaceItem final : public TNamespaceNode {
public:
    TNamespaceItem(TItemIdList* parent, std::string name, uint32_t accessRights, bool history, std::string description,
                   VARTYPE varType)
        : TNamespaceNode(parent, std::move(name)), FAccessRights(accessRights), FVarType(varType),
          FDescription(std::move(description)), FHistory(history)
    {
    }

    uint32_t AccessRights() const { return FAccessRights; } // OPC_READABLE | OPC_WRITEABLE
    VARTYPE VarType() const { return FVarType; }
    const std::string& Description() const { return FDescription; }
    bool History() const override { return FHistory; }
    bool OneHistory() const override { return false; } // nothing marks a leaf so
    bool IsBranch() const override { return false; }

private:
    uint32_t FAccessRights;
    VARTYPE FVarType;
    std::string FDescription;
    bool FHistory;
};

// A branch; the root is the branch without parent and with an empty name.
class TItemIdList final : public TNamespaceNode {
public:
    // Hierarchical: item IDs are split at "."; otherwise every ID is a leaf of the root.
    explicit TItemIdList(bool hierarchical) : TNamespaceNode(nullptr, {}), FHierarchical(hierarchical) {}
    TItemIdList(TItemIdList* parent, std::string name)
        : TNamespaceNode(parent, std::move(name)), FHierarchical(parent->FHierarchical)
    {
    }

    size_t ChildCount() const { return FChildren.size(); }
    TNamespaceNode* Child(size_t index) const { return index < FChildren.size() ? FChildren[index].get() : nullptr; }
    void Clear() { FChildren.clear(); }

    // A branch's history flags follow its children in their sorted order:
    // the first child decides when it is a leaf, else every child (History)
    // or any child (OneHistory) must be one.
    bool History() const override;
    bool OneHistory() const override;
    bool IsBranch() const override { return true; }

    // Adds the leaf for ItemID below this branch, making the branches on
    // the way. An existing child of the leaf's name fails with "Duplicate
    // Item Id %s" unless IgnoreDuplicates, which returns it.
    TNamespaceNode& AddItemID(const std::string& itemId, uint32_t accessRights, bool history,
                              const std::string& description, VARTYPE varType, bool ignoreDuplicates = false);
    // The child branch Name, made when missing; EOpcServer for an empty
    // name, a leaf of that name, or a flat tree.
    TItemIdList& NewBranch(const std::string& name);
    // The node at a relative path below this branch (split at "."); every
    // part but the last must name a branch. nullptr when not found.
    TNamespaceNode* Find(const std::string& path) const;

private:
    // The index where Name is or would be.
    size_t LowerBound(const std::string& name) const;
    TNamespaceNode* FindChild(const std::string& name) const;
    template <class T, class... Args>
    T& Insert(size_t at, Args&&... args);

    bool FHierarchical;
    std::vector<std::unique_ptr<TNamespaceNode>> FChildren;
};

} // namespace quarn
