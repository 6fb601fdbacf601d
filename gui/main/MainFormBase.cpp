/*
 * Starts and stops device polling under one lock, and works out from the same flags which mode the
 * window is in and whether it may hide or close. StartPolling and StopPolling hold the guards;
 * DoStartPolling and DoStopPolling do the work and share the stages reached through FState, so
 * that a start broken off halfway can be undone. FManualStart and FWasAutoStart keep a run alive
 * without clients: StopPolling refuses while one of them is set, so a wanted stop has to clear
 * them first. Tick calls StopPolling each time, which ends a run without these marks once the last
 * client has gone.
 */
#include "gui/main/MainFormBase.h"

#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/SimpleTag.h"
#include "foundation/AppLog.h"
#include "foundation/Locks.h"

#include <cstdio>

namespace quarn {

namespace {

constexpr const char* kUserClosed = "User Closed Application";

// The Enable tag's value; a device without one, or with an empty value, is enabled.
bool DeviceEnabled(const TDevice& device)
{
    const TSystemTag* tag = device.EnableTag();
    if (!tag)
        return true;
    const Variant value = tag->Value();
    if (value.IsEmpty() || value.IsNull())
        return true;
    try {
        return value.AsBoolean();
    } catch (const std::exception&) {
        // A value that does not convert to a boolean counts as enabled too, so the callers get an
        // answer instead of the conversion error.
        return true;
    }
}

} // namespace

TMainFormBase::TMainFormBase(TAppState& state, IMainFormView& view, TMainFormServices services)
    : FState(state), FView(view), FServices(std::move(services))
{
}

void TMainFormBase::StartPolling(bool manual)
{
    auto lock = LockCritSection(FState.StartStopCrSect());
    // Both flags are set and cleared under the lock, so a call that finds one set comes from
    // inside the start or stop itself, for example from a view callback. It returns without an
    // error.
    if (FState.Running() || FStarting || FStopping)
        return;
    FStarting = true;
    try {
        DoStartPolling(manual);
    } catch (const std::exception& e) {
        // Any error, not only the program's own: a half-started engine must
        // never stay behind.
        FStarting = false;
        AddAppLog(std::string("Ошибка при переходе в режим исполнения: ") + e.what());
        try {
            // StopPolling would not do here: it returns at once while Running is false, as after a
            // failed StartSequence, and also while a client is connected.
            DoStopPolling();
        } catch (const std::exception& undo) {
            AddAppLog(std::string("Ошибка при переходе в режим редактирования: ") + undo.what());
        }
        // The inner handler has ended by now, so the bare throw raises the start's error again,
        // even if the undo failed as well.
        throw;
    }
    FStarting = false;
}

void TMainFormBase::DoStartPolling(bool manual)
{
    // Stages of an earlier run must not count: DoStopPolling undoes what these bits say was
    // reached.
    FState.SetStartStages(0);
    AddAppLog("Запуск опроса устройств");
    // No edit made in an open dialog may be applied while polling runs.
    FServices.CloseAllDialogs();
    FServices.ClearOpcSpace();
    // Set before the engine starts, so that Mode() does not answer Edit during StartSequence,
    // while Running is yet to be set.
    FRunCommands = true;
    FWasHidden = false;
    FView.CommandsChanged();
    FState.IncludeStage(ssWindowRunMode);
    FState.StartSequence(manual);
    FState.SetRunning(true);
    FView.RefreshList();
    FView.SetRefreshTimer(true);
    FState.IncludeStage(ssWindowTimer);
}

void TMainFormBase::StopPolling()
{
    auto lock = LockCritSection(FState.StartStopCrSect());
    if (!FState.Running() || FStarting || FStopping)
        return;
    FStopping = true;
    // Clears FStopping on each way out, the early returns below included. Left set, it would block
    // later starts and stops.
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{FStopping};
    if (FServices.ClientsCount() > 0)
        return;
    if (FManualStart || FWasAutoStart)
        return;
    FWasHidden = false;
    try {
        DoStopPolling();
        FView.ReselectNode();
    } catch (const std::exception& e) {
        AddAppLog(std::string("Ошибка при переходе в режим редактирования: ") + e.what());
    }
    if (!FServices.StartedByCOM())
        AddAppLog("Опрос устройств завершен, переход в режим редактирования.");
}

void TMainFormBase::DoStopPolling()
{
    AddAppLog("Останов опроса устройств");
    // A copy, so the destructor below works with the stages as they were when the stop began. A
    // start that failed in StartSequence has ssWindowRunMode but not yet ssWindowTimer: the
    // commands go back to edit mode, while timer and list stay untouched.
    const uint8_t stages = FState.StartStages();
    // Started by COM the tick goes on in edit mode: it is what closes the
    // window once the last client has gone.
    if ((stages & ssWindowTimer) && !FServices.StartedByCOM())
        FView.SetRefreshTimer(false);
    // The window returns to edit mode also when the engine's stop fails.
    struct TBackToEdit {
        TMainFormBase& Form;
        uint8_t Stages;
        // Runs after StopSequence, whether that returns or raises. The flags change before the
        // view is told, because CommandsChanged and RefreshList lead the view to ask for the mode,
        // which must no longer be Run.
        ~TBackToEdit()
        {
            Form.FState.SetRunning(false);
            Form.FWasAutoStart = false;
            if (Stages & ssWindowRunMode) {
                Form.FRunCommands = false;
                Form.FView.CommandsChanged();
            }
            if (Stages & ssWindowTimer)
                Form.FView.RefreshList();
        }
    } backToEdit{*this, stages};
    FState.StopSequence();
}

void TMainFormBase::StartCommand()
{
    StartPolling(true);
    // Not reached when the start raises. With clients connected no mark is set, so the run ends
    // with the last of them; without clients the mark also takes hold of a run that was already
    // going.
    if (FServices.ClientsCount() == 0)
        FManualStart = true;
}

void TMainFormBase::StopCommand()
{
    // With a client connected the marks stay and StopPolling refuses, so the command changes
    // nothing.
    if (FServices.ClientsCount() == 0) {
        FManualStart = false;
        FWasAutoStart = false;
    }
    StopPolling();
}

void TMainFormBase::AutoStart(bool autoRunSet)
{
    if (FServices.StartedByCOM() || !autoRunSet)
        return;
    StartPolling(false);
    // A start that raises skips this line and leaves the mark as it was.
    FWasAutoStart = FState.Running();
}

void TMainFormBase::Destroy()
{
    try {
        FServices.ShutdownClients(kUserClosed);
    } catch (const std::exception& e) {
        AddAppLog(std::string("Error in ShutdownRequest: ") + e.what());
    }
    // The marks go before StopPolling, which would otherwise refuse because of them.
    FManualStart = false;
    FWasAutoStart = false;
    StopPolling();
    // Clients that did not leave yet do not keep the engine running: the
    // configuration is freed right after the window.
    if (FState.Running()) {
        auto lock = LockCritSection(FState.StartStopCrSect());
        try {
            DoStopPolling();
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка при переходе в режим редактирования: ") + e.what());
        }
    }
}

TTickResult TMainFormBase::Tick(bool windowHidden)
{
    TTickResult result;
    try {
        // Comes first, so the tick that ends a COM-started run also asks for CloseWindow below.
        StopPolling();
        if (FState.Running() && !windowHidden) {
            // The first tick of a run with the window visible asks for hiding. If the user brings
            // the window back, FWasHidden is set and later ticks redraw the rows instead.
            if (FServices.HideAppSetting() && !FWasHidden) {
                FWasHidden = true;
                result.HideWindow = true;
            } else
                result.RedrawRows = true;
        }
        if (!FState.Running() && FServices.StartedByCOM())
            result.CloseWindow = true;
    } catch (const std::exception& e) {
        AddAppLog(std::string("UpdateRegsTimer error: ") + e.what());
    }
    return result;
}

TCloseAnswer TMainFormBase::CloseQuery(bool progressShown) const
{
    if (progressShown)
        return TCloseAnswer::Refuse;
    if (FState.Running() || FServices.ClientsCount() > 0)
        return TCloseAnswer::Hide;
    return TCloseAnswer::AskToSave;
}

void TMainFormBase::EnterBusy()
{
    FBusy = true;
    FView.CommandsChanged();
}

void TMainFormBase::LeaveBusy()
{
    FBusy = false;
    FView.CommandsChanged();
}

void TMainFormBase::SwitchDevicePoll()
{
    if (!FDevice || !FDevice->EnableTag())
        return;
    // An empty Enable value counts as enabled, so the first switch of such a device writes false.
    const bool enable = !DeviceEnabled(*FDevice);
    AddAppLog(std::string(enable ? "Запуск" : "Останов") + " опроса устройства \"" + FDevice->FullName() +
              "\" по команде из интерфейса");
    FDevice->EnableTag()->SetWriteValue(Variant(enable));
}

void TMainFormBase::PollDeviceNow()
{
    if (!FDevice)
        return;
    AddAppLog("Команда от пользователя на внеочередной опрос устройства - " + FDevice->FullName());
    FDevice->SetPoll(true);
}

void TMainFormBase::SwitchDeviceChannel()
{
    if (FDevice)
        FDevice->SetChangeChannel(true);
}

void TMainFormBase::DisconnectClients()
{
    try {
        FServices.ShutdownClients(kUserClosed);
    } catch (const std::exception& e) {
        AddAppLog(std::string("Error in ShutdownRequest: ") + e.what());
    }
}

void TMainFormBase::SetSelection(TDevice* device, TDeviceGroup* deviceGroup, TGroup* group,
                                 const TSelectionInputs& inputs)
{
    // The pointers are kept without ownership. Whoever frees one of these objects must set a new
    // selection, since the device commands go straight through FDevice.
    FDevice = device;
    FDeviceGroup = deviceGroup;
    FGroup = group;
    FSelection = inputs;
    // Replaces the caller's value whenever a device is selected; it is read here and not followed
    // afterwards.
    if (FDevice)
        FSelection.DeviceEnabled = DeviceEnabled(*FDevice);
    FView.CommandsChanged();
}

void TMainFormBase::SetConfigChanged(bool changed)
{
    FConfigChanged = changed;
    FView.CommandsChanged();
    // An edit may have added, renamed or removed channels and brokers.
    if (changed)
        FServices.UpdateLogSources();
}

std::string TMainFormBase::Title() const
{
    const int count = FConfiguration ? FConfiguration->Devices().UserTagsCount() : 0;
    return "OPC сервер (Тегов: " + std::to_string(count) + ")";
}

// The qualified name is needed: inside the class the member of the same name hides the free
// function.
bool TMainFormBase::IsReadOnly() const { return quarn::IsReadOnly(CommandInputs()); }

TWindowMode TMainFormBase::Mode() const
{
    if (FBusy)
        return TWindowMode::Busy;
    // FRunCommands covers the time before Running is set during a start; Busy above wins over
    // both.
    return FRunCommands || FState.Running() ? TWindowMode::Run : TWindowMode::Edit;
}

TCommandInputs TMainFormBase::CommandInputs() const
{
    TCommandInputs inputs;
    inputs.Mode = Mode();
    inputs.Observer = FServices.ServiceRunning();
    // Without a configuration both lock marks are false.
    inputs.Locked = FConfiguration && FConfiguration->Locked();
    inputs.ViewProtected = FConfiguration && FConfiguration->ConfigProtected();
    inputs.ConfigChanged = FConfigChanged;
    inputs.ClientsCount = FServices.ClientsCount();
    inputs.EnableChannelSwitch = FServices.EnableChannelSwitch();
    inputs.EnableSwitchDevicePoll = FServices.EnableSwitchDevicePoll();
    inputs.Selection = FSelection;
    return inputs;
}

} // namespace quarn
