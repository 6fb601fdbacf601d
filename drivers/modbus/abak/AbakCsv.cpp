// The device's groups and tags as CSV: exported for editing in a
// spreadsheet, imported into a copy that is taken over only when the file
// was read, so that the archive tree and the clock stay as they are.
#include "drivers/modbus/abak/AbakDevice.h"

#include "engine/DeviceTagsCsv.h"
#include "foundation/AppLog.h"
#include "foundation/CsvLayout.h"
#include "foundation/CsvText.h"
#include "foundation/Progress.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"
#include "platform/TextEncoding.h"

#include <algorithm>

namespace quarn {

namespace {

const char* const kTagsHeader = "name;group;desc;tagname;access;pollonce;topic;publich;subscribe;mqtttype;mqttformat;broker";

// A tag of a controller is bound by its parameter's name.
const TCsvLayout kCsvLayout = {{"groups", {"name", "parent"}, {"name"}},
                               {"tags", CsvColumns(kTagsHeader), {"name", "group", "tagname"}}};

std::string BoolText(bool value) { return value ? "True" : "False"; }

bool TextToBool(const std::string& text)
{
    const std::string lower = FoldCase(text);
    if (lower == "true" || lower == "-1" || lower == "1")
        return true;
    if (lower == "false" || lower == "0")
        return false;
    throw EConvertError("'" + text + "' is not a valid boolean value");
}

std::string AccessText(TTagAccessType access)
{
    switch (access) {
    case atRead: return "READ";
    case atWrite: return "WRITE";
    default: return "FULL";
    }
}

std::string MQTTFormatText(TMQTTDataFormat format)
{
    switch (format) {
    case mqttdfLSB: return "LSB";
    case mqttdfMSB: return "MSB";
    default: return "NONE";
    }
}

bool IsHistoryGroup(const TGroup* group) { return dynamic_cast<const THistoryGroup*>(group) != nullptr; }

} // namespace

void TAbakDevice::ExportToCSV(const std::string& fileName)
{
    AddAppLog("Экспорт настроек в " + fileName);
    std::string text = "groups\r\nname;parent\r\n";
    try {
        for (int i = 0; i < Groups().Count(); ++i) {
            const TGroup* group = Groups().GetItem(i);
            if (!IsHistoryGroup(group))
                text += CsvJoinFields({group->Name(), group->ParentFullName()}) + "\r\n";
        }
        text += "\r\ntags\r\n" + std::string(kTagsHeader) + "\r\n";
        for (int i = 0; i < Tags().Count(); ++i) {
            const auto* tag = dynamic_cast<const TAbakTag*>(Tags().GetItem(i));
            if (!tag || !tag->Group())
                continue;
            const TTagMQTTSettings& mqtt = tag->MQTTSettings();
            text += CsvJoinFields({std::string(tag->Name()), tag->OwnerFullPath(), std::string(tag->Description()),
                                   tag->AbakTagname(),
                                   AccessText(tag->AccessType()), BoolText(tag->PollOnce()), mqtt.Topic,
                                   BoolText(mqtt.Publish), BoolText(mqtt.Subscribe), std::to_string(mqtt.DataType),
                                   MQTTFormatText(mqtt.DataFormat), std::string(mqtt.Broker)}) +
                    "\r\n";
            StepProgress();
        }
    } catch (const std::exception& e) {
        const std::string message = std::string("Ошибка экспорта: ") + e.what();
        AddAppLog(message);
        throw Exception(message);
    }
    try {
        SaveFileAtomically(fileName, Utf8ToAnsi(text));
    } catch (const std::exception& e) {
        AddAppLog("Не удалось создать файл: " + fileName + " (" + e.what() + ")");
        throw Exception("Не удалось создать файл: " + fileName);
    }
}

void TAbakDevice::ImportFromCSV(const std::string& fileName)
{
    AddAppLog("Импорт настроек устройства \"" + Name() + "\" из CSV файла");
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes, kMaxDeviceCsvFileSize)) {
        const std::string message = "Невозможно открыть файл - " + fileName + "!\n\rОшибка - файл не найден или недоступен";
        AddAppLog(OneLogLine(message));
        throw Exception(message);
    }
    const std::string text = CsvFileText(bytes);
    if (const std::string reason = CsvLayoutMismatch(text, kCsvLayout); !reason.empty()) {
        const std::string message = CsvLayoutRefusal(fileName, reason);
        AddAppLog(OneLogLine(message));
        throw Exception(message);
    }
    std::unique_ptr<TDevice> copy = CloneSelf();
    auto& staging = static_cast<TAbakDevice&>(*copy);
    bool itemFailed = false;
    try {
        staging.ReadCSVText(text, itemFailed);
    } catch (const std::exception& e) {
        const std::string message = std::string("Ошибка импорта: ") + e.what();
        AddAppLog(message);
        throw Exception(message);
    }
    Assign(staging);
    UpdateTagsNames();
    if (itemFailed) {
        const std::string message =
            "При импорте настроек возникли ошибки.\n\rПодробности можно посмотреть в логах приложения.";
        AddAppLog(OneLogLine(message));
        throw ECsvImportIncomplete(message);
    }
}

void TAbakDevice::ReadCSVText(const std::string& text, bool& itemFailed)
{
    // The user's groups and tags go; the archive tree and the clock stay.
    for (bool removed = true; removed;) {
        removed = false;
        for (int i = 0; i < Groups().Count() && !removed; ++i) {
            TGroup* group = Groups().GetItem(i);
            if (group->Visible() && !group->Parent()) {
                RemoveGroup(group);
                removed = true;
            }
        }
    }
    for (int i = Tags().Count() - 1; i >= 0; --i) // tags of no group
        if (!Tags().GetItem(i)->Group())
            RemoveTag(Tags().GetItem(i));

    TCsvReader reader(text);
    std::vector<std::string> fields;
    std::vector<std::string> header;
    enum { csNone, csGroups, csTags } section = csNone;
    std::vector<std::pair<TGroup*, std::string>> parents;
    const auto setParents = [&] {
        for (const auto& [group, parent] : parents) {
            const int found = parent.empty() ? -1 : Groups().FindGroupByFullName(parent);
            group->SetParent(found >= 0 && Groups().GetItem(found) != group ? Groups().GetItem(found) : nullptr);
            Groups().UpdateKeys();
        }
        parents.clear();
    };
    while (reader.ReadRecord(fields)) {
        if (std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); }))
            continue;
        if (fields[0] == "groups" || fields[0] == "tags") {
            if (section == csGroups)
                setParents();
            section = fields[0] == "groups" ? csGroups : csTags;
            if (!reader.ReadRecord(header))
                break;
            continue;
        }
        std::vector<std::pair<std::string, std::string>> named;
        for (size_t i = 0; i < header.size() && i < fields.size(); ++i)
            named.emplace_back(header[i], fields[i]);
        const auto value = [&](const char* key) -> const std::string* {
            for (const auto& [k, v] : named)
                if (k == key)
                    return &v;
            return nullptr;
        };
        if (section == csGroups) {
            const std::string* name = value("name");
            if (!name || name->empty() || name->find('.') != std::string::npos) {
                AddAppLog("Не удалось добавить группу \"" + (name ? *name : std::string()) +
                          "\", ошибка: Некорректное имя группы!");
                itemFailed = true;
                continue;
            }
            if (*name == kDateTimeGroup) // the clock's own group is kept
                continue;
            auto* group = new TGroup;
            group->SetName(*name);
            Groups().Add(group);
            const std::string* parent = value("parent");
            parents.emplace_back(group, parent ? *parent : std::string());
        } else if (section == csTags) {
            std::string name = value("name") ? *value("name") : std::string();
            try {
                const std::string* groupName = value("group");
                const int groupIndex = groupName ? Groups().FindGroupByFullName(*groupName) : -1;
                if (groupIndex < 0)
                    continue;
                TGroup* group = Groups().GetItem(groupIndex);
                TAbakTag* clock = nullptr;
                if (group->Name() == kDateTimeGroup && !group->Visible())
                    for (TAbakTag* tag : FInvisibleTags)
                        if (tag->Name() == name)
                            clock = tag;
                auto fresh = std::make_unique<TAbakTag>();
                TAbakTag& tag = clock ? *clock : *fresh;
                if (!clock) {
                    if (name.empty() || name.find('.') != std::string::npos)
                        throw Exception("Некорректное имя тега!");
                    tag.SetOwner(this);
                    tag.SetName(name);
                    tag.SetGroup(group);
                }
                for (const auto& [key, text] : named) {
                    if (key == "desc")
                        tag.SetDescription(text);
                    else if (key == "tagname" && !clock)
                        tag.SetAbakTagname(text);
                    else if (key == "access")
                        tag.SetAccessType(text == "READ" ? atRead : text == "WRITE" ? atWrite : atFull);
                    else if (key == "pollonce")
                        tag.SetPollOnce(TextToBool(text));
                    else if (key == "publich")
                        tag.SetMQTTPublish(TextToBool(text));
                    else if (key == "subscribe")
                        tag.SetMQTTSubscribe(TextToBool(text));
                    else if (key == "topic")
                        tag.SetMQTTTopic(text);
                    else if (key == "mqtttype")
                        tag.SetMQTTDataType(static_cast<VARTYPE>(std::stoi(text)));
                    else if (key == "mqttformat" && (text == "NONE" || text == "LSB" || text == "MSB"))
                        tag.SetMQTTDataFormat(text == "LSB" ? mqttdfLSB : text == "MSB" ? mqttdfMSB : mqttdfNone);
                    else if (key == "broker")
                        tag.SetMQTTBroker(text);
                }
                if (clock || !tag.Param())
                    continue; // a tag the base does not know is left out
                tag.SetFullName(FullName() + "." + group->FullName() + "." + name);
                if (Tags().FindTagByFullName(tag.FullName())) {
                    AddAppLog("Тег с именем \"" + std::string(tag.FullName()) + "\" уже существует");
                    continue;
                }
                Tags().Add(fresh.release());
            } catch (const std::exception& e) {
                AddAppLog("Не удалось добавить тег \"" + name + "\", ошибка: " + e.what());
                itemFailed = true;
            }
        }
    }
    if (section == csGroups)
        setParents();
    UpdateTagsNames();
}

} // namespace quarn
