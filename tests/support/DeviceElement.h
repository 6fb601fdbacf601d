#pragma once
// A device of a configuration loaded from its XML "device" element, as the
// configuration file loader makes it, and appended to the configuration.
#include "engine/Configuration.h"
#include "engine/DeviceFactory.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace quarn::test {

// Device, loaded from Xml and appended to the configuration.
inline TDevice& AddLoadedDevice(TConfiguration& config, std::unique_ptr<TDevice> device, const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    device->SetChannelsList(&config.Channels());
    device->LoadSettings(doc.child("device"));
    TDevice* added = device.release();
    config.Devices().Add(added);
    return *added;
}

inline TDevice& LoadDeviceElement(TConfiguration& config, const std::string& type, const std::string& xml)
{
    std::unique_ptr<TDevice> device = config.CreateDevice(type);
    if (!device)
        throw std::runtime_error("no device type " + type);
    return AddLoadedDevice(config, std::move(device), xml);
}

// The same for a device of class T (a test's own subclass of a driver).
template <class T>
T& LoadDeviceElementAs(TConfiguration& config, const std::string& xml)
{
    return static_cast<T&>(AddLoadedDevice(config, MakeDevice<T>(), xml));
}

} // namespace quarn::test
