/*
 * Shows the settings of a channel as tags and carries values written to those tags back into the
 * running channel. CreateChannelDevice picks the class for the channel, and SetChannel fills it
 * through the virtual CreateSettingsTags. ProcessQueue later hands each written tag to
 * ApplySetting, which finds the setting by the tag's name. The name strings in these two methods
 * must therefore agree. Derived classes call the base version first in both and then deal with
 * their own settings.
 */
#include "engine/ChannelDevice.h"

#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SerialChannel.h"
#include "platform/com/HResult.h"
#include "platform/Exception.h"
#include "platform/opc/OpcConstants.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace quarn {

namespace {

// The check is made on the 64-bit number, before the callers narrow it. A plain cast would turn -1
// into 4294967295 for a uint32_t; here it raises EConvertError instead.
int64_t RangedValue(const Variant& value, int64_t low, int64_t high)
{
    const int64_t number = value.AsInt64();
    if (number < low || number > high)
        throw EConvertError("значение " + std::to_string(number) + " вне диапазона " + std::to_string(low) + ".." +
                            std::to_string(high));
    return number;
}

uint32_t UInt32Value(const Variant& value)
{
    return static_cast<uint32_t>(RangedValue(value, 0, std::numeric_limits<uint32_t>::max()));
}

// Without the range check 256 would be stored as 0.
uint8_t ByteValue(const Variant& value) { return static_cast<uint8_t>(RangedValue(value, 0, 255)); }

// Port 0 names no port.
uint16_t PortValue(const Variant& value) { return static_cast<uint16_t>(RangedValue(value, 1, 65535)); }

} // namespace

TChannelDevice::TChannelDevice()
{
    // TConfiguration::RemoveChannelsDevices finds the devices to delete by this type.
    SetDeviceType(dtChannel);
    MutablePermissions().Include(DISABLE_SAVE_DEVICE);
    MutablePermissions().Include(HIDDEN_DEVICE);
}

std::unique_ptr<TTag> TChannelDevice::CreateTag() const { return std::make_unique<TSimpleTag>(); }

std::unique_ptr<TDevice> TChannelDevice::CloneSelf() const { return CloneAs<TChannelDevice>(); }

// A null channel leaves the device with the bare name prefix and no settings group, and
// ProcessQueue then does nothing.
void TChannelDevice::SetChannel(TChannel* channel)
{
    FChannel = channel;
    SetName("_System.Channels." + (channel ? channel->Name() : std::string()));
    RemoveAllGroups();
    FGroup = nullptr;
    if (channel)
        CreateSettingsTags();
}

void TChannelDevice::CreateSettingsTags()
{
    // The group must exist before the first AddSettingsTag, which puts its tag into FGroup.
    FGroup = new TGroup;
    FGroup->SetName("Settings");
    Groups().Add(FGroup);
    AddSettingsTag("Timeout", "Время ожидания ответа от устройства, мс", false, Variant(FChannel->Timeout()), VT_UI4);
    AddSettingsTag("Delay", "Задержка перед оправкой следующей команды, мс", false, Variant(FChannel->Delay()),
                   VT_UI4);
    AddSettingsTag("Interval", "Межбайтовый интервал, мс", false, Variant(FChannel->Interval()), VT_UI4);
    AddSettingsTag("Enable", "Разрешить опрос устройств", false, Variant(FChannel->EnableDevices()), VT_BOOL);
}

void TChannelDevice::AddSettingsTag(const std::string& name, const std::string& description, bool readOnly,
                                    const Variant& value, VARTYPE type)
{
    auto tag = std::make_unique<TSimpleTag>();
    tag->SetName(name);
    tag->SetDescription(description);
    tag->SetReadOnly(readOnly);
    tag->SetvType(type);
    tag->SetGroup(FGroup);
    tag->SetValue(value);
    // The write value and old value are read back from the tag, so all three agree with what the
    // tag really holds. Quality is good from the start because no poll will ever set it.
    tag->SetWriteValue(tag->Value());
    tag->SetOldValue(tag->Value());
    tag->SetQuality(OPC_QUALITY_GOOD);
    // Ownership is given up only here; an exception in one of the setters above still frees the
    // tag.
    AddTag(tag.release());
}

void TChannelDevice::Start(bool manual)
{
    // The base start resets every tag; these keep what they were made with.
    struct TSaved {
        Variant Value;
        uint16_t Quality;
    };
    // Values are matched to tags by index, so this relies on the base Start keeping the number and
    // order of tags. What is saved is the value at the time of the call, so a setting written
    // earlier is kept as well.
    std::vector<TSaved> saved;
    for (int i = 0; i < Tags().Count(); ++i)
        saved.push_back({Tags().GetItem(i)->Value(), Tags().GetItem(i)->Quality()});
    TDevice::Start(manual);
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        tag->SetValue(saved[i].Value);
        tag->SetOldValue(saved[i].Value);
        tag->SetQuality(saved[i].Quality);
    }
}

void TChannelDevice::ProcessQueue()
{
    if (!AcceptsRequests() || !FChannel)
        return; // not started
    // One task is taken per call; NextStepTime asks for another pass while more are waiting.
    TakeWriteTask();
    TTagsList& written = WriteTags();
    for (int i = 0; i < written.Count(); ++i) {
        TTag* tag = written.GetItem(i);
        // Failure is the starting result, so an exception or a name that ApplySetting does not
        // know is reported as E_FAIL. The try block lies inside the loop, so one bad value does
        // not stop the tags after it.
        HRESULT result = E_FAIL;
        try {
            const Variant value = tag->WriteValue();
            // An empty or null value is refused before any conversion could turn it into a
            // setting.
            if (value.IsEmpty() || value.IsNull())
                throw EConvertError("нет значения");
            if (ApplySetting(std::string(tag->Name()), value)) {
                // The tag shows the new value only after the channel has taken it; after a refusal
                // it still shows the old one.
                tag->SetValue(value);
                tag->UpdateEventProc();
                result = S_OK;
            }
        } catch (const std::exception& e) {
            LogMessage("не удалось изменить настройку канала \"" + std::string(tag->Name()) + "\": " + e.what());
        }
        SetWriteResult(tag, result);
    }
    // NextStepTime also counts these tags, so leaving them here would keep asking for passes
    // without new work.
    written.Clear();
}

uint64_t TChannelDevice::NextStepTime(uint64_t)
{
    // With two tasks queued, the first ProcessQueue leaves one and this returns kNextPass; after
    // the second it returns kNoStepDue.
    return WriteTasksCount() > 0 || WriteTags().Count() > 0 ? kNextPass : kNoStepDue;
}

bool TChannelDevice::ApplySetting(const std::string& name, const Variant& value)
{
    // The value is converted before the setter is entered, so a conversion or range error leaves
    // the channel untouched. Names are compared exactly, including case.
    if (name == "Timeout")
        FChannel->SetTimeout(UInt32Value(value));
    else if (name == "Delay")
        FChannel->SetDelay(UInt32Value(value));
    else if (name == "Interval")
        FChannel->SetInterval(UInt32Value(value));
    else if (name == "Enable")
        FChannel->SetEnableDevices(value.AsBoolean());
    else
        return false;
    return true;
}

// ---- serial ----

void TSerialChannelDevice::CreateSettingsTags()
{
    TChannelDevice::CreateSettingsTags();
    // The cast is unchecked; it holds because CreateChannelDevice chooses this class only after a
    // dynamic_cast to TSerialChannel succeeded.
    auto* serial = static_cast<TSerialChannel*>(FChannel);
    AddSettingsTag("COM", "Название COM порта (как в диспетчере устройств)", false, Variant(serial->PortName()),
                   VT_BSTR);
    AddSettingsTag("BaudRate", "Скорость передачи", false, Variant(serial->BaudRate()), VT_UI4);
    AddSettingsTag("Parity", "Бит паритета", false, Variant(serial->Parity()), VT_UI1);
    AddSettingsTag("StopBits", "Стоп биты", false, Variant(serial->StopBits()), VT_UI1);
    AddSettingsTag("RTSMode", "Режим работы RTS", false, Variant(serial->RTSMode()), VT_UI1);
    AddSettingsTag("DTRMode", "Режим работы DTR", false, Variant(serial->DTRMode()), VT_UI1);
    AddSettingsTag("CTSEnable", "Режим работы CTS", false, Variant(serial->CTSEnable()), VT_BOOL);
    AddSettingsTag("DSREnable", "Режим работы DSR", false, Variant(serial->DSREnable()), VT_BOOL);
}

bool TSerialChannelDevice::ApplySetting(const std::string& name, const Variant& value)
{
    // False from the base means only that the name is not a common setting; a bad value for a
    // common one raises and never reaches the comparisons below.
    if (TChannelDevice::ApplySetting(name, value))
        return true;
    auto* serial = static_cast<TSerialChannel*>(FChannel);
    // The baud rate must be at least 1. The byte settings are checked here only against 0 to 255,
    // not against the modes a port knows.
    if (name == "COM")
        serial->SetPortName(value.AsString());
    else if (name == "BaudRate")
        serial->SetBaudRate(static_cast<uint32_t>(RangedValue(value, 1, std::numeric_limits<uint32_t>::max())));
    else if (name == "Parity")
        serial->SetParity(ByteValue(value));
    else if (name == "StopBits")
        serial->SetStopBits(ByteValue(value));
    else if (name == "RTSMode")
        serial->SetRTSMode(ByteValue(value));
    else if (name == "DTRMode")
        serial->SetDTRMode(ByteValue(value));
    else if (name == "CTSEnable")
        serial->SetCTSEnable(value.AsBoolean());
    else if (name == "DSREnable")
        serial->SetDSREnable(value.AsBoolean());
    else
        return false;
    return true;
}

// ---- TCP client ----

void TEthernetChannelDevice::CreateSettingsTags()
{
    TChannelDevice::CreateSettingsTags();
    auto* ethernet = static_cast<TEthernetChannel*>(FChannel);
    AddSettingsTag("Host", "Имя хоста или IP адрес", false, Variant(ethernet->Host()), VT_BSTR);
    AddSettingsTag("Port", "Порт подключения", false, Variant(ethernet->Port()), VT_UI2);
}

bool TEthernetChannelDevice::ApplySetting(const std::string& name, const Variant& value)
{
    if (TChannelDevice::ApplySetting(name, value))
        return true;
    auto* ethernet = static_cast<TEthernetChannel*>(FChannel);
    // PortValue refuses 0 and numbers above 65535; a plain cast would turn 70000 into port 4464.
    if (name == "Host")
        ethernet->SetHost(value.AsString());
    else if (name == "Port")
        ethernet->SetPort(PortValue(value));
    else
        return false;
    return true;
}

// ---- TCP server ----

void TEthernetServerChannelDevice::CreateSettingsTags()
{
    TChannelDevice::CreateSettingsTags();
    auto* server = static_cast<TEthernetServerChannel*>(FChannel);
    AddSettingsTag("Port", "Порт подключения", false, Variant(server->Port()), VT_UI2);
    // The tag says InactivePeriod although the channel's property is InactivityPeriod;
    // ApplySetting compares with the tag's spelling.
    AddSettingsTag("InactivePeriod", "Период неактивности, сек", false, Variant(server->InactivityPeriod()), VT_UI4);
}

bool TEthernetServerChannelDevice::ApplySetting(const std::string& name, const Variant& value)
{
    if (TChannelDevice::ApplySetting(name, value))
        return true;
    auto* server = static_cast<TEthernetServerChannel*>(FChannel);
    if (name == "Port")
        server->SetPort(PortValue(value));
    else if (name == "InactivePeriod")
        server->SetInactivityPeriod(UInt32Value(value));
    else
        return false;
    return true;
}

// The device keeps a plain pointer to the channel, so the channel must stay alive while the device
// is in use. TConfiguration::ClearContents clears the devices before the channels.
std::unique_ptr<TChannelDevice> CreateChannelDevice(TChannel& channel)
{
    // By the class, so that a kind's device always finds the properties it shows.
    std::unique_ptr<TChannelDevice> device;
    // SNMP is told by its type code instead of its class, and its device adds no tags to the four
    // common ones.
    if (dynamic_cast<TSerialChannel*>(&channel))
        device = MakeDevice<TSerialChannelDevice>();
    else if (dynamic_cast<TEthernetChannel*>(&channel))
        device = MakeDevice<TEthernetChannelDevice>();
    else if (dynamic_cast<TEthernetServerChannel*>(&channel))
        device = MakeDevice<TEthernetServerChannelDevice>();
    else if (channel.ChannelType() == ctSNMP)
        device = MakeDevice<TSNMPChannelDevise>();
    else
        return nullptr;
    // This has to follow construction: called from the base constructor, CreateSettingsTags would
    // run in its base version and the tags of the derived class would be absent. The names are
    // updated afterwards, when the tags exist.
    device->SetChannel(&channel);
    device->UpdateTagsNames();
    return device;
}

} // namespace quarn
