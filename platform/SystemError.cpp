#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

namespace quarn {

std::string SysErrorMessage(int code)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in Buffer.
    const char* text = strerror_r(code, buffer, sizeof(buffer));
    return text ? std::string(text) : "error " + std::to_string(code);
}

bool IsDescriptorLimitError(int code) { return code == EMFILE || code == ENFILE; }

} // namespace quarn
