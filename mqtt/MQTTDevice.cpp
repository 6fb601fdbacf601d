/*
 * Keeps a device's tags in step with one broker of the running configuration. The broker's name
 * and GUID live on the device and are copied to its tags, by AddBoundTag for a new tag and by the
 * setters for those already listed. Start turns the name into an index, which Broker uses from
 * then on. CheckReady changes qualities only when the broker's state differs from the last one
 * seen, and ProcessWrite stores client values in the tags; both use SetFailValues to report the
 * changes.
 */
#include "mqtt/MQTTDevice.h"

#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "foundation/Progress.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTDeviceTag.h"

namespace quarn {

namespace {

// The broker list of the running configuration, when an MQTT client is present.
TMQTTBrokersList* RunningBrokers() { return dynamic_cast<TMQTTBrokersList*>(GetMQTTBrokers()); }

} // namespace

TMQTTDevice::TMQTTDevice()
{
    SetDeviceType(dtMQTT);
    MutablePermissions().Include(ENABLE_IMPEXP);
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
}

void TMQTTDevice::Init()
{
    TDevice::Init();
    RemoveChannelSystemTags();
    RemoveSystemTag("Poll");
}

std::unique_ptr<TTag> TMQTTDevice::CreateTag() const { return std::make_unique<TMQTTDeviceTag>(); }

void TMQTTDevice::AddBoundTag(std::unique_ptr<TTag> tag)
{
    tag->SetMQTTBroker(FMQTTBroker);
    tag->SetMQTTBrokerGuid(FMQTTBrokerGuid);
    AddTag(tag.release());
}

void TMQTTDevice::Assign(const TDevice& source)
{
    // Without this check the loop below could append to the very list it walks, whose Count is
    // read again on each pass.
    if (&source == this)
        return;
    TDevice::Assign(source);
    const auto* mqtt = dynamic_cast<const TMQTTDevice*>(&source);
    if (!mqtt)
        return;
    FMQTTBroker = mqtt->FMQTTBroker;
    FMQTTBrokerGuid = mqtt->FMQTTBrokerGuid;
    const TTagsList& tags = mqtt->Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        const TTag* from = tags.GetItem(i);
        std::unique_ptr<TTag> tag = CreateTag();
        tag->Assign(*from);
        // Looked up by path in this device, so the copy is not tied to the source's group; the
        // base Assign has to provide the groups first.
        tag->SetGroup(Groups().GetItem(Groups().FindGroupByFullName(from->OwnerFullPath())));
        tag->SetFullName(FullName() + "." + from->OwnerFullPath() + "." + std::string(from->Name()));
        AddBoundTag(std::move(tag));
    }
}

void TMQTTDevice::SetMQTTBroker(const std::string& name)
{
    // FMQTTBrokerIndex is not touched: a running device keeps the broker found by Start until it
    // starts again.
    FMQTTBroker = name;
    for (int i = 0; i < Tags().Count(); ++i)
        Tags().GetItem(i)->SetMQTTBroker(name);
}

void TMQTTDevice::SetMQTTBrokerGuid(const TGUID& guid)
{
    FMQTTBrokerGuid = guid;
    for (int i = 0; i < Tags().Count(); ++i)
        Tags().GetItem(i)->SetMQTTBrokerGuid(guid);
}

void TMQTTDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "broker", FMQTTBroker);
    TXmlNode tags = node.append_child("tags");
    for (int i = 0; i < Tags().Count(); ++i) {
        Tags().GetItem(i)->SaveSettings(tags.append_child("tag"));
        StepProgress();
    }
}

void TMQTTDevice::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    // Name and groups are read before the tags, because AddBoundTag copies the name and each tag
    // needs its group to exist.
    FMQTTBroker = GetNodeAttribute(node, "broker", std::string());
    Groups().LoadSettings(node.child("groups"), false);
    for (TXmlNode element : node.child("tags").children("tag")) {
        const std::string groupName = GetNodeAttribute(element, "group", std::string());
        TGroup* group = Groups().GetItem(Groups().FindGroupByFullName(groupName));
        if (!group)
            continue;
        std::unique_ptr<TTag> tag = CreateTag();
        tag->LoadSettings(element);
        tag->SetGroup(group);
        // Device "Dev", group "A" and tag "T" give "Dev.A.T"; the tag's own settings are loaded
        // first because Name() is part of it.
        tag->SetFullName(FullName() + "." + groupName + "." + std::string(tag->Name()));
        AddBoundTag(std::move(tag));
        StepProgress();
    }
}

void TMQTTDevice::UpdateGlobalTagsList(TTagsList& global)
{
    TDevice::UpdateGlobalTagsList(global);
    // The tags follow the device's broker, so that the topics made at
    // engine start bind them.
    SetMQTTBroker(FMQTTBroker);
    SetMQTTBrokerGuid(FMQTTBrokerGuid);
}

void TMQTTDevice::Start(bool manual)
{
    // The base start drops pending writes and makes the device take requests.
    TDevice::Start(manual);
    if (TSystemTag* desc = DescTag()) {
        desc->SetOldValue(Variant(std::string()));
        desc->SetValue(Variant(Description()));
    }
    if (TSystemTag* connected = ConnectedTag()) {
        connected->SetOldValue(Variant(false));
        connected->SetValue(Variant(false));
    }
    // Starting from true makes the first CheckReady that finds the broker down run the fail action
    // and the change report.
    SetChannelWasConnected(true);
    TMQTTBrokersList* brokers = RunningBrokers();
    FMQTTBrokerIndex = brokers ? brokers->FindBrokerByName(FMQTTBroker) : -1;
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        tag->SetValue(Variant(std::string()));
        // Must follow SetValue, which would leave the quality Good for the empty text.
        tag->SetQuality(OPC_QUALITY_NOT_CONNECTED);
        tag->SetOldValue(tag->Value());
    }
}

TMQTTBroker* TMQTTDevice::Broker() const
{
    TMQTTBrokersList* brokers = FMQTTBrokerIndex < 0 ? nullptr : RunningBrokers();
    return brokers ? brokers->GetItem(FMQTTBrokerIndex) : nullptr;
}

bool TMQTTDevice::IsChannelUsable()
{
    const TMQTTBroker* broker = Broker();
    const bool connected = broker && broker->Connected();
    SetConnectedTag(connected);
    return connected;
}

void TMQTTDevice::SetAllQualities(uint16_t quality)
{
    for (int i = 0; i < Tags().Count(); ++i)
        Tags().GetItem(i)->SetQuality(quality);
}

void TMQTTDevice::SetFailValues()
{
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        // The fail action stores its value through the tag's setter, which
        // would call the value Good: the bad quality stays.
        const uint16_t quality = tag->Quality();
        if (IsBadQuality(quality)) {
            tag->SetFailValue();
            tag->SetQuality(quality);
        }
        // Good tags pass here too, since this call also reports the values ProcessWrite has just
        // stored.
        tag->UpdateOnChange();
    }
}

bool TMQTTDevice::CheckReady()
{
    if (IsChannelUsable()) {
        if (!ChannelWasConnected()) {
            // 64 is not a bad quality, so the call below applies no fail values and only reports
            // the change; 8, set when the broker goes down, is bad and does apply them.
            SetAllQualities(OPC_QUALITY_UNCERTAIN);
            SetFailValues();
            SetChannelWasConnected(true);
        }
        return true;
    }
    TDeviceLockGuard lock;
    if (ChannelWasConnected()) {
        SetAllQualities(OPC_QUALITY_NOT_CONNECTED);
        SetFailValues();
        SetChannelWasConnected(false);
    }
    // Runs on each check while the broker is down, so writes that arrive during the outage fail as
    // well.
    ResetConnection();
    return false;
}

void TMQTTDevice::ProcessWrite()
{
    TTagsList& written = WriteTags();
    while (written.Count() > 0) {
        TTag* tag = written.GetItem(0);
        HRESULT result = S_OK;
        try {
            // The tag's setter sets Good, or Uncertain for Null.
            tag->SetValue(tag->WriteValue());
        } catch (const std::exception&) {
            // One text that cannot be stored does not stop the others: the tag keeps its old
            // value, its write fails, and the loop goes on.
            tag->SetQuality(OPC_QUALITY_BAD);
            result = E_FAIL;
        }
        SetWriteResult(tag, result);
        written.Delete(0);
    }
    SetFailValues();
}

} // namespace quarn
