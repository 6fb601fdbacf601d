#pragma once
// The SET family's dictionary of request blocks and parameters, one per
// model. Each is built once per process on first use and shared, read-only,
// by every meter of that model.
#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/SetFamilyModels.h"

#include <array>

namespace quarn {

// The rows the driver itself needs, by role; -1 where the model has none.
struct TSetFamilyRows {
    int Test = -1;
    int Open = -1;
    int Close = -1; // never sent
    int Fix = -1;
    int CorrectTime = -1;
    int ArchiveRead = -1; // 06h: the power-profile memory, never polled
    int A = -1;    // 08h 12h: meter variant and constant
    int KnKi = -1; // 08h 02h: transformer ratios
    std::array<int, 3> Ti{-1, -1, -1};      // 08h 06h: integration time per profile array
    std::array<int, 3> Pointer{-1, -1, -1}; // 08h 04h: slice start and memory pointer per array
};

// The full names the permanent tags are bound to; empty where the model has
// no such parameter.
struct TSetFamilyPermanentNames {
    std::string A, Kn, Ki;
    std::array<std::string, 3> Ti, EnergyTime, EnergyOffset;
};

struct TSetFamilyTables {
    TMercuryCatalogue Catalogue;
    TSetFamilyRows Rows;
    TSetFamilyPermanentNames Names;
};

// The tables of a model of the family; the device type must be one of 25..40.
const TSetFamilyTables& SetFamilyTables(TDeviceType type);

} // namespace quarn
