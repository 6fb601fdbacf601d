#pragma once
// One libmosquitto client with a network thread of our own that drives it.
// Only that thread connects, reconnects, reads, writes and disconnects; it
// never reconnects on its own, it does so when asked. Its callbacks only
// report to the owner (IMQTTClientEvents).
//
// The thread waits on the library's socket itself (poll) and hands the
// library its reading, writing and keep-alive work: mosquitto_loop waits
// with select, which refuses descriptors above 1023, and a server with a
// thousand channels has such descriptors.
//
// Messages of QoS 0 are encoded here and written in batches by the network
// thread, one system call for many: the library writes each packet with a
// call of its own and signals its internal pipe once per message, which at
// tens of thousands of messages a second costs more than the polling.
// Everything else (QoS 1 and 2, subscriptions, pings) goes through the
// library; the two never write into each other's packets.
//
// The library's own thread (mosquitto_loop_start) is not used: it reconnects
// by itself, and stopping it by force cancels it wherever it is, possibly
// inside a callback that holds one of our locks. Our thread is asked to end
// and ends within a bounded time: it never waits on the network for longer
// than one short loop step, and it is handed numeric addresses only, so the
// library never waits for a name server. Between events the thread sleeps
// until the library's next keep-alive decision (a ping, or giving up a
// silent broker), which it works out from when the library last read and
// wrote; with no connection it sleeps until asked for one.
//
// What a connection sent is followed until the broker confirms it (see
// TMQTTDeliveryJournal): QoS 1 and 2 messages by their acknowledgement,
// QoS 0 ones by an UNSUBSCRIBE of a filter nobody subscribes, written after
// them, which the broker answers once it has handled what came before it.
// A lost connection reports what it took along. Messages whose confirmation
// is to be told (those a lost connection took along before) leave in probe
// windows: one window at a time, each after the one before is confirmed, one
// message in the first window of a connection, twice as many in each next
// one. A broker that drops the connection may never send the answers it
// owed, so only a message that left alone, with nothing after it, is known
// to be the one the broker dropped it for. Every connection is made with a
// fresh library client: the library would otherwise send the QoS 1 and 2
// messages of the lost connection again, also one the broker drops the
// connection for, while the owner wants to send each tag's latest value.
#include "mqtt/DeliveryJournal.h"
#include "platform/Wakeup.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace quarn {

struct TMQTTHeldPublishes;

// What the client reports; all calls come on its network thread.
class IMQTTClientEvents {
public:
    virtual ~IMQTTClientEvents() = default;
    // The result of a connect or reconnect call asked for (a library error code).
    virtual void ClientConnectCalled(bool reconnect, int result) = 0;
    // The broker answered the connection: Code is the CONNACK code (0 accepted).
    virtual void ClientConnected(int code) = 0;
    // The connection ended; Code is a library error code (0: closed by us).
    virtual void ClientDisconnected(int code) = 0;
    // A message arrived; topic and payload are borrowed for the call.
    virtual void ClientMessage(int mid, const char* topic, const void* payload, int payloadlen, int qos,
                               bool retain) = 0;
    // The client is about to close an accepted connection at its stop.
    virtual void ClientClosing() = 0;
    // The wait on the connection's socket failed (Error: the system's
    // code); reported once until a wait succeeds again.
    virtual void ClientWaitFailed(int error) = 0;
    // Messages published with a cookie that the broker never confirmed
    // and never will: their connection is gone (see TLostMessages). Comes
    // after ClientDisconnected on the network thread, or on a publishing
    // thread whose held messages found their connection gone.
    virtual void ClientMessagesLost(TLostMessages lost) { (void)lost; }
    // The broker confirmed these messages, published with their
    // confirmation told.
    virtual void ClientMessagesConfirmed(const std::vector<void*>& cookies) { (void)cookies; }
};

// How a published message is followed.
struct TPublishTrack {
    void* Cookie = nullptr; // the owner's mark of what it published; reported back
    // Told and Alone: sent in a probe window (Alone: a window of its own).
    TConfirmation Confirmation = TConfirmation::WithBatch;
};

// A failing library call; Code is the library's error code.
class EMQTTClientError : public std::runtime_error {
public:
    EMQTTClientError(const std::string& text, int code) : std::runtime_error(text), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

class TMQTTClient {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kLoopStep = 50; // ms, the pause between waits that fail
    static constexpr int kCloseWait = 300; // ms, for the closing DISCONNECT to leave and the broker to close
    static constexpr int kKeepAlive = 30; // s
    static constexpr int kReadsPerStep = 256; // packets read before the thread writes again
    static constexpr int kMaxProbeWindow = 1024; // messages
    // A batch this large wakes the network thread even before the flush.
    static constexpr size_t kEagerWakeBytes = 64 * 1024;
    // The filter unsubscribed to learn that the broker has what was sent before.
    static constexpr const char* kDefaultConfirmFilter = "$quarn/confirm";

    // Makes the library client for MQTT 3.1.1 with a clean session; an
    // empty ClientId lets the library make one. Raises EMQTTClientError when
    // the library refuses (an ID that is no UTF-8, no memory). A broker
    // that says nothing for KeepAlive seconds (also after CONNECT) loses
    // the connection.
    TMQTTClient(IMQTTClientEvents& events, const std::string& clientId, int keepAlive = kKeepAlive);
    // Stops the network thread, then frees the library client.
    ~TMQTTClient();
    TMQTTClient(const TMQTTClient&) = delete;
    TMQTTClient& operator=(const TMQTTClient&) = delete;

    // Before Start. Both give a library error code.
    int SetCredentials(const std::string& user, const std::string& password);
    // An empty topic or payload clears the will.
    int SetWill(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Before Start: the filter of the confirming round trips; one the owner
    // never subscribes.
    void SetConfirmFilter(std::string filter) { FConfirmFilter = std::move(filter); }

    // Runs the network thread.
    void Start();
    // Asks the network thread to connect to a numeric address, or again to
    // the last one; the result of mosquitto_connect_async comes back through
    // ClientConnectCalled. A request not yet taken is replaced.
    void RequestConnect(const std::string& address, uint16_t port);
    void RequestReconnect();
    // Closes an open connection with DISCONNECT (ClientClosing first) and
    // ends the network thread; returns within kLoopStep + kCloseWait ms and
    // a little more. The client cannot be started again.
    void Stop();

    // Any thread; library error codes. Subscribing skips nothing: callers
    // check each filter with CheckSubscription first.
    int SubscribeMultiple(const std::vector<std::string>& topics, int qos);
    int UnsubscribeMultiple(const std::vector<std::string>& topics);
    // WakeLater: a message of QoS 0 wakes the network thread only at the
    // next FlushPublished (or once the batch waiting has grown large).
    // TopicChecked: the topic passed these checks before (the caller keeps
    // that per topic); a message of QoS 0 then has only its size checked.
    // Refused with MOSQ_ERR_NO_CONN while no connection is accepted.
    int Publish(int* mid, const char* topic, const void* payload, int payloadlen, int qos, bool retain,
                bool wakeLater = false, bool topicChecked = false, TPublishTrack track = {});
    // Publish of a QoS 0 message with its cookie confirmed with the batch,
    // for the common case only: true when fewer than MaxPending messages
    // are pending (PendingMessages) and Publish would take it; it is then
    // taken as Publish takes it. False: nothing happened. A payload of at
    // most 8 bytes can be read as 8.
    bool PublishWhenRoom(const char* topic, const void* payload, int payloadlen, bool retain, bool wakeLater,
                         bool topicChecked, void* cookie, int64_t maxPending);
    // Wakes the network thread when a message published with WakeLater waits.
    void FlushPublished();
    // Messages taken by Publish and not yet written to the socket (QoS 0)
    // or acknowledged (QoS 1 and 2); 0 again after each (re)connection.
    // Messages the calling thread holds count; other threads' do not.
    int64_t PendingMessages() const;

    // From HoldPublishes to the matching ReleasePublishes (they nest), the
    // QoS 0 messages the calling thread publishes wait in a list of the
    // thread's own for each client and join that client's batch together
    // as the outermost hold ends (or once they have grown large): one lock
    // and one count per client, not per message, in the order published.
    // A batch dropped meanwhile (a lost connection) takes them along, as
    // it would have taken them from the batch. A client is not freed while
    // another thread holds messages for it.
    static void HoldPublishes();
    static void ReleasePublishes();

    // A publish refused with Result may succeed later (no connection, no
    // memory); any other refusal would come again for that message.
    static bool PublishLater(int result);

    // 0 when Topic is a valid subscription filter (wildcards in place,
    // UTF-8, not empty), else the library's error code for it.
    static int CheckSubscription(const std::string& topic);

private:
    struct TRequest {
        bool Reconnect = false;
        std::string Address;
        uint16_t Port = 0;
    };
    struct TWill {
        std::string Topic;
        std::string Payload;
        int Qos = 0;
        bool Retain = false;
    };
    // A message waiting for its probe window.
    struct TProbePublish {
        void* Cookie = nullptr;
        bool Alone = false;
        int Qos = 0;
        std::vector<uint8_t> Packet; // QoS 0: the whole packet
        std::string Topic;           // QoS 1 and 2: what the library is given
        std::vector<uint8_t> Payload;
        bool Retain = false;
    };
    struct TMarker {
        int Mid;
        uint64_t Place; // the broker has everything up to it once answered
        bool Probe;     // it ends a probe window
    };

    // A library client with our options, credentials, will and callbacks;
    // nullptr when the library refuses (errno tells why).
    mosquitto* MakeHandle();
    int Connect(const TRequest& request);

    void Run();
    // One wait on the socket and the wake-up, until the next keep-alive
    // decision at the latest, then the library's reading, writing and
    // keep-alive work.
    void Step();
    // Reads what has come, up to kReadsPerStep packets, when WriteFollows
    // in this step; else one packet.
    void ReadAvailable(int socket, bool writeFollows);
    // Ms until the library's keep-alive check has something to do (a ping
    // or giving up); -1 when the connection has no keep-alive.
    int KeepAliveWait(Clock::time_point now) const;
    void Close();
    bool HasSocket() const;
    // The library's packets first, then ours once the library has none
    // half written; ours are written whole before the library writes again.
    void Write();
    // Takes the QoS 0 messages published so far, when none are being written.
    bool TakeBatch();
    // Sends the next probe window when the one before is confirmed: the
    // messages of one QoS class from the front of the queue, up to the
    // window's size (one for a message to leave alone). QoS 0 ones become
    // the batch being written.
    bool TakeProbes();
    bool ProbesWaiting() const { return FProbesWaiting.load(std::memory_order_acquire); }
    // The probe window under way is confirmed: the next may be twice as large.
    void ProbeConfirmed();
    // Appends to the bytes being written a request to confirm what left
    // since the last request (Probe: it ends a probe window). False when
    // no request covers what left.
    bool RequestConfirmation(bool probe);
    uint16_t NextConfirmMid();
    void Confirmed(int mid);
    // The connection is gone: what it held unconfirmed goes to the owner.
    void ReportLost();
    // At the close: all published so far goes after what is being written.
    void TakeRestOfBatch();
    bool Writing() const { return FWritten < FWriting.size(); }
    bool BatchWaiting() const { return FBatchWaiting.load(std::memory_order_acquire); }
    bool WantWrite();
    // Messages that left or were refused no longer count as pending.
    void Uncount(int64_t messages);
    // The batch being written has left: it no longer counts as pending.
    void ForgetWritten();
    // Drops what was published for a connection that is gone.
    void DropBatches();
    int PublishInBatch(int* mid, const char* topic, const void* payload, int payloadlen, bool retain,
                       bool wakeLater, bool topicChecked, TPublishTrack track);
    // A QoS 0 message that passed the checks joins the batch at once.
    void Batch(const char* topic, size_t topicLength, const void* payload, int payloadlen, bool retain,
               bool wakeLater, void* cookie);
    int PublishAcknowledged(int* mid, const char* topic, const void* payload, int payloadlen, int qos,
                            bool retain, TPublishTrack track);
    // Queues a message for a probe window (see TPublishTrack).
    int PublishProbe(int* mid, const char* topic, const void* payload, int payloadlen, int qos, bool retain,
                     TPublishTrack track, bool topicChecked);
    // The number a QoS 0 message gets: 1 to 65535 in turn.
    int NextMid();
    // A QoS 0 message that passed the checks, held by the calling thread.
    // TopicLength: the topic's length as the library reads it.
    void Hold(int* mid, const char* topic, size_t topicLength, const void* payload, int payloadlen, bool retain,
              bool wakeLater, void* cookie);
    // The same into the thread's entry for this client. WordPayload: a
    // payload of at most 8 bytes can be read as 8.
    [[gnu::always_inline]] inline void HoldIn(TMQTTHeldPublishes& held, const char* topic, size_t topicLength,
                                              const void* payload, int payloadlen, bool retain, bool wakeLater,
                                              void* cookie, bool wordPayload = false);
    // What the calling thread holds for this client joins the batch.
    void JoinHeld(TMQTTHeldPublishes& held);
    // The batch what the calling thread holds was published for is gone,
    // and they with it. Apart from Hold, which runs for every message.
    [[gnu::noinline]] void LoseHeld(TMQTTHeldPublishes& held);
    // Wakes the network thread: a request, a stop, or a packet to write.
    void Wake();

    friend struct TMQTTClientCallbacks;

    IMQTTClientEvents& FEvents;
    const std::string FClientId;
    std::optional<std::pair<std::string, std::string>> FCredentials;
    std::optional<TWill> FWill;
    std::string FConfirmFilter = kDefaultConfirmFilter;
    // Replaced by the network thread, between connections only; other
    // threads' library calls (QoS 1 and 2 publishes) hold it shared.
    std::shared_mutex FHandleLock;
    mosquitto* FHandle = nullptr;
    bool FHandleUsed = false; // network thread: a connection was asked of it
    std::string FAddress;     // of the last connect request
    uint16_t FPort = 0;
    // The network thread's own view: an accepted connection is open.
    bool FAccepted = false;

    int FKeepAlive;
    // When the network thread last had the library read and write (or
    // connect, or ping): the library's keep-alive times follow these, in
    // whole seconds of the same clock.
    Clock::time_point FLastRead;
    Clock::time_point FLastWrite;
    bool FWaitFailed = false; // reported, until a wait succeeds

    TWakeup FWakeup;
    // Set by the first Wake after the network thread looked: later ones
    // need not signal again.
    std::atomic<bool> FWoken{false};
    // Network thread: the last wait may have ended on the wake-up signal.
    bool FWakeupSeen = true;
    // A message published with WakeLater waits for FlushPublished.
    std::atomic<bool> FWakeOwed{false};
    std::mutex FLock;
    std::optional<TRequest> FRequest;
    bool FStopping = false;
    std::thread FThread;
    std::atomic<int64_t> FPending{0};

    // Set at the broker's acceptance, cleared at a disconnection: QoS 0
    // messages are taken only while it is set.
    std::atomic<bool> FSessionOpen{false};
    std::mutex FBatchLock;
    std::vector<uint8_t> FBatch;      // under FBatchLock
    int64_t FBatchMessages = 0;       // under FBatchLock
    std::vector<void*> FBatchCookies; // under FBatchLock, one per message of FBatch
    std::deque<TProbePublish> FProbes; // under FBatchLock
    std::atomic<bool> FProbesWaiting{false}; // FProbes is not empty
    std::vector<void*> FDropped;      // under FBatchLock: dropped unsent, to be reported
    std::mutex FJournalLock;          // taken after FHandleLock, never with FBatchLock
    TMQTTDeliveryJournal FJournal;    // under FJournalLock
    // Batches dropped so far (changed under FBatchLock): held messages
    // join only the batch they were published for.
    std::atomic<uint64_t> FBatchDrops{0};
    std::atomic<uint32_t> FMids{0};
    // FBatch is not empty; read without the lock, so that the network
    // thread's look between waits never holds up a publish.
    std::atomic<bool> FBatchWaiting{false};
    // The network thread's batch being written to FWritingSocket.
    std::vector<uint8_t> FWriting;
    std::vector<void*> FWritingCookies; // only while they are journaled
    size_t FWritten = 0;
    int64_t FWritingMessages = 0;
    int FWritingSocket = -1;
    bool FClosing = false; // network thread: no batch is taken any more
    // Network thread: confirming round trips asked for, in order.
    std::deque<TMarker> FMarkers;
    uint64_t FMarkedPlace = 0; // what the last one covers
    // Network thread: the probe window under way is not confirmed yet (its
    // QoS 1 or 2 messages under FProbeMids, else its QoS 0 ones by the
    // round trip after them).
    bool FProbeBusy = false;
    std::vector<int> FProbeMids;
    int FProbeWindow = 1;
    int FConfirmMid = 0;
};

} // namespace quarn
