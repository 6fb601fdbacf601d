#include "tests/support/XServer.h"

#include "platform/Process.h"

#include "tests/support/TempDir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace quarn::test {

namespace {

// A window can go between listing and asking about it: such errors are
// expected here and must not end the test program (Xlib's default does).
int IgnoreXError(::Display*, XErrorEvent*) { return 0; }

// One short connection to the server for each question, with the error
// handler above while it is open.
bool WithDisplay(const std::string& display, const std::function<void(::Display*)>& use)
{
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    const auto previous = XSetErrorHandler(IgnoreXError);
    use(x);
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
    return true;
}

struct TTopWindow {
    Window Id = 0;
    std::string Name;
    bool Popup = false; // override-redirect: menus, lists of combo boxes, tool tips
};

std::string WindowName(::Display* x, Window window)
{
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 4096, False, utf8, &type, &format,
                           &count, &left, &data) == Success &&
        data) {
        std::string name(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (type == utf8)
            return name;
    }
    XTextProperty text{};
    if (!XGetWMName(x, window, &text) || !text.value)
        return {};
    std::string name;
    char** list = nullptr;
    int items = 0;
    if (Xutf8TextPropertyToTextList(x, &text, &list, &items) >= Success && list && items > 0)
        name = list[0];
    if (list)
        XFreeStringList(list);
    XFree(text.value);
    return name;
}

// A tool tip comes and goes with the pointer; it is no popup to wait for.
bool IsToolTip(::Display* x, Window window)
{
    const Atom toolTip = XInternAtom(x, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &type,
                           &format, &count, &left, &data) != Success ||
        !data)
        return false;
    bool found = false;
    for (unsigned long i = 0; i < count; ++i)
        found = found || reinterpret_cast<const Atom*>(data)[i] == toolTip;
    XFree(data);
    return found;
}

// The top-level windows on the screen, bottom first.
std::vector<TTopWindow> ShownWindows(const std::string& display)
{
    std::vector<TTopWindow> shown;
    WithDisplay(display, [&](::Display* x) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            const bool popup = attributes.override_redirect != 0 && !IsToolTip(x, children[i]);
            shown.push_back({children[i], WindowName(x, children[i]), popup});
        }
        if (children)
            XFree(children);
    });
    return shown;
}

// Binds the Cyrillic letters (small, then capital with Shift) to keycodes
// that are free or carry multimedia keys. Typing a letter that is not in
// the map makes xdotool rebind a scratch key for each letter, and a program
// that reads the map late then sees the wrong letter: typed text loses or
// changes letters on a busy machine.
void BindCyrillicKeys(::Display* x)
{
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(x, &first, &last);
    KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &perCode);
    if (!map)
        return;
    std::vector<int> spare;
    for (int code = first; code <= last; ++code) {
        const KeySym* syms = map + (code - first) * perCode;
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && syms[i] == NoSymbol;
        const char* name = syms[0] == NoSymbol ? nullptr : XKeysymToString(syms[0]);
        if (empty || (name && std::string(name).starts_with("XF86")))
            spare.push_back(code);
    }
    XFree(map);
    // Cyrillic_yu..Cyrillic_hardsign and their capitals, then ё and Ё.
    std::vector<std::pair<KeySym, KeySym>> letters;
    for (KeySym small = 0x6c0; small <= 0x6df; ++small)
        letters.emplace_back(small, small + 0x20);
    letters.emplace_back(0x6a3, 0x6b3);
    for (size_t i = 0; i < letters.size() && i < spare.size(); ++i) {
        KeySym pair[2] = {letters[i].first, letters[i].second};
        XChangeKeyboardMapping(x, spare[i], 2, pair, 1);
    }
}

} // namespace

TXServer::TXServer(const std::string& logPath)
{
    // Xvfb picks a free display itself and writes its number on the given
    // descriptor (here its output, the log): no race with other tests, and
    // locks left by killed servers are taken over.
    const auto displayNumber = [&]() -> std::string {
        std::istringstream log(ReadFile(logPath));
        for (std::string line; std::getline(log, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                return line;
        return {};
    };
    // No reset when the last client leaves: a program connecting just then
    // would be turned away while the server starts over.
    if (!FPeer.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                      "800x600x24"},
                     {}, logPath, true, [&] { return !displayNumber().empty(); }))
        return;
    FDisplay = ":" + displayNumber();
    // Ready only once a client really gets in.
    const auto answers = [&] {
        const TProcessOutput info = RunProcessOutput("/usr/bin/xdpyinfo", {"-display", FDisplay}, 5000, 1 << 16);
        return info.Result.Outcome == TProcessOutcome::Exited && info.Result.ExitCode == 0;
    };
    for (int attempt = 0; attempt < 100 && FPeer.Running(); ++attempt) {
        if (answers()) {
            WithDisplay(FDisplay, BindCyrillicKeys);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FPeer.Kill();
}

std::vector<std::string> TXServer::WindowNames() const
{
    std::vector<std::string> names;
    for (const TTopWindow& window : ShownWindows(FDisplay))
        if (!window.Name.empty())
            names.push_back(window.Name);
    return names;
}

bool TXServer::PopupShown() const
{
    for (const TTopWindow& window : ShownWindows(FDisplay))
        if (window.Popup)
            return true;
    return false;
}

bool TXServer::Focus(const std::string& name) const
{
    Window target = 0;
    for (const TTopWindow& window : ShownWindows(FDisplay))
        if (!window.Popup && window.Name == name)
            target = window.Id;
    if (!target)
        return false;
    return WithDisplay(FDisplay, [&](::Display* x) {
        XRaiseWindow(x, target);
        XSetInputFocus(x, target, RevertToParent, CurrentTime);
    });
}

} // namespace quarn::test
