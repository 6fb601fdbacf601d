/*
 * Serves one listening port and its accepted clients from a reactor that waits on a TEpoll.
 * BindProc opens the listener, AcceptProc takes in connections, and ClientEvent reads from a
 * client or sends what it is still owed. CheckDeadlines and NextActivityCheck tell the reactor
 * when time alone requires work. FClients owns the clients, and erasing an entry closes its
 * socket. Public methods take the server's lock and call one another while holding it, so the same
 * thread must be able to enter it again; handlers run under it too.
 */
#include "engine/channels/TCPServer.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"
#include "platform/Epoll.h"
#include "platform/SystemError.h"
#include "platform/Wakeup.h"

#include <algorithm>
#include <cerrno>

namespace quarn {

namespace {

// Client keys grow for the whole process; listening sockets' keys have the
// top bit set, so the two never meet.
std::atomic<uint64_t> gNextClientKey{1};
std::atomic<uint64_t> gNextServer{1};
constexpr uint64_t kListenKeyBit = uint64_t{1} << 63;

} // namespace

// FIP is read from FSocket after the move, so FSocket has to be declared before it. The receive
// time starts at the connection, so a client that never sends anything still runs into the
// inactivity limit.
TTCPServerClient::TTCPServerClient(TTCPServer& server, TTcpSocket socket, uint64_t key)
    : FServer(server),
      FSocket(std::move(socket)),
      FKey(key),
      FIP(FSocket.PeerAddressText()),
      FLastReceiveTime(TickCount64()),
      FBuffer(kReceiveSize)
{
}

// Makes one read of at most the buffer's size. The handler gets a pointer into FBuffer, whose
// contents the next call overwrites.
TSocketIo TTCPServerClient::ProcessData()
{
    size_t received = 0;
    const TSocketIo io = FSocket.Receive(FBuffer.data(), FBuffer.size(), received);
    if (io == TSocketIo::Done && received > 0) {
        FLastReceiveTime.store(TickCount64(), std::memory_order_release);
        if (FOnDataCame)
            FOnDataCame(*this, FBuffer.data(), static_cast<int>(received));
    }
    return io;
}

// Sends at once what the socket takes and keeps the rest: if 60 of 100 bytes go out, 40 wait in
// FPending. While anything waits, new data is only appended, since a direct write would overtake
// the older bytes. The appended request falls under the deadline already running, so a client
// cannot gain time by being sent more.
TTCPServerClient::TSendResult TTCPServerClient::SendData(const uint8_t* data, size_t size, uint64_t deadline)
{
    if (HasPending()) {
        // It still owes an earlier request: this one queues behind it.
        if (FPending.size() - FPendingSent + size > kMaxPending)
            return sdBehind;
        FPending.insert(FPending.end(), data, data + size);
        return sdPending;
    }
    size_t sent = 0;
    const TSocketIo io = FSocket.Send(data, size, sent);
    if (io == TSocketIo::Failed || io == TSocketIo::Closed)
        return sdFailed;
    if (sent == size)
        return sdSent;
    FPending.assign(data + sent, data + size);
    FPendingSent = 0;
    FSendDeadline = deadline;
    return sdPending;
}

// True means the connection still works, not that everything went out: the caller checks
// HasPending for that. Partial progress does not move the deadline.
bool TTCPServerClient::SendPending()
{
    while (FPendingSent < FPending.size()) {
        size_t sent = 0;
        const TSocketIo io = FSocket.Send(FPending.data() + FPendingSent, FPending.size() - FPendingSent, sent);
        if (io == TSocketIo::WouldBlock)
            return true;
        if (io != TSocketIo::Done)
            return false;
        FPendingSent += sent;
    }
    FPending.clear();
    FPendingSent = 0;
    return true;
}

TTCPServer::TTCPServer(uint16_t port, int64_t inactivityPeriodMs)
    : FPort(port), FInactivityPeriod(inactivityPeriodMs), FListenKey(kListenKeyBit | gNextServer++)
{
}

TTCPServer::~TTCPServer() { Stop(); }

void TTCPServer::SetOnClientConnect(TClientEvent handler)
{
    auto lock = Lock();
    FOnClientConnect = std::move(handler);
}

void TTCPServer::SetOnClientDisconnect(TClientEvent handler)
{
    auto lock = Lock();
    FOnClientDisconnect = std::move(handler);
}

void TTCPServer::SetOnServerError(TErrorEvent handler)
{
    auto lock = Lock();
    FOnServerError = std::move(handler);
}

void TTCPServer::SetOnChange(std::function<void()> handler)
{
    auto lock = Lock();
    FOnChange = std::move(handler);
}

// Called with the lock held, so the handler must not wait for a thread that needs this server.
void TTCPServer::Changed()
{
    if (FOnChange)
        FOnChange();
}

// Handlers are called under the same lock, so once this returns no other thread is still inside
// one that the server called.
void TTCPServer::DetachHandlers()
{
    auto lock = Lock();
    FOnChange = nullptr;
    FOnClientConnect = nullptr;
    FOnClientDisconnect = nullptr;
    FOnServerError = nullptr;
    for (auto& [key, client] : FClients)
        client->SetOnDataCame(nullptr);
}

// Only stores the pointers and resets the state; BindProc does the listening. Both objects must
// live until Stop clears the pointers. A zero FLastBindAttempt lets the first BindProc try without
// delay.
void TTCPServer::Start(TEpoll& poller, TWakeup& wake)
{
    auto lock = Lock();
    FPoller = &poller;
    FWake = &wake;
    FLastError.clear();
    FBinded = false;
    FStopped = false;
    FLastBindAttempt = 0;
    FAcceptPausedUntil = 0;
    FAcceptBackOff = kAcceptBackOff;
    FFullLogged = false;
}

void TTCPServer::Stop()
{
    auto lock = Lock();
    // Comes before the fields below are cleared: WakeReactor signals only while FWake is set and
    // FStopped is false.
    Disconnect();
    FStopped = true;
    FPoller = nullptr;
    FWake = nullptr;
}

// Closes the listener and the clients but leaves FStopped alone, so a later BindProc can open the
// port again.
void TTCPServer::Disconnect()
{
    auto lock = Lock();
    if (FListener.IsListening()) {
        FListener.Close(); // also leaves the poller
        FBinded = false;
    }
    Clear();
    WakeReactor();
}

void TTCPServer::Clear()
{
    auto lock = Lock();
    FClients.clear(); // each client's socket closes with it
    Changed();
}

// Destroys the client, so references to it are invalid afterwards. An unknown key changes nothing
// and calls no handler.
void TTCPServer::Remove(uint64_t key)
{
    auto lock = Lock();
    if (FClients.erase(key))
        Changed();
}

bool TTCPServer::IsClientExists(uint64_t key)
{
    auto lock = Lock();
    return FClients.count(key) > 0;
}

int TTCPServer::ClientsCount()
{
    auto lock = Lock();
    return static_cast<int>(FClients.size());
}

size_t TTCPServer::OwedBytes()
{
    auto lock = Lock();
    size_t owed = 0;
    for (const auto& [key, client] : FClients)
        owed += client->PendingSize();
    return owed;
}

void TTCPServer::WakeReactor()
{
    if (FWake && !FStopped)
        FWake->Signal();
}

// The log lines come first because they need the client's address, which is gone after Remove.
void TTCPServer::DropNonReader(uint64_t key)
{
    const auto found = FClients.find(key);
    if (found == FClients.end())
        return;
    AddAppLog("TCP client " + found->second->IP() + " does not read the requests sent to it");
    AddAppLog("Forced disconnecting with TCP client " + found->second->IP());
    Remove(key);
}

// Write readiness is asked for only while bytes are owed. An idle socket is nearly always writable
// and would keep waking the reactor.
void TTCPServer::WatchClient(TTCPServerClient& client, bool writable)
{
    if (FPoller)
        FPoller->Modify(client.Socket(), writable ? seReadable | seWritable : seReadable, client.Key());
}

// Offers the request to the connected clients under one common deadline. The result is true if at
// least one client sent or queued it, and false with no clients at all.
bool TTCPServer::SendData(const uint8_t* data, size_t size, uint32_t timeoutMs)
{
    auto lock = Lock();
    const uint64_t deadline = TickCount64() + timeoutMs;
    bool taken = false;
    // The keys are copied because dropping a client erases it from FClients, which would break a
    // loop over the map itself.
    std::vector<uint64_t> keys;
    for (const auto& [key, client] : FClients)
        keys.push_back(key);
    for (const uint64_t key : keys) {
        TTCPServerClient& client = *FClients.at(key);
        switch (client.SendData(data, size, deadline)) {
        case TTCPServerClient::sdSent:
            taken = true;
            break;
        case TTCPServerClient::sdPending:
            taken = true;
            WatchClient(client, true);
            // The reactor may sleep without a limit: it must learn the new deadline.
            WakeReactor();
            break;
        case TTCPServerClient::sdBehind:
            DropNonReader(key);
            break;
        case TTCPServerClient::sdFailed:
            Remove(key);
            break;
        }
    }
    return taken;
}

// Safe to call repeatedly: an open port gives true at once, and attempts closer together than
// kBindInterval are skipped. FBindSkipped records such a skip for BindDelay.
bool TTCPServer::BindProc()
{
    auto lock = Lock();
    if (FBinded || FStopped || !FPoller)
        return FBinded;
    const uint64_t now = TickCount64();
    FBindSkipped = FLastBindAttempt && static_cast<int64_t>(now - FLastBindAttempt) < kBindInterval;
    if (FBindSkipped)
        return false;
    FLastBindAttempt = now;
    if (!FListener.Listen(FPort)) {
        SetLastError(SysErrorMessage(FListener.ErrorCode()), FListener.ErrorCode());
        return false;
    }
    if (!FPoller->Add(FListener.Handle(), seReadable, FListenKey)) {
        // The code is saved before Close, which also touches the poller. Closing the listener lets
        // the next attempt start afresh.
        const int error = FPoller->ErrorCode();
        FListener.Close();
        SetLastError(SysErrorMessage(error), error);
        return false;
    }
    FBinded = true;
    FAcceptPausedUntil = 0;
    FAcceptBackOff = kAcceptBackOff;
    // Success goes through the same event as errors, so the handler is told of it too.
    SetLastError("Порт " + std::to_string(FPort) + " успешно открыт");
    return true;
}

// Milliseconds until BindProc may try again, or 0 when the last attempt was not held back. A wait
// that has just run out gives 1, so that 0 keeps its meaning.
int TTCPServer::BindDelay()
{
    auto lock = Lock();
    if (!FBindSkipped || FBinded)
        return 0;
    const int64_t left = static_cast<int64_t>(FLastBindAttempt + kBindInterval - TickCount64());
    return static_cast<int>(std::max<int64_t>(left, 1));
}

void TTCPServer::PauseAccepting()
{
    // A listener that keeps failing (no descriptors left) would keep the
    // reactor busy: it rests, longer each time, and then goes on.
    FAcceptPausedUntil = TickCount64() + FAcceptBackOff;
    // Doubles for the next failure, up to kMaxAcceptBackOff: the pauses last one, two, then four
    // times kAcceptBackOff. The listener stays in the poller with no events until CheckDeadlines
    // restores them.
    FAcceptBackOff = std::min(FAcceptBackOff * 2, kMaxAcceptBackOff);
    if (FPoller)
        FPoller->Modify(FListener.Handle(), seNone, FListenKey);
}

void TTCPServer::AcceptProc()
{
    auto lock = Lock();
    // The limit per call lets the other sockets have their turn during a rush of connections.
    for (int i = 0; i < kAcceptsPerEvent && FBinded && !FAcceptPausedUntil; ++i) {
        TTcpSocket socket = FListener.Accept();
        if (!socket.IsOpen()) {
            // No socket and no error code means that no connection is waiting, which simply ends
            // the loop.
            if (FListener.ErrorCode() && !FStopped) {
                SetLastError(SysErrorMessage(FListener.ErrorCode()), FListener.ErrorCode());
                PauseAccepting();
            }
            return;
        }
        FAcceptBackOff = kAcceptBackOff;
        if (FClients.size() >= kMaxClients) {
            if (!FFullLogged)
                AddAppLog("TCP server on port " + std::to_string(FPort) + ": " + std::to_string(kMaxClients) +
                          " clients are connected, new connections are closed");
            FFullLogged = true;
            continue; // the socket closes here
        }
        FFullLogged = false;
        const uint64_t key = gNextClientKey++;
        auto owned = std::make_unique<TTCPServerClient>(*this, std::move(socket), key);
        TTCPServerClient& client = *owned;
        // Entered in the map before the handler runs, so the handler can already find the client
        // by its key.
        FClients.emplace(key, std::move(owned));
        if (!client.SocketObject().SetKeepAlive(true))
            AddAppLog("Failed to set SO_KEEPALIVE parameter for TCP client \"" + client.IP() +
                      "\", error is: " + SysErrorMessage(client.SocketObject().ErrorCode()));
        // Every accepted client is told, even one the poller then refuses.
        if (FOnClientConnect)
            FOnClientConnect(*this, client);
        Changed();
        if (!FPoller || !FPoller->Add(client.Socket(), seReadable, key)) {
            // Read before Remove, because closing the socket may change the poller's last error.
            const int error = FPoller ? FPoller->ErrorCode() : EBADF;
            Remove(key);
            SetLastError(SysErrorMessage(error), error);
        }
    }
}

// Silence is compared in whole seconds. With a period of 30000 ms the limit is 30: a client silent
// for 30999 ms stays, one silent for 31000 ms is dropped. A period of 0 turns the check off.
void TTCPServer::CheckClientsActivity()
{
    auto lock = Lock();
    if (FInactivityPeriod == 0)
        return;
    const uint64_t now = TickCount64();
    const int64_t limit = FInactivityPeriod / 1000;
    std::vector<uint64_t> silent;
    for (const auto& [key, client] : FClients) {
        const int64_t seconds = static_cast<int64_t>(now - client->LastReceiveTime()) / 1000;
        if (seconds > limit) {
            AddAppLog("No activity from TCP client " + client->IP() + ", " + std::to_string(seconds) +
                      " sec. (более " + std::to_string(limit) + ")");
            AddAppLog("Forced disconnecting with TCP client " + client->IP());
            silent.push_back(key);
        }
    }
    for (const uint64_t key : silent)
        Remove(key);
}

// The tick at which the longest-silent client becomes due, or 0 when there is nothing to check.
// With a period of 30000 and a last receipt at tick 5000 it is 5000 + 31 * 1000 = 36000, matching
// CheckClientsActivity.
uint64_t TTCPServer::NextActivityCheck()
{
    auto lock = Lock();
    if (FInactivityPeriod == 0 || FClients.empty())
        return 0;
    uint64_t oldest = UINT64_MAX;
    for (const auto& [key, client] : FClients)
        oldest = std::min(oldest, client->LastReceiveTime());
    // Dropped once more whole seconds than the period have passed in silence.
    return oldest + static_cast<uint64_t>(FInactivityPeriod / 1000 + 1) * 1000;
}

// False means the key is unknown, as with an event for a client removed in the meantime. Hangups
// and errors go through the read as well, which shows whether the connection has ended.
bool TTCPServer::ClientEvent(uint64_t key, unsigned events)
{
    auto lock = Lock();
    const auto found = FClients.find(key);
    if (found == FClients.end())
        return false;
    TTCPServerClient& client = *found->second;
    if (events & (seReadable | seHangup | seError)) {
        const TSocketIo io = client.ProcessData();
        if (io == TSocketIo::Closed || io == TSocketIo::Failed) {
            // Called before Remove, while the client object still exists. The return that follows
            // keeps the write part from using a destroyed client.
            if (FOnClientDisconnect)
                FOnClientDisconnect(*this, client);
            Remove(key);
            return true;
        }
    }
    if ((events & seWritable) && client.HasPending()) {
        if (!client.SendPending())
            Remove(key);
        else if (!client.HasPending())
            WatchClient(client, false);
    }
    return true;
}

// Drops clients whose send deadline has passed, ends an accept pause that is over, and returns how
// many milliseconds the reactor may sleep. With deadlines 200 and 500 ms away it gives 200; with
// nothing to wait for, -1, meaning no limit. Longer waits are cut to 60000.
int TTCPServer::CheckDeadlines()
{
    auto lock = Lock();
    const uint64_t now = TickCount64();
    int64_t next = -1;
    auto consider = [&](uint64_t tick) {
        const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(tick - now));
        next = next < 0 ? left : std::min(next, left);
    };
    std::vector<uint64_t> late;
    for (const auto& [key, client] : FClients) {
        if (!client->HasPending())
            continue;
        if (static_cast<int64_t>(now - client->SendDeadline()) >= 0)
            late.push_back(key);
        else
            consider(client->SendDeadline());
    }
    for (const uint64_t key : late)
        DropNonReader(key);
    if (FAcceptPausedUntil) {
        if (static_cast<int64_t>(now - FAcceptPausedUntil) >= 0) {
            FAcceptPausedUntil = 0;
            if (FPoller && FListener.IsListening())
                FPoller->Modify(FListener.Handle(), seReadable, FListenKey);
        } else {
            consider(FAcceptPausedUntil);
        }
    }
    return static_cast<int>(std::min<int64_t>(next, 60000));
}

uint16_t TTCPServer::Port()
{
    auto lock = Lock();
    return FPort;
}

// Takes effect the next time BindProc listens; a port already open stays as it is.
void TTCPServer::SetPort(uint16_t port)
{
    auto lock = Lock();
    FPort = port;
}

bool TTCPServer::Binded()
{
    auto lock = Lock();
    return FBinded;
}

int TTCPServer::ListenSocket()
{
    auto lock = Lock();
    return FListener.Handle();
}

std::string TTCPServer::LastError()
{
    auto lock = Lock();
    return FLastError;
}

void TTCPServer::SetLastError(const std::string& text, int code)
{
    auto lock = Lock();
    // Stored before the handler runs, so a handler that calls LastError sees the new text.
    FLastError = text;
    if (FOnServerError)
        FOnServerError(*this, text, code);
}

int64_t TTCPServer::InactivityPeriod()
{
    auto lock = Lock();
    return FInactivityPeriod;
}

void TTCPServer::SetInactivityPeriod(int64_t ms)
{
    auto lock = Lock();
    FInactivityPeriod = ms;
}

} // namespace quarn
