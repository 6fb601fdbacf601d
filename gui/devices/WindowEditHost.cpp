/*
 * Connects the main window's editor hooks to one long-lived edit session and gives that session
 * its windows. A hook that uses the session first calls Begin, which records the owner, title and
 * read-only state and clears the change flag. The session then works through the host, which opens
 * the dialogs and passes questions about the window's state to the stored callbacks. Device and
 * tag edits report the change flag back to the window; the other hooks return the session's or the
 * dialog's own result. Manual writes may outlast their hook, so a timer follows them.
 */
#include "gui/devices/WindowEditHost.h"

#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "gui/main/ConfigEditors.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/main/DialogsControl.h"
#include "gui/main/ErrorBox.h"
#include "gui/devices/SmallDialogs.h"
#include "gui/devices/TagEditorForm.h"
#include "gui/devices/modbus/AbakPickerPort.h"
#include "gui/devices/modbus/AbakTagsAdding.h"
#include "drivers/modbus/abak/AbakDevice.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace quarn {

TWindowEditHost::TWindowEditHost(TConfiguration& config, TEditWindowState state)
    : FConfig(config), FState(std::move(state))
{
}

// The fallback applies when no title callback was given; an empty title from the callback is used
// as it is.
std::string TWindowEditHost::Title() const { return FState.Title ? FState.Title() : std::string("OPC сервер"); }

std::unique_ptr<ITagEditor> TWindowEditHost::MakeTagEditor(TTagEditorKind kind, TDevice& device)
{
    TEditContext context;
    context.Brokers = FConfig.MQTTBrokers();
    return TTagEditorForm::Create(kind, device, context, FOwner);
}

std::unique_ptr<IDeviceEditor> TWindowEditHost::MakeDeviceEditor(TDeviceType kind)
{
    // Asked before the form is built, so a kind without a frame yields nullptr and no half-made
    // window.
    if (!TDeviceForm::HasFrame(kind))
        return nullptr;
    return std::make_unique<TDeviceForm>(kind, FConfig, FOwner);
}

bool TWindowEditHost::ShowModal(IEditorDialog& dialog, bool registered)
{
    // The editor interface doesn't derive from QDialog, so this is a cast across the class
    // hierarchy. A dialog that is no QDialog gives false, the same answer as a cancelled one.
    auto* window = dynamic_cast<QDialog*>(&dialog);
    if (!window)
        return false;
    if (!registered)
        return window->exec() == QDialog::Accepted;
    // Both routes are modal and differ in how the dialog is run; either way nothing but Accepted
    // counts as success.
    return ExecRegistered(*window) == QDialog::Accepted;
}

void TWindowEditHost::ShowError(const std::string& text)
{
    QMessageBox::critical(FOwner, QString::fromUtf8(Title().c_str()), BoxText(text));
}

bool TWindowEditHost::Confirm(const std::string& question)
{
    // Closing the box without an answer counts as No.
    return QMessageBox::question(FOwner, QString::fromUtf8(Title().c_str()), QString::fromUtf8(question.c_str()),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TWindowEditHost::AskValue(TTag& tag, std::string& text, Variant& value)
{
    return AskValueDialog(FOwner, tag, text, value);
}

bool TWindowEditHost::AskTagsSettings(TTagsSettings& settings) { return AskTagsSettingsDialog(FOwner, settings); }

bool TWindowEditHost::AskName(std::string& name) { return AskGroupNameDialog(FOwner, Title(), name); }

namespace {

// The loop behind the main window's hooks: the window tells the read-only
// state with each call, and learns from the result whether anything changed.
struct TWindowEditors {
    // The callbacks capture this object's address, so it must stay where it was created and never
    // be copied or moved. The polling state is asked afresh at each call, not stored.
    TWindowEditors(TConfiguration& config, TAppState& state)
        : Host(config, {[this] { return Title; }, [&state] { return state.Running(); }, [this] { return ReadOnly; },
                        [this] { Changed = true; }}),
          Session(config, Host)
    {
    }
    // Must run before the session is used, or the dialogs would get the owner, title and read-only
    // state of the previous call.
    void Begin(QWidget* parent, bool readOnly)
    {
        Host.SetOwner(parent);
        // Goes up to the top-level window, so a hook may pass any child widget as the parent.
        Title = parent ? parent->window()->windowTitle().toStdString() : std::string();
        ReadOnly = readOnly;
        // Without this an edit that changes nothing would report the change made by an earlier
        // one.
        Changed = false;
    }

    // Finished manual writes are looked at while any is pending.
    void WatchWrites()
    {
        // The timer is made at the first call and connected once, so repeated writes don't add
        // further handlers.
        if (!WriteWatch) {
            WriteWatch = std::make_unique<QTimer>();
            QObject::connect(WriteWatch.get(), &QTimer::timeout, [this] {
                Session.CheckWrites();
                // The timer stops itself when the last write is done, and the next write starts it
                // again.
                if (Session.PendingWrites() == 0)
                    WriteWatch->stop();
            });
        }
        // A running timer is left alone, because starting it again would put off the check that is
        // already due.
        if (Session.PendingWrites() > 0 && !WriteWatch->isActive())
            WriteWatch->start(100);
    }

    std::string Title;
    bool ReadOnly = false;
    bool Changed = false;
    // Declared before the session, which is constructed with this host and must be destroyed ahead
    // of it.
    TWindowEditHost Host;
    TEditSession Session;
    // Declared last and so destroyed first, which ends the ticks before the session they use is
    // gone.
    std::unique_ptr<QTimer> WriteWatch;
};

} // namespace

void RegisterDeviceEditors(TConfiguration& config, TAppState& state)
{
    EnsureKindWindows();
    // The hooks keep a plain pointer to this object, so it has to live as long as they do. A
    // second registration replaces the object, and the assignments below then point the hooks at
    // the new one.
    static std::unique_ptr<TWindowEditors> editors;
    editors = std::make_unique<TWindowEditors>(config, state);
    TWindowEditors* loop = editors.get();
    TConfigEditors& hooks = ConfigEditors();
    hooks.EditDevice = [loop](QWidget* parent, TDevice& device, bool readOnly) {
        loop->Begin(parent, readOnly);
        if (readOnly)
            loop->Session.ShowDeviceReadOnly(device);
        else
            loop->Session.EditDevice(device);
        return loop->Changed;
    };
    hooks.AddDevice = [loop](QWidget* parent, TDeviceGroup* group) -> TDevice* {
        loop->Begin(parent, false);
        const TDeviceType kind = SelectDeviceType(parent);
        // Polling is asked about after the chooser has closed, because it can start while the
        // chooser is open.
        if (kind == dtNone || loop->Host.PollingRunning())
            return nullptr;
        return loop->Session.AddDevice(kind, nullptr, group);
    };
    hooks.AddDeviceFromTemplate = [loop](QWidget* parent, const TDevice& templ, TDeviceGroup* group) -> TDevice* {
        loop->Begin(parent, false);
        // No chooser is needed here, as the device type comes from the template.
        if (loop->Host.PollingRunning())
            return nullptr;
        return loop->Session.AddDevice(templ.DeviceType(), &templ, group);
    };
    hooks.WriteTag = [loop](QWidget* parent, TDevice& device, TTag& tag, bool opcClients) {
        loop->Begin(parent, false);
        loop->Session.WriteTag(device, tag, opcClients);
        // The write may still be pending when the session returns, so its outcome is picked up by
        // the timer.
        loop->WatchWrites();
    };
    hooks.AddTag = [loop](QWidget* parent, TDevice& device, TGroup* group) {
        loop->Begin(parent, false);
        return loop->Session.AddTag(device, group) != nullptr;
    };
    hooks.DeleteTags = [loop](QWidget* parent, TDevice& device, const std::vector<TTag*>& tags) {
        loop->Begin(parent, false);
        return loop->Session.DeleteTags(device, tags);
    };
    hooks.ChangeTagsSettings = [loop](QWidget* parent, TDevice& device, const std::vector<TTag*>& tags) {
        loop->Begin(parent, false);
        return loop->Session.ChangeTagsSettings(device, tags);
    };
    hooks.AskGroupName = [loop](QWidget* parent, std::string& name) {
        loop->Begin(parent, false);
        return loop->Session.AskGroupName(name);
    };
    // Needs nothing from the session, so it goes straight to its dialog without Begin.
    hooks.AskPredefinedGroup = [](QWidget* parent, const TDevice& device, std::string& group) {
        return AskPredefinedGroupDialog(parent, device, group);
    };
    hooks.AddAbakGroups = [loop](QWidget* parent, TDevice& device, TGroup* group, bool allGroups) {
        loop->Begin(parent, false);
        // A device of another class leaves the base parameters null, and that null is passed on to
        // the group list or the picker.
        const auto* abak = dynamic_cast<const TAbakDevice*>(&device);
        const TXParams* base = abak ? abak->XParams() : nullptr;
        if (allGroups)
            return AddAbakGroups(device, group, AllAbakGroups(base));
        TAbakTagsPicker picker(base, TAbakPickMode::Group);
        // Polling may have started while the picker was up.
        if (!AskAbakPicker(picker) || loop->Host.PollingRunning())
            return std::vector<TGroup*>{};
        return AddAbakGroups(device, group, picker.SelectedGroups());
    };
    hooks.EditTag = [loop](QWidget* parent, TDevice& device, TTag& tag, bool readOnly) {
        // The read-only state reaches the session through the host here, while the device hook
        // also picks a separate session call for it.
        loop->Begin(parent, readOnly);
        loop->Session.EditTag(device, tag, false);
        return loop->Changed;
    };
}

} // namespace quarn
