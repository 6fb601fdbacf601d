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

} // namespace quarn
