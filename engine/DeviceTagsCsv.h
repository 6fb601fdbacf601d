#pragma once
// The CSV file of a device whose settings are its groups and tags alone
// (the simulation and MQTT devices):
//
//   groups
//   name;parent
//   <group>;<parent's full name>
//
//   tags
//   <the device's tag columns>
//   <one line per tag>
//
// in the ANSI code page with CR LF line ends. Columns are found by their
// header names, so files with fewer or reordered columns read too.
#include "engine/Device.h"
#include "engine/Group.h"
#include "foundation/CsvLayout.h"
#include "foundation/Xml.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

// A device's settings file: the tags of one device, far less than this.
constexpr size_t kMaxDeviceCsvFileSize = size_t{256} << 20;

const char* CsvBoolText(bool value);
// "True"/"False" in any letter case; EConvertError for any other text.
bool CsvBoolField(const std::string& text);
// EConvertError for text that is no number or lies outside Low..High.
int CsvIntField(const std::string& text, int low, int high);
// Only "True", "False", "-1", "1" and "0", in any letter case (the files of
// the Modbus devices and controllers); EConvertError for any other text.
bool CsvStrictBoolField(const std::string& text);
// A tag's access as the files write it: "READ", "WRITE" or "FULL".
const char* CsvAccessText(TTagAccessType access);
// "READ" and "WRITE" as written; any other text is full access.
TTagAccessType CsvAccessField(const std::string& text);
// An MQTT data format as the files write it: "LSB", "MSB" or "NONE".
const char* CsvMQTTFormatText(TMQTTDataFormat format);
// "NONE", "LSB" or "MSB"; nothing for any other text.
std::optional<TMQTTDataFormat> CsvMQTTFormatField(const std::string& text);
// A value's text; empty for no value or one that has no text.
std::string CsvVariantText(const Variant& value);

// Writes the text Compose makes to the file in the ANSI code page. Raises
// Exception (and logs) when Compose fails or the file cannot be written.
void WriteDeviceCsv(const std::string& fileName, const std::function<std::string()>& compose);

// Writes the device's visible groups and its tags, one row each from Row in
// the order of Columns. Raises Exception (and logs) when it fails.
void ExportDeviceTagsCsv(const TDevice& device, const std::string& fileName, const std::vector<std::string>& columns,
                         const std::function<std::vector<std::string>(const TTag&)>& row);

// The layout of such a file: "groups" with "name" and "parent", "tags" with
// the kind's tag columns, of which Keys must be there.
TCsvLayout DeviceTagsCsvLayout(const std::vector<std::string>& tagColumns, std::vector<std::string> keys);

// What an import read; the device has not changed yet.
struct TDeviceTagsCsv {
    struct TRow {
        std::unique_ptr<TTag> Tag;
        std::string Group; // its group's full name
    };
    TXmlDocument GroupsDocument;
    TGroupList Groups{true};
    std::vector<TRow> Tags;
    bool RowErrors = false;
};

// Reads the file. A file that does not fit Layout is refused whole
// (Exception with the reason, logged). "name" and "group" of a tag row are
// read here; every other column goes to ReadColumn, which raises for a value it cannot take (the row
// is then left out with a log line). Rows without a name, of a group the file
// does not hold, or repeating a tag's full name are left out too. Any other
// section ("blocks") is skipped. Raises Exception (and logs) when the file
// cannot be read.
std::unique_ptr<TDeviceTagsCsv> ReadDeviceTagsCsv(
    const TDevice& device, const std::string& fileName, const TCsvLayout& layout,
    const std::function<std::unique_ptr<TTag>()>& newTag,
    const std::function<void(TTag& tag, const std::string& column, const std::string& value)>& readColumn);

// For a device that has just cleared its settings: its groups become those
// read, every tag joins its group and the device through AddTag, the tag
// names are made again. Raises ECsvImportIncomplete when rows were left out.
void FinishDeviceTagsCsv(TDevice& device, TDeviceTagsCsv& read, const std::function<void(std::unique_ptr<TTag>)>& addTag);

// The import of a device whose file holds more than groups and tags: the
// file is read (Exception, logged, when it cannot be or does not fit Layout)
// into a copy of the device through ReadText, which sets ItemFailed for a
// row it leaves out. The device takes the copy, makes its tag names again
// and runs Taken only when ReadText came through; then raises (and logs)
// ECsvImportIncomplete when rows were left out.
void ImportDeviceCsvThroughCopy(TDevice& device, const std::string& fileName, const TCsvLayout& layout,
                                const std::function<void(TDevice& copy, const std::string& text, bool& itemFailed)>& readText,
                                const std::function<void()>& taken = {});

} // namespace quarn
