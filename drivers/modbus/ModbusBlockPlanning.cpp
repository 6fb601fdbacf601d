// TModbusDevice: planning the read blocks from the tags, and the tags that
// show each block's poll settings to OPC.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/abak/AbakDevice.h"

#include "engine/TagQuality.h"
#include "foundation/AppLog.h"

#include <algorithm>
#include <vector>

namespace quarn {

namespace {

constexpr uint32_t kLastAddress = 0xFFFF;

bool IsBitSpace(TModbusSpaceType space) { return space == msRC || space == msRDI; }

// The registers (or bits) a tag covers for planning: at least one.
uint32_t PlannedCount(const TModbusRegister& tag)
{
    return static_cast<uint32_t>(std::max(1, tag.RegsCount()));
}

// A read block's function reads its space: 1 coils ... 4 input registers.
TModbusSpaceType SpaceOf(const TModbusBlock& block) { return static_cast<TModbusSpaceType>(block.Cmd() - 1); }

// To be asked before SpaceOf: function 0 or a write function would give a space outside the four
// that PrepareBlocks uses as an array index.
bool IsReadBlock(const TModbusBlock& block) { return block.Cmd() >= 1 && block.Cmd() <= 4; }

struct TBlockTagKind {
    const char* Name;
    VARTYPE Type;
    bool Writable;
    const char* Description;
};

// The names double as keys: InitialBlockTagValue and ProcessBlocksTags compare against the same
// literals, so a renamed or added entry needs a change in both.
constexpr TBlockTagKind kBlockTags[] = {
    {"Enable", VT_BOOL, true, "Тег разрешающий блоку опрос"},
    {"TryCount", VT_UI4, true, "Максимальное количестов разрешенных ошибок подряд"},
    {"TryCounter", VT_UI4, false, "Текущее количество ошибок подряд"},
    {"TryDelay", VT_UI4, true, "Пауза после возникновения ошибки"},
    {"Period", VT_UI4, true, "Период опроса, мс"},
    {"ResPeriod", VT_UI4, true, "Период опроса по резервному каналу, мс"},
    {"Modbus Error", VT_UI1, true, "Код ошибки по Modbus"},
};

Variant InitialBlockTagValue(const std::string& name, const TModbusBlock& block)
{
    if (name == "Enable")
        return Variant(block.EnableConfig());
    if (name == "TryCount")
        return Variant(block.TryCount());
    if (name == "TryCounter")
        return Variant(block.TryCounter());
    if (name == "TryDelay")
        return Variant(block.TryDelay());
    if (name == "Period")
        return Variant(block.GetPeriod(TDevice::kMainChannel));
    if (name == "ResPeriod")
        return Variant(block.GetPeriod(TDevice::kReserveChannel));
    // "Modbus Error" ends up here, as would a name without a branch above: a zero byte, which
    // matches the VT_UI1 of its table entry.
    return Variant(static_cast<unsigned char>(0));
}

// The addresses one readable tag covers.
struct TCoveredRange {
    uint32_t First;
    uint32_t Last;
};

// The first and the last address of Start .. End that some range covers;
// false when none does.
bool CoveredPart(const std::vector<TCoveredRange>& ranges, uint32_t start, uint32_t end, uint32_t& first,
                 uint32_t& last)
{
    // Gaps between ranges stay inside the result. Ranges 10 to 12 and 20 to 21 against 11 to 30
    // give 11 to 21, although nothing covers 13 to 19. The two outputs are written only when a
    // range overlaps, so a caller must not use them after false.
    bool any = false;
    for (const TCoveredRange& range : ranges) {
        if (range.Last < start || range.First > end)
            continue;
        const uint32_t from = std::max(range.First, start);
        const uint32_t to = std::min(range.Last, end);
        first = any ? std::min(first, from) : from;
        last = any ? std::max(last, to) : to;
        any = true;
    }
    return any;
}

} // namespace

TModbusRegister* TModbusDevice::FindReadableTag(uint16_t address, TModbusSpaceType space) const
{
    // Scans in list order and returns the first match, so where tags overlap the earlier one in
    // the list wins. A tag at 100 with two registers matches 100 and 101.
    const TTagsList& tags = Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        auto* tag = dynamic_cast<TModbusRegister*>(tags.GetItem(i));
        if (!tag || tag->SpaceType() != space || tag->OnlyForWrite())
            continue;
        if (address >= tag->Addr() && address <= uint32_t{tag->Addr()} + PlannedCount(*tag) - 1)
            return tag;
    }
    return nullptr;
}

void TModbusDevice::RemoveUnfixedBlocks()
{
    TBlocksList& blocks = ReadBlocks();
    // Counts down because a deletion shifts the blocks behind it, which have been visited by then.
    for (int i = blocks.Count() - 1; i >= 0; --i)
        if (!ReadBlock(i)->Fixed())
            blocks.Delete(i);
}

void TModbusDevice::SetBlockDefaultSettings(TModbusBlock& block) const
{
    // The counterpart of SetDeviceDefaultSettingsFromBlock: a setting added to one belongs in the
    // other too. PrepareBlocks applies these values just to blocks it creates; blocks that already
    // exist keep their own.
    block.SetPeriod(kMainChannel, FDefPeriod[kMainChannel]);
    block.SetPeriod(kReserveChannel, FDefPeriod[kReserveChannel]);
    block.SetTryCount(FDefTryCount);
    block.SetTryDelay(FDefTryDelay);
    block.SetEnableOPC(FDefEnableOPC);
    block.SetEnableConfig(FDefEnable);
}

void TModbusDevice::SetDeviceDefaultSettingsFromBlock(const TModbusBlock& block)
{
    FDefPeriod[kMainChannel] = block.GetPeriod(kMainChannel);
    FDefPeriod[kReserveChannel] = block.GetPeriod(kReserveChannel);
    FDefTryCount = block.TryCount();
    FDefTryDelay = block.TryDelay();
    FDefEnableOPC = block.EnableOPC();
    FDefEnable = block.EnableConfig();
}

void TModbusDevice::PrepareBlocks()
{
    // 1. The readable tags that fit into one request.
    std::vector<TModbusRegister*> candidates;
    // Blocks from an earlier run are the starting point, not thrown away, so their periods and
    // error limits survive when AddTag, Assign or Start plans again.
    const TTagsList& tags = Tags();
    for (int i = 0; i < tags.Count(); ++i) {
        auto* tag = dynamic_cast<TModbusRegister*>(tags.GetItem(i));
        if (!tag || tag->OnlyForWrite())
            continue;
        if (tag->RegsCount() > FMaxRegsCount) {
            // Planning also runs for each added tag; logging only while Start is under way keeps
            // the same line from being repeated every time.
            if (FStarting)
                AddAppLog("Тег \"" + std::string(tag->FullName()) +
                          "\" исключен из опроса, размер данных тега превышает максимальный размер Modbus блока");
            continue;
        }
        // A two-register tag at 65535 would need address 65536 and is left out; at 65534 it just
        // fits. From here on a candidate's last address can be cast to 16 bits.
        if (tag->Addr() + PlannedCount(*tag) - 1 > kLastAddress) {
            if (FStarting)
                AddAppLog("Тег \"" + std::string(tag->FullName()) +
                          "\" исключен из опроса, данные тега выходят за последний адрес Modbus (65535)");
            continue;
        }
        // On this device type a tag that nothing refers to causes no polling by itself.
        if (DeviceType() == dtAbak && tag->References() == 0)
            continue;
        candidates.push_back(tag);
    }
    // 2. In address order (the order of equal addresses does not matter).
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TModbusRegister* a, const TModbusRegister* b) { return a->Addr() < b->Addr(); });

    // 3. Blocks start empty; planned ones within the device's limits.
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        TModbusBlock* block = ReadBlock(i);
        // Fixed blocks are emptied as well, since each candidate is filed anew below and would
        // otherwise be listed twice.
        block->Tags().Clear();
        if (block->Fixed() || !IsReadBlock(*block))
            continue;
        const uint16_t limit = IsBitSpace(SpaceOf(*block)) ? FMaxCoilsCount : FMaxRegsCount;
        // Only the end moves. Tags that lay beyond the cut find another block below.
        if (block->Count() > limit)
            block->SetRange(block->StartReg(), limit);
    }

    // 4. Each tag joins a block that covers it, or one that can grow to it, or a new one.
    for (TModbusRegister* tag : candidates) {
        const TModbusSpaceType space = tag->SpaceType();
        // The reverse of SpaceOf: space 0 is read by function 1, space 3 by function 4.
        const auto function = static_cast<uint8_t>(space + 1);
        const bool bits = IsBitSpace(space);
        const uint32_t limit = bits ? FMaxCoilsCount : FMaxRegsCount;
        const uint32_t gap = bits ? FBitsBreak : FRegsBreak;
        const uint32_t first = tag->Addr();
        const uint32_t last = first + PlannedCount(*tag) - 1;

        TModbusBlock* taker = nullptr;
        bool searchCovering = true;
        // Stops at the first block that holds the whole tag. If that block has the duplicates flag
        // it does not take the tag here, and no later covering block is tried; the tag goes on to
        // the growing search below.
        for (int i = 0; i < ReadBlocks().Count() && searchCovering; ++i) {
            TModbusBlock* block = ReadBlock(i);
            if (block->Cmd() != function || first < block->StartReg() || last > block->EndReg())
                continue;
            searchCovering = false;
            if (!block->EnableDublicate())
                taker = block;
        }
        for (int i = 0; i < ReadBlocks().Count() && !taker; ++i) {
            TModbusBlock* block = ReadBlock(i);
            if (block->Cmd() != function || block->Fixed())
                continue;
            const uint32_t start = block->StartReg();
            const uint32_t end = block->EndReg();
            // The comparison in front of each subtraction keeps the unsigned difference from
            // wrapping. The gap is a difference of addresses, so neighbours are 1 apart: with a
            // gap of 5, a block ending at 9 still accepts a tag at 14, reading 10 to 13 for
            // nothing, but not one at 15.
            const bool tooFar = (last < start && start - last > gap) || (end < first && first - end > gap);
            if (tooFar)
                continue;
            // Growing upwards, with the start fixed. With a limit of 125 and the gap permitting, a
            // block 0 to 99 takes a tag at 120 to 121 and becomes 0 to 121; a tag at 124 to 125
            // would make 126 and is refused. The maximum keeps the old end when the tag already
            // lies inside.
            if (first >= start && last - start + 1 <= limit) {
                block->SetRange(block->StartReg(), static_cast<uint16_t>(std::max(end, last) - start + 1));
                // Growing downwards, with the end fixed: block 50 to 60 and tag 45 to 46 give 45
                // to 60, a count of 16. Tags come in address order, so only a block that existed
                // before this run can start above the tag. A tag that sticks out at both ends fits
                // neither branch and leaves the block alone.
                taker = block;
            } else if (end >= last && end - first + 1 <= limit) {
                block->SetRange(static_cast<uint16_t>(first), static_cast<uint16_t>(end - first + 1));
                taker = block;
            }
        }
        if (!taker) {
            auto block = std::make_unique<TModbusBlock>();
            SetBlockDefaultSettings(*block);
            block->SetCmd(function);
            block->SetRange(static_cast<uint16_t>(first), static_cast<uint16_t>(last - first + 1));
            block->SetWriteable(false);
            // The plain pointer is taken first because the next line gives the block up to the
            // list, and the tag is still to be filed in it.
            taker = block.get();
            ReadBlocks().Add(block.release());
        }
        taker->Tags().Add(tag);
    }

    // 5. Planned blocks start and end on addresses that a readable tag covers.
    // The ranges are gathered once: asking every tag about every address of
    // every block made this step the slowest of a configuration's load.
    std::vector<TCoveredRange> covered[4];
    for (int i = 0; i < tags.Count(); ++i) {
        auto* tag = dynamic_cast<TModbusRegister*>(tags.GetItem(i));
        // The test against msRIR keeps the index within the four lists. Tags that were refused as
        // candidates count here too, so a range may end past 65535; CoveredPart clips it to the
        // block.
        if (tag && !tag->OnlyForWrite() && tag->SpaceType() <= msRIR)
            covered[tag->SpaceType()].push_back({tag->Addr(), uint32_t{tag->Addr()} + PlannedCount(*tag) - 1});
    }
    for (int i = ReadBlocks().Count() - 1; i >= 0; --i) {
        TModbusBlock* block = ReadBlock(i);
        // Blocks of other functions must be passed over before SpaceOf is used as an index below.
        if (block->Fixed() || !IsReadBlock(*block) || block->Temporary())
            continue;
        uint32_t start = 0;
        uint32_t end = 0;
        // A block that took a tag above cannot end here, since that tag covers part of it. This
        // removes blocks left over from tags that are gone.
        if (!CoveredPart(covered[SpaceOf(*block)], block->StartReg(), block->EndReg(), start, end)) {
            ReadBlocks().Delete(i);
            continue;
        }
        // Cuts the edges only: a block 0 to 20 whose remaining tags cover 5 to 6 and 12 becomes 5
        // to 12, with the unused addresses between them still read.
        block->SetRange(static_cast<uint16_t>(start), static_cast<uint16_t>(end - start + 1));
    }
}

// ---- block settings tags ----

void TModbusDevice::CreateBlocksTags()
{
    // Assign calls this on a device that may already have the group, so the old one goes before a
    // new one is built.
    RemoveBlocksGroup();
    auto* blocksGroup = new TGroup;
    blocksGroup->SetName("Блоки");
    blocksGroup->SetParent(SystemGroup());
    SystemGroups().Add(blocksGroup);
    SetBlocksGroup(blocksGroup);
    for (TBlock* block : ReadBlocks()) {
        auto* modbusBlock = static_cast<TModbusBlock*>(block);
        if (!block->Temporary() && block->EnableOPC())
            MakeBlockTags(*modbusBlock, blocksGroup);
    }
}

void TModbusDevice::MakeBlockTags(TModbusBlock& block, TGroup* blocksGroup)
{
    auto* group = new TGroup;
    group->SetName(block.Name());
    group->SetParent(blocksGroup);
    SystemGroups().Add(group);
    for (const TBlockTagKind& kind : kBlockTags) {
        auto tag = std::make_unique<TSystemTag>();
        tag->SetName(kind.Name);
        tag->SetDescription(kind.Description);
        tag->SetGroup(group);
        tag->SetvType(kind.Type);
        tag->SetReadOnly(!kind.Writable);
        tag->SetOwner(this);
        // Stored as TBlock* because ProcessBlocksTags casts it back to that type; the two casts
        // must stay the same.
        tag->SetData(static_cast<TBlock*>(&block));
        SetCommandTagValue(tag.get(), InitialBlockTagValue(kind.Name, block));
        tag->SetQuality(OPC_QUALITY_GOOD);
        // Built last, as the path depends on the group and name set above.
        tag->SetFullName(FullName() + "." + tag->OwnerFullPath() + "." + std::string(tag->Name()));
        BlocksTags().Add(tag.release());
    }
}

void TModbusDevice::ProcessBlocksTags()
{
    TTagsList& blockTags = BlocksTags();
    for (int i = 0; i < blockTags.Count(); ++i) {
        // Only MakeBlockTags files tags here.
        auto* tag = static_cast<TSystemTag*>(blockTags.GetItem(i));
        // The block may have been planned away since its tags were made.
        auto* data = static_cast<TBlock*>(tag->Data());
        // Until the list confirms the pointer it is only compared, not followed, because the block
        // behind it may be deleted.
        if (ReadBlocks().IndexOf(data) < 0)
            continue;
        auto* block = static_cast<TModbusBlock*>(data);
        try {
            // Takes over what was last written to the tag. The settings branches below pass it on
            // to the block; "TryCounter" and "Modbus Error" go the other way and replace it with
            // the block's own number.
            tag->SetValue(tag->WriteValue());
            const std::string_view name = tag->Name();
            const Variant value = tag->Value();
            if (name == "Enable") {
                block->SetEnable(value.AsBoolean());
                // A block switched off while connected gets no fresh data, so its old values must
                // stop looking good: first the block, then its addresses in the space are marked
                // uncertain, and only then are its tags decoded from them.
                if (!block->Enable() && Connected()) {
                    block->SetQuality(OPC_QUALITY_UNCERTAIN);
                    block->SetLastPollTime(0);
                    if (IsReadBlock(*block))
                        ModbusSpace().QualityToSpace(block->StartReg(), block->Count(), SpaceOf(*block),
                                                     OPC_QUALITY_UNCERTAIN);
                    DecodeTags(block);
                }
            } else if (name == "TryCount") {
                block->SetTryCount(static_cast<uint32_t>(value.AsUInt64()));
            } else if (name == "TryDelay") {
                block->SetTryDelay(static_cast<uint32_t>(value.AsUInt64()));
            } else if (name == "Period") {
                block->SetPeriod(kMainChannel, static_cast<uint32_t>(value.AsUInt64()));
            } else if (name == "ResPeriod") {
                block->SetPeriod(kReserveChannel, static_cast<uint32_t>(value.AsUInt64()));
            } else if (name == "TryCounter") {
                tag->SetValue(Variant(block->TryCounter()));
            } else if (name == "Modbus Error") {
                tag->SetValue(Variant(block->ModbusError()));
            }
            tag->SetQuality(OPC_QUALITY_GOOD);
            tag->UpdateEventProc(tag->Value());
        } catch (const std::exception&) {
            // Caught per tag, so a value that cannot be converted costs that one tag its update
            // and the loop goes on.
            AddAppLog("Не удалось обновить тег блока - " + std::string(tag->FullName()));
        }
    }
}

} // namespace quarn
