#pragma once
// Which devices a pass of the polling thread steps: the ones whose time has
// come, the ones an event woke (an answer, a write or history request, a
// command, their line coming or going), and, in a regular pass, the ones
// that asked for the next pass. A pass touches only the devices it steps,
// so its cost follows the work, not the size of the plant.
//
// Slots are the devices' places in the device list; a pass takes its
// devices in list order. Wake may come from any thread; everything else
// runs on the polling thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

class TDueDevices {
public:
    static constexpr uint64_t kNextPass = 0;
    static constexpr uint64_t kNever = UINT64_MAX;

    TDueDevices() = default;
    // A signal held back by a waking thread's TDeferredWakes is not given any more.
    ~TDueDevices();
    TDueDevices(const TDueDevices&) = delete;
    TDueDevices& operator=(const TDueDevices&) = delete;

    // Count slots, every one due at the next pass. Not while Wake may run.
    void Reset(size_t count);
    size_t Count() const { return FSlots.size(); }
    // Told (on the waking thread) when a wake may find the polling thread
    // asleep; once per pass at most. A thread that wakes under a
    // TDeferredWakes (a channel thread finishing an answer under its queue
    // lock) gives the signal as that ends; Woken tells of the wake at once.
    void SetSignal(std::function<void()> signal);

    // Any thread: Slot has work to do; the next pass steps it.
    void Wake(uint32_t slot);
    // Any thread: something else for the next pass (a hook, a broker).
    void WakePass();
    // A wake came since the last Take.
    bool Woken() const { return FSignalled.load(std::memory_order_acquire); }

    // The slots a pass at Now steps, in ascending order, each once: the
    // woken ones, those due by Now and, in a Regular pass, those waiting
    // for the next pass. Each slot taken is due nowhere until filed again.
    const std::vector<uint32_t>& Take(uint64_t now, bool regular);
    // When Slot wants its next step: a tick, kNextPass or kNever.
    void File(uint32_t slot, uint64_t due);

    // The earliest tick some slot is due at; kNever when none.
    uint64_t NextDue() const { return FHeap.empty() ? kNever : FHeap.front().Due; }
    // Some slot waits for the next regular pass.
    bool WantsNextPass() const { return !FNextPass.empty(); }

private:
    struct TSlot {
        uint64_t Due = kNextPass;
        uint64_t TakenInPass = 0;
        uint32_t Generation = 0;
        bool InNextPass = false;
    };
    struct TEntry {
        uint64_t Due;
        uint32_t Slot;
        uint32_t Generation;
    };
    struct TLater {
        bool operator()(const TEntry& a, const TEntry& b) const { return a.Due > b.Due; }
    };

    // A batch at least 1/kSweepShare of the slots is ordered by a sweep over them.
    static constexpr size_t kSweepShare = 8;

    void Add(uint32_t slot);
    // FBatch in ascending order.
    void PutBatchInOrder();
    void DropVoidEntries();

    std::vector<TSlot> FSlots;
    // Set by Wake, cleared by Take; its own array, so that waking threads
    // touch nothing the polling thread writes.
    std::unique_ptr<std::atomic<bool>[]> FWokenFlags;
    std::vector<TEntry> FHeap;
    std::vector<uint32_t> FNextPass;
    std::vector<uint32_t> FBatch;
    uint64_t FPass = 0;

    std::mutex FWokenLock;
    std::vector<uint32_t> FWoken; // under FWokenLock
    std::vector<uint32_t> FTaking;
    std::atomic<bool> FSignalled{false};
    // Shared with the deferred signals still to be given.
    struct TSignalTarget {
        std::mutex Lock;
        std::function<void()> Signal;
    };
    static void GiveSignal(void* target);
    std::shared_ptr<TSignalTarget> FSignal = std::make_shared<TSignalTarget>();
};

} // namespace quarn
