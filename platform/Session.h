#pragma once
// Whether the process has a desktop to show windows on.
namespace quarn {

// True when the process was started by systemd (INVOCATION_ID or
// NOTIFY_SOCKET set) or has no display (DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM all unset or empty).
bool IsNonInteractiveSession();

} // namespace quarn
