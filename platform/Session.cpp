/*
 * Judges the session by environment variables alone; the systemd ones decide first, so a service
 * counts as non-interactive even with DISPLAY set.
 */
#include "platform/Session.h"

#include <cstdlib>

namespace quarn {

namespace {

bool EnvSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool IsNonInteractiveSession()
{
    if (EnvSet("INVOCATION_ID") || EnvSet("NOTIFY_SOCKET"))
        return true;
    return !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY") && !EnvSet("QT_QPA_PLATFORM");
}

} // namespace quarn
