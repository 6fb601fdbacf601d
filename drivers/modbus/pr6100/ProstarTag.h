#pragma once
// A parameter of the PR6100 converter picked from its table.
#include "drivers/modbus/ModbusRegister.h"

namespace quarn {

class TProstarTag : public TModbusRegister {
public:
    // No parameter chosen yet (0xFFFF).
    TProstarTag();
    // "D-10", "P0.05", "PA.06".
    std::string AddressString() const override;
    std::unique_ptr<TTag> CloneSelf() const override;
};

} // namespace quarn
