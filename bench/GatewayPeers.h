#pragma once
// The other programs of the gateway benchmark: a child process (the broker
// or the gateway under test) with its CPU time and resident memory, a
// mosquitto on a free loopback port, a subscriber that counts what the
// broker delivers, a sink that stands in for the broker and counts what it
// gets, and a publisher that floods the broker to find how many messages a
// second it can relay at all.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct mosquitto;

namespace quarn::bench {

class TChildProcess {
public:
    // Output goes to OutputPath (both streams); Env empty keeps ours.
    TChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::string& outputPath);
    // SIGTERM, then SIGKILL when it has not ended within a few seconds.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return FPid; }
    bool Running();
    // User plus system CPU time of all its threads so far, seconds.
    double CpuSeconds() const;
    // Time its threads have spent ready to run but waiting for a core
    // (the scheduler's run queue), seconds; 0 where the kernel keeps no count.
    double RunQueueSeconds() const;
    // Times its threads have gone to sleep and been woken so far (their
    // voluntary context switches): each costs both the thread and its waker.
    uint64_t WakeUps() const;
    // Resident memory now, MiB.
    double ResidentMiB() const;
    // The most it has been resident so far.
    double PeakResidentMiB() const;
    // Asks it to end and waits up to TimeoutMs; kills it after that.
    void Stop(int timeoutMs);

private:
    pid_t FPid = -1;
    bool FEnded = false;
};

uint16_t FreeLoopbackPort();

// mosquitto with anonymous clients and no queue limit, in a folder of its own.
class TBenchBroker {
public:
    explicit TBenchBroker(const std::string& folder);
    uint16_t Port() const { return FPort; }
    bool Running() { return FProcess->Running(); }
    // mosquitto serves every client on one thread: a share near what one
    // core can give it means the broker, not the gateway, sets the rate.
    double CpuSeconds() const { return FProcess->CpuSeconds(); }
    // Time it was ready to run and waited for a core: a broker that always
    // has work shows CPU plus waiting near the whole window.
    double RunQueueSeconds() const { return FProcess->RunQueueSeconds(); }

private:
    uint16_t FPort = 0;
    std::unique_ptr<TChildProcess> FProcess;
};

// Subscribes to Filter (QoS 0) on its own library thread and counts messages.
class TCountingSubscriber {
public:
    TCountingSubscriber(uint16_t port, const std::string& filter);
    ~TCountingSubscriber();
    TCountingSubscriber(const TCountingSubscriber&) = delete;
    TCountingSubscriber& operator=(const TCountingSubscriber&) = delete;

    uint64_t Count() const { return FCount.load(std::memory_order_relaxed); }

private:
    mosquitto* FClient = nullptr;
    std::atomic<uint64_t> FCount{0};
};

// An MQTT sink of our own instead of a broker, for sizes one broker cannot
// relay: it accepts connections on a free loopback port, answers CONNECT,
// SUBSCRIBE and PINGREQ, acknowledges QoS 1 and 2, and counts the PUBLISH
// packets, on a thread of its own that reads as fast as they come.
class TCountingSink {
public:
    TCountingSink();
    ~TCountingSink();
    TCountingSink(const TCountingSink&) = delete;
    TCountingSink& operator=(const TCountingSink&) = delete;

    uint16_t Port() const { return FPort; }
    uint64_t Count() const { return FCount.load(std::memory_order_relaxed); }

private:
    struct TClient;
    void Serve();
    // False when the client must go.
    bool Read(TClient& client);

    int FListener = -1;
    int FEpoll = -1;
    int FWake = -1;
    uint16_t FPort = 0;
    std::atomic<uint64_t> FCount{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Publishes QoS 0 messages to the broker as fast as it reads them, over a
// plain socket in batches of ready-made packets, so that nothing but the
// broker limits the rate. The messages go to "bench/<d>/<r>" for Devices
// devices of Registers values each, as the gateway's do.
class TFloodPublisher {
public:
    TFloodPublisher(uint16_t port, int devices, int registers);
    ~TFloodPublisher();
    TFloodPublisher(const TFloodPublisher&) = delete;
    TFloodPublisher& operator=(const TFloodPublisher&) = delete;

    // Sends for Seconds; false when the broker refused or closed.
    bool Flood(double seconds);

private:
    int FSocket = -1;
    std::vector<uint8_t> FBatch;
};

} // namespace quarn::bench
