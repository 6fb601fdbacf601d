#pragma once
// The tag of a point-numbered device: its address is a point.
#include "drivers/modbus/ModbusRegister.h"

namespace quarn {

class TEnronTag : public TModbusRegister {
public:
    TEnronTag();
    std::unique_ptr<TTag> CloneSelf() const override;
};

} // namespace quarn
