#pragma once
// One client connection to one MQTT broker: its stored settings, its log,
// and the connection's small state machine, stepped once per pass by the
// polling thread.
//
// Threads. The polling thread runs Start, Loop, Stop, Readiness and Send,
// and it alone changes the connection state. The client's network thread
// runs the callbacks: they log, subscribe, queue received messages (under
// the queue's lock) and queue what happened to the connection (under the
// broker's lock); the next Loop applies it. Settings, topics and tags change only while the
// broker is stopped.
#include "engine/MQTTBrokersStore.h"
#include "engine/channels/UniqueObject.h"
#include "foundation/Crypter.h"
#include "foundation/Locks.h"
#include "foundation/LogsSource.h"
#include "foundation/ObjLists.h"
#include "mqtt/MQTTClient.h"
#include "mqtt/MQTTIncoming.h"
#include "mqtt/MQTTMessage.h"
#include "mqtt/MQTTReceivedQueue.h"
#include "mqtt/MQTTTopic.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class THostLookup;

enum TMQTTBrokerState : uint8_t {
    mqttNoneState = 0, // a first connect is due
    mqttDisconnected = 1, // a reconnect is due
    mqttConnecting = 2, // an attempt is under way (name lookup, connect call, answer)
    mqttConnected = 3,
    mqttDisconnecting = 4,
};

class TMQTTBroker : public TUniqueObject,
                   public IMQTTBroker,
                   public IMQTTBrokerBinding,
                   private IMQTTClientEvents {
public:
    static constexpr uint16_t kDefaultPort = 1883;
    static constexpr int kDefaultProtocol = 4;
    static constexpr int64_t kDefaultReconnectPeriod = 60000; // ms
    // Messages the connection may hold unsent; beyond them a tag's publish
    // waits for a later pass, so that memory stays bounded when tags
    // change faster than the network takes their values. Once full, the
    // broker takes messages again only when no more than kResumePending
    // wait, so that it does not turn full and free on every message.
    static constexpr int64_t kMaxPendingMessages = 20000;
    static constexpr int64_t kResumePending = kMaxPendingMessages * 3 / 4;
    // A received message larger than this is dropped unread.
    static constexpr int kMaxMessageSize = 1 << 20;
    // Oversized messages on one topic closer together than this are one
    // burst, logged once.
    static constexpr uint64_t kOversizeBurstGap = 10000; // ms

    // Applies the received messages of one Loop, in the order they came.
    using TMessagesHandler = std::function<void(TMQTTBroker& broker, TMQTTMessage& message)>;

    TMQTTBroker();
    // A broker still started is stopped first.
    ~TMQTTBroker() override;

    // ---- settings ----
    const std::string& Host() const { return FHost; }
    void SetHost(std::string host) { FHost = std::move(host); }
    uint16_t Port() const { return FPort; }
    void SetPort(uint16_t port) { FPort = port; }
    // No user name: no credentials are sent.
    const std::string& User() const { return FUser; }
    void SetUser(std::string user) { FUser = std::move(user); }
    // Plain in memory, enciphered in the file, never logged.
    const std::string& Password() const { return FPassword; }
    void SetPassword(std::string password) { FPassword = std::move(password); }
    const std::string& Name() const override { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    // The MQTT client identifier; empty lets the library make one.
    const std::string& ID() const { return FID; }
    void SetID(std::string id) { FID = std::move(id); }
    void MakeNewClientID();
    const std::string& Description() const { return FDescription; }
    void SetDescription(std::string text) { FDescription = std::move(text); }
    // Kept and stored; the connection always speaks MQTT 3.1.1.
    int Protocol() const { return FProtocol; }
    void SetProtocol(int protocol) { FProtocol = protocol; }
    // The least time between two connection attempts, ms.
    int64_t ReconnectPeriod() const { return FReconnectPeriod; }
    void SetReconnectPeriod(int64_t period) { FReconnectPeriod = period; }
    // The will: sent by the broker when the connection is lost without a
    // DISCONNECT. An empty topic or text means no will.
    const std::string& WillName() const { return FWillName; }
    void SetWillName(std::string topic) { FWillName = std::move(topic); }
    uint8_t WillQos() const { return FWillQos; }
    void SetWillQos(uint8_t qos) { FWillQos = qos; }
    bool WillRetain() const { return FWillRetain; }
    void SetWillRetain(bool value) { FWillRetain = value; }
    const std::string& WillValue() const { return FWillValue; }
    void SetWillValue(std::string text) { FWillValue = std::move(text); }
    uint32_t PublishPeriod() const override { return FPublishPeriod; }
    void SetPublishPeriod(uint32_t period) { FPublishPeriod = period; }

    // "name (host)".
    std::string ShortInfo() const;

    // The GUID and every setting above; no run-time state.
    void Assign(const TUniqueObject& source) override;
    std::unique_ptr<TUniqueObject> CreateSameKind() const override;
    // CloneSelf as a broker.
    std::unique_ptr<TMQTTBroker> CloneBroker(bool newUniqueNumber) const;

    // The attributes of a "broker" element. Reading keeps the current value
    // of a missing or unreadable attribute, except "publishperiod" (0).
    void LoadSettings(TXmlNode node);
    void SaveSettings(TXmlNode node) const;

    // ---- bindings made at engine start ----
    const TGUID& UniqueNumber() const override { return TUniqueObject::UniqueNumber(); }
    bool InUse() const override { return FInUse; }
    void SetInUse(bool value) override { FInUse = value; }
    void AddTag(TTag* tag) override { FTags.Add(tag); }
    void ClearTags() override { FTags.Clear(); }
    const TObjList<TTag>& Tags() const { return FTags; }
    void AddTopicSubscriber(const std::string& topic, TTag* tag, uint8_t qos) override;
    TMQTTTopicList& Topics() { return FTopics; }
    const TMQTTTopicList& Topics() const { return FTopics; }

    // ---- the polling thread ----
    // A broker in use makes its log source and its client and starts the
    // client's network thread; the first Loop then connects.
    void Start();
    // Connects when due, reconnects after the reconnect period, applies what
    // the network thread reported, then hands the received messages to the
    // handler. Never waits for the network. Nothing when not started.
    void Loop();
    // When Loop is due next by the clock (a tick; UINT64_MAX for never):
    // the next connection attempt, or soon while a connection is looked up
    // or too many messages wait unsent. What the network thread reports
    // asks for a pass itself.
    uint64_t NextLoopTime(uint64_t now) const;
    // Unsubscribes and disconnects an open connection, ends the network
    // thread and frees the client; returns within about half a second in
    // every state. Nothing when not started.
    void Stop();
    // Whether a message can go out now: not before the client is made,
    // nor while not connected, nor while too many messages wait unsent
    // (a value refused so, counted once per tag while the episode lasts).
    TMQTTReadiness Readiness(bool refusedBefore) override;
    // Hands the message to the client. A message the library takes, or
    // refuses for good (a topic it cannot publish to), counts as published
    // until its connection is lost before the broker confirmed it: the
    // publisher then makes it due again, and its next message leaves in a
    // probe window (see TMQTTClient), alone when its tag is a stronger suspect.
    TMQTTSendOutcome Send(const TMQTTOutgoing& message) override;
    // A QoS 0 message without suspicion, when connected with room to spare:
    // straight into the calling thread's held packets (THeldPublishes) or
    // the client's batch.
    bool SendWhenReady(const TMQTTOutgoing& message) override;
    // Wakes the network thread for what was published with its wake-up
    // deferred (TDeferredPublishWakes).
    void FlushPublished();

    TMQTTBrokerState State() const { return FState.load(std::memory_order_acquire); }
    bool Connected() const override { return State() == mqttConnected; }
    bool Full() const override;
    int64_t Room() const override;
    // The last connect or reconnect attempt (TickCount64); 0 after Start.
    uint64_t ReconnectTime() const { return FReconnectTime; }

    // ---- received messages ----
    // The queue the network thread fills, bounded. A lost connection
    // empties it: what came before the loss is never applied.
    TMQTTReceivedQueue& ReceivedMessages() { return FWriteList; }
    // Replaces what Loop does with the received messages (tests); without
    // one they are applied to the tags subscribed to their topics.
    void SetMessagesHandler(TMessagesHandler handler) { FMessagesHandler = std::move(handler); }
    // While connected: takes every queued message and applies it (see
    // TMQTTIncoming) under the device lock. In any state it frees the
    // write tasks their devices finished.
    void ProcessMessages();
    // The configuration's devices, for the received values to write.
    void SetDevices(const TDevicesList* devices) { FIncoming.SetDevices(devices); }
    // The write tasks made from received values that a device still holds
    // or that were not yet freed.
    int WriteTasksCount() const { return FIncoming.TasksCount(); }

    // ---- log ----
    // The broker's log source, between Start and Stop.
    const ILogsSourcePtr& BuffLogSource() const { return FBuffLogSource; }
    // "name (host) - text" to the broker's source, and to the application
    // log when "savemqtt" is on. Any thread.
    void Log(const std::string& text) const;
    // Text, ": " and the library's text of Code in quotes.
    void LogError(const std::string& text, int code) const;

private:
    struct TClientEvent {
        enum TKind : uint8_t { ConnectCalled, Connected, Disconnected, Lost, Confirmed };
        TClientEvent(TKind kind, bool reconnect = false, int code = 0) : Kind(kind), Reconnect(reconnect), Code(code) {}
        TKind Kind;
        bool Reconnect;
        int Code;
        TLostMessages Messages; // Lost, Confirmed (Cookies only)
    };

    bool ReconnectDue() const;
    void Connect();
    void Reconnect();
    void ContinueConnect();
    void ApplyEvents();
    void SetState(TMQTTBrokerState state) { FState.store(state, std::memory_order_release); }
    // Begins or ends an episode of too many unsent messages, with a line
    // each; true while one lasts.
    bool CheckUnsentCap();
    // Its two turns, apart from the check that every message makes.
    [[gnu::noinline]] void BeginCapEpisode(int64_t pending);
    [[gnu::noinline]] void EndCapEpisode();
    // A line for the application log whatever "savemqtt" says.
    void LogAlways(const std::string& text) const;
    // Messages a lost connection took along, for the publisher: their tags
    // are due again, and the one the broker most likely dropped the
    // connection for is blamed.
    void ApplyLost(const TLostMessages& lost);
    // The filter of the client's confirming round trips: none of ours.
    std::string ConfirmFilter() const;
    // An oversized message: one line per topic and burst.
    void DropOversized(const char* topic, int payloadlen);
    void PushEvent(TClientEvent event);
    // The valid filters of the topics with that QoS (all QoS when Qos < 0);
    // invalid ones are logged when LogInvalid.
    std::vector<std::string> TopicFilters(int qos, bool logInvalid) const;
    void Subscribe();
    void Unsubscribe();

    // IMQTTClientEvents, on the network thread.
    void ClientConnectCalled(bool reconnect, int result) override;
    void ClientConnected(int code) override;
    void ClientDisconnected(int code) override;
    void ClientMessage(int mid, const char* topic, const void* payload, int payloadlen, int qos,
                       bool retain) override;
    void ClientClosing() override;
    void ClientWaitFailed(int error) override;
    void ClientMessagesLost(TLostMessages lost) override;
    void ClientMessagesConfirmed(const std::vector<void*>& cookies) override;

    bool FInUse = false;
    TMQTTReceivedQueue FWriteList;
    std::string FHost = "localhost";
    uint16_t FPort = kDefaultPort;
    std::string FUser;
    std::string FPassword;
    TStoredSecrets FSecrets; // the password's stored form as read
    std::string FName = "Брокер №1";
    std::string FID;
    std::string FDescription;
    int FProtocol = kDefaultProtocol;
    int64_t FReconnectPeriod = kDefaultReconnectPeriod;
    uint64_t FReconnectTime = 0;
    std::atomic<TMQTTBrokerState> FState{mqttNoneState};
    TMQTTTopicList FTopics{true};
    TObjList<TTag> FTags{false};
    std::string FWillName;
    uint8_t FWillQos = 0;
    bool FWillRetain = false;
    std::string FWillValue;
    uint32_t FPublishPeriod = 0;
    ILogsSourcePtr FBuffLogSource;

    std::unique_ptr<TMQTTClient> FClient;
    // The name lookup of a first connect; IPv6 is tried when IPv4 fails.
    std::unique_ptr<THostLookup> FLookup;
    bool FLookupIPv6 = false;
    TCriticalSection FLock; // FEvents
    std::vector<TClientEvent> FEvents;
    TMessagesHandler FMessagesHandler;
    TMQTTIncoming FIncoming;
    // The episode of too many unsent messages (polling thread).
    bool FCapFull = false;
    uint64_t FCapRefused = 0; // values not sent during the episode
    // Network thread: per topic, when its last oversized message came.
    std::unordered_map<std::string, uint64_t> FOversized;
};

} // namespace quarn
