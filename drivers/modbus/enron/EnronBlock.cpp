/*
 * Carries a block's point size through copying, saving and loading on top of the generic block
 * settings, so that blocks rebuilt from either source count points of the same size.
 */
#include "drivers/modbus/enron/EnronBlock.h"

#include "foundation/SettingsAttributes.h"

namespace quarn {

void TEnronBlock::Assign(const TBlock& source)
{
    TModbusBlock::Assign(source);
    // A source of another block type leaves the present size.
    if (const auto* enron = dynamic_cast<const TEnronBlock*>(&source))
        FPointSize = enron->FPointSize;
}

void TEnronBlock::SaveSettings(TXmlNode node) const
{
    TModbusBlock::SaveSettings(node);
    SetNodeAttribute(node, "regsize", static_cast<int>(FPointSize));
}

void TEnronBlock::LoadSettings(TXmlNode node)
{
    TModbusBlock::LoadSettings(node);
    FPointSize = static_cast<uint16_t>(GetRangedAttribute(node, "regsize", 0, 0, 0xFFFF));
}

} // namespace quarn
