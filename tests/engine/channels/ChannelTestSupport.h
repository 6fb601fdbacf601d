#pragma once
// Shared pieces of the channel tests: a requester that queues tasks the way
// a device does, a look at a channel's traffic records, and the application
// log lines written meanwhile.
#include "engine/channels/Channel.h"
#include "foundation/AppLog.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/PtyPeer.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

// One request at a time, as a device sends them: fill the task, queue it,
// then look at it on later passes until the channel has finished it.
class TTestRequester {
public:
    explicit TTestRequester(TChannel& channel) : FChannel(channel) {}

    void Queue(const std::vector<uint8_t>& request, bool writeable = false)
    {
        FTask.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
        FTask.SetRecSize(0);
        FTask.SetWriteable(writeable);
        (writeable ? FChannel.WriteQueue() : FChannel.ReadQueue()).Add(&FTask);
    }
    // Waits until the channel has finished the task.
    bool WaitDone(int timeoutMs = 3000)
    {
        return WaitUntil([this] { return !FTask.Active(); }, timeoutMs);
    }
    std::vector<uint8_t> Answer() const { return {FTask.RecBuff().begin(), FTask.RecBuff().end()}; }
    TChannelTask& Task() { return FTask; }

private:
    TChannel& FChannel;
    TChannelTask FTask;
};

// The texts of a channel's traffic records, from its log source.
class TTrafficCapture {
public:
    // Attach after the channel's Start (the source exists from then on).
    void Attach(TChannel& channel)
    {
        channel.BuffLogSource()->SetOnData([this](ILogsSource&, const ILogRecordPtr& record) {
            std::lock_guard guard(FLock);
            FTexts.push_back(record->GetLogString());
            FCodes.push_back(record->GetSourceCode());
            FSources.push_back(record->GetSourceName());
            FTimes.push_back(record->GetLogTime());
        });
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard guard(FLock);
        return FTexts;
    }
    std::vector<uint32_t> Codes() const
    {
        std::lock_guard guard(FLock);
        return FCodes;
    }
    std::vector<std::string> Sources() const
    {
        std::lock_guard guard(FLock);
        return FSources;
    }
    std::vector<TDateTime> Times() const
    {
        std::lock_guard guard(FLock);
        return FTimes;
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FTexts;
    std::vector<uint32_t> FCodes;
    std::vector<std::string> FSources;
    std::vector<TDateTime> FTimes;
};

// Application logging into a folder of the test's own.
class TChannelLogFixture : public TLogsFixtureBase {
public:
    TChannelLogFixture() { InitLogs(); }
    ~TChannelLogFixture() { DoneLogs(); }

    // Ends logging and gives every line written.
    std::vector<std::string> FinishLogs()
    {
        DoneLogs();
        return AllLines();
    }
    static size_t CountContaining(const std::vector<std::string>& lines, const std::string& text)
    {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
};

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

} // namespace quarn::test
