#pragma once
// The common part of the TCP client and TCP server channels: received bytes
// gather in one input buffer (from the TCP thread or the server's reactor),
// and an answer is complete once Interval ms have passed since the last
// byte. Both kinds run one exchange pass per cycle of the TCP thread.
#include "engine/channels/Channel.h"
#include "engine/channels/ReadyChannels.h"
#include "foundation/LightLock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

class TSocketChannel : public TChannel {
public:
    static constexpr uint32_t kInputSize = 65536;      // bytes the input buffer holds
    static constexpr uint32_t kSendBufferSize = 32768; // the longest request that is sent

    // Appends received bytes under the input lock; bytes that would overflow
    // the input buffer are dropped with a log line (once per request). Any thread.
    void AddInput(const uint8_t* data, uint32_t count);
    uint32_t InSize() const;

    // The channel's socket handle; -1 when there is none.
    virtual int Socket() const = 0;

    void Start() override;

    // The TCP thread's side. The thread serves the channel as its Index-th
    // and is marked ready by other threads through Ready; Detach ends that.
    void AttachThread(std::shared_ptr<TReadyChannels> ready, size_t index);
    void DetachThread();
    // The key of the channel's sockets in the thread's readiness set.
    uint64_t PollKey() const { return FPollKey; }
    // When the channel wants its next pass by the clock; 0 when only an
    // event (a task, a socket, a setting) can move it. On the TCP thread.
    virtual uint64_t NextDue();
    // On the TCP thread, right after AddInput: the bytes are part of an
    // awaited answer, which cannot be complete before Interval ms of
    // silence. A pass now would find nothing to do; NextDue says when one
    // is needed.
    bool AnswerStillComing() const { return AwaitingUndisturbed() && LoopSettings<TChannelSettings>().Interval() > 0; }

protected:
    TSocketChannel(TChannelType type, TSettingsFactory createSettings);

    void ClearInput() override {} // StartRequest forgets the input as the request goes out
    // The buffered bytes, once Interval ms have passed since the last one
    // came; nothing before. Never fails the line.
    bool ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer) override;
    // A request longer than the send buffer is refused, not cut.
    TLineReady PrepareLine(const TExchange& exchange) override;

    // Logs the request and forgets the input, as one step for the threads
    // that add input.
    void StartRequest(const TExchange& exchange);

    // Any thread: the TCP thread looks at the channel soon.
    void Nudge();
    void WorkArrived() override { Nudge(); }

private:
    void ResetInput(); // under the input lock

    mutable TLightCriticalSection FInputLock; // taken several times an exchange
    std::vector<uint8_t> FInput; // the bytes of the answer so far
    uint64_t FLastByteTime = 0;

    std::mutex FThreadLock; // guards FReady: other threads nudge while the TCP thread ends
    std::shared_ptr<TReadyChannels> FReady;
    size_t FThreadIndex = 0;
    uint64_t FPollKey = 0;

    // Last, so that a kind's own small fields fill the rest of their word.
    bool FOverflowLogged = false;
    bool FLongRequestLogged = false;
};

} // namespace quarn
