// Device templates: any bytes either make no device or make one whose
// template, written and read again, gives the same text, and names no
// channel and no group.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/DeviceTemplate.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace quarn;

// Raw format adds no indentation or line breaks, so two texts differ only where the documents do.
std::string Text(const TXmlDocument& doc)
{
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw);
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression runs the registrations once, before the first template is read.
    static const bool registered =
        (RegisterModbusDriver(), RegisterElectricityDrivers(), RegisterFieldDrivers(), RegisterSpBusDriver(), true);
    (void)registered;
    static TConfiguration config;
    TXmlDocument doc;
    if (!LoadXMLFromString(doc, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    std::unique_ptr<TDevice> device;
    // Only the reading of raw input may throw. The second read below stands outside the try, so an
    // exception over a template the program wrote itself ends the run as a failure.
    try {
        device = ReadDeviceTemplate(doc, config);
    } catch (const std::exception&) {
        return 0;
    }
    if (!device)
        return 0;
    TXmlDocument first;
    BuildDeviceTemplate(*device, first);
    const TXmlNode element = first.child("root").child("device");
    if (!GetNodeAttribute(element, "channel", std::string()).empty() ||
        !GetNodeAttribute(element, "owner", std::string()).empty())
        std::abort();
    std::unique_ptr<TDevice> again = ReadDeviceTemplate(first, config);
    if (!again)
        std::abort();
    TXmlDocument second;
    BuildDeviceTemplate(*again, second);
    // The two written forms are compared, not the input with the first, since the input may hold
    // things a device does not keep.
    if (Text(first) != Text(second))
        std::abort();
    return 0;
}
