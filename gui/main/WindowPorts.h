#pragma once
// The dialogs and message boxes the configuration commands ask the user
// through, and what those commands need of the main window. The window
// gives Qt dialogs (QtWindowPorts.h); tests give fakes that answer from a
// script, so every command runs without a screen.
#include <optional>
#include <string>

namespace quarn {

class TConfiguration;
class TDevice;

enum class TAnswer { Yes, No, Cancel };

// A file dialog's filter ("Файл конфигурации (*.cfx)|*.cfx": the text
// shown, "|", the pattern) and the extension added to a bare name.
struct TFileFilter {
    std::string Filter;
    std::string DefaultExt;
};

// What the search dialog asks for.
struct TTagSearchRequest {
    std::string Text;
    bool CaseSensitive = false; // "с учетом регистра"
    bool ExactMatch = false;    // "точное совпадение"
};

class IWindowPorts {
public:
    virtual ~IWindowPorts() = default;
    // The chosen file; empty when the dialog was cancelled.
    virtual std::string AskOpenFile(const TFileFilter& filter) = 0;
    virtual std::string AskSaveFile(const TFileFilter& filter) = 0;
    // Question boxes: Yes/No/Cancel, and Yes/No (No also when closed).
    virtual TAnswer AskYesNoCancel(const std::string& caption, const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;
    virtual void ShowWarning(const std::string& caption, const std::string& text) = 0;
    virtual void ShowInformation(const std::string& caption, const std::string& text) = 0;
    // The masked password question; nothing when cancelled.
    virtual std::optional<std::string> AskPassword(const std::string& caption) = 0;
    // The group-name dialog prefilled with Name; nothing when cancelled.
    virtual std::optional<std::string> AskGroupName(const std::string& caption, const std::string& name) = 0;
    // The protection dialog, modal, on the configuration's protection settings.
    virtual void ShowSecureForm(TConfiguration& config) = 0;
    // The search dialog; nothing unless it ended with OK.
    virtual std::optional<TTagSearchRequest> AskTagSearch() = 0;
    // The licence text, read-only.
    virtual void ShowLicence() = 0;
};

// What the commands need of the main window besides its logic.
class ICommandsWindow {
public:
    virtual ~ICommandsWindow() = default;
    // The window's current title: the caption of the commands' boxes.
    virtual std::string Caption() const = 0;
    // The changed mark (and the title that counts the tags).
    virtual void MarkChanged(bool changed) = 0;
    virtual void SetStatusPath(const std::string& path) = 0;
    virtual void ClearList() = 0;
    // The tree again from the configuration; then the node of Object (a
    // device group, device or tag group; nullptr: the root) is selected
    // and the list shows it.
    virtual void RebuildTree(const void* select) = 0;
    // After the tree of a configuration that opened (or a new one): the
    // tree's pane fits the captions in view, unless the user sized it.
    virtual void FitTreePane() = 0;
    // The device's tag groups anew under its node, the nodes that were open
    // still open; the device is selected and the list shows its tags.
    virtual void RebuildDeviceNode(TDevice& device) = 0;
    // The list again for the selected node (its rows were cleared).
    virtual void ShowSelection() = 0;
    virtual void AddRecentFile(const std::string& path) = 0;
    virtual void NotifyChannelsChanged() = 0;
    virtual void NotifyDevicesChanged() = 0;
    // The device dialog prefilled from Template for a new device in the
    // selected device group; the device added, or nullptr.
    virtual TDevice* AddDeviceLike(const TDevice& templ) = 0;
};

} // namespace quarn
