#include "engine/Configuration.h"

#include "engine/AppState.h"
#include "engine/ChannelDevice.h"
#include "engine/DeviceFactory.h"
#include "engine/DuplicateNames.h"
#include "engine/ItemNames.h"
#include "engine/LoadNotes.h"
#include "engine/ProcessDevicesThread.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/Crypter.h"
#include "foundation/CsvText.h"
#include "foundation/ErrorBoxes.h"
#include "foundation/Progress.h"
#include "foundation/Xml.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/HeapMemory.h"
#include "platform/MainThreadQueue.h"
#include "platform/Session.h"
#include "platform/Thread.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace quarn {

namespace {

// Runs Job on a worker thread and waits for it; a waiting main thread keeps
// serving its queue, so the worker's progress steps get through. An error
// that escapes Job is raised again here.
void RunWorker(const std::function<void()>& job)
{
    std::atomic<bool> done{false};
    std::exception_ptr error;
    TMainThreadQueue* queue = nullptr;
    try {
        queue = &MainThreadQueue();
    } catch (const Exception&) {
    }
    std::thread worker = StartThread([&] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        if (queue)
            queue->Wake();
    });
    if (queue && queue->IsMainThread())
        queue->WaitServing([&] { return done.load(); });
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

void UpdateLogSources()
{
    try {
        AppState().PipeProtocolServer().UpdateSources();
    } catch (const Exception&) {
        // No state object (tests, tools): nobody listens.
    }
}

} // namespace

TConfiguration::TConfiguration() : FMQTTBrokers(CreateMQTTBrokers())
{
    FDevices.SetChannelsList(&FChannels);
    // Tags publish through the brokers of the one configuration.
    if (FMQTTBrokers)
        SetMQTTBrokers(FMQTTBrokers.get());
    Clear();
}

TConfiguration::~TConfiguration()
{
    ClearContents();
    if (FMQTTBrokers && GetMQTTBrokers() == FMQTTBrokers.get())
        SetMQTTBrokers(nullptr);
    if (GetMQTTPublisher() == &FMQTTPublisher)
        SetMQTTPublisher(nullptr);
}

void TConfiguration::ClearContents()
{
    {
        std::unique_lock lock(FTagsListLock);
        FTagsList.Clear();
    }
    FMQTTPublishList.Clear();
    FMQTTPublisher.Clear();
    FSystemDevice = nullptr;
    FDevices.Clear();
    FGroupsList.Clear();
    FChannels.Clear();
    if (FMQTTBrokers)
        FMQTTBrokers->Clear();
    FKeptChannels.clear();
    FKeptDevices.clear();
    FKeptBrokers.reset();
}

void TConfiguration::Clear()
{
    SetConfigPath(std::string());
    FCrypted = false;
    FLocked = false;
    FPassword.clear();
    ClearContents();
    FSystemDevice = TSystemInfoDevice::Add(FDevices);
    TakeLogSourceNames();
}

void TConfiguration::UpdateProgress() { StepProgress(); }

TLogSourceNames TConfiguration::LogSourceNames() const
{
    std::lock_guard guard(FLogSourceNamesLock);
    return FLogSourceNames;
}

// The log stream asks for the names on its own threads; it gets a copy made
// here rather than the lists a load is busy filling.
void TConfiguration::TakeLogSourceNames()
{
    TLogSourceNames names;
    for (const TChannel* channel : FChannels)
        names.Channels.push_back(channel->Name());
    for (int i = 0; FMQTTBrokers && i < FMQTTBrokers->Count(); ++i)
        names.Brokers.push_back(FMQTTBrokers->GetBinding(i)->Name());
    std::lock_guard guard(FLogSourceNamesLock);
    FLogSourceNames = std::move(names);
}

// ---- devices ----

std::unique_ptr<TDevice> TConfiguration::CreateDevice(TDeviceType type) const
{
    std::unique_ptr<TDevice> device = quarn::CreateDevice(type);
    if (device)
        device->SetChannelsList(&FChannels);
    return device;
}

std::unique_ptr<TDevice> TConfiguration::CreateDevice(const std::string& typeString) const
{
    std::unique_ptr<TDevice> device = quarn::CreateDevice(typeString);
    if (device)
        device->SetChannelsList(&FChannels);
    return device;
}

std::string TConfiguration::GetDeviceTypeString(TDeviceType type) { return quarn::GetDeviceTypeString(type); }

// ---- loading ----

namespace {

// The file starts as XML text does (after a byte-order mark and blanks).
bool LooksLikeXmlText(const std::string& path)
{
    std::string bytes;
    if (!ReadFilePrefix(path, 64, bytes))
        return false;
    std::string_view start(bytes);
    if (start.starts_with("\xEF\xBB\xBF"))
        start.remove_prefix(3);
    const size_t first = start.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && start[first] == '<';
}

} // namespace

void TConfiguration::SetConfigPath(const std::string& path)
{
    FConfigPath = path;
    if (FOnConfigPathChanged)
        FOnConfigPathChanged(FConfigPath);
}

void TConfiguration::LoadConfig(const std::string& path)
{
    Clear();
    FErrorMessage.clear();
    FFailureReason.clear();
    const std::string failure = LoadFile(path);
    // Log viewers get the new list whatever came of it: after a failure they
    // must not keep the channels and brokers of the configuration that went.
    // They get it before a message box waits for the user.
    UpdateLogSources();
    if (!failure.empty())
        ShowErrorBox(kErrorCaption,
                     FFailureReason.empty() ? failure : failure + "\nПричина: " + FFailureReason);
}

std::string TConfiguration::LoadFile(const std::string& path)
{
    if (path.empty())
        return {};
    AddAppLog("Загрузка конфигурации из файла: " + path);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        const std::string text = "Файл \"" + path + "\" не существует";
        AddAppLog(text);
        return text;
    }
    SetConfigPath(path);
    const bool progress = !StartedByCOM();
    if (progress)
        ShowProgress("Чтение конфигурации: инициализация. Пожалуйста подождите...", 0);
    try {
        RunWorker([this] { LoadJob(); });
    } catch (const std::exception& e) {
        FErrorMessage = std::string("Не удалось открыть конфигурацию. Ошибка: ") + e.what();
        AddAppLog(FErrorMessage);
    }
    if (progress)
        CloseProgress();
    if (!FErrorMessage.empty())
        Clear(); // never half a configuration: what was read before the failure goes
    // The document and the configuration before it are freed by now; their
    // memory would otherwise stay resident among the objects the load made.
    ReleaseFreeHeapMemory();
    return FErrorMessage;
}

void TConfiguration::LoadJob()
{
    std::string plainError;
    try {
        TXmlDocument doc;
        if (!LoadXMLFromFile(doc, FConfigPath, &plainError, kMaxFileSize))
            throw Exception("файл не является документом XML");
        ReadDocument(doc);
        AddAppLog("Конфигурация загружена");
        return;
    } catch (const std::exception& e) {
        if (plainError.empty())
            plainError = e.what();
        AddAppLog("Не удалось открыть конфигурацию, возможно это зашифрованный файл?");
    }
    try {
        AddAppLog("Расшифровка файла: " + FConfigPath);
        std::string cipherError;
        std::string readError;
        const std::unique_ptr<TXmlDocument> doc = LoadEncryptedXML(FConfigPath, &cipherError, kMaxFileSize, &readError);
        if (!readError.empty())
            throw Exception(readError); // neither form can be read
        if (!doc) {
            // The user needs the reason of the form the file has: an
            // enciphered one that deciphers in part is cut or damaged; one
            // that looks like text is a damaged plain file.
            if (cipherError.starts_with("зашифрованный"))
                FFailureReason = cipherError;
            else if (LooksLikeXmlText(FConfigPath))
                FFailureReason = plainError;
            else
                FFailureReason = "файл не является документом XML и " + cipherError;
            AddAppLog("Ошибка чтения файла конфигурации: " + FFailureReason);
            throw Exception("файл не является конфигурацией");
        }
        ReadDocument(*doc);
        AddAppLog("Конфигурация загружена");
    } catch (const std::exception& e) {
        FErrorMessage = std::string("Не удалось открыть конфигурацию. Ошибка: ") + e.what();
        AddAppLog(FErrorMessage);
    }
}

namespace {

// Removes a read element from its document when the reading of it ends,
// however it ends.
class TConsumedElement {
public:
    TConsumedElement(TXmlNode parent, TXmlNode element) : FParent(parent), FElement(element) {}
    TConsumedElement(const TConsumedElement&) = delete;
    TConsumedElement& operator=(const TConsumedElement&) = delete;
    ~TConsumedElement() { FParent.remove_child(FElement); }

private:
    TXmlNode FParent;
    TXmlNode FElement;
};

} // namespace

void TConfiguration::Keep(std::vector<TKeptElement>& kept, int index, TXmlNode element)
{
    auto copy = std::make_unique<TXmlDocument>();
    copy->append_copy(element);
    kept.push_back({index, std::move(copy)});
}

void TConfiguration::ReadDocument(TXmlDocument& doc)
{
    // A failed plain attempt may have read part of the file already.
    ClearContents();
    FSystemDevice = TSystemInfoDevice::Add(FDevices);
    const TXmlNode root = doc.child("root");
    if (!root)
        throw Exception("в файле нет элемента \"root\"");
    // Readers of devices step the gauge once per tag.
    SetProgressStatus("Чтение конфигурации", static_cast<uint32_t>(CountDescendantElements(root, "tag")));
    for (const char* required : {"channels", "groups", "devices"})
        if (!root.child(required))
            throw Exception(std::string("в файле нет элемента \"") + required + "\"");
    FPassword = GetNodeAttribute(root, "password", std::string());
    FConfigProtected = GetNodeAttribute(root, "blocked", false);
    FCrypted = FLocked = !FPassword.empty();

    ReadChannels(root.child("channels"));
    LogDuplicateChannelNames(FChannels);
    if (const TXmlNode brokers = root.child("mqttbrokers")) {
        if (FMQTTBrokers) {
            FMQTTBrokers->LoadSettings(brokers);
        } else {
            FKeptBrokers = std::make_unique<TXmlDocument>();
            FKeptBrokers->append_copy(brokers);
        }
    }
    FGroupsList.LoadSettings(root.child("groups"), true);
    ReadDevices(root.child("devices"));
    // After every tag found its group by the stored full names.
    RenameDottedNames(*this);
    LogDuplicateDeviceNames(FDevices);
    FDevices.UpdateTagsNames();
    AssignMQTT(true);
    TakeLogSourceNames();
}

void TConfiguration::ReadChannels(TXmlNode node)
{
    int index = 0;
    for (TXmlNode element = node.first_child(), next; element; element = next) {
        next = element.next_sibling();
        const TConsumedElement consumed(node, element);
        if (element.type() != pugi::node_element)
            continue;
        const int position = index++;
        std::unique_ptr<TChannel> channel =
            TChannelsList::CreateChannel(GetNodeAttribute(element, "type", std::string()));
        if (!channel) {
            Keep(FKeptChannels, position, element); // a kind this build does not have
            continue;
        }
        try {
            channel->LoadSettings(element);
            FChannels.Add(channel.release());
        } catch (const std::exception& e) {
            AddAppLog("Ошибка чтения настроек канала " + channel->Name() + ": " + e.what());
            Keep(FKeptChannels, position, element);
        }
    }
}

void TConfiguration::ReadDevices(TXmlNode node)
{
    int index = 0;
    for (TXmlNode element = node.first_child(), next; element; element = next) {
        next = element.next_sibling();
        const TConsumedElement consumed(node, element);
        if (element.type() != pugi::node_element)
            continue;
        const int position = index++;
        const std::string type = GetNodeAttribute(element, "type", std::string());
        std::unique_ptr<TDevice> device = CreateDevice(type);
        if (!device) {
            AddAppLog("неизвестный тип устройства: " + type);
            Keep(FKeptDevices, position, element);
            continue;
        }
        try {
            // Its group first: the tags then get their full names as they are
            // read, not a second time at the end of the load (each renamed tag
            // would leave its first name freed among the objects that stay).
            const std::string owner = GetNodeAttribute(element, "owner", std::string());
            device->SetOwner(dynamic_cast<TDeviceGroup*>(FGroupsList.GetItem(FGroupsList.FindGroupByFullName(owner))));
            std::vector<std::string> notes; // values the device could not take
            {
                const TLoadNotesScope collect(notes);
                device->LoadSettings(element);
            }
            for (const std::string& note : notes)
                AddAppLog("Устройство \"" + device->FullName() + "\": " + note);
            for (int i = 0; i < 2; ++i)
                if (!device->UnboundChannelName(i).empty())
                    AddAppLog("Устройство \"" + device->FullName() + "\": " +
                              (i == TDevice::kMainChannel ? "основной" : "резервный") + " канал \"" +
                              device->UnboundChannelName(i) + "\" не найден");
            FDevices.Add(device.release());
        } catch (const std::exception& e) {
            AddAppLog("Ошибка чтения настроек устройства " + device->Name() + " (" + device->GetDeviceTypeString() +
                      "): " + e.what());
            Keep(FKeptDevices, position, element);
        }
    }
}

// ---- saving ----

void TConfiguration::SaveConfig(const std::string& path)
{
    FErrorMessage.clear();
    AddAppLog("Сохранение конфигурации в файл: " + path);
    const std::string previousPath = FConfigPath;
    SetConfigPath(path);
    const bool progress = !StartedByCOM();
    if (progress)
        ShowProgress("Сохранение конфигурации", static_cast<uint32_t>(FDevices.UserTagsCount()));
    try {
        RunWorker([this] { SaveJob(); });
    } catch (const std::exception& e) {
        FErrorMessage = std::string("Не удалось сохранить конфигурацию! Ошибка: ") + e.what();
        AddAppLog(FErrorMessage);
    }
    if (progress)
        CloseProgress();
    if (!FErrorMessage.empty()) {
        SetConfigPath(previousPath); // a file that did not come about is not the configuration's file
        ShowErrorBox(kErrorCaption, FErrorMessage);
    }
}

void TConfiguration::SaveJob()
{
    try {
        TXmlDocument doc;
        BuildDocument(doc);
        if (FCrypted) {
            TXmlNode root = doc.child("root");
            SetNodeAttribute(root, "password", FPassword);
            SetNodeAttribute(root, "blocked", FConfigProtected);
            SaveEncryptedXML(doc, FConfigPath);
        } else {
            SaveXMLToFile(doc, FConfigPath);
        }
    } catch (const std::exception& e) {
        FErrorMessage = std::string("Не удалось сохранить конфигурацию! Ошибка: ") + e.what();
        AddAppLog(FErrorMessage);
    }
}

void TConfiguration::BuildDocument(TXmlDocument& doc) const
{
    TXmlNode root = doc.append_child("root");

    // Each list: its stored elements in order, the kept ones back in their places.
    const auto writeList = [](TXmlNode parent, const std::vector<TKeptElement>& kept, int count,
                              const std::function<void(int index, TXmlNode parent)>& write) {
        size_t next = 0;
        int position = 0;
        for (int i = 0; i < count; ++i) {
            while (next < kept.size() && kept[next].Index <= position) {
                parent.append_copy(kept[next++].Element->first_child());
                ++position;
            }
            write(i, parent);
            ++position;
        }
        for (; next < kept.size(); ++next)
            parent.append_copy(kept[next].Element->first_child());
    };

    TXmlNode channels = root.append_child("channels");
    writeList(channels, FKeptChannels, FChannels.Count(), [this](int i, TXmlNode parent) {
        FChannels.GetChannel(i)->SaveSettings(parent.append_child("channel"));
    });

    TXmlNode brokers = root.append_child("mqttbrokers");
    if (FMQTTBrokers)
        FMQTTBrokers->SaveSettings(brokers);
    else if (FKeptBrokers)
        for (TXmlNode child : FKeptBrokers->first_child().children())
            brokers.append_copy(child);

    FGroupsList.SaveSettings(root.append_child("groups"));

    std::vector<const TDevice*> stored;
    for (const TDevice* device : FDevices)
        if (!device->DisableSaveSettings())
            stored.push_back(device);
    TXmlNode devices = root.append_child("devices");
    writeList(devices, FKeptDevices, static_cast<int>(stored.size()),
              [&stored](int i, TXmlNode parent) { stored[i]->SaveSettings(parent.append_child("device")); });
}

// ---- CSV ----

namespace {

// A device's CSV routine on a worker under the progress window (none when
// started by an OPC client); the window closes whatever the outcome.
void RunCsvJob(const std::string& title, TDevice& device, const std::function<void()>& job)
{
    const bool progress = !StartedByCOM();
    if (progress)
        ShowProgress(title, static_cast<uint32_t>(device.UserTagsCount()));
    try {
        RunWorker(job);
    } catch (...) {
        if (progress)
            CloseProgress();
        throw;
    }
    if (progress)
        CloseProgress();
}

} // namespace

bool TConfiguration::ExportToCSV(TDevice& device, const std::string& path)
{
    try {
        RunCsvJob("Экспорт настроек устройства с CSV файл.", device, [&device, &path] { device.ExportToCSV(path); });
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(kExportCaption, e.what()); // the device has logged it
        return false;
    }
}

TCsvImportResult TConfiguration::ImportFromCSV(TDevice& device, const std::string& path)
{
    try {
        RunCsvJob("Импорт настроек устройства из CSV файла.", device, [&device, &path] { device.ImportFromCSV(path); });
        return TCsvImportResult::Imported;
    } catch (const ECsvImportIncomplete& e) {
        ShowErrorBox(kImportCaption, e.what());
        return TCsvImportResult::Incomplete;
    } catch (const std::exception& e) {
        // Refused before the device changed, and logged by it.
        ShowErrorBox(kImportCaption, e.what());
        return TCsvImportResult::Refused;
    }
}

// ---- engine bindings ----

void TConfiguration::AddChannelsDevices()
{
    for (TChannel* channel : FChannels) {
        if (!channel->EnableOPC())
            continue;
        if (std::unique_ptr<TChannelDevice> device = CreateChannelDevice(*channel))
            FDevices.Add(device.release());
    }
}

void TConfiguration::RemoveChannelsDevices()
{
    for (int i = FDevices.Count() - 1; i >= 0; --i)
        if (FDevices.GetDevice(i)->DeviceType() == dtChannel)
            FDevices.Delete(i);
}

void TConfiguration::AssignMQTT(bool byName)
{
    if (!FMQTTBrokers)
        return; // no client: the stored bindings stay as they are
    quarn::AssignMQTT(*FMQTTBrokers, FDevices, byName);
    // Devices bound to a broker as a whole follow the same way.
    for (TDevice* device : FDevices) {
        auto* bound = dynamic_cast<IMQTTBrokerDevice*>(device);
        if (!bound || bound->MQTTBroker().empty())
            continue;
        IMQTTBrokerBinding* broker = FMQTTBrokers->GetBinding(byName ? FMQTTBrokers->FindBrokerByName(bound->MQTTBroker())
                                                                     : FMQTTBrokers->FindBrokerByUID(bound->MQTTBrokerGuid()));
        if (!broker) {
            if (byName)
                AddAppLog("Устройство \"" + device->FullName() + "\": MQTT брокер \"" + bound->MQTTBroker() +
                          "\" не найден");
            bound->SetMQTTBroker(std::string());
            continue;
        }
        bound->SetMQTTBroker(broker->Name());
        bound->SetMQTTBrokerGuid(broker->UniqueNumber());
    }
}

void TConfiguration::PrepareMQTTTopics()
{
    if (!FMQTTBrokers) {
        FMQTTPublishList.Clear();
        FMQTTPublisher.Clear();
        for (int i = 0; i < FTagsList.Count(); ++i)
            if (FTagsList.GetItem(i)->MQTTBrokerIndex() != -1)
                FTagsList.GetItem(i)->SetMQTTBrokerIndex(-1);
        return;
    }
    SetMQTTBrokers(FMQTTBrokers.get());
    FMQTTBrokers->SetDevices(&FDevices);
    quarn::PrepareMQTTTopics(*FMQTTBrokers, FTagsList, FMQTTPublishList);
    FMQTTPublisher.Reset(FMQTTPublishList);
    SetMQTTPublisher(&FMQTTPublisher);
}

void TConfiguration::UpdateGlobalTagsList()
{
    std::unique_lock lock(FTagsListLock);
    FDevices.UpdateGlobalTagsList(FTagsList);
}

void TConfiguration::ClearGlobalTagsList()
{
    std::unique_lock lock(FTagsListLock);
    FTagsList.Clear();
}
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
    // In use: named as main or reserve channel by a device that has a main
    // channel. Gathered once: asking every device for every channel grows
    // with the square of the devices.
    std::unordered_set<const TChannel*> used;
    for (const TDevice* device : FDevices) {
        const TChannel* main = device->GetChannel(TDevice::kMainChannel);
        if (!main)
            continue;
        used.insert(main);
        if (const TChannel* reserve = device->GetChannel(TDevice::kReserveChannel))
            used.insert(reserve);
    }
    FChannels.Start([&used](const TChannel& channel) { return used.count(&channel) > 0; });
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
    return std::make_unique<TProcessDevicesThread>(FDevices, [this] { MQTTPublish(); },
                                                   [this] { return FMQTTPublisher.NextDue(GetMQTTBrokers()); });
}

void TConfiguration::MQTTPublish()
{
    // Only the tags that may publish now are visited: a pass with nothing
    // due costs next to nothing however many tags publish.
    FMQTTPublisher.Pass(TickCount64(), GetMQTTBrokers());
}

void TConfiguration::GetDevicesByChannel(const TGUID& channelID, TDevicesList& list) const
{
    list.Clear();
    for (TDevice* device : FDevices)
        if (device->GetChannelsGuid(TDevice::kMainChannel) == channelID)
            list.Add(device);
}

} // namespace quarn
