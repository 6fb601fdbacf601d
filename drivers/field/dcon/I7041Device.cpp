// I-7041 family: discrete inputs, each with a counter; the inputs and the
// counters are interleaved in the tag list (DI01, COUNTER01, DI02, ...).
#include "drivers/field/dcon/DCONModules.h"

#include "foundation/SettingsAttributes.h"


namespace quarn {

TI7041Device::TI7041Device() { SetDeviceType(dtI7041); }

void TI7041Device::BuildBlocks()
{
    ReadBlocks().Clear();
    AddReadBlock("DI", dcReadInputs);
    for (int n = 1; n <= I7041Channels(FI7041); ++n)
        AddReadBlock("COUNTER" + std::to_string(n), dcReadCounter);
}

void TI7041Device::CreateModule()
{
    FDIGroup = AddUserGroup("DI");
    FCountersGroup = AddUserGroup("COUNTERS");
    for (int n = 1; n <= I7041Channels(FI7041); ++n)
        AddInputWithCounter(FDIGroup, FCountersGroup, n);
    BuildBlocks();
}

void TI7041Device::SetI7041(TI7041Type type)
{
    if (type == FI7041)
        return;
    const int channels = I7041Channels(type);
    for (int n = Tags().Count() / 2 + 1; n <= channels; ++n)
        AddInputWithCounter(FDIGroup, FCountersGroup, n);
    while (Tags().Count() > 2 * channels)
        RemoveTag(Tags().GetItem(Tags().Count() - 1));
    FI7041 = type;
    BuildBlocks();
    CreateBlockTags();
}

void TI7041Device::CreateBlockTags()
{
    TGroup* group = MakeBlocksGroup("ReadBlocks");
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        TDCONBlock* block = ReadBlock(i);
        if (!block->EnableOPC())
            break;
        AddBlockTags(AddSystemChildGroup(group, i == 0 ? "DI" : "COUNTER" + std::to_string(i)), block);
    }
}

std::string TI7041Device::GetReadCommand(const TDCONBlock& block)
{
    if (block.Cmd() == dcReadInputs)
        return "$" + Address() + "6";
    if (block.Cmd() == dcReadCounter)
        return "#" + Address() + DCONHexDigit(ReadBlocks().IndexOf(&block) - 1);
    return {};
}

std::string TI7041Device::GetWriteCommand(const TDCONBlock& block)
{
    if (block.Cmd() != dcClearCounter || block.Tags().Count() == 0)
        return {};
    return "$" + Address() + "C" + DCONHexDigit((TagPosition(Tags(), block.Tags().GetItem(0)) - 1) / 2);
}

bool TI7041Device::ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality)
{
    if (RejectFirstChar(answer, '!', quality))
        return false;
    if (block.Cmd() == dcReadInputs) {
        const std::string data = AnswerData(answer);
        uint8_t first = 0;
        uint8_t second = 0;
        const bool valid = data.size() >= 4 && DCONHexByte(data.substr(0, 2), first) && DCONHexByte(data.substr(2, 2), second);
        const unsigned bits = FI7041 == tI7052 ? first | second << 8 : first << 8 | second;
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
    const int c = ReadBlocks().IndexOf(&block);
    TTag* counter = block.Cmd() == dcClearCounter && block.Tags().Count() > 0 ? block.Tags().GetItem(0)
                                                                               : Tags().GetItem(2 * c - 1);
    if (!counter)
        return true;
    if (block.Cmd() == dcClearCounter) {
        StoreValue(*counter, Variant(static_cast<unsigned short>(0)));
        return true;
    }
    uint16_t value = 0;
    if (answer.size() >= 6 && DCONWord(std::string_view(answer).substr(3, answer.size() - 6), value))
        StoreValue(*counter, Variant(value));
    else
        MarkNotDelivered(*counter);
    return true;
}

void TI7041Device::SetBlockQuality(TDCONBlock* block, uint16_t quality)
{
    const int c = block ? ReadBlocks().IndexOf(block) : -1;
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        const bool of = !block || (c == 0 ? tag->Group() == FDIGroup : c > 0 && i == 2 * c - 1);
        if (of)
            tag->SetQuality(quality);
    }
}

void TI7041Device::MakeWriteBlocks()
{
    // Any value written to a counter clears it.
    for (int i = 0; i < WriteTags().Count(); ++i) {
        TTag* tag = WriteTags().GetItem(i);
        if (tag->Group() == FCountersGroup)
            AddWriteBlock(dcClearCounter, {tag});
    }
    WriteTags().Clear();
}

void TI7041Device::AssignVariant(const TDCONDevice& source)
{
    if (const auto* device = dynamic_cast<const TI7041Device*>(&source))
        FI7041 = device->FI7041;
}

void TI7041Device::SaveVariant(TXmlNode node) const { SetNodeAttribute(node, "moduletype", static_cast<int>(FI7041)); }

void TI7041Device::LoadVariant(TXmlNode node)
{
    FI7041 = static_cast<TI7041Type>(GetRangedAttribute(node, "moduletype", tI7041, tI7041, tI7052));
}

} // namespace quarn
