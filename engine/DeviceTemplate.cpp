/*
 * Saves a device as a standalone XML template and makes a device from one again. Writing works on
 * a stripped clone, so the source keeps its channels and owner; reading has the configuration
 * create the object from its "type" text, then loads the element into it.
 */
#include "engine/DeviceTemplate.h"

#include "engine/Configuration.h"
#include "engine/Device.h"
#include "foundation/AppLog.h"
#include "platform/Exception.h"

namespace quarn {

void BuildDeviceTemplate(const TDevice& device, TXmlDocument& doc)
{
    std::unique_ptr<TDevice> clone = device.CloneSelf();
    // Both channels and the owner must be cleared before SaveSettings, which writes the clone as
    // it stands at that moment.
    for (int index = 0; index < 2; ++index)
        clone->SetChannel(index, nullptr);
    clone->SetOwner(nullptr);
    clone->SaveSettings(doc.append_child("root").append_child("device"));
}

void SaveDeviceTemplate(const TDevice& device, const std::string& path)
{
    TXmlDocument doc;
    BuildDeviceTemplate(device, doc);
    SaveXMLToFile(doc, path);
}

size_t CountTemplateTags(const TXmlDocument& doc) { return CountDescendantElements(doc, "tags"); }

std::unique_ptr<TDevice> ReadDeviceTemplate(const TXmlDocument& doc, const TConfiguration& config)
{
    const TXmlNode element = doc.child("root").child("device");
    if (!element)
        throw Exception("в шаблоне нет элемента \"device\"");
    const std::string type = GetNodeAttribute(element, "type", std::string());
    std::unique_ptr<TDevice> device = config.CreateDevice(type);
    // This case raises nothing, so callers must test the result for nullptr.
    if (!device) {
        AddAppLog("неизвестный тип устройства: " + type);
        return nullptr;
    }
    device->LoadSettings(element);
    // Whatever the file says, a template belongs to no group.
    device->SetOwner(nullptr);
    return device;
}

} // namespace quarn
