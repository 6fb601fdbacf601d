// TMercury20x: construction, the dictionary with its blocks, settings,
// start and stop.
#include "drivers/electricity/Mercury20x.h"

#include "drivers/electricity/Mercury200Tables.h"
#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"

namespace quarn {

// Binds the user's tags to the model's parameter dictionary and readies the blocks for polling.
// RebuildTable turns the static table into parameters and blocks, which rows refer to by index.
// Start then finds each tag's parameter by name, puts the tag into that parameter's blocks and
// drops blocks left without tags. The dictionary has to be built before Start, and parameter
// pointers handed out last until the next rebuild.
TMercury20x::TMercury20x() : TPolledMeter(kNewTryDelay) { SetMaxReceiveSize(kReceiveLimit); }

TMercury20x::~TMercury20x() = default;

// ---- the dictionary ----

void TMercury20x::RebuildTable()
{
    // Tags hold raw pointers to parameters, so they are unbound before FParams frees those
    // parameters.
    for (int i = 0; i < Tags().Count(); ++i)
        if (auto* tag = dynamic_cast<TMerc200Tag*>(Tags().GetItem(i)))
            tag->SetParam(nullptr);
    FParamsByName.clear();
    FParams.clear();
    ReadBlocks().Clear();
    WriteBlocks().Clear();
    const TMerc200Table& table = Table();
    FParamsGroups = table.Groups;
    std::vector<TMerc200Block*> blocks;
    blocks.reserve(table.Blocks.size());
    // The numbering runs through read and write blocks together, so a block's name follows its
    // place in table.Blocks: index 0 gives №1.
    int nameIndex = 1;
    for (const TMerc200BlockDef& def : table.Blocks) {
        auto* block = new TMerc200Block(def.Cmd, def.Writeable);
        block->SetName("Блок №" + std::to_string(nameIndex++));
        block->SetTemporary(false);
        block->SetEnableOPC(false);
        block->SetEnable(!def.Writeable);
        (def.Writeable ? WriteBlocks() : ReadBlocks()).Add(block);
        blocks.push_back(block);
    }
    FParams.reserve(table.Rows.size());
    for (const TMerc200Row& row : table.Rows) {
        auto param = std::make_unique<TMerc200Param>(row);
        // A negative index means the parameter has no block for that direction.
        param->SetBlocks(row.ReadBlock >= 0 ? blocks[static_cast<size_t>(row.ReadBlock)] : nullptr,
                         row.WriteBlock >= 0 ? blocks[static_cast<size_t>(row.WriteBlock)] : nullptr);
        // emplace leaves an existing entry alone, so a later row with the same full name can be
        // reached by position or group but not by name.
        FParamsByName.emplace(row.FullName, param.get());
        FParams.push_back(std::move(param));
    }
}

std::vector<const TMerc200Param*> TMercury20x::GetParamsList(const std::string& group) const
{
    std::vector<const TMerc200Param*> list;
    for (const auto& param : FParams)
        if (param->GroupName() == group)
            list.push_back(param.get());
    return list;
}

TMerc200Param* TMercury20x::FindParam(const std::string& fullName) const
{
    const auto found = FParamsByName.find(fullName);
    return found == FParamsByName.end() ? nullptr : found->second;
}

TMerc200Param* TMercury20x::GetParam(int position) const
{
    return position >= 0 && position < ParamsCount() ? FParams[static_cast<size_t>(position)].get() : nullptr;
}

// ---- settings ----

void TMercury20x::SaveSettings(TXmlNode node) const
{
    SaveMeterSettings(node);
    SaveUserTags(node);
}

// ---- start and stop ----

void TMercury20x::PrepareBlocks()
{
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TMerc200Tag*>(Tags().GetItem(i));
        if (!tag)
            continue;
        // A tag whose name is not in the dictionary gets a null parameter and joins no block.
        TMerc200Param* param = FindParam(tag->IntName());
        tag->SetParam(param);
        if (!param)
            continue;
        // An access other than atRead and atWrite puts the tag into both blocks, where the
        // parameter has them.
        const TTagAccessType access = tag->AccessType();
        if (access != atWrite && param->ReadBlock())
            param->ReadBlock()->Tags().Add(tag);
        if (access != atRead && param->WriteBlock())
            param->WriteBlock()->Tags().Add(tag);
    }
    // Parameters forget the blocks that go.
    for (auto& param : FParams) {
        // Has to run before the empty blocks are removed, since it asks the blocks themselves for
        // their tag counts.
        TMerc200Block* read = param->ReadBlock();
        TMerc200Block* write = param->WriteBlock();
        param->SetBlocks(read && read->Tags().Count() > 0 ? read : nullptr,
                         write && write->Tags().Count() > 0 ? write : nullptr);
    }
    RemoveEmptyBlocks(ReadBlocks());
    RemoveEmptyBlocks(WriteBlocks());
    for (TBlock* block : ReadBlocks()) {
        static_cast<TMerc200Block*>(block)->SetPeriods();
        block->Start();
        block->SetTryCount(FTryCount);
        block->SetTryDelay(FTryDelay);
    }
}

void TMercury20x::Start(bool manual)
{
    TDevice::Start(manual);
    PrepareBlocks();
    ResetStatistics();
    SetCommandTagValue(ResetTag(), Variant(false));
    SetCommandTagValue(EnableTag(), Variant(IsPollEnabled()));
    // Address() reads this tag, so FID becomes the address requests go to.
    SetCommandTagValue(FIDTag, Variant(static_cast<unsigned int>(FID)));
    // PrepareBlocks may have shortened the block lists, so positions from an earlier run no longer
    // apply.
    FBlockIndex = 0;
    FWriteIndex = 0;
}

} // namespace quarn
