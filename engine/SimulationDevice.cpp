/*
 * Serves tags whose values come from client writes alone, so a pass moves each write value into
 * the tag itself. ProcessQueue first takes the writes and then runs Report on the tags that need
 * it: all of them when FAllChanged is set, else those in FWritten and FBadTags. Start and a forced
 * poll set FAllChanged, and NextStepTime reads the same state to tell whether another pass is due.
 */
#include "engine/SimulationDevice.h"

#include "engine/TagNamePrefixes.h"
#include "engine/TagQuality.h"
#include "foundation/Progress.h"

#include <algorithm>

namespace quarn {

TSimulationDevice::TSimulationDevice()
{
    SetDeviceType(dtSimulation);
    MutablePermissions().Include(ENABLE_IMPEXP);
    MutablePermissions().Include(ENABLE_EDIT_DEVICE);
}

void TSimulationDevice::Init()
{
    TDevice::Init();
    RemoveChannelSystemTags();
    RemoveSystemTag("Connected");
}

std::unique_ptr<TTag> TSimulationDevice::CreateTag() const { return std::make_unique<TSimpleTag>(); }

void TSimulationDevice::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TDevice::Assign(source);
    // A source of another device kind gives only what the base class copies; its tags are left
    // alone.
    const auto* simulation = dynamic_cast<const TSimulationDevice*>(&source);
    if (!simulation)
        return;
    const TTagsList& tags = simulation->Tags();
    TTagCopyPlaces places(Groups(), FullName());
    for (int i = 0; i < tags.Count(); ++i) {
        const TTag* from = tags.GetItem(i);
        std::unique_ptr<TTag> tag = CreateTag();
        tag->Assign(*from);
        tag->SetGroup(places.Group(*from));
        tag->SetFullName(places.FullName(*from));
        AddTag(tag.release());
    }
}

void TSimulationDevice::SaveSettings(TXmlNode node) const
{
    TDevice::SaveSettings(node);
    TXmlNode tags = node.append_child("tags");
    for (int i = 0; i < Tags().Count(); ++i) {
        Tags().GetItem(i)->SaveSettings(tags.append_child("tag"));
        StepProgress();
    }
}

void TSimulationDevice::LoadSettings(TXmlNode node)
{
    ClearSettings();
    TDevice::LoadSettings(node);
    // Groups load before the tags, since each tag below looks up its group by full name.
    Groups().LoadSettings(node.child("groups"), false);
    for (TXmlNode element : node.child("tags").children("tag")) {
        const std::string groupName = GetNodeAttribute(element, "group", std::string());
        TGroup* group = Groups().GetItem(Groups().FindGroupByFullName(groupName));
        if (group) {
            std::unique_ptr<TTag> tag = CreateTag();
            tag->LoadSettings(element);
            tag->SetGroup(group);
            // With device "Sim", group "A.B" and tag "T" this gives "Sim.A.B.T".
            tag->SetFullName(FullName() + "." + groupName + "." + std::string(tag->Name()));
            AddTag(tag.release());
        }
        StepProgress();
    }
}

void TSimulationDevice::Start(bool manual)
{
    TDevice::Start(manual);
    FAllChanged = true;
    FBadTags.clear();
}

void TSimulationDevice::ProcessPollCommand()
{
    TDevice::ProcessPollCommand();
    if (Poll())
        FAllChanged = true;
}

uint64_t TSimulationDevice::NextStepTime(uint64_t)
{
    if (FAllChanged || !FBadTags.empty() || WriteTasksCount() > 0 || WriteTags().Count() > 0 || SystemTagsPending())
        return kNextPass;
    return kNoStepDue;
}

void TSimulationDevice::Report(TTag* tag)
{
    tag->SetFailValue();
    tag->UpdateOnChange();
}

void TSimulationDevice::ProcessQueue()
{
    if (!Task())
        return; // not started
    TakeWriteTask();
    TTagsList& written = WriteTags();
    FWritten.clear();
    // The first item is handled and deleted until none is left; FWritten keeps the tags for the
    // reports, which run after the list has been emptied.
    while (written.Count() > 0) {
        TTag* tag = written.GetItem(0);
        HRESULT result = S_OK;
        try {
            const Variant value = tag->WriteValue();
            tag->SetValue(value);
            tag->SetQuality(value.IsNull() ? OPC_QUALITY_UNCERTAIN : OPC_QUALITY_GOOD);
        } catch (const std::exception&) {
            // A failed write marks only its own tag bad and the loop goes on; the client gets the
            // type mismatch as its result.
            tag->SetQuality(OPC_QUALITY_BAD);
            result = DISP_E_TYPEMISMATCH;
        }
        SetWriteResult(tag, result);
        written.Delete(0);
        FWritten.push_back(tag);
    }

    // This walk covers the tags just written too, hence the return. FBadTags is rebuilt from
    // nothing, with the quality read after Report has applied the fail action.
    if (FAllChanged) {
        FAllChanged = false;
        FBadTags.clear();
        TTagsList& tags = Tags();
        for (int i = 0; i < tags.Count(); ++i) {
            TTag* tag = tags.GetItem(i);
            Report(tag);
            if (IsBadQuality(tag->Quality()))
                FBadTags.push_back(tag);
        }
        return;
    }
    for (TTag* tag : FWritten) {
        Report(tag);
        // FBadTags follows changes of quality: a tag that turned bad enters once, and one made
        // good by a write leaves.
        const auto known = std::find(FBadTags.begin(), FBadTags.end(), tag);
        const bool bad = IsBadQuality(tag->Quality());
        if (bad && known == FBadTags.end())
            FBadTags.push_back(tag);
        else if (!bad && known != FBadTags.end())
            FBadTags.erase(known);
    }
    // Tags bad from earlier passes get their fail action here; those written in this pass are
    // skipped, as the loop above has already reported them.
    for (TTag* tag : FBadTags)
        if (std::find(FWritten.begin(), FWritten.end(), tag) == FWritten.end())
            Report(tag);
}

} // namespace quarn
