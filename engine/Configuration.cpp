#include "engine/Configuration.h"

#include "engine/ProcessDevicesThread.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/Crypter.h"
#include "foundation/Progress.h"
#include "foundation/Xml.h"
#include "platform/Exception.h"
#include "platform/MainThreadQueue.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace quarn {

namespace {

// Runs Job on a worker thread and waits for it; the main thread keeps
// serving its queue meanwhile, so the worker's progress steps get through.
void RunWorker(const std::function<void()>& job)
{
    std::atomic<bool> done{false};
    TMainThreadQueue* queue = nullptr;
    try {
        queue = &MainThreadQueue();
    } catch (const Exception&) {
    }
    std::thread worker([&] {
        job();
        done = true;
        if (queue)
            queue->Wake();
    });
    if (queue && queue->IsMainThread())
        queue->WaitServing([&] { return done.load(); });
    worker.join();
}

size_t CountTags(const TXmlNode& node)
{
    size_t count = 0;
    for (const TXmlNode& child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (std::string_view(child.name()) == "tag")
            ++count;
        count += CountTags(child);
    }
    return count;
}

} // namespace

TConfiguration::TConfiguration()
{
    FDevices.SetChannelsList(&FChannels);
    Clear();
}

TConfiguration::~TConfiguration()
{
    FTagsList.Clear();
    FMQTTPublishList.Clear();
    FDevices.Clear();
    FChannels.Clear();
}

void TConfiguration::Clear()
{
    FConfigPath.clear();
    FCrypted = false;
    FLocked = false;
    FPassword.clear();
    FTagsList.Clear();
    FMQTTPublishList.Clear();
    FSystemDevice = nullptr;
    FDevices.Clear();
    FChannels.Clear();
    FSystemDevice = TSystemInfoDevice::Add(FDevices);
}

void TConfiguration::LoadConfig(const std::string& path)
{
    Clear();
    FErrorMessage.clear();
    if (path.empty())
        return;
    AddAppLog("Загрузка конфигурации из файла: " + path);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        AddAppLog("Файл \"" + path + "\" не существует");
        return;
    }
    FConfigPath = path;
    const bool progress = !StartedByCOM();
    if (progress)
        ShowProgress("Чтение конфигурации: инициализация. Пожалуйста подождите...", 0);
    RunWorker([this] { LoadJob(); });
    if (progress)
        CloseProgress();
    if (!FErrorMessage.empty())
        FConfigPath.clear();
}

void TConfiguration::LoadJob()
{
    try {
        TXmlDocument doc;
        if (!LoadXMLFromFile(doc, FConfigPath))
            throw Exception("файл не является документом XML");
        ReadDocument(doc);
        AddAppLog("Конфигурация загружена");
        return;
    } catch (const std::exception&) {
        AddAppLog("Не удалось открыть конфигурацию, возможно это зашифрованный файл?");
    }
    try {
        AddAppLog("Расшифровка файла: " + FConfigPath);
        const std::unique_ptr<TXmlDocument> doc = LoadEncryptedXML(FConfigPath);
        if (!doc)
            throw Exception("файл не является конфигурацией");
        ReadDocument(*doc);
        AddAppLog("Конфигурация загружена");
    } catch (const std::exception& e) {
        FErrorMessage = std::string("Не удалось открыть конфигурацию. Ошибка: ") + e.what();
        AddAppLog(FErrorMessage);
    }
}

void TConfiguration::ReadDocument(const TXmlDocument& doc)
{
    const TXmlNode root = doc.child("root");
    if (!root)
        throw Exception("в файле нет элемента \"root\"");
    // Readers of devices step the gauge once per tag.
    SetProgressStatus("Чтение конфигурации", static_cast<uint32_t>(CountTags(root)));
    for (const char* required : {"channels", "groups", "devices"})
        if (!root.child(required))
            throw Exception(std::string("в файле нет элемента \"") + required + "\"");
    FPassword = GetNodeAttribute(root, "password", std::string());
    FConfigProtected = GetNodeAttribute(root, "blocked", false);
    FCrypted = FLocked = !FPassword.empty();
}

// The channel-settings devices and the MQTT topics come with their readers.
void TConfiguration::AddChannelsDevices() {}
void TConfiguration::RemoveChannelsDevices() {}
void TConfiguration::PrepareMQTTTopics() {}

void TConfiguration::UpdateGlobalTagsList() { FDevices.UpdateGlobalTagsList(FTagsList); }
void TConfiguration::ClearGlobalTagsList() { FTagsList.Clear(); }
void TConfiguration::UpdateTagsNames() { FDevices.UpdateTagsNames(); }

void TConfiguration::StartChannels()
{
    // A running channel hands a change of EnableDevices to the Enable tags of its devices.
    SetEnableDevicesHandler([this](TChannel& channel, bool enable) {
        TDevicesList devices(false);
        GetDevicesByChannel(channel.UniqueNumber(), devices);
        for (TDevice* device : devices)
            if (TSystemTag* tag = device->EnableTag())
                tag->SetWriteValue(Variant(enable));
    });
    // In use: named as main or reserve channel by a device that has a main channel.
    FChannels.Start([this](const TChannel& channel) {
        for (const TDevice* device : FDevices) {
            const TChannel* main = device->GetChannel(TDevice::kMainChannel);
            if (main && (main == &channel || device->GetChannel(TDevice::kReserveChannel) == &channel))
                return true;
        }
        return false;
    });
}

void TConfiguration::StopChannels()
{
    FChannels.Stop();
    SetEnableDevicesHandler(nullptr);
}

void TConfiguration::StartDevices(bool manual)
{
    if (FSystemDevice)
        FSystemDevice->SetConfigPath(FConfigPath);
    FDevices.Start(manual);
}

void TConfiguration::StopDevices() { FDevices.Stop(); }

std::unique_ptr<TAuxilThread> TConfiguration::CreateProcessThread()
{
    return std::make_unique<TProcessDevicesThread>(FDevices, [this] { MQTTPublish(); });
}

void TConfiguration::MQTTPublish()
{
    for (int i = 0; i < FMQTTPublishList.Count(); ++i)
        FMQTTPublishList.GetItem(i)->PublicToMQTT(false);
}

void TConfiguration::GetDevicesByChannel(const TGUID& channelID, TDevicesList& list) const
{
    list.Clear();
    for (TDevice* device : FDevices)
        if (device->GetChannelsGuid(TDevice::kMainChannel) == channelID)
            list.Add(device);
}

} // namespace quarn
