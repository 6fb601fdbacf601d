#include "foundation/AppLog.h"

namespace quarn {

// Logging is off until the log broker exists: the line goes nowhere.
void AddAppLog(const std::string&) {}

} // namespace quarn
