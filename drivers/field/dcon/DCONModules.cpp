// The shared decoding helpers and the two single-block modules (I-7017
// analog inputs, I-7043 discrete outputs).
#include "drivers/field/dcon/DCONModules.h"

#include "engine/TagQuality.h"
#include "foundation/SettingsAttributes.h"

#include <charconv>
#include <cstdio>

namespace quarn {

namespace {

// Turns module answers into tag values and requested output changes into command text for two
// module drivers, and holds the parsing and naming helpers that the other drivers share.
// CreateModule adds the channel tags and one read block; ParseAnswer then walks the tags by
// position, so the order of the tags is the order of decoding. For discrete outputs,
// MakeWriteBlocks prepares FDO, GetWriteCommand formats it and ParseAnswer copies it to FDOState
// once the module accepts it. FDOState is thus the last state reported or confirmed, and the next
// write starts from it.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

int I7017Channels(TI7017Type type) { return type == I7017Z10 ? 10 : type == I7017Z20 ? 20 : 8; }
int I7041Channels(TI7041Type type) { return type == tI7053 ? 16 : type == tI7052 ? 8 : 14; }
int I7043Outputs(TI7043Type type) { return type == tI7042 ? 13 : 16; }
int I7050Channels(TI7050Type type) { return type == tI7050 ? 7 : type == tI7055 ? 8 : 4; }

bool DCONHexByte(std::string_view text, uint8_t& value)
{
    // HexDigit gives -1 for a bad character, so both digits are checked before the arithmetic and
    // value stays untouched on failure. "1F" gives 1 * 16 + 15 = 31.
    if (text.size() != 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0)
        return false;
    value = static_cast<uint8_t>(HexDigit(text[0]) * 16 + HexDigit(text[1]));
    return true;
}

bool DCONWord(std::string_view text, uint16_t& value)
{
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops quietly at the first character it can't use, so the end pointer must reach
    // the end of the text: "12x" is refused. The wider unsigned lets 65536 be seen as too large
    // instead of wrapping to 0.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(number);
    return true;
}

bool DCONReal(std::string_view text, double& value)
{
    // The fixed format takes no exponent, and from_chars accepts no leading "+", so callers strip
    // the sign first. With trailing characters value may already be changed although the result is
    // false; use it only after true.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::string DCONNumbered(const char* prefix, int n)
{
    char text[16];
    // The precision pads with zeros to at least two digits: 7 gives "07", while 100 would keep all
    // three. snprintf cuts the text at 15 characters.
    std::snprintf(text, sizeof text, "%s%.2d", prefix, n);
    return text;
}

void TDCONDevice::AddInputWithCounter(TGroup* inputs, TGroup* counters, int channel)
{
    const std::string n = std::to_string(channel);
    // The input goes in before its counter. The counter modules compute tag positions from this
    // pairing, so swapping the two calls would break their addressing.
    AddUserTag(inputs, DCONNumbered("DI", channel), VT_BOOL, true, atRead, "Дискретный вход №" + n);
    AddUserTag(counters, DCONNumbered("COUNTER", channel), VT_UI2, false, atFull, "Счетчик №" + n);
}

std::string DCONHexDigit(int value) { return std::string(1, "0123456789ABCDEF"[value & 0xF]); }

std::string DCONHex2(unsigned value)
{
    char text[3];
    // The mask keeps the result at two digits, which with the terminator fill the buffer exactly.
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

int TagPosition(const TTagsList& tags, const TTag* tag)
{
    // Compares pointers, not names, so only the very same tag object is found.
    for (int i = 0; i < tags.Count(); ++i)
        if (tags.GetItem(i) == tag)
            return i;
    return -1;
}

// ---- I-7017 ----

TI7017Device::TI7017Device() { SetDeviceType(dtI7017); }

void TI7017Device::CreateModule()
{
    TGroup* group = AddUserGroup("AI");
    // Channel n lands at position n - 1, where ParseAnswer expects its value. One block serves all
    // channels because a single answer carries them all.
    for (int n = 1; n <= I7017Channels(FI7017); ++n)
        AddUserTag(group, DCONNumbered("AI", n), VT_R4, true, atRead, "Аналоговый вход №" + std::to_string(n));
    AddReadBlock("", dcReadAnalog);
}

void TI7017Device::CreateBlockTags()
{
    TGroup* group = MakeBlocksGroup("Блок опроса");
    if (ReadBlocks().Count() > 0 && ReadBlock(0)->EnableOPC())
        AddBlockTags(group, ReadBlock(0));
}

std::string TI7017Device::GetReadCommand(const TDCONBlock&) { return "#" + Address(); }

bool TI7017Device::ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality)
{
    // A false result rejects the whole answer. Past these two checks the method returns true even
    // if some channels fail, since those are marked one by one.
    if (RejectFirstChar(answer, '>', quality))
        return false;
    if (block.Cmd() != dcReadAnalog)
        return false;
    std::string data = AnswerData(answer);
    int index = 0;
    for (; index < Tags().Count() && !data.empty(); ++index) {
        TTag& tag = *Tags().GetItem(index);
        if (DataFormat() == dconHex) {
            uint8_t high = 0;
            uint8_t low = 0;
            // In hex format each channel takes four digits, high byte first. The cast to short
            // makes the number signed: "FFFF" is 65535 and becomes -1, "7FFF" stays 32767.
            const bool valid = data.size() >= 4 && DCONHexByte(data.substr(0, 2), high) && DCONHexByte(data.substr(2, 2), low);
            // The digits are consumed even when they are bad, so the next channel stays aligned
            // and a short tail ends the loop.
            data.erase(0, std::min<size_t>(4, data.size()));
            if (valid)
                StoreValue(tag, Variant(static_cast<short>(high << 8 | low)));
            else
                MarkNotDelivered(tag);
            continue;
        }
        // In real format the sign also separates the channels. From "+1.5-0.25" the sign is taken
        // off, "1.5" is cut out up to the next sign, and "-0.25" remains for the next tag.
        const bool negative = data[0] == '-';
        data.erase(0, 1);
        const size_t end = data.find_first_of("+-");
        const std::string text = data.substr(0, end);
        // Without a further sign this was the last number, and emptying data ends the loop.
        data.erase(0, end == std::string::npos ? data.size() : end);
        double value = 0;
        if (DCONReal(text, value))
            StoreValue(tag, Variant(negative ? -value : value));
        else
            MarkNotDelivered(tag);
    }
    // An answer with fewer values than channels leaves the remaining tags without data; index
    // carries on from where decoding stopped.
    for (; index < Tags().Count(); ++index)
        MarkNotDelivered(*Tags().GetItem(index));
    return true;
}

void TI7017Device::SetBlockQuality(TDCONBlock*, uint16_t quality)
{
    for (int i = 0; i < Tags().Count(); ++i)
        Tags().GetItem(i)->SetQuality(quality);
}

void TI7017Device::AssignVariant(const TDCONDevice& source)
{
    // A source of another device class fails the cast and leaves the variant as it was.
    if (const auto* device = dynamic_cast<const TI7017Device*>(&source))
        FI7017 = device->FI7017;
}

void TI7017Device::SaveVariant(TXmlNode node) const
{
    SetNodeAttribute(node, "format", static_cast<int>(DataFormat()));
    // The enumerators are stored as plain integers and cast back in LoadVariant, so renumbering
    // them would change the meaning of saved settings.
    SetNodeAttribute(node, "moduletype", static_cast<int>(FI7017));
}

void TI7017Device::LoadVariant(TXmlNode node)
{
    FI7017 = static_cast<TI7017Type>(GetRangedAttribute(node, "moduletype", I7017CRF, I7017CRF, I7017Z20));
    SetDataFormat(static_cast<TDCONFormat>(GetRangedAttribute(node, "format", dconReal, dconReal, dconHex)));
}

// ---- I-7043 ----

TI7043Device::TI7043Device() { SetDeviceType(dtI7043); }

void TI7043Device::AddOutput(int channel, TTagAccessType access)
{
    AddUserTag(FDOGroup, DCONNumbered("DO", channel), VT_BOOL, false, access, "Дискретный выход №" + std::to_string(channel));
}

void TI7043Device::CreateModule()
{
    // The group is kept because SetI7043 adds outputs to it later.
    FDOGroup = AddUserGroup("DO");
    // A new module's outputs are only shown; a client may switch them once
    // the user opens them for writing (a loaded file keeps its own rights).
    for (int n = 1; n <= I7043Outputs(FI7043); ++n)
        AddOutput(n, atRead);
    AddReadBlock("DI", dcReadOutputs);
}

void TI7043Device::SetI7043(TI7043Type type)
{
    if (type == FI7043)
        return;
    const int wanted = I7043Outputs(type);
    // Works only at the end of the list, so the remaining outputs keep their positions and bits.
    // Going from 13 to 16 adds numbers 14, 15 and 16; going back removes the last three.
    for (int n = Tags().Count() + 1; n <= wanted; ++n)
        AddOutput(n, atFull); // outputs a variant adds take the default access
    while (Tags().Count() > wanted)
        RemoveTag(Tags().GetItem(Tags().Count() - 1));
    FI7043 = type;
}

void TI7043Device::CreateBlockTags()
{
    TGroup* group = MakeBlocksGroup("Блок опроса");
    if (ReadBlocks().Count() > 0 && ReadBlock(0)->EnableOPC())
        AddBlockTags(group, ReadBlock(0));
}

std::string TI7043Device::GetReadCommand(const TDCONBlock&) { return "@" + Address(); }

std::string TI7043Device::GetWriteCommand(const TDCONBlock&)
{
    char digits[5];
    // FDO has 16 bits and so never needs more than four digits. Outputs 1 and 3 on make FDO 5,
    // sent as "0005".
    std::snprintf(digits, sizeof digits, "%04X", FDO);
    return "@" + Address() + digits;
}

void TI7043Device::ShowOutputs()
{
    // Bit i belongs to the tag at position i; the limit of 16 is the width of FDOState.
    for (int i = 0; i < Tags().Count() && i < 16; ++i)
        StoreValue(*Tags().GetItem(i), Variant(((FDOState >> i) & 1) != 0));
}

bool TI7043Device::ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality)
{
    if (RejectFirstChar(answer, '>', quality))
        return false;
    if (block.Cmd() == dcSetOutputs) {
        // The states come from the command, not from the answer's data. A rejected answer returns
        // earlier and leaves FDOState alone.
        FDOState = FDO;
        ShowOutputs();
        return true;
    }
    const std::string data = AnswerData(answer);
    uint8_t high = 0;
    uint8_t low = 0;
    if (data.size() >= 4 && DCONHexByte(data.substr(0, 2), high) && DCONHexByte(data.substr(2, 2), low)) {
        // The first pair of digits is the high byte: "1001" gives 0x1001, which switches on DO01
        // (bit 0) and DO13 (bit 12).
        FDOState = static_cast<uint16_t>(high << 8 | low);
        ShowOutputs();
    } else {
        for (int i = 0; i < Tags().Count(); ++i)
            MarkNotDelivered(*Tags().GetItem(i));
    }
    return true;
}

void TI7043Device::SetBlockQuality(TDCONBlock*, uint16_t quality)
{
    for (int i = 0; i < Tags().Count(); ++i)
        Tags().GetItem(i)->SetQuality(quality);
}

void TI7043Device::MakeWriteBlocks()
{
    // One command sets every output, so the ones nobody wrote must carry their last known state.
    // With FDOState 5, writing DO01 off and DO02 on gives 5, then 4, then 6.
    FDO = FDOState;
    std::vector<TTag*> outputs;
    for (int i = 0; i < WriteTags().Count(); ++i) {
        TTag* tag = WriteTags().GetItem(i);
        const int position = TagPosition(Tags(), tag);
        if (position < 0 || position >= 16)
            continue;
        try {
            const bool on = tag->WriteValue().AsBoolean();
            FDO = static_cast<uint16_t>(on ? FDO | 1u << position : FDO & ~(1u << position));
            // Reached only if the conversion did not throw, so a refused tag neither changes FDO
            // nor joins the block.
            outputs.push_back(tag);
        } catch (const std::exception&) {
            // A value that is no flag is refused: its result stays E_FAIL.
        }
    }
    // The requests are dropped here whether or not they were accepted; outputs holds the tags that
    // go on.
    WriteTags().Clear();
    if (!outputs.empty())
        AddWriteBlock(dcSetOutputs, outputs);
}

void TI7043Device::AssignVariant(const TDCONDevice& source)
{
    if (const auto* device = dynamic_cast<const TI7043Device*>(&source))
        FI7043 = device->FI7043;
}

void TI7043Device::SaveVariant(TXmlNode node) const { SetNodeAttribute(node, "moduletype", static_cast<int>(FI7043)); }

void TI7043Device::LoadVariant(TXmlNode node)
{
    FI7043 = static_cast<TI7043Type>(GetRangedAttribute(node, "moduletype", tI7043, tI7042, tI7043));
}

} // namespace quarn
