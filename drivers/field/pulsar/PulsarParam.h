#pragma once
// One row of a Pulsar counter's parameter table, bound to the blocks of its
// device.
#include "platform/Variant.h"

#include <cstdint>
#include <string>

namespace quarn {

class TPulsarBlock;

class TPulsarParam {
public:
    const std::string& GroupName() const { return FGroupName; }
    const std::string& IntName() const { return FIntName; }
    const std::string& FullName() const { return FFullName; }
    void SetGroupName(std::string name)
    {
        FGroupName = std::move(name);
        FFullName = FGroupName + "." + FIntName;
    }
    void SetIntName(std::string name)
    {
        FIntName = std::move(name);
        FFullName = FGroupName + "." + FIntName;
    }

    // The channel number, bit number or clock field (-1: date and time).
    int32_t Index = 0;
    std::string Description;
    TPulsarBlock* ReadBlock = nullptr;
    TPulsarBlock* WriteBlock = nullptr; // nullptr: cannot be written
    VARTYPE vType = VT_EMPTY;
    bool ReadOnly = false;
    bool EnableCorrection = false;

private:
    std::string FGroupName;
    std::string FIntName;
    std::string FFullName = ".";
};

} // namespace quarn
