#pragma once
// One view of the drivers' parameter tables for the tag editors that pick a
// parameter by group and name (Pulsar, Pulsar over Modbus, VKT-7, RT-2010,
// the Mercury 230 and SET families, the Mercury 200 family). Each driver
// keeps its own row type; the adapter copies what an editor shows and keeps
// a pointer to the driver's row for binding the tag.
#include "engine/Tag.h"
#include "platform/Variant.h"

#include <any>
#include <string>
#include <vector>

namespace quarn {

class TElectricCounter;
class TMercury20x;
class TPulsarDevice;
class TPulsarModbusCounter;
class TVKT7Device;
class TWAKEDevice;

struct TCatalogueParam {
    std::string Group;
    std::string Name;     // shown in the parameter list
    std::string FullName; // "group.name": what a tag stores as its internal name
    std::string Description;
    VARTYPE Type = VT_EMPTY;
    // The access a tag takes from the row; a row that cannot be written
    // locks the editor's access list on "Только чтение".
    TTagAccessType Access = atRead;
    bool Writable = false;
    bool Correction = false; // a correction offset may be added (Pulsar)
    bool Scale = false;      // raw values may be scaled (RT-2010)
    // The driver's row, as its table gives it: const TPulsarParam*,
    // const TPulsarModbusParam*, TVKT7Param*, TParam* (WAKE),
    // const TMercuryParam*, const TMerc200Param*.
    std::any Row;
};

class TParamCatalogue {
public:
    void AddGroup(const std::string& name);
    void Add(TCatalogueParam param);

    // The groups in table order.
    const std::vector<std::string>& Groups() const { return FGroups; }
    // A group's parameters in table order.
    std::vector<const TCatalogueParam*> ParamsOf(const std::string& group) const;
    // The first row of exactly that full name; nullptr when none.
    const TCatalogueParam* Find(const std::string& fullName) const;
    // The table's first row; nullptr for an empty table.
    const TCatalogueParam* First() const;
    int Count() const { return static_cast<int>(FParams.size()); }
    const std::vector<TCatalogueParam>& Params() const { return FParams; }

private:
    std::vector<std::string> FGroups;
    std::vector<TCatalogueParam> FParams;
};

// The driver's own row behind a catalogue row (RowPointer as listed at
// Row); nullptr when the row is of another type.
template <class RowPointer>
RowPointer CatalogueRow(const TCatalogueParam& param)
{
    const RowPointer* row = std::any_cast<RowPointer>(&param.Row);
    return row ? *row : nullptr;
}

// The tables of the drivers, as they stand in the device now.
TParamCatalogue MakeCatalogue(const TPulsarDevice& device);
TParamCatalogue MakeCatalogue(const TPulsarModbusCounter& device);
TParamCatalogue MakeCatalogue(const TVKT7Device& device);
TParamCatalogue MakeCatalogue(const TWAKEDevice& device);
TParamCatalogue MakeCatalogue(const TElectricCounter& device);
TParamCatalogue MakeCatalogue(const TMercury20x& device);

// Which row an editor opens on for a tag: the row of the tag's internal
// name; when there is none, the table's first row, and the tag then takes
// that row's description.
struct TCatalogueBinding {
    const TCatalogueParam* Param = nullptr; // nullptr only for an empty table
    bool Found = false;
    std::string Description; // what the tag's description becomes
};
TCatalogueBinding BindToCatalogue(const TParamCatalogue& catalogue, const std::string& internalName,
                                  const std::string& tagDescription);

} // namespace quarn
