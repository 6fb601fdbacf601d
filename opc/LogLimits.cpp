/*
 * Limits repeated log lines in two ways and reports how many were left out. TItemLinesOfCall marks
 * a scope on the current thread, in which AddItemLogLine counts lines by kind; TBurstLog limits
 * runs of messages by time, under its own lock. Scopes must end in the reverse order of their
 * start, because each restores the one it replaced.
 */
#include "opc/LogLimits.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"

#include <utility>

namespace quarn {

namespace {

thread_local TItemLinesOfCall* tCall = nullptr;

std::string LeftOutLine(size_t count)
{
    return "Ещё " + std::to_string(count) + " сообщений о тегах этого вызова OPC клиента не записаны в журнал";
}

} // namespace

TItemLinesOfCall::TItemLinesOfCall() : FOuter(tCall), FCounts(FOwn), FTells(true) { tCall = this; }

// Adds to counts the caller keeps and does not report them at its end, so one limit can span
// several scopes until Tell is called.
TItemLinesOfCall::TItemLinesOfCall(TItemLineCounts& carried) : FOuter(tCall), FCounts(carried), FTells(false)
{
    tCall = this;
}

TItemLinesOfCall::~TItemLinesOfCall()
{
    tCall = FOuter;
    if (FTells)
        Tell(FCounts);
}

bool TItemLinesOfCall::Active() { return tCall != nullptr; }

void TItemLinesOfCall::Tell(TItemLineCounts& counts)
{
    const size_t leftOut = std::exchange(counts.LeftOut, 0);
    counts.Written.clear();
    if (leftOut > 0)
        AddAppLog(LeftOutLine(leftOut));
}

void AddItemLogLine(const char* kind, const std::string& text)
{
    TItemLinesOfCall* call = tCall;
    if (!call) {
        AddAppLog(text);
        return;
    }
    size_t& written = call->FCounts.Written[kind];
    if (written < TItemLinesOfCall::kItemLinesPerCall) {
        ++written;
        AddAppLog(text);
    } else {
        ++call->FCounts.LeftOut;
    }
}

void TBurstLog::Add(const std::string& text)
{
    const uint64_t now = TickCount64();
    size_t leftOut = 0;
    bool write = false;
    {
        std::lock_guard lock(FLock);
        // A run ends after a pause of FQuietMs or once it has lasted kLongestRunMs, so a steady
        // stream still gets its count written. With FFew at 1, three quick messages write one
        // line, and the next run first reports 2 left out.
        if (FWritten == 0 || now - FLastMs >= FQuietMs || now - FRunStartMs >= kLongestRunMs) {
            leftOut = FLeftOut;
            FLeftOut = 0;
            FWritten = 0;
            FRunStartMs = now;
        }
        FLastMs = now;
        if (FWritten < FFew) {
            ++FWritten;
            write = true;
        } else {
            ++FLeftOut;
        }
    }
    if (leftOut > 0)
        AddAppLog("Ещё " + std::to_string(leftOut) + " таких сообщений не записаны в журнал");
    if (write)
        AddAppLog(text);
}

void TBurstLog::Flush()
{
    size_t leftOut = 0;
    {
        std::lock_guard lock(FLock);
        leftOut = std::exchange(FLeftOut, 0);
        FWritten = 0;
    }
    if (leftOut > 0)
        AddAppLog("Ещё " + std::to_string(leftOut) + " таких сообщений не записаны в журнал");
}

} // namespace quarn
