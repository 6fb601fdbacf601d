/*
 * Carries a signal out of its handler through a pipe to a thread, where the callback may do work
 * that is not allowed inside a signal. The signal number travels as one byte, and gWriteHandle
 * tells the handler where to write.
 */
#include "platform/StopSignals.h"

#include "platform/Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quarn {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
// No signal has the number 0, so this byte cannot be mistaken for one.
constexpr unsigned char kQuitByte = 0;

std::atomic<int> gWriteHandle{-1};
struct sigaction gPrevious[2];

// Runs inside the signal: only a write to the pipe, which never blocks.
void OnSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int handle = gWriteHandle.load(std::memory_order_relaxed);
    if (handle >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t n = write(handle, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TStopSignals::TStopSignals(THandler handler) : FHandler(std::move(handler))
{
    int handles[2];
    if (pipe2(handles, O_CLOEXEC) != 0)
        throw Exception(std::string("cannot make the signal pipe: ") + std::strerror(errno));
    FReadHandle = handles[0];
    FWriteHandle = handles[1];
    // Just the writing end is non-blocking; the thread is meant to sleep in read on the other.
    fcntl(FWriteHandle, F_SETFL, fcntl(FWriteHandle, F_GETFL) | O_NONBLOCK);
    int expected = -1;
    // The exchange succeeds only while the slot holds -1, which is what limits the process to one
    // object.
    if (!gWriteHandle.compare_exchange_strong(expected, FWriteHandle)) {
        close(FReadHandle);
        close(FWriteHandle);
        throw Exception("stop signals are watched already");
    }
    // The pipe and its reader stand before the signals are redirected, so the first one already
    // finds a listener.
    FThread = StartThread([this] { Watch(); });
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &gPrevious[i]);
}

TStopSignals::~TStopSignals()
{
    // Undone in reverse: first no new signals come in, then the thread is told to end. The pipe
    // keeps its order, so signals written earlier still reach the handler before the quit byte.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
    [[maybe_unused]] const ssize_t n = write(FWriteHandle, &kQuitByte, 1);
    FThread.join();
    // Frees the slot for a later object, once the thread no longer reads.
    gWriteHandle.store(-1);
    close(FReadHandle);
    close(FWriteHandle);
}

void TStopSignals::Watch()
{
    SetCurrentThreadName("StopSignals");
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(FReadHandle, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kQuitByte)
            return;
        try {
            FHandler(byte);
        } catch (...) {
            // The handler only passes the request on; a failure there must
            // not end the process that was asked to stop in order.
        }
    }
}

} // namespace quarn
