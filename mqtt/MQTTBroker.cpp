/*
 * Keeps one client connected to an MQTT broker and carries tag values out and received messages
 * in. Loop, on the polling thread, steps the connection through name lookup, connect and
 * reconnect, while the client's callbacks run on the network thread and only queue what happened.
 * Events go to FEvents and messages to FWriteList; both wake a polling pass, which applies events
 * before messages. Outgoing values pass Readiness and then Send, or take the short way of
 * SendWhenReady, and a limit on unsent messages holds them back when the network is slow. Start
 * must have made the client before any of this does something, and Stop ends the network thread
 * before freeing it.
 */
#include "mqtt/MQTTBroker.h"

#include "engine/MQTTPublisher.h"
#include "engine/PollingHooks.h"
#include "engine/Tag.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsAttributes.h"
#include "mqtt/MQTTLibrary.h"
#include "mqtt/MQTTLogRecord.h"
#include "platform/Clock.h"
#include "platform/Guid.h"
#include "platform/HostLookup.h"
#include "platform/SystemError.h"
#include "platform/TextEncoding.h"

#include <algorithm>

namespace quarn {

namespace {

const char kConnectError[] = "Ошибка при подключении к брокеру";
const char kReconnectError[] = "Ошибка при переподключении к брокеру";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

// A fresh identifier for each broker, since an MQTT server closes the existing connection when
// another client connects with the same one. LoadSettings keeps it when the element has no "id".
TMQTTBroker::TMQTTBroker() { MakeNewClientID(); }

TMQTTBroker::~TMQTTBroker()
{
    // The network thread must not call back into a broker that is gone.
    if (FClient)
        Stop();
}

void TMQTTBroker::MakeNewClientID() { FID = GUIDToString(CreateGUID()); }

std::string TMQTTBroker::ShortInfo() const { return FName + " (" + FHost + ")"; }

void TMQTTBroker::Assign(const TUniqueObject& source)
{
    TUniqueObject::Assign(source);
    // A source of another kind has only its base part copied.
    const auto* broker = dynamic_cast<const TMQTTBroker*>(&source);
    if (!broker || broker == this)
        return;
    FHost = broker->FHost;
    FPort = broker->FPort;
    FUser = broker->FUser;
    FPassword = broker->FPassword;
    FSecrets = broker->FSecrets;
    FName = broker->FName;
    // The copy shares the client identifier; to be connected at the same time as the source it
    // needs MakeNewClientID.
    FID = broker->FID;
    FDescription = broker->FDescription;
    FProtocol = broker->FProtocol;
    FReconnectPeriod = broker->FReconnectPeriod;
    FWillName = broker->FWillName;
    FWillQos = broker->FWillQos;
    FWillRetain = broker->FWillRetain;
    FWillValue = broker->FWillValue;
    FPublishPeriod = broker->FPublishPeriod;
}

std::unique_ptr<TUniqueObject> TMQTTBroker::CreateSameKind() const { return std::make_unique<TMQTTBroker>(); }

std::unique_ptr<TMQTTBroker> TMQTTBroker::CloneBroker(bool newUniqueNumber) const
{
    std::unique_ptr<TUniqueObject> clone = CloneSelf(newUniqueNumber);
    // The cast is unchecked and relies on the clone being of the kind CreateSameKind makes.
    return std::unique_ptr<TMQTTBroker>(static_cast<TMQTTBroker*>(clone.release()));
}

void TMQTTBroker::LoadSettings(TXmlNode node)
{
    FHost = GetNodeAttribute(node, "host", FHost);
    FPort = static_cast<uint16_t>(GetRangedAttribute(node, "port", FPort, 0, 0xFFFF));
    FUser = GetNodeAttribute(node, "user", FUser);
    FName = GetNodeAttribute(node, "name", FName);
    // Read after the name, which goes into the description passed along with the password.
    FPassword = FSecrets.ReadPassword(node, "password", "брокера MQTT \"" + FName + "\"");
    FID = GetNodeAttribute(node, "id", FID);
    FDescription = GetNodeAttribute(node, "desc", FDescription);
    FProtocol = GetNodeAttribute(node, "protocol", FProtocol);
    // SaveSettings writes the same spelling; changing it in one place would make LoadSettings miss
    // the saved period and keep the current value.
    FReconnectPeriod = GetNodeAttribute(node, "reconect_period", FReconnectPeriod);
    FWillName = GetNodeAttribute(node, "willname", FWillName);
    FWillQos = static_cast<uint8_t>(GetRangedAttribute(node, "willqos", FWillQos, 0, 2));
    FWillRetain = GetNodeAttribute(node, "willretain", FWillRetain);
    FWillValue = GetNodeAttribute(node, "willvalue", FWillValue);
    FPublishPeriod = GetUInt32Attribute(node, "publishperiod", 0);
}

void TMQTTBroker::SaveSettings(TXmlNode node) const
{
    SetNodeAttribute(node, "host", FHost);
    SetNodeAttribute(node, "port", static_cast<int>(FPort));
    SetNodeAttribute(node, "user", FUser);
    FSecrets.Write(node, "password", FPassword);
    SetNodeAttribute(node, "name", FName);
    SetNodeAttribute(node, "id", FID);
    SetNodeAttribute(node, "desc", FDescription);
    SetNodeAttribute(node, "protocol", FProtocol);
    SetNodeAttribute(node, "reconect_period", FReconnectPeriod);
    SetNodeAttribute(node, "willname", FWillName);
    SetNodeAttribute(node, "willqos", static_cast<int>(FWillQos));
    SetNodeAttribute(node, "willretain", FWillRetain);
    SetNodeAttribute(node, "willvalue", FWillValue);
    SetNodeAttribute(node, "publishperiod", FPublishPeriod);
}

void TMQTTBroker::AddTopicSubscriber(const std::string& topic, TTag* tag, uint8_t qos)
{
    // Tags on the same topic share one entry, so Subscribe asks for the topic once, with the
    // entry's QoS.
    TMQTTTopic* entry = FTopics.GetTopicIfNotExistsCreate(topic);
    entry->SubscribeTags().Add(tag);
    entry->SetQOS(qos);
}

// ---- the polling thread ----

void TMQTTBroker::Start()
{
    // Freed even when the broker is no longer in use, so that Loop and Readiness then see no
    // client.
    FClient.reset();
    if (!FInUse)
        return;
    // The source of an earlier Start can still be registered: one that could not make its client
    // leaves it in place, with the error line in it.
    if (FBuffLogSource)
        RemoveLogsSource(FBuffLogSource);
    FBuffLogSource = std::make_shared<TLogsSource>(FName);
    AddLogsSource(FBuffLogSource);

    SetState(mqttNoneState);
    FWriteList.Clear();
    FCapFull = false;
    FCapRefused = 0;
    FOversized.clear();
    // The devices started before the brokers and finished what they held.
    FIncoming.CancelFlag().store(false, std::memory_order_release);
    FIncoming.FreeReadyTasks();
    {
        auto lock = LockCritSection(FLock);
        FEvents.clear();
    }
    FLookup.reset();
    FReconnectTime = 0;

    std::unique_ptr<TMQTTClient> client;
    try {
        client = std::make_unique<TMQTTClient>(static_cast<IMQTTClientEvents&>(*this), FID);
    } catch (const EMQTTClientError& e) {
        LogError("Ошибка при создании клиента MQTT", e.Code());
        // FClient stays null, which turns Loop and Stop into no-ops and makes Readiness answer
        // NoClient until the next Start.
        return;
    }
    // MQTT carries the password and the will as bytes: they go in the ANSI code page.
    if (!FUser.empty())
        if (const int result = client->SetCredentials(FUser, Utf8ToAnsi(FPassword)))
            LogError("Ошибка при установке имени пользователя и пароля", result);
    if (const int result = client->SetWill(FWillName, Utf8ToAnsi(FWillValue), FWillQos, FWillRetain))
        LogError("Ошибка при установке последней воли", result);
    client->SetConfirmFilter(ConfirmFilter());
    // Stored before the network thread starts, because the callbacks use FClient to subscribe. The
    // credentials, the will and the filter are likewise set by then.
    FClient = std::move(client);
    FClient->Start();
}

void TMQTTBroker::Loop()
{
    if (!FInUse || !FClient)
        return;
    // Applied first so that the switch acts on the latest state: a disconnect reported since the
    // last pass can lead to a reconnect in this one, if the period is over.
    ApplyEvents();
    switch (State()) {
    case mqttNoneState: Connect(); break;
    case mqttDisconnected: Reconnect(); break;
    case mqttConnecting: ContinueConnect(); break;
    case mqttConnected:
    case mqttDisconnecting: break;
    }
    CheckUnsentCap();
    ProcessMessages();
    FIncoming.FullDevices().Flush(TickCount64());
}

void TMQTTBroker::Stop()
{
    if (!FClient)
        return;
    Log("Отключение от брокера");
    // From here Connected is false, so Readiness and SendWhenReady take no more values.
    SetState(mqttDisconnecting);
    FIncoming.FullDevices().FlushAll();
    FIncoming.CancelFlag().store(true, std::memory_order_release);
    FLookup.reset();
    FClient->Stop();
    {
        // The network thread has ended, so nothing is added any more. Only a disconnect is
        // applied: going through ApplyEvents could let a late Connected event turn the state back
        // to connected and start publishing.
        auto lock = LockCritSection(FLock);
        for (const TClientEvent& event : FEvents)
            if (event.Kind == TClientEvent::Disconnected)
                SetState(mqttDisconnected);
        FEvents.clear();
    }
    FClient.reset();
    // Removed last, so that lines the callbacks log while the client stops still reach the source.
    if (FBuffLogSource) {
        RemoveLogsSource(FBuffLogSource);
        FBuffLogSource.reset();
    }
}

uint64_t TMQTTBroker::NextLoopTime(uint64_t now) const
{
    // Looked at again this often while it has no event to wait for.
    static constexpr uint64_t kWatch = 10; // ms
    if (!FInUse || !FClient)
        return UINT64_MAX;
    uint64_t next = UINT64_MAX;
    switch (State()) {
    case mqttNoneState:
    case mqttDisconnected:
        // Agrees with ReconnectDue: an attempt at tick 100000 with a period of 60000 is due again
        // at 160000. A negative period counts as 0 here; converted to unsigned it would give a
        // wrong time.
        next = FReconnectTime + static_cast<uint64_t>(std::max<int64_t>(FReconnectPeriod, 0));
        break;
    // A running lookup has to be polled. Once it is gone the request is with the client, whose
    // callbacks wake a pass.
    case mqttConnecting: next = FLookup ? now + kWatch : UINT64_MAX; break;
    // The unsent count falls without an event, so it is watched until the episode can end.
    case mqttConnected: next = Full() ? now + kWatch : UINT64_MAX; break;
    case mqttDisconnecting: break;
    }
    // A burst of values dropped for a full device is told once it is over.
    return std::min(next, FIncoming.FullDevices().NextFlush());
}

bool TMQTTBroker::ReconnectDue() const
{
    // The difference is taken unsigned and compared signed, so a negative period is due at once.
    return static_cast<int64_t>(TickCount64() - FReconnectTime) >= FReconnectPeriod;
}

void TMQTTBroker::Connect()
{
    if (!ReconnectDue())
        return;
    // Stamped when the attempt begins, not when it fails: an attempt that took longer than the
    // period is followed by the next without a pause.
    FReconnectTime = TickCount64();
    Log("Подключение к брокеру");
    SetState(mqttConnecting);
    // The name is looked up here, off the network thread, so that the
    // library never waits for a name server and a stop never waits for it.
    FLookupIPv6 = false;
    FLookup = std::make_unique<THostLookup>(FHost, false);
    // The lookup may already be done; otherwise the coming passes carry on from here.
    ContinueConnect();
}

void TMQTTBroker::ContinueConnect()
{
    // Without a lookup the connect request has already been handed over, and only an event moves
    // the state on.
    if (!FLookup || !FLookup->Done())
        return;
    const std::string address = FLookup->Address();
    // The first empty answer starts the IPv6 lookup, the second gives up. The error text logged
    // below is therefore that of the IPv6 lookup.
    if (address.empty() && !FLookupIPv6) {
        FLookupIPv6 = true;
        FLookup = std::make_unique<THostLookup>(FHost, true);
        return;
    }
    if (address.empty()) {
        Log(std::string(kConnectError) + ": " + Quoted(FLookup->ErrorText()));
        FLookup.reset();
        // Back to the first-connect state, so that the next attempt looks the name up again, once
        // the period has passed.
        SetState(mqttNoneState);
        return;
    }
    FLookup.reset();
    FClient->RequestConnect(address, FPort);
}

// Makes no name lookup. Once a connect call has succeeded, the state returns here after each loss
// or failed attempt, and the host is looked up again only after the next Start.
void TMQTTBroker::Reconnect()
{
    if (!ReconnectDue())
        return;
    FReconnectTime = TickCount64();
    Log("Переподключение к брокеру");
    SetState(mqttConnecting);
    FClient->RequestReconnect();
}

void TMQTTBroker::ApplyEvents()
{
    std::vector<TClientEvent> events;
    {
        auto lock = LockCritSection(FLock);
        // Swapped out so that the events are applied without the lock; the network thread is then
        // not held up in PushEvent while the publisher works.
        events.swap(FEvents);
    }
    for (const TClientEvent& event : events) {
        switch (event.Kind) {
        case TClientEvent::ConnectCalled:
            // A successful call only means that the attempt is under way: the state stays
            // connecting until the broker's answer. A failed one goes back to the state it was
            // made from, so the same kind of attempt is repeated.
            if (event.Code != 0)
                SetState(event.Reconnect ? mqttDisconnected : mqttNoneState);
            break;
        case TClientEvent::Connected:
            if (event.Code == 0) {
                SetState(mqttConnected);
                // Told after the state is set, so that the publisher already finds the broker
                // connected.
                if (TMQTTPublisher* publisher = GetMQTTPublisher())
                    publisher->BrokerConnected(FTags);
            } else {
                SetState(mqttDisconnected);
            }
            break;
        case TClientEvent::Disconnected: SetState(mqttDisconnected); break;
        case TClientEvent::Lost: ApplyLost(event.Messages); break;
        case TClientEvent::Confirmed:
            if (TMQTTPublisher* publisher = GetMQTTPublisher())
                publisher->MessagesConfirmed(event.Messages.Cookies);
            break;
        }
    }
}

bool TMQTTBroker::Full() const
{
    // During an episode the broker stays full below the limit too: after reaching 20000 it still
    // refuses at 18000.
    return FCapFull || (FClient && FClient->PendingMessages() >= kMaxPendingMessages);
}

// Zero for the whole of an episode: with 18000 waiting it gives 0 and not 2000, so nothing is sent
// before the count is down to kResumePending.
int64_t TMQTTBroker::Room() const
{
    if (!FClient || Full())
        return 0;
    return kMaxPendingMessages - FClient->PendingMessages();
}

// Reaching 20000 begins an episode, 15001 still continues it and 15000 ends it. Without a client
// the count is 0, which ends it as well. Both Loop and Readiness come here, so an episode can turn
// between two messages of one pass.
bool TMQTTBroker::CheckUnsentCap()
{
    const int64_t pending = FClient ? FClient->PendingMessages() : 0;
    if (!FCapFull) {
        if (pending < kMaxPendingMessages)
            return false;
        BeginCapEpisode(pending);
        return true;
    }
    if (pending > kResumePending)
        return true;
    EndCapEpisode();
    return false;
}

void TMQTTBroker::BeginCapEpisode(int64_t pending)
{
    FCapFull = true;
    FCapRefused = 0;
    LogAlways("Очередь неотправленных сообщений заполнена (ждут отправки: " + std::to_string(pending) +
              "), новые значения тегов не отправляются до её освобождения");
}

void TMQTTBroker::EndCapEpisode()
{
    FCapFull = false;
    const std::string refused = std::to_string(FCapRefused);
    // The count falls either because the messages were sent or because a lost connection dropped
    // them; the state tells which line is true.
    if (Connected())
        LogAlways("Отправка сообщений возобновлена, не отправлено значений: " + refused);
    else
        LogAlways("Связь с брокером потеряна, неотправленные сообщения сброшены, не отправлено значений: " + refused);
}

// Checks from the most lasting obstacle to the most passing one, so a broker that is away is not
// reported as full and its values are not counted as refused.
TMQTTReadiness TMQTTBroker::Readiness(bool refusedBefore)
{
    if (!FClient)
        return TMQTTReadiness::NoClient;
    if (!Connected())
        return TMQTTReadiness::Away;
    if (CheckUnsentCap()) {
        // Counted once it is replaced: the value the tag holds when the
        // cap lifts goes out then.
        if (refusedBefore)
            ++FCapRefused;
        return TMQTTReadiness::Full;
    }
    return TMQTTReadiness::Ready;
}

// Uses FClient without a check: call it only after Readiness has answered Ready, on the same
// thread.
TMQTTSendOutcome TMQTTBroker::Send(const TMQTTOutgoing& message)
{
    // A tag a lost connection took along is confirmed in a probe window;
    // a stronger suspect leaves alone, so that the next loss is known to be
    // its own or not.
    const TConfirmation confirmation = message.Suspicion == mqttsAlone   ? TConfirmation::Alone
                                       : message.Suspicion == mqttsProbe ? TConfirmation::Told
                                                                         : TConfirmation::WithBatch;
    // No message number asked for: nothing here needs it.
    const int result = FClient->Publish(nullptr, message.Topic, message.Payload, message.Length, message.Qos,
                                        message.Retain, PublishWakesDeferred(), message.TopicChecked,
                                        TPublishTrack{message.Tag, confirmation});
    if (result == 0)
        return {};
    // A passing failure, to be tried again later; any other code is a refusal and carries a text
    // for the log.
    if (TMQTTClient::PublishLater(result))
        return {TMQTTSendResult::Later, {}};
    return {TMQTTSendResult::Refused, ShortInfo() + " - Ошибка при публикации тега \"" +
                                          std::string(message.Tag->FullName()) + "\": " + Quoted(MQTTErrorText(result))};
}

// False only means that this short way was not taken; no reason is given and nothing is logged or
// counted. A message with suspicion is left to Send, which can ask for its confirmation.
bool TMQTTBroker::SendWhenReady(const TMQTTOutgoing& message)
{
    // No cap episode to end or begin: Readiness would only say Ready.
    if (!FClient || FCapFull || !Connected() || message.Qos != 0 || message.Suspicion != mqttsNone)
        return false;
    return FClient->PublishWhenRoom(message.Topic, message.Payload, message.Length, message.Retain,
                                    PublishWakesDeferred(), message.TopicChecked, message.Tag, kMaxPendingMessages);
}

// The publisher decides which tags to hold back; each tag it returns gets one line, logged
// whatever the settings.
void TMQTTBroker::ApplyLost(const TLostMessages& lost)
{
    TMQTTPublisher* publisher = GetMQTTPublisher();
    if (!publisher)
        return;
    // Only a message that left alone is known to be the one the broker
    // dropped the connection for.
    void* blamed = lost.FirstWrittenAlone ? lost.FirstWritten : nullptr;
    for (TTag* tag : publisher->MessagesLost(lost.Told, lost.Cookies, blamed, FPublishPeriod))
        LogAlways("Соединение с брокером " + std::to_string(TMQTTPublisher::kLossesBeforeHold) +
                  " раза подряд потеряно после публикации тега " + Quoted(std::string(tag->FullName())) +
                  " в топик " + Quoted(tag->MQTTTopic()) +
                  ": тег не публикуется, пока не изменятся его значение, топик или настройки брокера");
}

std::string TMQTTBroker::ConfirmFilter() const
{
    // If a tag already uses the default filter, "/1" is appended to it, then "/2", until the name
    // is free. Otherwise the confirming round trips would mix with that tag's messages.
    std::string filter = TMQTTClient::kDefaultConfirmFilter;
    for (int n = 1; FTopics.GetTopic(filter); ++n)
        filter = std::string(TMQTTClient::kDefaultConfirmFilter) + "/" + std::to_string(n);
    return filter;
}

void TMQTTBroker::FlushPublished()
{
    if (FClient)
        FClient->FlushPublished();
}

// ---- received messages ----

void TMQTTBroker::ProcessMessages()
{
    // In other states the queue is left alone; a lost connection empties it in ClientDisconnected.
    if (State() == mqttConnected) {
        // Taken out at once, so that the network thread never waits for the
        // device lock; what comes meanwhile waits for the next pass.
        uint64_t dropped = 0;
        // The count covers messages pushed out of the bounded queue, so an overflow gives one line
        // per pass and not one per message.
        std::vector<std::unique_ptr<TMQTTMessage>> messages = FWriteList.TakeAll(dropped);
        if (dropped != 0)
            LogAlways("Очередь принятых сообщений переполнена, отброшено самых старых сообщений: " +
                      std::to_string(dropped));
        // A (re)connection the network thread reported before these messages
        // came is applied first, so that they meet the tags' reset state.
        ApplyEvents();
        if (FMessagesHandler) {
            for (const auto& message : messages)
                FMessagesHandler(*this, *message);
        } else if (!messages.empty()) {
            // Skipped when nothing came, so a quiet pass does not take the device lock.
            FIncoming.Apply(FTopics, messages);
        }
    }
    FIncoming.FreeReadyTasks();
}

// ---- the network thread ----

void TMQTTBroker::PushEvent(TClientEvent event)
{
    {
        auto lock = LockCritSection(FLock);
        FEvents.push_back(std::move(event));
    }
    // Woken after the lock is released, so that the pass does not run straight into it.
    WakePollingPass();
}

void TMQTTBroker::ClientConnectCalled(bool reconnect, int result)
{
    // Logged here: the text of a system error comes from this thread's errno.
    if (result != 0)
        LogError(reconnect ? kReconnectError : kConnectError, result);
    // Queued on success too; ApplyEvents leaves the state as it is for code 0.
    PushEvent({TClientEvent::ConnectCalled, reconnect, result});
}

void TMQTTBroker::ClientConnected(int code)
{
    if (code != 0) {
        // A refusal (bad credentials, a refused client ID): no subscriptions.
        Log("Брокер отклонил подключение: " + Quoted(MQTTConnackText(code)));
        PushEvent({TClientEvent::Connected, false, code});
        return;
    }
    Log("Успешное подключение к брокеру");
    // Subscribed before the event is queued: the state is still connecting, so the subscriptions
    // are asked for before the polling thread starts publishing over this connection.
    Subscribe();
    PushEvent({TClientEvent::Connected, false, 0});
}

void TMQTTBroker::ClientDisconnected(int code)
{
    // What came over the lost connection is never applied; emptied before
    // the line, so that whoever reads the line finds it gone.
    FWriteList.Clear();
    const std::string line = "Отключение от брокера (reason is " + MQTTErrorText(code) + ")";
    // A loss is told whatever the setting; our own closing is not a loss.
    if (code != 0)
        LogAlways(line);
    else
        Log(line);
    // The state is not set here, as only the polling thread changes it; until its next pass
    // Connected can still be true.
    PushEvent({TClientEvent::Disconnected, false, code});
}

void TMQTTBroker::ClientMessagesLost(TLostMessages lost)
{
    TClientEvent event{TClientEvent::Lost};
    event.Messages = std::move(lost);
    PushEvent(std::move(event));
}

void TMQTTBroker::ClientMessagesConfirmed(const std::vector<void*>& cookies)
{
    TClientEvent event{TClientEvent::Confirmed};
    // Copied, because the event is applied after this call has returned.
    event.Messages.Cookies = cookies;
    PushEvent(std::move(event));
}

void TMQTTBroker::ClientMessage(int mid, const char* topic, const void* payload, int payloadlen, int qos,
                                bool retain)
{
    Log("Получение данных от брокера, топик: " + Quoted(topic ? topic : "") +
        ", кол-во байт: " + std::to_string(payloadlen));
    // Checked before the payload is copied into a message: 1048576 bytes still pass, 1048577 do
    // not.
    if (payloadlen > kMaxMessageSize) {
        DropOversized(topic, payloadlen);
        return;
    }
    // A message without payload (a retained message removed) carries no value.
    if (payloadlen != 0 && payload) {
        auto message = std::make_unique<TMQTTMessage>(mid, topic, payload, payloadlen, qos, retain);
        if (message->Valid()) {
            FWriteList.Push(std::move(message));
            WakePollingPass();
        }
    }
}

void TMQTTBroker::DropOversized(const char* topic, int payloadlen)
{
    // Network thread only. The map stays small: topics are forgotten in
    // bulk, which at worst logs a burst twice.
    static constexpr size_t kMaxTopics = 1024;
    const uint64_t now = TickCount64();
    const std::string name = topic ? topic : "";
    auto found = FOversized.find(name);
    // Each message moves the time forward, so ones arriving every 9 seconds stay a single burst
    // however long they go on; a gap of 10 seconds begins a new one. Decided before the clear
    // below, which invalidates the iterator.
    const bool newBurst = found == FOversized.end() || now - found->second >= kOversizeBurstGap;
    if (found == FOversized.end() && FOversized.size() >= kMaxTopics)
        FOversized.clear();
    FOversized[name] = now;
    if (newBurst)
        LogAlways("Сообщение топика " + Quoted(name) + " размером " + std::to_string(payloadlen) +
                  " байт больше предела " + std::to_string(kMaxMessageSize) + " байт и отброшено");
}

void TMQTTBroker::ClientClosing() { Unsubscribe(); }

void TMQTTBroker::ClientWaitFailed(int error)
{
    Log("Соединение с брокером не может продолжаться: " + Quoted(SysErrorMessage(error)));
}

// A QoS of -1 takes every topic, for unsubscribing.
std::vector<std::string> TMQTTBroker::TopicFilters(int qos, bool logInvalid) const
{
    std::vector<std::string> filters;
    for (int i = 0; i < FTopics.Count(); ++i) {
        const TMQTTTopic* topic = FTopics.GetItem(i);
        if (qos >= 0 && topic->QOS() != qos)
            continue;
        // One bad filter would make the library refuse the whole group.
        if (const int check = TMQTTClient::CheckSubscription(topic->Topic())) {
            if (logInvalid)
                LogError("Ошибка при подключении подписки топика " + Quoted(topic->Topic()), check);
            continue;
        }
        filters.push_back(topic->Topic());
    }
    return filters;
}

void TMQTTBroker::Subscribe()
{
    // The topics are made before the polling thread starts and stay as they
    // are while it runs, so the network thread reads them without a lock.
    if (FTopics.Count() == 0)
        return;
    // One request per QoS, since SubscribeMultiple takes a single QoS for its whole list. A group
    // that fails is logged and the others are still asked for.
    for (int qos = 0; qos <= 2; ++qos) {
        const std::vector<std::string> filters = TopicFilters(qos, true);
        if (filters.empty())
            continue;
        if (const int result = FClient->SubscribeMultiple(filters, qos))
            LogError("Ошибка при подключении подписки списка топиков с Qos = " + std::to_string(qos), result);
    }
}

void TMQTTBroker::Unsubscribe()
{
    // Invalid filters are skipped silently here; Subscribe has already logged them.
    const std::vector<std::string> filters = TopicFilters(-1, false);
    if (!filters.empty())
        FClient->UnsubscribeMultiple(filters);
}

// ---- log ----

void TMQTTBroker::Log(const std::string& text) const
{
    const std::string line = ShortInfo() + " - " + text;
    if (FBuffLogSource)
        FBuffLogSource->AddLog(std::make_shared<TMQTTLogRecord>(FName, line));
    if (AppSettings().savemqtt)
        AddAppLog(line);
}

void TMQTTBroker::LogAlways(const std::string& text) const
{
    Log(text);
    // Log has already written the line when "savemqtt" is on, so it is added only when the setting
    // is off and appears once either way.
    if (!AppSettings().savemqtt)
        AddAppLog(ShortInfo() + " - " + text);
}

void TMQTTBroker::LogError(const std::string& text, int code) const
{
    Log(text + ": " + Quoted(MQTTErrorText(code)));
}

} // namespace quarn
