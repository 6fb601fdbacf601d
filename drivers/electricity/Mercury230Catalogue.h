#pragma once
// The Mercury 230 dictionary: 626 request blocks, 1593 parameters in 40
// groups. Built once per process on first use and shared, read-only, by
// every Mercury 230 device.
#include "drivers/electricity/ElectricCounter.h"

namespace quarn {

// The rows the driver itself needs, by role.
struct TMercury230Rows {
    int Test = -1;
    int Open = -1;
    int Close = -1;
    int Fix = -1;
    int CorrectTime = -1;
    int PowerCmd = -1;
    int Archive = -1;
    int A = -1;            // 08h 12h: meter constant, profile kept, memory 3
    int KiKu = -1;         // 08h 02h: transformer ratios
    int Version = -1;      // 08h 03h
    int EnergyOffset = -1; // 08h 13h: profile pointer, overflow, last record, Ti
    int PowerLoss = -1;    // 08h 1Eh
    int CurrTime = -1;     // 04h 00h
};

// The full names the permanent tags are bound to.
struct TMercury230PermanentNames {
    std::string A, EnableArchive, Memory3, Version, Ki, Ku, Ti, EnergyTime, EnergyOffset, EnergyOverflow, PowerLoss,
        CurrTime;
};

const TMercuryCatalogue& Mercury230Catalogue();
const TMercury230Rows& Mercury230Rows();
const TMercury230PermanentNames& Mercury230PermanentNames();

} // namespace quarn
