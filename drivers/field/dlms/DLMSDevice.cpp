/*
 * Keeps the settings of a DLMS device and takes no part in the exchange. Both address setters go
 * through SetAddress, which range-checks before it narrows to one byte, and LoadSettings uses the
 * same path for stored values. CheckReady returns false on each call, after failing the writes
 * that are waiting.
 */
#include "drivers/field/dlms/DLMSDevice.h"

#include "foundation/AppLog.h"
#include "foundation/SettingsAttributes.h"

namespace quarn {

TDLMSDevice::TDLMSDevice()
{
    SetDeviceType(dtDLMS);
    MutablePermissions() = TDevicePermisions{ENABLE_EDIT_DEVICE, ENABLE_ADD_TAGSGROUP, ENABLE_POLL_SWITCH};
}

std::unique_ptr<TTag> TDLMSDevice::CreateTag() const { return std::make_unique<TSimpleTag>(); }

bool TDLMSDevice::SetAddress(uint8_t& field, int64_t id, const char* what)
{
    // The test runs on the full 64-bit number: cast first, 256 would wrap to 0 and 272 to 16, and
    // both would pass for valid addresses.
    if (id < 0 || id > 255) {
        LogMessage(std::string(what) + " " + std::to_string(id) + " вне диапазона 0..255");
        return false;
    }
    field = static_cast<uint8_t>(id);
    return true;
}

bool TDLMSDevice::SetClientID(int64_t id) { return SetAddress(FClientID, id, "номер клиента"); }
bool TDLMSDevice::SetServerID(int64_t id) { return SetAddress(FServerID, id, "номер сервера"); }

void TDLMSDevice::Assign(const TDevice& source)
{
    TDevice::Assign(source);
    // A source of another device type gives only the base settings; the fields below then keep
    // their values.
    if (const auto* device = dynamic_cast<const TDLMSDevice*>(&source)) {
        FClientID = device->FClientID;
        FServerID = device->FServerID;
        FTryCount = device->FTryCount;
        FTryDelay = device->FTryDelay;
        FEnableOPC = device->FEnableOPC;
    }
}

void TDLMSDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "clientid", static_cast<int>(FClientID));
    SetNodeAttribute(node, "serverid", static_cast<int>(FServerID));
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "enableopc", FEnableOPC);
}

void TDLMSDevice::LoadSettings(TXmlNode node)
{
    TDevice::LoadSettings(node);
    Groups().LoadSettings(node.child("groups"), false);
    // The defaults go in first because a refused address leaves the field as it is. With
    // "clientid" 300 stored, SetClientID logs and returns false, and the client stays 16 instead
    // of the value from before the load.
    FClientID = kDefaultClientID;
    FServerID = kDefaultServerID;
    SetClientID(node.attribute("clientid").as_llong(kDefaultClientID));
    SetServerID(node.attribute("serverid").as_llong(kDefaultServerID));
    FTryCount = GetUInt32Attribute(node, "trycount", kDefaultTryCount);
    FTryDelay = GetUInt32Attribute(node, "trydelay", kDefaultTryDelay);
    FEnableOPC = GetNodeAttribute(node, "enableopc", false);
}

bool TDLMSDevice::CheckReady()
{
    // Nothing to exchange: a write that reached the device ends at once.
    if (WriteTasksCount() > 0)
        FailWriteTasks();
    return false;
}

} // namespace quarn
