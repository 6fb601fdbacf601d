#pragma once
// A real MQTT broker for tests: mosquitto on a free loopback port with a
// configuration of its own (anonymous clients allowed, or only the users
// given, from a password file made by mosquitto_passwd), killed and started
// again by the test. And a plain MQTT client for the other side.
#include "tests/support/PeerProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace quarn::test {

struct TMqttUser {
    std::string Name;
    std::string Password;
};

class TMosquittoBroker {
public:
    // No users: anonymous clients are allowed. Starts the broker and waits
    // until it takes connections; throws when it cannot. Without
    // LogMessages the broker's log leaves out a line per message (for
    // floods). Extra: lines added to the broker's configuration (such as
    // "max_packet_size 1000").
    explicit TMosquittoBroker(const std::vector<TMqttUser>& users = {}, bool logMessages = true,
                              const std::string& extra = {});
    ~TMosquittoBroker();
    TMosquittoBroker(const TMosquittoBroker&) = delete;
    TMosquittoBroker& operator=(const TMosquittoBroker&) = delete;

    uint16_t Port() const { return FPort; }
    // SIGKILL: connections drop without a word.
    void Kill();
    // Starts again on the same port.
    void Restart();
    // SIGSTOP and SIGCONT: a broker that stops reading, its connections
    // kept, and comes back.
    void Freeze();
    void Thaw();
    // Adds a user (or changes its password) and has the running broker
    // read its users again.
    void AddUser(const TMqttUser& user);
    bool Running() const { return FProcess.Running(); }
    // The broker's own log (every log type).
    std::string LogText() const;
    // How many lines of the broker's log hold Text.
    size_t LogCount(const std::string& text) const;

private:
    bool StartOn(uint16_t port);

    void WriteUser(const TMqttUser& user);

    TempDir FDir;
    std::string FConfig;
    uint16_t FPort = 0;
    TPeerProcess FProcess;
};

// A second MQTT client, driven by the library's own thread.
class TMqttTestClient {
public:
    struct TMessage {
        std::string Topic;
        std::string Payload;
        int Qos = 0;
        bool Retain = false;
    };

    explicit TMqttTestClient(const std::string& id = {});
    ~TMqttTestClient();
    TMqttTestClient(const TMqttTestClient&) = delete;
    TMqttTestClient& operator=(const TMqttTestClient&) = delete;

    // The user name and password of the following connections.
    void SetCredentials(const std::string& user, const std::string& password);
    // Connects and waits for the broker's answer; false when refused or lost.
    bool Connect(uint16_t port, int timeoutMs = 5000);
    // Subscribes and waits for the broker's acknowledgement.
    bool Subscribe(const std::string& topic, int qos, int timeoutMs = 5000);
    // Publishes and, for QoS above 0, waits for the broker to take it.
    bool Publish(const std::string& topic, const std::string& payload, int qos = 0, bool retain = false,
                 int timeoutMs = 5000);
    void Disconnect();
    // The broker dropped the connection (another client took the ID, ...).
    bool WaitDisconnected(int timeoutMs);

    std::vector<TMessage> Messages() const;
    // The last payload received on Topic, empty when none came.
    std::string LastPayload(const std::string& topic) const;
    // Waits until at least Count messages came on Topic.
    bool WaitMessages(const std::string& topic, size_t count, int timeoutMs = 5000) const;

private:
    static void OnConnect(mosquitto*, void* user, int code);
    static void OnDisconnect(mosquitto*, void* user, int code);
    static void OnSubscribe(mosquitto*, void* user, int mid, int count, const int* granted);
    static void OnPublish(mosquitto*, void* user, int mid);
    static void OnMessage(mosquitto*, void* user, const mosquitto_message* message);
    bool WaitFor(int timeoutMs, const std::function<bool()>& done) const;

    mosquitto* FHandle = nullptr;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    int FConnack = -1;
    bool FConnected = false;
    int FDisconnects = 0;
    std::vector<int> FAcked; // subscribe and publish message ids
    std::vector<TMessage> FMessages;
};

} // namespace quarn::test
