/*
 * Constructs the SPBus device models and builds the parameter dictionary behind each one. Every
 * constructor hands its class's SharedDictionary to the TSpBusDevice base and then sets the device
 * type. The dictionary is a function-local static, so the first device of a model, or an earlier
 * direct call, triggers the build from the catalogue, and later calls return the same object. No
 * call order between models is needed.
 */
#include "drivers/spbus/SpBusModels.h"

namespace quarn {

// SharedDictionary runs before the base exists, which works only because it is static and touches
// no member; the type is set in the body, once the base is complete.
TSPG761::TSPG761() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPG761); }

const TSpBusDictionary& TSPG761::SharedDictionary()
{
    // The language runs this initialiser once even if several threads arrive together; if the
    // build throws, nothing is kept and the next call tries again.
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPG761Catalogue());
    return dictionary;
}

TSPG761_1::TSPG761_1() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPG761_1); }

const TSpBusDictionary& TSPG761_1::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPG761_1Catalogue());
    return dictionary;
}

TSPG762::TSPG762() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPG762); }

const TSpBusDictionary& TSPG762::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPG762Catalogue());
    return dictionary;
}

TSPG762_1::TSPG762_1() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPG762_1); }

const TSpBusDictionary& TSPG762_1::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPG762_1Catalogue());
    return dictionary;
}

TSPG763::TSPG763() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPG763); }

const TSpBusDictionary& TSPG763::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPG763Catalogue());
    return dictionary;
}

TSPG763_1::TSPG763_1() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPG763_1); }

const TSpBusDictionary& TSPG763_1::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPG763_1Catalogue());
    return dictionary;
}

TSPT961::TSPT961() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPT961); }

const TSpBusDictionary& TSPT961::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPT961Catalogue());
    return dictionary;
}

TSPT961M::TSPT961M() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPT961M); }

const TSpBusDictionary& TSPT961M::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPT961MCatalogue());
    return dictionary;
}

TSPT961_1M::TSPT961_1M() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPT961_1M); }

const TSpBusDictionary& TSPT961_1M::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPT961_1MCatalogue());
    return dictionary;
}

TSPT962::TSPT962() : TSpBusDevice(SharedDictionary()) { SetDeviceType(dtSPT962); }

const TSpBusDictionary& TSPT962::SharedDictionary()
{
    static const TSpBusDictionary dictionary = BuildSpBusDictionary(SPT962Catalogue());
    return dictionary;
}

} // namespace quarn
