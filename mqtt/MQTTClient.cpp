#include "mqtt/MQTTClient.h"

#include "foundation/AuxilThread.h"
#include "mqtt/HeldPublishes.h"
#include "mqtt/MQTTLibrary.h"
#include "mqtt/PublishPacket.h"
#include "platform/HandleWait.h"
#include "platform/Process.h"
#include "platform/Thread.h"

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
            client->DropBatches();
            client->FEvents.ClientDisconnected(code);
        });
    }
    static void OnPublish(mosquitto*, void* user, int, int, const mosquitto_property*)
    {
        static_cast<TMQTTClient*>(user)->Uncount(1);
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
    : FEvents(events), FKeepAlive(keepAlive)
{
    InitMQTTLibrary();
    errno = 0;
    FHandle = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(), true, this);
    if (!FHandle)
        throw EMQTTClientError("mosquitto_new", errno == ENOMEM ? MOSQ_ERR_NOMEM : MOSQ_ERR_INVAL);
    // Packets queued by other threads are written by our thread, never by the caller.
    mosquitto_threaded_set(FHandle, true);
    mosquitto_int_option(FHandle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_v5_callback_set(FHandle, &TMQTTClientCallbacks::OnConnect);
    mosquitto_disconnect_v5_callback_set(FHandle, &TMQTTClientCallbacks::OnDisconnect);
    mosquitto_message_v5_callback_set(FHandle, &TMQTTClientCallbacks::OnMessage);
    mosquitto_publish_v5_callback_set(FHandle, &TMQTTClientCallbacks::OnPublish);
}

TMQTTClient::~TMQTTClient()
{
    ForgetHeld(*this);
    Stop();
    mosquitto_destroy(FHandle);
}

int TMQTTClient::SetCredentials(const std::string& user, const std::string& password)
{
    return mosquitto_username_pw_set(FHandle, user.c_str(), password.c_str());
}

int TMQTTClient::SetWill(const std::string& topic, const std::string& payload, int qos, bool retain)
{
    mosquitto_will_clear(FHandle);
    if (topic.empty() || payload.empty())
        return MOSQ_ERR_SUCCESS;
    return mosquitto_will_set_v5(FHandle, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                 retain, nullptr);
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
            // now on signals again and ends the next wait at once.
            FWoken.store(false, std::memory_order_release);
            FWakeup.Clear();
            std::optional<TRequest> request;
            {
                std::lock_guard guard(FLock);
                if (FStopping)
                    break;
                request.swap(FRequest);
            }
            if (request) {
                const int result =
                    request->Reconnect
                        ? mosquitto_reconnect_async(FHandle)
                        : mosquitto_connect_async(FHandle, request->Address.c_str(), request->Port, FKeepAlive);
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

void TMQTTClient::Step()
{
    const int socket = mosquitto_socket(FHandle);
    if (socket < 0) {
        // Nothing to keep alive: only a request or the stop brings work.
        FWakeup.Wait(-1);
        return;
    }
    int error = 0;
    const unsigned events = WaitHandle(socket, true, WantWrite(), &FWakeup, KeepAliveWait(Clock::now()), error);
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
    if (events & (seReadable | seHangup)) {
        mosquitto_loop_read(FHandle, 1);
        FLastRead = Clock::now();
    }
    // Woken: most likely by a message, and the socket has room most of the time.
    if ((events & (seWritable | seWoken)) && HasSocket())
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
    bool disconnecting = false;
    while (HasSocket()) {
        if (!disconnecting && !Writing()) {
            mosquitto_disconnect(FHandle);
            disconnecting = true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        int error = 0;
        const int socket = mosquitto_socket(FHandle);
        const unsigned events =
            WaitHandle(socket, true, WantWrite(), nullptr, static_cast<int>(std::min<long long>(left, 20)), error);
        if (error != 0)
            break;
        if (events & (seReadable | seHangup))
            mosquitto_loop_read(FHandle, 1);
        if ((events & seWritable) && HasSocket())
            Write();
    }
}

bool TMQTTClient::WantWrite()
{
    return mosquitto_want_write(FHandle) || Writing() || (FAccepted && !FClosing && BatchWaiting());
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
        if (!FAccepted || FClosing || !TakeBatch())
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
        // Taken: the flush has nothing to wake the thread for.
        FWakeOwed.store(false, std::memory_order_release);
        FWritingMessages = FBatchMessages;
        FBatchMessages = 0;
        FBatchWaiting.store(false, std::memory_order_release);
    }
    return !FWriting.empty();
}

void TMQTTClient::TakeRestOfBatch()
{
    if (!Writing()) {
        FWriting.clear();
        FWritten = 0;
        FWritingSocket = mosquitto_socket(FHandle);
    }
    std::lock_guard guard(FBatchLock);
    FWriting.insert(FWriting.end(), FBatch.begin(), FBatch.end());
    FWritingMessages += FBatchMessages;
    FBatch.clear();
    FBatchMessages = 0;
    FBatchWaiting.store(false, std::memory_order_release);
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

int TMQTTClient::Publish(int* mid, const std::string& topic, const void* payload, int payloadlen, int qos,
                         bool retain, bool wakeLater, bool topicChecked)
{
    if (qos == 0)
        return PublishInBatch(mid, topic, payload, payloadlen, retain, wakeLater, topicChecked);
    // Counted before the library has it: its acknowledgement can come back
    // on the network thread before the call returns.
    FPending.fetch_add(1, std::memory_order_acq_rel);
    const int result = mosquitto_publish_v5(FHandle, mid, topic.c_str(), payloadlen, payload, qos, retain, nullptr);
    if (result == MOSQ_ERR_SUCCESS)
        Wake();
    else
        Uncount(1);
    return result;
}

int TMQTTClient::PublishInBatch(int* mid, const std::string& topic, const void* payload, int payloadlen, bool retain,
                                bool wakeLater, bool topicChecked)
{
    const int check =
        topicChecked ? CheckPublishToCheckedTopic(topic, payloadlen) : CheckPublish(topic, payloadlen);
    if (check != MOSQ_ERR_SUCCESS)
        return check;
    if (!FSessionOpen.load(std::memory_order_acquire))
        return MOSQ_ERR_NO_CONN;
    if (PublishesHeld()) {
        Hold(mid, topic, payload, payloadlen, retain, wakeLater);
        return MOSQ_ERR_SUCCESS;
    }
    // Counted before the network thread can see it (and forget it written).
    FPending.fetch_add(1, std::memory_order_acq_rel);
    if (mid)
        *mid = NextMid();
    {
        std::lock_guard guard(FBatchLock);
        AppendPublishPacket(FBatch, topic, payload, payloadlen, retain);
        ++FBatchMessages;
        FBatchWaiting.store(true, std::memory_order_release);
        if (wakeLater && FBatch.size() < kEagerWakeBytes) {
            FWakeOwed.store(true, std::memory_order_release);
            return MOSQ_ERR_SUCCESS;
        }
    }
    Wake();
    return MOSQ_ERR_SUCCESS;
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
