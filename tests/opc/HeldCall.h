#pragma once
// A call into a test's item server that stays inside until the test lets
// it go, to show that the server's destruction waits for it.
#include "opc/OpcItemServer.h"
#include "platform/MainThreadQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quarn::test {

class THeldCall {
public:
    // The body of the held call.
    void Hold()
    {
        FEntered = true;
        while (!FRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FReturned = true;
    }
    // Whether the call came in within 20 s.
    bool WaitEntered() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!FEntered && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FEntered;
    }
    // Destroys Server while the call is held, letting the call go 100 ms
    // later from another thread: whether the call had returned by the time
    // the destruction ended.
    template <class TServer>
    bool DestroyWhileHeld(std::unique_ptr<TServer>& server)
    {
        std::thread releaser([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            FRelease = true;
        });
        server.reset();
        const bool returned = FReturned;
        releaser.join();
        return returned;
    }

private:
    std::atomic<bool> FEntered{false};
    std::atomic<bool> FRelease{false};
    std::atomic<bool> FReturned{false};
};

// The base of a test's item server whose one overridden call is held.
class THeldCallServer : public TOpcItemServer {
public:
    THeldCallServer(TMainThreadQueue& queue, THeldCall& call) : TOpcItemServer("QuarnServer", queue), FCall(call) {}
    ~THeldCallServer() override { Withdraw(); }

protected:
    HRESULT HoldCall()
    {
        FCall.Hold();
        return S_OK;
    }

private:
    THeldCall& FCall;
};

} // namespace quarn::test
