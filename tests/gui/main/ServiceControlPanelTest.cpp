/*
 * Runs RunServiceCommand against a fake service manager and checks the state it reports, its error
 * text and its handling of the windowed program's lock. The fixture shortens the wait to 1 ms
 * polls within 300 ms, answers whether the service process still runs from a counter, and logs
 * lock calls in FLock. A test puts a service into a state, says how long it stays pending or what
 * fails, runs the command and compares the result with the fake's call list and the lock log. The
 * lock hooks are process-wide, so the fixture installs them for each test and clears them after
 * it.
 */
#include "gui/main/ServiceControlPanel.h"

#include "tests/support/FakeServiceControl.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace quarn {

namespace {

class ServiceControlPanelTest : public ::testing::Test {
protected:
    ServiceControlPanelTest()
    {
        FOptions.PollMs = 1;
        FOptions.BoundMs = 300;
        // Says yes as many times as the counter holds, then no. With 3 the answers are yes, yes,
        // yes, no and the counter ends at -1; with the default 0 the first answer is already no.
        FOptions.InstanceRunning = [this] { return FInstanceQueries-- > 0; };
        SetWindowedLockHooks({[this] { FLock.push_back("release"); },
                              [this] {
                                  // Logged before the throw, so a failed attempt to take the lock
                                  // shows in FLock too.
                                  FLock.push_back("take");
                                  if (FTakeFails)
                                      throw std::runtime_error("занят");
                              }});
    }
    // The hooks capture this, so they must not outlive the fixture.
    ~ServiceControlPanelTest() override { SetWindowedLockHooks({}); }

    test::TFakeServiceControl FManager;
    TServiceWaitOptions FOptions;
    std::vector<std::string> FLock;
    int FInstanceQueries = 0;
    bool FTakeFails = false;
};

} // namespace

TEST_F(ServiceControlPanelTest, AStartWaitsForRunningWithTheLockReleasedMeanwhile)
{
    FManager.AddService("quarnservice", TServiceState::Stopped);
    FManager.SetPendingQueries(3);
    const TServiceCommandResult result = RunServiceCommand(true, "quarnservice", FManager, FOptions);
    EXPECT_TRUE(result.Reached) << result.Error;
    EXPECT_EQ(result.State, TServiceState::Running);
    // One start and three queries, the third of which finds the service running. The lock log
    // below has a single pair, so the lock is not touched between polls.
    EXPECT_EQ(FManager.Calls(), (std::vector<std::string>{"start quarnservice", "query quarnservice",
                                                           "query quarnservice", "query quarnservice"}));
    EXPECT_EQ(FLock, (std::vector<std::string>{"release", "take"}));
}

TEST_F(ServiceControlPanelTest, AStopEndsOnlyWhenTheServiceProcessHasLetItsLockGo)
{
    FManager.AddService("quarnservice", TServiceState::Running);
    FInstanceQueries = 3;
    const TServiceCommandResult result = RunServiceCommand(false, "quarnservice", FManager, FOptions);
    EXPECT_TRUE(result.Reached) << result.Error;
    EXPECT_EQ(FManager.Calls().size(), 5u) << "stop and four queries: three with the lock still held";
    // Four questions were asked: 3, 2 and 1 answered yes, 0 answered no, and the last decrement
    // left -1.
    EXPECT_EQ(FInstanceQueries, -1);
}

// Two kinds of failure. When the wait runs out, the text is composed from the name, the bound and
// the last state seen, so "300 мс" has to follow FOptions.BoundMs. When the command itself fails,
// the manager's own message is passed on and the state is Stopped. In both kinds the lock is
// released and taken back once.
TEST_F(ServiceControlPanelTest, EveryWayThatFallsShortTellsWhyAndTakesTheLockBack)
{
    struct {
        const char* What;
        bool Start;
        int Pending; // queries before the state is reached; -1 never
        bool CommandsFail;
        bool ManagerAway;
        bool Installed;
        std::string Error;
        TServiceState State;
    } cases[] = {
        {"never settles", true, -1, false, false, true,
         "Служба quarnservice не запустилась за 300 мс. Состояние службы: запускается", TServiceState::StartPending},
        {"never stops", false, -1, false, false, true,
         "Служба quarnservice не остановилась за 300 мс. Состояние службы: останавливается", TServiceState::StopPending},
        {"refused", true, 0, true, false, true, "Access denied", TServiceState::Stopped},
        {"not installed", true, 0, false, false, false, "Access denied", TServiceState::Stopped},
        {"no manager", true, 0, false, true, true, "Failed to connect to bus: Host is down", TServiceState::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // A new manager for each case, so no service, pending count or failure flag carries over.
        // FLock belongs to the fixture and has to be cleared by hand.
        test::TFakeServiceControl manager;
        if (c.Installed)
            manager.AddService("quarnservice", c.Start ? TServiceState::Stopped : TServiceState::Running);
        manager.SetPendingQueries(c.Pending);
        manager.SetCommandsFail(c.CommandsFail);
        manager.SetManagerAvailable(!c.ManagerAway);
        FLock.clear();
        const TServiceCommandResult result = RunServiceCommand(c.Start, "quarnservice", manager, FOptions);
        EXPECT_FALSE(result.Reached);
        EXPECT_EQ(result.Error, c.Error);
        EXPECT_EQ(result.State, c.State);
        EXPECT_EQ(FLock, (std::vector<std::string>{"release", "take"}));
    }
}

TEST_F(ServiceControlPanelTest, AStartThatEndsStoppedIsReportedAtOnce)
{
    // Under way first, then stopped: it failed; the bound is not waited for.
    class TFailingStart : public test::TFakeServiceControl {
    public:
        TServiceStatus QueryStatus(const std::string& name) override
        {
            TServiceStatus status = TFakeServiceControl::QueryStatus(name);
            // The first query says StartPending, the second and later ones Stopped. The base class
            // is still asked first.
            status.State = ++FQueries < 2 ? TServiceState::StartPending : TServiceState::Stopped;
            return status;
        }
        int FQueries = 0;
    } manager;
    manager.AddService("quarnservice", TServiceState::Stopped);
    // A minute, so that waiting for the bound could not pass unnoticed; two queries prove that the
    // command gave up on seeing Stopped after StartPending. The error accordingly names no time.
    FOptions.BoundMs = 60000;
    const TServiceCommandResult result = RunServiceCommand(true, "quarnservice", manager, FOptions);
    EXPECT_FALSE(result.Reached);
    EXPECT_EQ(result.Error, "Служба quarnservice не запустилась. Состояние службы: остановлена");
    EXPECT_EQ(manager.FQueries, 2);
}

TEST_F(ServiceControlPanelTest, ALockThatCannotBeTakenBackIsReported)
{
    FManager.AddService("quarnservice", TServiceState::Stopped);
    FTakeFails = true;
    const TServiceCommandResult result = RunServiceCommand(true, "quarnservice", FManager, FOptions);
    // Reached and Error are independent: the service did start, and the error is about the lock
    // alone. A caller that looks only at Reached would miss it.
    EXPECT_TRUE(result.Reached);
    EXPECT_EQ(result.Error, "Ошибка при создании мьютекса: занят");
}

} // namespace quarn
