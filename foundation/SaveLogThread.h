#pragma once
// The log-file writer: takes the records it accepts into a bounded queue
// and writes them in batches, as UTF-8 lines, into rolling files
// "quarn_<dd.MM.yyyy>_<n>.txt" of the logs folder, with a size cap per file
// and a quota for the folder.
#include "foundation/AuxilThread.h"
#include "foundation/LogsConsumer.h"
#include "platform/LockedFile.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace quarn {

class TSaveLogThread : public TAuxilThread, public ILogsConsumer {
public:
    // The most records that wait for the disk; more are counted as dropped.
    static constexpr size_t kDefaultMaxQueued = 100'000;
    // How often the writer tries again while records wait and no file can
    // be written.
    static constexpr int kRetryMs = 1000;
    // How long a woken writer lets more lines gather before it writes,
    // unless this many wait already.
    static constexpr int kGatherUs = 1000;
    static constexpr size_t kEnoughToWrite = 1000;

    explicit TSaveLogThread(size_t maxQueued = kDefaultMaxQueued);
    // Stops the thread (what is queued is written first) and closes the file.
    ~TSaveLogThread() override;

    // Size cap of one file and quota of the folder, in MiB (whole values;
    // negative counts as 0).
    int64_t MaxSize() const { return FMaxSize.load() / kMiB; }
    void SetMaxSize(int64_t mebibytes) { FMaxSize.store(ToBytes(mebibytes)); }
    int64_t DiskQuota() const { return FDiskQuota.load() / kMiB; }
    void SetDiskQuota(int64_t mebibytes) { FDiskQuota.store(ToBytes(mebibytes)); }

    // The path of the file opened last; closes it when it is open, so that
    // the next batch opens a new file.
    std::string SaveCurrentFileAndClose();
    // Records refused since the last line that reported such a loss.
    uint64_t DroppedCount() const;
    // Records waiting to be written.
    size_t QueuedCount() const;

    std::vector<std::string> GetSources() const override { return {"*"}; }
    // Application records always; channel traffic with "savepoll", MQTT
    // broker records with "savemqtt".
    void AddLog(const ILogRecordPtr& record) override;
    // Has the record made only when its kind is written.
    void AddPending(const TPendingTraffic& pending) override;
    void ClearLogs() override;
    std::deque<ILogRecordPtr> ExtractLogs() override;

protected:
    void Execute() override;
    // Appends a piece of lines to the open file, all or nothing.
    virtual bool AppendToFile(const char* data, size_t size);

private:
    static constexpr int64_t kMiB = 1'048'576;
    static int64_t ToBytes(int64_t mebibytes);

    // One pass: open a file when needed, write what is queued, roll over.
    // False when records wait that could not be written, or were lost and
    // the loss is still to be told.
    bool SaveQueued();
    bool OpenFile();
    void CloseFile();
    void EnforceDiskQuota();

    TCriticalSection FSaveAndCloseFileSecion; // the file; taken before the queue lock
    std::atomic<int> FFileLockWaiters{0};
    std::string FCurrentLog;
    TLockedFile FFile;
    bool FFileOpened = false;
    uint64_t FFileSize = 0; // characters written to the current file
    std::atomic<int64_t> FMaxSize{kMiB};
    std::atomic<int64_t> FDiskQuota{0};

    // Guarded by FCritSection (the queue lock).
    std::deque<ILogRecordPtr> FLogs;
    uint64_t FDropped = 0;
    const size_t FMaxQueued;
};

} // namespace quarn
