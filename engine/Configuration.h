#pragma once
// The one root object of the engine: the channels, the device groups, the
// devices ("_System" always first), the MQTT brokers when an MQTT client is
// present, the global tag list, and the configuration file they are read
// from and written to, plain or enciphered.
//
// Loading, saving and a device's CSV export and import run on a worker
// thread while the caller waits; a waiting main thread keeps serving its
// queue, through which the worker steps the progress window.
//
// The file is the user's work, so nothing in it is lost by a load and a
// save: elements this build cannot read (a channel or device of a kind
// whose driver is absent, a device that failed to read, the brokers when
// no MQTT client is present) are kept as they were and written back in
// their places.
#include "engine/DevicesList.h"
#include "engine/EngineStages.h"
#include "engine/Group.h"
#include "engine/MQTTBrokersStore.h"
#include "engine/MQTTPublisher.h"
#include "engine/SystemInfoDevice.h"
#include "engine/TagRefs.h"
#include "engine/TagsList.h"
#include "engine/channels/ChannelsList.h"
#include "foundation/PipeFrames.h"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <mutex>
#include <string>
#include <vector>

namespace quarn {

enum class TCsvImportResult {
    Imported,   // the file's groups and tags replaced the device's
    Incomplete, // so, but rows it could not read were left out (logged)
    Refused,    // nothing changed: the file cannot be read or does not fit
};

class TConfiguration : public IEngineStages {
public:
    // The caption of the configuration's error boxes.
    static constexpr const char* kErrorCaption = "Quarn сервер";
    // A configuration or a device template longer than this is refused
    // (about a million tags); so is anything but a regular file.
    static constexpr size_t kMaxFileSize = size_t{256} << 20;

    TConfiguration();
    ~TConfiguration() override;
    TConfiguration(const TConfiguration&) = delete;
    TConfiguration& operator=(const TConfiguration&) = delete;

    // Forgets the path, the enciphered flag, the edit lock and the password,
    // every group, device, channel and broker; "_System" is made again as
    // the first device. ConfigProtected and ErrorMessage stay.
    void Clear();
    // Clears, then reads the file at Path on a worker thread while the
    // calling thread waits. An empty path leaves the configuration empty;
    // a missing file, or one that is neither a plain nor an enciphered
    // configuration, leaves it empty too, with ErrorMessage set and the
    // path forgotten. A channel, broker or device that cannot be read is
    // logged and skipped; the rest loads. Log viewers are sent the new list
    // of channels and brokers in every case.
    void LoadConfig(const std::string& path);
    // Writes the configuration to Path (enciphered when Crypted) through a
    // temporary file, so that the old file survives any failure; a failure
    // sets ErrorMessage and keeps the old file. Path becomes ConfigPath.
    void SaveConfig(const std::string& path);
    // The device's own CSV routine on a worker thread while the caller
    // waits. Its error stops here: the routine has logged it, and where a
    // box can be shown it is shown with the routine's text, captioned
    // kExportCaption or kImportCaption. False when nothing was written.
    bool ExportToCSV(TDevice& device, const std::string& path);
    TCsvImportResult ImportFromCSV(TDevice& device, const std::string& path);
    static constexpr const char* kExportCaption = "Экспорт настроек в CSV файл";
    static constexpr const char* kImportCaption = "Импорт настроек из CSV файла";
    // One step of the progress window, from any thread (devices call it
    // while they read, write or export many tags).
    static void UpdateProgress();

    const std::string& ConfigPath() const { return FConfigPath; }
    // Told the path whenever it changes (empty: no file); on the caller's thread.
    void SetOnConfigPathChanged(std::function<void(const std::string& path)> handler)
    {
        FOnConfigPathChanged = std::move(handler);
    }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(std::string password) { FPassword = std::move(password); }
    // The next save writes the file enciphered.
    bool Crypted() const { return FCrypted; }
    void SetCrypted(bool value) { FCrypted = value; }
    bool Locked() const { return FLocked; }
    void SetLocked(bool value) { FLocked = value; }
    // Viewing is blocked as well (stored as "blocked").
    bool ConfigProtected() const { return FConfigProtected; }
    void SetConfigProtected(bool value) { FConfigProtected = value; }

    // The channels and brokers as the log stream lists them, as of the last
    // load or clear; may be asked on any thread, also while a load runs.
    TLogSourceNames LogSourceNames() const;

    // The global tag list by full name, filled at engine start. Readers on
    // other threads (OPC clients) hold TagsListLock shared; the engine's
    // start and stop rebuild and empty the list holding it exclusively.
    TTagsList& TagsList() { return FTagsList; }
    std::shared_mutex& TagsListLock() const { return FTagsListLock; }
    TChannelsList& Channels() { return FChannels; }
    // The tree of device groups.
    TGroupList& GroupsList() { return FGroupsList; }
    // The devices (owned; the list order is the polling order).
    TDevicesList& Devices() { return FDevices; }
    TSystemInfoDevice* SystemDevice() const { return FSystemDevice; }
    // The brokers; nullptr when no MQTT client registered its list.
    IMQTTBrokersStore* MQTTBrokers() const { return FMQTTBrokers.get(); }
    // The tags published to MQTT (not owning), filled at engine start.
    TTagRefs& MQTTPublishList() { return FMQTTPublishList; }

    // A new device of the kind, bound to this configuration's channels;
    // nullptr for a kind no driver has registered.
    std::unique_ptr<TDevice> CreateDevice(TDeviceType type) const;
    // The same for an exact, case-sensitive stored type string.
    std::unique_ptr<TDevice> CreateDevice(const std::string& typeString) const;
    // The stored type string of a kind; Exception for a kind never stored.
    static std::string GetDeviceTypeString(TDeviceType type);

    // Binds the tags (system tags first, then user tags, device by device)
    // and the broker devices to the brokers: by their stored broker name
    // when ByName, else by the broker GUID they hold (so a broker renamed in
    // the editor keeps its tags). A binding that finds no broker loses its
    // broker name. Nothing happens without an MQTT client.
    void AssignMQTT(bool byName);
    // Once per pass of the polling thread: every tag of the publish list
    // that was never published, or whose broker's publish period has
    // passed, publishes (a changed value went out when it changed).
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
    // An element this build could not read, kept to be written back at the
    // same place among its siblings.
    struct TKeptElement {
        int Index; // among the stored elements of its list
        std::unique_ptr<TXmlDocument> Element;
    };

    // The text of the message box a failure shows; "" when there is none.
    std::string LoadFile(const std::string& path);
    void LoadJob();
    // Reading consumes the document: each channel and device element is
    // removed once read, so the memory of the elements goes to the objects
    // made from them instead of the load holding both at its peak.
    void ReadDocument(TXmlDocument& doc);
    void ReadChannels(TXmlNode node);
    void ReadDevices(TXmlNode node);
    void SaveJob();
    void BuildDocument(TXmlDocument& doc) const;
    void ClearContents();
    void TakeLogSourceNames();
    static void Keep(std::vector<TKeptElement>& kept, int index, TXmlNode element);
    void SetConfigPath(const std::string& path);

    std::string FConfigPath;
    std::function<void(const std::string& path)> FOnConfigPathChanged;
    std::string FErrorMessage;
    // Why a file that is neither plain nor enciphered could not be read as
    // plain (the parser's error and offset, the element that is missing):
    // the error box tells it with the message.
    std::string FFailureReason;
    std::string FPassword;
    bool FCrypted = false;
    bool FLocked = false;
    bool FConfigProtected = false;
    TTagsList FTagsList{false};
    mutable std::shared_mutex FTagsListLock;
    TTagRefs FMQTTPublishList;
    TMQTTPublisher FMQTTPublisher;
    // Devices refer to channels and groups: they go first.
    TChannelsList FChannels{true};
    TGroupList FGroupsList{true};
    TDevicesList FDevices{true};
    std::unique_ptr<IMQTTBrokersStore> FMQTTBrokers;
    TSystemInfoDevice* FSystemDevice = nullptr;

    std::vector<TKeptElement> FKeptChannels;
    std::vector<TKeptElement> FKeptDevices;
    std::unique_ptr<TXmlDocument> FKeptBrokers; // "mqttbrokers" as read, without an MQTT client

    mutable std::mutex FLogSourceNamesLock;
    TLogSourceNames FLogSourceNames;
};

} // namespace quarn
