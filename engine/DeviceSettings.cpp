// TDevice: the device element of the configuration file.
#include "engine/Device.h"

#include "engine/TagNamePrefixes.h"
#include "platform/Exception.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"

#include <string_view>
#include <unordered_map>

namespace quarn {

namespace {

// The attribute names of a device's own serial settings; the reserve
// channel's carry an "r" in front.
struct TSerialAttributes {
    // While this flag is true, LoadSettings leaves the device's own serial settings untouched and
    // SaveSettings does not write them out.
    const char* Use;
    const char* BaudRate;
    const char* ByteSize;
    const char* Parity;
    const char* StopBits;
    const char* Timeout;
    const char* Interval;
};

// Indexed by channel, the main one first, in step with FUseChannelSettings and ConnSett.
constexpr TSerialAttributes kSerialAttributes[2] = {
    {"usechannel", "baudrate", "bytesize", "parity", "stopbits", "timeout", "interval"},
    {"rusechannel", "rbaudrate", "rbytesize", "rparity", "rstopbits", "rtimeout", "rinterval"},
};

} // namespace

std::string TDevice::StoredTypeString() const
{
    // SaveSettings asks for the type first, so a device without one throws before any attribute is
    // written.
    if (FKind.TypeString.empty())
        throw Exception("Неизвестный тип устройства");
    return std::string(FKind.TypeString);
}

void TDevice::SaveSettings(TXmlNode node) const
{
    SetNodeAttribute(node, "type", StoredTypeString());
    SetNodeAttribute(node, "name", FName);
    SetNodeAttribute(node, "description", FDescription);
    SetNodeAttribute(node, "enable", FEnablePoll);
    SetNodeAttribute(node, "writepoll", FPollAfterWrite);
    SetNodeAttribute(node, "chswitch", static_cast<int>(FChanelSwitch));
    SetNodeAttribute(node, "alltagsbad", FAllTagsBad);
    // A channel that is not bound is saved under the name LoadSettings kept for it, so loading and
    // saving without that channel does not lose the link.
    for (int index = 0; index < 2; ++index)
        SetNodeAttribute(node, index == kMainChannel ? "channel" : "rchannel",
                         GetChannel(index) ? GetChannelName(index) : ExtrasOrNone().UnboundChannelName[index]);
    SetNodeAttribute(node, "owner", FOwner ? FOwner->FullName() : std::string());
    FGroups.SaveSettings(node.append_child("groups"));
    // The device's own serial settings are written only where they apply:
    // the main channel is serial and the device does not use its settings.
    const bool mainSerial = dynamic_cast<const TSerialChannel*>(GetChannel(kMainChannel)) != nullptr;
    for (int index = 0; index < 2; ++index) {
        const TSerialAttributes& names = kSerialAttributes[index];
        SetNodeAttribute(node, names.Use, FUseChannelSettings[index]);
        // Without the main channel it is unknown whether the line is serial, and mainSerial is
        // false, so the numeric settings below are skipped. The texts kept at loading go back
        // instead, for both channels in this one pass.
        if (index == kMainChannel && !GetChannel(kMainChannel))
            for (const auto& [name, text] : ExtrasOrNone().UnboundSerialAttributes)
                SetNodeAttribute(node, name.c_str(), text);
        if (!mainSerial || FUseChannelSettings[index])
            continue;
        const TComPortSettings& own = ExtrasOrNone().ConnSett[index];
        SetNodeAttribute(node, names.BaudRate, own.BaudRate());
        SetNodeAttribute(node, names.ByteSize, static_cast<int>(own.ByteSize()));
        SetNodeAttribute(node, names.Parity, static_cast<int>(own.Parity()));
        SetNodeAttribute(node, names.StopBits, static_cast<int>(own.StopBits()));
        SetNodeAttribute(node, names.Timeout, own.Timeout());
        SetNodeAttribute(node, names.Interval, own.Interval());
    }
    TXmlNode systemTags = node.append_child("systemtags");
    for (int i = 0; i < FSystemTags.Count(); ++i)
        FSystemTags.GetItem(i)->SaveSettings(systemTags.append_child("tag"));
}

void TDevice::LoadSettings(TXmlNode node)
{
    FName = GetNodeAttribute(node, "name", std::string("Устройство"));
    FDescription = GetNodeAttribute(node, "description", std::string());
    FPollAfterWrite = GetNodeAttribute(node, "writepoll", true);
    FChanelSwitch = static_cast<TChannelSwitch>(GetRangedAttribute(node, "chswitch", csManual, 0, 255));
    FAllTagsBad = GetNodeAttribute(node, "alltagsbad", true);
    FEnablePoll = GetNodeAttribute(node, "enable", true);
    for (int index = 0; index < 2; ++index) {
        const std::string stored = GetNodeAttribute(node, index == kMainChannel ? "channel" : "rchannel", std::string());
        const int found = FChannelsList ? FChannelsList->FindChannelByName(stored) : -1;
        // A stored name that matches no channel leaves the present binding as it is; the name is
        // kept aside only when there is no binding.
        if (found >= 0)
            SetChannel(index, FChannelsList->GetChannel(found));
        else if (!GetChannel(index) && (!stored.empty() || FExtras))
            Extras().UnboundChannelName[index] = stored;
        if (index == kMainChannel && !GetChannel(kMainChannel) && !stored.empty()) {
            std::vector<std::pair<std::string, std::string>>& unboundSerial = Extras().UnboundSerialAttributes;
            // Emptied first, so that a second load does not add the same attributes twice.
            unboundSerial.clear();
            for (const TSerialAttributes& names : kSerialAttributes)
                for (const char* name : {names.BaudRate, names.ByteSize, names.Parity, names.StopBits, names.Timeout,
                                         names.Interval})
                    if (HasNodeAttribute(node, name))
                        unboundSerial.emplace_back(name, GetNodeAttribute(node, name, std::string()));
        }
        const TSerialAttributes& names = kSerialAttributes[index];
        FUseChannelSettings[index] = GetNodeAttribute(node, names.Use, true);
        // The main channel was bound in the first pass, so the reserve pass can already rely on
        // it. If it is not serial, neither channel gets settings of its own.
        const auto* serial = dynamic_cast<const TSerialChannel*>(GetChannel(kMainChannel));
        // Null when this channel is missing or not serial; the main channel's values then serve as
        // defaults. With the main channel at 9600 baud and no "rbaudrate", the reserve settings
        // get 9600.
        const auto* own = dynamic_cast<const TSerialChannel*>(GetChannel(index));
        if (!serial || FUseChannelSettings[index])
            continue;
        // Missing attributes take the channel's current values.
        const TSerialChannel& base = own ? *own : *serial;
        TComPortSettings& settings = Extras().ConnSett[index];
        settings.SetBaudRate(GetUInt32Attribute(node, names.BaudRate, base.BaudRate()));
        // The bounds 0 to 255 are those of the byte the value is cast to.
        settings.SetByteSize(static_cast<uint8_t>(GetRangedAttribute(node, names.ByteSize, base.ByteSize(), 0, 255)));
        settings.SetParity(static_cast<uint8_t>(GetRangedAttribute(node, names.Parity, base.Parity(), 0, 255)));
        settings.SetStopBits(static_cast<uint8_t>(GetRangedAttribute(node, names.StopBits, base.StopBits(), 0, 255)));
        settings.SetTimeout(GetUInt32Attribute(node, names.Timeout, base.Timeout()));
        settings.SetInterval(GetUInt32Attribute(node, names.Interval, base.Interval()));
    }
    // Each system tag reads its MQTT binding from the first element of its
    // name; the elements are looked through once, not once per tag.
    std::unordered_map<std::string_view, TXmlNode> elements;
    // Of several elements with one name, try_emplace keeps the first. The keys are views of the
    // document's own text, so the document must stay unchanged while the map is in use.
    for (TXmlNode element : node.child("systemtags").children("tag"))
        elements.try_emplace(element.attribute("name").value(), element);
    for (int i = 0; i < FSystemTags.Count(); ++i) {
        TTag* tag = FSystemTags.GetItem(i);
        // A system tag without an element keeps the settings it already has.
        if (const auto found = elements.find(tag->Name()); found != elements.end())
            tag->LoadSettings(found->second);
        StepProgress();
    }
}

// Adds copies of the source's tags to this device, leaving out those without a group or in a
// hidden one. TTagCopyPlaces gives the group here and the new full name; a tag for which it gives
// no group is skipped. Tags already present stay.
void TDevice::CopyUserTags(const TDevice& source)
{
    const TTagsList& tags = source.Tags();
    TTagCopyPlaces places(Groups(), FullName());
    for (int i = 0; i < tags.Count(); ++i) {
        const TTag* from = tags.GetItem(i);
        if (!from->Group() || !from->Group()->Visible())
            continue;
        TGroup* group = places.Group(*from);
        if (!group)
            continue;
        std::unique_ptr<TTag> tag = CreateTag();
        tag->Assign(*from);
        // Group, owner and full name are set after Assign, so that nothing taken from the source
        // tag can replace them.
        tag->SetGroup(group);
        tag->SetOwner(this);
        tag->SetFullName(places.FullName(*from));
        // The list takes the tag over here; until then the unique_ptr frees it if a step above
        // throws.
        Tags().Add(tag.release());
    }
}

// Writes the same choice of tags that CopyUserTags copies. The "tags" element is added even when
// no tag qualifies.
void TDevice::SaveUserTags(TXmlNode node) const
{
    TXmlNode tags = node.append_child("tags");
    for (int i = 0; i < Tags().Count(); ++i) {
        const TTag* tag = Tags().GetItem(i);
        if (!tag->Group() || !tag->Group()->Visible())
            continue;
        tag->SaveSettings(tags.append_child("tag"));
        StepProgress();
    }
}

// The groups must be in place before this runs: each tag is placed by the full name of its group,
// and one whose group is not found is left out. Loaded tags are added to those already there, not
// put in their place.
void TDevice::LoadUserTags(TXmlNode node)
{
    TTagNamePrefixes names(FullName());
    for (TXmlNode element : node.child("tags").children("tag")) {
        const int group = Groups().FindGroupByFullName(GetNodeAttribute(element, "group", std::string()));
        if (group < 0)
            continue;
        std::unique_ptr<TTag> tag = CreateTag();
        tag->LoadSettings(element);
        tag->SetGroup(Groups().GetItem(group));
        tag->SetOwner(this);
        // The name is built from the tag itself, so its settings and group have to be set first.
        tag->SetFullName(names.FullName(*tag));
        Tags().Add(tag.release());
        StepProgress();
    }
}

} // namespace quarn
