#pragma once
// The logic of the main window without its widgets: the guarded start and
// stop of polling with the marks that decide who may end a start, the
// window's modes (edit, run, busy), the selection, the refresh tick, the
// close rules and the command state. The window (TMainForm) is its view;
// the OPC server starts and stops polling through it when clients come
// and go.
#include "engine/AppState.h"
#include "engine/EngineHost.h"
#include "gui/main/CommandState.h"
#include "gui/main/CopyPaste.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quarn {

class TConfiguration;
class TDevice;
class TDeviceGroup;
class TGroup;

// What the window does for its logic.
class IMainFormView {
public:
    virtual ~IMainFormView() = default;
    // The command state changed (mode, selection, lock, changed mark).
    virtual void CommandsChanged() = 0;
    // Refill the list for the selection with the columns of the mode.
    virtual void RefreshList() = 0;
    virtual void SetRefreshTimer(bool active) = 0;
    // Select the current tree node again with a forced list refresh.
    virtual void ReselectNode() = 0;
};

// What the logic needs of the program around the window; tests replace it.
struct TMainFormServices {
    std::function<int32_t()> ClientsCount = [] { return 0; };
    std::function<bool()> ServiceRunning = [] { return false; }; // this window is an observer
    std::function<bool()> StartedByCOM = [] { return false; };
    std::function<void()> ClearOpcSpace = [] {};
    // Asks every OPC client to leave; may raise.
    std::function<void(const std::string& reason)> ShutdownClients = [](const std::string&) {};
    // Cancels and closes every registered dialog.
    std::function<void()> CloseAllDialogs = [] {};
    std::function<bool()> HideAppSetting = [] { return false; };
    std::function<bool()> EnableChannelSwitch = [] { return false; };
    std::function<bool()> EnableSwitchDevicePoll = [] { return false; };
    // Sends the configuration's log sources to connected log viewers.
    std::function<void()> UpdateLogSources = [] {};
};

// What the refresh tick asks the window to do.
struct TTickResult {
    bool HideWindow = false;  // "hideapp": once per run
    bool RedrawRows = false;  // the rows in view and the connection indicator
    bool CloseWindow = false; // a COM-started run whose polling has ended
};

enum class TCloseAnswer {
    Refuse,      // a progress window is up: nothing happens at all
    Hide,        // polling runs or clients are connected: to the tray
    AskToSave,   // the save prompt decides
};

class TMainFormBase : public IEngineHost {
public:
    TMainFormBase(TAppState& state, IMainFormView& view, TMainFormServices services = {});
    virtual ~TMainFormBase() = default;
    TMainFormBase(const TMainFormBase&) = delete;
    TMainFormBase& operator=(const TMainFormBase&) = delete;

    // Guarded start: nothing while running, starting or stopping. A failing
    // start is logged, undone stage by stage, and its error raised again.
    void StartPolling(bool manual) override;
    // Guarded stop: refused while clients are connected or while a start by
    // the Start command or by autostart is in force.
    void StopPolling() override;

    // The Start and Stop commands with their marks.
    void StartCommand();
    void StopCommand();
    // The start at window creation when autostart is set (not when started
    // by COM). A failure is logged and raised; the caller shows it and goes
    // on with the set-up.
    void AutoStart(bool autoRunSet);
    // Window destruction: clients are asked to leave and polling stops, also
    // while they are still connected (the configuration goes next).
    void Destroy();

    TTickResult Tick(bool windowHidden);
    TCloseAnswer CloseQuery(bool progressShown) const;

    // Busy state around file operations.
    void EnterBusy();
    void LeaveBusy();

    // Stops or resumes polling of the selected device through its "Enable" tag.
    void SwitchDevicePoll();
    // The immediate poll of the selected device.
    void PollDeviceNow();
    // Switches the selected device's active channel.
    void SwitchDeviceChannel();
    // "Отключиться от OPC клиентов".
    void DisconnectClients();
    // Start, Stop and the client commands by whether a service instance runs now.
    void UpdateStartStopAccess() { FView.CommandsChanged(); }

    // The selection, set by the window's tree and list.
    void SetSelection(TDevice* device, TDeviceGroup* deviceGroup, TGroup* group, const TSelectionInputs& inputs);
    TDevice* Device() const { return FDevice; }
    TDeviceGroup* DeviceGroup() const { return FDeviceGroup; }
    TGroup* Group() const { return FGroup; }
    const TSelectionInputs& Selection() const { return FSelection; }

    void SetConfiguration(TConfiguration* configuration) { FConfiguration = configuration; }
    TConfiguration* Configuration() const { return FConfiguration; }
    bool ConfigChanged() const { return FConfigChanged; }
    void SetConfigChanged(bool changed);
    // "OPC сервер (Тегов: %d)" with the user tags of the configuration.
    std::string Title() const;

    bool Running() const { return FState.Running(); }
    bool IsReadOnly() const;
    TWindowMode Mode() const;
    TCommandInputs CommandInputs() const;
    TCommandState CommandState() const { return ComputeCommandState(CommandInputs()); }

    // Every command that frees or replaces configuration objects (device
    // edits, CSV import, deletes, New, Open) calls this first: objects
    // marked for paste must not outlive it. The hook lets tests watch.
    std::function<void()> OnObjectsReplaced;
    void ObjectsReplaced()
    {
        ForgetMarks();
        if (OnObjectsReplaced)
            OnObjectsReplaced();
    }
    // Forgets the OPC items of the old configuration (New, Open).
    void ClearOpcSpace() { FServices.ClearOpcSpace(); }

    bool ManualStart() const { return FManualStart; }
    bool WasAutoStart() const { return FWasAutoStart; }
    bool Starting() const { return FStarting; }
    bool Stopping() const { return FStopping; }

    // Copy, cut, paste and duplicate, with the marks they keep.
    TCopyPaste& CopyPaste() { return FCopyPaste; }
    // Every command that frees or replaces configuration objects (device
    // edits, deletes, imports, a new or opened configuration) calls this:
    // marks never outlive their objects.
    void ForgetMarks() { FCopyPaste.ForgetMarks(); }

protected:
    void DoStartPolling(bool manual);
    void DoStopPolling();

private:
    TAppState& FState;
    IMainFormView& FView;
    TMainFormServices FServices;
    TConfiguration* FConfiguration = nullptr;
    TDevice* FDevice = nullptr;
    TDeviceGroup* FDeviceGroup = nullptr;
    TGroup* FGroup = nullptr;
    TSelectionInputs FSelection;
    bool FStarting = false;
    bool FStopping = false;
    bool FManualStart = false;
    bool FWasAutoStart = false;
    bool FWasHidden = false;
    bool FRunCommands = false; // the commands of run mode are in force
    bool FBusy = false;
    bool FConfigChanged = false;
    TCopyPaste FCopyPaste;
};

} // namespace quarn
