/*
 * Finds the text of a list cell by looking up the property name in a table of reader functions,
 * one table for tags and one for devices. The two public functions only search their table and
 * call the reader they find. An empty optional means that the object has no such property, which
 * differs from a property whose text is empty. A new property needs just one more row in the right
 * table.
 */
#include "gui/main/CellTexts.h"

#include "drivers/field/snmp/SNMPTag.h"
#include "drivers/modbus/ModbusRegister.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/Device.h"
#include "engine/Tag.h"

#include <functional>
#include <map>

namespace quarn {

namespace {

using TTagReader = std::function<std::optional<std::string>(const TTag&)>;
using TDeviceReader = std::function<std::optional<std::string>(const TDevice&)>;

std::string BoolText(bool value) { return value ? "True" : "False"; }

// A property of one tag class: other tags do not publish it.
template <class T>
TTagReader Of(std::string (*read)(const T&))
{
    // The cast is made on each call against the tag's real class, so classes derived from T match
    // as well. The lambda keeps a copy of the function pointer, so the reader can outlive the call
    // to Of.
    return [read](const TTag& tag) -> std::optional<std::string> {
        if (const T* typed = dynamic_cast<const T*>(&tag))
            return read(*typed);
        return std::nullopt;
    };
}

const std::map<std::string, TTagReader, std::less<>>& TagReaders()
{
    // Built on the first call and constant afterwards. std::less<> lets find() compare the keys
    // with a string_view directly, without making a std::string for each cell. The unary + turns a
    // lambda without captures into the plain function pointer that Of takes.
    static const std::map<std::string, TTagReader, std::less<>> readers = {
        {"Name", [](const TTag& t) { return std::optional(std::string(t.Name())); }},
        {"Description", [](const TTag& t) { return std::optional(std::string(t.Description())); }},
        {"FullName", [](const TTag& t) { return std::optional(std::string(t.FullName())); }},
        {"vTypeString", [](const TTag& t) { return std::optional(t.vTypeString()); }},
        {"AccessTypeString", [](const TTag& t) { return std::optional(t.AccessTypeString()); }},
        {"MainPeriodString", [](const TTag& t) { return std::optional(t.MainPeriodString()); }},
        {"ResPeriodString", [](const TTag& t) { return std::optional(t.ResPeriodString()); }},
        {"MQTTBroker", [](const TTag& t) { return std::optional(std::string(t.MQTTBroker())); }},
        {"MQTTTopic", [](const TTag& t) { return std::optional(t.MQTTTopic()); }},
        {"ValueAsString", [](const TTag& t) { return std::optional(t.ValueAsString()); }},
        {"QualityAsString", [](const TTag& t) { return std::optional(t.QualityAsString()); }},
        {"UpdateTimeAsString", [](const TTag& t) { return std::optional(t.UpdateTimeAsString()); }},
        {"PollOnce", [](const TTag& t) { return std::optional(BoolText(t.PollOnce())); }},
        {"AddressString", Of<TModbusRegister>(+[](const TModbusRegister& t) { return t.AddressString(); })},
        {"RegsCountString", Of<TModbusRegister>(+[](const TModbusRegister& t) { return t.RegsCountString(); })},
        {"CommandString", Of<TModbusRegister>(+[](const TModbusRegister& t) { return t.CommandString(); })},
        {"DataFormatString", Of<TModbusRegister>(+[](const TModbusRegister& t) { return t.DataFormatString(); })},
        {"BitsString", Of<TModbusRegister>(+[](const TModbusRegister& t) { return t.BitsString(); })},
        {"AbakTagname", Of<TAbakTag>(+[](const TAbakTag& t) { return t.AbakTagname(); })},
        {"OID", Of<TSNMPTag>(+[](const TSNMPTag& t) { return t.OID(); })},
    };
    return readers;
}

const std::map<std::string, TDeviceReader, std::less<>>& DeviceReaders()
{
    // The key is what a column refers to and may differ from the method behind it: "IDString"
    // calls GetIDString. No row here depends on the device's class, so each listed name gives a
    // text for every device.
    static const std::map<std::string, TDeviceReader, std::less<>> readers = {
        {"Name", [](const TDevice& d) { return std::optional(d.Name()); }},
        {"Description", [](const TDevice& d) { return std::optional(d.Description()); }},
        {"DeviceTypeString", [](const TDevice& d) { return std::optional(d.GetDeviceTypeString()); }},
        {"FullName", [](const TDevice& d) { return std::optional(d.FullName()); }},
        {"Channel1Name", [](const TDevice& d) { return std::optional(d.Channel1Name()); }},
        {"Channel2Name", [](const TDevice& d) { return std::optional(d.Channel2Name()); }},
        {"ActiveChannelName", [](const TDevice& d) { return std::optional(d.ActiveChannelName()); }},
        {"ConnectionString", [](const TDevice& d) { return std::optional(d.ConnectionString()); }},
        {"IDString", [](const TDevice& d) { return std::optional(d.GetIDString()); }},
    };
    return readers;
}

} // namespace

std::optional<std::string> TagPropertyText(const TTag& tag, std::string_view property)
{
    const auto& readers = TagReaders();
    const auto found = readers.find(property);
    // The end test must come first, since the end iterator has no reader to call. "OID" is found
    // for any tag, but its reader still returns nullopt unless the tag is a TSNMPTag. Names match
    // exactly, so "name" does not find "Name".
    return found == readers.end() ? std::nullopt : found->second(tag);
}

std::optional<std::string> DevicePropertyText(const TDevice& device, std::string_view property)
{
    const auto& readers = DeviceReaders();
    const auto found = readers.find(property);
    // Here nullopt can only mean an unknown name, because the device readers each return a text.
    return found == readers.end() ? std::nullopt : found->second(device);
}

} // namespace quarn
