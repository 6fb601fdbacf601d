/*
 * Runs a small X session manager inside the test process, so that a client can be put through a
 * logout. One thread polls the ICE listeners and connections and processes their messages; the
 * library's callbacks then update the shared state, and the public methods wait on a condition
 * variable for it to change. The callbacks run with Lock already held by that thread, so they must
 * not take it themselves.
 */
#include "tests/support/SessionManager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

// The transports library behind ICE: without this only the local socket is
// opened, never a TCP port on every address.
extern "C" int _IceTransNoListen(const char* protocol);

namespace quarn::test {

namespace {

// The process's ICE handlers: the default ones end the process on a broken
// connection; here the session loop sees the error and drops the client.
void IgnoreIOError(IceConn) {}
void IgnoreIceError(IceConn, Bool, int, unsigned long, int, int, IcePointer) {}
void IgnoreSmsError(SmsConn, Bool, int, unsigned long, int, int, SmPointer) {}
// Serves as the host check both for SmsInitialize and for each listener; True lets a client in
// without authentication data having been set up.
Bool AnyLocalClient(char*) { return True; }

} // namespace

// Lock guards the connections, the client and the flags. The address, the error text and the
// listeners are filled in before the thread starts and stay unchanged while it runs, so they are
// read without it.
struct TSessionManager::TImpl {
    std::mutex Lock;
    std::condition_variable Changed;
    std::string Address;
    std::string Error;
    int ListenCount = 0;
    IceListenObj* Listeners = nullptr;
    std::vector<IceConn> Connections;
    SmsConn Client = nullptr;
    bool Registered = false;
    bool Gone = false;
    // Empty until the client answers the current save request; false when the save failed or the
    // user cancelled.
    std::optional<bool> SaveDone;
    std::atomic<bool> Stopping{false};
    std::thread Loop;

    TImpl()
    {
        char error[256] = {};
        IceSetIOErrorHandler(IgnoreIOError);
        IceSetErrorHandler(IgnoreIceError);
        SmsSetErrorHandler(IgnoreSmsError);
        // Has to come before IceListenForConnections, which opens the sockets.
        _IceTransNoListen("tcp");
        // On failure here or below, Error holds the text and no thread is started; the destructor
        // copes with that half-built state.
        if (!SmsInitialize("Quarn tests", "1.0", NewClient, this, AnyLocalClient, sizeof error, error)) {
            Error = std::string("SmsInitialize: ") + error;
            return;
        }
        if (!IceListenForConnections(&ListenCount, &Listeners, sizeof error, error) || ListenCount == 0) {
            Error = std::string("IceListenForConnections: ") + error;
            return;
        }
        for (int i = 0; i < ListenCount; ++i)
            IceSetHostBasedAuthProc(Listeners[i], AnyLocalClient);
        char* ids = IceComposeNetworkIdList(ListenCount, Listeners);
        // The list of listener addresses, in the form clients expect in SESSION_MANAGER. The
        // library allocated the string, so it is freed after copying.
        Address = ids;
        std::free(ids);
        Loop = std::thread([this] { Serve(); });
    }

    ~TImpl()
    {
        // The loop notices this within about one 20 ms poll. It is joined before the connections
        // are closed, because it uses them.
        Stopping = true;
        if (Loop.joinable())
            Loop.join();
        for (IceConn connection : Connections) {
            // Without negotiation the close does not depend on the client agreeing to it.
            IceSetShutdownNegotiation(connection, False);
            IceCloseConnection(connection);
        }
        if (Listeners)
            IceFreeListenObjs(ListenCount, Listeners);
    }

    void Serve()
    {
        while (!Stopping) {
            std::vector<pollfd> fds;
            {
                // Held just to build the list and released during poll, so test threads can get at
                // the state meanwhile. Listeners come first: with one listener, fds[2] belongs to
                // Connections[1].
                std::lock_guard guard(Lock);
                for (int i = 0; i < ListenCount; ++i)
                    fds.push_back({IceGetListenConnectionNumber(Listeners[i]), POLLIN, 0});
                for (IceConn connection : Connections)
                    fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            std::lock_guard guard(Lock);
            for (int i = 0; i < ListenCount; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                IceAcceptStatus status;
                // New connections go to the end, so the positions matched to fds below stay valid.
                // Their ICE handshake is completed by later message processing.
                if (IceConn connection = IceAcceptConnection(Listeners[i], &status))
                    Connections.push_back(connection);
            }
            // Collected before any processing, since Process erases from Connections and would
            // shift the positions.
            std::vector<IceConn> ready;
            for (size_t i = ListenCount; i < fds.size(); ++i)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    ready.push_back(Connections[i - ListenCount]);
            for (IceConn connection : ready)
                Process(connection);
            // Waiters wake after each round of events and test their own condition once Lock is
            // released.
            Changed.notify_all();
        }
    }

    // One connection's waiting messages; a broken or closed one is dropped.
    void Process(IceConn connection)
    {
        const IceProcessMessagesStatus status = IceProcessMessages(connection, nullptr, nullptr);
        if (status == IceProcessMessagesSuccess)
            return;
        // Only a broken connection still has to be closed here. With the remaining status the
        // library has already closed it, so the pointer is merely removed from the list.
        if (status == IceProcessMessagesIOError) {
            if (Client && SmsGetIceConnection(Client) == connection) {
                SmsCleanUp(Client);
                Client = nullptr;
            }
            IceSetShutdownNegotiation(connection, False);
            IceCloseConnection(connection);
        }
        std::erase(Connections, connection);
        Gone = true;
    }

    // Called when a client opens the session protocol on a connection. The mask has to name each
    // callback filled in below, and data hands them this object. A newer client takes the place of
    // the one remembered.
    static Status NewClient(SmsConn client, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**)
    {
        auto* self = static_cast<TImpl*>(data);
        self->Client = client;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
                SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
                SmsGetPropertiesProcMask;
        callbacks->register_client = {RegisterClient, data};
        callbacks->interact_request = {InteractRequest, data};
        callbacks->interact_done = {InteractDone, data};
        callbacks->save_yourself_request = {SaveYourselfRequest, data};
        callbacks->save_yourself_phase2_request = {SaveYourselfPhase2Request, data};
        callbacks->save_yourself_done = {SaveYourselfDone, data};
        callbacks->close_connection = {CloseConnection, data};
        callbacks->set_properties = {SetProperties, data};
        callbacks->delete_properties = {DeleteProperties, data};
        callbacks->get_properties = {GetProperties, data};
        return 1;
    }

    static Status RegisterClient(SmsConn client, SmPointer data, char* previousId)
    {
        // The previous id is ours to free. It is not looked up: every registration gets a fresh
        // id.
        std::free(previousId);
        char* id = SmsGenerateClientID(client);
        SmsRegisterClientReply(client, id);
        std::free(id);
        static_cast<TImpl*>(data)->Registered = true;
        return 1;
    }

    // Permission to interact is given at once, as there are no other clients to take turns with.
    static void InteractRequest(SmsConn client, SmPointer, int) { SmsInteract(client); }
    static void InteractDone(SmsConn, SmPointer data, Bool cancelShutdown)
    {
        // Set ahead of the client's final report, which leaves an existing value alone. A
        // cancelled logout therefore stays false even if the client then reports a successful
        // save.
        if (cancelShutdown)
            static_cast<TImpl*>(data)->SaveDone = false;
    }
    static void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
    // Phase two normally waits until other clients have finished phase one; here it can start
    // immediately.
    static void SaveYourselfPhase2Request(SmsConn client, SmPointer) { SmsSaveYourselfPhase2(client); }
    static void SaveYourselfDone(SmsConn, SmPointer data, Bool success)
    {
        auto* self = static_cast<TImpl*>(data);
        if (!self->SaveDone)
            self->SaveDone = success != False;
    }

    static void CloseConnection(SmsConn client, SmPointer data, int count, char** reasons)
    {
        SmFreeReasons(count, reasons);
        auto* self = static_cast<TImpl*>(data);
        // Fetched before SmsCleanUp frees the client object. Process removes the connection from
        // the list after this callback returns.
        IceConn connection = SmsGetIceConnection(client);
        SmsCleanUp(client);
        self->Client = nullptr;
        IceSetShutdownNegotiation(connection, False);
        IceCloseConnection(connection);
    }

    // The callee owns the array and its properties, so both are freed. Nothing is stored, which is
    // why GetProperties replies with an empty list.
    static void SetProperties(SmsConn, SmPointer, int count, SmProp** properties)
    {
        for (int i = 0; i < count; ++i)
            SmFreeProperty(properties[i]);
        std::free(properties);
    }
    static void DeleteProperties(SmsConn, SmPointer, int count, char** names)
    {
        for (int i = 0; i < count; ++i)
            std::free(names[i]);
        std::free(names);
    }
    static void GetProperties(SmsConn client, SmPointer) { SmsReturnProperties(client, 0, nullptr); }

    // The condition is evaluated with Lock held and may read the shared state directly. The result
    // is false if it still does not hold at the time-out.
    template <class Condition>
    bool WaitFor(int timeoutMs, Condition condition)
    {
        std::unique_lock guard(Lock);
        return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return condition(); });
    }
};

TSessionManager::TSessionManager() : FImpl(std::make_unique<TImpl>()) {}
// Defined here because destroying the unique_ptr needs the complete TImpl.
TSessionManager::~TSessionManager() = default;

const std::string& TSessionManager::Address() const { return FImpl->Address; }
const std::string& TSessionManager::Error() const { return FImpl->Error; }

bool TSessionManager::WaitForClient(int timeoutMs)
{
    // Both are needed: the client is known as soon as the protocol opens, but registers in a later
    // message.
    return FImpl->WaitFor(timeoutMs, [&] { return FImpl->Client && FImpl->Registered; });
}

// Asks the client to save as for a logout, with interaction allowed. No value means there was no
// client or no answer in time.
std::optional<bool> TSessionManager::EndSession(int timeoutMs)
{
    {
        std::lock_guard guard(FImpl->Lock);
        if (!FImpl->Client)
            return std::nullopt;
        // Cleared under the same lock as the sending, so an earlier answer cannot be returned and
        // the new one cannot be erased.
        FImpl->SaveDone.reset();
        SmsSaveYourself(FImpl->Client, SmSaveBoth, True, SmInteractStyleAny, False);
    }
    if (!FImpl->WaitFor(timeoutMs, [&] { return FImpl->SaveDone.has_value(); }))
        return std::nullopt;
    std::lock_guard guard(FImpl->Lock);
    return FImpl->SaveDone;
}

bool TSessionManager::Die()
{
    std::lock_guard guard(FImpl->Lock);
    if (!FImpl->Client)
        return false;
    // Merely sends the request to end; WaitForClientGone tells when a connection has been dropped.
    SmsDie(FImpl->Client);
    return true;
}

bool TSessionManager::WaitForClientGone(int timeoutMs)
{
    return FImpl->WaitFor(timeoutMs, [&] { return FImpl->Gone; });
}

} // namespace quarn::test
