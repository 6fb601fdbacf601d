#pragma once
// A thread that plays the program's main thread: it owns a main-thread
// queue and runs its loop until the object goes.
#include "platform/MainThreadQueue.h"

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace quarn::test {

class TQueueThread {
public:
    TQueueThread()
    {
        std::promise<void> made;
        auto future = made.get_future();
        FThread = std::thread([this, &made] {
            FQueue = std::make_unique<TMainThreadQueue>();
            made.set_value();
            FQueue->Run();
        });
        future.get();
    }
    ~TQueueThread()
    {
        FQueue->Quit();
        FThread.join();
        // Only now: Quit may still be waking the queue after its loop has
        // seen the request and ended.
        FQueue.reset();
    }
    TQueueThread(const TQueueThread&) = delete;
    TQueueThread& operator=(const TQueueThread&) = delete;

    TMainThreadQueue& Queue() { return *FQueue; }
    // Runs Call on the queue's thread and waits for it.
    void Run(const std::function<void()>& call) { FQueue->Send(call); }

private:
    std::unique_ptr<TMainThreadQueue> FQueue;
    std::thread FThread;
};

} // namespace quarn::test
