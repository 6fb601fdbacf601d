#pragma once
// The edit loop's host in the window: the real dialogs, message boxes
// captioned with the main window's title, and the window's state.
#include "gui/devices/EditSession.h"
#include "gui/main/EditingCommands.h"

#include <functional>
#include <string>

class QWidget;

namespace quarn {

class TConfiguration;

class TWindowEditHost : public IEditHost {
public:
    TWindowEditHost(TConfiguration& config, QWidget* owner, TEditWindowState state);

    std::unique_ptr<ITagEditor> MakeTagEditor(TTagEditorKind kind, TDevice& device) override;
    std::unique_ptr<IDeviceEditor> MakeDeviceEditor(TDeviceType kind) override;
    bool ShowModal(IEditorDialog& dialog, bool registered) override;
    void ShowError(const std::string& text) override;
    bool Confirm(const std::string& question) override;
    bool AskValue(TTag& tag, std::string& text, Variant& value) override;
    bool AskTagsSettings(TTagsSettings& settings) override;
    bool AskName(std::string& name) override;
    bool PollingRunning() const override { return FState.Running && FState.Running(); }
    bool ReadOnly() const override { return FState.ReadOnly && FState.ReadOnly(); }
    void ConfigChanged() override
    {
        if (FState.Changed)
            FState.Changed();
    }

private:
    std::string Title() const;

    TConfiguration& FConfig;
    QWidget* FOwner;
    TEditWindowState FState;
};

// The main window's editing commands on the edit loop and the real dialogs.
class TEditingCommands : public IEditingCommands {
public:
    TEditingCommands(TConfiguration& config, QWidget* owner, TEditWindowState state);

    void EditTag(TDevice& device, TTag& tag, bool duplicate) override { FSession.EditTag(device, tag, duplicate); }
    void AddTag(TDevice& device, TGroup* group) override { FSession.AddTag(device, group); }
    TDevice* AddDevice(TDeviceGroup* group) override;
    TDevice* AddDeviceFromTemplate(const TDevice& templ, TDeviceGroup* group) override
    {
        return FSession.AddDevice(templ.DeviceType(), &templ, group);
    }
    void EditDevice(TDevice& device) override { FSession.EditDevice(device); }
    void ShowDeviceReadOnly(TDevice& device) override { FSession.ShowDeviceReadOnly(device); }
    void DeleteTags(TDevice& device, const std::vector<TTag*>& tags) override { FSession.DeleteTags(device, tags); }
    void ChangeTagsSettings(TDevice& device, const std::vector<TTag*>& tags) override
    {
        FSession.ChangeTagsSettings(device, tags);
    }
    void WriteTag(TDevice& device, TTag& tag, bool opcClients) override { FSession.WriteTag(device, tag, opcClients); }
    bool AskGroupName(std::string& name) override { return FSession.AskGroupName(name); }
    void CheckWrites() override { FSession.CheckWrites(); }
    void CloseAllDialogs() override;

private:
    QWidget* FOwner;
    TWindowEditHost FHost;
    TEditSession FSession;
};

// Registers TEditingCommands as the main window's editing commands.
void RegisterEditingCommands();

} // namespace quarn
