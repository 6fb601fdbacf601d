#pragma once
#include <string>

namespace quarn {

// Writes one line of the application log (source "APPLICATION").
// Any thread may call it, under any lock.
void AddAppLog(const std::string& text);

} // namespace quarn
