/*
 * Collects a thread's QoS 0 publishes so that a run of them costs one lock instead of one each.
 * While a hold is open, Hold and PublishWhenRoom go through HoldIn, which builds the packets in a
 * thread-local entry per client. JoinHeld later appends them to the client's shared batch under
 * FBatchLock, either at the outermost ReleasePublishes or as soon as the entry grows large.
 * Messages held from before a batch was dropped are not joined: their cookies go to
 * ClientMessagesLost. FPending covers held messages only once they are joined, so PendingMessages
 * adds the calling thread's own.
 */
#include "mqtt/HeldPublishes.h"

#include "mqtt/MQTTClient.h"
#include "mqtt/PublishPacket.h"

#include <algorithm>

namespace quarn {

namespace {
// Depth of the nested holds on this thread.
thread_local int tHolds = 0;
// Rarely more than one entry: one per broker the thread publishes to.
thread_local std::vector<TMQTTHeldPublishes> tHeld;
} // namespace

bool PublishesHeld() { return tHolds > 0; }

namespace {
// The entry of a client the thread holds nothing for yet. Apart from
// HeldFor, so that finding an entry (every message) pays nothing for it.
[[gnu::noinline]] TMQTTHeldPublishes& AddHeld(TMQTTClient& client)
{
    TMQTTHeldPublishes* free = nullptr;
    for (TMQTTHeldPublishes& held : tHeld)
        if (!held.Client) {
            free = &held;
            break;
        }
    // Growing the vector can move its entries, so a reference from an earlier HeldFor must not be
    // kept across a call that may add one.
    if (!free)
        free = &tHeld.emplace_back();
    free->Client = &client;
    return *free;
}
} // namespace

TMQTTHeldPublishes& HeldFor(TMQTTClient& client)
{
    for (TMQTTHeldPublishes& held : tHeld)
        if (held.Client == &client)
            return held;
    return AddHeld(client);
}

const TMQTTHeldPublishes* FindHeld(const TMQTTClient& client)
{
    for (const TMQTTHeldPublishes& held : tHeld)
        if (held.Client == &client)
            return &held;
    return nullptr;
}

void ForgetHeld(const TMQTTClient& client)
{
    // Clearing Client along with the rest keeps the release that ends the hold from calling into a
    // client that is gone.
    for (TMQTTHeldPublishes& held : tHeld)
        if (held.Client == &client)
            held = {};
}

void TMQTTClient::HoldPublishes() { ++tHolds; }

void TMQTTClient::ReleasePublishes()
{
    // With two holds open, the first release only lowers the count to 1; the second reaches 0 and
    // joins. A release without a hold does nothing.
    if (tHolds == 0 || --tHolds > 0)
        return;
    for (TMQTTHeldPublishes& held : tHeld) {
        if (held.Client)
            held.Client->JoinHeld(held);
        held.Client = nullptr;
    }
}

// The remainder plus one keeps 0 out, which MQTT does not allow as a packet identifier: a count of
// 65534 gives 65535, and 65535 gives 1 again.
int TMQTTClient::NextMid()
{
    // Only the caller sees a QoS 0 message's number; it never goes out.
    return static_cast<int>(FMids.fetch_add(1, std::memory_order_relaxed) % 65535 + 1);
}

void TMQTTClient::Hold(int* mid, const char* topic, size_t topicLength, const void* payload, int payloadlen,
                       bool retain, bool wakeLater, void* cookie)
{
    HoldIn(HeldFor(*this), topic, topicLength, payload, payloadlen, retain, wakeLater, cookie);
    if (mid)
        *mid = NextMid();
}

// False means that nothing was taken and no cookie will be reported, so the caller still owns the
// message and may try another way.
bool TMQTTClient::PublishWhenRoom(const char* topic, const void* payload, int payloadlen, bool retain,
                                  bool wakeLater, bool topicChecked, void* cookie, int64_t maxPending)
{
    // A holding thread's entry is looked up once, for the count and the packet.
    TMQTTHeldPublishes* held = PublishesHeld() ? &HeldFor(*this) : nullptr;
    // With 19990 counted, 10 held and a limit of 20000, the message is refused.
    if (FPending.load(std::memory_order_acquire) + (held ? held->Messages : 0) >= maxPending)
        return false;
    const size_t topicLength = PublishTopicLength(topic);
    const int check =
        topicChecked ? CheckPayloadForTopic(topicLength, payloadlen) : CheckPublish(topic, payloadlen);
    if (check != MOSQ_ERR_SUCCESS || !FSessionOpen.load(std::memory_order_acquire))
        return false;
    if (held)
        HoldIn(*held, topic, topicLength, payload, payloadlen, retain, wakeLater, cookie, true);
    else
        Batch(topic, topicLength, payload, payloadlen, retain, wakeLater, cookie);
    return true;
}

void TMQTTClient::HoldIn(TMQTTHeldPublishes& held, const char* topic, size_t topicLength, const void* payload,
                         int payloadlen, bool retain, bool wakeLater, void* cookie, bool wordPayload)
{
    // A batch dropped since the first message was held makes the older ones lost. LoseHeld empties
    // the entry, so the new message then starts it afresh with the current drop count.
    const uint64_t drops = FBatchDrops.load(std::memory_order_acquire);
    if (held.Messages > 0 && held.BatchDrops != drops)
        LoseHeld(held);
    if (held.Messages == 0)
        held.BatchDrops = drops;
    const size_t size = PublishPacketSize(topicLength, payloadlen);
    // Growing to at least twice the old size keeps reallocations few; the packets already written
    // survive the resize.
    const size_t end = held.PacketBytes + size;
    // Room for a word payload's slack too: what it writes past the packet
    // is written over by the next one.
    if (held.Packets.size() < end + kWordPayloadSlack)
        held.Packets.resize(std::max(end + kWordPayloadSlack, 2 * held.Packets.size()));
    // Taken only after the resize, which may have moved the buffer.
    uint8_t* at = held.Packets.data() + held.PacketBytes;
    if (wordPayload && payloadlen <= 8)
        WriteWordPayloadPacket(at, topic, topicLength, payload, payloadlen, retain);
    else
        WritePublishPacket(at, topic, topicLength, payload, payloadlen, retain);
    held.PacketBytes = end;
    held.Cookies.push_back(cookie);
    ++held.Messages;
    held.WakeNow = held.WakeNow || !wakeLater;
    // Joined early even inside a hold; the entry stays with its client and goes on filling.
    if (held.PacketBytes >= kEagerWakeBytes)
        JoinHeld(held);
}

// Does not touch FPending: held messages are not counted there before JoinHeld.
void TMQTTClient::LoseHeld(TMQTTHeldPublishes& held)
{
    TLostMessages lost;
    std::swap(lost.Cookies, held.Cookies);
    std::erase(lost.Cookies, nullptr);
    held.PacketBytes = 0;
    held.Messages = 0;
    held.WakeNow = false;
    if (!lost.Cookies.empty())
        FEvents.ClientMessagesLost(std::move(lost));
}

void TMQTTClient::JoinHeld(TMQTTHeldPublishes& held)
{
    const int64_t messages = held.Messages;
    if (messages == 0)
        return;
    // Counted before the network thread can see them (and forget them written).
    FPending.fetch_add(messages, std::memory_order_acq_rel);
    bool joined = false;
    bool wake = held.WakeNow;
    try {
        std::lock_guard guard(FBatchLock);
        // Checked again under the lock, because the batch may have been dropped since the last
        // HoldIn.
        if (FBatchDrops.load(std::memory_order_acquire) == held.BatchDrops) {
            FBatchCookies.insert(FBatchCookies.end(), held.Cookies.begin(), held.Cookies.end());
            FBatch.insert(FBatch.end(), held.Packets.data(), held.Packets.data() + held.PacketBytes);
            joined = true;
            FBatchMessages += messages;
            FBatchWaiting.store(true, std::memory_order_release);
            if (FBatch.size() >= kEagerWakeBytes)
                wake = true;
            else if (!wake)
                FWakeOwed.store(true, std::memory_order_release);
        }
    } catch (...) {
        // No memory for them: they are lost as a dropped batch would be.
        joined = false;
    }
    TLostMessages lost;
    if (!joined) {
        std::swap(lost.Cookies, held.Cookies);
        std::erase(lost.Cookies, nullptr);
    }
    // Only the length is reset; Packets keeps its size for the next messages.
    held.PacketBytes = 0;
    held.Cookies.clear();
    held.Messages = 0;
    held.WakeNow = false;
    if (!joined) {
        // Takes back the count added at the top, since these messages never reached the batch.
        Uncount(messages);
        if (!lost.Cookies.empty())
            FEvents.ClientMessagesLost(std::move(lost));
    } else if (wake) {
        Wake();
    }
}

int64_t TMQTTClient::PendingMessages() const
{
    int64_t pending = FPending.load(std::memory_order_acquire);
    if (PublishesHeld())
        if (const TMQTTHeldPublishes* held = FindHeld(*this))
            pending += held->Messages;
    return pending;
}

} // namespace quarn
