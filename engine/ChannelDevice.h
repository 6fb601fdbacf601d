#pragma once
// The channel-settings devices: while the engine runs, every channel visible
// to OPC gets a hidden device "_System.Channels.<channel>" whose tags in the
// group "Settings" show the channel's settings. A client that writes one of
// them changes the running channel (its settings in force, not the stored
// configuration). They are made at engine start, never stored, and poll
// nothing.
#include "engine/Device.h"

#include <memory>

namespace quarn {

class TChannel;

class TChannelDevice : public TDevice {
public:
    TChannelDevice();

    // No system tags: the tags come with the channel.
    void Init() override {}

    TChannel* Channel() const { return FChannel; }
    // Names the device after the channel and makes its settings tags with
    // the channel's current values.
    virtual void SetChannel(TChannel* channel);

    std::string GetDeviceTypeString() const override { return "Channel settings device"; }
    std::unique_ptr<TTag> CreateTag() const override;
    // The base settings only; the channel and the tags are not copied.
    std::unique_ptr<TDevice> CloneSelf() const override;
    void ExportToCSV(const std::string&) override {}
    void ImportFromCSV(const std::string&) override {}
    bool IsChannelUsable() override { return true; }

    // The tags keep the values they were made with.
    void Start(bool manual) override;
    void ProcessSystemTags() override {}
    // Takes the first write task and applies its tags to the channel: a
    // value that cannot be converted or lies outside the setting's range
    // fails its own entry only, and the channel keeps its setting.
    void ProcessQueue() override;
    // Only writes give it work, and they wake it.
    uint64_t NextStepTime(uint64_t now) override;

protected:
    bool CheckReady() override { return true; }
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override {}

    // The group "Settings" and the common tags; kinds add their own after.
    virtual void CreateSettingsTags();
    void AddSettingsTag(const std::string& name, const std::string& description, bool readOnly,
                        const Variant& value, VARTYPE type);
    // Applies one written value to the channel; false when this class does
    // not handle the tag's name. Raises when the value cannot be converted
    // or is out of range.
    virtual bool ApplySetting(const std::string& name, const Variant& value);

    TGroup* SettingsGroup() const { return FGroup; }
    TChannel* FChannel = nullptr;

private:
    TGroup* FGroup = nullptr;
};

class TSerialChannelDevice : public TChannelDevice {
public:
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSerialChannelDevice>(); }

protected:
    void CreateSettingsTags() override;
    bool ApplySetting(const std::string& name, const Variant& value) override;
};

class TEthernetChannelDevice : public TChannelDevice {
public:
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TEthernetChannelDevice>(); }

protected:
    void CreateSettingsTags() override;
    bool ApplySetting(const std::string& name, const Variant& value) override;
};

class TSNMPChannelDevise : public TChannelDevice {
public:
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSNMPChannelDevise>(); }
};

class TEthernetServerChannelDevice : public TChannelDevice {
public:
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TEthernetServerChannelDevice>(); }

protected:
    void CreateSettingsTags() override;
    bool ApplySetting(const std::string& name, const Variant& value) override;
};

// The device of the channel's kind with its tags named; nullptr for a kind
// that has none.
std::unique_ptr<TChannelDevice> CreateChannelDevice(TChannel& channel);

} // namespace quarn
