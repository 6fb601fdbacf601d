// TMQTTDevice: CSV export and import of its groups and tags (the file
// layout is in engine/DeviceTagsCsv.h). Tag columns:
//   name;group;desc;topic;publish;subscribe;mqttstring;sub;pub;retain
#include "engine/DeviceTagsCsv.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTDeviceTag.h"

namespace quarn {

namespace {

// Column order of the file. ExportToCSV fills its ten cells by position, so a column added or
// moved here needs the same change there.
const std::vector<std::string> kTagColumns = {"name",      "group",      "desc", "topic", "publish",
                                              "subscribe", "mqttstring", "sub",  "pub",   "retain"};
// The columns without which a row is no tag of this kind.
const TCsvLayout kLayout = DeviceTagsCsvLayout(kTagColumns, {"name", "group"});


// Works by column name, so a column's place in the file plays no part here. "name" and "group"
// match no branch and change nothing. The limits 0 and 2 for "sub" and "pub" are the bounds of
// MQTT's QoS levels.
void ReadColumn(TTag& tag, const std::string& column, const std::string& value)
{
    if (column == "desc")
        tag.SetDescription(value);
    else if (column == "topic")
        tag.SetMQTTTopic(value);
    else if (column == "publish")
        tag.SetMQTTPublish(CsvBoolField(value));
    else if (column == "subscribe")
        tag.SetMQTTSubscribe(CsvBoolField(value));
    else if (column == "retain")
        tag.SetMQTTRetain(CsvBoolField(value));
    else if (column == "mqttstring")
        tag.SetMQTTStringType(static_cast<TStringType>(CsvIntField(value, stASCII, stUTF8)));
    else if (column == "sub")
        tag.SetMQTTSUBQOS(static_cast<uint8_t>(CsvIntField(value, 0, 2)));
    else if (column == "pub")
        tag.SetMQTTPUBQOS(static_cast<uint8_t>(CsvIntField(value, 0, 2)));
}

} // namespace

void TMQTTDevice::ExportToCSV(const std::string& fileName)
{
    ExportDeviceTagsCsv(*this, fileName, kTagColumns, [](const TTag& tag) -> std::vector<std::string> {
        const TTagMQTTSettings& m = tag.MQTTSettings();
        // The string type goes out as its enumerator's number and ReadColumn casts it back, so
        // renumbering TStringType would change what existing files mean.
        return {std::string(tag.Name()),
                tag.OwnerFullPath(),
                std::string(tag.Description()),
                m.Topic,
                CsvBoolText(m.Publish),
                CsvBoolText(m.Subscribe),
                std::to_string(static_cast<int>(m.StringType)),
                std::to_string(m.SubQos),
                std::to_string(m.PubQos),
                CsvBoolText(m.Retain)};
    });
}

void TMQTTDevice::ImportFromCSV(const std::string& fileName)
{
    std::unique_ptr<TDeviceTagsCsv> read =
        ReadDeviceTagsCsv(*this, fileName, kLayout, [] { return std::make_unique<TMQTTDeviceTag>(); }, ReadColumn);
    // Has to stay below the read: an exception from there must find the old groups and tags still
    // in place.
    ClearSettings();
    // The file has no broker column, so each tag takes the device's binding through AddBoundTag.
    FinishDeviceTagsCsv(*this, *read, [this](std::unique_ptr<TTag> tag) { AddBoundTag(std::move(tag)); });
}

} // namespace quarn
