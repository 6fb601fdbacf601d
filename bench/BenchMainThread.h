#pragma once
// A thread that plays a bench's main thread: it serves the queue's events
// until Stop. The queue outlives the thread: Quit may still wake it after
// its loop ended.
#include "platform/MainThreadQueue.h"

#include <future>
#include <memory>
#include <thread>

namespace quarn::bench {

class TBenchMainThread {
public:
    TBenchMainThread()
    {
        std::promise<void> made;
        FThread = std::thread([this, &made] {
            FQueue = std::make_unique<TMainThreadQueue>();
            made.set_value();
            FQueue->Run();
        });
        made.get_future().get();
    }
    TBenchMainThread(const TBenchMainThread&) = delete;
    TBenchMainThread& operator=(const TBenchMainThread&) = delete;
    ~TBenchMainThread() { Stop(); }

    TMainThreadQueue& Queue() { return *FQueue; }
    void Stop()
    {
        if (!FThread.joinable())
            return;
        FQueue->Quit();
        FThread.join();
    }

private:
    std::unique_ptr<TMainThreadQueue> FQueue;
    std::thread FThread;
};

} // namespace quarn::bench
