// CSV files imported into an MQTT device: any bytes, read as the device's
// groups and tags. Whatever is kept is text tags in the device's own
// groups with unique names and valid QoS, and exporting it and importing
// the export again gives the same tags.
#include "foundation/CsvText.h"
#include "mqtt/MQTTDevice.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace quarn;

// False when the device refused the file as a whole.
bool Import(TMQTTDevice& device, const std::string& path)
{
    try {
        device.ImportFromCSV(path);
    } catch (const ECsvImportIncomplete&) {
    } catch (const Exception&) {
        return false;
    }
    return true;
}

std::vector<std::string> Names(const TDevice& device)
{
    std::vector<std::string> names;
    for (int i = 0; i < device.Tags().Count(); ++i) {
        const TTag* tag = device.Tags().GetItem(i);
        names.push_back(std::string(tag->FullName()) + "|" + std::string(tag->Description()) + "|" +
                        tag->MQTTTopic());
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = "/tmp/fuzz_mqtt_device_csv_" + std::to_string(getpid()) + ".csv";
    static const std::string output = "/tmp/fuzz_mqtt_device_csv_" + std::to_string(getpid()) + ".out.csv";
    SaveFileAtomically(input, std::string_view(reinterpret_cast<const char*>(data), size));
    auto device = MakeDevice<TMQTTDevice>();
    device->SetName("Topics");
    if (!Import(*device, input))
        return 0;

    std::set<std::string> fullNames;
    for (int i = 0; i < device->Tags().Count(); ++i) {
        const TTag* tag = device->Tags().GetItem(i);
        if (tag->vType() != VT_BSTR || tag->MQTTDataType() != VT_BSTR || tag->MQTTSUBQOS() > 2 ||
            tag->MQTTPUBQOS() > 2 || tag->MQTTStringType() > stUTF8 || !tag->Group() ||
            device->Groups().IndexOf(tag->Group()) < 0 || !fullNames.emplace(tag->FullName()).second)
            __builtin_trap();
    }

    device->ExportToCSV(output);
    auto again = MakeDevice<TMQTTDevice>();
    again->SetName("Topics");
    if (!Import(*again, output) || Names(*again) != Names(*device))
        __builtin_trap();
    return 0;
}
