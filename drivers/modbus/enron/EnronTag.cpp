/*
 * A point-numbered device's tag that starts with stored default periods on both channels and
 * clones itself through Assign.
 */
#include "drivers/modbus/enron/EnronTag.h"

namespace quarn {

TEnronTag::TEnronTag()
{
    SetPeriod(0, kStoredDefaultPeriod);
    SetPeriod(1, kStoredDefaultPeriod);
}

std::unique_ptr<TTag> TEnronTag::CloneSelf() const
{
    auto copy = std::make_unique<TEnronTag>();
    copy->Assign(*this);
    return copy;
}

} // namespace quarn
