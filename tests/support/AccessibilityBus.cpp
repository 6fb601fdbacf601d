/*
 * Starts a private accessibility bus for a test and answers questions about what the programs on
 * it show. The constructor waits until the launcher tells the bus's address; each query then opens
 * its own connection to it, walks the tree of objects by asking each for its children, and closes
 * the connection on return. Press, Enabled and CentreOf share one search by window and name, while
 * the other queries walk by themselves. A failed call reads as an empty name, no children or no
 * flags, so a query cannot tell an error from an absent object.
 */
#include "tests/support/AccessibilityBus.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

namespace quarn::test {

namespace {

// Five seconds, in the microseconds sd_bus_call expects. It limits a single call, and a walk makes
// several for each object.
constexpr uint64_t kCallTimeoutUs = 5'000'000;
// A window of a test holds far fewer objects; a bound keeps a runaway
// walk (a huge list) from hanging the test.
constexpr size_t kMostObjects = 5000;

struct TBusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using TBusPtr = std::unique_ptr<sd_bus, TBusCloser>;

struct TMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using TMessagePtr = std::unique_ptr<sd_bus_message, TMessageUnref>;

// Returns null on any failure. The connection is only begun here: sd_bus_start does not wait for
// the bus to answer, so a broken one may show itself only at the first call.
TBusPtr Connect(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    TBusPtr owned(bus);
    // The address and the client mode must be set before the start. The client mode makes sd-bus
    // greet the bus daemon, without which the daemon would route no calls.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

// The call's answer, none on an error.
TMessagePtr Call(sd_bus* bus, const std::string& destination, const std::string& path, const char* interface,
                 const char* member, const std::function<int(sd_bus_message*)>& args = {})
{
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, destination.c_str(), path.c_str(), interface, member) < 0)
        return nullptr;
    // Owned from here on, so that the early returns below release it.
    TMessagePtr owned(call);
    if (args && args(call) < 0)
        return nullptr;
    sd_bus_message* reply = nullptr;
    // An error answer from the other side also comes back as a negative result; its details are
    // dropped by the null argument.
    if (sd_bus_call(bus, call, kCallTimeoutUs, nullptr, &reply) < 0)
        return nullptr;
    return TMessagePtr(reply);
}

// A path alone does not identify an object, since each program on the bus has its own paths; the
// owner is the bus name to call.
struct TObject {
    std::string Owner;
    std::string Path;
};

std::vector<TObject> Children(sd_bus* bus, const TObject& object)
{
    std::vector<TObject> children;
    TMessagePtr reply = Call(bus, object.Owner, object.Path, "org.a11y.atspi.Accessible", "GetChildren");
    if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "(so)") < 0)
        return children;
    // These point into the reply, so they are copied into the list before the reply is released.
    const char* owner = nullptr;
    const char* path = nullptr;
    // The read gives 0 at the end of the array and a negative value on an error. Both end the
    // loop, and the children read so far are kept.
    while (sd_bus_message_read(reply.get(), "(so)", &owner, &path) > 0)
        children.push_back({owner, path});
    return children;
}

// Empty for an object without a name as well as for a failed call. The property arrives in a
// variant, and one that holds no string also gives an empty name.
std::string Name(sd_bus* bus, const TObject& object)
{
    TMessagePtr reply = Call(bus, object.Owner, object.Path, "org.freedesktop.DBus.Properties", "Get",
                             [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "org.a11y.atspi.Accessible", "Name"); });
    const char* name = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "v", "s", &name) < 0 || !name)
        return {};
    return name;
}

// The states an object reports (two words of flags); 0 on an error.
uint64_t States(sd_bus* bus, const TObject& object)
{
    TMessagePtr reply = Call(bus, object.Owner, object.Path, "org.a11y.atspi.Accessible", "GetState");
    if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "u") < 0)
        return 0;
    // The first word holds flags 0 to 31 and the second 32 to 63, so bit 1 of the second word
    // becomes bit 33 of the result.
    uint32_t low = 0, high = 0;
    if (sd_bus_message_read(reply.get(), "u", &low) <= 0 || sd_bus_message_read(reply.get(), "u", &high) <= 0)
        return 0;
    return (uint64_t{high} << 32) | low;
}

std::string RoleName(sd_bus* bus, const TObject& object)
{
    TMessagePtr reply = Call(bus, object.Owner, object.Path, "org.a11y.atspi.Accessible", "GetRoleName");
    const char* role = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "s", &role) < 0 || !role)
        return {};
    return role;
}

// Gives 0 for an object without the text interface, the same as for an empty field.
int CharacterCount(sd_bus* bus, const TObject& object)
{
    TMessagePtr reply = Call(bus, object.Owner, object.Path, "org.freedesktop.DBus.Properties", "Get", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "ss", "org.a11y.atspi.Text", "CharacterCount");
    });
    int count = 0;
    if (!reply || sd_bus_message_read(reply.get(), "v", "i", &count) < 0)
        return 0;
    return count;
}

// Bit positions in the value States returns; these four all lie in its first word.
constexpr uint64_t kStateActive = uint64_t{1} << 1;
constexpr uint64_t kStateEnabled = uint64_t{1} << 8;
constexpr uint64_t kStateFocused = uint64_t{1} << 12;
constexpr uint64_t kStateShowing = uint64_t{1} << 25;

// No value means the object has no text or the call failed, while an empty field gives an empty
// string. CentreOf relies on the difference to tell a field from its label.
std::optional<std::string> TextOf(sd_bus* bus, const TObject& object)
{
    // The offsets 0 and -1 ask for the text from its start to its end.
    TMessagePtr reply = Call(bus, object.Owner, object.Path, "org.a11y.atspi.Text", "GetText",
                             [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, -1); });
    const char* text = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "s", &text) < 0 || !text)
        return std::nullopt;
    return std::string(text);
}

} // namespace

TAccessibilityBus::TAccessibilityBus(const std::string& display)
{
    const std::string runtime = FDir.File("xdg");
    // A runtime directory is meant to be open to its owner only, hence the mode.
    mkdir(runtime.c_str(), 0700);
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + FDir.Path(), "XDG_RUNTIME_DIR=" + runtime,
                                          "DBUS_SESSION_BUS_ADDRESS=" + FSession.Address(), "DISPLAY=" + display};
    TBusPtr session;
    std::string address;
    // Tells whether the launcher answers yet. The session connection is kept outside the lambda so
    // that a repeated check can use it again, and the address is written only on success. It
    // refers to locals of the constructor and must not be called after it.
    const auto ready = [&] {
        if (!session)
            session = Connect(FSession.Address());
        if (!session)
            return false;
        TMessagePtr reply = Call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        const char* text = nullptr;
        if (!reply || sd_bus_message_read(reply.get(), "s", &text) < 0 || !text)
            return false;
        address = text;
        return true;
    };
    // FAddress stays empty unless the start succeeds, and Started reports just that.
    if (FLauncher.Start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env, FDir.File("launcher.log"), true,
                        ready))
        FAddress = address;
}

// The launcher is stopped first, while the session bus it uses and the directory with its log
// still exist; the members are destroyed only after this body.
TAccessibilityBus::~TAccessibilityBus() { FLauncher.Stop(5000); }

// Programs get the session bus's address and not FAddress: they ask org.a11y.Bus there for the
// accessibility bus, as the constructor does.
std::map<std::string, std::string> TAccessibilityBus::ProgramEnvironment() const
{
    // Qt shows itself on the bus only when asked to; no screen reader runs here.
    return {{"DBUS_SESSION_BUS_ADDRESS", FSession.Address()}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
}

// The root of the tree: its children are the programs, and theirs are the top-level windows.
const TObject kDesktop = {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};

// Visits every object below Top, depth first, until Visit returns true.
void Walk(sd_bus* bus, const std::function<bool(const TObject&, const std::string& name)>& visit,
          const TObject& top = kDesktop)
{
    // Top itself is never visited, only what lies below it.
    std::vector<TObject> stack = Children(bus, top);
    size_t visited = 0;
    // At the bound the walk simply ends, and the caller is not told that objects were left out.
    while (!stack.empty() && visited++ < kMostObjects) {
        // A copy, because pop_back destroys the element.
        const TObject object = stack.back();
        stack.pop_back();
        if (visit(object, Name(bus, object)))
            return;
        std::vector<TObject> children = Children(bus, object);
        // Added in reverse so that the first child ends on top of the stack: of children A, B and
        // C, A is taken next, and everything below A before B.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

// The top-level windows of every program on the bus.
std::vector<TObject> TopWindows(sd_bus* bus)
{
    std::vector<TObject> windows;
    for (const TObject& program : Children(bus, kDesktop)) {
        const std::vector<TObject> own = Children(bus, program);
        windows.insert(windows.end(), own.begin(), own.end());
    }
    return windows;
}

bool TAccessibilityBus::Active(const std::string& window) const
{
    TBusPtr bus = Connect(FAddress);
    if (!bus)
        return false;
    // Several windows may bear the same title; one active among them is enough. The states are
    // asked for only when the name fits, which saves a call for the others.
    for (const TObject& top : TopWindows(bus.get()))
        if (Name(bus.get(), top) == window && (States(bus.get(), top) & kStateActive))
            return true;
    return false;
}

std::optional<TAccessibilityBus::TFocused> TAccessibilityBus::Focused() const
{
    TBusPtr bus = Connect(FAddress);
    if (!bus)
        return std::nullopt;
    for (const TObject& top : TopWindows(bus.get())) {
        // The first active window settles the answer: when nothing in it has the focus, the result
        // is none and no further window is tried.
        if (!(States(bus.get(), top) & kStateActive))
            continue;
        // A container whose focus goes on to a child reports the focus as
        // well: the last one met, depth first, is the control itself. The
        // current item of a list, a tree or a tab bar says it is focused
        // whatever has the keyboard (its view says so when it has it): an
        // item counts only when nothing else does.
        static const std::set<std::string> kItems = {"page tab", "tree item", "list item", "table cell", "cell"};
        // Each match overwrites the one before, and the visitor never stops the walk, so the last
        // match of each kind remains. With a focused edit field and a list whose current item also
        // claims the focus, focused holds the field and item the list item, and the field wins.
        std::optional<TObject> focused, item;
        Walk(bus.get(), [&](const TObject& object, const std::string&) {
            if (States(bus.get(), object) & kStateFocused)
                (kItems.count(RoleName(bus.get(), object)) ? item : focused) = object;
            return false;
        }, top);
        if (!focused)
            focused = item;
        if (!focused)
            return std::nullopt;
        // A control without a text, such as a button, gives no Text and a count of 0.
        return TFocused{Name(bus.get(), *focused), TextOf(bus.get(), *focused), CharacterCount(bus.get(), *focused)};
    }
    return std::nullopt;
}

// Objects without a name are included as empty strings; Shown leaves them out. The list is empty
// when the bus cannot be reached.
std::vector<std::string> TAccessibilityBus::Names() const
{
    std::vector<std::string> names;
    if (TBusPtr bus = Connect(FAddress))
        Walk(bus.get(), [&](const TObject&, const std::string& name) {
            names.push_back(name);
            return false;
        });
    return names;
}

bool TAccessibilityBus::WithObject(const std::string& window, const std::string& name,
                                   const std::function<bool(sd_bus*, const std::string& owner, const std::string& path)>& use) const
{
    TBusPtr bus = Connect(FAddress);
    if (!bus)
        return false;
    // A window by its title among the top-level windows only: a button of
    // another window may bear the same text.
    std::vector<TObject> tops;
    // Without a title the search covers the whole desktop, windows included. With one, it covers
    // what lies below each window of that title, so the window itself is never a match.
    if (window.empty())
        tops.push_back(kDesktop);
    else
        for (const TObject& top : TopWindows(bus.get()))
            if (Name(bus.get(), top) == window)
                tops.push_back(top);
    // Walk returns nothing, so the outcome is carried out through this variable. When use returns
    // false the search goes on to the next object of that name, then to the next window of that
    // title.
    bool done = false;
    for (const TObject& top : tops) {
        Walk(bus.get(), [&](const TObject& object, const std::string& objectName) {
            if (objectName != name)
                return false;
            done = use(bus.get(), object.Owner, object.Path);
            return done;
        }, top);
        if (done)
            break;
    }
    return done;
}

// A disabled object does not end the search: if two share the name and only the later one is
// enabled, the answer is true.
bool TAccessibilityBus::Enabled(const std::string& window, const std::string& name) const
{
    return WithObject(window, name, [](sd_bus* bus, const std::string& owner, const std::string& path) {
        return (States(bus, {owner, path}) & kStateEnabled) != 0;
    });
}

bool TAccessibilityBus::Press(const std::string& window, const std::string& name) const
{
    return WithObject(window, name, [](sd_bus* bus, const std::string& owner, const std::string& path) {
        // Action 0 is the object's first one. If the object answers false, the next one with the
        // same name is tried.
        TMessagePtr reply = Call(bus, owner, path, "org.a11y.atspi.Action", "DoAction",
                                 [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
        // An int and not a bool, because sd-bus stores a boolean as an int.
        int ok = 0;
        return reply && sd_bus_message_read(reply.get(), "b", &ok) >= 0 && ok;
    });
}

std::vector<std::string> TAccessibilityBus::TextsOf(const std::string& name) const
{
    std::vector<std::string> texts;
    TBusPtr bus = Connect(FAddress);
    if (!bus)
        return texts;
    Walk(bus.get(), [&](const TObject& object, const std::string& objectName) {
        if (objectName != name)
            return false;
        // Objects that bear the name but have no text, such as a label, are skipped; an empty
        // field adds an empty string.
        if (std::optional<std::string> text = TextOf(bus.get(), object))
            texts.push_back(std::move(*text));
        return false;
    });
    return texts;
}

std::optional<std::pair<int, int>> TAccessibilityBus::CentreOf(const std::string& window, const std::string& name,
                                                              bool textOnly) const
{
    std::optional<std::pair<int, int>> centre;
    // The result of WithObject can be ignored, since centre is set only where the search succeeds.
    // Each refusal below passes on to the next object of the same name.
    WithObject(window, name, [&](sd_bus* bus, const std::string& owner, const std::string& path) {
        if (textOnly && !TextOf(bus, {owner, path}))
            return false;
        // Hidden controls keep their place; only one on the screen takes a click.
        if (!(States(bus, {owner, path}) & kStateShowing))
            return false;
        // Screen co-ordinates.
        TMessagePtr reply = Call(bus, owner, path, "org.a11y.atspi.Component", "GetExtents",
                                 [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 0u); });
        int x = 0, y = 0, width = 0, height = 0;
        // An object without an area has no point to click, so it is passed over.
        if (!reply || sd_bus_message_read(reply.get(), "(iiii)", &x, &y, &width, &height) < 0 || width <= 0 || height <= 0)
            return false;
        // Whole-number halves: x 100, y 40, width 81 and height 20 give the point 140, 50.
        centre = std::make_pair(x + width / 2, y + height / 2);
        return true;
    });
    return centre;
}

// Searching backwards from position 0 can match only at the very start, which makes rfind a prefix
// test. The whole bus is walked before the first name is compared.
std::string TAccessibilityBus::NameStartingWith(const std::string& prefix) const
{
    for (const std::string& name : Names())
        if (name.rfind(prefix, 0) == 0)
            return name;
    return {};
}

std::string TAccessibilityBus::Shown() const
{
    // The names "Main", "" and "OK" give "shown: | Main | OK"; with nothing to show, only "shown:"
    // remains.
    std::string text = "shown:";
    for (const std::string& name : Names())
        if (!name.empty())
            text += " | " + name;
    return text;
}

} // namespace quarn::test
