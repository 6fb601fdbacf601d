/*
 * Lets command tests run without real dialogs or a real window. A test fills the answer queues,
 * runs a command and then reads what was recorded: Shown holds the questions and messages in
 * order, Calls the window updates. A queued answer is used up by one dialog, and a question
 * without an answer fails the test and counts as cancelled. TRecordingWindow passes the change
 * mark on to TMainFormBase, so tests read it there, while TModeRecorder notes the mode at each
 * CommandsChanged.
 */
#pragma once
// Fakes for the configuration commands: dialogs that answer from a script
// and record what they were asked, and a window that records what it was
// told.
#include "gui/main/MainFormBase.h"
#include "gui/main/WindowPorts.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

class TScriptedPorts : public IWindowPorts {
public:
    std::deque<std::string> Files; // the next file dialogs' answers; "" cancels
    std::deque<TAnswer> Answers;   // Yes/No/Cancel questions
    // Kept apart from Answers, since two-button and three-button questions are scripted
    // separately.
    std::deque<bool> YesNo;
    // A queued nullopt is a cancelled dialog; an empty queue means that no dialog was expected.
    std::deque<std::optional<std::string>> Passwords;
    std::deque<std::optional<std::string>> GroupNames;
    // Not a queue: the same request is returned until the test changes or resets it, and nothing
    // is added to Shown.
    std::optional<TTagSearchRequest> Search;
    // May be left unset; the dialog is then counted and closes without touching the configuration.
    std::function<void(TConfiguration&)> SecureForm; // what the user does in the dialog
    // Everything shown or asked, as "kind|caption|text".
    std::vector<std::string> Shown;
    // Keeps the complete filters, as Shown receives just their Filter text.
    std::vector<TFileFilter> Filters;
    int SecureFormShown = 0;
    int LicenceShown = 0;

    std::string AskOpenFile(const TFileFilter& filter) override { return NextFile("open", filter); }
    std::string AskSaveFile(const TFileFilter& filter) override { return NextFile("save", filter); }
    TAnswer AskYesNoCancel(const std::string& caption, const std::string& text) override
    {
        // Recorded before the answer is taken, so an unexpected question is still found in Shown.
        Shown.push_back("question|" + caption + "|" + text);
        return Next(Answers, TAnswer::Cancel);
    }
    bool AskYesNo(const std::string& caption, const std::string& text) override
    {
        Shown.push_back("confirm|" + caption + "|" + text);
        return Next(YesNo, false);
    }
    void ShowError(const std::string& caption, const std::string& text) override
    {
        Shown.push_back("error|" + caption + "|" + text);
    }
    void ShowWarning(const std::string& caption, const std::string& text) override
    {
        Shown.push_back("warning|" + caption + "|" + text);
    }
    void ShowInformation(const std::string& caption, const std::string& text) override
    {
        Shown.push_back("information|" + caption + "|" + text);
    }
    std::optional<std::string> AskPassword(const std::string& caption) override
    {
        Shown.push_back("password|" + caption);
        return Next(Passwords, std::optional<std::string>());
    }
    std::optional<std::string> AskGroupName(const std::string& caption, const std::string& name) override
    {
        Shown.push_back("groupname|" + caption + "|" + name);
        return Next(GroupNames, std::optional<std::string>());
    }
    void ShowSecureForm(TConfiguration& config) override
    {
        ++SecureFormShown;
        if (SecureForm)
            SecureForm(config);
    }
    std::optional<TTagSearchRequest> AskTagSearch() override { return Search; }
    void ShowLicence() override { ++LicenceShown; }

private:
    // Takes the next scripted answer; cancel is what the command gets when the script has run out.
    template <typename T>
    T Next(std::deque<T>& script, T cancel)
    {
        if (script.empty()) {
            // ADD_FAILURE does not end the test, so a value must still be returned for the command
            // to finish.
            ADD_FAILURE() << "a dialog nobody expected";
            return cancel;
        }
        // Copied before pop_front(), which destroys the element that front() refers to.
        T answer = script.front();
        script.pop_front();
        return answer;
    }
    std::string NextFile(const char* kind, const TFileFilter& filter)
    {
        Filters.push_back(filter);
        Shown.push_back(std::string(kind) + "file|" + filter.Filter);
        return Next(Files, std::string());
    }
};

// Holds a reference to the logic, which therefore has to outlive this window.
class TRecordingWindow : public ICommandsWindow {
public:
    explicit TRecordingWindow(TMainFormBase& logic) : FLogic(logic) {}
    // Order is kept, so tests can check the sequence of updates as well as their presence.
    std::vector<std::string> Calls;
    std::string StatusPath;
    std::vector<std::string> RecentFiles;
    // Kept as a bare address for comparison and not dereferenced here, so it may outlast the
    // object it points to.
    const void* Selected = nullptr;
    std::function<TDevice*(const TDevice&)> AddLike;

    std::string Caption() const override { return "OPC сервер (Тегов: 0)"; }
    void MarkChanged(bool changed) override
    {
        FLogic.SetConfigChanged(changed);
        Calls.push_back(changed ? "Changed" : "Unchanged");
    }
    void SetStatusPath(const std::string& path) override { StatusPath = path; }
    void ClearList() override { Calls.push_back("ClearList"); }
    void RebuildTree(const void* select) override
    {
        Selected = select;
        Calls.push_back("RebuildTree");
    }
    void FitTreePane() override { Calls.push_back("FitTreePane"); }
    void RebuildDeviceNode(TDevice& device) override
    {
        Selected = &device;
        Calls.push_back("RebuildDeviceNode");
    }
    void ShowSelection() override { Calls.push_back("ShowSelection"); }
    void AddRecentFile(const std::string& path) override { RecentFiles.push_back(path); }
    void NotifyChannelsChanged() override { Calls.push_back("ChannelsChanged"); }
    void NotifyDevicesChanged() override { Calls.push_back("DevicesChanged"); }
    TDevice* AddDeviceLike(const TDevice& templ) override
    {
        Calls.push_back("AddDeviceLike");
        // Without an AddLike hook the call is recorded and no device is created.
        return AddLike ? AddLike(templ) : nullptr;
    }

private:
    TMainFormBase& FLogic;
};

// The window's logic records every mode it passed through.
class TModeRecorder : public IMainFormView {
public:
    TMainFormBase* Logic = nullptr;
    std::vector<TWindowMode> Modes;
    void CommandsChanged() override
    {
        // Until Logic is set, notifications are ignored. Repeated modes are stored again, not
        // merged.
        if (Logic)
            Modes.push_back(Logic->Mode());
    }
    void RefreshList() override {}
    void SetRefreshTimer(bool) override {}
    void ReselectNode() override {}
    bool WasBusy() const { return std::find(Modes.begin(), Modes.end(), TWindowMode::Busy) != Modes.end(); }
};

} // namespace quarn::test
