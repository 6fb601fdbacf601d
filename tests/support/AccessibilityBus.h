#pragma once
// The accessibility bus of a desktop session, for tests that must read the
// texts a program's windows show (button captions, labels) and not only
// their titles: a private session bus, the bus launcher on it, and a reader
// that walks the objects every program on the bus shows.
#include "tests/support/DbusDaemon.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace quarn::test {

class TAccessibilityBus {
public:
    // Display: the X display the programs show their windows on.
    explicit TAccessibilityBus(const std::string& display);
    ~TAccessibilityBus();
    TAccessibilityBus(const TAccessibilityBus&) = delete;
    TAccessibilityBus& operator=(const TAccessibilityBus&) = delete;

    bool Started() const { return !FAddress.empty(); }
    // The variables a program needs to show itself on this bus.
    std::map<std::string, std::string> ProgramEnvironment() const;
    // The names of every object of every program on the bus, depth first
    // (a window's title, a button's caption, a label's text...).
    std::vector<std::string> Names() const;
    // Every non-empty name in one line, for a failure's message.
    std::string Shown() const;
    // Some name starts with Prefix: its whole text, else empty.
    std::string NameStartingWith(const std::string& prefix) const;
    // The texts of every object named Name (a field's name is its label,
    // its text is what was typed into it).
    std::vector<std::string> TextsOf(const std::string& name) const;
    // The first object named Name in the window titled Window (anywhere
    // when empty) does its first action (a button is pressed); false when
    // there is none or it refused.
    bool Press(const std::string& window, const std::string& name) const;
    // The top-level window named Window is shown and has the keyboard (its
    // program made it the active window).
    bool Active(const std::string& window) const;
    // The object that has the keyboard in the active window: its name (a
    // field's label) and, for a field, its text and how many characters it
    // holds (a password field gives the count only); none without such an
    // object.
    struct TFocused {
        std::string Name;
        std::optional<std::string> Text;
        int Characters = 0;
    };
    std::optional<TFocused> Focused() const;
    // Some object named Name in the window titled Window takes input (a
    // button that can be pressed, a field that can be typed into).
    bool Enabled(const std::string& window, const std::string& name) const;
    // The middle of the first object named Name in that window on the
    // screen, to click there; none when there is no such object. With
    // TextOnly only an object with a text counts (a field, not its label).
    std::optional<std::pair<int, int>> CentreOf(const std::string& window, const std::string& name,
                                                bool textOnly = false) const;

private:
    // Use of the objects named Name in Window, in turn until it returns
    // true; false when none took it.
    bool WithObject(const std::string& window, const std::string& name,
                    const std::function<bool(sd_bus*, const std::string& owner, const std::string& path)>& use) const;

    TempDir FDir;
    TDbusDaemon FSession;
    TPeerProcess FLauncher;
    std::string FAddress; // of the accessibility bus itself
};

} // namespace quarn::test
