#include "foundation/AppLog.h"
#include "gui/devices/Frames.h"
#include "platform/ServiceControl.h"

#include <memory>

namespace quarn {

namespace {

// Gathered at the first service frame of the run, kept to its end.
std::unique_ptr<std::vector<std::string>>& Names()
{
    static std::unique_ptr<std::vector<std::string>> names;
    return names;
}

} // namespace

const std::vector<std::string>& SystemServiceNames()
{
    if (!Names()) {
        Names() = std::make_unique<std::vector<std::string>>();
        AddAppLog("Получение списка системных служб");
        std::string error;
        if (!ServiceControl().ListServices(*Names(), error))
            AddAppLog(error);
    }
    return *Names();
}

void ForgetSystemServiceNames() { Names().reset(); }

} // namespace quarn
