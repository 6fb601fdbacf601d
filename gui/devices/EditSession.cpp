/*
 * Carries out the main window's edit commands through a host that supplies the dialogs and
 * answers. Adding and editing mostly follow one path: make an editor, fill its working copy, show
 * it until the full name is free or the user cancels, ask again whether polling runs, then write
 * back and call ConfigChanged. Manual writes go another way: WriteTag queues a task that the
 * session keeps in FWrites until a CheckWrites call finds it ready.
 */
#include "gui/devices/EditSession.h"

#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/spbus/SpBusDevice.h"
#include "engine/Configuration.h"
#include "engine/DeviceLock.h"
#include "engine/DeviceFactory.h"
#include "foundation/AppLog.h"
#include "gui/devices/modbus/AbakPickerPort.h"
#include "gui/devices/modbus/AbakTagsAdding.h"
#include "opc/OpcErrorText.h"

#include <cstdio>

namespace quarn {

// The typed text is kept with the task because a failure is reported later, when the value dialog
// is gone. Each object lives on the heap, so the task address held by the device stays valid while
// FWrites grows or shrinks.
struct TEditSession::TManualWrite {
    TDeviceWriteTask Task;
    std::string Text; // the value as typed
};

TEditSession::TEditSession(TConfiguration& config, IEditHost& host) : FConfig(config), FHost(host) {}

TEditSession::~TEditSession()
{
    // A device that has not finished a task still refers to it: such a task
    // is left alive rather than freed under the device's feet.
    for (std::unique_ptr<TManualWrite>& write : FWrites)
        if (!write->Task.Ready())
            write.release();
}

std::string TEditSession::TagFullName(const TDevice& device, const TGroup* group, const std::string& name)
{
    // Device "D1", group "G" and name "T" give "D1.G.T"; without a group both dots remain, as in
    // "D1..T".
    return device.FullName() + "." + (group ? group->FullName() : std::string()) + "." + name;
}

namespace {

// Called after a write-back that may have changed the tags. The kind is tested before the class,
// so a device of another kind is left alone even if its class derives from TModbusDevice.
void PrepareModbusBlocks(TDevice& device)
{
    if (device.DeviceType() == dtModbus)
        if (auto* modbus = dynamic_cast<TModbusDevice*>(&device))
            modbus->PrepareBlocks();
}

// A device kind this build has no settings window for (none is left out on purpose).
std::string NoDialogText(const std::string& typeText)
{
    return "Для устройств типа \"" + typeText + "\" нет окна настроек.";
}

// Devices made empty get one tag group to put their first tags in.
bool GetsFirstGroup(const TDevice& device)
{
    // The casts also match classes derived from these three.
    return dynamic_cast<const TModbusDevice*>(&device) || dynamic_cast<const TSpBusDevice*>(&device) ||
           dynamic_cast<const TSNMPDevice*>(&device);
}

std::string DeviceTakenText(const std::string& fullName) { return "Устройство \"" + fullName + "\" уже существует!"; }

} // namespace

// The result tells whether the tag was written back, not whether the dialog ended with OK: polling
// may have started while it was open. A cancelled duplicate is removed again, so the caller must
// not use the tag after a false result for a duplicate.
bool TEditSession::EditTag(TDevice& device, TTag& tag, bool duplicate)
{
    std::unique_ptr<ITagEditor> editor = FHost.MakeTagEditor(TagEditorFor(tag, device), device);
    if (!editor)
        return false;
    editor->Tag().Assign(tag);
    editor->SetOnlyForRead(FHost.ReadOnly());
    bool ok = false;
    std::string fullName;
    for (;;) {
        ok = FHost.ShowModal(*editor, true);
        if (!ok)
            break;
        fullName = TagFullName(device, editor->Tag().Group(), std::string(editor->Tag().Name()));
        const TTag* holder = device.Tags().FindTagByFullName(fullName);
        // Finding the edited tag itself means that its name was kept, which is no conflict.
        if (!holder || holder == &tag)
            break;
        FHost.ShowError("Тег с именем " + fullName + " уже существует!");
    }
    bool written = false;
    if (!FHost.PollingRunning()) {
        if (ok) {
            tag.Assign(editor->Tag());
            tag.SetFullName(fullName);
            PrepareModbusBlocks(device);
            written = true;
        } else if (duplicate) {
            device.RemoveTag(&tag);
        }
        if (ok || duplicate)
            FHost.ConfigChanged();
    }
    editor.reset();
    device.UpdateTagsNames();
    return written;
}

TTag* TEditSession::AddTag(TDevice& device, TGroup* group)
{
    if (!group) {
        FHost.ShowError("Для добавления тега необходимо выбрать группу в устройстве.");
        return nullptr;
    }
    // Abak+ tags come from the parameter picker, so the single-tag editor below is skipped.
    if (device.DeviceType() == dtAbak)
        return AddAbakTags(device, *group);
    std::unique_ptr<ITagEditor> editor = FHost.MakeTagEditor(NewTagEditorFor(device.DeviceType()), device);
    if (!editor)
        return nullptr;
    editor->Tag().SetGroup(group);
    editor->SetOnlyForRead(FHost.ReadOnly());
    std::string fullName;
    for (;;) {
        if (!FHost.ShowModal(*editor, true))
            return nullptr;
        fullName = TagFullName(device, group, std::string(editor->Tag().Name()));
        // The new tag is not in the device yet, so whatever is found under this name is a
        // conflict.
        if (!device.Tags().FindTagByFullName(fullName))
            break;
        FHost.ShowError("Тег с именем " + fullName + " уже существует!");
    }
    if (FHost.PollingRunning())
        return nullptr;
    // The editor keeps its working tag; the device makes a separate one, which receives the
    // values.
    std::unique_ptr<TTag> tag = device.CreateTag();
    tag->Assign(editor->Tag());
    // Owner and group are set after Assign so that they win over whatever the copy brought along.
    tag->SetOwner(&device);
    tag->SetGroup(group);
    tag->SetFullName(fullName);
    TTag* added = tag.release();
    device.AddTag(added);
    PrepareModbusBlocks(device);
    FHost.ConfigChanged();
    return added;
}

TTag* TEditSession::AddAbakTags(TDevice& device, TGroup& group)
{
    // Parameters already in the group are not offered again.
    const auto* abak = dynamic_cast<const TAbakDevice*>(&device);
    // A device of another class gives the picker no parameter base.
    TAbakTagsPicker picker(abak ? abak->XParams() : nullptr, TAbakPickMode::Multi, AbakParamsInGroup(device, &group));
    if (!AskAbakPicker(picker) || FHost.PollingRunning())
        return nullptr;
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    const std::vector<TTag*> added = quarn::AddAbakTags(device, &group, picker.ParamsList());
    if (added.empty())
        return nullptr;
    device.UpdateTagsNames();
    FHost.ConfigChanged();
    return added.front();
}

// Self is the device that may rightly hold the name: the original when its edited copy is checked,
// nullptr for a device not yet in the configuration, where any match counts.
bool TEditSession::DeviceNameTaken(const TDevice& device, const TDevice* self) const
{
    const int index = FConfig.Devices().FindDeviceByFullName(device.FullName());
    return index >= 0 && FConfig.Devices().GetDevice(index) != self;
}

TDevice* TEditSession::AddDevice(TDeviceType kind, const TDevice* templ, TDeviceGroup* group)
{
    if (kind == dtNone)
        return nullptr;
    std::unique_ptr<IDeviceEditor> editor = FHost.MakeDeviceEditor(kind);
    if (!editor) {
        FHost.ShowError(NoDialogText(GetDeviceTypeString(kind)));
        return nullptr;
    }
    if (templ)
        editor->Device().Assign(*templ);
    // The full names compare in the group the device goes to.
    editor->Device().SetOwner(group);
    for (;;) {
        editor->SetOnlyForRead(false);
        const bool ok = FHost.ShowModal(*editor, true);
        if (!ok || FHost.PollingRunning())
            return nullptr;
        // Each pass makes a fresh device. On a name conflict it is freed by the continue, while
        // the editor keeps the user's entries for the next try.
        std::unique_ptr<TDevice> device = FConfig.CreateDevice(kind);
        if (!device)
            return nullptr;
        device->Assign(editor->Device());
        device->SetOwner(group);
        if (DeviceNameTaken(*device, nullptr)) {
            FHost.ShowError(DeviceTakenText(device->FullName()));
            continue;
        }
        TDevice* added = device.release();
        FConfig.Devices().Add(added);
        // A device made from a template gets no extra group, even if the template has none.
        if (!templ && GetsFirstGroup(*added)) {
            auto first = std::make_unique<TGroup>();
            first->SetName("Группа");
            added->Groups().Add(first.release());
        }
        added->UpdateTagsNames();
        FHost.ConfigChanged();
        return added;
    }
}

bool TEditSession::EditDevice(TDevice& device)
{
    std::unique_ptr<IDeviceEditor> editor = FHost.MakeDeviceEditor(device.DeviceType());
    if (!editor) {
        FHost.ShowError(NoDialogText(device.GetDeviceTypeString()));
        return false;
    }
    editor->Device().Assign(device);
    editor->SetOnlyForRead(FHost.ReadOnly());
    bool ok = false;
    for (;;) {
        ok = FHost.ShowModal(*editor, true);
        // The working copy is compared with every device but the original; Cancel leaves the loop
        // before the name is looked up.
        if (!ok || !DeviceNameTaken(editor->Device(), &device))
            break;
        FHost.ShowError(DeviceTakenText(editor->Device().FullName()));
    }
    // The device is the polling thread's while polling runs.
    if (!ok || FHost.PollingRunning())
        return false;
    device.Assign(editor->Device());
    editor.reset();
    PrepareModbusBlocks(device);
    device.UpdateTagsNames();
    FHost.ConfigChanged();
    return true;
}

void TEditSession::ShowDeviceReadOnly(TDevice& device)
{
    std::unique_ptr<IDeviceEditor> editor = FHost.MakeDeviceEditor(device.DeviceType());
    if (!editor) {
        FHost.ShowError(NoDialogText(device.GetDeviceTypeString()));
        return;
    }
    editor->Device().Assign(device);
    editor->SetOnlyForRead(true);
    // The dialog is not registered, so the start of polling does not close it, and its result does
    // not matter because nothing is written back.
    FHost.ShowModal(*editor, false);
}

bool TEditSession::DeleteTags(TDevice& device, const std::vector<TTag*>& tags)
{
    if (tags.empty() || !FHost.Confirm("Вы действительно хотите удалить выбранные тег(и)?"))
        return false;
    // Polling is asked about after the question, since it may have started while the box was open.
    if (FHost.PollingRunning() || !device.EnableEdit())
        return false;
    device.RemoveTags(tags);
    PrepareModbusBlocks(device);
    FHost.ConfigChanged();
    return true;
}

bool TEditSession::ChangeTagsSettings(TDevice& device, const std::vector<TTag*>& tags)
{
    if (tags.empty() || !device.EnableEdit() || !device.EnableChangeTagsGroupSettings())
        return false;
    TTagsSettings settings;
    // The first tag alone fills the dialog, and OK writes all three settings to every tag: with
    // periods 1000 and 5000 the dialog opens with 1000, and an unchanged OK leaves both at 1000.
    settings.PollOnce = tags.front()->PollOnce();
    settings.Period = tags.front()->GetPeriod(TDevice::kMainChannel);
    settings.ResPeriod = tags.front()->GetPeriod(TDevice::kReserveChannel);
    if (!FHost.AskTagsSettings(settings) || FHost.PollingRunning())
        return false;
    for (TTag* tag : tags) {
        tag->SetPollOnce(settings.PollOnce);
        tag->SetPeriod(TDevice::kMainChannel, settings.Period);
        tag->SetPeriod(TDevice::kReserveChannel, settings.ResPeriod);
    }
    FHost.ConfigChanged();
    return true;
}

namespace {

std::string WriteFailedText(const std::string& value, const std::string& error)
{
    return "Не удалось записать значение \"" + value + "\" в устройство!\n\rОшибка: " + error;
}

// A code without a known text is shown in hexadecimal, for example 0x80004005; with its end mark
// that takes 11 of the 16 bytes.
std::string ResultText(HRESULT code)
{
    std::string text;
    if (OpcErrorText(code, text))
        return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return hex;
}

} // namespace

// True means that the write was queued, not that the device took the value; a later failure comes
// through CheckWrites.
bool TEditSession::WriteTag(TDevice& device, TTag& tag, bool opcClients)
{
    if ((opcClients && device.DeviceType() != dtSimulation) || tag.OnlyForRead())
        return false;
    std::string text;
    Variant value;
    if (!FHost.AskValue(tag, text, value))
        return false;
    try {
        // A value the tag refuses ends here as an exception, before a task exists.
        tag.SetWriteValue(value);
    } catch (const std::exception& error) {
        const std::string message = WriteFailedText(text, error.what());
        AddAppLog(message);
        FHost.ShowError(message);
        return false;
    }
    AddAppLog("Ручная запись значения " + text + " в тег " + std::string(tag.FullName()));
    // The write goes to the polling thread as a client's write does.
    auto write = std::make_unique<TManualWrite>();
    write->Text = text;
    write->Task.AddTag(&tag, 0);
    // The pointer is taken before the move; moving the unique_ptr leaves the object at the same
    // address.
    TManualWrite* pending = write.get();
    FWrites.push_back(std::move(write));
    device.AddWriteTask(&pending->Task);
    // A task that is already finished is reported at once instead of at the next timer tick.
    CheckWrites();
    return true;
}

void TEditSession::CheckWrites()
{
    // The index grows only past unfinished writes. After an erase the next entry slides into place
    // i: with A ready and B pending, A is removed and B is looked at as entry 0.
    for (size_t i = 0; i < FWrites.size();) {
        TManualWrite& write = *FWrites[i];
        if (!write.Task.Ready()) {
            ++i;
            continue;
        }
        // Result and text are copied out because the erase frees the write. The entry is gone
        // before the error box opens, so a timer call made meanwhile cannot report it twice.
        const HRESULT result = write.Task.GetWriteTask(0)->Error;
        const std::string text = write.Text;
        FWrites.erase(FWrites.begin() + static_cast<std::ptrdiff_t>(i));
        if (FAILED(result)) {
            const std::string message = WriteFailedText(text, ResultText(result));
            AddAppLog(message);
            FHost.ShowError(message);
        }
    }
}

} // namespace quarn
