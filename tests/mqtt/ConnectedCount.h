#pragma once
// Client events that only count the accepted connections and the losses,
// for tests that drive a TMQTTClient against a real broker.
#include "mqtt/MQTTClient.h"

#include <atomic>

namespace quarn::test {

class TConnectedCount : public IMQTTClientEvents {
public:
    void ClientConnectCalled(bool, int) override {}
    void ClientConnected(int code) override
    {
        if (code == 0)
            ++Accepted;
    }
    void ClientDisconnected(int) override { ++Lost; }
    void ClientMessage(int, const char*, const void*, int, int, bool) override {}
    void ClientClosing() override {}
    void ClientWaitFailed(int) override {}

    std::atomic<int> Accepted{0};
    std::atomic<int> Lost{0};
};

} // namespace quarn::test
