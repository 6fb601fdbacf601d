// Modules of discrete inputs each with a counter, and the I-7041 family:
// the inputs and the counters are interleaved in the tag list (DI01,
// COUNTER01, DI02, ...).
#include "drivers/field/dcon/DCONModules.h"

namespace quarn {

// Reads discrete inputs with one block and each input's counter with a block of its own, and
// clears counters on request. Everything rests on two matching orders: the tags hold input and
// counter in turn from FFirstPair on, and read block n belongs to pair n. Commands, answers and
// qualities are matched to tags by arithmetic on those positions. CreatePairs must run first, as
// it sets the groups by which tags are told apart; ChangeVariant later resizes the list and
// rebuilds the blocks.
TDCONCounterModule::TDCONCounterModule(const TDCONModuleKind& kind, int firstPair, const char* inputsBlock)
    : TDCONDevice(kind), FFirstPair(firstPair), FInputsBlock(inputsBlock)
{
}

void TDCONCounterModule::BuildBlocks()
{
    // Starting from an empty list puts the inputs at index 0 and counter n at index n, the
    // numbering the other methods compute with.
    ReadBlocks().Clear();
    AddReadBlock(FInputsBlock, dcReadInputs);
    for (int n = 1; n <= Pairs(); ++n)
        AddReadBlock("COUNTER" + std::to_string(n), dcReadCounter);
}

void TDCONCounterModule::CreatePairs()
{
    FDIGroup = AddUserGroup("DI");
    FCountersGroup = AddUserGroup("COUNTERS");
    for (int n = 1; n <= Pairs(); ++n)
        AddInputWithCounter(FDIGroup, FCountersGroup, n);
    BuildBlocks();
}

void TDCONCounterModule::ChangeVariant(uint8_t variant)
{
    if (variant == ModuleVariant())
        return;
    // Must come first, because Pairs() derives its result from the current variant.
    SetModuleVariant(variant);
    const int wanted = FFirstPair + 2 * Pairs();
    // Continues the numbering after the existing pairs. With FFirstPair 8 and 4 pairs there are 16
    // tags, so n starts at 5; growing to 8 pairs stops at 24 tags. Each pass adds two tags.
    for (int n = (Tags().Count() - FFirstPair) / 2 + 1; Tags().Count() < wanted; ++n)
        AddInputWithCounter(FDIGroup, FCountersGroup, n);
    while (Tags().Count() > wanted)
        RemoveTag(Tags().GetItem(Tags().Count() - 1));
    BuildBlocks();
    // Follows BuildBlocks because it walks the new read blocks.
    CreateBlockTags();
}

void TDCONCounterModule::CreateBlockTags()
{
    TGroup* group = MakeBlocksGroup("ReadBlocks");
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        TDCONBlock* block = ReadBlock(i);
        if (!block->EnableOPC())
            break;
        AddBlockTags(AddSystemChildGroup(group, i == 0 ? FInputsBlock : "COUNTER" + std::to_string(i)), block);
    }
}

std::string TDCONCounterModule::GetReadCommand(const TDCONBlock& block)
{
    if (block.Cmd() == dcReadInputs)
        return "$" + Address() + "6";
    // The module counts its channels from 0 and the blocks from 1: block 1 asks for "0", block 14
    // for "D". One digit is enough for 16 pairs.
    if (block.Cmd() == dcReadCounter)
        return "#" + Address() + DCONHexDigit(ReadBlocks().IndexOf(&block) - 1);
    return {};
}

std::string TDCONCounterModule::GetWriteCommand(const TDCONBlock& block)
{
    if (block.Cmd() != dcClearCounter || block.Tags().Count() == 0)
        return {};
    // Turns the counter's position back into a channel. With FFirstPair 8, COUNTER03 is at
    // position 13, and (13 - 8 - 1) / 2 gives 2.
    const int position = TagPosition(Tags(), block.Tags().GetItem(0));
    return "$" + Address() + "C" + DCONHexDigit((position - FFirstPair - 1) / 2);
}

bool TDCONCounterModule::ParseCounter(TDCONBlock& block, const std::string& answer)
{
    // A clearing block carries its counter as its first tag, whereas a read block finds it through
    // its index. Callers have already checked the answer's first character.
    TTag* counter = block.Cmd() == dcClearCounter && block.Tags().Count() > 0 ? block.Tags().GetItem(0)
                                                                               : CounterOfBlock(ReadBlocks().IndexOf(&block));
    if (!counter)
        return true;
    if (block.Cmd() == dcClearCounter) {
        StoreValue(*counter, Variant(static_cast<unsigned short>(0)));
        return true;
    }
    uint16_t value = 0;
    // The length check protects the unsigned subtraction.
    if (answer.size() >= 6 && DCONWord(std::string_view(answer).substr(3, answer.size() - 6), value))
        StoreValue(*counter, Variant(value));
    else
        MarkNotDelivered(*counter);
    return true;
}

void TDCONCounterModule::SetBlockQuality(TDCONBlock* block, uint16_t quality)
{
    const int c = block ? ReadBlocks().IndexOf(block) : -1;
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        // Block 0 covers every tag outside the counters, including outputs a derived module puts
        // before the pairs. Block c covers one counter: with FFirstPair 8, block 2 means position
        // 11, COUNTER02.
        const bool of = !block || (c == 0 ? tag->Group() != FCountersGroup : c > 0 && i == FFirstPair + 2 * c - 1);
        if (of)
            tag->SetQuality(quality);
    }
}

void TDCONCounterModule::MakeWriteBlocks()
{
    for (int i = 0; i < WriteTags().Count(); ++i) {
        TTag* tag = WriteTags().GetItem(i);
        // Each counter needs a separate block, since GetWriteCommand looks only at the first tag.
        if (tag->Group() == FCountersGroup)
            AddWriteBlock(dcClearCounter, {tag});
    }
    WriteTags().Clear();
}

// ---- I-7041 ----

bool TI7041Device::ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality)
{
    if (RejectFirstChar(answer, '!', quality))
        return false;
    if (block.Cmd() != dcReadInputs)
        return ParseCounter(block, answer);
    const std::string data = AnswerData(answer);
    uint8_t first = 0;
    uint8_t second = 0;
    const bool valid = data.size() >= 4 && DCONHexByte(data.substr(0, 2), first) && DCONHexByte(data.substr(2, 2), second);
    // The tI7052 variant sends the low byte first, the others the high byte. "0102" is therefore
    // 0x0201 for tI7052 and 0x0102 otherwise, which switches on DI02 and DI09.
    const unsigned bits = I7041() == tI7052 ? first | second << 8 : first << 8 | second;
    // Counts inputs only; the list index would also count the counters in between.
    int bit = 0;
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag& tag = *Tags().GetItem(i);
        if (tag.Group() != FDIGroup)
            continue;
        if (valid)
            StoreValue(tag, Variant(((bits >> bit) & 1) != 0));
        else
            MarkNotDelivered(tag);
        ++bit;
    }
    return true;
}

} // namespace quarn
