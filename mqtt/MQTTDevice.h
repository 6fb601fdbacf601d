#pragma once
// The MQTT device: a device without a channel whose tags are topics of one
// broker. A tag takes the text received on its topic and publishes the text
// an OPC client writes to it. The tags' quality follows the broker: Not
// connected (8) while it is down, Uncertain (64) once it is up, Good (192)
// with a received or written text, Bad (0) after a write that failed.
#include "engine/Device.h"
#include "engine/MQTTBrokerLink.h"

namespace quarn {

inline constexpr TDeviceKindId dtMQTT{54, "mqtt"};

class TMQTTBroker;

class TMQTTDevice : public TDevice, public IMQTTBrokerDevice {
public:
    TMQTTDevice();

    // The base system tags but "Connected" and "Description".
    void Init() override;

    std::string GetDeviceTypeString() const override { return "MQTT"; }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TMQTTDevice>(); }
    // The base settings and groups, a copy of every tag of Source in this
    // device's group of the same full name, and the broker binding.
    void Assign(const TDevice& source) override;

    // ---- the broker binding ----
    // The broker's name as stored; every tag takes it too.
    const std::string& MQTTBroker() const override { return FMQTTBroker; }
    void SetMQTTBroker(const std::string& name) override;
    // The broker's identity while the configuration is loaded; every tag takes it too.
    const TGUID& MQTTBrokerGuid() const override { return FMQTTBrokerGuid; }
    void SetMQTTBrokerGuid(const TGUID& guid) override;
    // The broker's index in the configuration's list for this run; -1: none.
    int MQTTBrokerIndex() const { return FMQTTBrokerIndex; }

    // The base device's element with its "groups", the attribute "broker",
    // then "tags": one "tag" per tag whose "group" names its group's full
    // name. A tag whose group does not exist is left out on reading.
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    // The groups and tags as CSV in the ANSI code page (see MQTTDeviceCSV.cpp).
    // Export raises Exception when the file cannot be written (the old file
    // stays). Import reads the whole file first and changes the device only
    // when it could be read: Exception leaves the device as it was;
    // ECsvImportIncomplete means the device took every row but those logged.
    void ExportToCSV(const std::string& fileName) override;
    void ImportFromCSV(const std::string& fileName) override;

    // The base tags, then every tag bound to this device's broker.
    void UpdateGlobalTagsList(TTagsList& global) override;

    // Every tag Not connected with an empty text, the broker found by name.
    void Start(bool manual) override;

    // The broker is known and connected; "Connected" takes that value.
    bool IsChannelUsable() override;
    void SetChannelConnected(int, bool) override {}

protected:
    // Follows the broker: Uncertain for every tag when it comes up, Not
    // connected (with the fail action) when it goes down; then pending
    // writes fail.
    bool CheckReady() override;
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    // The written texts become the tags' values (Good, or Bad when the text
    // cannot be stored, and the write fails); then SetFailValues.
    void ProcessWrite() override;
    void ProcessRead() override {}

private:
    // The fail action for every bad tag, keeping its quality, then its
    // change report (OPC, and MQTT publishing for a Good tag).
    void SetFailValues();
    void SetAllQualities(uint16_t quality);
    // The broker of this run; nullptr without one.
    TMQTTBroker* Broker() const;
    // Adds a tag bound to this device's broker.
    void AddBoundTag(std::unique_ptr<TTag> tag);

    TGUID FMQTTBrokerGuid;
    std::string FMQTTBroker;
    int FMQTTBrokerIndex = -1;
};

} // namespace quarn
