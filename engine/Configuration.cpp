#include "engine/Configuration.h"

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

// The polling thread of a configuration without devices: each pass has no
// device to step.
class TEmptyProcessThread : public TAuxilThread {
public:
    TEmptyProcessThread() : TAuxilThread("ProcessDevices") {}
    ~TEmptyProcessThread() override { StopThread(); }

protected:
    void Execute() override
    {
        constexpr int kPassPauseMs = 10;
        while (!Terminated())
            WaitForEvent(kPassPauseMs);
    }
};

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

TConfiguration::TConfiguration() = default;

TConfiguration::~TConfiguration() = default;

void TConfiguration::Clear()
{
    FConfigPath.clear();
    FCrypted = false;
    FLocked = false;
    FPassword.clear();
    FTagsList.Clear();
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

// The engine's lists are still to come: until then the stages find no
// channel, device, tag or broker to act on.
void TConfiguration::AddChannelsDevices() {}
void TConfiguration::RemoveChannelsDevices() {}
void TConfiguration::UpdateGlobalTagsList() { FTagsList.Clear(); }
void TConfiguration::ClearGlobalTagsList() { FTagsList.Clear(); }
void TConfiguration::UpdateTagsNames() {}
void TConfiguration::PrepareMQTTTopics() {}
void TConfiguration::StartChannels() {}
void TConfiguration::StopChannels() {}
void TConfiguration::StartDevices(bool) {}
void TConfiguration::StopDevices() {}

std::unique_ptr<TAuxilThread> TConfiguration::CreateProcessThread() { return std::make_unique<TEmptyProcessThread>(); }

} // namespace quarn
