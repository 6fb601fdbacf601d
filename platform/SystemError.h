#pragma once
// The system's text for an error code (errno).
#include <string>

namespace quarn {

std::string SysErrorMessage(int code);
// The process or the whole system has run out of file descriptors.
bool IsDescriptorLimitError(int code);

} // namespace quarn
