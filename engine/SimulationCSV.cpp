// TSimulationDevice: CSV export and import of its groups and tags (the file
// layout is in engine/DeviceTagsCsv.h). Tag columns:
//   name;type;group;desc;topic;publich;subscribe;mqtttype;mqttformat;broker;mqttstring;sub;pub;retain
#include "engine/SimulationDevice.h"

#include "engine/DeviceTagsCsv.h"
#include "engine/MQTTBrokersStore.h"
#include "platform/Exception.h"
#include "platform/Formats.h"

namespace quarn {

namespace {

// Export fills its rows by position, so the values listed in ExportToCSV must keep this order;
// import matches the same spellings in ReadColumn, "publich" included.
const std::vector<std::string> kTagColumns = {"name",     "type",       "group",  "desc",       "topic",
                                              "publich",  "subscribe",  "mqtttype", "mqttformat", "broker",
                                              "mqttstring", "sub",      "pub",    "retain"};
// The columns without which a row is no tag of this kind.
const TCsvLayout kLayout = DeviceTagsCsvLayout(kTagColumns, {"name", "group"});


// These texts must match the ones ReadColumn compares for "mqttformat", or an exported format
// would not survive an import.
const char* FormatText(TMQTTDataFormat format)
{
    switch (format) {
    case mqttdfLSB:
        return "LSB";
    case mqttdfMSB:
        return "MSB";
    default:
        return "NONE";
    }
}

// Sets one tag property from one cell, chosen by column name. Names without a branch here, "name"
// and "group" among them, pass without effect.
void ReadColumn(TTag& tag, const std::string& column, const std::string& value)
{
    if (column == "type") {
        const int type = StrToInt(value);
        // Checked while still an int, because VARTYPE has 16 bits: 65539 would be cut to 3 by the
        // cast and pass for another type.
        if (!IsTagType(type))
            throw EConvertError("недопустимый тип " + value);
        tag.SetvType(static_cast<VARTYPE>(type));
    } else if (column == "desc") {
        tag.SetDescription(value);
    } else if (column == "topic") {
        tag.SetMQTTTopic(value);
    } else if (column == "publich") {
        tag.SetMQTTPublish(CsvBoolField(value));
    } else if (column == "subscribe") {
        tag.SetMQTTSubscribe(CsvBoolField(value));
    } else if (column == "retain") {
        tag.SetMQTTRetain(CsvBoolField(value));
    } else if (column == "mqtttype") {
        // The range only makes the number fit a VARTYPE; unlike "type", it is not put to
        // IsTagType.
        tag.SetMQTTDataType(static_cast<VARTYPE>(CsvIntField(value, 0, 0xFFFF)));
    } else if (column == "mqttformat") {
        // Any other text leaves the tag's format as it was and raises no error.
        if (value == "NONE")
            tag.SetMQTTDataFormat(mqttdfNone);
        else if (value == "LSB")
            tag.SetMQTTDataFormat(mqttdfLSB);
        else if (value == "MSB")
            tag.SetMQTTDataFormat(mqttdfMSB);
    } else if (column == "broker") {
        SetTagBrokerByName(tag, value);
    } else if (column == "mqttstring") {
        // The file holds the enumerator's number, as export writes it, so renumbering TStringType
        // would change the meaning of existing files.
        tag.SetMQTTStringType(static_cast<TStringType>(CsvIntField(value, stASCII, stUTF8)));
    } else if (column == "sub") {
        // MQTT knows the QoS levels 0, 1 and 2.
        tag.SetMQTTSUBQOS(static_cast<uint8_t>(CsvIntField(value, 0, 2)));
    } else if (column == "pub") {
        tag.SetMQTTPUBQOS(static_cast<uint8_t>(CsvIntField(value, 0, 2)));
    }
}

} // namespace

void TSimulationDevice::ExportToCSV(const std::string& fileName)
{
    ExportDeviceTagsCsv(*this, fileName, kTagColumns, [](const TTag& tag) -> std::vector<std::string> {
        const TTagMQTTSettings& m = tag.MQTTSettings();
        return {std::string(tag.Name()), std::to_string(tag.vType()), tag.OwnerFullPath(),
                std::string(tag.Description()),
                m.Topic, CsvBoolText(m.Publish), CsvBoolText(m.Subscribe), std::to_string(m.DataType),
                FormatText(m.DataFormat), std::string(m.Broker), std::to_string(static_cast<int>(m.StringType)),
                std::to_string(m.SubQos), std::to_string(m.PubQos), CsvBoolText(m.Retain)};
    });
}

void TSimulationDevice::ImportFromCSV(const std::string& fileName)
{
    std::unique_ptr<TDeviceTagsCsv> read =
        ReadDeviceTagsCsv(*this, fileName, kLayout, [] { return std::make_unique<TSimpleTag>(); }, ReadColumn);
    // Must follow the read: an exception from ReadDeviceTagsCsv leaves the method before anything
    // is cleared.
    ClearSettings();
    FinishDeviceTagsCsv(*this, *read, [this](std::unique_ptr<TTag> tag) { AddTag(tag.release()); });
}

} // namespace quarn
