/*
 * Declares one device class per flow computer model, together with its kind id and its catalogue
 * function. The classes add no data and differ only in the constructor, the dictionary, the
 * displayed name and the type that CloneSelf makes; the rest comes from TSpBusDevice. A new model
 * needs all of these pieces, and they must name the same model, as the compiler accepts a mixed-up
 * pair.
 */
#pragma once
// The SPBus flow computers besides the СПТ 961 мод. 1,2: each model is the
// SPBus device with its own catalogue, whose dictionary is built once per
// process and shared by every device of the model.
#include "drivers/spbus/SpBusCatalogue.h"
#include "drivers/spbus/SpBusDevice.h"

namespace quarn {

// Each kind pairs a number with a text, and both differ from one model to the next, 9 to 18 here;
// a new kind must repeat neither. Being inline constexpr, they can be included from several
// sources without duplicate definitions.
inline constexpr TDeviceKindId dtSPG761{9, "spg761"};
inline constexpr TDeviceKindId dtSPG761_1{10, "spg761_1"};
inline constexpr TDeviceKindId dtSPG762{11, "spg762"};
inline constexpr TDeviceKindId dtSPG762_1{12, "spg762_1"};
inline constexpr TDeviceKindId dtSPG763{13, "spg763"};
inline constexpr TDeviceKindId dtSPG763_1{14, "spg763_1"};
inline constexpr TDeviceKindId dtSPT961{15, "spt961"};
inline constexpr TDeviceKindId dtSPT961M{16, "spt961m"};
inline constexpr TDeviceKindId dtSPT961_1M{17, "spt961_1m"};
inline constexpr TDeviceKindId dtSPT962{18, "spt962"};

// Each returns a reference, so the catalogue must outlive the call; SharedDictionary of the
// matching class reads it while building its dictionary.
const TSpBusCatalogue& SPG761Catalogue();
const TSpBusCatalogue& SPG761_1Catalogue();
const TSpBusCatalogue& SPG762Catalogue();
const TSpBusCatalogue& SPG762_1Catalogue();
const TSpBusCatalogue& SPG763Catalogue();
const TSpBusCatalogue& SPG763_1Catalogue();
const TSpBusCatalogue& SPT961Catalogue();
const TSpBusCatalogue& SPT961MCatalogue();
const TSpBusCatalogue& SPT961_1MCatalogue();
const TSpBusCatalogue& SPT962Catalogue();

class TSPG761 : public TSpBusDevice {
public:
    TSPG761();
    // The returned reference stays good until the process's statics are destroyed, so devices may
    // come and go without affecting it.
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПГ 761"; }
    // The class names itself here; with another model's name a copy would come out as the wrong
    // model. A class derived from this one has to override it again for the same reason.
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPG761>(); }
};

class TSPG761_1 : public TSpBusDevice {
public:
    TSPG761_1();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПГ 761 мод. 1,2"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPG761_1>(); }
};

class TSPG762 : public TSpBusDevice {
public:
    TSPG762();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПГ 762"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPG762>(); }
};

class TSPG762_1 : public TSpBusDevice {
public:
    TSPG762_1();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПГ 762 мод. 1,2"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPG762_1>(); }
};

class TSPG763 : public TSpBusDevice {
public:
    TSPG763();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПГ 763"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPG763>(); }
};

class TSPG763_1 : public TSpBusDevice {
public:
    TSPG763_1();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПГ 763 мод. 1,2"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPG763_1>(); }
};

class TSPT961 : public TSpBusDevice {
public:
    TSPT961();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПТ 961"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPT961>(); }
};

class TSPT961M : public TSpBusDevice {
public:
    TSPT961M();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПТ 961М"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPT961M>(); }
};

class TSPT961_1M : public TSpBusDevice {
public:
    TSPT961_1M();
    static const TSpBusDictionary& SharedDictionary();

    // This name is spelled without a space after the letters, unlike "СПТ 961М", so code that
    // compares names must use the exact text.
    std::string GetDeviceTypeString() const override { return "СПТ961, мод 1М/2М"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPT961_1M>(); }
};

class TSPT962 : public TSpBusDevice {
public:
    TSPT962();
    static const TSpBusDictionary& SharedDictionary();

    std::string GetDeviceTypeString() const override { return "СПТ962"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSPT962>(); }
};

} // namespace quarn
