#pragma once
// The SET family's dictionary of request blocks and parameters, one per
// model. Each is built once per process on first use and shared, read-only,
// by every meter of that model.
#include "drivers/electricity/ElectricCounter.h"
#include "engine/DeviceType.h"

namespace quarn {

// The rows the driver itself needs, by role.
struct TSetFamilyRows {
    int Test = -1;
    int Open = -1;
    int Close = -1; // never sent
    int Fix = -1;
    int CorrectTime = -1;
};

// Catalogue of a model of the family; the device type must be one of 25..40.
const TMercuryCatalogue& SetFamilyCatalogue(TDeviceType type);
// The state rows stand at the same places in every model's catalogue.
const TSetFamilyRows& SetFamilyRows();

} // namespace quarn
