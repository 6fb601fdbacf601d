#pragma once
// A device with an archive, for tests of history reads: its history tags
// are served from a sample table on the polling thread, the way drivers
// with archives serve them (span, count and bounds trimmed by the values
// set, advise reads from each set's advise time on). Knobs: a delay before
// each read is served (on the process clock) and a failure of every read.
#include "engine/Device.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

class TTestArchiveDevice : public TDevice {
public:
    TTestArchiveDevice();

    // Base tags and the history group "Архив".
    void Init() override;
    THistoryTag* AddArchiveTag(const std::string& name, const std::string& description = {},
                               VARTYPE type = VT_R8);
    // A sample of the tag's archive (any thread).
    void AddSample(const std::string& tag, TDateTime time, const Variant& value, uint32_t quality = 192);

    // How long a read waits before it is served; a read is kept until then
    // unless it is cancelled.
    std::atomic<uint64_t> DelayMs{0};
    // Reads end with Success false.
    std::atomic<bool> Fail{false};
    // Reads served, failed or dropped because they were cancelled.
    std::atomic<int> Served{0};
    std::atomic<int> Dropped{0};
    // Values sets (one tag each) of the reads served.
    std::atomic<int> SetsServed{0};
    // Reads handed to the device and not yet served or dropped.
    int Waiting();

    std::string GetDeviceTypeString() const override { return "Test archive device"; }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TTestArchiveDevice>(); }
    void Start(bool manual) override;

protected:
    bool CheckReady() override { return true; }
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override {}
    void ProcessHistory() override;

private:
    void Serve(THistoryOperation& operation);

    TGroup* FArchive = nullptr;
    std::mutex FSamplesLock;
    std::map<std::string, std::vector<THistoryValue>> FSamples; // by tag name
    std::map<const THistoryOperation*, uint64_t> FSeen;          // when each read arrived
};

} // namespace quarn::test
