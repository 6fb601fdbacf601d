#pragma once
// A tag of a device's list looked up by its own name; a test asking for a
// tag the device never made fails loudly instead of reading a null.
#include "engine/TagsList.h"

#include <stdexcept>
#include <string>

namespace quarn::test {

inline TTag& TagByName(const TTagsList& tags, const std::string& name, const std::string& kind = "tag")
{
    for (int i = 0; i < tags.Count(); ++i)
        if (tags.GetItem(i)->Name() == name)
            return *tags.GetItem(i);
    throw std::runtime_error("no " + kind + " " + name);
}

} // namespace quarn::test
