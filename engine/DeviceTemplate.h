#pragma once
// Device templates ("*.tmpl"): an XML document whose element "root" holds
// one element "device", written by the device's own SaveSettings exactly as
// in a configuration file, but bound to no channel and no owner group, so
// that a template can be added to any configuration.
#include "foundation/Xml.h"

#include <memory>
#include <string>

namespace quarn {

class TConfiguration;
class TDevice;

// The template of a clone of Device (the device itself is left as it is).
void BuildDeviceTemplate(const TDevice& device, TXmlDocument& doc);
// Builds and writes it; raises when the file cannot be written.
void SaveDeviceTemplate(const TDevice& device, const std::string& path);

// The number of "tags" elements anywhere in the document (the progress range).
size_t CountTemplateTags(const TXmlDocument& doc);

// The device of the template's "type", made by Config and loaded from the
// "device" element. nullptr, with the log line "неизвестный тип
// устройства: " and the type, when the type names no device kind. Raises
// when the document has no "root" or no "device" in it, or the device
// cannot read its element.
std::unique_ptr<TDevice> ReadDeviceTemplate(const TXmlDocument& doc, const TConfiguration& config);

} // namespace quarn
