#pragma once
// Case-insensitive matching of names (channels, brokers): Unicode case
// folding, the same on every machine whatever the process locale.
#include <string>
#include <string_view>

namespace quarn {

// The case-folded form of a UTF-8 text; invalid UTF-8 is returned unchanged.
std::string FoldCase(std::string_view utf8);

// The two texts are equal ignoring letter case ("Канал" and "КАНАЛ",
// "COM3" and "com3"). Texts that are not valid UTF-8 must match exactly.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

} // namespace quarn
