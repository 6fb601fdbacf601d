/*
 * Runs a mosquitto broker on a loopback port and an MQTT client to talk to it. The broker's
 * constructor builds the settings once in FConfig, and StartOn puts a listener line in front of
 * them, so Restart brings back the same broker on the same port. The client hands its network work
 * to the library's thread, whose callbacks record answers and messages under FLock and wake
 * FChanged. The waiting calls start a request and then sleep in WaitFor until the recorded state
 * shows the result or time runs out.
 */
#include "tests/support/MosquittoBroker.h"

#include "platform/Process.h"
#include "tests/support/NetPeers.h"

#include <algorithm>
#include <csignal>
#include <mosquitto.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace quarn::test {

namespace {

constexpr const char* kRunningLine = "running";

// Counts occurrences that do not overlap, not lines: "aa" is found twice in "aaaa", and a line
// holding the text twice counts twice. Part must not be empty, or the search would never move on.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The library must be set up before its other calls, and once is enough for all clients, even when
// several are made on different threads.
void StartLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

TMosquittoBroker::TMosquittoBroker(const std::vector<TMqttUser>& users, bool logMessages, const std::string& extra)
{
    // With persistence off the broker keeps its state in memory only, so retained messages and
    // sessions are gone after Kill and Restart.
    std::string config = "allow_anonymous " + std::string(users.empty() ? "true" : "false") + "\n" +
                         "max_queued_messages 0\n"
                         "persistence false\n" +
                         std::string(logMessages ? "log_type all\n"
                                                 : "log_type error\nlog_type warning\nlog_type notice\n"
                                                   "log_type information\n") +
                         // Stdout into a file is block-buffered; the log file is flushed per line.
                         "log_dest file " + FDir.File("mosquitto.log") + "\n"
                         // Started as root, the broker would change to its own user and lose
                         // our files; as anyone else this line has no effect.
                         "user root\n";
    if (!users.empty()) {
        const std::string passwords = FDir.File("passwords");
        // mosquitto_passwd without its create option changes an existing file, so an empty one has
        // to be there before the first user is written.
        WriteFile(passwords, "");
        for (const TMqttUser& user : users)
            WriteUser(user);
        config += "password_file " + passwords + "\n";
    }
    FConfig = config + extra;
    // A port found free may be taken before the broker binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (StartOn(FreeTcpPort()))
            return;
    throw std::runtime_error("mosquitto did not start; see " + FDir.File("mosquitto.log"));
}

TMosquittoBroker::~TMosquittoBroker() = default;

// Writes the configuration for this port and starts the broker. FPort changes only on success, so
// a failed attempt leaves the last working port in place.
bool TMosquittoBroker::StartOn(uint16_t port)
{
    const std::string configPath = FDir.File("mosquitto.conf");
    WriteFile(configPath, "listener " + std::to_string(port) + " 127.0.0.1\n" + FConfig);
    const std::string log = FDir.File("mosquitto.log");
    // The log may still hold the line of an earlier start. Counting first makes the check below
    // wait for a new one: with one line there already, it needs a second.
    const size_t runningBefore = CountOf(ReadFile(log), kRunningLine);

    if (!FProcess.Start({"/usr/sbin/mosquitto", "-c", configPath}, {}, log, false,
                        [&] { return CountOf(ReadFile(log), kRunningLine) > runningBefore; }))
        return false;
    FPort = port;
    return true;
}

void TMosquittoBroker::Kill() { FProcess.Kill(); }

void TMosquittoBroker::Restart()
{
    Kill();
    // Unlike the constructor, this cannot move to another port, because clients expect the old
    // one. It therefore tries the same port up to 50 times with a short pause between attempts.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (StartOn(FPort))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("mosquitto did not start again on its port");
}

// The kernel keeps the sockets of a stopped process open and goes on taking bytes until its
// buffers are full, so clients see silence and not a disconnect.
void TMosquittoBroker::Freeze() { FProcess.Signal(SIGSTOP); }

void TMosquittoBroker::Thaw() { FProcess.Signal(SIGCONT); }

void TMosquittoBroker::WriteUser(const TMqttUser& user)
{
    const TProcessResult result =
        RunProcess("/usr/bin/mosquitto_passwd", {"-b", FDir.File("passwords"), user.Name, user.Password}, 10000);
    if (result.Outcome != TProcessOutcome::Exited || result.ExitCode != 0)
        throw std::runtime_error("mosquitto_passwd failed");
}

// Needs a broker that was built with users, as otherwise its configuration names no password file.
// The signal does not wait for the broker to read the file, so a login right after this call may
// still meet the old users.
void TMosquittoBroker::AddUser(const TMqttUser& user)
{
    WriteUser(user);
    FProcess.Signal(SIGHUP);
}

std::string TMosquittoBroker::LogText() const { return ReadFile(FDir.File("mosquitto.log")); }

size_t TMosquittoBroker::LogCount(const std::string& text) const { return CountOf(LogText(), text); }

// ---- the test client ----

TMqttTestClient::TMqttTestClient(const std::string& id)
{
    StartLibrary();
    // Without an id the library makes one up, which it allows only with a clean session (the true
    // here). Passing this lets the static callbacks find their object, so the client must stay at
    // its address.
    FHandle = mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
    if (!FHandle)
        throw std::runtime_error("mosquitto_new failed");
    mosquitto_int_option(FHandle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The callbacks are set before the library's thread starts, so that no event can pass
    // unrecorded.
    mosquitto_connect_callback_set(FHandle, &OnConnect);
    mosquitto_disconnect_callback_set(FHandle, &OnDisconnect);
    mosquitto_subscribe_callback_set(FHandle, &OnSubscribe);
    mosquitto_publish_callback_set(FHandle, &OnPublish);
    mosquitto_message_callback_set(FHandle, &OnMessage);
    mosquitto_loop_start(FHandle);
}

// The order matters: once the loop has stopped, no callback can reach the members any more, and
// only then may the handle go.
TMqttTestClient::~TMqttTestClient()
{
    Disconnect();
    mosquitto_loop_stop(FHandle, true);
    mosquitto_destroy(FHandle);
}

void TMqttTestClient::SetCredentials(const std::string& user, const std::string& password)
{
    mosquitto_username_pw_set(FHandle, user.c_str(), password.c_str());
}

bool TMqttTestClient::Connect(uint16_t port, int timeoutMs)
{
    {
        std::lock_guard guard(FLock);
        // Reset before the request goes out: the answer can arrive on the library's thread at
        // once, and an old answer would end the wait below too early.
        FConnack = -1;
    }
    if (mosquitto_connect_async(FHandle, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    // Any answer ends the wait, but only 0 means accepted. A refusal with code 5 returns false at
    // once instead of using up the timeout.
    return WaitFor(timeoutMs, [this] { return FConnack >= 0; }) && FConnack == 0;
}

bool TMqttTestClient::Subscribe(const std::string& topic, int qos, int timeoutMs)
{
    int mid = 0;
    if (mosquitto_subscribe(FHandle, &mid, topic.c_str(), qos) != MOSQ_ERR_SUCCESS)
        return false;
    // The acknowledgement may come before this wait begins. That is harmless, because ids stay in
    // FAcked and the condition is tested before sleeping. True means that the broker answered; the
    // QoS it granted is not looked at.
    return WaitFor(timeoutMs, [this, mid] { return std::find(FAcked.begin(), FAcked.end(), mid) != FAcked.end(); });
}

bool TMqttTestClient::Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                              int timeoutMs)
{
    int mid = 0;
    if (mosquitto_publish(FHandle, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          retain) != MOSQ_ERR_SUCCESS)
        return false;
    // For QoS 0 the library reports the id once the message is sent, for QoS 1 and 2 once the
    // exchange with the broker is complete. The wait therefore applies to every QoS.
    return WaitFor(timeoutMs, [this, mid] { return std::find(FAcked.begin(), FAcked.end(), mid) != FAcked.end(); });
}

void TMqttTestClient::Disconnect() { mosquitto_disconnect(FHandle); }

bool TMqttTestClient::WaitDisconnected(int timeoutMs)
{
    // FConnected is also false before the first connection, so a counted disconnect is needed as
    // well.
    return WaitFor(timeoutMs, [this] { return !FConnected && FDisconnects > 0; });
}

std::vector<TMqttTestClient::TMessage> TMqttTestClient::Messages() const
{
    std::lock_guard guard(FLock);
    return FMessages;
}

std::string TMqttTestClient::LastPayload(const std::string& topic) const
{
    std::lock_guard guard(FLock);
    // Searches from the newest message back. An empty result can also mean that the last payload
    // was itself empty.
    for (auto message = FMessages.rbegin(); message != FMessages.rend(); ++message)
        if (message->Topic == topic)
            return message->Payload;
    return {};
}

// Counts every message since the client was made. To wait for two more after three have come, pass
// 5.
bool TMqttTestClient::WaitMessages(const std::string& topic, size_t count, int timeoutMs) const
{
    return WaitFor(timeoutMs, [&] {
        return static_cast<size_t>(std::count_if(FMessages.begin(), FMessages.end(),
                                                 [&](const TMessage& m) { return m.Topic == topic; })) >= count;
    });
}

// The condition runs with FLock held, so it must read the members directly: calling Messages() or
// LastPayload() from it would lock the same mutex twice.
bool TMqttTestClient::WaitFor(int timeoutMs, const std::function<bool()>& done) const
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void TMqttTestClient::OnConnect(mosquitto*, void* user, int code)
{
    auto* client = static_cast<TMqttTestClient*>(user);
    {
        std::lock_guard guard(client->FLock);
        client->FConnack = code;
        client->FConnected = code == 0;
    }
    client->FChanged.notify_all();
}

void TMqttTestClient::OnDisconnect(mosquitto*, void* user, int)
{
    auto* client = static_cast<TMqttTestClient*>(user);
    {
        std::lock_guard guard(client->FLock);
        client->FConnected = false;
        ++client->FDisconnects;
    }
    client->FChanged.notify_all();
}

void TMqttTestClient::OnSubscribe(mosquitto*, void* user, int mid, int, const int*)
{
    // Subscribe and publish ids come from one counter in the client handle, so a single list
    // serves both without mix-ups.
    OnPublish(nullptr, user, mid);
}

void TMqttTestClient::OnPublish(mosquitto*, void* user, int mid)
{
    auto* client = static_cast<TMqttTestClient*>(user);
    {
        std::lock_guard guard(client->FLock);
        client->FAcked.push_back(mid);
    }
    client->FChanged.notify_all();
}

void TMqttTestClient::OnMessage(mosquitto*, void* user, const mosquitto_message* message)
{
    auto* client = static_cast<TMqttTestClient*>(user);
    {
        std::lock_guard guard(client->FLock);
        // The library frees the message after the callback, so everything is copied. The payload
        // is taken by its length, as it may contain zero bytes.
        client->FMessages.push_back({message->topic,
                                     std::string(static_cast<const char*>(message->payload),
                                                 static_cast<size_t>(message->payloadlen)),
                                     message->qos, message->retain});
    }
    client->FChanged.notify_all();
}

} // namespace quarn::test
