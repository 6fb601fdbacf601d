#pragma once
// The built-in device "_System": the server's own clock and a few facts
// about the running configuration as read-only tags in the group
// "SystemInfo" ("_System.SystemInfo.Date", ...). It has no channel, no
// system tags and no blocks, sends nothing, takes no writes, is never
// stored and never shown in the device tree.
#include "engine/Device.h"

namespace quarn {

class TDevicesList;

class TSystemInfoDevice : public TDevice {
public:
    TSystemInfoDevice();

    // Makes the device, names its tags and appends it to Devices, whose
    // counts it shows from then on.
    static TSystemInfoDevice* Add(TDevicesList& devices);

    // Its own group and tags instead of the base's system tags.
    void Init() override;
    // The configuration file shown by "FullProjectName" and "ProjectName"
    // from the next Start on.
    void SetConfigPath(std::string path) { FConfigPath = std::move(path); }

    std::string GetDeviceTypeString() const override { return "System Info Device"; }
    std::unique_ptr<TTag> CreateTag() const override { return nullptr; }
    std::unique_ptr<TDevice> CloneSelf() const override { return nullptr; }
    void Assign(const TDevice&) override {}
    void SaveSettings(TXmlNode) const override {}
    void LoadSettings(TXmlNode) override {}

    // The counts, the paths and the tags' owner, without a report: the
    // next step reports them.
    void Start(bool manual) override;
    void Stop() override {}
    void ProcessSystemTags() override {}
    // The date and time tags from one reading of the clock; then every tag
    // that changed reports.
    void ProcessQueue() override;

protected:
    bool CheckReady() override { return true; }
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override {}

private:
    TSimpleTag* AddInfoTag(const std::string& name, const std::string& description, VARTYPE type,
                           const Variant& value);

    TDevicesList* FDevices = nullptr;
    std::string FConfigPath;
    TGroup* FGroup = nullptr;
    TSimpleTag* FDate = nullptr;
    TSimpleTag* FYear = nullptr;
    TSimpleTag* FMonth = nullptr;
    TSimpleTag* FDay = nullptr;
    TSimpleTag* FHour = nullptr;
    TSimpleTag* FMinute = nullptr;
    TSimpleTag* FSecond = nullptr;
    TSimpleTag* FTagsCount = nullptr;
    TSimpleTag* FDevicesCount = nullptr;
    TSimpleTag* FFullPath = nullptr;
    TSimpleTag* FConfig = nullptr;
    TSimpleTag* FVersion = nullptr;
    TSimpleTag* FService = nullptr;
    // The second of local time the parts show; the first step after Start
    // looks at every tag.
    int64_t FShownSecond = -1;
    bool FReportAll = true;
};

} // namespace quarn
