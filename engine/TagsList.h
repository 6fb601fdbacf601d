#pragma once
// Tags keyed by their full names (case-sensitive hash), in insertion order,
// owning or only referring. Duplicate keys are allowed; a lookup finds the
// first. The key is the full name at the time the tag was added or re-keyed,
// the tag's own text shared rather than copied.
#include "engine/Tag.h"
#include "foundation/ObjLists.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn {

class TGroup;

class TTagsList {
public:
    explicit TTagsList(bool ownObjects) : FTags(ownObjects) {}
    TTagsList(const TTagsList&) = delete;
    TTagsList& operator=(const TTagsList&) = delete;

    // Appends under the tag's current full name; returns the index.
    int Add(TTag* tag) { return FTags.Add(tag->SharedFullName(), tag); }
    // Out of range is ignored; frees the tag when owning.
    void Delete(int index) { FTags.Delete(index); }
    // By identity; a tag not in the list is ignored.
    void Remove(TTag* tag) { FTags.Remove(tag); }
    // Every tag of Tags at once (a selection of thousands goes in one pass).
    void RemoveTags(const std::vector<TTag*>& tags)
    {
        // A sorted array, not a hash set: 100,000 set nodes cost more than the search.
        std::vector<const TTag*> going(tags.begin(), tags.end());
        std::sort(going.begin(), going.end());
        FTags.RemoveWhere([&going](const TTag* tag) { return std::binary_search(going.begin(), going.end(), tag); });
    }
    void Clear() { FTags.Clear(); }
    void Exchange(int index1, int index2) { FTags.Exchange(index1, index2); }

    TTag* FindTagByFullName(std::string_view name) const { return FTags.GetItem(FTags.FindByKey(name)); }
    int GetIndexByTagName(std::string_view name) const { return FTags.FindByKey(name); }
    // The first entry keyed by the tag's full name (by name, not identity).
    int IndexOf(const TTag* tag) const { return FTags.FindByKey(tag->FullName()); }
    // nullptr out of range.
    TTag* GetItem(int index) const { return FTags.GetItem(index); }
    int Count() const { return FTags.Count(); }

    // Appends to Target every tag whose group is exactly Group, in list order.
    void GetTagsByGroup(const TGroup* group, TTagsList& target) const;
    // Removes (and frees when owning) every tag whose OnlyForWrite is set.
    void RemoveWriteOnlyTags();
    // Re-keys the entry at Index under Tag's current full name; out of range is ignored.
    void UpdateTagFullName(int index, const TTag* tag) { FTags.SetKey(tag->SharedFullName(), index); }

private:
    TAssociatedObjList<TTag, TSharedText> FTags;
};

} // namespace quarn
