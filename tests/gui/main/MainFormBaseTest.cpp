/*
 * Drives the main form's start, stop, tick and close decisions without a real window. The fixture
 * joins the form to an application state with a recording engine, to a view that only notes its
 * calls, and to services that read plain fields of the test. A test sets the number of clients or
 * the COM flag, calls the form, then reads the state, the log and the recorded calls. Changing the
 * client count tells the form nothing by itself: it notices at its next call, often a tick.
 */
#include "gui/main/MainFormBase.h"

#include "engine/SimpleTag.h"
#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TestFieldDevice.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quarn {

namespace {

// Keeps the calls as names in the order they came. The timer's two directions get separate names,
// so a test can search for the switching off alone.
class TViewRecorder : public IMainFormView {
public:
    std::vector<std::string> Calls;
    std::function<void()> OnCommandsChanged;
    void CommandsChanged() override
    {
        Calls.push_back("CommandsChanged");
        if (OnCommandsChanged)
            OnCommandsChanged();
    }
    void RefreshList() override { Calls.push_back("RefreshList"); }
    void SetRefreshTimer(bool active) override { Calls.push_back(active ? "TimerOn" : "TimerOff"); }
    void ReselectNode() override { Calls.push_back("ReselectNode"); }
};

// The form is the last member because it is built from the state, the view and the services, which
// read the fields above it. It is thus built after all of them and destroyed before them; the
// engine likewise outlives the state that holds its address.
class MainFormBaseTest : public ::testing::Test {
protected:
    MainFormBaseTest() : FState(CreateMainThreadQueue()), FForm(FState, FView, Services())
    {
        FState.SetEngine(&FEngine);
    }
    ~MainFormBaseTest() override
    {
        FClients = 0;
        // One test has already called Destroy by the time this runs, so a second call must be
        // harmless.
        FForm.Destroy();
    }

    // The functions hold the fixture and read its fields at each call, so a value changed in
    // mid-test counts at once.
    TMainFormServices Services()
    {
        TMainFormServices services;
        services.ClientsCount = [this] { return FClients; };
        services.StartedByCOM = [this] { return FStartedByCOM; };
        services.HideAppSetting = [this] { return FHideApp; };
        services.CloseAllDialogs = [this] {
            ++FDialogsClosed;
            // Gives a test a way to call the form again from inside a start, at the point where
            // dialogs are closed.
            if (FReenter)
                FReenter();
        };
        services.ShutdownClients = [this](const std::string& reason) { FShutdownReasons.push_back(reason); };
        services.UpdateLogSources = [this] { ++FSourcesSent; };
        return services;
    }

    // Needs both the run state and the processing thread; a stopped state alone makes this false,
    // so tests of a full stop check the two separately.
    bool Polling() { return FState.Running() && FState.ProcessThreadRunning(); }

    test::TAppLogCapture FLog;
    test::TRecordingEngine FEngine;
    TAppState FState;
    TViewRecorder FView;
    int32_t FClients = 0;
    bool FStartedByCOM = false;
    bool FHideApp = false;
    int FDialogsClosed = 0;
    std::function<void()> FReenter;
    std::vector<std::string> FShutdownReasons;
    int FSourcesSent = 0;
    TMainFormBase FForm;
};

} // namespace

// A manual start outranks the client rule: with no clients left, neither StopPolling nor a tick
// may end it, only StopCommand, and that only when nobody is connected.
TEST_F(MainFormBaseTest, TheStartCommandRunsUntilStopEvenWhenClientsComeAndGo)
{
    FForm.StartCommand();
    ASSERT_TRUE(Polling());
    EXPECT_TRUE(FForm.ManualStart());
    // The mask leaves other stage bits out of the comparison; both of these must be set.
    EXPECT_EQ(FState.StartStages() & (ssWindowRunMode | ssWindowTimer), ssWindowRunMode | ssWindowTimer);
    EXPECT_EQ(FForm.Mode(), TWindowMode::Run);
    EXPECT_EQ(FDialogsClosed, 1);

    FClients = 1;
    FForm.StartPolling(false); // the client's start: already running
    FClients = 0;
    FForm.StopPolling(); // the client left
    FForm.Tick(false);
    EXPECT_TRUE(Polling());

    FClients = 1;
    FForm.StopCommand(); // refused while a client is connected
    EXPECT_TRUE(Polling());
    FClients = 0;
    FForm.StopCommand();
    EXPECT_FALSE(FState.Running());
    EXPECT_FALSE(FState.ProcessThreadRunning());
    EXPECT_EQ(FForm.Mode(), TWindowMode::Edit);
    EXPECT_EQ(FLog.Count("Опрос устройств завершен, переход в режим редактирования."), 1u);
    // Single entries prove that the client's start began nothing new and that the refused stop
    // logged no stop.
    EXPECT_EQ(FLog.Count("Запуск опроса устройств"), 1u);
    EXPECT_EQ(FLog.Count("Останов опроса устройств"), 1u);
}

TEST_F(MainFormBaseTest, AStartOnDemandEndsWithTheLastClient)
{
    for (const bool byCOM : {false, true}) {
        SCOPED_TRACE(byCOM ? "started by COM" : "windowed");
        FStartedByCOM = byCOM;
        // The log is kept across both passes, so the count is compared with the one before this
        // pass: windowed goes from 0 to 1, COM stays at 1.
        const size_t completions = FLog.Count("переход в режим редактирования.");
        FForm.StartPolling(false); // the first client arrives
        FClients = 2;
        ASSERT_TRUE(Polling());
        FClients = 1;
        FForm.StopPolling();
        EXPECT_TRUE(Polling()) << "one client is still there";
        FClients = 0;
        // Nobody calls StopPolling after the count falls to zero, so the tick itself has to notice
        // and stop.
        const TTickResult running = FForm.Tick(false);
        EXPECT_FALSE(FState.Running()) << "the tick ends it at the latest";
        EXPECT_FALSE(running.RedrawRows);
        EXPECT_EQ(running.CloseWindow, byCOM);
        EXPECT_EQ(FLog.Count("переход в режим редактирования."), completions + (byCOM ? 0 : 1));
    }
}

// Three cases in turn: a COM start blocks autostart even when it is asked for, a false argument
// starts nothing, and a real autostart lasts until StopCommand, which also clears its mark.
TEST_F(MainFormBaseTest, AutostartIsNotEndedByClientsAndNotMadeForCOM)
{
    FStartedByCOM = true;
    FForm.AutoStart(true);
    EXPECT_FALSE(FState.Running());

    FStartedByCOM = false;
    FForm.AutoStart(false);
    EXPECT_FALSE(FState.Running());

    FForm.AutoStart(true);
    ASSERT_TRUE(Polling());
    EXPECT_TRUE(FForm.WasAutoStart());
    FClients = 1;
    FClients = 0;
    FForm.StopPolling();
    FForm.Tick(false);
    EXPECT_TRUE(Polling());
    FForm.StopCommand();
    EXPECT_FALSE(FState.Running());
    EXPECT_FALSE(FForm.WasAutoStart());
}

TEST_F(MainFormBaseTest, StartsAndStopsInsideAStartOrStopAreIgnored)
{
    // Stays -1 if the hook is never reached, so the expected 0 proves both that it ran and that
    // the nested start did not take effect.
    int nestedRunning = -1;
    FReenter = [&] {
        FForm.StartPolling(true); // a message dispatched during the start
        FForm.StopPolling();
        nestedRunning = FState.Running();
    };
    FForm.StartCommand();
    EXPECT_EQ(nestedRunning, 0);
    // The hook refers to a local of this test, so it is removed before later calls or the
    // fixture's teardown could run it.
    FReenter = nullptr;
    const std::vector<std::string> calls = FEngine.Calls;
    FForm.StartCommand(); // while running
    EXPECT_EQ(FEngine.Calls, calls);
    FForm.StopCommand();
    const std::vector<std::string> stopped = FEngine.Calls;
    FForm.StopCommand(); // while stopped
    EXPECT_EQ(FEngine.Calls, stopped);
}

// The error is logged and the stages undone before the exception goes on to the caller, leaving
// the form in edit mode and ready for another start.
TEST_F(MainFormBaseTest, AFailingStartIsUndoneAndRaised)
{
    FEngine.Failing = {"StartChannels"};
    EXPECT_THROW(FForm.StartCommand(), Exception);
    EXPECT_FALSE(FState.Running());
    EXPECT_FALSE(FForm.Starting());
    EXPECT_EQ(FForm.Mode(), TWindowMode::Edit);
    EXPECT_TRUE(FForm.CommandState()["NewToolButton"].Enabled);
    EXPECT_EQ(FLog.Count("Ошибка при переходе в режим исполнения: StartChannels failed"), 1u);
    // Everything recorded was taken back.
    const std::vector<std::string>& calls = FEngine.Calls;
    // The stop is expected even though the start of the channels is the very step that failed.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StopChannels"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "RemoveChannelsDevices"), calls.end());

    FEngine.Failing.clear();
    FForm.StartCommand();
    EXPECT_TRUE(Polling()) << "a later start works";
}

// StopCommand refuses while a client is connected; Destroy must not, and it tells the clients the
// reason once.
TEST_F(MainFormBaseTest, DestructionStopsTheEngineWhileClientsAreConnected)
{
    FForm.StartPolling(false);
    FClients = 1;
    FForm.Destroy();
    EXPECT_FALSE(FState.Running());
    EXPECT_FALSE(FState.ProcessThreadRunning());
    EXPECT_EQ(FShutdownReasons, std::vector<std::string>{"User Closed Application"});
}

// The tick's argument says whether the window is hidden. The request to hide comes with the first
// tick of a run and is then spent, so a user who brings the window back keeps it until the next
// start.
TEST_F(MainFormBaseTest, HideAppHidesOncePerRun)
{
    FHideApp = true;
    FForm.StartCommand();
    EXPECT_TRUE(FForm.Tick(false).HideWindow);
    EXPECT_FALSE(FForm.Tick(true).RedrawRows) << "hidden: nothing to draw";
    const TTickResult shown = FForm.Tick(false); // shown again from the tray
    EXPECT_FALSE(shown.HideWindow);
    EXPECT_TRUE(shown.RedrawRows);
    FForm.StopCommand();
    FForm.StartCommand();
    EXPECT_TRUE(FForm.Tick(false).HideWindow) << "a new run hides again";
}

// Progress outranks everything and refuses the close. Otherwise running or a connected client
// hides the window, and only an idle form asks to save.
TEST_F(MainFormBaseTest, TheCloseQueryHidesWhileWorkGoesOn)
{
    struct TCase {
        bool Running;
        int Clients;
        bool Progress;
        TCloseAnswer Answer;
    };
    const std::vector<TCase> cases = {
        {false, 0, false, TCloseAnswer::AskToSave}, {true, 0, false, TCloseAnswer::Hide},
        {false, 1, false, TCloseAnswer::Hide},      {true, 0, true, TCloseAnswer::Refuse},
        {false, 0, true, TCloseAnswer::Refuse},
    };
    for (const TCase& c : cases) {
        if (c.Running != FState.Running()) {
            // The clients left from the previous case must go first, or StopCommand would refuse
            // and the state would not match the case.
            FClients = 0;
            c.Running ? FForm.StartCommand() : FForm.StopCommand();
        }
        FClients = c.Clients;
        EXPECT_EQ(FForm.CloseQuery(c.Progress), c.Answer) << c.Running << c.Clients << c.Progress;
    }
}

// SetValue plays the state read from the device and WriteValue is what the form asked for. A read
// value of true gives a written false, and the reverse.
TEST_F(MainFormBaseTest, SwitchDevicePollWritesTheNegatedEnableValue)
{
    auto device = MakeDevice<test::TTestFieldDevice>();
    device->SetName("Sim");
    ASSERT_NE(device->EnableTag(), nullptr);
    FForm.SetSelection(device.get(), nullptr, nullptr, {});
    device->EnableTag()->SetValue(Variant(true));
    FForm.SwitchDevicePoll();
    EXPECT_FALSE(device->EnableTag()->WriteValue().AsBoolean());
    EXPECT_EQ(FLog.Count("Останов опроса устройства \"Sim\" по команде из интерфейса"), 1u);
    device->EnableTag()->SetValue(Variant(false));
    FForm.SwitchDevicePoll();
    EXPECT_TRUE(device->EnableTag()->WriteValue().AsBoolean());
    EXPECT_EQ(FLog.Count("Запуск опроса устройства \"Sim\" по команде из интерфейса"), 1u);

    FForm.PollDeviceNow();
    EXPECT_TRUE(device->PollTag()->WriteValue().AsBoolean());
    EXPECT_EQ(FLog.Count("Команда от пользователя на внеочередной опрос устройства - Sim"), 1u);
    // The form was given a bare pointer and outlives the device, a local, so the selection is
    // cleared before the device dies.
    FForm.SetSelection(nullptr, nullptr, nullptr, {});
}

// The last client's leaving stops polling at once (the server asks for the
// stop); the refresh timer must live on in a process started by COM, or no
// tick would ever close its window.
TEST_F(MainFormBaseTest, AfterTheLastClientLeftOnlyAProcessStartedByCOMKeepsTickingToClose)
{
    for (const bool byCOM : {false, true}) {
        SCOPED_TRACE(byCOM ? "started by COM" : "windowed");
        FStartedByCOM = byCOM;
        FForm.StartPolling(false); // the first client arrives
        FClients = 1;
        ASSERT_TRUE(Polling());
        // Drops the calls of the start and of the earlier pass, so a TimerOff found below can only
        // come from this stop.
        FView.Calls.clear();
        FClients = 0;
        FForm.StopPolling(); // the server, when the client has gone
        ASSERT_FALSE(FState.Running());
        const bool timerOff =
            std::find(FView.Calls.begin(), FView.Calls.end(), "TimerOff") != FView.Calls.end();
        EXPECT_EQ(timerOff, !byCOM);
        // Polling ended before this tick, yet the tick still has to ask for the close in the COM
        // case.
        EXPECT_EQ(FForm.Tick(false).CloseWindow, byCOM);
    }
}

// Log viewers get the sources again with every change mark, not when the
// mark is cleared (a save).
TEST_F(MainFormBaseTest, MarkingTheConfigurationChangedSendsTheLogSources)
{
    FForm.SetConfigChanged(true);
    EXPECT_EQ(FSourcesSent, 1);
    // The mark is already set here, and the sources must go out all the same: sending follows each
    // call with true, not a change of the flag.
    FForm.SetConfigChanged(true);
    EXPECT_EQ(FSourcesSent, 2);
    FForm.SetConfigChanged(false);
    EXPECT_EQ(FSourcesSent, 2);
}

} // namespace quarn
