#pragma once
// The base of tests that drive the real program's windows on a virtual X
// server with keys and clicks, and read what the windows show through the
// accessibility bus.
//
// Each step a user takes waits for what it needs before it acts (the window
// has the keyboard, the popup is open, the field holds the typed text), with
// one generous bound per step, so that a busy machine only makes a test
// slower, never wrong.
#include "tests/app/WindowedHostSupport.h"
#include "tests/support/AccessibilityBus.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

namespace quarn::test {

class TWindowsOnBusTest : public ::testing::Test {
protected:
    // The bound of one step.
    static constexpr int kStepMs = 60000;
    static constexpr int kBusWaitMs = kStepMs;

    // Every test needs keys and clicks, the X server and the bus.
    void SetUp() override;

    // Starts the program over Configuration with its windows on the bus
    // (Extra adds to its environment); true once its main window is titled
    // Title.
    bool Launch(const std::string& configuration, const std::string& title, const TEnvironment& extra = {});
    // The title of the main window on the screen ("OPC сервер (Тегов: N)").
    std::string Main() const;

    // The window titled Title is shown and has the keyboard. One that is
    // shown without it is given it, as a click on it would. Any title of
    // the main window (Main()) stands for the main window, whatever its
    // title has become since.
    bool Active(const std::string& title);
    // Xdotool's Args once the window titled Title has the keyboard; false
    // for no Args.
    bool Do(const std::string& title, const std::string& args);
    // Xdotool's Args for a click at a point the bus gave; none: no Args.
    static std::string ClickArgs(const std::optional<std::pair<int, int>>& at);
    // Keys (xdotool's names, "ctrl+s Down") pressed in the window titled Title.
    bool Keys(const std::string& title, const std::string& keys);
    // Args in the window titled Title open a popup (a context menu, a menu of
    // the menu bar, the list of a combo box), and it is shown.
    bool OpenPopup(const std::string& title, const std::string& args = "key Menu");
    // Keys in the open popup ("Down Down Return"), and it has closed.
    bool InPopup(const std::string& keys);
    // Text typed over the text of the control that has the keyboard in the
    // window titled Title; true once the control holds it (a Secret one, as
    // many masked characters).
    bool Type(const std::string& title, const std::string& text, bool secret = false);
    // A click into the field named Field of the window titled Title, and the
    // field has the keyboard.
    bool ClickInto(const std::string& title, const std::string& field);

    // A control named Name has come onto the bus.
    bool SeenOnBus(const std::string& name);
    // A click at a point the bus gave (none: false).
    bool Click(const std::optional<std::pair<int, int>>& at);
    // What the windows show, and what has the keyboard, for a failure's message.
    std::string Shown() const;
    std::string Why() const { return Window.Why(); }

    TWindowedHost Window;
    TAccessibilityBus A11y{Window.X.Display()};
    std::string Config; // the configuration file the program was started with
};

} // namespace quarn::test
