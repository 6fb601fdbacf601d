#pragma once
// The windows of each device kind, registered once per kind by the windows
// of its driver family: the device dialog (caption and frame), the item of
// the add-device chooser, the editor of a new tag, and which tag editor
// opens for a tag of a given class. The tables fill on first use.
#include "engine/DeviceType.h"
#include "gui/devices/Frames.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TDevice;
class TTag;

// The name a working copy carries until the user names it.
constexpr const char* kPlaceholderDeviceName = "D263CA41E1644CF294F47EE589DECD11";
// What a frame shows in the name field instead of the placeholder.
constexpr const char* kNewDeviceName = "Устройство";

// The tag editors.
enum class TTagEditorKind {
    None,
    OmniTag,
    AbakTag,
    ProstarTag,
    PulsarModbusTag,
    ModbusTag,
    SpParam,
    MercuryTag,
    Merc200Tag,
    PulsarTag,
    VKT7Tag,
    RT2010Tag,
    SNMPTag,
    MQTTDeviceTag,
    SimulationTag,
    SimpleTag,
};

struct TKindWindows {
    TDeviceType Kind = dtNone;
    // The dialog's caption; empty: "Настройка " and the device's type text.
    std::string DialogCaption;
    TFrameBuilder Frame;
    // The editor of a new tag; None: the kind adds no tags through an editor.
    TTagEditorKind NewTagEditor = TTagEditorKind::None;
    // The chooser's usual item, at its place among the usual items (the
    // left column, meters and controllers, runs to 17); empty: the kind
    // follows the usual items under its own type text.
    std::string ChooserCaption;
    int ChooserPlace = 0;
    // The section of the main list's column layout for its tags; empty: none.
    std::string ColumnLayout;
};

// Registers (or replaces) the windows of a kind.
void RegisterKindWindows(TKindWindows windows);
// Registers the windows of every driver family once; the lookups below do
// it on first use, the main window's start before it lists any tags.
void EnsureKindWindows();
// The frame of a kind; nullptr when this build has none for it.
const TFrameBuilder* FindFrame(TDeviceType kind);
bool HasDeviceDialog(TDeviceType kind);
// The caption of the dialog for Device (made for its kind).
std::string DeviceDialogCaption(const TDevice& device);

struct TChooserItem {
    std::string Text;
    TDeviceType Kind;
};
// The 44 items of the add-device chooser, in their order.
std::vector<TChooserItem> UsualChooserItems();
// The chooser's list: the usual items, then every kind that has a dialog but
// no usual item, in kind order, so that a user can add every kind the
// program makes; a kind no driver of this build makes is left out.
std::vector<TChooserItem> ChooserItems();

// A tag editor and the tag class it edits (with its derived classes that
// have no editor of their own). The editor is drawn over a fresh tag of the
// device's own class.
struct TTagEditorEntry {
    TTagEditorKind Kind = TTagEditorKind::None;
    TEditorBuilder Builder;
    std::function<bool(const TTag&)> Edits;
    std::function<std::unique_ptr<TTag>()> MakeTag; // a tag of the class (to order classes)
};
void RegisterTagEditor(TTagEditorEntry entry);
template <class TTagClass>
void RegisterTagEditor(TTagEditorKind kind, TEditorBuilder builder)
{
    RegisterTagEditor({kind, std::move(builder),
                       [](const TTag& tag) { return dynamic_cast<const TTagClass*>(&tag) != nullptr; },
                       [] { return std::unique_ptr<TTag>(std::make_unique<TTagClass>()); }});
}
const TEditorBuilder* FindTagEditor(TTagEditorKind kind); // nullptr: none in this build

// The editor of a tag by its class (its nearest registered class) and, for
// a simple tag, by its device's kind.
TTagEditorKind TagEditorFor(const TTag& tag, const TDevice& device);
// The editor of a new tag of a device kind. Abak+ controllers pick
// parameters instead (AbakTag).
TTagEditorKind NewTagEditorFor(TDeviceType kind);

} // namespace quarn
