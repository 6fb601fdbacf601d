#include "engine/SimulationDevice.h"

#include "engine/TagQuality.h"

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
    const auto* simulation = dynamic_cast<const TSimulationDevice*>(&source);
    if (!simulation)
        return;
    const TTagsList& tags = simulation->Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        const TTag* from = tags.GetItem(i);
        std::unique_ptr<TTag> tag = CreateTag();
        tag->Assign(*from);
        const int group = Groups().FindGroupByFullName(from->OwnerFullPath());
        tag->SetGroup(Groups().GetItem(group));
        tag->SetFullName(FullName() + "." + from->OwnerFullPath() + "." + from->Name());
        AddTag(tag.release());
    }
}

void TSimulationDevice::ProcessQueue()
{
    if (!Task())
        return; // not started
    TakeWriteTask();
    TTagsList& written = WriteTags();
    while (written.Count() > 0) {
        TTag* tag = written.GetItem(0);
        HRESULT result = S_OK;
        try {
            const Variant value = tag->WriteValue();
            tag->SetValue(value);
            tag->SetQuality(value.IsNull() ? OPC_QUALITY_UNCERTAIN : OPC_QUALITY_GOOD);
        } catch (const std::exception&) {
            tag->SetQuality(OPC_QUALITY_BAD);
            result = DISP_E_TYPEMISMATCH;
        }
        SetWriteResult(tag, result);
        written.Delete(0);
    }
    TTagsList& tags = Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        tag->SetFailValue();
        tag->UpdateOnChange();
    }
}

} // namespace quarn
