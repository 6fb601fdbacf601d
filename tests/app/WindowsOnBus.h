#pragma once
// The base of tests that drive the real program's windows on a virtual X
// server with keys and clicks, and read what the windows show through the
// accessibility bus.
#include "tests/app/WindowedHostSupport.h"
#include "tests/support/AccessibilityBus.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

namespace quarn::test {

class TWindowsOnBusTest : public ::testing::Test {
protected:
    static constexpr int kBusWaitMs = 60000;

    // Every test needs keys and clicks, the X server and the bus.
    void SetUp() override
    {
        if (XdotoolMissing())
            GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
        ASSERT_TRUE(Window.X.Started());
        ASSERT_TRUE(A11y.Started());
    }

    // A control named Name has come onto the bus.
    bool SeenOnBus(const std::string& name)
    {
        return WaitForScreen(
            [&] {
                const auto names = A11y.Names();
                return std::find(names.begin(), names.end(), name) != names.end();
            },
            kBusWaitMs, 200);
    }
    // A click at a point the bus gave (none: false).
    bool Click(const std::optional<std::pair<int, int>>& at)
    {
        return at && Window.Keys("mousemove --sync " + std::to_string(at->first) + " " + std::to_string(at->second) +
                                 " click 1");
    }
    std::string Shown() const { return A11y.Shown(); }
    std::string Why() const { return Window.Why(); }

    TWindowedHost Window;
    TAccessibilityBus A11y{Window.X.Display()};
    std::string Config; // the configuration file the program was started with
};

} // namespace quarn::test
