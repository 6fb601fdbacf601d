#pragma once
// The QoS 0 messages a thread holds between TMQTTClient::HoldPublishes and
// ReleasePublishes, one list per client; only TMQTTClient uses these.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn {

class TMQTTClient;

struct TMQTTHeldPublishes {
    TMQTTClient* Client = nullptr; // nullptr: a free entry, its buffer kept for the next
    // The packets are its first PacketBytes; the buffer beyond is kept
    // written over by the next ones, so that no packet is copied twice.
    std::vector<uint8_t> Packets;
    size_t PacketBytes = 0;
    std::vector<void*> Cookies; // one per message
    int64_t Messages = 0;
    uint64_t BatchDrops = 0; // the client's dropped batches when the first was held
    bool WakeNow = false;    // one of them was published without WakeLater
};

// A hold is open on the calling thread.
bool PublishesHeld();
// The calling thread's entry for Client, made when it has none.
TMQTTHeldPublishes& HeldFor(TMQTTClient& client);
// The calling thread's entry for Client; nullptr when it has none.
const TMQTTHeldPublishes* FindHeld(const TMQTTClient& client);
// Frees the calling thread's entry for a client that goes away.
void ForgetHeld(const TMQTTClient& client);

} // namespace quarn
