/*
 * Implements a tag that starts with no parameter chosen, shows its address as the parameter's name
 * and clones itself through Assign.
 */
#include "drivers/modbus/pr6100/ProstarTag.h"

#include "drivers/modbus/pr6100/ProstarParams.h"

namespace quarn {

TProstarTag::TProstarTag()
{
    SetAddr(0xFFFF);
    SetWriteAddr(0xFFFF);
}

std::string TProstarTag::AddressString() const { return ProstarAddressText(Addr()); }

std::unique_ptr<TTag> TProstarTag::CloneSelf() const
{
    auto copy = std::make_unique<TProstarTag>();
    copy->Assign(*this);
    return copy;
}

} // namespace quarn
