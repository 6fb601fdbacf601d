/*
 * Checks the progress window by standing a fake view behind the factory and comparing the calls it
 * logs. A step made on a worker thread reaches the view only when the main thread serves its
 * queue, so the tests that expect such a step pump the queue with WaitServing before joining the
 * worker. The progress state is global to the process; the fixture therefore sets it up for each
 * test and closes it afterwards, while the log that the view writes to still exists.
 */
#include "foundation/Progress.h"

#include "foundation/AppSettingsStore.h"
#include "platform/MainThreadQueue.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn {

namespace {

// What a window was asked to do, in order.
struct TViewLog {
    std::mutex Lock;
    std::vector<std::string> Calls;
    // Kept apart from Calls, so a test can compare the exact window calls however many steps were
    // made.
    std::vector<uint32_t> Positions;
    // Counts factory calls, which tells a renamed window from a second one.
    int Made = 0;
    std::function<void()> OnEvents;

    // Takes Lock itself, and std::mutex is not recursive: a caller that already holds Lock would
    // deadlock here.
    void Add(std::string call)
    {
        std::lock_guard guard(Lock);
        Calls.push_back(std::move(call));
    }
};

class TFakeView : public IProgressView {
public:
    explicit TFakeView(TViewLog& log) : FLog(log) {}
    // Logged apart from "close", so a test can see when the object dies and not just when its
    // window closes.
    ~TFakeView() override { FLog.Add("freed"); }
    void ShowView() override { FLog.Add("show"); }
    void SetStatusText(const std::string& text) override { FLog.Add("text " + text); }
    void SetMaximum(uint32_t maximum) override { FLog.Add("max " + std::to_string(maximum)); }
    void SetPosition(uint32_t position) override
    {
        EXPECT_TRUE(MainThreadQueue().IsMainThread());
        std::lock_guard guard(FLog.Lock);
        FLog.Positions.push_back(position);
    }
    void ProcessEvents() override
    {
        if (FLog.OnEvents)
            FLog.OnEvents();
    }
    void CloseView() override { FLog.Add("close"); }

private:
    TViewLog& FLog;
};

class ProgressTest : public ::testing::Test {
protected:
    // The environment members override what the test machine has set, including the variables
    // systemd gives its services. The factory is installed in the body, when FLog, which it
    // captures through this, is already built.
    ProgressTest()
        : FQueue(CreateMainThreadQueue()), FInvocation("INVOCATION_ID", ""), FNotify("NOTIFY_SOCKET", ""),
          FDisplay("QT_QPA_PLATFORM", "offscreen")
    {
        SetStartedByCOM(false);
        SetProgressViewFactory([this] {
            ++FLog.Made;
            return std::make_unique<TFakeView>(FLog);
        });
    }
    ~ProgressTest() override
    {
        // Must come first: closing logs "close" and "freed" into FLog, which lives only until this
        // destructor's body has ended. The factory goes next because it holds a pointer to this
        // fixture.
        CloseProgress();
        SetProgressViewFactory(nullptr);
        SetStartedByCOM(false);
    }

    // Workers step while the main thread waits for them, serving its queue.
    void StepFromWorkers(int workers, int stepsEach)
    {
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&] {
                for (int i = 0; i < stepsEach; ++i)
                    StepProgress();
                ++finished;
                // Wakes the main thread so that it looks at the finished count again once the last
                // step is done.
                FQueue.Wake();
            });
        // Serving comes before the joins: a worker inside StepProgress waits for this thread, so
        // joining first would leave both waiting for each other.
        EXPECT_TRUE(FQueue.WaitServing([&] { return finished == workers; }, 10000));
        for (std::thread& t : threads)
            t.join();
    }

    TMainThreadQueue& FQueue;
    TViewLog FLog;
    test::ScopedEnv FInvocation;
    test::ScopedEnv FNotify;
    test::ScopedEnv FDisplay;
};

} // namespace

TEST_F(ProgressTest, WorkersStepTheGaugeOnTheMainThreadAndItStopsAtTheMaximum)
{
    ShowProgress("Чтение конфигурации", 100);
    EXPECT_TRUE(ProgressShown());
    StepFromWorkers(3, 50);
    // An assertion that ends the test, since back() below needs a filled vector. Each of the 3 *
    // 50 steps sets a position, even those past the maximum of 100.
    ASSERT_EQ(FLog.Positions.size(), 150u);
    for (size_t i = 1; i < FLog.Positions.size(); ++i)
        EXPECT_LE(FLog.Positions[i - 1], FLog.Positions[i]);
    EXPECT_EQ(FLog.Positions.back(), 100u); // 150 steps leave the gauge full
    EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"show", "text Чтение конфигурации", "max 100"}));
}

TEST_F(ProgressTest, AWorkersStepWaitsUntilTheMainThreadHasShownIt)
{
    ShowProgress("Сохранение конфигурации", 10);
    std::atomic<bool> stepped{false};
    std::thread worker([&] {
        StepProgress();
        stepped = true;
        FQueue.Wake();
    });
    // Gives the worker time to reach its step; without the pause the flag could be false merely
    // because the thread had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stepped); // the main thread has not served its queue yet
    EXPECT_TRUE(FQueue.WaitServing([&] { return stepped.load(); }, 5000));
    worker.join();
    EXPECT_EQ(FLog.Positions, (std::vector<uint32_t>{1}));
}

TEST_F(ProgressTest, ASecondShowRenamesTheSameWindowAndCountsAgainFromZero)
{
    ShowProgress("Чтение конфигурации: инициализация. Пожалуйста подождите...", 0);
    StepProgress();
    StepProgress();
    ShowProgress("Чтение конфигурации", 20);
    StepProgress();
    EXPECT_EQ(FLog.Made, 1);
    // With a maximum of 0 both steps stay at position 0. The second show restarts the count, so
    // the next step gives 1 and not 3.
    EXPECT_EQ(FLog.Positions, (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(FLog.Calls.back(), "max 20");
}

TEST_F(ProgressTest, AfterCloseStepsDoNothingAndNeverBlock)
{
    ShowProgress("Экспорт", 5);
    CloseProgress();
    EXPECT_FALSE(ProgressShown());
    EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"show", "text Экспорт", "max 5", "close", "freed"}));
    // Nobody serves the queue now: a step that waited would hang here.
    std::thread worker([] { StepProgress(); });
    worker.join();
    SetProgressStatus("ignored", 3);
    CloseProgress();
    EXPECT_TRUE(FLog.Positions.empty());
    EXPECT_EQ(FLog.Calls.size(), 5u);
    ShowProgress("Импорт", 5);
    EXPECT_EQ(FLog.Made, 2);
}

TEST_F(ProgressTest, NoWindowWhenStartedByCOMOrWithoutADesktop)
{
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "started by COM" : "no desktop");
        SetStartedByCOM(c == 0);
        // These overrides last for one pass. The first pass keeps a usable platform, so only the
        // COM flag can hold the window back; the other two variables are overridden in both passes
        // so that the machine's own desktop cannot change the result.
        test::ScopedEnv display("QT_QPA_PLATFORM", c == 0 ? "offscreen" : "");
        test::ScopedEnv x("DISPLAY", "");
        test::ScopedEnv wayland("WAYLAND_DISPLAY", "");
        ShowProgress("Чтение конфигурации", 10);
        EXPECT_FALSE(ProgressShown());
        std::thread worker([] { StepProgress(); });
        worker.join();
        CloseProgress();
    }
    EXPECT_EQ(FLog.Made, 0);
    EXPECT_TRUE(FLog.Calls.empty());
}

TEST_F(ProgressTest, AWindowClosedWhileAStepLetsEventsRunIsFreedAfterThatStep)
{
    ShowProgress("Чтение", 3);
    FLog.OnEvents = [this] {
        FLog.OnEvents = nullptr;
        CloseProgress(); // the user's job ends while the window repaints
        FLog.Add("after close");
    };
    std::thread worker([] { StepProgress(); });
    // Waits for the sixth entry, "freed", which comes after the step that let events run.
    FQueue.WaitServing([&] { return FLog.Calls.size() >= 6; }, 5000);
    worker.join();
    // "after close" stands before "freed": the view is still inside ProcessEvents when
    // CloseProgress is called, so its destruction has to wait until that call has returned.
    EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"show", "text Чтение", "max 3", "close", "after close", "freed"}));
}

} // namespace quarn
