// Shared by the tests of publishes held by a thread.
#pragma once

#include "mqtt/MQTTClient.h"
#include "tests/support/MosquittoBroker.h"

#include <string>
#include <vector>

namespace quarn::test {

// The calling thread holds its publishes until Release or the end of the
// object's life, so a test that leaves early through a failed assertion
// leaves no hold behind.
struct THold {
    THold() { TMQTTClient::HoldPublishes(); }
    ~THold() { Release(); }
    void Release()
    {
        if (!FReleased)
            TMQTTClient::ReleasePublishes();
        FReleased = true;
    }

private:
    bool FReleased = false;
};

// The payloads Watcher got on Topic, in the order they came.
inline std::vector<std::string> Payloads(const TMqttTestClient& watcher, const std::string& topic)
{
    std::vector<std::string> payloads;
    for (const auto& message : watcher.Messages())
        if (message.Topic == topic)
            payloads.push_back(message.Payload);
    return payloads;
}

} // namespace quarn::test
