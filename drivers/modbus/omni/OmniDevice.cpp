// TOmniDevice: the point map, the read blocks made from the tags, and the
// probe of the other channel.
#include "drivers/modbus/omni/OmniDevice.h"

#include "drivers/modbus/ModbusRequest.h"
#include "foundation/Xml.h"

#include <algorithm>

namespace quarn {

namespace {

// First and Points count in device points, Image is the first register in the data image, and Size
// is the registers one point takes.
struct TOmniRange {
    uint16_t First, Points, Image, Size;
};

// The image areas must not overlap, so a wide range pushes the following ones up. The 1000 points
// from 4001 take 4 registers each, filling image registers 4001 to 8000, and therefore point 5001
// starts at 8001. Changing a size or a count means moving the Image of the rows after it.
constexpr TOmniRange kRanges[] = {
    {1, 200, 1, 1},         {201, 200, 201, 1},     {401, 200, 401, 1},     {1001, 2000, 1001, 1},
    {3001, 1000, 3001, 1},  {4001, 1000, 4001, 4},  {5001, 1000, 8001, 2},  {6001, 3000, 10001, 2},
    {13001, 1000, 16001, 1}, {14001, 500, 17001, 8}, {15001, 1000, 21001, 2}, {17001, 2000, 23001, 2},
};

struct TTypedPoints {
    uint16_t First, Last;
    VARTYPE Type;
};

// Both bounds are inclusive. Points 1 to 600 have no row, so their tags keep the type they were
// given.
constexpr TTypedPoints kTypes[] = {
    {1001, 3000, VT_BOOL},  {3001, 4000, VT_UI2},   {4001, 5000, VT_BSTR},  {5001, 6000, VT_UI4},
    {6001, 9000, VT_R4},    {13001, 14000, VT_UI2}, {14001, 15000, VT_BSTR}, {15001, 16000, VT_UI4},
    {17001, 19000, VT_R4},
};

constexpr uint16_t kProbePoint = 3001;

} // namespace

TOmniDevice::TOmniDevice()
{
    SetDeviceType(dtOmni);
    MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS);
    for (const TOmniRange& range : kRanges)
        AddSpace(range.First, range.Points, range.Image, range.Size);
    // The probe block is set up once and kept as a member, because ChooseProbe hands out its
    // address.
    FProbeBlock.SetRange(kProbePoint, 1);
    FProbeBlock.SetCmd(kModbusReadHoldingRegisters);
}

VARTYPE TOmniDevice::TypeByAddress(uint16_t point, VARTYPE defaultType)
{
    for (const TTypedPoints& typed : kTypes)
        if (point >= typed.First && point <= typed.Last)
            return typed.Type;
    return defaultType;
}

int TOmniDevice::RegsByAddress(uint16_t point, int defaultCount)
{
    if (point >= 4001 && point <= 5000)
        return 4;
    if (point >= 14001 && point <= 15000)
        return 8;
    return defaultCount;
}

void TOmniDevice::SaveSettings(TXmlNode node) const
{
    TEnronDevice::SaveSettings(node);
    // Blocks are made from the tags at every start.
    TXmlNode blocks = node.child("blocks");
    while (blocks.first_child())
        blocks.remove_child(blocks.first_child());
}

void TOmniDevice::LoadSettings(TXmlNode node)
{
    TEnronDevice::LoadSettings(node);
    // Clearing has to follow the base load, which is what could bring stored blocks in.
    ReadBlocks().Clear();
    CreateBlocksTags();
}

// ---- the read blocks ----

void TOmniDevice::BuildBlocks()
{
    // Each readable tag goes into a block that already covers it, else into one that can be
    // stretched to it, else into a new one. Outside Modicon mode a second pass then folds the
    // blocks of the first three ranges into packets.
    ReadBlocks().Clear();
    // A block is polled as often as its fastest tag needs: tags with periods 1000 and 500 give
    // 500, separately for each channel.
    const auto take = [](TEnronBlock& block, TModbusRegister& tag) {
        block.Tags().Add(&tag);
        for (int index = 0; index < 2; ++index)
            block.SetPeriod(index, std::min(block.GetPeriod(index), tag.GetPeriod(index)));
    };
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TModbusRegister*>(Tags().GetItem(i));
        if (!tag)
            continue;
        // The byte order is set before the checks below, so tags that get no read block, such as
        // write-only ones, have it too.
        switch (tag->vType()) {
        case VT_R4: tag->SetDataFormat(Modicon() ? mf_1032 : mf_3210); break;
        case VT_BSTR: tag->SetDataFormat(mf_01); break;
        case VT_UI4: tag->SetDataFormat(mf_3210); break;
        default: tag->SetDataFormat(mf_10); break;
        }
        if (tag->OnlyForWrite())
            continue;
        if (Unmapped(*tag)) {
            LogUnmapped(*tag);
            continue;
        }
        const uint16_t point = tag->Addr();
        const uint16_t size = PointSizeOf(point);
        // Registers become points here: 16 registers at point 4001, 4 per point, make 4 points,
        // 4001 to 4004. A tag smaller than one point still takes a whole one.
        const uint32_t points = std::max<uint32_t>(1, static_cast<uint32_t>(std::max(1, tag->RegsCount())) / size);
        const bool registers = tag->SpaceType() == msRHR;
        const uint8_t function = registers ? kModbusReadHoldingRegisters : kModbusReadCoils;
        // The limit is in points, so wide points lower it: with 2 registers per point it is half
        // of kMaxReadRegisters.
        const uint32_t limit = registers ? TModbusBlock::kMaxReadRegisters / size : TModbusBlock::kMaxReadBits;
        const uint32_t tagEnd = point + points - 1;

        TEnronBlock* chosen = nullptr;
        // Covering blocks are tried first, so that no block grows for a tag that is already being
        // read.
        for (int b = 0; b < ReadBlocks().Count() && !chosen; ++b) {
            auto* block = static_cast<TEnronBlock*>(ReadBlocks().GetItem(b));
            if (block->Cmd() == function && block->StartReg() <= point && block->EndReg() >= tagEnd)
                chosen = block;
        }
        for (int b = 0; b < ReadBlocks().Count() && !chosen; ++b) {
            auto* block = static_cast<TEnronBlock*>(ReadBlocks().GetItem(b));
            if (block->Cmd() != function)
                continue;
            if (point >= block->StartReg()) {
                // Gaps are allowed, since reading unused points does no harm to the device's data:
                // a block at 3001 stretched to a tag at 3010 gets 3010 + 1 - 3001 = 10 points. The
                // max keeps the block from shrinking.
                const uint32_t count = std::max<uint32_t>(tagEnd + 1 - block->StartReg(), block->Count());
                if (count <= limit && FitsOneSpace(block->StartReg(), count)) {
                    block->SetRange(block->StartReg(), static_cast<uint16_t>(count));
                    chosen = block;
                }
            } else if (tagEnd <= block->EndReg()) {
                // Stretching downwards keeps the end: block 3010 to 3012 and a tag at 3005 give
                // 3012 - 3005 + 1 = 8 points. A tag that begins before the block and ends after it
                // matches neither branch.
                const uint32_t count = uint32_t{block->EndReg()} - point + 1;
                if (count <= limit && FitsOneSpace(point, count)) {
                    block->SetRange(point, static_cast<uint16_t>(count));
                    chosen = block;
                }
            }
        }
        if (!chosen) {
            auto block = std::make_unique<TEnronBlock>();
            block->SetPointSize(size);
            block->SetCmd(function);
            block->SetRange(point, static_cast<uint16_t>(points));
            // The periods start from the tag's own, otherwise the minimum in take would be held
            // down by whatever a fresh block has.
            block->SetPeriod(kMainChannel, tag->GetPeriod(kMainChannel));
            block->SetPeriod(kReserveChannel, tag->GetPeriod(kReserveChannel));
            chosen = block.get();
            ReadBlocks().Add(block.release());
        }
        take(*chosen, *tag);
    }
    if (Modicon())
        return;
    // In point mode the first three ranges are read as whole packets at
    // points 1, 201 and 401; blocks that end up at the same packet are one.
    for (int b = 0; b < ReadBlocks().Count();) {
        auto* block = static_cast<TEnronBlock*>(ReadBlocks().GetItem(b));
        const uint16_t start = block->StartReg();
        if (block->Cmd() == kModbusReadCoils || start > 600) {
            ++b;
            continue;
        }
        // Point 150 goes to packet 1, point 300 to 201 and point 600 to 401.
        const uint16_t packet = start <= 200 ? 1 : start <= 400 ? 201 : 401;
        block->SetRange(packet, 1);
        TEnronBlock* same = nullptr;
        // Only earlier blocks are searched; those in the first three ranges have already been
        // moved to their packet points.
        for (int o = 0; o < b && !same; ++o) {
            auto* other = static_cast<TEnronBlock*>(ReadBlocks().GetItem(o));
            if (other->Cmd() == block->Cmd() && other->StartReg() == packet && other->Count() == 1)
                same = other;
        }
        if (!same) {
            ++b;
            continue;
        }
        for (int t = 0; t < block->Tags().Count(); ++t)
            take(*same, *static_cast<TModbusRegister*>(block->Tags().GetItem(t)));
        // The tags were handed over before the block goes. The index stays, because the next block
        // moves into this place.
        ReadBlocks().Delete(b);
    }
}

// ---- the probe of the other channel ----

TDevice::TProbeChoice TOmniDevice::ChooseProbe(int)
{
    // A read of one point that every Omni answers, no more often than the
    // longest reserve period, and after a failed probe not before TryDelay.
    TProbeChoice choice{&FProbeBlock, 0, TryDelay()};
    // Reserve periods of 1000 and 5000 give 5000. Disabled and temporary blocks do not count, and
    // with no others the period stays 0.
    for (const TBlock* block : ReadBlocks())
        if (block->Enable() && !block->Temporary())
            choice.Period = std::max<uint64_t>(choice.Period, block->GetPeriod(kReserveChannel));
    return choice;
}

} // namespace quarn
