#pragma once
// The main window's edit loop: every change of a tag or a device goes
// through a modal editor on a working copy; OK is checked for unique full
// names (the editor is shown again on a conflict), and the copy is written
// back only when polling is stopped at that moment. Also the commands
// around it: delete tags, bulk tag settings, manual write, group name.
//
// It holds no Qt type: the window supplies the editors and the message
// boxes through IEditHost, so the loop is tested with a fake host.
#include "engine/Device.h"
#include "gui/devices/DeviceKinds.h"
#include "platform/Variant.h"

#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TConfiguration;
class TDeviceGroup;

class IEditorDialog {
public:
    virtual ~IEditorDialog() = default;
    virtual void SetOnlyForRead(bool value) = 0;
};

class ITagEditor : public IEditorDialog {
public:
    // The editor's working tag.
    virtual TTag& Tag() = 0;
};

class IDeviceEditor : public IEditorDialog {
public:
    // The dialog's working device.
    virtual TDevice& Device() = 0;
};

// The periods and poll-once flag of the bulk tag settings.
struct TTagsSettings {
    bool PollOnce = false;
    uint32_t Period = 0;
    uint32_t ResPeriod = 0;
};

class IEditHost {
public:
    virtual ~IEditHost() = default;
    // nullptr: that editor is not part of this build.
    virtual std::unique_ptr<ITagEditor> MakeTagEditor(TTagEditorKind kind, TDevice& device) = 0;
    virtual std::unique_ptr<IDeviceEditor> MakeDeviceEditor(TDeviceType kind) = 0;
    // Shows the editor modally; true when it ended with OK. A registered
    // dialog is closed with Cancel when polling starts meanwhile.
    virtual bool ShowModal(IEditorDialog& dialog, bool registered) = 0;
    virtual void ShowError(const std::string& text) = 0;
    virtual bool Confirm(const std::string& question) = 0;
    // The value dialog; Value is the typed text converted for the tag.
    virtual bool AskValue(TTag& tag, std::string& text, Variant& value) = 0;
    // The bulk settings dialog, filled from Settings.
    virtual bool AskTagsSettings(TTagsSettings& settings) = 0;
    // The group-name dialog, filled from Name.
    virtual bool AskName(std::string& name) = 0;
    // Polling runs now (asked again after every dialog).
    virtual bool PollingRunning() const = 0;
    // Editors open read-only (polling runs or the configuration is locked).
    virtual bool ReadOnly() const = 0;
    // Something was written back: set the changed mark, refresh the views.
    virtual void ConfigChanged() = 0;
};

class TEditSession {
public:
    TEditSession(TConfiguration& config, IEditHost& host);
    ~TEditSession();

    // The tag's editor on a copy; Duplicate: the tag is a fresh duplicate,
    // deleted again unless the editor ends with OK. True when written back.
    bool EditTag(TDevice& device, TTag& tag, bool duplicate);
    // A new tag in Group through the editor of the device's kind; the tag
    // added, or nullptr. Abak+ controllers take a tag per parameter picked
    // from their base (the first of them returned).
    TTag* AddTag(TDevice& device, TGroup* group);
    // A new device of the kind (prefilled from Template) in Group (nullptr:
    // the root); the device added, or nullptr.
    TDevice* AddDevice(TDeviceType kind, const TDevice* templ, TDeviceGroup* group);
    bool EditDevice(TDevice& device);
    void ShowDeviceReadOnly(TDevice& device);
    // Asks, then removes the tags (only while polling is stopped).
    bool DeleteTags(TDevice& device, const std::vector<TTag*>& tags);
    bool ChangeTagsSettings(TDevice& device, const std::vector<TTag*>& tags);
    // The value dialog, then a write task for the tag; OpcClients: OPC
    // clients are connected (only simulated tags are written then).
    bool WriteTag(TDevice& device, TTag& tag, bool opcClients);
    // Finished manual writes: a failure is logged and shown. The window
    // calls it on its refresh timer.
    void CheckWrites();
    int PendingWrites() const { return static_cast<int>(FWrites.size()); }
    bool AskGroupName(std::string& name) { return FHost.AskName(name); }

    // The full name a tag would have in the device and group.
    static std::string TagFullName(const TDevice& device, const TGroup* group, const std::string& name);

private:
    struct TManualWrite;

    TTag* AddAbakTags(TDevice& device, TGroup& group);
    bool DeviceNameTaken(const TDevice& device, const TDevice* self) const;

    TConfiguration& FConfig;
    IEditHost& FHost;
    std::vector<std::unique_ptr<TManualWrite>> FWrites;
};

} // namespace quarn
