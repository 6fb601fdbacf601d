/*
 * Checks the life of a worker thread: it starts, wakes on a signal, stops, and reports an error
 * that escapes Execute. Each worker class stops its thread in its own destructor. The error sink
 * is shared by the process, so the test that sets it clears it again.
 */
#include "foundation/AuxilThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

namespace quarn {

namespace {

class CountingThread : public TAuxilThread {
public:
    CountingThread() : TAuxilThread("counting") {}
    ~CountingThread() override { StopThread(); }
    std::atomic<int> Wakes{0};

protected:
    void Execute() override
    {
        while (!Terminated()) {
            WaitForEvent(-1); // only a signal wakes it
            // A stop ends the wait as well, so the flag is looked at again and a stop is not
            // counted as a wake.
            if (!Terminated())
                ++Wakes;
        }
    }
};

class ThrowingThread : public TAuxilThread {
public:
    ThrowingThread() : TAuxilThread("throwing") {}
    ~ThrowingThread() override { StopThread(); }

protected:
    void Execute() override { throw std::runtime_error("broken worker"); }
};

} // namespace

TEST(AuxilThread, StopReturnsAfterAWaitingThreadHasEnded)
{
    CountingThread thread;
    thread.Start();
    thread.SignalEvent();
    // Gives the thread up to 200 waits of 5 ms, about a second, to count the signal.
    for (int i = 0; i < 200 && thread.Wakes == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(thread.Wakes.load(), 1);
    thread.StopThread();
    EXPECT_TRUE(thread.Finished());
}

TEST(AuxilThread, StoppingANeverStartedThreadReturnsAtOnce)
{
    CountingThread thread;
    const auto start = std::chrono::steady_clock::now();
    thread.StopThread();
    thread.StopThread();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    thread.Start(); // a stopped thread does not start again
    // Execute has not run, so there is nothing that could have finished.
    EXPECT_FALSE(thread.Finished());
}

TEST(AuxilThread, AnEscapedErrorIsReportedAndEndsOnlyTheThread)
{
    std::vector<std::string> reported;
    std::mutex lock;
    SetThreadErrorSink([&](const std::string& text) {
        std::lock_guard guard(lock);
        reported.push_back(text);
    });
    {
        ThrowingThread thread;
        thread.Start();
        for (int i = 0; i < 200 && !thread.Finished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(thread.Finished());
    }
    // The sink refers to the local vector and mutex, so it has to go before they do. The thread
    // ended with the block above, so the vector can now be read without the lock.
    SetThreadErrorSink(nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("broken worker"), std::string::npos);
    EXPECT_NE(reported[0].find("throwing"), std::string::npos);
}

} // namespace quarn
