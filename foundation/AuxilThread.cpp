/*
 * Runs one worker thread per object and passes errors that escape it to a process-wide sink. Start
 * launches Run, which names the thread, calls the subclass's Execute and catches whatever it
 * throws. StopThread raises the flag, wakes the event and joins. ReportThreadError falls back to
 * standard error when there is no sink or the sink throws.
 */
#include "foundation/AuxilThread.h"

#include "platform/Thread.h"

#include <cstdio>

namespace quarn {

namespace {

std::mutex gSinkLock;
TThreadErrorSink gSink;

} // namespace

void SetThreadErrorSink(TThreadErrorSink sink)
{
    std::lock_guard guard(gSinkLock);
    gSink = std::move(sink);
}

void ReportThreadError(const std::string& threadName, const std::string& what)
{
    const std::string text = "Ошибка в потоке " + threadName + ": " + what;
    TThreadErrorSink sink;
    {
        // Copied under the lock but called outside it, so a sink may itself call
        // SetThreadErrorSink without deadlocking.
        std::lock_guard guard(gSinkLock);
        sink = gSink;
    }
    if (sink) {
        try {
            sink(text);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

TAuxilThread::TAuxilThread(std::string name, bool lowerPriority)
    : FName(std::move(name)), FLowerPriority(lowerPriority)
{
}

TAuxilThread::~TAuxilThread()
{
    // A subclass that forgot to stop would leave Execute running on a
    // half-destroyed object; stopping here at least never leaks the thread.
    TAuxilThread::StopThread();
}

void TAuxilThread::Start()
{
    std::lock_guard guard(FStartStopLock);
    // The stop flag is never cleared, so a stopped thread cannot be started again.
    if (FThread.joinable() || Terminated())
        return;
    FEvent.ResetEvent();
    FThread = StartThread([this] { Run(); });
}

void TAuxilThread::StopThread()
{
    // Flag before event: a worker woken by the event must already see it.
    Terminate();
    FEvent.SetEvent();
    std::lock_guard guard(FStartStopLock);
    if (!FThread.joinable())
        return;
    if (FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach(); // a worker that stops itself ends when Execute returns
        return;
    }
    FThread.join();
}

bool TAuxilThread::WaitForEvent(int timeoutMs)
{
    return FEvent.WaitAndReset(timeoutMs);
}

void TAuxilThread::Run()
{
    SetCurrentThreadName(FName);
    if (FLowerPriority)
        LowerCurrentThreadPriority();
    try {
        Execute();
    } catch (const std::exception& e) {
        ReportThreadError(FName, e.what());
    } catch (...) {
        ReportThreadError(FName, "unknown error");
    }
    // Set last, so Finished() means any error has already been reported.
    FFinished.store(true, std::memory_order_release);
}

} // namespace quarn
