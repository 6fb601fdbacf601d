#pragma once
// What the device dialog and the chooser know of each device kind, as data:
// the dialog's caption per kind, the chooser's items in their order, and
// which tag editor opens for a tag or for a new tag of a device.
#include "engine/DeviceType.h"

#include <string>
#include <vector>

namespace quarn {

class TDevice;
class TTag;

// The name a working copy carries until the user names it.
constexpr const char* kPlaceholderDeviceName = "D263CA41E1644CF294F47EE589DECD11";
// What a frame shows in the name field instead of the placeholder.
constexpr const char* kNewDeviceName = "Устройство";

struct TDeviceKindRow {
    TDeviceType Kind;
    // The dialog's caption; empty for the meters whose caption is
    // "Настройка " and their type text (see DeviceDialogCaption).
    const char* Caption;
};

// Every kind that has a device dialog, in enumeration order.
const std::vector<TDeviceKindRow>& DeviceKindRows();
bool HasDeviceDialog(TDeviceType kind);
// The caption of the dialog for Device (made for its kind).
std::string DeviceDialogCaption(const TDevice& device);

struct TChooserItem {
    std::string Text;
    TDeviceType Kind;
};
// The 44 items of the add-device chooser, in their order.
const std::vector<TChooserItem>& UsualChooserItems();
// The chooser's list: the usual items, then every kind that has a dialog but
// no usual item, so that a user can add every kind the program makes.
std::vector<TChooserItem> ChooserItems();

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
// The editor of a tag by its class (the first matching class wins) and, for
// a simple tag, by its device's kind.
TTagEditorKind TagEditorFor(const TTag& tag, const TDevice& device);
// The editor of a new tag of a device kind; None: the kind adds no tags
// through an editor. Abak+ controllers pick parameters instead (AbakTag).
TTagEditorKind NewTagEditorFor(TDeviceType kind);

} // namespace quarn
