/*
 * Drives the program's windows with xdotool and confirms the effects on the X server and through
 * A11y. Most input goes through Do, which waits until the target window is active before sending
 * anything. Popup, typing and field steps also wait for their visible result, so the next step
 * doesn't run ahead of the program; plain Keys does not.
 */
#include "tests/app/WindowsOnBus.h"

#include <algorithm>
#include <string_view>

namespace quarn::test {

namespace {

constexpr std::string_view kMainTitle = "OPC сервер";

// Text as one word for the shell that runs xdotool.
std::string Quoted(const std::string& text)
{
    // A single quote cannot stand inside single quotes, so each one closes the word, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

void TWindowsOnBusTest::SetUp()
{
    // A skip in SetUp also keeps the test body from running.
    if (XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    ASSERT_TRUE(Window.X.Started());
    ASSERT_TRUE(A11y.Started());
}

bool TWindowsOnBusTest::Launch(const std::string& configuration, const std::string& title, const TEnvironment& extra)
{
    TEnvironment environment = A11y.ProgramEnvironment();
    for (const auto& [name, value] : extra)
        environment[name] = value;
    Config = Window.Launch(configuration, "plant.cfx", environment);
    // Titled also holds when the host has ended, hence the second check.
    return Window.Titled(title, kStepMs) && Window.Host->Running();
}

std::string TWindowsOnBusTest::Main() const
{
    for (const std::string& name : Window.X.WindowNames())
        if (name.starts_with(kMainTitle))
            return name;
    return {};
}

bool TWindowsOnBusTest::Active(const std::string& title)
{
    // The main window's title counts the tags and may change meanwhile: any
    // title of the main window stands for the window.
    const bool main = title.starts_with(kMainTitle);
    // Focus is requested again after each failed look, about every 100 ms, and the main window's
    // current title is read anew each time.
    return WaitForScreen(
        [&] {
            const std::string now = main ? Main() : title;
            if (A11y.Active(now))
                return true;
            Window.X.Focus(now);
            return false;
        },
        kStepMs, 100);
}

bool TWindowsOnBusTest::Do(const std::string& title, const std::string& args)
{
    // Empty arguments mean that ClickArgs got no point; this fails at once instead of waiting for
    // focus.
    return !args.empty() && Active(title) && Window.Keys(args);
}

std::string TWindowsOnBusTest::ClickArgs(const std::optional<std::pair<int, int>>& at)
{
    if (!at)
        return {};
    // The point (120, 45) gives "mousemove 120 45 click 1".
    return "mousemove " + std::to_string(at->first) + " " + std::to_string(at->second) + " click 1";
}

bool TWindowsOnBusTest::Keys(const std::string& title, const std::string& keys)
{
    return Do(title, "key --delay 50 " + keys);
}

bool TWindowsOnBusTest::OpenPopup(const std::string& title, const std::string& args)
{
    return Do(title, args) && WaitForScreen([&] { return Window.X.PopupShown(); }, kStepMs, 50);
}

bool TWindowsOnBusTest::InPopup(const std::string& keys)
{
    // The keys go out without activating a window first. They must end by closing the popup, as
    // Return on an item does, or the wait fails.
    return Window.X.PopupShown() && Window.Keys("key --delay 50 " + keys) &&
           WaitForScreen([&] { return !Window.X.PopupShown(); }, kStepMs, 50);
}

bool TWindowsOnBusTest::Type(const std::string& title, const std::string& text, bool secret)
{
    const auto characters = [](const std::string& utf8) {
        // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "Расход" is 12 bytes
        // but 6 characters.
        return std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    const auto holds = [&] {
        const auto focused = A11y.Focused();
        if (!focused || !focused->Text)
            return false;
        // For a secret only the length is compared, so "Key-42" needs 6 characters in the field.
        return secret ? focused->Characters == characters(text) : *focused->Text == text;
    };
    // Ctrl+A selects the old text so that typing replaces it.
    return Do(title, "key ctrl+a") && Window.Keys("type --delay 20 " + Quoted(text)) && WaitForScreen(holds, kStepMs, 100);
}

bool TWindowsOnBusTest::ClickInto(const std::string& title, const std::string& field)
{
    const auto focused = [&] {
        const auto now = A11y.Focused();
        return now && now->Name == field && now->Text;
    };
    return Active(title) && Click(A11y.CentreOf(title, field, true)) && WaitForScreen(focused, kStepMs, 100);
}

std::string TWindowsOnBusTest::Shown() const
{
    std::string focus = "focus: none";
    if (const auto focused = A11y.Focused())
        focus = "focus: \"" + focused->Name + "\" " +
                (focused->Text ? "holding \"" + *focused->Text + "\"" : std::string("without text")) + "; ";
    return focus + A11y.Shown();
}

bool TWindowsOnBusTest::SeenOnBus(const std::string& name)
{
    return WaitForScreen(
        [&] {
            const auto names = A11y.Names();
            // Whole names are compared: "Котёл" does not match "Копия Котёл".
            return std::find(names.begin(), names.end(), name) != names.end();
        },
        kBusWaitMs, 200);
}

bool TWindowsOnBusTest::Click(const std::optional<std::pair<int, int>>& at)
{
    return at && Window.Keys(ClickArgs(at));
}

} // namespace quarn::test
