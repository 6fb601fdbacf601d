#pragma once
// The main-thread queue served by the Qt event loop: whenever calls or
// timers are due, the loop runs them.
#include "platform/MainThreadQueue.h"

#include <QSocketNotifier>
#include <memory>

namespace quarn {

class TQueueDriver {
public:
    explicit TQueueDriver(TMainThreadQueue& queue);
    ~TQueueDriver();
    TQueueDriver(const TQueueDriver&) = delete;
    TQueueDriver& operator=(const TQueueDriver&) = delete;

private:
    std::unique_ptr<QSocketNotifier> FNotifier;
};

} // namespace quarn
