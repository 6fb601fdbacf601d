#pragma once
// A block of a point-numbered device: start, end and count are points of
// PointSize registers each.
#include "drivers/modbus/ModbusBlock.h"

namespace quarn {

class TEnronBlock : public TModbusBlock {
public:
    uint16_t PointSize() const { return FPointSize; }
    void SetPointSize(uint16_t value) { FPointSize = value; }

    void Assign(const TBlock& source) override;
    // The block's settings and "regsize" (0 when missing).
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;

private:
    uint16_t FPointSize = 1;
};

} // namespace quarn
