/*
 * Keeps the settings of one register tag and turns them into text, into stored attributes and
 * back. The value type, which comes from the base class, decides much of this: it fixes the
 * register count for most types and, together with the space, decides whether an address carries a
 * bit number. Typed text raises on bad input, while loading replaces bad numbers with defaults and
 * notes only bad addresses. Cloning is a fresh tag followed by Assign, so a new field has to be
 * added to Assign, SaveSettings and LoadSettings together.
 */
#include "drivers/modbus/ModbusRegister.h"

#include "foundation/SettingsAttributes.h"
#include "platform/Exception.h"
#include "platform/Formats.h"

#include <algorithm>

namespace quarn {

// A gateway holds hundreds of thousands of these: one byte more and each
// takes a 160-byte heap chunk instead of 144.
static_assert(sizeof(TModbusRegister) <= 136, "a Modbus register tag outgrew its 144-byte heap chunk");

// A plant holds hundreds of thousands of registers: keep one in malloc's
// 192-byte chunk (the size plus malloc's 8-byte header, rounded to 16).
static_assert(sizeof(TModbusRegister) <= 184, "a Modbus register outgrew its heap chunk");

namespace {

// Clamps typed bit numbers and is the default end of a bit field.
constexpr uint8_t kHighestBit = 15;

// In these two spaces an address names a 16-bit register, so a boolean also needs a bit number; in
// the other two the address is itself the bit.
bool IsRegisterSpace(TModbusSpaceType space) { return space == msRHR || space == msRIR; }

// The registers a value type always takes; 0 for types whose size is a setting.
int TypeRegisters(VARTYPE type, bool unixTime)
{
    // Zero can mark "not fixed" because no fixed type takes zero registers; RegsCount and
    // SetRegsCount test for it.
    switch (type) {
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 1;
    case VT_I4:
    case VT_R4:
    case VT_UI4: return 2;
    case VT_DATE: return unixTime ? 2 : 4;
    case VT_R8:
    case VT_I8: return 4;
    default: return 0;
    }
}

uint16_t TextToAddress(const std::string& text)
{
    // Read as 64 bits so that 65536 is rejected here and does not wrap to 0 in the cast below.
    const int64_t value = StrToInt64(text);
    if (value < 0 || value > 0xFFFF)
        throw EConvertError("'" + text + "' is not a Modbus address (0..65535)");
    return static_cast<uint16_t>(value);
}

uint8_t TextToBit(const std::string& text)
{
    const int64_t value = StrToInt64(text);
    if (value < 0)
        throw EConvertError("'" + text + "' is not a bit number");
    // The clamp comes before the narrowing: 300 becomes 15, where a bare cast would give 44.
    return static_cast<uint8_t>(std::min<int64_t>(value, kHighestBit));
}

uint8_t GetByteAttribute(TXmlAttributes& attributes, const char* name, uint8_t defaultValue)
{
    return static_cast<uint8_t>(GetRangedAttribute(attributes, name, defaultValue, 0, 0xFF));
}

uint16_t GetWordAttribute(TXmlAttributes& attributes, const char* name, uint16_t defaultValue)
{
    return static_cast<uint16_t>(GetRangedAttribute(attributes, name, defaultValue, 0, 0xFFFF));
}

} // namespace

TModbusRegister::TModbusRegister() = default;

void TModbusRegister::NoteAddressFault(TXmlAttributes& a, const char* name, uint16_t taken) const
{
    // The address taken is the default here, so a missing attribute compares as in range and is
    // not reported.
    const int64_t stored = GetNodeAttribute(a, name, int64_t(taken));
    if (stored < 0 || stored > 0xFFFF)
        NoteLoadFault(a, std::string("адрес ") + name + "=" + GetNodeAttribute(a, name, std::string()) +
                             " вне диапазона 0..65535, взят " + std::to_string(taken));
}

int TModbusRegister::RegsCount() const
{
    const int fixed = TypeRegisters(vType(), UnixTime());
    return fixed ? fixed : FRegsCount;
}

void TModbusRegister::SetRegsCount(int count)
{
    // A boolean takes one register or one bit, never a stored count.
    if (vType() == VT_BOOL) {
        // RegsCount still answers 1 for a boolean, because the type decides before this field is
        // looked at.
        FRegsCount = 0;
        return;
    }
    const int fixed = TypeRegisters(vType(), UnixTime());
    FRegsCount = fixed ? fixed : count;
}

std::string TModbusRegister::AddrToString(bool writable) const
{
    const uint16_t addr = writable ? FWriteAddr : FAddr;
    if (vType() == VT_BOOL && IsRegisterSpace(FSpaceType)) {
        const uint8_t bit = writable ? FWriteBitAddr : FBitAddr;
        return std::to_string(addr) + "." + std::to_string(bit);
    }
    return std::to_string(addr);
}

void TModbusRegister::StringToAddr(const std::string& text, bool writable)
{
    // Both parts are parsed into locals first, so a throw leaves the tag's address and bit
    // unchanged. Text without a dot sets the bit to 0. For a boolean in a register space "40.3"
    // gives 40 and 3, and "40.20" gives 40 and 15.
    uint16_t addr = 0;
    uint8_t bit = 0;
    const size_t dot = text.find('.');
    if (vType() == VT_BOOL && IsRegisterSpace(FSpaceType) && dot != std::string::npos) {
        addr = TextToAddress(text.substr(0, dot));
        bit = TextToBit(text.substr(dot + 1));
    } else {
        addr = TextToAddress(text);
    }
    (writable ? FWriteAddr : FAddr) = addr;
    (writable ? FWriteBitAddr : FBitAddr) = bit;
}

std::string TModbusRegister::AddressString() const
{
    // The texts are compared, not the fields, so a differing write bit shows only where bits are
    // printed: "40.3/40.5" for a boolean register, but plain "40" for a number.
    const std::string read = AddrToString(false);
    const std::string write = AddrToString(true);
    return read == write ? read : read + "/" + write;
}

std::string TModbusRegister::RegsCountString() const { return std::to_string(RegsCount()); }

std::string TModbusRegister::CommandString() const
{
    switch (FSpaceType) {
    case msRC: return "READ COILS (0x01)";
    case msRDI: return "READ DISCRETE INPUTS (0x02)";
    case msRHR: return "READ HOLD REGS (0x03)";
    case msRIR: return "READ INPUT REGS (0x04)";
    }
    return {};
}

std::string TModbusRegister::DataFormatString() const { return ModbusFormatText(FDataFormat); }

std::string TModbusRegister::BitsString() const
{
    return std::to_string(FFirstBit) + " .. " + std::to_string(FLastBit);
}

bool TModbusRegister::OnlyForRead() const { return AccessType() == atRead; }

std::string TModbusRegister::vTypeString() const
{
    if (vType() == VT_BSTR)
        return FStringType == mstUnicode ? "String (Unicode)" : "String (ASCII)";
    return TTag::vTypeString();
}

void TModbusRegister::Assign(const TTag& source)
{
    // The check precedes any change, so a wrong source leaves this tag intact. A source of a
    // derived class passes it.
    const auto* other = dynamic_cast<const TModbusRegister*>(&source);
    if (!other)
        throw EConvertError("Invalid class typecast: a Modbus register copies only a Modbus register");
    if (other == this)
        return;
    TTag::Assign(source);
    FAddr = other->FAddr;
    FBitAddr = other->FBitAddr;
    FWriteAddr = other->FWriteAddr;
    FWriteBitAddr = other->FWriteBitAddr;
    FSplitAddres = other->FSplitAddres;
    FSpaceType = other->FSpaceType;
    FDataFormat = other->FDataFormat;
    // The setter looks at this tag's own type, so it has to run after the base part is assigned.
    SetRegsCount(other->RegsCount());
    FEnableBits = other->FEnableBits;
    FFirstBit = other->FFirstBit;
    FLastBit = other->FLastBit;
    FStringType = other->FStringType;
}

std::unique_ptr<TTag> TModbusRegister::CloneSelf() const
{
    // Creates exactly this class: a derived class needs its own override to be cloned as itself.
    auto clone = std::make_unique<TModbusRegister>();
    clone->Assign(*this);
    return clone;
}

void TModbusRegister::SaveSettings(TXmlNode node) const
{
    TTag::SaveSettings(node);
    SetNodeAttribute(node, "addr", static_cast<int>(FAddr));
    SetNodeAttribute(node, "baddr", static_cast<int>(FBitAddr));
    SetNodeAttribute(node, "waddr", static_cast<int>(FWriteAddr));
    SetNodeAttribute(node, "wbaddr", static_cast<int>(FWriteBitAddr));
    SetNodeAttribute(node, "splitaddr", FSplitAddres);
    SetNodeAttribute(node, "size", FRegsCount);
    // Enumerations are stored as plain numbers, so renumbering one would change the meaning of
    // settings already saved.
    SetNodeAttribute(node, "format", static_cast<int>(FDataFormat));
    SetNodeAttribute(node, "space", static_cast<int>(FSpaceType));
    SetNodeAttribute(node, "enbits", FEnableBits);
    SetNodeAttribute(node, "firstbit", static_cast<int>(FFirstBit));
    SetNodeAttribute(node, "lastbit", static_cast<int>(FLastBit));
    SetNodeAttribute(node, "stype", static_cast<int>(FStringType));
}

void TModbusRegister::LoadSettings(TXmlNode node, TXmlAttributes& a)
{
    TTag::LoadSettings(node, a);
    // Numbers outside a field's range come from a damaged file: they read
    // as the default, like a missing attribute.
    FAddr = GetWordAttribute(a, "addr", 0);
    NoteAddressFault(a, "addr", FAddr);
    FBitAddr = GetByteAttribute(a, "baddr", 0);
    FSplitAddres = GetNodeAttribute(a, "splitaddr", false);
    // The write address is saved in either case but counts only with this flag set. The read
    // address must be loaded by now, as it is the fallback: with addr 40 and no waddr, writes go
    // to 40.
    if (FSplitAddres) {
        FWriteAddr = GetWordAttribute(a, "waddr", FAddr);
        NoteAddressFault(a, "waddr", FWriteAddr);
        FWriteBitAddr = GetByteAttribute(a, "wbaddr", FBitAddr);
    } else {
        FWriteAddr = FAddr;
        FWriteBitAddr = FBitAddr;
    }
    // Stored directly, past SetRegsCount; for types of fixed size RegsCount does not look at it.
    FRegsCount = GetRangedAttribute(a, "size", 1, 0, 0xFFFF);
    FDataFormat = static_cast<TModbusFormat>(GetRangedAttribute(a, "format", mf_1032, mf_None, mf_76543210));
    FSpaceType = static_cast<TModbusSpaceType>(GetRangedAttribute(a, "space", msRHR, msRC, msRIR));
    FEnableBits = GetNodeAttribute(a, "enbits", false);
    FFirstBit = GetByteAttribute(a, "firstbit", 0);
    FLastBit = GetByteAttribute(a, "lastbit", kHighestBit);
    FStringType = static_cast<TModbusStringType>(GetRangedAttribute(a, "stype", mstASCII, mstASCII, mstUnicode));
}

} // namespace quarn
