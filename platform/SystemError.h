#pragma once
// The system's text for an error code (errno).
#include <string>

namespace quarn {

std::string SysErrorMessage(int code);

} // namespace quarn
