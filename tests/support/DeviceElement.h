#pragma once
// A device of a configuration loaded from its XML "device" element, as the
// configuration file loader makes it, and appended to the configuration.
#include "engine/Configuration.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace quarn::test {

inline TDevice& LoadDeviceElement(TConfiguration& config, const std::string& type, const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    std::unique_ptr<TDevice> device = config.CreateDevice(type);
    if (!device)
        throw std::runtime_error("no device type " + type);
    device->SetChannelsList(&config.Channels());
    device->LoadSettings(doc.child("device"));
    TDevice* added = device.release();
    config.Devices().Add(added);
    return *added;
}

} // namespace quarn::test
