#pragma once
// Pieces of the broker connection tests: a broker set up for a local
// mosquitto, the lines its log source gives, and the polling thread's
// passes run by the test itself.
#include "engine/MQTTPublisher.h"
#include "mqtt/MQTTBroker.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace quarn::test {

// The engine's publisher, installed for the lifetime of the object, so
// that what a broker reports of its tags' messages reaches it. Publish
// sends a tag's value through a broker now, as the tag's turn in a polling
// pass would.
class TScopedPublisher {
public:
    TScopedPublisher() { SetMQTTPublisher(&FPublisher); }
    void Publish(TMQTTBroker& broker, TTag& tag) { FPublisher.PublishTo(broker, tag, nullptr, TickCount64()); }
    void Publish(TMQTTBroker& broker, TTag& tag, const Variant& value, uint64_t now)
    {
        FPublisher.PublishTo(broker, tag, &value, now);
    }

private:
    TMQTTPublisher FPublisher;
};

inline std::unique_ptr<TMQTTBroker> LocalBroker(uint16_t port, int64_t reconnectPeriod = 200)
{
    static std::atomic<int> serial{0};
    auto broker = std::make_unique<TMQTTBroker>();
    broker->SetName("Тест");
    broker->SetHost("127.0.0.1");
    broker->SetPort(port);
    broker->SetReconnectPeriod(reconnectPeriod);
    broker->SetID("quarn-test-" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1)));
    broker->SetInUse(true);
    return broker;
}

// The texts of a broker's log records (after "name (host) - "), with their
// times as ticks of the steady clock.
class TBrokerLog {
public:
    struct TLine {
        std::string Text;
        std::chrono::steady_clock::time_point Time;
        uint32_t Code;
        std::string Source;
    };

    // After Start (the source exists from then on), before the first Loop.
    void Attach(TMQTTBroker& broker)
    {
        const std::string prefix = broker.ShortInfo() + " - ";
        broker.BuffLogSource()->SetOnData([this, prefix](ILogsSource&, const ILogRecordPtr& record) {
            std::string text = record->GetLogString();
            if (text.rfind(prefix, 0) == 0)
                text.erase(0, prefix.size());
            std::lock_guard guard(FLock);
            FLines.push_back({text, std::chrono::steady_clock::now(), record->GetSourceCode(),
                              record->GetSourceName()});
            FFull.push_back(record->GetLogString());
        });
    }
    std::vector<TLine> Lines() const
    {
        std::lock_guard guard(FLock);
        return FLines;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const TLine& line : Lines())
            texts.push_back(line.Text);
        return texts;
    }
    // Whole records, prefix included.
    std::vector<std::string> FullLines() const
    {
        std::lock_guard guard(FLock);
        return FFull;
    }
    // How many lines start with Text.
    size_t Count(const std::string& text) const
    {
        const std::vector<std::string> texts = Texts();
        return static_cast<size_t>(std::count_if(texts.begin(), texts.end(),
                                                 [&](const std::string& t) { return t.rfind(text, 0) == 0; }));
    }
    // The times of the lines that start with Text.
    std::vector<std::chrono::steady_clock::time_point> Times(const std::string& text) const
    {
        std::vector<std::chrono::steady_clock::time_point> times;
        for (const TLine& line : Lines())
            if (line.Text.rfind(text, 0) == 0)
                times.push_back(line.Time);
        return times;
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }

private:
    mutable std::mutex FLock;
    std::vector<TLine> FLines;
    std::vector<std::string> FFull;
};

// Runs passes of the polling thread on the calling thread until Done holds
// (checked after each pass) or TimeoutMs passed.
inline bool LoopUntil(TMQTTBroker& broker, const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        broker.Loop();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits, without passes, until Done holds or TimeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Passes for a while, whatever happens.
inline void LoopFor(TMQTTBroker& broker, int ms)
{
    LoopUntil(broker, [] { return false; }, ms);
}

// How long a call took, in ms.
template <class TCall>
long long ElapsedMs(TCall&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace quarn::test
