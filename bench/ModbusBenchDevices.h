#pragma once
// The Modbus TCP devices the polling benches run: each on a line of its own
// that is up without a socket behind it, one block of Registers holding
// registers read every second.
#include "engine/DeviceFactory.h"
#include "engine/DevicesList.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/EthernetChannel.h"

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quarn::bench {

inline std::string ModbusDeviceElement(int index, int registers)
{
    std::string xml = "<device type=\"modbus\" name=\"dev" + std::to_string(index) +
                      "\" channel=\"ch" + std::to_string(index) +
                      "\" id=\"1\" writepoll=\"0\"><groups><group name=\"G\" parent=\"\"/></groups><tags>";
    for (int r = 0; r < registers; ++r)
        xml += "<tag name=\"r" + std::to_string(r) + "\" type=\"18\" group=\"G\" addr=\"" + std::to_string(r) +
               "\" space=\"2\" period=\"1000\" rperiod=\"1000\"/>";
    return xml + "</tags></device>";
}

// A line that is up without a socket or a thread behind it.
class TUpEthernetChannel : public TEthernetChannel {
public:
    void Up() { SetConnected(true); }
};

// Returns the lines, in the devices' order.
template <class TChannel = TUpEthernetChannel>
std::vector<TChannel*> AddModbusDevices(TChannelsList& channels, TDevicesList& devices, int count, int registers)
{
    std::vector<TChannel*> lines;
    for (int d = 0; d < count; ++d) {
        auto* channel = new TChannel;
        channel->SetName("ch" + std::to_string(d));
        channel->SetHost("127.0.0.1");
        channels.Add(channel);
        channel->Up();
        lines.push_back(channel);
        pugi::xml_document doc;
        doc.load_string(ModbusDeviceElement(d, registers).c_str());
        std::unique_ptr<TDevice> device = CreateDevice("modbus");
        device->SetChannelsList(&channels);
        device->LoadSettings(doc.child("device"));
        devices.Add(device.release());
    }
    devices.UpdateTagsNames();
    return lines;
}

} // namespace quarn::bench
