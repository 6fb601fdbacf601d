#pragma once
// The items of a group that went are freed on the main thread a slice at
// a time, between other clients' calls: a client's largest group, or every
// group of a client that was lost, never holds the others long. Small
// groups are freed at once, as long as the moment's budget lasts. The
// lines of their removal are bounded per burst, with the count of the rest.
#include "opc/LogLimits.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

class TGroupItemImpl;

class TItemReaper {
public:
    // Post queues a task for the main thread (false once it takes none).
    using TPost = std::function<bool(std::function<void()>)>;

    static constexpr size_t kItemsPerSlice = 2000;

    explicit TItemReaper(TPost post);
    // Frees what is left.
    ~TItemReaper();
    TItemReaper(const TItemReaper&) = delete;
    TItemReaper& operator=(const TItemReaper&) = delete;

    // Items that no group holds any more (their updates already ignored).
    void Release(std::vector<std::unique_ptr<TGroupItemImpl>> items);
    // Frees every item still waiting, now.
    void Drain();
    size_t Waiting() const;

private:
    void Slice();
    void EnsurePosted();
    // Frees up to Count waiting items; whether any are left.
    bool Free(size_t count);

    TPost FPost;
    // A slice posted after the reaper ended does nothing.
    std::shared_ptr<TItemReaper*> FAlive = std::make_shared<TItemReaper*>(this);
    mutable std::mutex FLock;
    std::deque<std::unique_ptr<TGroupItemImpl>> FWaiting;
    bool FPosted = false;
    size_t FFreedAtOnce = 0; // since the last slice ran
    TItemLineCounts FLines;  // main thread
};

} // namespace quarn
