#pragma once
// Waiting for a bench's lines to connect.
#include "bench/BenchReport.h"

#include <chrono>
#include <thread>

namespace quarn::bench {

// Waits at most Seconds for every channel (pointers to channels) to be
// connected; says whether all are.
template <class TChannels>
bool WaitAllConnected(const TChannels& channels, double seconds)
{
    const auto allConnected = [&] {
        for (const auto& channel : channels)
            if (!channel->Connected())
                return false;
        return true;
    };
    const double start = WallSeconds();
    while (!allConnected() && WallSeconds() - start < seconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return allConnected();
}

} // namespace quarn::bench
