#pragma once
// The simulation device: a built-in device without a channel whose tags
// hold what clients write to them. An OPC or MQTT client writes a tag, and
// every client then reads that value; the write completes within two passes
// (the value on the pass that takes the task, Ready on the next intake).
#include "engine/Device.h"

#include <vector>

namespace quarn {

class TSimulationDevice : public TDevice {
public:
    TSimulationDevice();

    // The base system tags without the channel tags and "Connected".
    void Init() override;

    std::string GetDeviceTypeString() const override { return "Симуляция"; }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSimulationDevice>(); }
    // The base settings and groups, then a copy of every tag of Source in
    // this device's group of the same full name.
    void Assign(const TDevice& source) override;

    bool GetConnected() const override { return true; }
    bool IsChannelUsable() override { return true; }
    void SetChannelConnected(int, bool) override {}

    // The base device's element with its "groups", then "tags": one "tag"
    // per user tag, whose "group" names its group's full name. A tag whose
    // group does not exist is left out on reading.
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    // The groups and tags as CSV in the ANSI code page (see SimulationCSV.cpp).
    // Export raises Exception when the file cannot be written (the old file
    // stays). Import reads the whole file first and changes the device only
    // when it could be read: Exception leaves the device as it was;
    // ECsvImportIncomplete means the device took every row but those logged.
    void ExportToCSV(const std::string& fileName) override;
    void ImportFromCSV(const std::string& fileName) override;

    void Start(bool manual) override;
    // The written values become the tags' values; then every tag that
    // changed, or was asked for by "Poll", reports.
    void ProcessQueue() override;
    // Only writes, "Poll" and the start change a tag, and each of them wakes
    // the device; the next pass while something is left to report or a
    // tag is bad (its fail action applies at every pass).
    uint64_t NextStepTime(uint64_t now) override;

protected:
    void ProcessPollCommand() override;
    bool CheckReady() override { return true; }
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override {}

private:
    // The fail action, then the change test and its report.
    static void Report(TTag* tag);

    // Only a write, a start or a forced poll changes a simulated tag, so the
    // change test runs for those tags alone: all of them after a start or a
    // poll, else the tags written this pass and the tags of bad quality
    // (whose fail action is applied at every pass).
    bool FAllChanged = true;
    std::vector<TTag*> FWritten;
    std::vector<TTag*> FBadTags;
};

} // namespace quarn
