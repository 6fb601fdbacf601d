/*
 * Checks the rule that tells a session without a user from an interactive one: a sign of systemd
 * wins over any display setting, and without such a sign one display setting is enough.
 */
#include "platform/Session.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

namespace quarn {

TEST(Session, NonInteractiveUnderSystemdOrWithoutAnyDisplay)
{
    struct TCase {
        const char* InvocationId;
        const char* NotifySocket;
        const char* Display;
        const char* Wayland;
        const char* QtPlatform;
        bool NonInteractive;
    } cases[] = {
        {"", "", "", "", "", true},
        {"", "", ":0", "", "", false},
        {"", "", "", "wayland-0", "", false},
        {"", "", "", "", "offscreen", false},
        {"0123abcd", "", ":0", "", "", true},
        {"", "/run/systemd/notify", ":0", "", "offscreen", true},
    };
    for (const TCase& c : cases) {
        // All five variables are set in each pass, so the environment in which the tests run
        // cannot influence a case.
        test::ScopedEnv a("INVOCATION_ID", c.InvocationId);
        test::ScopedEnv b("NOTIFY_SOCKET", c.NotifySocket);
        test::ScopedEnv d("DISPLAY", c.Display);
        test::ScopedEnv w("WAYLAND_DISPLAY", c.Wayland);
        test::ScopedEnv q("QT_QPA_PLATFORM", c.QtPlatform);
        EXPECT_EQ(IsNonInteractiveSession(), c.NonInteractive)
            << c.InvocationId << "|" << c.NotifySocket << "|" << c.Display << "|" << c.Wayland << "|" << c.QtPlatform;
    }
}

} // namespace quarn
