#include "foundation/SaveLogThread.h"

#include "foundation/AppSettings.h"
#include "foundation/DataFolders.h"
#include "platform/CrashHandler.h"
#include "platform/Formats.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

namespace quarn {

namespace {

constexpr const char* kApplicationSource = "APPLICATION";

// Characters, not bytes: a line of Cyrillic text counts once per letter.
uint64_t CountCharacters(const char* text, size_t size)
{
    uint64_t count = 0;
    for (size_t i = 0; i < size; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

// Whether the settings have records of this kind written.
bool Writes(uint32_t sourceCode)
{
    uint32_t mask = lskApplication;
    if (AppSettings().savepoll)
        mask |= lskChannel;
    if (AppSettings().savemqtt)
        mask |= lskMQTT;
    return (sourceCode & mask) != 0;
}

struct TLogFileEntry {
    std::string Path;
    uint64_t Size;
    std::filesystem::file_time_type WriteTime;
};

} // namespace

TSaveLogThread::TSaveLogThread(size_t maxQueued) : TAuxilThread("SaveLogThread"), FMaxQueued(std::max<size_t>(maxQueued, 1))
{
}

TSaveLogThread::~TSaveLogThread()
{
    StopThread();
    auto fileLock = LockCritSection(FSaveAndCloseFileSecion);
    CloseFile();
}

int64_t TSaveLogThread::ToBytes(int64_t mebibytes)
{
    if (mebibytes <= 0)
        return 0;
    if (mebibytes > std::numeric_limits<int64_t>::max() / kMiB)
        return std::numeric_limits<int64_t>::max();
    return mebibytes * kMiB;
}

void TSaveLogThread::AddPending(const TPendingTraffic& pending)
{
    if (Writes(pending.SourceCode))
        AddLog(pending.Record());
}

void TSaveLogThread::AddLog(const ILogRecordPtr& record)
{
    if (!Writes(record->GetSourceCode()))
        return;
    bool wasEmpty;
    {
        auto lock = LockCritSection(FCritSection);
        if (FLogs.size() >= FMaxQueued) {
            ++FDropped;
            return;
        }
        wasEmpty = FLogs.empty();
        FLogs.push_back(record);
    }
    // A non-empty queue has already woken the writer, which takes it whole
    // after its wake.
    if (wasEmpty)
        SignalEvent();
}

void TSaveLogThread::ClearLogs()
{
    auto lock = LockCritSection(FCritSection);
    FLogs.clear();
}

std::deque<ILogRecordPtr> TSaveLogThread::ExtractLogs()
{
    auto lock = LockCritSection(FCritSection);
    std::deque<ILogRecordPtr> logs;
    logs.swap(FLogs);
    return logs;
}

size_t TSaveLogThread::QueuedCount() const
{
    auto lock = LockCritSection(const_cast<TCriticalSection&>(FCritSection));
    return FLogs.size();
}

uint64_t TSaveLogThread::DroppedCount() const
{
    auto lock = LockCritSection(const_cast<TCriticalSection&>(FCritSection));
    return FDropped;
}

std::string TSaveLogThread::SaveCurrentFileAndClose()
{
    // A busy writer takes the file lock again the moment it lets it go;
    // it stands back while someone here waits for it.
    ++FFileLockWaiters;
    auto fileLock = LockCritSection(FSaveAndCloseFileSecion);
    --FFileLockWaiters;
    CloseFile();
    return FCurrentLog;
}

void TSaveLogThread::Execute()
{
    bool backlog = false;
    while (!Terminated()) {
        // Only the record that finds the queue empty wakes the writer. A short
        // pause lets the lines of a busy log gather, so that it costs a wake-up
        // and a write about once a millisecond rather than every few records.
        // A writer that is behind writes at once.
        if (WaitForEvent(backlog ? kRetryMs : -1) && !Terminated() && QueuedCount() < kEnoughToWrite)
            std::this_thread::sleep_for(std::chrono::microseconds(kGatherUs));
        backlog = !SaveQueued();
    }
    // Records queued while the thread was told to stop still go out.
    SaveQueued();
}

bool TSaveLogThread::SaveQueued()
{
    while (FFileLockWaiters > 0)
        std::this_thread::yield();
    auto fileLock = LockCritSection(FSaveAndCloseFileSecion);
    {
        auto lock = LockCritSection(FCritSection);
        if (FLogs.empty() && FDropped == 0)
            return true;
    }
    // A file whose folder was removed under it is written nowhere.
    if (FFileOpened && FFile.Unlinked())
        CloseFile();
    if (!FFileOpened && !OpenFile()) {
        auto lock = LockCritSection(FCritSection);
        return FLogs.empty();
    }

    std::deque<ILogRecordPtr> records;
    uint64_t dropped;
    {
        auto lock = LockCritSection(FCritSection);
        records.swap(FLogs);
        dropped = FDropped;
        FDropped = 0;
    }

    // Written in pieces, so that a large batch needs no large buffer.
    constexpr size_t kPiece = 256 * 1024;
    std::string piece;
    piece.reserve(kPiece + 4096);
    uint64_t pieceCharacters = 0;
    // The records a piece holds: its lines, and those a loss line stands for.
    uint64_t pieceRecords = 0;
    uint64_t lost = 0;
    auto flush = [&] {
        if (piece.empty())
            return;
        if (AppendToFile(piece.data(), piece.size()))
            FFileSize += pieceCharacters;
        else
            lost += pieceRecords; // the next batch that gets written says so
        piece.clear();
        pieceCharacters = 0;
        pieceRecords = 0;
    };
    // Each line is formatted straight into the piece: no string per line.
    TDateTime shownTime = std::numeric_limits<TDateTime>::quiet_NaN(); // equal to no time
    std::string timeText;
    auto addLine = [&](TDateTime time, const std::string& source, const std::string& text, uint64_t records) {
        if (!(time == shownTime)) {
            timeText = LogTimeText(time);
            shownTime = time;
        }
        const size_t start = piece.size();
        AppendLogLine(piece, timeText, source, text);
        pieceCharacters += CountCharacters(piece.data() + start, piece.size() - start);
        piece += "\r\n";
        pieceRecords += records;
        if (piece.size() >= kPiece)
            flush();
    };
    // The loss line is no record of its own: when it cannot be written, the
    // records it counts are still the ones lost.
    if (dropped > 0)
        addLine(Now(), kApplicationSource, "Не записано в файл записей журнала: " + std::to_string(dropped), dropped);
    for (const ILogRecordPtr& record : records)
        addLine(record->GetLogTime(), record->GetSourceName(), record->GetLogString(), 1);
    flush();
    if (lost > 0) {
        auto lock = LockCritSection(FCritSection);
        FDropped += lost;
    }
    if (Terminated())
        return true;
    if (FFileSize >= static_cast<uint64_t>(FMaxSize.load())) {
        CloseFile();
        EnforceDiskQuota();
    }
    // A loss is told once the disk takes lines again, without waiting for a new record.
    return lost == 0;
}

bool TSaveLogThread::AppendToFile(const char* data, size_t size) { return FFile.Append(data, size); }

bool TSaveLogThread::OpenFile()
{
    FFileSize = 0;
    const std::string prefix = GetLogsFolder() + "/quarn_" + DateToStr(Now()) + "_";
    // Another process may create the same name at the same moment: only the
    // one whose exclusive creation succeeds takes it.
    for (unsigned n = 1; n < 1'000'000; ++n) {
        const std::string name = prefix + std::to_string(n) + ".txt";
        switch (FFile.CreateExclusive(name)) {
        case TLockedFile::TCreateResult::Created:
            FCurrentLog = name;
            FFileOpened = true;
            // A crash report carries the file written last, also once it is closed.
            SetCrashAttachment(TCrashAttachment::LogFile, name);
            return true;
        case TLockedFile::TCreateResult::Exists:
            continue;
        case TLockedFile::TCreateResult::Failed:
            FCurrentLog = name;
            return false;
        }
    }
    return false;
}

void TSaveLogThread::CloseFile()
{
    if (!FFileOpened)
        return;
    FFile.Close();
    FFileOpened = false;
}

void TSaveLogThread::EnforceDiskQuota()
{
    const int64_t quota = FDiskQuota.load();
    if (FMaxSize.load() >= quota)
        return;
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<TLogFileEntry> files;
    uint64_t total = 0;
    for (fs::directory_iterator it(GetLogsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("quarn_") || !name.ends_with(".txt"))
            continue;
        std::error_code entryError;
        if (!it->is_regular_file(entryError))
            continue;
        const uint64_t size = it->file_size(entryError);
        if (entryError)
            continue;
        const auto writeTime = it->last_write_time(entryError);
        files.push_back({it->path().string(), size, writeTime});
        total += size;
    }
    if (total < static_cast<uint64_t>(quota))
        return;
    std::sort(files.begin(), files.end(),
              [](const TLogFileEntry& a, const TLogFileEntry& b) { return a.WriteTime < b.WriteTime; });
    for (const TLogFileEntry& file : files) {
        if (total <= static_cast<uint64_t>(quota))
            break;
        // A file that another process is writing stays.
        if (IsFileLockedByOther(file.Path))
            continue;
        std::error_code removeError;
        fs::remove(file.Path, removeError);
        total -= file.Size; // counted as gone even when it could not be removed
    }
}

} // namespace quarn
