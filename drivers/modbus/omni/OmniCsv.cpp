// TOmniDevice: CSV export and import of its groups and tags (the file layout
// is in engine/DeviceTagsCsv.h); a tag's type, size and space follow from
// its point.
#include "drivers/modbus/omni/OmniDevice.h"

#include "engine/DeviceTagsCsv.h"
#include "engine/MQTTBrokersStore.h"
#include "platform/Exception.h"

namespace quarn {

namespace {

// ExportToCSV fills its rows by position in this order, so a column added, removed or moved here
// needs the same change there, and a branch in ReadColumn. The spelling "publich" is the key
// ReadColumn compares with, so both places must keep it.
const std::vector<std::string> kTagColumns = {
    "name",   "addr",     "baddr",  "type",   "size",   "group",    "desc",    "period",
    "rperiod", "scale",   "bounds", "minraw", "maxraw", "mineu",    "maxeu",   "access",
    "pollonce", "topic",  "publich", "subscribe", "mqtttype", "mqttformat", "broker"};
// The columns without which a row is no tag of this kind.
const TCsvLayout kLayout = DeviceTagsCsvLayout(kTagColumns, {"name", "group", "addr"});

// Applies one cell to the tag being read. The type and size branches look at the tag's address, so
// "addr" has to be applied before them; kTagColumns lists it ahead of both.
void ReadColumn(TTag& tag, const std::string& column, const std::string& value)
{
    // The cast is unchecked and relies on ImportFromCSV supplying a factory that makes TEnronTag
    // objects.
    auto& omni = static_cast<TEnronTag&>(tag);
    if (column == "addr") {
        // The row has a single address column, so the read and the write address both become this
        // point.
        const auto point = static_cast<uint16_t>(CsvIntField(value, 0, 0xFFFF));
        omni.SetAddr(point);
        omni.SetWriteAddr(point);
    } else if (column == "baddr") {
        // A bit lies within one 16-bit register, hence 0 to 15.
        const auto bit = static_cast<uint8_t>(CsvIntField(value, 0, 15));
        omni.SetBitAddr(bit);
        omni.SetWriteBitAddr(bit);
    } else if (column == "type") {
        // The number is checked even when the point decides the type, so a bad value raises for a
        // typed point too.
        const int type = CsvIntField(value, 0, 0xFFFF);
        if (!IsTagType(type))
            throw EConvertError("недопустимый тип " + value);
        // The column counts only outside the typed ranges: point 6001 becomes VT_R4 whatever the
        // cell says, while point 150 keeps the type from the cell.
        omni.SetvType(TOmniDevice::TypeByAddress(omni.Addr(), static_cast<VARTYPE>(type)));
    } else if (column == "size") {
        // Text points override the cell in the same way: 4001 gets 4 registers and 14001 gets 8.
        omni.SetRegsCount(TOmniDevice::RegsByAddress(omni.Addr(), CsvIntField(value, 0, 0xFFFF)));
    } else if (column == "desc") {
        omni.SetDescription(value);
    } else if (column == "period") {
        // The lower bound of 0 keeps a negative number from turning into a huge unsigned period in
        // the cast.
        omni.SetPeriod(TDevice::kMainChannel, static_cast<uint32_t>(CsvIntField(value, 0, INT32_MAX)));
    } else if (column == "rperiod") {
        omni.SetPeriod(TDevice::kReserveChannel, static_cast<uint32_t>(CsvIntField(value, 0, INT32_MAX)));
    } else if (column == "scale") {
        omni.SetEnableScale(CsvBoolField(value));
    } else if (column == "bounds") {
        omni.SetEnableBounds(CsvBoolField(value));
    } else if (column == "minraw") {
        omni.SetMinRaw(Variant(value));
    } else if (column == "maxraw") {
        omni.SetMaxRaw(Variant(value));
    } else if (column == "mineu") {
        omni.SetMinEu(Variant(value));
    } else if (column == "maxeu") {
        omni.SetMaxEu(Variant(value));
    } else if (column == "access") {
        omni.SetAccessType(CsvAccessField(value));
    } else if (column == "pollonce") {
        omni.SetPollOnce(CsvBoolField(value));
    } else if (column == "topic") {
        omni.SetMQTTTopic(value);
    } else if (column == "publich") {
        omni.SetMQTTPublish(CsvBoolField(value));
    } else if (column == "subscribe") {
        omni.SetMQTTSubscribe(CsvBoolField(value));
    } else if (column == "mqtttype") {
        omni.SetMQTTDataType(static_cast<VARTYPE>(CsvIntField(value, 0, 0xFFFF)));
    } else if (column == "mqttformat") {
        // When the field yields no format, the tag keeps the one it already has.
        if (const std::optional<TMQTTDataFormat> format = CsvMQTTFormatField(value))
            omni.SetMQTTDataFormat(*format);
    } else if (column == "broker") {
        SetTagBrokerByName(omni, value);
    }
}

} // namespace

void TOmniDevice::ExportToCSV(const std::string& fileName)
{
    ExportDeviceTagsCsv(*this, fileName, kTagColumns, [](const TTag& tag) -> std::vector<std::string> {
        // A tag that is no TModbusRegister is still exported, with address 0, bit 0 and size 1.
        const auto* omni = dynamic_cast<const TModbusRegister*>(&tag);
        const TTagMQTTSettings& m = tag.MQTTSettings();
        return {std::string(tag.Name()),
                std::to_string(omni ? omni->Addr() : 0),
                std::to_string(omni ? omni->BitAddr() : 0),
                std::to_string(tag.vType()),
                std::to_string(omni ? omni->RegsCount() : 1),
                tag.OwnerFullPath(),
                std::string(tag.Description()),
                std::to_string(tag.GetPeriod(kMainChannel)),
                std::to_string(tag.GetPeriod(kReserveChannel)),
                CsvBoolText(tag.EnableScale()),
                CsvBoolText(tag.EnableBounds()),
                CsvVariantText(tag.MinRaw()),
                CsvVariantText(tag.MaxRaw()),
                CsvVariantText(tag.MinEu()),
                CsvVariantText(tag.MaxEu()),
                CsvAccessText(tag.AccessType()),
                CsvBoolText(tag.PollOnce()),
                m.Topic,
                CsvBoolText(m.Publish),
                CsvBoolText(m.Subscribe),
                std::to_string(m.DataType),
                CsvMQTTFormatText(m.DataFormat),
                std::string(m.Broker)};
    });
}

void TOmniDevice::ImportFromCSV(const std::string& fileName)
{
    // Reading comes before ClearSettings, so an exception thrown here leaves the device's present
    // groups and tags as they were.
    std::unique_ptr<TDeviceTagsCsv> read =
        ReadDeviceTagsCsv(*this, fileName, kLayout, [] { return std::make_unique<TEnronTag>(); }, ReadColumn);
    ClearSettings();
    FinishDeviceTagsCsv(*this, *read, [this](std::unique_ptr<TTag> tag) {
        auto& omni = static_cast<TEnronTag&>(*tag);
        // The space is not a column, so it is derived here, once the address is known. BuildBlocks
        // later picks the function from it: point 1500 is read as a coil, point 3001 as a holding
        // register.
        omni.SetSpaceType(omni.Addr() >= 1000 && omni.Addr() <= 3000 ? msRC : msRHR);
        // The device's list takes the raw pointer, so the unique_ptr must let go of the tag.
        AddTag(tag.release());
    });
}

} // namespace quarn
