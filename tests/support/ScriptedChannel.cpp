/*
 * Replaces a channel's line with a script keyed by the full bytes of a request. SendRequest picks
 * the reaction and parks its answer with a due time; ReceiveAnswer hands that answer over once the
 * process clock reaches it. There is one parked answer at most, and FLock guards it together with
 * the script, the records and the line state, so tests may change the script while the loop runs.
 */
#include "tests/support/ScriptedChannel.h"

#include "platform/Clock.h"

#include <algorithm>

namespace quarn::test {

TScriptedChannel::TScriptedChannel(TChannelType type)
    : TChannel(type, [] { return std::unique_ptr<TChannelSettings>(std::make_unique<TChannelSettings>()); })
{
    TChannelSettings& settings = ConfigSettings<TChannelSettings>();
    settings.SetTimeout(1000);
    settings.SetDelay(0);
    settings.SetInterval(0);
}

// Ends the loop's thread while this class's members still exist, since the loop uses them.
TScriptedChannel::~TScriptedChannel() { TScriptedChannel::Stop(); }

std::unique_ptr<TUniqueObject> TScriptedChannel::CreateSameKind() const
{
    return std::make_unique<TScriptedChannel>(ChannelType());
}

void TScriptedChannel::SetReply(const TBytes& request, const TBytes& answer, uint64_t delayMs)
{
    std::lock_guard guard(FLock);
    FReplies[request] = {kAnswer, answer, delayMs};
}

void TScriptedChannel::ReplyOnce(const TBytes& request, const TBytes& answer, uint64_t delayMs)
{
    std::lock_guard guard(FLock);
    // Repeated calls for the same request queue up and are used in order, one per sending.
    FOnce[request].push_back({kAnswer, answer, delayMs});
}

void TScriptedChannel::SetSilent(const TBytes& request)
{
    std::lock_guard guard(FLock);
    // Replaces an earlier SetReply for the request, and makes it known to the script, so it is not
    // listed in UnknownRequests.
    FReplies[request] = {kSilence, {}, 0};
}

void TScriptedChannel::LoseLineOn(const TBytes& request)
{
    std::lock_guard guard(FLock);
    FOnce[request].push_back({kLoseLine, {}, 0});
}

void TScriptedChannel::SetLineUp(bool up)
{
    std::lock_guard guard(FLock);
    FLineUp = up;
}

bool TScriptedChannel::LineUp() const
{
    std::lock_guard guard(FLock);
    return FLineUp;
}

std::vector<TBytes> TScriptedChannel::Requests() const
{
    std::lock_guard guard(FLock);
    return FRequests;
}

void TScriptedChannel::ClearRequests()
{
    std::lock_guard guard(FLock);
    FRequests.clear();
    FUnknown.clear();
}

std::vector<TBytes> TScriptedChannel::UnknownRequests() const
{
    std::lock_guard guard(FLock);
    return FUnknown;
}

void TScriptedChannel::Step()
{
    // Each pass either moves an exchange on or finds it waiting for the
    // clock; a bounded number of passes serves every queued task that can go.
    for (int pass = 0; pass < 64; ++pass) {
        GuardedPass();
        auto readLock = ReadQueue().Lock();
        auto writeLock = WriteQueue().Lock();
        // While an exchange is awaiting its answer this does not return early; the pass limit ends
        // the loop even when a manual clock stands still.
        if (!Awaiting() && ReadQueue().Count() == 0 && WriteQueue().Count() == 0)
            return;
    }
}

void TScriptedChannel::Start()
{
    TChannel::Start();
    if (FThreaded)
        StartThread();
}

void TScriptedChannel::Stop()
{
    // The thread ends before the base class stops, the reverse of the order in Start.
    StopThread();
    TChannel::Stop();
}

bool TScriptedChannel::Open()
{
    const bool up = LineUp();
    SetConnected(up);
    return up;
}

void TScriptedChannel::Close()
{
    {
        std::lock_guard guard(FLock);
        FPending = false;
    }
    SetConnected(false);
    TChannel::Close();
}

void TScriptedChannel::ClearInput()
{
    std::lock_guard guard(FLock);
    // An answer still parked from an earlier exchange must not be taken for the answer to the next
    // one.
    FPending = false;
}

bool TScriptedChannel::SendRequest(const TExchange& exchange)
{
    TReaction reaction;
    {
        std::lock_guard guard(FLock);
        if (!FLineUp)
            return false;
        // Recorded before the reaction is chosen, so a request that drops the line still appears
        // in Requests.
        FRequests.push_back(exchange.Request);
        const auto once = FOnce.find(exchange.Request);
        const auto reply = FReplies.find(exchange.Request);
        // One-time reactions go before the lasting one: with SetReply giving X and ReplyOnce
        // giving Y, the first sending gets Y and the second X. An unknown request keeps the
        // default reaction, silence.
        if (once != FOnce.end() && !once->second.empty()) {
            reaction = once->second.front();
            once->second.pop_front();
        } else if (reply != FReplies.end()) {
            reaction = reply->second;
        } else {
            FUnknown.push_back(exchange.Request);
        }
        if (reaction.Kind == kLoseLine) {
            FLineUp = false;
            return false;
        }
        FPending = reaction.Kind == kAnswer;
        FPendingAnswer = reaction.Answer;
        // Sent at tick 5000 with a delay of 200, the answer is withheld at 5199 and delivered at
        // 5200.
        FPendingAt = TickCount64() + reaction.DelayMs;
    }
    SetSendTime(TickCount64());
    LogTraffic(exchange.Request, 0, true, exchange.Secrets);
    return true;
}

bool TScriptedChannel::ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer)
{
    TBytes arrived;
    {
        std::lock_guard guard(FLock);
        if (!FLineUp)
            return false;
        // True with the answer left untouched means nothing has arrived yet; false is kept for a
        // lost line.
        if (!FPending || TickCount64() < FPendingAt)
            return true;
        FPending = false;
        arrived = FPendingAnswer;
    }
    // Bytes past the limit are dropped, not kept for a later call.
    if (arrived.size() > maxSize)
        arrived.resize(maxSize);
    LogAnswer(arrived);
    answer = std::move(arrived);
    return true;
}

} // namespace quarn::test
