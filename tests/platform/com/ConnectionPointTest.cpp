/*
 * Tests connection points, through which a server object keeps the sinks its clients hand in. A
 * client finds a point on the server, passes a sink to Advise and gets a cookie that Unadvise
 * later needs. The point reports each connect and disconnect to the server's recorder, which
 * notifies the sink and logs the event, so the tests can check order and count. Counters of living
 * servers and sinks show who still holds references.
 */
#include "platform/com/ConnectionPoint.h"

#include "TestObjects.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quarn::test {

namespace {

class ISink : public IUnknown {
public:
    static constexpr TIID IID{0x6E1B7A32, 0x11C2, 0x4F0B, {0x8A, 0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08}};
    virtual HRESULT Notify(int32_t value) = 0;

protected:
    // Protected and not virtual: a sink cannot be deleted through the interface, only released.
    ~ISink() = default;
};

// Last keeps the latest notification: 1 after connecting, 0 after disconnecting.
class TSink final : public TComObject<ISink> {
public:
    explicit TSink(std::atomic<int>* alive) : FAlive(alive) { ++*FAlive; }
    HRESULT Notify(int32_t value) override
    {
        Last = value;
        return S_OK;
    }
    int32_t Last = 0;

protected:
    ~TSink() override { --*FAlive; }

private:
    std::atomic<int>* FAlive;
};

// A server object with a one-sink point (as a shutdown point is) and a
// point for any number of sinks; a forced disconnection empties both.
class TServer final : public TComObject<IConnectionPointContainer> {
public:
    explicit TServer(std::atomic<int>* alive)
        : Single(*this, ISink::IID, 1, Recorder("single")), Many(*this, ISink::IID, UINT32_MAX, Recorder("many"))
    {
        FAlive = alive;
        ++*FAlive;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (const HRESULT hr = CheckConnected(); FAILED(hr))
            return hr;
        // Only the one-sink point is published. The other has the same interface ID, so a lookup
        // by ID could not tell them apart; the tests reach it through the member.
        return EnumConnectionPointsOf({&Single}, points);
    }
    HRESULT FindConnectionPoint(const TIID& iid, IConnectionPoint** point) override
    {
        if (const HRESULT hr = CheckConnected(); FAILED(hr))
            return hr;
        return FindConnectionPointIn({&Single}, iid, point);
    }

    // Declared before the points, so it is constructed earlier and destroyed later than the
    // members whose events write to it.
    std::vector<std::string> Events;
    TConnectionPoint Single;
    TConnectionPoint Many;

protected:
    ~TServer() override { --*FAlive; }
    void OnDisconnect() override
    {
        // This order is visible in the log: the single sink's disconnect comes before those of the
        // other point.
        Single.DisconnectAll();
        Many.DisconnectAll();
    }

private:
    TConnectionPoint::TConnectEvent Recorder(std::string name)
    {
        // The name is captured by value because the event outlives this call. The server is
        // captured as a bare pointer, which holds because the points are its own members.
        return [this, name](IUnknown* sink, bool connected) {
            // The cast from IUnknown is unchecked, so the point must pass the pointer it obtained
            // for the sink interface.
            static_cast<ISink*>(sink)->Notify(connected ? 1 : 0);
            Events.push_back(name + (connected ? " +" : " -"));
        };
    }
    std::atomic<int>* FAlive = nullptr;
};

} // namespace

TEST(ConnectionPoint, AdviseKeepsOneSinkAndRefusesASecondAndUnknownCookies)
{
    std::atomic<int> servers{0}, sinks{0};
    const TComPtr<TServer> server = MakeObject<TServer>(&servers);
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(server->FindConnectionPoint(ISink::IID, point.Put()), S_OK);

    TComPtr<TSink> first = MakeObject<TSink>(&sinks), second = MakeObject<TSink>(&sinks);
    // The 5 makes it visible that a refused Advise resets the cookie to 0.
    uint32_t cookie = 0, refused = 5;
    ASSERT_EQ(point->Advise(first->Identity(), &cookie), S_OK);
    EXPECT_EQ(cookie, 1u);
    EXPECT_EQ(first->Last, 1) << "the connect event got the sink";
    EXPECT_EQ(point->Advise(second->Identity(), &refused), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(refused, 0u);
    // A refused sink leaves no event behind.
    EXPECT_EQ(server->Events, (std::vector<std::string>{"single +"}));

    EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(server->Single.Sinks().size(), 1u) << "a wrong cookie leaves the sink connected";

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(first->Last, 0);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(server->Single.Sinks().empty());
    EXPECT_EQ(server->Events, (std::vector<std::string>{"single +", "single -"}));

    // The point lets go of its sinks: only the test's references are left.
    first.Reset();
    second.Reset();
    // The refused sink must be gone as well, so a failed Advise may not keep a reference to it.
    EXPECT_EQ(sinks, 0);

    // Cookies are not reused: a stale cookie cannot hit a newer sink.
    TComPtr<TSink> third = MakeObject<TSink>(&sinks);
    ASSERT_EQ(point->Advise(third->Identity(), &cookie), S_OK);
    EXPECT_EQ(cookie, 2u);
    EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION);
}

TEST(ConnectionPoint, ASinkWithoutThePointsInterfaceIsNotConnected)
{
    std::atomic<int> servers{0};
    const TComPtr<TServer> server = MakeObject<TServer>(&servers);
    const TComPtr<TCounter> notASink = MakeObject<TCounter>();
    uint32_t cookie = 0;
    EXPECT_EQ(server->Single.Advise(notASink->Identity(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(server->Single.Advise(nullptr, &cookie), E_POINTER);
    EXPECT_TRUE(server->Single.Sinks().empty());
    // No event may be raised for an object that lacks the interface, since the recorder would cast
    // it to a sink and call it.
    EXPECT_TRUE(server->Events.empty());
}

TEST(ConnectionPoint, ThePointIsPartOfItsContainer)
{
    std::atomic<int> servers{0};
    TComPtr<TServer> server = MakeObject<TServer>(&servers);
    TComPtr<IConnectionPoint> point;
    const TIID other{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(server->FindConnectionPoint(other, point.Put()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);
    ASSERT_EQ(server->FindConnectionPoint(ISink::IID, point.Put()), S_OK);

    TIID iid;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ISink::IID);
    TComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.Put()), S_OK);
    EXPECT_EQ(container.As<IUnknown>().Get(), server->Identity());
    EXPECT_EQ(point->EnumConnections(nullptr), E_NOTIMPL);

    TComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(server->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* listed[2] = {};
    uint32_t fetched = 0;
    // Two are asked for and one exists, so the answer is S_FALSE with a count of 1, which is not a
    // failure.
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.Get());
    // Next adds a reference to what it lists, and a raw array does not release it. Left out, the
    // server could not reach the count of 0 checked at the end.
    listed[0]->Release();

    // A reference to the point keeps the whole server.
    container.Reset();
    points.Reset();
    server.Reset();
    // The point has no life of its own: as a member of the server it must pass references on to
    // it, or the pointer would dangle here.
    EXPECT_EQ(servers, 1);
    point.Reset();
    EXPECT_EQ(servers, 0);
}

TEST(ConnectionPoint, ForcedDisconnectionLetsGoOfEverySinkOnceAndRefusesLaterCalls)
{
    std::atomic<int> servers{0}, sinks{0};
    const TComPtr<TServer> server = MakeObject<TServer>(&servers);
    uint32_t cookie = 0;
    {
        const TComPtr<TSink> a = MakeObject<TSink>(&sinks), b = MakeObject<TSink>(&sinks), c = MakeObject<TSink>(&sinks);
        ASSERT_EQ(server->Single.Advise(a->Identity(), &cookie), S_OK);
        ASSERT_EQ(server->Many.Advise(b->Identity(), &cookie), S_OK);
        ASSERT_EQ(server->Many.Advise(c->Identity(), &cookie), S_OK);
    }
    // The block has ended the test's own references, so the three sinks now live only through the
    // points.
    EXPECT_EQ(sinks, 3);

    ASSERT_EQ(CoDisconnectObject(server->Identity()), S_OK);
    EXPECT_EQ(sinks, 0);
    // Three connects and three disconnects, each sink let go once.
    EXPECT_EQ(server->Events, (std::vector<std::string>{"single +", "many +", "many +", "single -", "many -", "many -"}));
    ASSERT_EQ(CoDisconnectObject(server->Identity()), S_OK);
    EXPECT_EQ(server->Events.size(), 6u) << "a second disconnection does nothing";

    const TComPtr<TSink> late = MakeObject<TSink>(&sinks);
    TComPtr<IConnectionPoint> point;
    TIID iid;
    EXPECT_EQ(server->FindConnectionPoint(ISink::IID, point.Put()), RPC_E_DISCONNECTED);
    EXPECT_EQ(server->Single.Advise(late->Identity(), &cookie), RPC_E_DISCONNECTED);
    EXPECT_EQ(server->Many.Unadvise(cookie), RPC_E_DISCONNECTED);
    EXPECT_EQ(server->Single.GetConnectionInterface(&iid), RPC_E_DISCONNECTED);
    // The points refuse QueryInterface too, just as their server does.
    EXPECT_EQ(server->Single.QueryInterface(IConnectionPoint::IID, reinterpret_cast<void**>(point.Put())),
              RPC_E_DISCONNECTED);
    EXPECT_TRUE(server->Many.Sinks().empty());
}

} // namespace quarn::test
