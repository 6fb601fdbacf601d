#pragma once
// The system's locale-aware, case-sensitive order of names (a fixed Russian
// collation, the same on every machine whatever the process locale). Texts
// the collation calls equal are ordered by their bytes, so distinct names
// never compare equal.
#include <string_view>

namespace quarn {

// Negative, zero or positive as A sorts before, with or after B.
int CompareLocaleText(std::string_view a, std::string_view b);

} // namespace quarn
