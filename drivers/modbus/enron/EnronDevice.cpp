// TEnronDevice: the point ranges, settings, copying, start and decoding.
#include "drivers/modbus/enron/EnronDevice.h"

#include "engine/TagQuality.h"
#include "foundation/SettingsAttributes.h"

#include <algorithm>

namespace quarn {

// ---- point ranges ----

void TEnronDevice::AddSpace(uint16_t start, uint16_t count, uint16_t offset, uint16_t pointSize)
{
    FSpacesList.AddSpace(TEnronSpace{start, count, pointSize, offset});
}

const TEnronSpace* TEnronDevice::FindSpace(uint32_t point) const
{
    // The order of the ranges matters: where two overlap, the one added first decides size and
    // image address.
    for (int i = 0; i < FSpacesList.Count(); ++i)
        if (FSpacesList.GetItem(i)->Holds(point))
            return FSpacesList.GetItem(i);
    return nullptr;
}

uint16_t TEnronDevice::PointSizeOf(uint16_t point) const
{
    const TEnronSpace* space = FindSpace(point);
    return space ? space->FPointSize : 1;
}

uint16_t TEnronDevice::ImageAddress(uint16_t point) const
{
    const TEnronSpace* space = FindSpace(point);
    if (!space)
        return point;
    // With a range starting at 7001, size 2 and offset 100, point 7003 lands on (7003 - 7001) * 2
    // + 100 = 104.
    return static_cast<uint16_t>((point - space->FStartReg) * space->FPointSize + space->FOffsetAddr);
}

bool TEnronDevice::FitsOneSpace(uint16_t start, uint32_t count) const
{
    // Besides having no meaning, a count of 0 would put the end before the start.
    if (count == 0)
        return false;
    // Computed in 32 bits, so a run past the last address is seen as such: start 65535 with count
    // 2 ends at 65536 instead of wrapping to 0.
    const uint32_t end = uint32_t{start} + count - 1;
    int holding = 0;
    for (int i = 0; i < FSpacesList.Count(); ++i) {
        const TEnronSpace* space = FSpacesList.GetItem(i);
        // Checking both ends is enough for a contiguous range. A second match makes the choice
        // ambiguous and is refused.
        if (space->Holds(start) && space->Holds(end) && ++holding > 1)
            return false;
    }
    return holding == 1;
}

uint16_t TEnronDevice::GetNextAddress(const TModbusRegister& tag) const
{
    const TEnronSpace* space = FindSpace(tag.Addr());
    if (!space)
        return tag.Addr();
    // Registers are turned into points: a tag of 4 registers at point 7001 with size 2 is followed
    // by point 7003.
    return static_cast<uint16_t>(tag.Addr() + std::max(1, tag.RegsCount()) / space->FPointSize);
}

TModbusRegister* TEnronDevice::FindReadableTag(uint16_t point, TModbusSpaceType space) const
{
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TModbusRegister*>(Tags().GetItem(i));
        if (!tag || tag->SpaceType() != space)
            continue;
        // The tag's length is compared in points, not registers: 4 registers of size 2 at 7001
        // cover 7001 and 7002.
        const uint32_t points = static_cast<uint32_t>(std::max(1, tag->RegsCount())) / PointSizeOf(tag->Addr());
        if (point >= tag->Addr() && uint32_t{point} + 1 <= uint32_t{tag->Addr()} + points)
            return tag;
    }
    return nullptr;
}

uint16_t TEnronDevice::ImageCountOf(const TModbusBlock& block) const
{
    const bool bits = block.Cmd() == 1 || block.Cmd() == 2;
    const auto* enron = dynamic_cast<const TEnronBlock*>(&block);
    // Bits take one image cell each, whatever the point size.
    const uint32_t size = bits || !enron ? 1 : enron->PointSize();
    const uint32_t first = ImageAddress(block.StartReg());
    uint32_t end = first + uint32_t{block.Count()} * size;
    for (int i = 0; i < block.Tags().Count(); ++i) {
        const auto* tag = dynamic_cast<const TModbusRegister*>(block.Tags().GetItem(i));
        // Unmapped tags must stay out: ImageAddress returns their bare point number, which could
        // stretch the block over unrelated image cells.
        if (!tag || Unmapped(*tag))
            continue;
        const uint32_t registers = bits || tag->vType() == VT_BOOL ? 1 : static_cast<uint32_t>(std::max(1, tag->RegsCount()));
        // A block at image register 100 with 3 points of size 2 ends at 106; a tag at 104 with 4
        // registers moves the end to 108, so the count is 8.
        end = std::max(end, ImageAddress(tag->Addr()) + registers);
    }
    // Capped so that the block never runs past image register 65535.
    return static_cast<uint16_t>(std::min<uint32_t>(end - first, 0x10000 - first));
}

// ---- decoding ----

void TEnronDevice::DecodeTag(TModbusRegister& tag)
{
    // An unmapped tag must not be decoded from the image, where its bare number may be the place
    // of another point.
    if (!Unmapped(tag)) {
        TModbusDevice::DecodeTag(tag);
        return;
    }
    tag.SetQuality(OPC_QUALITY_CONFIG_ERROR);
    tag.UpdateOnChange();
}

void TEnronDevice::LogUnmapped(const TModbusRegister& tag) const
{
    LogMessage("тег \"" + std::string(tag.Name()) + "\": точка " + std::to_string(tag.Addr()) +
               " не входит ни в один диапазон, тег не опрашивается");
}

// ---- settings ----

void TEnronDevice::Assign(const TDevice& source)
{
    // Copying onto itself would clear the very blocks that are about to be copied.
    if (&source == this)
        return;
    TModbusDevice::Assign(source);
    const auto* enron = dynamic_cast<const TEnronDevice*>(&source);
    if (!enron)
        return;
    FTryDelay = enron->FTryDelay;
    FTryCount = enron->FTryCount;
    FModicon = enron->FModicon;
    // The generic copy made plain blocks; these keep their point sizes.
    ReadBlocks().Clear();
    for (const TBlock* from : enron->ReadBlocks()) {
        // Temporary blocks belong to the source's running work and are left out.
        if (from->Temporary())
            continue;
        auto block = std::make_unique<TEnronBlock>();
        block->Assign(*from);
        ReadBlocks().Add(block.release());
    }
    // Runs once the new blocks are all in place, since it works on the current block list.
    CreateBlocksTags();
}

void TEnronDevice::SaveSettings(TXmlNode node) const
{
    TModbusDevice::SaveSettings(node);
    SetNodeAttribute(node, "trydelay", static_cast<uint32_t>(FTryDelay));
    SetNodeAttribute(node, "trycount", static_cast<uint32_t>(FTryCount));
    SetNodeAttribute(node, "modicon", FModicon);
}

void TEnronDevice::LoadSettings(TXmlNode node)
{
    TModbusDevice::LoadSettings(node);
    FTryDelay = GetUInt32Attribute(node, "trydelay", 1000);
    FTryCount = GetUInt32Attribute(node, "trycount", 3);
    FModicon = GetNodeAttribute(node, "modicon", false);
    // The blocks are read again as TEnronBlock, so that each one takes its "regsize".
    ReadBlocks().Clear();
    for (TXmlNode element : node.child("blocks").children("block")) {
        auto block = std::make_unique<TEnronBlock>();
        block->LoadSettings(element);
        ReadBlocks().Add(block.release());
    }
    CreateBlocksTags();
}

// ---- system tags ----

void TEnronDevice::ProcessSystemTag(TTag& tag)
{
    // A false written while the computer is silent stops it quietly: its
    // qualities stay as they are and only writes fail.
    if (&tag == EnableTag()) {
        // Only a write accepted while disconnected can set the quiet state; a connected device
        // takes the generic path.
        if (!Connected() && AcceptSettingWrite(tag))
            FDisabledQuietly = !EnableTagValue();
        if (FDisabledQuietly && !EnableTagValue()) {
            // Pending writes are failed here and the generic handling is skipped, which is what
            // leaves the qualities alone.
            ClearWriteState();
            FailWriteTasks();
            return;
        }
        // Reached when "Enable" is true again or was turned off outside the quiet state.
        FDisabledQuietly = false;
    }
    TModbusDevice::ProcessSystemTag(tag);
}

// ---- start ----

void TEnronDevice::Start(bool manual)
{
    // Must come before the generic start, because PrepareBlocks is empty here and would leave the
    // device without fresh blocks.
    BuildBlocks();
    FDisabledQuietly = false;
    TModbusDevice::Start(manual);
    // Done after the generic start, so that the qualities it sets do not replace this one.
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TModbusRegister*>(Tags().GetItem(i)); tag && Unmapped(*tag))
            tag->SetQuality(OPC_QUALITY_CONFIG_ERROR);
}

} // namespace quarn
