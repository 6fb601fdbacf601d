// I-7012: one analog input, one discrete input, an event counter and two
// discrete outputs, read by three blocks.
#include "drivers/field/dcon/DCONModules.h"

namespace quarn {

namespace {

// Drives a module whose five tags have fixed positions, named by these constants and used by
// decoding, quality and writes alike. Three read blocks cover the tags: one for the analog value,
// one for the input together with both outputs, one for the counter. ParseAnswer decodes by block
// command and refreshes FDOState from digital reads. MakeWriteBlocks builds FDOWrite on top of
// FDOState, GetWriteCommand sends it, and the accepted answer makes it the new FDOState.
enum TI7012Tag { kAI = 0, kDI = 1, kCounter = 2, kDO1 = 3, kDO2 = 4 };

} // namespace

void TI7012Device::CreateModule()
{
    TGroup* group = AddUserGroup("I7012");
    // The tags must be added in the order of TI7012Tag, since every later access goes by position.
    AddUserTag(group, "AI", VT_R4, true, atRead, "Аналоговый вход");
    AddUserTag(group, "DI", VT_BOOL, true, atRead, "Дискретный вход");
    AddUserTag(group, "COUNTER", VT_UI2, false, atFull, "Счетчик");
    for (int n = 1; n <= 2; ++n)
        AddUserTag(group, DCONNumbered("DO", n), VT_BOOL, false, atFull, "Дискретный выход №" + std::to_string(n));
    // The block pointers are kept so that SetBlockQuality can tell by identity which tags a block
    // covers.
    FAIBlock = AddReadBlock("AI", dcReadAnalog);
    FDIDOBlock = AddReadBlock("DI/DO", dcReadDigital7012);
    FCounterBlock = AddReadBlock("COUNTER", dcReadCounter7012);
}

void TI7012Device::Start(bool manual)
{
    // Forgets the output states of an earlier run before the base class starts; a digital answer
    // or an accepted write fills them again.
    FDOState = 0;
    TDCONDevice::Start(manual);
}

void TI7012Device::CreateBlockTags()
{
    TGroup* group = MakeBlocksGroup("ReadBlocks");
    for (int i = 0; i < ReadBlocks().Count(); ++i) {
        TDCONBlock* block = ReadBlock(i);
        if (!block->EnableOPC())
            break;
        AddBlockTags(AddSystemChildGroup(group, block->Name()), block);
    }
}

std::string TI7012Device::GetReadCommand(const TDCONBlock& block)
{
    switch (block.Cmd()) {
    case dcReadAnalog:
        return "#" + Address();
    case dcReadDigital7012:
        return "@" + Address() + "DI";
    case dcReadCounter7012:
        return "@" + Address() + "RE";
    default:
        return {};
    }
}

std::string TI7012Device::GetWriteCommand(const TDCONBlock& block)
{
    if (block.Cmd() == dcClearCounter7012)
        return "@" + Address() + "CE";
    // Both output bits travel in one byte: DO01 is 1 and DO02 is 2, so both on gives "03".
    if (block.Cmd() == dcSetOutputs7012)
        return "@" + Address() + "DO" + DCONHex2(FDOWrite);
    return {};
}

bool TI7012Device::ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality)
{
    // The accepted first character depends on the command: ">" for the analog read and for setting
    // outputs, "!" for the rest.
    const bool outputs = block.Cmd() == dcSetOutputs7012 || block.Cmd() == dcReadAnalog;
    if (RejectFirstChar(answer, outputs ? '>' : '!', quality))
        return false;
    TTag& ai = *Tags().GetItem(kAI);
    TTag& counter = *Tags().GetItem(kCounter);
    switch (block.Cmd()) {
    case dcReadAnalog: {
        const std::string data = AnswerData(answer);
        const bool negative = !data.empty() && data[0] == '-';
        // The condition counts as 0 or 1 and so skips a sign if there is one: "+025.12" leaves
        // "025.12". The view points into data, which must stay alive while digits is used.
        const std::string_view digits = std::string_view(data).substr(!data.empty() && (data[0] == '-' || data[0] == '+'));
        double value = 0;
        if (DCONReal(digits, value))
            StoreValue(ai, Variant(negative ? -value : value));
        else
            MarkNotDelivered(ai);
        return true;
    }
    case dcReadDigital7012: {
        // Drops four characters in front and three at the end. The length check keeps the unsigned
        // subtraction from wrapping; an 11-character answer leaves four digits.
        const std::string_view data = answer.size() >= 7 ? std::string_view(answer).substr(4, answer.size() - 7)
                                                          : std::string_view();
        uint8_t input = 0;
        // The second pair of digits is the input, and any nonzero byte counts as on. Inputs and
        // outputs are checked apart, so with only two good digits the outputs are still updated.
        if (data.size() >= 4 && DCONHexByte(data.substr(2, 2), input))
            Tags().GetItem(kDI)->SetValue(Variant(input != 0));
        else
            MarkNotDelivered(*Tags().GetItem(kDI));
        uint8_t output = 0;
        if (data.size() >= 2 && DCONHexByte(data.substr(0, 2), output)) {
            // Only the two lowest bits are outputs, and masking the rest keeps them out of later
            // writes.
            FDOState = output & 3u;
            Tags().GetItem(kDO1)->SetValue(Variant((FDOState & 1u) != 0));
            Tags().GetItem(kDO2)->SetValue(Variant((FDOState & 2u) != 0));
        } else {
            MarkNotDelivered(*Tags().GetItem(kDO1));
            MarkNotDelivered(*Tags().GetItem(kDO2));
        }
        return true;
    }
    case dcReadCounter7012: {
        uint16_t value = 0;
        // Here three characters go at each end: 11 characters leave five, such as "00042" for 42.
        // Exactly six leave an empty text, which DCONWord refuses.
        if (answer.size() >= 6 && DCONWord(std::string_view(answer).substr(3, answer.size() - 6), value))
            StoreValue(counter, Variant(value));
        else
            MarkNotDelivered(counter);
        return true;
    }
    case dcClearCounter7012:
        // Shows zero as soon as the clearing is confirmed, without waiting for the next counter
        // read.
        StoreValue(counter, Variant(static_cast<unsigned short>(0)));
        return true;
    case dcSetOutputs7012:
        FDOState = FDOWrite;
        StoreValue(*Tags().GetItem(kDO1), Variant((FDOState & 1u) != 0));
        StoreValue(*Tags().GetItem(kDO2), Variant((FDOState & 2u) != 0));
        return true;
    default:
        return false;
    }
}

void TI7012Device::SetBlockQuality(TDCONBlock* block, uint16_t quality)
{
    // No block means the whole device. A block that is none of the three read blocks selects
    // nothing, so a write block changes no quality here.
    std::vector<int> positions;
    if (!block)
        positions = {kAI, kDI, kCounter, kDO1, kDO2};
    else if (block == FAIBlock)
        positions = {kAI};
    else if (block == FDIDOBlock)
        positions = {kDI, kDO1, kDO2};
    else if (block == FCounterBlock)
        positions = {kCounter};
    for (int position : positions)
        Tags().GetItem(position)->SetQuality(quality);
}

void TI7012Device::MakeWriteBlocks()
{
    FDOWrite = FDOState;
    for (int i = 0; i < WriteTags().Count(); ++i) {
        TTag* tag = WriteTags().GetItem(i);
        const int position = TagPosition(Tags(), tag);
        if (position == kCounter) {
            // The written value is not looked at; the write itself is the request to clear.
            AddWriteBlock(dcClearCounter7012, {tag});
            continue;
        }
        if (position != kDO1 && position != kDO2)
            continue;
        try {
            const unsigned bit = position == kDO1 ? 1u : 2u;
            // Changes add up over the loop: from FDOState 1, DO01 off and DO02 on give 0, then 2.
            // Each tag gets its own block, but the command text comes from the shared FDOWrite.
            FDOWrite = static_cast<uint8_t>(tag->WriteValue().AsBoolean() ? FDOWrite | bit : FDOWrite & ~bit);
            AddWriteBlock(dcSetOutputs7012, {tag});
        } catch (const std::exception&) {
            // A value that is no flag is refused: its result stays E_FAIL.
        }
    }
    WriteTags().Clear();
}

} // namespace quarn
