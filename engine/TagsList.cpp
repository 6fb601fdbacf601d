/*
 * Holds the two list operations that walk every entry, one collecting the tags of a group, the
 * other deleting write-only tags.
 */
#include "engine/TagsList.h"

namespace quarn {

void TTagsList::GetTagsByGroup(const TGroup* group, TTagsList& target) const
{
    for (int i = 0; i < Count(); ++i) {
        TTag* tag = GetItem(i);
        if (tag->Group() == group)
            target.Add(tag);
    }
}

void TTagsList::RemoveWriteOnlyTags()
{
    // Backwards, because a deletion shifts only the entries already visited.
    for (int i = Count() - 1; i >= 0; --i)
        if (GetItem(i)->OnlyForWrite())
            Delete(i);
}

} // namespace quarn
