/*
 * Keeps a block's start, end and count in step, so that the end is the start plus the count less
 * one. The setters act on read functions alone and check before they store, so an exception leaves
 * the block as it was. SetRange stores without a check. LoadSettings may bring in numbers that
 * disagree; CheckStoredRange then derives the end afresh from start and count, and has to run
 * before the range is relied on.
 */
#include "drivers/modbus/ModbusBlock.h"

#include "drivers/modbus/ModbusRequest.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Exception.h"

namespace quarn {

static_assert(sizeof(TModbusBlock) <= 152, "a Modbus block outgrew its 160-byte heap chunk");

namespace {

constexpr uint32_t kLastAddress = 0xFFFF;

void CheckCount(uint32_t count, uint16_t limit)
{
    if (count < 1)
        throw Exception("Quantity of register < 1");
    if (count > limit)
        throw Exception("Quantity of register > " + std::to_string(limit));
}

} // namespace

uint16_t TModbusBlock::CountLimit() const
{
    switch (FCmd) {
    case kModbusReadCoils:
    case kModbusReadDiscreteInputs: return kMaxReadBits;
    case kModbusReadHoldingRegisters:
    case kModbusReadInputRegisters: return kMaxReadRegisters;
    default: return 0;
    }
}

void TModbusBlock::SetStartReg(uint16_t value)
{
    if (!IsModbusReadFunction(FCmd))
        return;
    // Added in 32 bits so that the sum can pass 65535 and be caught: with a count of 10, start
    // 65526 ends at 65535 and passes, 65527 raises.
    if (uint32_t{value} + FCount - 1 > kLastAddress)
        throw Exception("Invalid start address");
    FStartReg = value;
    FEndReg = static_cast<uint16_t>(value + FCount - 1);
}

void TModbusBlock::SetEndReg(uint16_t value)
{
    if (!IsModbusReadFunction(FCmd))
        return;
    if (value + 1 == FStartReg)
        throw Exception("Quantity of register < 1");
    const auto count = static_cast<uint16_t>(value - FStartReg + 1);
    CheckCount(count, CountLimit());
    FEndReg = value;
    FCount = count;
}

void TModbusBlock::SetCount(uint16_t value)
{
    if (!IsModbusReadFunction(FCmd))
        return;
    // Comes before the address check, which subtracts 1 and so needs a count of at least 1.
    CheckCount(value, CountLimit());
    // The end is a 16-bit address: a range past 65535 would wrap round.
    if (uint32_t{FStartReg} + value - 1 > kLastAddress)
        throw Exception("Invalid start address");
    FCount = value;
    FEndReg = static_cast<uint16_t>(FStartReg + value - 1);
}

void TModbusBlock::SetRange(uint16_t start, uint16_t count)
{
    FStartReg = start;
    FCount = count;
    FEndReg = static_cast<uint16_t>(start + count - 1);
}

std::string TModbusBlock::ShortLabel() const
{
    return Name() + " (" + std::to_string(FStartReg) + " - " + std::to_string(FEndReg) + ")";
}

void TModbusBlock::Assign(const TBlock& source)
{
    TBlock::Assign(source);
    const auto* block = dynamic_cast<const TModbusBlock*>(&source);
    // A source of another block type has handed over its common settings by now; the Modbus fields
    // here stay as they were.
    if (!block)
        return;
    FStartReg = block->FStartReg;
    FEndReg = block->FEndReg;
    FCount = block->FCount;
    FCmd = block->FCmd;
    FFixed = block->FFixed;
    FEnableDublicate = block->FEnableDublicate;
}

void TModbusBlock::SaveSettings(TXmlNode node) const
{
    TBlock::SaveSettings(node);
    SetNodeAttribute(node, "startreg", static_cast<int>(FStartReg));
    SetNodeAttribute(node, "endreg", static_cast<int>(FEndReg));
    SetNodeAttribute(node, "count", static_cast<int>(FCount));
    SetNodeAttribute(node, "cmd", static_cast<int>(FCmd));
    SetNodeAttribute(node, "fixed", FFixed);
}

void TModbusBlock::LoadSettings(TXmlNode node)
{
    TBlock::LoadSettings(node);
    TXmlAttributes a(node);
    FStartReg = static_cast<uint16_t>(GetRangedAttribute(a, "startreg", 0, 0, 0xFFFF));
    FEndReg = static_cast<uint16_t>(GetRangedAttribute(a, "endreg", 0, 0, 0xFFFF));
    // A stored 0 gets through here; CheckStoredRange raises it to 1.
    FCount = static_cast<uint16_t>(GetRangedAttribute(a, "count", 1, 0, 0xFFFF));
    FCmd = static_cast<uint8_t>(GetRangedAttribute(a, "cmd", 3, 0, 0xFF));
    FFixed = GetNodeAttribute(a, "fixed", false);
}

std::string TModbusBlock::CheckStoredRange()
{
    const uint16_t limit = CountLimit();
    if (limit == 0)
        throw Exception("Недопустимая функция Modbus " + std::to_string(FCmd));
    std::string fault;
    uint32_t count = FCount;
    try {
        CheckCount(count, limit);
    } catch (const Exception& e) {
        fault = e.what();
        count = count < 1 ? 1 : limit;
    }
    // Uses the count already cut above, so both faults can apply and the first text stays.
    // Function 3, start 65530, count 200: cut to 125, then to 6, giving 65530 to 65535 and
    // "Quantity of register > 125".
    if (FStartReg + count - 1 > kLastAddress) {
        if (fault.empty())
            fault = "Invalid start address";
        count = kLastAddress - FStartReg + 1;
    }
    SetRange(FStartReg, static_cast<uint16_t>(count));
    return fault;
}

} // namespace quarn
