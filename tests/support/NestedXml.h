#pragma once
// A document fragment nested Depth elements deep around one <tag/>: the
// shape of a file that tries to exhaust a reader's stack.

#include <string>

namespace quarn::test {

inline std::string NestedElements(int depth)
{
    std::string nested;
    nested.reserve(static_cast<size_t>(depth) * 7 + 6);
    for (int i = 0; i < depth; ++i)
        nested += "<a>";
    nested += "<tag/>";
    for (int i = 0; i < depth; ++i)
        nested += "</a>";
    return nested;
}

} // namespace quarn::test
