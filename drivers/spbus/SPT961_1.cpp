/*
 * Ties the device class to a single dictionary, built from the model's catalogue on first use.
 */
#include "drivers/spbus/SPT961_1.h"

namespace quarn {

TSPT961_1::TSPT961_1() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPT961_1); }

const TSpBusDictionary& TSPT961_1::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPT961_1Catalogue());
    return dictionary;
}

} // namespace quarn
