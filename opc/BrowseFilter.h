#pragma once
// The name masks and continuation points of browsing, both from clients.
//
// A mask holds "*" for any run of characters, "?" for one character and
// bracketed sets ("[abc]", ranges "[a-z]", negation "[!0-9]"); letter case
// does not matter; an empty mask matches every name. A "[" without its "]" is an ordinary character. Matching
// walks the name once, keeping the set of mask positions still alive, so
// its time grows with name length times mask length and never explodes on
// masks with many stars.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

bool MatchesMask(std::string_view name, std::string_view mask);

// A continuation point names the index of the next child in decimal. None or
// empty gives 0. False for anything that is not a decimal number below 2^31.
bool ParseContinuationPoint(std::u16string_view point, uint32_t& index);

} // namespace quarn
