#pragma once
// The one root object of the engine. So far it holds the configuration
// file's frame (the path, the enciphered form, the load with its log lines
// and progress window), the channels and the devices with "_System" always
// first, and the engine's start and stop stages. The readers of channels,
// device groups, devices and MQTT brokers are still to come; until then a
// loaded configuration holds only "_System".
#include "engine/DevicesList.h"
#include "engine/EngineStages.h"
#include "engine/SystemInfoDevice.h"
#include "engine/TagsList.h"
#include "engine/channels/ChannelsList.h"

#include <string>

namespace quarn {

class TConfiguration : public IEngineStages {
public:
    TConfiguration();
    ~TConfiguration() override;

    // Forgets the path, the enciphered flag, the edit lock and the password,
    // every device and channel; "_System" is made again as the first device.
    void Clear();
    // Clears, then reads the file at Path on a worker thread while the
    // calling thread waits (the main thread keeps serving its queue and the
    // progress window). An empty path leaves the configuration empty; a
    // missing file or one that is no configuration leaves it empty too,
    // with its log line, ErrorMessage set and the path forgotten.
    void LoadConfig(const std::string& path);

    const std::string& ConfigPath() const { return FConfigPath; }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    const std::string& Password() const { return FPassword; }
    bool Crypted() const { return FCrypted; }
    bool Locked() const { return FLocked; }
    bool ConfigProtected() const { return FConfigProtected; }
    // The global tag list by full name, filled at engine start.
    TTagsList& TagsList() { return FTagsList; }
    // The channels and the devices (owned; the list order is the polling order).
    TChannelsList& Channels() { return FChannels; }
    TDevicesList& Devices() { return FDevices; }
    TSystemInfoDevice* SystemDevice() const { return FSystemDevice; }
    // The tags published to MQTT at every pass (not owning).
    TTagsList& MQTTPublishList() { return FMQTTPublishList; }
    // Once per pass of the polling thread: every tag of the publish list
    // publishes when changed, or when its broker's publish period is due.
    void MQTTPublish();
    // Empties List, then appends every device whose main channel is the one
    // with that GUID, in list order.
    void GetDevicesByChannel(const TGUID& channelID, TDevicesList& list) const;

    void AddChannelsDevices() override;
    void RemoveChannelsDevices() override;
    void UpdateGlobalTagsList() override;
    void ClearGlobalTagsList() override;
    void UpdateTagsNames() override;
    void PrepareMQTTTopics() override;
    void StartChannels() override;
    void StopChannels() override;
    void StartDevices(bool manual) override;
    void StopDevices() override;
    std::unique_ptr<TAuxilThread> CreateProcessThread() override;

private:
    void LoadJob();
    void ReadDocument(const TXmlDocument& doc);

    std::string FConfigPath;
    std::string FErrorMessage;
    std::string FPassword;
    bool FCrypted = false;
    bool FLocked = false;
    bool FConfigProtected = false;
    TTagsList FTagsList{false};
    TTagsList FMQTTPublishList{false};
    // Devices refer to channels: they go first.
    TChannelsList FChannels{true};
    TDevicesList FDevices{true};
    TSystemInfoDevice* FSystemDevice = nullptr;
};

} // namespace quarn
