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
#include "platform/TextEncoding.h"

#include <algorithm>

namespace quarn {

namespace {

// Export writes its fields in exactly this order, so a column added here needs a field at the same
// place in ExportToCSV. ReadCSVText finds columns by name instead, so a file with its columns
// reordered still reads. The spellings, "publich" included, are compared literally there and must
// change in both places together.
const char* const kTagsHeader = "name;group;desc;tagname;access;pollonce;topic;publich;subscribe;mqtttype;mqttformat;broker";

// A tag of a controller is bound by its parameter's name.
const TCsvLayout kCsvLayout = {{"groups", {"name", "parent"}, {"name"}},
                               {"tags", CsvColumns(kTagsHeader), {"name", "group", "tagname"}}};

bool IsHistoryGroup(const TGroup* group) { return dynamic_cast<const THistoryGroup*>(group) != nullptr; }

} // namespace

// Groups are written before tags because the import looks up a tag's group by full name while it
// reads the tag's row. Only the archive groups are left out of the group rows. The hidden clock
// group is written too; on import its group row is skipped, but its tag rows still set the
// existing clock tags.
void TAbakDevice::ExportToCSV(const std::string& fileName)
{
    WriteDeviceCsv(fileName, [this] {
        std::string text = "groups\r\nname;parent\r\n";
        for (int i = 0; i < Groups().Count(); ++i) {
            const TGroup* group = Groups().GetItem(i);
            if (!IsHistoryGroup(group))
                text += CsvJoinFields({group->Name(), group->ParentFullName()}) + "\r\n";
        }
        text += "\r\ntags\r\n" + std::string(kTagsHeader) + "\r\n";
        for (int i = 0; i < Tags().Count(); ++i) {
            const auto* tag = dynamic_cast<const TAbakTag*>(Tags().GetItem(i));
            // Tags of another type and tags without a group get no row, since an import could not
            // place them.
            if (!tag || !tag->Group())
                continue;
            const TTagMQTTSettings& mqtt = tag->MQTTSettings();
            text += CsvJoinFields({std::string(tag->Name()), tag->OwnerFullPath(), std::string(tag->Description()),
                                   tag->AbakTagname(),
                                   CsvAccessText(tag->AccessType()), CsvBoolText(tag->PollOnce()), mqtt.Topic,
                                   CsvBoolText(mqtt.Publish), CsvBoolText(mqtt.Subscribe), std::to_string(mqtt.DataType),
                                   CsvMQTTFormatText(mqtt.DataFormat), std::string(mqtt.Broker)}) +
                    "\r\n";
            StepProgress();
        }
        return text;
    });
}

// The lambda reads into the copy it is handed, not into this device, so a file that breaks off
// leaves this device's lists alone.
void TAbakDevice::ImportFromCSV(const std::string& fileName)
{
    ImportDeviceCsvThroughCopy(*this, fileName, kCsvLayout, [](TDevice& copy, const std::string& text, bool& itemFailed) {
        static_cast<TAbakDevice&>(copy).ReadCSVText(text, itemFailed);
    });
}

// Empties the user's part of the device, then walks the records as a small state machine: a
// section name, its header, then rows up to the next section name. A bad row is logged and sets
// itemFailed but does not end the reading, so one faulty line costs only that item.
void TAbakDevice::ReadCSVText(const std::string& text, bool& itemFailed)
{
    // The user's groups and tags go; the archive tree and the clock stay.
    for (bool removed = true; removed;) {
        // The scan starts again from index 0 after each removal, because the list has changed and
        // the old index no longer holds. The loop ends with the first pass that removes nothing.
        removed = false;
        for (int i = 0; i < Groups().Count() && !removed; ++i) {
            TGroup* group = Groups().GetItem(i);
            if (group->Visible() && !group->Parent()) {
                RemoveGroup(group);
                removed = true;
            }
        }
    }
    // Runs backwards so that a removal does not shift the tags still to be visited.
    for (int i = Tags().Count() - 1; i >= 0; --i) // tags of no group
        if (!Tags().GetItem(i)->Group())
            RemoveTag(Tags().GetItem(i));

    TCsvReader reader(text);
    std::vector<std::string> fields;
    std::vector<std::string> header;
    enum { csNone, csGroups, csTags } section = csNone;
    std::vector<std::pair<TGroup*, std::string>> parents;
    // Parents are set only once the whole section is read, so a child's row may stand before its
    // parent's. The keys are renewed after each step because the next lookup uses full names: with
    // B under A set first, a later row asking for "A.B" finds it. An unknown parent, or the group
    // itself, leaves the group at the top level.
    const auto setParents = [&] {
        for (const auto& [group, parent] : parents) {
            const int found = parent.empty() ? -1 : Groups().FindGroupByFullName(parent);
            group->SetParent(found >= 0 && Groups().GetItem(found) != group ? Groups().GetItem(found) : nullptr);
            Groups().UpdateKeys();
        }
        parents.clear();
    };
    while (reader.ReadRecord(fields)) {
        // This also catches a record with no fields, so fields[0] below exists.
        if (std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); }))
            continue;
        if (fields[0] == "groups" || fields[0] == "tags") {
            // Tag rows look groups up by full name, so the parents must be in place before the
            // first of them.
            if (section == csGroups)
                setParents();
            section = fields[0] == "groups" ? csGroups : csTags;
            if (!reader.ReadRecord(header))
                break;
            continue;
        }
        std::vector<std::pair<std::string, std::string>> named;
        // Fields are paired with the header by position. A short row simply lacks its last columns
        // and surplus fields are dropped, so value() returns null for a column that is absent, not
        // for one that is empty.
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
            // The dot separates the levels of a full name, so a name containing one could not be
            // told from a path.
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
                // A tag whose group is absent or unknown is passed over without a log line and
                // without setting itemFailed.
                const int groupIndex = groupName ? Groups().FindGroupByFullName(*groupName) : -1;
                if (groupIndex < 0)
                    continue;
                TGroup* group = Groups().GetItem(groupIndex);
                TAbakTag* clock = nullptr;
                if (group->Name() == kDateTimeGroup && !group->Visible())
                    for (TAbakTag* tag : FInvisibleTags)
                        if (tag->Name() == name)
                            clock = tag;
                // Made for every row but used only when the row is not a clock tag. Until
                // release() hands it to the list, each continue or exception below frees it.
                auto fresh = std::make_unique<TAbakTag>();
                TAbakTag& tag = clock ? *clock : *fresh;
                if (!clock) {
                    if (name.empty() || name.find('.') != std::string::npos)
                        throw Exception("Некорректное имя тега!");
                    tag.SetOwner(this);
                    tag.SetName(name);
                    tag.SetGroup(group);
                }
                // Columns are applied in header order, and a text that cannot be converted throws:
                // an empty mqtttype makes std::stoi fail and the row ends in the catch. A new tag
                // is then dropped, while a clock tag keeps the columns already applied. An
                // unreadable mqttformat is just ignored and the tag keeps its format.
                for (const auto& [key, text] : named) {
                    if (key == "desc")
                        tag.SetDescription(text);
                    else if (key == "tagname" && !clock)
                        tag.SetAbakTagname(text);
                    else if (key == "access")
                        tag.SetAccessType(CsvAccessField(text));
                    else if (key == "pollonce")
                        tag.SetPollOnce(CsvStrictBoolField(text));
                    else if (key == "publich")
                        tag.SetMQTTPublish(CsvStrictBoolField(text));
                    else if (key == "subscribe")
                        tag.SetMQTTSubscribe(CsvStrictBoolField(text));
                    else if (key == "topic")
                        tag.SetMQTTTopic(text);
                    else if (key == "mqtttype")
                        tag.SetMQTTDataType(static_cast<VARTYPE>(std::stoi(text)));
                    else if (key == "mqttformat" && CsvMQTTFormatField(text))
                        tag.SetMQTTDataFormat(*CsvMQTTFormatField(text));
                    else if (key == "broker")
                        tag.SetMQTTBroker(text);
                }
                if (clock || !tag.Param())
                    continue; // a tag the base does not know is left out
                tag.SetFullName(FullName() + "." + group->FullName() + "." + name);
                // The first row of a name wins. A duplicate is logged but does not count as a
                // failed item.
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
    // Covers a file that ends within the groups section, where no later section name has set the
    // parents.
    if (section == csGroups)
        setParents();
    UpdateTagsNames();
}

} // namespace quarn
