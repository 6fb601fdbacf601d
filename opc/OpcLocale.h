#pragma once
// The locales the server knows: the program runs with one fixed Russian
// locale, which stands for both the system's and the user's default.
#include "opc/interfaces/OpcCommon.h"

namespace quarn {

constexpr LCID kRussianLCID = 0x0419;

inline LCID SystemDefaultLCID() { return kRussianLCID; }
inline LCID UserDefaultLCID() { return kRussianLCID; }

} // namespace quarn
