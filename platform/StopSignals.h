#pragma once
// SIGTERM and SIGINT as a request to stop in order: while the object lives,
// each of these signals becomes a call of the handler on a thread of the
// object's own, instead of ending the process at once.
#include "platform/Exception.h"

#include <functional>
#include <thread>

namespace quarn {

class TStopSignals {
public:
    using THandler = std::function<void(int signalNumber)>;

    // Only one object may exist at a time; raises Exception when another
    // does or the signals cannot be caught.
    explicit TStopSignals(THandler handler);
    // Gives the signals back their previous actions.
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    void Watch();

    THandler FHandler;
    int FReadHandle = -1;
    int FWriteHandle = -1;
    std::thread FThread;
};

} // namespace quarn
