#include "engine/channels/ChannelThread.h"

#include "engine/channels/Channel.h"

namespace quarn {

// Normal priority: the line's timing must not wait for other work.
TChannelThread::TChannelThread(TChannel& owner) : TAuxilThread(owner.Name(), false), FOwner(owner) {}

void TChannelThread::Execute() { FOwner.ProcessQueue(); }

} // namespace quarn
