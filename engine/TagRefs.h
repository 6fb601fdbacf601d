#pragma once
// Tags in a fixed order, only referred to: for a list that is walked by
// index and never searched by name (the publish list), an entry is one
// pointer, with no key.
#include <vector>

namespace quarn {

class TTag;

class TTagRefs {
public:
    // Appends; returns the index.
    int Add(TTag* tag)
    {
        FTags.push_back(tag);
        return Count() - 1;
    }
    void Clear() { FTags.clear(); }
    // nullptr out of range.
    TTag* GetItem(int index) const
    {
        return index >= 0 && index < Count() ? FTags[static_cast<size_t>(index)] : nullptr;
    }
    int Count() const { return static_cast<int>(FTags.size()); }
    // Gives back the room beyond its tags: a list filled once, then only read.
    void ShrinkToFit() { FTags.shrink_to_fit(); }

private:
    std::vector<TTag*> FTags;
};

} // namespace quarn
