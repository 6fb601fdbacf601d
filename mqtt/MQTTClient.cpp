#include "mqtt/MQTTClient.h"

#include "foundation/AuxilThread.h"
#include "mqtt/HeldPublishes.h"
#include "mqtt/MQTTLibrary.h"
#include "mqtt/PublishPacket.h"
#include "platform/HandleWait.h"
#include "platform/KeptConnection.h"
#include "platform/Process.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mosquitto.h>

namespace quarn {

namespace {

using Clock = TMQTTClient::Clock;

// Callbacks run inside C code of the library: nothing may leave them.
template <class TCall>
void Guarded(const char* what, TCall&& call) noexcept
{
    try {
        call();
    } catch (const std::exception& e) {
        ReportThreadError("MQTT", std::string(what) + ": " + e.what());
    } catch (...) {
        ReportThreadError("MQTT", what);
    }
}

std::vector<char*> TopicPointers(const std::vector<std::string>& topics)
{
    std::vector<char*> pointers;
    pointers.reserve(topics.size());
    for (const std::string& topic : topics)
        pointers.push_back(const_cast<char*>(topic.c_str()));
    return pointers;
}

} // namespace

struct TMQTTClientCallbacks {
    static void OnConnect(mosquitto*, void* user, int code, int, const mosquitto_property*)
    {
        auto* client = static_cast<TMQTTClient*>(user);
        Guarded("connect callback", [&] {
            client->FAccepted = code == 0;
            // A new session: what was queued for the old one is gone.
            client->DropBatches();
            client->ReportLost();
            client->FPending.store(0, std::memory_order_release);
            client->FSessionOpen.store(code == 0, std::memory_order_release);
            client->FEvents.ClientConnected(code);
        });
    }
    static void OnDisconnect(mosquitto*, void* user, int code, const mosquitto_property*)
    {
        auto* client = static_cast<TMQTTClient*>(user);
        Guarded("disconnect callback", [&] {
            client->FAccepted = false;
            client->FSessionOpen.store(false, std::memory_order_release);
            // The loss is told before what it took along.
            client->FEvents.ClientDisconnected(code);
            client->DropBatches();
            client->ReportLost();
        });
    }
    static void OnPublish(mosquitto*, void* user, int mid, int, const mosquitto_property*)
    {
        auto* client = static_cast<TMQTTClient*>(user);
        client->Uncount(1);
        Guarded("publish callback", [&] {
            std::vector<int>& window = client->FProbeMids;
            const auto probe = std::find(window.begin(), window.end(), mid);
            const bool windowEnds = probe != window.end() && window.size() == 1;
            if (probe != window.end())
                window.erase(probe);
            std::vector<void*> confirmed;
            TAcknowledgement acknowledgement = TAcknowledgement::Waiting;
            {
                std::lock_guard guard(client->FJournalLock);
                acknowledgement = client->FJournal.Acknowledge(mid, confirmed);
            }
            // A message that left alone ends its window once the broker
            // answers a packet after it.
            if (windowEnds &&
                !(acknowledgement == TAcknowledgement::RoundTrip && client->RequestConfirmation(true)))
                client->ProbeConfirmed();
            if (!confirmed.empty())
                client->FEvents.ClientMessagesConfirmed(confirmed);
        });
    }
    static void OnUnsubscribe(mosquitto*, void* user, int mid, const mosquitto_property*)
    {
        auto* client = static_cast<TMQTTClient*>(user);
        Guarded("unsubscribe callback", [&] { client->Confirmed(mid); });
    }
    static void OnMessage(mosquitto*, void* user, const mosquitto_message* message, const mosquitto_property*)
    {
        auto* client = static_cast<TMQTTClient*>(user);
        Guarded("message callback", [&] {
            client->FEvents.ClientMessage(message->mid, message->topic, message->payload, message->payloadlen,
                                          message->qos, message->retain);
        });
    }
};

TMQTTClient::TMQTTClient(IMQTTClientEvents& events, const std::string& clientId, int keepAlive)
    : FEvents(events), FClientId(clientId), FKeepAlive(keepAlive)
{
    InitMQTTLibrary();
    errno = 0;
    FHandle = MakeHandle();
    if (!FHandle)
        throw EMQTTClientError("mosquitto_new", errno == ENOMEM ? MOSQ_ERR_NOMEM : MOSQ_ERR_INVAL);
}

TMQTTClient::~TMQTTClient()
{
    ForgetHeld(*this);
    Stop();
    mosquitto_destroy(FHandle);
}

mosquitto* TMQTTClient::MakeHandle()
{
    mosquitto* handle = mosquitto_new(FClientId.empty() ? nullptr : FClientId.c_str(), true, this);
    if (!handle)
        return nullptr;
    // Packets queued by other threads are written by our thread, never by the caller.
    mosquitto_threaded_set(handle, true);
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Every QoS 1 and 2 message is written at once (our own cap bounds
    // them), so that it has its place in the stream when it is published.
    mosquitto_int_option(handle, MOSQ_OPT_SEND_MAXIMUM, UINT16_MAX);
    mosquitto_connect_v5_callback_set(handle, &TMQTTClientCallbacks::OnConnect);
    mosquitto_disconnect_v5_callback_set(handle, &TMQTTClientCallbacks::OnDisconnect);
    mosquitto_message_v5_callback_set(handle, &TMQTTClientCallbacks::OnMessage);
    mosquitto_publish_v5_callback_set(handle, &TMQTTClientCallbacks::OnPublish);
    mosquitto_unsubscribe_v5_callback_set(handle, &TMQTTClientCallbacks::OnUnsubscribe);
    // Accepted once already, so they are accepted again.
    if (FCredentials)
        mosquitto_username_pw_set(handle, FCredentials->first.c_str(), FCredentials->second.c_str());
    if (FWill)
        mosquitto_will_set_v5(handle, FWill->Topic.c_str(), static_cast<int>(FWill->Payload.size()),
                              FWill->Payload.data(), FWill->Qos, FWill->Retain, nullptr);
    return handle;
}

int TMQTTClient::SetCredentials(const std::string& user, const std::string& password)
{
    const int result = mosquitto_username_pw_set(FHandle, user.c_str(), password.c_str());
    if (result == MOSQ_ERR_SUCCESS)
        FCredentials.emplace(user, password);
    return result;
}

int TMQTTClient::SetWill(const std::string& topic, const std::string& payload, int qos, bool retain)
{
    mosquitto_will_clear(FHandle);
    FWill.reset();
    if (topic.empty() || payload.empty())
        return MOSQ_ERR_SUCCESS;
    const int result = mosquitto_will_set_v5(FHandle, topic.c_str(), static_cast<int>(payload.size()),
                                             payload.data(), qos, retain, nullptr);
    if (result == MOSQ_ERR_SUCCESS)
        FWill = TWill{topic, payload, qos, retain};
    return result;
}

void TMQTTClient::Start()
{
    std::lock_guard guard(FLock);
    if (FThread.joinable() || FStopping)
        return;
    FThread = StartThread([this] { Run(); });
}

void TMQTTClient::RequestConnect(const std::string& address, uint16_t port)
{
    {
        std::lock_guard guard(FLock);
        FRequest = TRequest{false, address, port};
    }
    Wake();
}

void TMQTTClient::RequestReconnect()
{
    {
        std::lock_guard guard(FLock);
        FRequest = TRequest{true, std::string(), 0};
    }
    Wake();
}

void TMQTTClient::Stop()
{
    {
        std::lock_guard guard(FLock);
        FStopping = true;
    }
    Wake();
    if (FThread.joinable())
        FThread.join();
}

void TMQTTClient::Wake()
{
    if (!FWoken.exchange(true, std::memory_order_acq_rel))
        FWakeup.Signal();
}

bool TMQTTClient::HasSocket() const { return mosquitto_socket(FHandle) >= 0; }

void TMQTTClient::Run()
{
    SetCurrentThreadName("MQTT client");
    Guarded("network thread", [this] {
        for (;;) {
            // Cleared before anything is looked at: whatever comes from
            // now on signals again and ends the next wait at once. Read
            // only when a signal may be there (a Wake since the last look,
            // or a wait that ended on it): most steps end on the socket.
            if (FWoken.exchange(false, std::memory_order_acq_rel) || FWakeupSeen)
                FWakeup.Clear();
            FWakeupSeen = false;
            std::optional<TRequest> request;
            {
                std::lock_guard guard(FLock);
                if (FStopping)
                    break;
                request.swap(FRequest);
            }
            if (request) {
                const int result = Connect(*request);
                // The library counts its keep-alive from the connect call.
                FLastRead = FLastWrite = Clock::now();
                // The library opens its socket without close-on-exec.
                if (const int socket = mosquitto_socket(FHandle); socket >= 0)
                    SetCloseOnExec(socket);
                FEvents.ClientConnectCalled(request->Reconnect, result);
            }
            Step();
        }
    });
    Guarded("closing", [this] { Close(); });
}

int TMQTTClient::Connect(const TRequest& request)
{
    if (!request.Reconnect) {
        FAddress = request.Address;
        FPort = request.Port;
    }
    if (FHandleUsed) {
        // The library would send the QoS 1 and 2 messages of the last
        // connection again; the owner sends what it still wants to.
        errno = 0;
        mosquitto* fresh = MakeHandle();
        if (!fresh)
            return errno == ENOMEM ? MOSQ_ERR_NOMEM : MOSQ_ERR_INVAL;
        std::unique_lock lock(FHandleLock);
        mosquitto_destroy(FHandle);
        FHandle = fresh;
    }
    FHandleUsed = true;
    if (FAddress.empty())
        return MOSQ_ERR_INVAL;
    return mosquitto_connect_async(FHandle, FAddress.c_str(), FPort, FKeepAlive);
}

void TMQTTClient::Step()
{
    const int socket = mosquitto_socket(FHandle);
    if (socket < 0) {
        // Nothing to keep alive: only a request or the stop brings work.
        FWakeup.Wait(-1);
        FWakeupSeen = true;
        return;
    }
    int error = 0;
    const unsigned events = WaitHandle(socket, true, WantWrite(), &FWakeup, KeepAliveWait(Clock::now()), error);
    if (error != 0 || (events & seWoken))
        FWakeupSeen = true;
    if (error != 0) {
        if (!FWaitFailed)
            FEvents.ClientWaitFailed(error);
        FWaitFailed = true;
        // No spinning while the wait keeps failing.
        std::this_thread::sleep_for(std::chrono::milliseconds(kLoopStep));
        return;
    }
    FWaitFailed = false;
    // Each call closes the socket itself on a failure and reports it
    // through the disconnect callback.
    // Woken: most likely by a message, and the socket has room most of the time.
    const bool write = (events & (seWritable | seWoken)) != 0;
    if (events & (seReadable | seHangup))
        ReadAvailable(socket, write);
    if (write && HasSocket())
        Write();
    // Keep-alive: a ping when due, and the end of a connection whose
    // broker stays silent (also one that never answers CONNECT).
    if (HasSocket()) {
        const bool due = KeepAliveWait(Clock::now()) == 0;
        mosquitto_loop_misc(FHandle);
        // The library has pinged and counts both times from now, or has
        // given the connection up.
        if (due)
            FLastRead = FLastWrite = Clock::now();
    }
}

void TMQTTClient::ReadAvailable(int socket, bool writeFollows)
{
    // The library reads one packet a call. All that came is read before
    // anything is written: a broker that drops the connection answered
    // what came before the message it dropped it for, and a write that
    // meets the closed connection would close the socket with those
    // answers unread. With no write to follow, the next wait tells whether
    // more came: most steps read a single answer, and a look for more
    // would be a system call that finds nothing.
    for (int packets = 0; packets < kReadsPerStep; ++packets) {
        mosquitto_loop_read(FHandle, 1);
        FLastRead = Clock::now();
        if (!writeFollows)
            break;
        int error = 0;
        if (mosquitto_socket(FHandle) != socket ||
            !(WaitHandle(socket, true, false, nullptr, 0, error) & (seReadable | seHangup)))
            break;
    }
}

int TMQTTClient::KeepAliveWait(Clock::time_point now) const
{
    if (FKeepAlive <= 0)
        return -1;
    // The library acts once its clock, in whole seconds, has passed the
    // keep-alive since it last read or wrote; both times are taken after
    // the library's own, so by then it surely acts.
    const Clock::time_point due = std::min(FLastRead, FLastWrite) + std::chrono::seconds(FKeepAlive);
    if (now >= due)
        return 0;
    // Rounded up, so that the wait never ends just short of it.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void TMQTTClient::Close()
{
    // A connection the broker has not accepted yet is simply dropped.
    if (!HasSocket() || !FAccepted)
        return;
    FEvents.ClientClosing();
    // The library closes the socket once DISCONNECT has left; the messages
    // published before the stop leave ahead of it, later ones are dropped
    // as the library drops what is queued after DISCONNECT.
    FClosing = true;
    TakeRestOfBatch();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseWait);
    const auto left = [&deadline] {
        return std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    };
    // The broker may still answer (the unsubscription above, a round trip,
    // an acknowledgement) or send messages: the connection outlives the
    // library's close until the broker has read the DISCONNECT and closed.
    TKeptConnection kept;
    bool disconnecting = false;
    while (HasSocket()) {
        if (!disconnecting && !Writing()) {
            kept.Keep(mosquitto_socket(FHandle));
            mosquitto_disconnect(FHandle);
            disconnecting = true;
        }
        if (left() <= 0)
            break;
        int error = 0;
        const int socket = mosquitto_socket(FHandle);
        // Once disconnecting, the library takes an answer it reads (an
        // UNSUBACK, say) as a protocol error and closes without writing the
        // DISCONNECT.
        const unsigned events = WaitHandle(socket, !disconnecting, WantWrite(), nullptr,
                                           static_cast<int>(std::min<long long>(left(), 20)), error);
        if (error != 0)
            break;
        if (!disconnecting && (events & (seReadable | seHangup)))
            mosquitto_loop_read(FHandle, 1);
        if ((events & seWritable) && HasSocket())
            Write();
        // Gone before the DISCONNECT could leave.
        if (disconnecting && (events & seHangup))
            break;
    }
    if (!HasSocket())
        kept.Finish(static_cast<int>(left()));
}

bool TMQTTClient::WantWrite()
{
    return mosquitto_want_write(FHandle) || Writing() ||
           (FAccepted && !FClosing && (BatchWaiting() || (ProbesWaiting() && !FProbeBusy)));
}

void TMQTTClient::Write()
{
    const int socket = mosquitto_socket(FHandle);
    if (!Writing()) {
        if (mosquitto_want_write(FHandle)) {
            mosquitto_loop_write(FHandle, 1);
            FLastWrite = Clock::now();
            // A packet of the library's still half written goes on first.
            if (!HasSocket() || mosquitto_want_write(FHandle))
                return;
        }
        if (!FAccepted || FClosing)
            return;
        // A probe window goes first: the others need not wait for it.
        const bool probes = !FProbeBusy && TakeProbes();
        if (!probes && !TakeBatch())
            return;
        // A QoS 1 or 2 message went to the library; it writes it next.
        if (!Writing())
            return;
        FWritingSocket = socket;
    }
    if (socket != FWritingSocket) {
        DropBatches();
        return;
    }
    size_t sent = 0;
    int error = 0;
    const TSocketIo io = SendOnHandle(socket, FWriting.data() + FWritten, FWriting.size() - FWritten, sent, error);
    if (io == TSocketIo::WouldBlock)
        return;
    if (io != TSocketIo::Done) {
        // The library meets the same failure at its next read and reports it.
        DropBatches();
        return;
    }
    FWritten += sent;
    if (!Writing())
        ForgetWritten();
}

bool TMQTTClient::TakeBatch()
{
    FWriting.clear();
    FWritten = 0;
    {
        std::lock_guard guard(FBatchLock);
        FWriting.swap(FBatch);
        FWritingMessages = FBatchMessages;
        FBatchMessages = 0;
        FWritingCookies.swap(FBatchCookies);
        // Taken: the flush has nothing to wake the thread for.
        FWakeOwed.store(false, std::memory_order_release);
        FBatchWaiting.store(false, std::memory_order_release);
    }
    // Journaled outside the batch's lock: publishers do not wait for it.
    {
        std::lock_guard guard(FJournalLock);
        FJournal.AddBatched(FWritingCookies, TConfirmation::WithBatch);
    }
    FWritingCookies.clear();
    if (FWriting.empty())
        return false;
    // One request at a time covers whatever left meanwhile.
    if (FMarkers.empty())
        RequestConfirmation(false);
    return true;
}

bool TMQTTClient::TakeProbes()
{
    std::vector<TProbePublish> window;
    {
        std::lock_guard guard(FBatchLock);
        if (FProbes.empty())
            return false;
        const bool acknowledged = FProbes.front().Qos != 0;
        const size_t size = FProbes.front().Alone ? 1 : static_cast<size_t>(FProbeWindow);
        while (!FProbes.empty() && window.size() < size && (FProbes.front().Qos != 0) == acknowledged &&
               (window.empty() || !FProbes.front().Alone)) {
            window.push_back(std::move(FProbes.front()));
            FProbes.pop_front();
        }
        FProbesWaiting.store(!FProbes.empty(), std::memory_order_release);
    }
    const TConfirmation confirmation = window.size() == 1 ? TConfirmation::Alone : TConfirmation::Told;
    if (window.front().Qos == 0) {
        std::vector<void*> cookies;
        FWriting.clear();
        FWritten = 0;
        for (TProbePublish& probe : window) {
            cookies.push_back(probe.Cookie);
            FWriting.insert(FWriting.end(), probe.Packet.begin(), probe.Packet.end());
        }
        FWritingMessages = static_cast<int64_t>(window.size());
        {
            std::lock_guard guard(FJournalLock);
            FJournal.AddBatched(cookies, confirmation);
        }
        RequestConfirmation(true);
        return true;
    }
    std::vector<void*> confirmed;
    bool roundTrip = false;
    for (TProbePublish& probe : window) {
        int mid = 0;
        const int result =
            mosquitto_publish_v5(FHandle, &mid, probe.Topic.c_str(), static_cast<int>(probe.Payload.size()),
                                 probe.Payload.data(), probe.Qos, probe.Retain, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            // It passed the checks: only a lost connection or no memory
            // refuse it, and the connection's end reports it.
            Uncount(1);
            std::lock_guard guard(FBatchLock);
            FDropped.push_back(probe.Cookie);
            continue;
        }
        std::lock_guard guard(FJournalLock);
        const TAcknowledgement acknowledgement = FJournal.AddAcknowledged(probe.Cookie, mid, confirmation, confirmed);
        roundTrip = roundTrip || acknowledgement == TAcknowledgement::RoundTrip;
        if (acknowledgement == TAcknowledgement::Waiting)
            FProbeMids.push_back(mid);
    }
    FProbeBusy = !FProbeMids.empty();
    if (!FProbeBusy && !(roundTrip && RequestConfirmation(true)))
        ProbeConfirmed();
    if (!confirmed.empty())
        FEvents.ClientMessagesConfirmed(confirmed);
    return true;
}

void TMQTTClient::ProbeConfirmed()
{
    FProbeBusy = false;
    FProbeWindow = std::min(FProbeWindow * 2, kMaxProbeWindow);
}

void TMQTTClient::TakeRestOfBatch()
{
    if (!Writing()) {
        FWriting.clear();
        FWritten = 0;
        FWritingSocket = mosquitto_socket(FHandle);
    }
    std::lock_guard guard(FBatchLock);
    for (const TProbePublish& probe : FProbes) {
        if (probe.Qos != 0)
            continue;
        FWriting.insert(FWriting.end(), probe.Packet.begin(), probe.Packet.end());
        ++FWritingMessages;
    }
    FWriting.insert(FWriting.end(), FBatch.begin(), FBatch.end());
    FWritingMessages += FBatchMessages;
    FBatch.clear();
    FBatchMessages = 0;
    FBatchWaiting.store(false, std::memory_order_release);
}

bool TMQTTClient::RequestConfirmation(bool probe)
{
    uint64_t place = 0;
    {
        std::lock_guard guard(FJournalLock);
        place = FJournal.LastBatchedPlace();
    }
    if (!FAccepted || FClosing)
        return false;
    if (place <= FMarkedPlace) {
        // The request under way covers it; its answer ends the window.
        if (FMarkers.empty())
            return false;
        if (probe) {
            FMarkers.back().Probe = true;
            FProbeBusy = true;
        }
        return true;
    }
    // Written with the batch, in the same call: a request written on its
    // own would wait for the acknowledgement of the batch (Nagle).
    if (!Writing()) {
        FWriting.clear();
        FWritten = 0;
        FWritingMessages = 0;
        FWritingSocket = mosquitto_socket(FHandle);
    }
    const uint16_t mid = NextConfirmMid();
    AppendUnsubscribePacket(FWriting, mid, FConfirmFilter);
    FMarkers.push_back({mid, place, probe});
    FMarkedPlace = place;
    FProbeBusy = FProbeBusy || probe;
    return true;
}

uint16_t TMQTTClient::NextConfirmMid()
{
    // Counted down from the top while the library counts its own up from 1,
    // so that the two rarely meet.
    FConfirmMid = FConfirmMid <= 1 ? 65535 : FConfirmMid - 1;
    return static_cast<uint16_t>(FConfirmMid);
}

void TMQTTClient::Confirmed(int mid)
{
    // Another unsubscription (the one at the stop) is not ours.
    const auto found =
        std::find_if(FMarkers.begin(), FMarkers.end(), [mid](const TMarker& marker) { return marker.Mid == mid; });
    if (found == FMarkers.end())
        return;
    // Answered in order: what came before it is covered too.
    const uint64_t place = found->Place;
    const bool probe =
        std::any_of(FMarkers.begin(), found + 1, [](const TMarker& marker) { return marker.Probe; });
    FMarkers.erase(FMarkers.begin(), found + 1);
    if (probe)
        ProbeConfirmed();
    std::vector<void*> confirmed;
    {
        std::lock_guard guard(FJournalLock);
        FJournal.ConfirmUpTo(place, confirmed);
    }
    if (!confirmed.empty())
        FEvents.ClientMessagesConfirmed(confirmed);
    // What left while this one was under way.
    if (FMarkers.empty())
        RequestConfirmation(false);
}

void TMQTTClient::ReportLost()
{
    FMarkers.clear();
    FMarkedPlace = 0;
    // A new connection begins with a window of one.
    FProbeBusy = false;
    FProbeMids.clear();
    FProbeWindow = 1;
    std::vector<void*> dropped;
    {
        std::lock_guard guard(FBatchLock);
        dropped.swap(FDropped);
    }
    TLostMessages lost;
    {
        std::lock_guard guard(FJournalLock);
        lost = FJournal.TakeLost(dropped);
    }
    if (!lost.Cookies.empty() || lost.FirstWritten)
        FEvents.ClientMessagesLost(std::move(lost));
}

void TMQTTClient::Uncount(int64_t messages)
{
    // A new session set the count to 0 meanwhile: it stays there.
    if (FPending.fetch_sub(messages, std::memory_order_acq_rel) - messages < 0)
        FPending.store(0, std::memory_order_release);
}

void TMQTTClient::ForgetWritten()
{
    Uncount(FWritingMessages);
    FWriting.clear();
    FWritten = 0;
    FWritingMessages = 0;
}

void TMQTTClient::DropBatches()
{
    {
        std::lock_guard guard(FBatchLock);
        FBatchDrops.fetch_add(1, std::memory_order_acq_rel);
        for (const TProbePublish& probe : FProbes)
            FDropped.push_back(probe.Cookie);
        FWritingMessages += static_cast<int64_t>(FProbes.size());
        FProbes.clear();
        FProbesWaiting.store(false, std::memory_order_release);
        FDropped.insert(FDropped.end(), FBatchCookies.begin(), FBatchCookies.end());
        FBatchCookies.clear();
        FWritingMessages += FBatchMessages;
        FBatch.clear();
        FBatchMessages = 0;
        FBatchWaiting.store(false, std::memory_order_release);
    }
    ForgetWritten();
}

int TMQTTClient::SubscribeMultiple(const std::vector<std::string>& topics, int qos)
{
    std::vector<char*> pointers = TopicPointers(topics);
    const int result = mosquitto_subscribe_multiple(FHandle, nullptr, static_cast<int>(pointers.size()),
                                                    pointers.data(), qos, 0, nullptr);
    Wake();
    return result;
}

int TMQTTClient::UnsubscribeMultiple(const std::vector<std::string>& topics)
{
    std::vector<char*> pointers = TopicPointers(topics);
    const int result = mosquitto_unsubscribe_multiple(FHandle, nullptr, static_cast<int>(pointers.size()),
                                                      pointers.data(), nullptr);
    Wake();
    return result;
}

int TMQTTClient::Publish(int* mid, const char* topic, const void* payload, int payloadlen, int qos,
                         bool retain, bool wakeLater, bool topicChecked, TPublishTrack track)
{
    if (qos == 0)
        return PublishInBatch(mid, topic, payload, payloadlen, retain, wakeLater, topicChecked, track);
    return PublishAcknowledged(mid, topic, payload, payloadlen, qos, retain, track);
}

int TMQTTClient::PublishAcknowledged(int* mid, const char* topic, const void* payload, int payloadlen,
                                     int qos, bool retain, TPublishTrack track)
{
    // Not queued for a connection to come: it would go out with the value
    // of now, while the owner publishes the value of then.
    if (!FSessionOpen.load(std::memory_order_acquire))
        return MOSQ_ERR_NO_CONN;
    if (track.Confirmation != TConfirmation::WithBatch)
        return PublishProbe(mid, topic, payload, payloadlen, qos, retain, track, false);
    int number = 0;
    // Counted before the library has it: its acknowledgement can come back
    // on the network thread before the call returns.
    FPending.fetch_add(1, std::memory_order_acq_rel);
    {
        // Journaled before the handle may change: a new connection's
        // start then finds it and reports it lost.
        std::shared_lock lock(FHandleLock);
        const int result =
            mosquitto_publish_v5(FHandle, &number, topic, payloadlen, payload, qos, retain, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            Uncount(1);
            return result;
        }
        std::vector<void*> confirmed;
        std::lock_guard guard(FJournalLock);
        FJournal.AddAcknowledged(track.Cookie, number, TConfirmation::WithBatch, confirmed);
    }
    if (mid)
        *mid = number;
    Wake();
    return MOSQ_ERR_SUCCESS;
}

int TMQTTClient::PublishProbe(int* mid, const char* topic, const void* payload, int payloadlen, int qos,
                              bool retain, TPublishTrack track, bool topicChecked)
{
    // Checked now as the library would check it when its turn comes.
    const int check =
        topicChecked ? CheckPublishToCheckedTopic(topic, payloadlen) : CheckPublish(topic, payloadlen);
    if (check != MOSQ_ERR_SUCCESS)
        return check;
    TProbePublish probe;
    probe.Cookie = track.Cookie;
    probe.Alone = track.Confirmation == TConfirmation::Alone;
    probe.Qos = qos;
    if (qos == 0) {
        AppendPublishPacket(probe.Packet, topic, payload, payloadlen, retain);
    } else {
        probe.Topic = topic;
        const auto* bytes = static_cast<const uint8_t*>(payload);
        probe.Payload.assign(bytes, bytes + payloadlen);
        probe.Retain = retain;
    }
    FPending.fetch_add(1, std::memory_order_acq_rel);
    // Its number is given when it leaves; the caller sees none.
    if (mid)
        *mid = 0;
    {
        std::lock_guard guard(FBatchLock);
        FProbes.push_back(std::move(probe));
        FProbesWaiting.store(true, std::memory_order_release);
    }
    Wake();
    return MOSQ_ERR_SUCCESS;
}

int TMQTTClient::PublishInBatch(int* mid, const char* topic, const void* payload, int payloadlen, bool retain,
                                bool wakeLater, bool topicChecked, TPublishTrack track)
{
    if (track.Confirmation != TConfirmation::WithBatch) {
        if (!FSessionOpen.load(std::memory_order_acquire))
            return MOSQ_ERR_NO_CONN;
        return PublishProbe(mid, topic, payload, payloadlen, 0, retain, track, topicChecked);
    }
    // Read once for the check and the packet.
    const size_t topicLength = PublishTopicLength(topic);
    const int check =
        topicChecked ? CheckPayloadForTopic(topicLength, payloadlen) : CheckPublish(topic, payloadlen);
    if (check != MOSQ_ERR_SUCCESS)
        return check;
    if (!FSessionOpen.load(std::memory_order_acquire))
        return MOSQ_ERR_NO_CONN;
    if (PublishesHeld()) {
        Hold(mid, topic, topicLength, payload, payloadlen, retain, wakeLater, track.Cookie);
        return MOSQ_ERR_SUCCESS;
    }
    if (mid)
        *mid = NextMid();
    Batch(topic, topicLength, payload, payloadlen, retain, wakeLater, track.Cookie);
    return MOSQ_ERR_SUCCESS;
}

void TMQTTClient::Batch(const char* topic, size_t topicLength, const void* payload, int payloadlen, bool retain,
                        bool wakeLater, void* cookie)
{
    // Counted before the network thread can see it (and forget it written).
    FPending.fetch_add(1, std::memory_order_acq_rel);
    {
        std::lock_guard guard(FBatchLock);
        AppendPublishPacket(FBatch, topic, topicLength, payload, payloadlen, retain);
        ++FBatchMessages;
        FBatchCookies.push_back(cookie);
        FBatchWaiting.store(true, std::memory_order_release);
        if (wakeLater && FBatch.size() < kEagerWakeBytes) {
            FWakeOwed.store(true, std::memory_order_release);
            return;
        }
    }
    Wake();
}

void TMQTTClient::FlushPublished()
{
    if (FWakeOwed.exchange(false, std::memory_order_acq_rel))
        Wake();
}

bool TMQTTClient::PublishLater(int result) { return result == MOSQ_ERR_NO_CONN || result == MOSQ_ERR_NOMEM; }

int TMQTTClient::CheckSubscription(const std::string& topic)
{
    if (topic.empty() || topic.find('\0') != std::string::npos)
        return MOSQ_ERR_INVAL;
    if (const int result = mosquitto_sub_topic_check(topic.c_str()))
        return result;
    return mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size()));
}

} // namespace quarn
