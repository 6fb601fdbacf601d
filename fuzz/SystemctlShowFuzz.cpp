// What systemctl prints about a unit, and service names typed by a user.
#include "platform/ServiceControl.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const quarn::TServiceStatus status = quarn::ParseSystemctlShow(text, "x.service");
    if ((status.Result == quarn::TServiceQuery::Ok) != status.Error.empty())
        __builtin_trap();
    // A unit name that passes holds nothing a shell or systemctl would read as more than a name.
    const std::string unit = quarn::ServiceUnitName(text);
    if (!unit.empty()) {
        if (unit.size() > 255 || unit.front() == '-' || unit.find_first_of(" ;$`'\"|&<>()\n\t\r*?/") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
