/*
 * Watches the queue's handle with a socket notifier and runs ProcessPending on that same queue,
 * which must outlive the driver.
 */
#include "gui/main/QueueDriver.h"

namespace quarn {

TQueueDriver::TQueueDriver(TMainThreadQueue& queue)
    : FNotifier(std::make_unique<QSocketNotifier>(queue.Handle(), QSocketNotifier::Read))
{
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [&queue] { queue.ProcessPending(); });
}

TQueueDriver::~TQueueDriver() = default;

} // namespace quarn
