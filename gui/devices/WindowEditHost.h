#pragma once
// The edit loop's host in the window: the real dialogs, message boxes
// captioned with the main window's title, and the window's state.
#include "gui/devices/EditSession.h"

#include <functional>
#include <string>

class QWidget;

namespace quarn {

class TAppState;
class TConfiguration;

// What the host needs of the window.
struct TEditWindowState {
    std::function<std::string()> Title; // the window's current title
    std::function<bool()> Running;      // polling runs
    std::function<bool()> ReadOnly;     // editors open read-only
    std::function<void()> Changed;      // something was written back
};

class TWindowEditHost : public IEditHost {
public:
    TWindowEditHost(TConfiguration& config, TEditWindowState state);
    // The owner of the dialogs from now on.
    void SetOwner(QWidget* owner) { FOwner = owner; }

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
    QWidget* FOwner = nullptr;
    TEditWindowState FState;
};

// Fills the main window's editor hooks (device dialog, chooser, tag
// editors) with the edit loop on Config, for the rest of the run.
// State: the program's polling state, asked again after every dialog.
void RegisterDeviceEditors(TConfiguration& config, TAppState& state);

} // namespace quarn
