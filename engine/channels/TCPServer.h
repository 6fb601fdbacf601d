#pragma once
// The listening side of a TCP server channel: one port, any number of
// clients. The servers list's reactor binds the port (again and again while
// it is taken), accepts clients and reads what they send; the TCP thread
// sends each request to every client and drops clients that stay silent.
//
// Everything about the clients happens under the server's lock, and every
// event names its client by a key that is never used again, so a client is
// freed only when nothing can reach it any more. Sends never wait: what a
// client's socket cannot take at once is sent on as the client reads, and a
// client that has not taken a request within the time-out is dropped.
#include "foundation/Locks.h"
#include "platform/TcpSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TEpoll;
class TTCPServer;
class TWakeup;

class TTCPServerClient {
public:
    static constexpr uint32_t kReceiveSize = 10000;
    // What a client may owe of the requests sent to it before it is dropped.
    static constexpr size_t kMaxPending = 65536;

    using TDataHandler = std::function<void(TTCPServerClient& client, const uint8_t* data, int size)>;
    enum TSendResult {
        sdSent,    // all went out
        sdPending, // the rest goes as the client reads
        sdBehind,  // the client owes more than kMaxPending: it does not read
        sdFailed,  // the socket failed
    };

    TTCPServerClient(TTCPServer& server, TTcpSocket socket, uint64_t key);

    TTCPServer& Server() const { return FServer; }
    uint64_t Key() const { return FKey; }
    // The peer's address with its port, "127.0.0.1:50123".
    const std::string& IP() const { return FIP; }
    int Socket() const { return FSocket.Handle(); }
    void SetOnDataCame(TDataHandler handler) { FOnDataCame = std::move(handler); }
    uint64_t LastReceiveTime() const { return FLastReceiveTime.load(std::memory_order_acquire); }

    // Reads what has come (up to 10000 bytes) and hands it to OnDataCame.
    TSocketIo ProcessData();
    // Sends a request; what the socket cannot take now waits for writability
    // and must have left by Deadline.
    TSendResult SendData(const uint8_t* data, size_t size, uint64_t deadline);
    // Sends on what is owed; false when the socket failed.
    bool SendPending();
    bool HasPending() const { return !FPending.empty(); }
    size_t PendingSize() const { return FPending.size() - FPendingSent; }
    uint64_t SendDeadline() const { return FSendDeadline; }
    void Disconnect() { FSocket.Close(); }
    TTcpSocket& SocketObject() { return FSocket; }

private:
    TTCPServer& FServer;
    TTcpSocket FSocket;
    uint64_t FKey;
    std::string FIP;
    TDataHandler FOnDataCame;
    std::atomic<uint64_t> FLastReceiveTime;
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FPending;
    size_t FPendingSent = 0;
    uint64_t FSendDeadline = 0;
};

class TTCPServer {
public:
    static constexpr uint32_t kBindInterval = 100;   // ms between bind attempts at least
    static constexpr uint32_t kAcceptBackOff = 100;  // ms, doubled per failure up to kMaxAcceptBackOff
    static constexpr uint32_t kMaxAcceptBackOff = 1000;
    static constexpr int kAcceptsPerEvent = 64;
    // Any host that reaches the port could otherwise take every descriptor
    // of the process; a connection past this is closed at once.
    static constexpr int kMaxClients = 256;

    using TClientEvent = std::function<void(TTCPServer& server, TTCPServerClient& client)>;
    // Code: the system error behind the text, 0 for news that is no error.
    using TErrorEvent = std::function<void(TTCPServer& server, const std::string& error, int code)>;

    TTCPServer(uint16_t port, int64_t inactivityPeriodMs);
    ~TTCPServer();
    TTCPServer(const TTCPServer&) = delete;
    TTCPServer& operator=(const TTCPServer&) = delete;

    // The events run with the server lock held.
    void SetOnClientConnect(TClientEvent handler);
    void SetOnClientDisconnect(TClientEvent handler);
    void SetOnServerError(TErrorEvent handler);
    // Told whenever a client came or went (with or without an event) or
    // the port closed; runs with the server lock held.
    void SetOnChange(std::function<void()> handler);
    // Forgets the events and every client's data handler at once: after it
    // returns nothing calls into the former owner.
    void DetachHandlers();

    [[nodiscard]] TCritSection Lock() { return LockCritSection(FLock); }

    // Joins the reactor's poller; the wake-up tells the reactor to look again.
    void Start(TEpoll& poller, TWakeup& wake);
    void Stop();
    // Closes the listening socket (the reactor binds the port again) and drops every client.
    void Disconnect();
    void Clear();
    // Drops the client without the disconnect event.
    void Remove(uint64_t key);
    bool IsClientExists(uint64_t key);
    int ClientsCount();
    // Bytes of requests the clients have not taken yet.
    size_t OwedBytes();

    // Sends to every client in the order they came; a client whose socket
    // fails is dropped. True when some client took the request or is taking it.
    bool SendData(const uint8_t* data, size_t size, uint32_t timeoutMs);
    // Binds and listens when no attempt was made in the last 100 ms; whether it listens now.
    bool BindProc();
    // After BindProc skipped an attempt for being too soon: the ms until it
    // may try; 0 otherwise (an attempt failed, or it listens).
    int BindDelay();
    // Accepts the clients that wait.
    void AcceptProc();
    // Drops the clients silent for more whole seconds than the inactivity period.
    void CheckClientsActivity();
    // When CheckClientsActivity next has a client to drop unless it speaks
    // first; 0 when none can be (no limit or no client).
    uint64_t NextActivityCheck();

    // The reactor's side: what a client's socket reported; false when the
    // key is no client of this server.
    bool ClientEvent(uint64_t key, unsigned events);
    uint64_t ListenKey() const { return FListenKey; }
    // Drops clients that have not taken a request in time and resumes
    // accepting after a back-off; the ms until that is due again, -1 for never.
    int CheckDeadlines();

    uint16_t Port();
    void SetPort(uint16_t port);
    bool Binded();
    int ListenSocket();
    std::string LastError();
    // Stores the text and tells the OnServerError event.
    void SetLastError(const std::string& text, int code = 0);
    int64_t InactivityPeriod();
    void SetInactivityPeriod(int64_t ms);

private:
    using TClients = std::map<uint64_t, std::unique_ptr<TTCPServerClient>>;
    void WatchClient(TTCPServerClient& client, bool writable);
    // A client that does not read what is sent to it goes, with a log line.
    void DropNonReader(uint64_t key);
    void PauseAccepting();
    void WakeReactor();
    void Changed();

    TCriticalSection FLock;
    std::string FLastError;
    uint16_t FPort;
    bool FBinded = false;
    bool FStopped = false;
    TTcpListener FListener;
    int64_t FInactivityPeriod;
    TClients FClients; // keys grow with every client, so the order is the order they came
    TEpoll* FPoller = nullptr;
    TWakeup* FWake = nullptr;
    TClientEvent FOnClientConnect;
    TClientEvent FOnClientDisconnect;
    TErrorEvent FOnServerError;
    std::function<void()> FOnChange;
    uint64_t FLastBindAttempt = 0;
    bool FBindSkipped = false;
    uint64_t FListenKey;
    uint64_t FAcceptPausedUntil = 0;
    uint32_t FAcceptBackOff = kAcceptBackOff;
    bool FFullLogged = false; // one line per burst of refused connections
};

} // namespace quarn
