/*
 * Holds the stored settings, run-time state and write bytes of a polled block, and keeps blocks in
 * a list. Settings come in through LoadSettings or Assign; Start then derives the state of a run
 * from them. Start also looks at the tags, so they must be attached before it, or CheckPollOnce
 * called again.
 */
#include "engine/Block.h"

#include "foundation/SettingsAttributes.h"
#include "platform/opc/OpcConstants.h"

#include <cstring>
#include <unordered_set>

namespace quarn {

void TBlock::Assign(const TBlock& source)
{
    if (&source == this)
        return;
    FName = source.FName;
    FPeriod[0] = source.FPeriod[0];
    FPeriod[1] = source.FPeriod[1];
    FEnableConfig = source.FEnableConfig;
    FTryCount = source.FTryCount;
    FTryDelay = source.FTryDelay;
    FEnableOPC = source.FEnableOPC;
}

uint32_t TBlock::GetPeriod(int index) const
{
    if (index != 0 && index != 1)
        throw EListError("Period index out of bounds (" + std::to_string(index) + ")");
    return FPeriod[index];
}

void TBlock::SetPeriod(int index, uint32_t period)
{
    if (index != 0 && index != 1)
        throw EListError("Period index out of bounds (" + std::to_string(index) + ")");
    FPeriod[index] = period;
}

void TBlock::SetWriteBuff(const void* data, uint32_t size)
{
    // A new size replaces the buffer, so a pointer got earlier from WriteBuff() is then no longer
    // valid.
    if (!FWriteBuff || size != FWriteBuffSize) {
        FWriteBuff = std::make_unique<uint8_t[]>(size);
        FWriteBuffSize = size;
    }
    // With size 0 the data pointer may be null, which memcpy does not allow even for no bytes.
    if (size)
        std::memcpy(FWriteBuff.get(), data, size);
}

uint32_t TBlock::GetWriteBuff(void* data, uint32_t size) const
{
    if (!FWriteBuff)
        return 0;
    // With 8 bytes stored, a request for 4 copies 4 and a request for 20 copies 8.
    const uint32_t n = size < FWriteBuffSize ? size : FWriteBuffSize;
    if (n)
        std::memcpy(data, FWriteBuff.get(), n);
    return n;
}

void TBlock::CheckPollOnce()
{
    FPolledOnce = false;
    // The count is tested first because the loop alone would leave an empty block marked
    // poll-once. The first tag that is not poll-once ends the loop.
    FPollOnce = FTags.Count() > 0;
    for (int i = 0; FPollOnce && i < FTags.Count(); ++i)
        FPollOnce = FTags.GetItem(i)->PollOnce();
}

void TBlock::Start()
{
    FLastPollTime = 0;
    FFail = false;
    FQuality = OPC_QUALITY_UNCERTAIN;
    FTryCounter = 0;
    // A value given through SetEnable therefore lasts only until the next Start.
    FEnable = FEnableConfig;
    CheckPollOnce();
}

void TBlock::SaveSettings(TXmlNode node) const
{
    SetNodeAttribute(node, "name", FName);
    SetNodeAttribute(node, "period", FPeriod[0]);
    SetNodeAttribute(node, "rperiod", FPeriod[1]);
    SetNodeAttribute(node, "enable", FEnableConfig);
    SetNodeAttribute(node, "trycount", FTryCount);
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "enableopc", FEnableOPC);
}

void TBlock::LoadSettings(TXmlNode node)
{
    TXmlAttributes a(node);
    FName = GetNodeAttribute(a, "name", std::string());
    FPeriod[0] = GetUInt32Attribute(a, "period", kDefaultPeriod);
    FPeriod[1] = GetUInt32Attribute(a, "rperiod", kDefaultPeriod);
    FEnableConfig = GetNodeAttribute(a, "enable", true);
    FTryCount = GetUInt32Attribute(a, "trycount", kDefaultTryCount);
    // A missing attribute gives 10 here, while a block made in code starts with a delay of 0.
    FTryDelay = GetUInt32Attribute(a, "trydelay", kStoredDefaultTryDelay);
    FEnableOPC = GetNodeAttribute(a, "enableopc", false);
}

int TBlocksList::Add(TBlock* block)
{
    if (block->Name().empty()) {
        std::unordered_set<std::string> names;
        for (const TBlock* b : FBlocks)
            names.insert(b->Name());
        // With "Блок №1" and "Блок №3" in the list, the new block becomes "Блок №2". Names given
        // by the caller are not checked for duplicates.
        for (uint64_t number = 1;; ++number) {
            std::string name = "Блок №" + std::to_string(number);
            if (!names.count(name)) {
                block->SetName(std::move(name));
                break;
            }
        }
    }
    return FBlocks.Add(block);
}

int TBlocksList::FindBlockByName(const std::string& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (FBlocks[i]->Name() == name)
            return i;
    return -1;
}

void TBlocksList::FillList(const TBlocksList& source)
{
    // The pointers themselves are added, not copies, so at most one of the two lists may own the
    // blocks.
    for (TBlock* block : source)
        if (!block->Temporary())
            Add(block);
}

} // namespace quarn
