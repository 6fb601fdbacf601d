/*
 * Writes a device's settings as semicolon CSV text and reads them back. Export composes the whole
 * text in memory before the file is touched. Import has two routes: ReadDeviceTagsCsv parses into
 * a detached TDeviceTagsCsv that FinishDeviceTagsCsv later moves into the device, while
 * ImportDeviceCsvThroughCopy lets a callback fill a clone and then assigns it back. Both check the
 * layout before parsing, and both report failed rows only after the good ones are in the device.
 * The small functions at the top convert single fields.
 */
#include "engine/DeviceTagsCsv.h"

#include "foundation/AppLog.h"
#include "foundation/CsvText.h"
#include "foundation/Progress.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Formats.h"
#include "platform/TextCase.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace quarn {

const char* CsvBoolText(bool value) { return value ? "True" : "False"; }

bool CsvBoolField(const std::string& text)
{
    bool value = false;
    if (!TryTextToBool(text, value))
        throw EConvertError("\"" + text + "\" не является логическим значением");
    return value;
}

int CsvIntField(const std::string& text, int low, int high)
{
    const int value = StrToInt(text);
    // Both bounds are inclusive: for 1..10 the text "10" passes and "11" throws.
    if (value < low || value > high)
        throw EConvertError("\"" + text + "\" вне диапазона " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

bool CsvStrictBoolField(const std::string& text)
{
    // CsvBoolField leaves the accepted spellings to TryTextToBool; here the list is fixed, so
    // "TRUE" passes after folding while "2" or an empty field throws.
    const std::string lower = FoldCase(text);
    if (lower == "true" || lower == "-1" || lower == "1")
        return true;
    if (lower == "false" || lower == "0")
        return false;
    throw EConvertError("'" + text + "' is not a valid boolean value");
}

const char* CsvAccessText(TTagAccessType access)
{
    switch (access) {
    case atRead: return "READ";
    case atWrite: return "WRITE";
    default: return "FULL";
    }
}

TTagAccessType CsvAccessField(const std::string& text)
{
    // The comparison is exact: "read" in lower case gives atFull, not atRead, and nothing is
    // raised.
    return text == "READ" ? atRead : text == "WRITE" ? atWrite : atFull;
}

const char* CsvMQTTFormatText(TMQTTDataFormat format)
{
    switch (format) {
    case mqttdfLSB: return "LSB";
    case mqttdfMSB: return "MSB";
    default: return "NONE";
    }
}

std::optional<TMQTTDataFormat> CsvMQTTFormatField(const std::string& text)
{
    if (text == "NONE")
        return mqttdfNone;
    if (text == "LSB")
        return mqttdfLSB;
    if (text == "MSB")
        return mqttdfMSB;
    // An empty result instead of an exception leaves the caller to decide what an unknown format
    // means; "lsb" in lower case ends here too.
    return std::nullopt;
}

std::string CsvVariantText(const Variant& value)
{
    try {
        return value.IsNull() || value.IsEmpty() ? std::string() : value.AsString();
    } catch (const std::exception&) {
        // Swallowing the error turns a value that cannot be converted into an empty field, so it
        // does not end a whole export.
        return {};
    }
}

void WriteDeviceCsv(const std::string& fileName, const std::function<std::string()>& compose)
{
    AddAppLog("Экспорт настроек в " + fileName);
    std::string text;
    try {
        // The text is complete before the file is opened, so a failure in compose leaves an
        // existing file as it was.
        text = compose();
    } catch (const std::exception& e) {
        const std::string message = std::string("Ошибка экспорта: ") + e.what();
        AddAppLog(message);
        throw Exception(message);
    }
    try {
        // The conversion to ANSI sits inside this try as well, so its failure is reported as a
        // file that could not be created. The cause goes to the log only; the exception carries
        // just the file name.
        SaveFileAtomically(fileName, Utf8ToAnsi(text));
    } catch (const std::exception& e) {
        AddAppLog("Не удалось создать файл: " + fileName + " (" + e.what() + ")");
        throw Exception("Не удалось создать файл: " + fileName);
    }
}

void ExportDeviceTagsCsv(const TDevice& device, const std::string& fileName, const std::vector<std::string>& columns,
                         const std::function<std::vector<std::string>(const TTag&)>& row)
{
    // Capturing by reference is sound because WriteDeviceCsv calls the lambda before it returns
    // and does not keep it.
    WriteDeviceCsv(fileName, [&] {
        std::string text = "groups\r\nname;parent\r\n";
        for (int i = 0; i < device.Groups().Count(); ++i) {
            const TGroup* group = device.Groups().GetItem(i);
            if (group->Visible())
                text += CsvJoinFields({group->Name(), group->ParentFullName()}) + "\r\n";
        }
        text += "\r\ntags\r\n" + CsvJoinFields(columns) + "\r\n";
        for (int i = 0; i < device.Tags().Count(); ++i) {
            text += CsvJoinFields(row(*device.Tags().GetItem(i))) + "\r\n";
            StepProgress();
        }
        return text;
    });
}

TCsvLayout DeviceTagsCsvLayout(const std::vector<std::string>& tagColumns, std::vector<std::string> keys)
{
    // Each section is given as its name, its known columns and the columns it must have. "parent"
    // is not among the required ones, so a groups section with "name" alone still fits.
    return {{"groups", {"name", "parent"}, {"name"}}, {"tags", tagColumns, std::move(keys)}};
}

std::unique_ptr<TDeviceTagsCsv> ReadDeviceTagsCsv(
    const TDevice& device, const std::string& fileName, const TCsvLayout& layout,
    const std::function<std::unique_ptr<TTag>()>& newTag,
    const std::function<void(TTag& tag, const std::string& column, const std::string& value)>& readColumn)
{
    AddAppLog("Импорт настроек устройства \"" + device.Name() + "\" из CSV файла");
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes, kMaxDeviceCsvFileSize)) {
        // errno has to be read before another call can overwrite it; when it is 0 the fixed text
        // takes the place of a system reason.
        const std::string reason = errno ? std::strerror(errno) : "файл не прочитан";
        const std::string message = "Невозможно открыть файл - " + fileName + "!\n\rОшибка - " + reason;
        AddAppLog(OneLogLine(message));
        throw Exception(message);
    }

    const std::string text = CsvFileText(bytes);
    if (const std::string reason = CsvLayoutMismatch(text, layout); !reason.empty()) {
        const std::string message = CsvLayoutRefusal(fileName, reason);
        AddAppLog(OneLogLine(message));
        throw Exception(message);
    }

    auto read = std::make_unique<TDeviceTagsCsv>();
    // This is a handle into read->GroupsDocument, not a copy. Group rows are appended to it, and
    // FinishDeviceTagsCsv loads the same element into the device.
    TXmlNode groupsElement = read->GroupsDocument.append_child("groups");
    // Holds the names met in this file only; the tags the device has now are not compared.
    std::set<std::string> fullNames;
    try {
        TCsvReader reader(text);
        std::vector<std::string> fields;
        std::vector<std::string> columns;
        std::string section;
        while (reader.ReadRecord(fields)) {
            if (fields[0] == "groups" || fields[0] == "blocks" || fields[0] == "tags") {
                // The groups are taken only when their section ends.
                if (section == "groups") {
                    // Tag rows look their group up in this list, so it must be filled before the
                    // first of them. A second "groups" section reloads the whole element, which
                    // then holds the rows of both; hence the Clear.
                    read->Groups.Clear();
                    read->Groups.LoadSettings(groupsElement, false);
                }
                // The record after a section name is its header row: "tags" followed by
                // "name;group" makes columns[0] "name". If the file ends right after the section
                // name, the columns are cleared so that those of the previous section are not used
                // again.
                section = fields[0];
                if (!reader.ReadRecord(columns))
                    columns.clear();
                continue;
            }
            if (fields[0].empty())
                continue;
            // With 5 columns and a row of 3 fields only the first 3 columns are set; with more
            // fields than columns the surplus is ignored.
            const size_t count = std::min(columns.size(), fields.size());
            if (section == "groups") {
                std::string name, parent;
                for (size_t c = 0; c < count; ++c) {
                    if (columns[c] == "name")
                        name = fields[c];
                    else if (columns[c] == "parent")
                        parent = fields[c];
                }
                // A row without a name names no group (and would not survive an export).
                if (name.empty() || name.find('\0') != std::string::npos)
                    continue;
                TXmlNode group = groupsElement.append_child("group");
                SetNodeAttribute(group, "name", name);
                SetNodeAttribute(group, "parent", parent);
                continue;
            }
            if (section != "tags")
                continue;

            // The row owns its tag until it is pushed to read->Tags, so each continue below also
            // frees it.
            std::unique_ptr<TTag> tag = newTag();
            std::string groupName;
            bool hasGroup = false;
            try {
                for (size_t c = 0; c < count; ++c) {
                    const std::string& column = columns[c];
                    const std::string& value = fields[c];
                    if (column == "name") {
                        tag->SetName(value);
                    } else if (column == "group") {
                        // An unknown group ends the row at once: the remaining columns are not
                        // parsed, hasGroup stays false, and the row is dropped below without a log
                        // line and without setting RowErrors.
                        if (read->Groups.FindGroupByFullName(value) < 0)
                            break;
                        groupName = value;
                        hasGroup = true;
                    } else {
                        readColumn(*tag, column, value);
                    }
                }
            } catch (const std::exception& e) {
                // The name is whatever the tag holds by now; if the "name" column comes after the
                // failing one, it has not been read yet.
                AddAppLog("Не удалось добавить тег \"" + std::string(tag->Name()) + "\", ошибка: " + e.what());
                read->RowErrors = true;
                continue;
            }
            if (!hasGroup || tag->Name().empty())
                continue; // a row of no group of this file, or without a name, is left out
            const std::string fullName = device.FullName() + "." + groupName + "." + std::string(tag->Name());
            // For device "Dev", group "A.B" and tag "T" the key is "Dev.A.B.T". The first row with
            // a key wins; a repeat is logged but does not set RowErrors.
            if (!fullNames.insert(fullName).second) {
                AddAppLog("Тег с именем \"" + fullName + "\" уже существует");
                continue;
            }
            // The group is kept by name because the tag must end up in a group of the device's own
            // list, which is not loaded until FinishDeviceTagsCsv.
            read->Tags.push_back({std::move(tag), groupName});
        }
    } catch (const std::exception& e) {
        // Errors that escape the handling of a single row, such as one from newTag, end the import
        // here. The partial result is freed and the device, taken as const, is unchanged.
        const std::string message = std::string("Ошибка импорта: ") + e.what();
        AddAppLog(message);
        throw Exception(message);
    }
    return read;
}

void FinishDeviceTagsCsv(TDevice& device, TDeviceTagsCsv& read, const std::function<void(std::unique_ptr<TTag>)>& addTag)
{
    // The groups as read when their section ended (none when it never did).
    if (read.Groups.Count() > 0)
        device.Groups().LoadSettings(read.GroupsDocument.child("groups"), false);
    for (TDeviceTagsCsv::TRow& row : read.Tags) {
        // The name was found in read.Groups, loaded from the same element as the device's groups
        // above, so those must be loaded before this lookup. The group is set first, so addTag
        // receives a tag that already has it.
        row.Tag->SetGroup(device.Groups().GetItem(device.Groups().FindGroupByFullName(row.Group)));
        // This empties row.Tag, so one result can be finished only once.
        addTag(std::move(row.Tag));
        StepProgress();
    }
    device.UpdateTagsNames();
    // Raised last on purpose of order: whoever catches ECsvImportIncomplete has a device that
    // already holds the good rows.
    if (read.RowErrors)
        throw ECsvImportIncomplete("При импорте настроек возникли ошибки.\n\rПодробности можно посмотреть в логах "
                                   "приложения.");
}

void ImportDeviceCsvThroughCopy(TDevice& device, const std::string& fileName, const TCsvLayout& layout,
                                const std::function<void(TDevice& copy, const std::string& text, bool& itemFailed)>& readText,
                                const std::function<void()>& taken)
{
    AddAppLog("Импорт настроек устройства \"" + device.Name() + "\" из CSV файла");
    std::string bytes;
    try {
        // A false result is turned into an exception so that it and an error thrown by the read
        // itself share one message below.
        if (!ReadWholeFile(fileName, bytes, kMaxDeviceCsvFileSize))
            throw Exception("файл не найден или недоступен");
    } catch (const std::exception& e) {
        const std::string message = "Невозможно открыть файл - " + fileName + "!\n\rОшибка - " + e.what();
        AddAppLog(OneLogLine(message));
        throw Exception(message);
    }
    const std::string text = CsvFileText(bytes);
    if (const std::string reason = CsvLayoutMismatch(text, layout); !reason.empty()) {
        const std::string message = CsvLayoutRefusal(fileName, reason);
        AddAppLog(OneLogLine(message));
        throw Exception(message);
    }
    // Read into a copy: a file that cannot be read leaves the device as it was.
    std::unique_ptr<TDevice> copy = device.CloneSelf();
    bool itemFailed = false;
    try {
        readText(*copy, text, itemFailed);
    } catch (const std::exception& e) {
        // The copy is dropped on this path, before Assign, so nothing of a half-read file reaches
        // the device.
        const std::string message = std::string("Ошибка импорта: ") + e.what();
        AddAppLog(message);
        throw Exception(message);
    }
    device.Assign(*copy);
    device.UpdateTagsNames();
    // The default argument is an empty function, and calling one would throw.
    if (taken)
        taken();
    if (itemFailed) {
        const std::string message =
            "При импорте настроек возникли ошибки.\n\rПодробности можно посмотреть в логах приложения.";
        AddAppLog(OneLogLine(message));
        throw ECsvImportIncomplete(message);
    }
}

} // namespace quarn
