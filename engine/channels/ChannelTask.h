#pragma once
// One request and its answer, handed from a device to a channel: the device
// fills the request and queues the task; the channel sends it, stores the
// answer and clears the active flag; the device reads the answer afterwards.
// The buffers are handed over by the active flag alone (release on change,
// acquire on reading), so neither side touches them while the other owns them.
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

class TComPortSettings;
class TTasksQueue;

// Told when a hand-over of a task ends (answered, given up after the
// time-out, finished with its lost line, withdrawn), on the thread that
// ended it, often under a channel's queue lock: it must only take note.
class ITaskListener {
public:
    virtual void TaskFinished(uint64_t token) = 0;

protected:
    ~ITaskListener() = default;
};

// Bytes of a request that no traffic record may show (a password, a community).
struct TSecretRange {
    uint32_t Offset = 0;
    uint32_t Size = 0;
    friend bool operator==(const TSecretRange&, const TSecretRange&) = default;
};

class TChannelTask {
public:
    static constexpr uint32_t kDefaultMaxRecSize = 32768;

    TChannelTask() = default;
    TChannelTask(const TChannelTask&) = delete;
    TChannelTask& operator=(const TChannelTask&) = delete;
    // A task freed while queued is withdrawn first, so no queue keeps it.
    virtual ~TChannelTask();

    // The request: a copy of Size bytes. Forgets the secret marks of the
    // previous request, so mark after filling.
    void SetSendBuff(const void* bytes, uint32_t size);
    uint32_t SendSize() const { return static_cast<uint32_t>(FSendBuff.size()); }
    std::span<const uint8_t> SendBuff() const { return FSendBuff; }
    // Copies at most DestSize bytes of the request; returns how many.
    uint32_t GetSendBuff(void* dest, uint32_t destSize) const;

    // Marks Size bytes of the request from Offset as secret: traffic records
    // show them masked. The marks hold until the next SetSendBuff.
    void MarkSecret(uint32_t offset, uint32_t size);
    const std::vector<TSecretRange>& Secrets() const { return FSecrets; }

    // The answer: a copy of Size bytes; 0 means no answer.
    void SetRecBuff(const void* bytes, uint32_t size);
    uint32_t RecSize() const { return static_cast<uint32_t>(FRecBuff.size()); }
    // Cuts the answer short, or pads it with zeros.
    void SetRecSize(uint32_t size) { FRecBuff.resize(size); }
    std::span<const uint8_t> RecBuff() const { return FRecBuff; }
    uint32_t GetRecBuff(void* dest, uint32_t destSize) const;

    // The most bytes the channel collects for this task.
    uint32_t MaxRecSize() const { return FMaxRecSize; }
    void SetMaxRecSize(uint32_t size) { FMaxRecSize = size; }

    bool Active() const { return FActive.load(std::memory_order_acquire); }
    // Clearing the flag of an active task tells the listener.
    void SetActive(bool value)
    {
        if (value) {
            FActive.store(true, std::memory_order_release);
            return;
        }
        // Read first: once the flag is clear the owner may free the task.
        ITaskListener* listener = FListener.load(std::memory_order_acquire);
        const uint64_t token = FToken.load(std::memory_order_relaxed);
        if (FActive.exchange(false, std::memory_order_acq_rel) && listener)
            listener->TaskFinished(token);
    }
    // Who learns that a hand-over ended, with Token; nullptr for nobody.
    // Set while the task is not handed over.
    void SetListener(ITaskListener* listener, uint64_t token = 0)
    {
        FToken.store(token, std::memory_order_relaxed);
        FListener.store(listener, std::memory_order_release);
    }

    // The block the request serves; nullptr when none.
    void* Data() const { return FData; }
    void SetData(void* data) { FData = data; }

    // The position the queue gave the task when it was added; -1 for a new task.
    int32_t Index() const { return FIndex; }

    // The task belongs in the channel's write queue, served before reads.
    bool Writeable() const { return FWriteable; }
    void SetWriteable(bool value) { FWriteable = value; }

    // The serial settings the channel applies before sending; nullptr means its own.
    const TComPortSettings* ConnectionSettings() const { return FConnectionSettings; }
    void SetConnectionSettings(const TComPortSettings* settings) { FConnectionSettings = settings; }

    // When the request was sent; 1 when the task was finished without an
    // exchange. May be watched from another thread while the task is active.
    uint64_t SendTime() const { return FSendTime.load(std::memory_order_acquire); }
    void SetSendTime(uint64_t tick) { FSendTime.store(tick, std::memory_order_release); }

    // A number unique in the process for each hand-over: queueing, withdrawing
    // and finishing without an exchange each give the task a new one, so an
    // answer collected for an earlier hand-over can be told apart.
    uint64_t Submission() const { return FSubmission.load(std::memory_order_acquire); }
    // The queue that holds the task; nullptr when none.
    TTasksQueue* Queue() const { return FQueue.load(std::memory_order_acquire); }

    // Gives the task up: out of its queue under the queue's lock, inactive,
    // without an answer (SendTime 1). An exchange the channel has started
    // for it can no longer deliver its answer into the task.
    void Withdraw();

private:
    friend class TTasksQueue;
    void NewSubmission();

    std::vector<uint8_t> FSendBuff;
    std::vector<TSecretRange> FSecrets;
    std::vector<uint8_t> FRecBuff;
    uint32_t FMaxRecSize = kDefaultMaxRecSize;
    int32_t FIndex = -1;
    std::atomic<ITaskListener*> FListener{nullptr};
    std::atomic<uint64_t> FToken{0};
    void* FData = nullptr;
    const TComPortSettings* FConnectionSettings = nullptr;
    std::atomic<uint64_t> FSendTime{0};
    std::atomic<uint64_t> FSubmission{0};
    std::atomic<TTasksQueue*> FQueue{nullptr};
    // The flags last, where a driver's task continues with its own small
    // fields: every device keeps two tasks.
    std::atomic<bool> FActive{false};
    bool FWriteable = false;
};

} // namespace quarn
