#pragma once
// The СПТ 961 flow computer, modifications 1 and 2 ("spt961_1").
#include "drivers/spbus/SpBusCatalogue.h"
#include "drivers/spbus/SpBusDevice.h"

namespace quarn {

inline constexpr TDeviceKindId dtSPT961_1{8, "spt961_1"};

const TSpBusCatalogue& SPT961_1Catalogue();

class TSPT961_1 : public TSpBusDevice {
public:
    TSPT961_1();
    // Built once per process, shared by every device of the model.
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПТ 961 мод. 1,2"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPT961_1>(); }
};

} // namespace quarn
