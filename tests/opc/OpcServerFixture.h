/*
 * Lets tests drive the OPC server through its interfaces and read back, as lines of text, what it
 * announced. The item server's hooks all go through one locked recorder, which also notes whether
 * the call came on the main thread. Tests clear that list before a step and compare it afterwards.
 * Work queued for the main thread runs when a test calls ProcessPending on the queue.
 */
#pragma once
// An item server that records its hooks, a client's shutdown sink, and a
// fixture that makes clients through the class factory as a C++ client
// of the server would.
#include "opc/ClientInfo.h"
#include "opc/GroupImpl.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "platform/TextEncoding.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/ComObject.h"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

class TRecordingItemServer : public TOpcItemServer {
public:
    struct TEvent {
        std::string Text;
        bool OnMainThread;
    };

    explicit TRecordingItemServer(TMainThreadQueue& queue, uint32_t options = kOptAlwaysAllocateErrorArrays)
        : TOpcItemServer("QuarnServer", queue), FOptions(options)
    {
    }

    uint32_t Options() const override { return FOptions; }
    void HandleException(const std::exception& e) override { Record(std::string("exception: ") + e.what()); }
    void ClientConnected(TClientInfo&) override { Record("connected"); }
    void ClientDisconnected(TClientInfo& client) override { Record("disconnected " + client.ClientName()); }
    void ClientSetName(TClientInfo& client) override
    {
        // Recorded before the throw, so a test that sets ThrowInHooks still finds the name in the
        // list.
        Record("name " + client.ClientName());
        if (ThrowInHooks)
            throw std::runtime_error("hook failed");
    }
    void GroupAdded(TGroupImpl& group) override { Record("group added " + group.Name()); }
    void GroupRemoved(TGroupImpl& group) override { Record("group removed " + group.Name()); }
    void ShutdownCallbackFailed(HRESULT hr, TClientInfo& client) override
    {
        Record("shutdown failed " + std::to_string(hr) + " " + client.ClientName());
    }
    void DataCallbackFailed(HRESULT hr, TClientInfo& client, bool readComplete) override
    {
        Record("callback failed " + std::to_string(hr) + (readComplete ? " read " : " data ") + client.ClientName());
    }

    // Copies under the lock, so the result can be compared while hooks on other threads go on
    // recording.
    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(FLock);
        std::vector<std::string> texts;
        for (const TEvent& e : FEvents)
            texts.push_back(e.Text);
        return texts;
    }
    std::vector<TEvent> Events() const
    {
        std::lock_guard lock(FLock);
        return FEvents;
    }
    void Clear()
    {
        std::lock_guard lock(FLock);
        FEvents.clear();
    }

    bool ThrowInHooks = false;

private:
    // Takes FLock, which is not recursive: a caller must not hold it already.
    void Record(std::string text)
    {
        std::lock_guard lock(FLock);
        FEvents.push_back({std::move(text), Queue().IsMainThread()});
    }

    uint32_t FOptions;
    mutable std::mutex FLock;
    std::vector<TEvent> FEvents;
};

// A client's shutdown sink: records the reason, then does what OnRequest says.
class TShutdownSink final : public TComObject<IOPCShutdown> {
public:
    HRESULT ShutdownRequest(LPCWSTR reason) override
    {
        Reasons.push_back(Utf16ToUtf8(WideStringView(reason)));
        // Noted before OnRequest runs, so the order is kept even if that callback fails.
        if (Order)
            Order->push_back(Name);
        return OnRequest ? OnRequest() : S_OK;
    }

    std::string Name;
    // Not owned. Several sinks may share one list, which then shows the order in which they were
    // called.
    std::vector<std::string>* Order = nullptr;
    std::vector<std::string> Reasons;
    std::function<HRESULT()> OnRequest;
};

inline std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

class OpcServerFixture : public ::testing::Test {
protected:
    // Members are built in declaration order, so Queue and ItemServer exist before the factory is
    // given them, and the factory's reference goes first at the end.
    OpcServerFixture() : Factory(CreateOpcServerFactory(QuarnServerIdentity(), ItemServer)) {}

    // A new client's server object, as an activation gives it.
    TComPtr<IOPCServer> Connect()
    {
        TComPtr<IOPCServer> server;
        EXPECT_EQ(Factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())), S_OK);
        return server;
    }

    // Advises Sink on the client's shutdown point.
    static void AdviseShutdown(const TComPtr<IOPCServer>& server, TShutdownSink& sink)
    {
        TComPtr<IConnectionPoint> point;
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_EQ(server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCShutdown::IID, point.Put()), S_OK);
        uint32_t cookie = 0;
        // The cookie is not passed on, so a sink advised here stays until the connection ends.
        ASSERT_EQ(point->Advise(static_cast<IOPCShutdown*>(&sink), &cookie), S_OK);
    }

    TMainThreadQueue Queue;
    TRecordingItemServer ItemServer{Queue};
    TComPtr<TOpcServerFactory> Factory;
};

} // namespace quarn::test
