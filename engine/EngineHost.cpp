/*
 * Holds the process-wide host pointer atomically, without owning it; null until a host is set.
 */
#include "engine/EngineHost.h"

#include <atomic>

namespace quarn {

namespace {

std::atomic<IEngineHost*> GEngineHost{nullptr};

} // namespace

IEngineHost* EngineHost() { return GEngineHost.load(); }

void SetEngineHost(IEngineHost* host) { GEngineHost.store(host); }

} // namespace quarn
