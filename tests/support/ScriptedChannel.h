#pragma once
// A channel whose line is an in-memory script, for the tests of drivers.
// Each request the channel sends is looked up in the script, which answers
// with bytes (at once or after a delay), stays silent (the channel's time-out
// ends the exchange without an answer) or drops the line (every queued task
// ends without an answer; the line stays down until SetLineUp(true)).
//
// All times are taken from the process clock, so a test that installs a
// ManualClock decides when delays and time-outs pass. The channel runs the
// real exchange rules of TChannel (write queue first, delay, time-out,
// withdrawn tasks), either stepped by the test (Step, on the test's
// thread) or on its own thread like a serial channel (SetThreaded before
// Start).
#include "engine/channels/Channel.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TScriptedChannel : public TChannel {
public:
    // Time-out 1000 ms, no delay, no interval; the line is up. The kind
    // tells drivers which line to expect (ctSerial: a serial line).
    explicit TScriptedChannel(TChannelType type = ctNone);
    ~TScriptedChannel() override;

    // ---- the script (any thread) ----
    // Every request equal to Request is answered with Answer, DelayMs after
    // it was sent.
    void SetReply(const TBytes& request, const TBytes& answer, uint64_t delayMs = 0);
    // The next request equal to Request only (before any SetReply for it).
    void ReplyOnce(const TBytes& request, const TBytes& answer, uint64_t delayMs = 0);
    // Requests equal to Request get no answer.
    void SetSilent(const TBytes& request);
    // The next request equal to Request drops the line instead of being sent.
    void LoseLineOn(const TBytes& request);
    // Requests the script does not know get no answer (they are recorded).
    // Line down: Open fails and every queued task ends without an answer.
    void SetLineUp(bool up);
    bool LineUp() const;

    // Every request sent so far, in order.
    std::vector<TBytes> Requests() const;
    void ClearRequests();
    // Requests sent that the script did not know.
    std::vector<TBytes> UnknownRequests() const;

    // ---- running ----
    // Stepped mode: passes of the exchange loop on the calling thread until
    // the queues are empty or nothing can go on before the clock moves.
    void Step();
    // Threaded mode: Start runs the loop on the channel's own thread.
    void SetThreaded(bool threaded) { FThreaded = threaded; }

    std::unique_ptr<TUniqueObject> CreateSameKind() const override;
    std::string ShortDescription() const override { return Name() + " (script)"; }
    std::string AddressText() const override { return "script"; }
    std::string ChannelTypeString() const override { return "SCRIPT"; }

    void Start() override;
    void Stop() override;
    void ProcessQueue() override { RunLoop(); }
    bool Open() override;
    void Close() override;

protected:
    void ClearInput() override;
    bool SendRequest(const TExchange& exchange) override;
    bool ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer) override;
    TLineReady PrepareLine(const TExchange&) override { return lrReady; }

private:
    enum TKind { kAnswer, kSilence, kLoseLine };
    struct TReaction {
        TKind Kind = kSilence;
        TBytes Answer;
        uint64_t DelayMs = 0;
    };

    mutable std::mutex FLock;
    std::map<TBytes, TReaction> FReplies;
    std::map<TBytes, std::deque<TReaction>> FOnce;
    std::vector<TBytes> FRequests;
    std::vector<TBytes> FUnknown;
    bool FLineUp = true;
    bool FThreaded = false;
    // The answer on its way, and when it arrives.
    bool FPending = false;
    TBytes FPendingAnswer;
    uint64_t FPendingAt = 0;
};

} // namespace quarn::test
