// TMQTTDevice: CSV export and import of its groups and tags.
//
//   groups
//   name;parent
//   <group>;<parent's full name>
//
//   tags
//   name;group;desc;topic;publish;subscribe;mqttstring;sub;pub;retain
//   <one line per tag>
//
// The file is in the ANSI code page with CR LF line ends. Columns are found
// by their header names, so files with fewer or reordered columns read too.
#include "foundation/AppLog.h"
#include "foundation/CsvText.h"
#include "foundation/Progress.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTDeviceTag.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Formats.h"
#include "platform/TextEncoding.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace quarn {

namespace {

const char* const kTagColumns[] = {"name",      "group",      "desc", "topic", "publish",
                                   "subscribe", "mqttstring", "sub",  "pub",   "retain"};

const char* BoolText(bool value) { return value ? "True" : "False"; }

bool BoolField(const std::string& text)
{
    bool value = false;
    if (!TryTextToBool(text, value))
        throw EConvertError("\"" + text + "\" не является логическим значением");
    return value;
}

int IntField(const std::string& text, int low, int high)
{
    const int value = StrToInt(text);
    if (value < low || value > high)
        throw EConvertError("\"" + text + "\" вне диапазона " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

} // namespace

void TMQTTDevice::ExportToCSV(const std::string& fileName)
{
    AddAppLog("Экспорт настроек в " + fileName);
    std::string text;
    try {
        text += "groups\r\nname;parent\r\n";
        for (int i = 0; i < Groups().Count(); ++i) {
            const TGroup* group = Groups().GetItem(i);
            if (group->Visible())
                text += CsvJoinFields({group->Name(), group->ParentFullName()}) + "\r\n";
        }
        text += "\r\ntags\r\n";
        text += CsvJoinFields(std::vector<std::string>(std::begin(kTagColumns), std::end(kTagColumns))) + "\r\n";
        for (int i = 0; i < Tags().Count(); ++i) {
            const TTag* tag = Tags().GetItem(i);
            const TTagMQTTSettings& m = tag->MQTTSettings();
            text += CsvJoinFields({tag->Name(), tag->OwnerFullPath(), tag->Description(), m.Topic,
                                   BoolText(m.Publish), BoolText(m.Subscribe),
                                   std::to_string(static_cast<int>(m.StringType)), std::to_string(m.SubQos),
                                   std::to_string(m.PubQos), BoolText(m.Retain)}) +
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
        AddAppLog("Не удалось создать файл: " + fileName);
        throw Exception("Не удалось создать файл: " + fileName + " (" + e.what() + ")");
    }
}

void TMQTTDevice::ImportFromCSV(const std::string& fileName)
{
    AddAppLog("Импорт настроек устройства \"" + Name() + "\" из CSV файла");
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes)) {
        const std::string reason = errno ? std::strerror(errno) : "файл не прочитан";
        const std::string message = "Невозможно открыть файл - " + fileName + "!\n\rОшибка - " + reason;
        AddAppLog(message);
        throw Exception(message);
    }

    // Everything is read into these first; the device changes only at the end.
    TXmlDocument groupsDoc;
    TXmlNode groupsElement = groupsDoc.append_child("groups");
    TGroupList groups(true);
    struct TReadTag {
        std::unique_ptr<TTag> Tag;
        std::string Group;
    };
    std::vector<TReadTag> tags;
    std::set<std::string> fullNames;
    bool rowErrors = false;

    try {
        const std::string text = AnsiToUtf8(bytes);
        TCsvReader reader(text);
        std::vector<std::string> fields;
        std::vector<std::string> columns;
        std::string section;
        while (reader.ReadRecord(fields)) {
            if (fields[0] == "groups" || fields[0] == "blocks" || fields[0] == "tags") {
                // The groups are taken only when their section ends.
                if (section == "groups") {
                    groups.Clear();
                    groups.LoadSettings(groupsElement, false);
                }
                section = fields[0];
                if (!reader.ReadRecord(columns))
                    columns.clear();
                continue;
            }
            if (fields[0].empty())
                continue;
            const size_t count = std::min(columns.size(), fields.size());
            if (section == "groups") {
                TXmlNode group = groupsElement.append_child("group");
                std::string name, parent;
                for (size_t c = 0; c < count; ++c) {
                    if (columns[c] == "name")
                        name = fields[c];
                    else if (columns[c] == "parent")
                        parent = fields[c];
                }
                // A row without a name names no group (and would not survive an export).
                if (name.empty() || name.find('\0') != std::string::npos) {
                    groupsElement.remove_child(group);
                    continue;
                }
                SetNodeAttribute(group, "name", name);
                SetNodeAttribute(group, "parent", parent);
                continue;
            }
            if (section != "tags")
                continue;

            auto tag = std::make_unique<TMQTTDeviceTag>();
            std::string groupName;
            bool hasGroup = false;
            try {
                for (size_t c = 0; c < count; ++c) {
                    const std::string& column = columns[c];
                    const std::string& value = fields[c];
                    if (column == "name") {
                        tag->SetName(value);
                    } else if (column == "group") {
                        if (groups.FindGroupByFullName(value) < 0)
                            break;
                        groupName = value;
                        hasGroup = true;
                    } else if (column == "desc") {
                        tag->SetDescription(value);
                    } else if (column == "topic") {
                        tag->SetMQTTTopic(value);
                    } else if (column == "publish") {
                        tag->SetMQTTPublish(BoolField(value));
                    } else if (column == "subscribe") {
                        tag->SetMQTTSubscribe(BoolField(value));
                    } else if (column == "retain") {
                        tag->SetMQTTRetain(BoolField(value));
                    } else if (column == "mqttstring") {
                        tag->SetMQTTStringType(static_cast<TStringType>(IntField(value, stASCII, stUTF8)));
                    } else if (column == "sub") {
                        tag->SetMQTTSUBQOS(static_cast<uint8_t>(IntField(value, 0, 2)));
                    } else if (column == "pub") {
                        tag->SetMQTTPUBQOS(static_cast<uint8_t>(IntField(value, 0, 2)));
                    }
                }
            } catch (const std::exception& e) {
                AddAppLog("Не удалось добавить тег \"" + tag->Name() + "\", ошибка: " + e.what());
                rowErrors = true;
                continue;
            }
            if (!hasGroup || tag->Name().empty())
                continue; // a row of no group of this file, or without a name, is left out
            const std::string fullName = FullName() + "." + groupName + "." + tag->Name();
            if (!fullNames.insert(fullName).second) {
                AddAppLog("Тег с именем \"" + fullName + "\" уже существует");
                continue;
            }
            tags.push_back({std::move(tag), groupName});
        }
    } catch (const std::exception& e) {
        const std::string message = std::string("Ошибка импорта: ") + e.what();
        AddAppLog(message);
        throw Exception(message);
    }

    ClearSettings();
    // The groups as read when their section ended (none when it never did).
    if (groups.Count() > 0)
        Groups().LoadSettings(groupsElement, false);
    for (TReadTag& read : tags) {
        read.Tag->SetGroup(Groups().GetItem(Groups().FindGroupByFullName(read.Group)));
        AddBoundTag(std::move(read.Tag));
        StepProgress();
    }
    UpdateTagsNames();
    if (rowErrors)
        throw ECsvImportIncomplete("При импорте настроек возникли ошибки.\n\rПодробности можно посмотреть в логах "
                                   "приложения.");
}

} // namespace quarn
