#pragma once
// A thread that plays the program's main thread: it owns a main-thread
// queue and runs its loop until the object goes.
#include "platform/MainThreadQueue.h"

#include <functional>
#include <future>
#include <thread>

namespace quarn::test {

class TQueueThread {
public:
    TQueueThread()
    {
        std::promise<TMainThreadQueue*> made;
        auto future = made.get_future();
        FThread = std::thread([this, &made] {
            TMainThreadQueue queue;
            made.set_value(&queue);
            queue.Run();
        });
        FQueue = future.get();
    }
    ~TQueueThread()
    {
        FQueue->Quit();
        FThread.join();
    }
    TQueueThread(const TQueueThread&) = delete;
    TQueueThread& operator=(const TQueueThread&) = delete;

    TMainThreadQueue& Queue() { return *FQueue; }
    // Runs Call on the queue's thread and waits for it.
    void Run(const std::function<void()>& call) { FQueue->Send(call); }

private:
    TMainThreadQueue* FQueue = nullptr;
    std::thread FThread;
};

} // namespace quarn::test
