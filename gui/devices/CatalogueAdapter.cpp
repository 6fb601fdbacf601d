/*
 * Copies the parameter rows of each driver into one flat catalogue and finds rows in it again.
 * Each MakeCatalogue overload walks the device's groups in table order, turns the rows into
 * catalogue entries through Row and adds them; BindToCatalogue then picks the entry for a tag.
 * Lookups return pointers into the catalogue's own vector, so they hold only while the catalogue
 * lives and no further Add is made.
 */
#include "gui/devices/CatalogueAdapter.h"

#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Mercury20x.h"
#include "drivers/field/pulsar/PulsarDevice.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "drivers/field/wake/WAKEDevice.h"

#include <algorithm>

namespace quarn {

void TParamCatalogue::AddGroup(const std::string& name)
{
    // A linear search keeps each name once, in order of first appearance, so Add may call this for
    // every row.
    if (std::find(FGroups.begin(), FGroups.end(), name) == FGroups.end())
        FGroups.push_back(name);
}

void TParamCatalogue::Add(TCatalogueParam param)
{
    // Must come before the move below, which may leave param.Group empty.
    AddGroup(param.Group);
    FParams.push_back(std::move(param));
}

std::vector<const TCatalogueParam*> TParamCatalogue::ParamsOf(const std::string& group) const
{
    std::vector<const TCatalogueParam*> list;
    for (const TCatalogueParam& param : FParams)
        if (param.Group == group)
            list.push_back(&param);
    return list;
}

const TCatalogueParam* TParamCatalogue::Find(const std::string& fullName) const
{
    for (const TCatalogueParam& param : FParams)
        if (param.FullName == fullName)
            return &param;
    return nullptr;
}

const TCatalogueParam* TParamCatalogue::First() const { return FParams.empty() ? nullptr : &FParams.front(); }

namespace {

template <class TRowPointer>
TCatalogueParam Row(TRowPointer row, std::string group, std::string name, std::string fullName,
                    std::string description, VARTYPE type, bool writable)
{
    TCatalogueParam param;
    param.Group = std::move(group);
    param.Name = std::move(name);
    param.FullName = std::move(fullName);
    param.Description = std::move(description);
    param.Type = type;
    param.Writable = writable;
    // Only a default made from the writable flag; an overload that knows the exact access
    // overwrites it afterwards.
    param.Access = writable ? atFull : atRead;
    // std::any keeps the exact pointer type, const included, so CatalogueRow must ask for that
    // same type: a row stored as const TPulsarParam* is not found as TPulsarParam*.
    param.Row = row;
    return param;
}

// Every group of the device in table order, each row made by ToParam.
template <class TDeviceClass, class TToParam>
TParamCatalogue CatalogueOf(const TDeviceClass& device, TToParam toParam)
{
    TParamCatalogue catalogue;
    for (const std::string& group : device.ParamsGroups()) {
        // Named before its rows are added, so a group without rows still appears in Groups().
        catalogue.AddGroup(group);
        for (const auto& row : device.GetParamsList(group))
            catalogue.Add(toParam(row));
    }
    return catalogue;
}

} // namespace

TParamCatalogue MakeCatalogue(const TPulsarDevice& device)
{
    return CatalogueOf(device, [](const TPulsarParam* row) {
        TCatalogueParam param =
            Row(row, row->GroupName(), row->IntName(), row->FullName(), row->Description, row->vType, !row->ReadOnly);
        param.Correction = row->EnableCorrection;
        return param;
    });
}

TParamCatalogue MakeCatalogue(const TPulsarModbusCounter& device)
{
    return CatalogueOf(device, [](const TPulsarModbusParam* row) {
        return Row(row, row->GroupName, row->IntName, row->FullName, row->Description, row->vType, !row->ReadOnly);
    });
}

TParamCatalogue MakeCatalogue(const TVKT7Device& device)
{
    return CatalogueOf(device, [](TVKT7Param* row) {
        return Row(row, row->GroupName(), row->IntName(), row->FullName(), row->Description(), row->vType(),
                   !row->ReadOnly());
    });
}

TParamCatalogue MakeCatalogue(const TWAKEDevice& device)
{
    // The parameter lists here hold pairs of name and row, and the shown name comes from the pair,
    // so this overload walks the groups itself instead of using CatalogueOf.
    TParamCatalogue catalogue;
    for (const std::string& group : device.ParamsGroups()) {
        catalogue.AddGroup(group);
        for (const auto& [name, row] : device.Params().GetParamsList(group)) {
            // A parameter is written through its write block; without one it is read only.
            TCatalogueParam param =
                Row(row, row->GroupName(), name, row->FullName(), row->Description(), row->Type(), row->WriteBlock());
            param.Scale = row->Scale();
            catalogue.Add(std::move(param));
        }
    }
    return catalogue;
}

TParamCatalogue MakeCatalogue(const TElectricCounter& device)
{
    return CatalogueOf(device, [](const TMercuryParam* row) {
        return Row(row, row->GroupName, row->IntName, row->FullName, row->Description, row->vType, !row->ReadOnly);
    });
}

TParamCatalogue MakeCatalogue(const TMercury20x& device)
{
    return CatalogueOf(device, [](const TMerc200Param* row) {
        TCatalogueParam param = Row(row, row->GroupName(), row->IntName(), row->FullName(), row->Description(),
                                    row->vType(), row->Access() != atRead);
        // Row gives atFull to everything other than atRead; the row's own access is put back so
        // that a narrower one is not widened.
        param.Access = row->Access();
        return param;
    });
}

TCatalogueBinding BindToCatalogue(const TParamCatalogue& catalogue, const std::string& internalName,
                                  const std::string& tagDescription)
{
    // The result points into the catalogue, which therefore has to outlive it.
    TCatalogueBinding binding;
    binding.Param = catalogue.Find(internalName);
    binding.Found = binding.Param != nullptr;
    binding.Description = tagDescription;
    // After a miss Param is usually set all the same, so only Found tells a real match from the
    // fallback. With an empty table Param stays nullptr and the tag keeps its own description.
    if (!binding.Found) {
        binding.Param = catalogue.First();
        if (binding.Param)
            binding.Description = binding.Param->Description;
    }
    return binding;
}

} // namespace quarn
