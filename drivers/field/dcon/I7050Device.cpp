// I-7050 family: eight discrete outputs, then discrete inputs each with a
// counter (DO01..DO08, DI01, COUNTER01, DI02, ...).
#include "drivers/field/dcon/DCONModules.h"

#include "foundation/SettingsAttributes.h"

namespace quarn {

namespace {

constexpr int kOutputs = 8;

} // namespace

TI7050Device::TI7050Device() { SetDeviceType(dtI7050); }

void TI7050Device::BuildBlocks()
{
    ReadBlocks().Clear();
    AddReadBlock("DI/DO", dcReadInputs);
    for (int n = 1; n <= I7050Channels(FI7050); ++n)
        AddReadBlock("COUNTER" + std::to_string(n), dcReadCounter);
}

void TI7050Device::CreateModule()
{
    FDOGroup = AddUserGroup("DO");
    FDIGroup = AddUserGroup("DI");
    FCountersGroup = AddUserGroup("COUNTERS");
    for (int n = 1; n <= kOutputs; ++n)
        AddUserTag(FDOGroup, DCONNumbered("DO", n), VT_BOOL, false, atFull, "Дискретный выход №" + std::to_string(n));
    for (int n = 1; n <= I7050Channels(FI7050); ++n)
        AddInputWithCounter(FDIGroup, FCountersGroup, n);
    BuildBlocks();
}

void TI7050Device::SetI7050(TI7050Type type)
{
    if (type == FI7050)
        return;
    const int wanted = kOutputs + 2 * I7050Channels(type);
    for (int n = (Tags().Count() - kOutputs) / 2 + 1; Tags().Count() < wanted; ++n)
        AddInputWithCounter(FDIGroup, FCountersGroup, n);
    while (Tags().Count() > wanted)
        RemoveTag(Tags().GetItem(Tags().Count() - 1));
    FI7050 = type;
    BuildBlocks();
    CreateBlockTags();
}

void TI7050Device::Start(bool manual)
{
    TDCONDevice::Start(manual);
    FDI = 0;
}

void TI7050Device::CreateBlockTags()
{
    TGroup* group = MakeBlocksGroup("ReadBlocks");
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        TDCONBlock* block = ReadBlock(i);
        if (!block->EnableOPC())
            break;
        AddBlockTags(AddSystemChildGroup(group, i == 0 ? "DI/DO" : "COUNTER" + std::to_string(i)), block);
    }
}

std::string TI7050Device::GetReadCommand(const TDCONBlock& block)
{
    if (block.Cmd() == dcReadInputs)
        return "$" + Address() + "6";
    if (block.Cmd() == dcReadCounter)
        return "#" + Address() + DCONHexDigit(ReadBlocks().IndexOf(&block) - 1);
    return {};
}

std::string TI7050Device::GetWriteCommand(const TDCONBlock& block)
{
    if (block.Cmd() == dcSetOutputs)
        return "@" + Address() + DCONHex2(FDO);
    if (block.Cmd() == dcClearCounter && block.Tags().Count() > 0)
        return "$" + Address() + "C" + DCONHexDigit((TagPosition(Tags(), block.Tags().GetItem(0)) - 9) / 2);
    return {};
}

void TI7050Device::ShowStates()
{
    int bit = 0;
    for (int i = 0; i < Tags().Count() && bit < 16; ++i) {
        TTag& tag = *Tags().GetItem(i);
        if (tag.Group() == FCountersGroup)
            continue;
        StoreValue(tag, Variant(((FDI >> bit) & 1) != 0));
        ++bit;
    }
}

bool TI7050Device::ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality)
{
    const char expected = block.Cmd() == dcSetOutputs ? '>' : '!';
    if (RejectFirstChar(answer, expected, quality))
        return false;
    if (block.Cmd() == dcSetOutputs) {
        FDI = static_cast<uint16_t>((FDI & 0xFF00u) | FDO);
        ShowStates();
        return true;
    }
    if (block.Cmd() == dcReadInputs) {
        const std::string data = AnswerData(answer);
        uint8_t outputs = 0;
        uint8_t inputs = 0;
        if (data.size() >= 4 && DCONHexByte(data.substr(0, 2), outputs) && DCONHexByte(data.substr(2, 2), inputs)) {
            FDI = static_cast<uint16_t>(outputs | inputs << 8);
            ShowStates();
        } else {
            for (int i = 0; i < Tags().Count(); ++i)
                if (Tags().GetItem(i)->Group() != FCountersGroup)
                    MarkNotDelivered(*Tags().GetItem(i));
        }
        return true;
    }
    const int c = ReadBlocks().IndexOf(&block);
    TTag* counter = block.Cmd() == dcClearCounter && block.Tags().Count() > 0 ? block.Tags().GetItem(0)
                                                                               : Tags().GetItem(2 * c + 7);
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

void TI7050Device::SetBlockQuality(TDCONBlock* block, uint16_t quality)
{
    const int c = block ? ReadBlocks().IndexOf(block) : -1;
    for (int i = 0; i < Tags().Count(); ++i) {
        TTag* tag = Tags().GetItem(i);
        const bool of = !block || (c == 0 ? tag->Group() != FCountersGroup : c > 0 && i == 2 * c + 7);
        if (of)
            tag->SetQuality(quality);
    }
}

void TI7050Device::MakeWriteBlocks()
{
    std::vector<TTag*> outputs;
    uint8_t written = static_cast<uint8_t>(FDI & 0xFFu);
    for (int i = 0; i < WriteTags().Count(); ++i) {
        TTag* tag = WriteTags().GetItem(i);
        if (tag->Group() == FCountersGroup) {
            AddWriteBlock(dcClearCounter, {tag});
            continue;
        }
        const int position = TagPosition(Tags(), tag);
        if (tag->Group() != FDOGroup || position < 0 || position >= kOutputs)
            continue;
        try {
            const bool on = tag->WriteValue().AsBoolean();
            written = static_cast<uint8_t>(on ? written | 1u << position : written & ~(1u << position));
            outputs.push_back(tag);
        } catch (const std::exception&) {
            // A value that is no flag is refused: its result stays E_FAIL.
        }
    }
    WriteTags().Clear();
    if (!outputs.empty()) {
        FDO = written;
        AddWriteBlock(dcSetOutputs, outputs);
    }
}

void TI7050Device::AssignVariant(const TDCONDevice& source)
{
    if (const auto* device = dynamic_cast<const TI7050Device*>(&source))
        FI7050 = device->FI7050;
}

void TI7050Device::SaveVariant(TXmlNode node) const { SetNodeAttribute(node, "moduletype", static_cast<int>(FI7050)); }

void TI7050Device::LoadVariant(TXmlNode node)
{
    FI7050 = static_cast<TI7050Type>(GetRangedAttribute(node, "moduletype", tI7044, tI7044, tI7055));
}

} // namespace quarn
