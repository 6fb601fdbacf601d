/*
 * Answers which windows belong to a device kind or tag: frame, caption, chooser entry and tag
 * editor. Two registries hold the data, a map by device kind and an ordered list of tag editors.
 * The lookups first call EnsureKindWindows, directly or through another lookup, which has the
 * drivers register on first use. The register functions skip that call, since they run during it.
 * Several lookups return pointers into the registries rather than copies.
 */
#include "gui/devices/DeviceKinds.h"

#include "engine/Device.h"
#include "engine/DeviceFactory.h"
#include "gui/devices/DriverWindows.h"
#include "gui/main/ViewSettings.h"

#include <algorithm>
#include <map>

namespace quarn {

namespace {

// Created on first call, so it is ready no matter when registration starts. Map entries stay in
// place as others are added, so pointers to them remain valid.
std::map<TDeviceType, TKindWindows>& KindWindows()
{
    static std::map<TDeviceType, TKindWindows> kinds;
    return kinds;
}

// Nearer classes come before their bases: the first entry that edits a
// tag is the one of its nearest class.
std::vector<TTagEditorEntry>& TagEditors()
{
    static std::vector<TTagEditorEntry> editors;
    return editors;
}

const TKindWindows* FindKindWindows(TDeviceType kind)
{
    EnsureKindWindows();
    auto found = KindWindows().find(kind);
    return found == KindWindows().end() ? nullptr : &found->second;
}

} // namespace

void RegisterKindWindows(TKindWindows windows)
{
    const TDeviceType kind = windows.Kind;
    // The layout has to be read before windows is moved into the map. Registering a kind again
    // replaces its entry.
    if (!windows.ColumnLayout.empty())
        BindColumnLayout(kind, windows.ColumnLayout);
    KindWindows()[kind] = std::move(windows);
}

void EnsureKindWindows()
{
    // The initializer of a local static runs once, even with several threads. Registration code
    // must not call a lookup that leads back here, because re-entering the initialization is
    // undefined behaviour.
    static const bool registered = [] {
        RegisterDriverWindows();
        return true;
    }();
    (void)registered;
}

const TFrameBuilder* FindFrame(TDeviceType kind)
{
    const TKindWindows* windows = FindKindWindows(kind);
    // Null both for an unknown kind and for one registered without a frame, so HasDeviceDialog may
    // be true where this finds nothing.
    return windows && windows->Frame ? &windows->Frame : nullptr;
}

bool HasDeviceDialog(TDeviceType kind) { return FindKindWindows(kind) != nullptr; }

std::string DeviceDialogCaption(const TDevice& device)
{
    const TKindWindows* windows = FindKindWindows(device.DeviceType());
    if (!windows)
        return {};
    return windows->DialogCaption.empty() ? "Настройка " + device.GetDeviceTypeString() : windows->DialogCaption;
}

std::vector<TChooserItem> UsualChooserItems()
{
    EnsureKindWindows();
    std::vector<const TKindWindows*> usual;
    for (const auto& [kind, windows] : KindWindows())
        if (!windows.ChooserCaption.empty())
            usual.push_back(&windows);
    // Equal places keep the map's order by kind: places 2, 1, 2 for kinds A, B, C give B, A, C.
    std::stable_sort(usual.begin(), usual.end(), [](const TKindWindows* a, const TKindWindows* b) {
        return a->ChooserPlace < b->ChooserPlace;
    });
    std::vector<TChooserItem> items;
    for (const TKindWindows* windows : usual)
        items.push_back({windows->ChooserCaption, windows->Kind});
    return items;
}

std::vector<TChooserItem> ChooserItems()
{
    // This call also makes sure the registry is filled before the loop below reads it.
    std::vector<TChooserItem> items = UsualChooserItems();
    for (const auto& [kind, windows] : KindWindows())
        if (windows.ChooserCaption.empty())
            if (const std::unique_ptr<TDevice> device = CreateDevice(kind))
                items.push_back({device->GetDeviceTypeString(), kind});
    return items;
}

void RegisterTagEditor(TTagEditorEntry entry)
{
    std::vector<TTagEditorEntry>& editors = TagEditors();
    // An older entry of the same kind goes first; otherwise both would stay, and lookups could
    // still find the old one.
    std::erase_if(editors, [&entry](const TTagEditorEntry& held) { return held.Kind == entry.Kind; });
    // Made before the entry is moved away. If a base class editor is already held, it accepts this
    // sample, so the derived class editor is put in front of it.
    const std::unique_ptr<TTag> sample = entry.MakeTag();
    // Before the first entry whose class is this one's or a base of it.
    auto at = std::find_if(editors.begin(), editors.end(),
                           [&sample](const TTagEditorEntry& held) { return held.Edits(*sample); });
    editors.insert(at, std::move(entry));
}

// The pointer leads into a vector, so a later RegisterTagEditor may invalidate it; use it at once.
const TEditorBuilder* FindTagEditor(TTagEditorKind kind)
{
    EnsureKindWindows();
    for (const TTagEditorEntry& entry : TagEditors())
        if (entry.Kind == kind)
            return &entry.Builder;
    return nullptr;
}

TTagEditorKind TagEditorFor(const TTag& tag, const TDevice& device)
{
    EnsureKindWindows();
    for (const TTagEditorEntry& entry : TagEditors())
        if (entry.Edits(tag))
            return entry.Kind;
    // Reached when no registered editor takes the tag, so a special editor for a class derived
    // from TSimpleTag wins over these two.
    if (dynamic_cast<const TSimpleTag*>(&tag))
        return device.DeviceType() == dtSimulation ? TTagEditorKind::SimulationTag : TTagEditorKind::SimpleTag;
    return TTagEditorKind::None;
}

TTagEditorKind NewTagEditorFor(TDeviceType kind)
{
    const TKindWindows* windows = FindKindWindows(kind);
    return windows ? windows->NewTagEditor : TTagEditorKind::None;
}

} // namespace quarn
