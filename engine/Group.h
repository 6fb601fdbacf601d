#pragma once
// The trees of groups: device groups in the configuration, tag groups inside
// a device. A group's full name is its parent's full name, ".", its name.
#include "foundation/ObjLists.h"
#include "foundation/Xml.h"

#include <memory>
#include <string>

namespace quarn {

class TGroupList;

class TGroup {
public:
    TGroup() = default;
    virtual ~TGroup() = default;
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;

    // A new group of the same class.
    virtual std::unique_ptr<TGroup> CreateGroup() const;

    TGroupList* Owner() const { return FOwner; }
    TGroup* Parent() const { return FParent; }
    void SetParent(TGroup* parent) { FParent = parent; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    void* Data() const { return FData; }
    void SetData(void* data) { FData = data; }
    // Invisible groups are never stored.
    bool Visible() const { return FVisible; }

    std::string FullName() const;
    // Empty at the top.
    std::string ParentFullName() const;
    // Group itself or one of its ancestors is Ancestor.
    bool IsWithin(const TGroup* ancestor) const;

protected:
    void SetVisible(bool value) { FVisible = value; }

private:
    friend class TGroupList;
    TGroupList* FOwner = nullptr;
    TGroup* FParent = nullptr;
    std::string FName;
    void* FData = nullptr;
    bool FVisible = true;
};

// A group of devices in the configuration tree.
class TDeviceGroup : public TGroup {
public:
    std::unique_ptr<TGroup> CreateGroup() const override;
};

// A group of history tags; never stored.
class THistoryGroup : public TGroup {
public:
    THistoryGroup() { SetVisible(false); }
    std::unique_ptr<TGroup> CreateGroup() const override;
};

class TGroupList {
public:
    explicit TGroupList(bool ownObjects) : FGroups(ownObjects) {}
    TGroupList(const TGroupList&) = delete;
    TGroupList& operator=(const TGroupList&) = delete;

    void Clear() { FGroups.Clear(); }
    // Sets the group's owner to this list and appends it under its current
    // full name; returns the index.
    int Add(TGroup* group);
    // With RemoveChildren, the whole subtree below Group goes first; removed
    // groups are freed when the list owns them.
    void Remove(TGroup* group, bool removeChildren);
    int FindGroupByFullName(const std::string& fullName) const { return FGroups.FindByKey(fullName); }
    int IndexOf(const TGroup* group) const { return FGroups.IndexOf(group); }
    // nullptr out of range.
    TGroup* GetItem(int index) const { return FGroups.GetItem(index); }
    int Count() const { return FGroups.Count(); }
    void Exchange(int index1, int index2) { FGroups.Exchange(index1, index2); }
    void Move(int curIndex, int newIndex) { FGroups.Move(curIndex, newIndex); }

    // With a group: each group whose parent is Group, each followed at once
    // by its own descendants (depth first, list order). With nullptr: every
    // group of the list.
    void GetGroupChilds(const TGroup* group, TGroupList& target) const;
    // Re-keys every group under its current full name (after a rename or a
    // change of parent).
    void UpdateKeys();

    // Every child element of Node becomes a group (a TDeviceGroup when
    // DeviceGroup is set); parents are linked after all are read, so their
    // order in the document does not matter. A parent that names no group
    // leaves the group at the top.
    void LoadSettings(TXmlNode node, bool deviceGroup);
    // A "group" element with "name" and "parent" for each visible group.
    void SaveSettings(TXmlNode node) const;

private:
    TAssociatedObjList<TGroup> FGroups;
};

} // namespace quarn
