/*
 * Sets up the shared catalogue editor for two families of meter tags. Each builder fills a
 * TCatalogueEditorKind with callbacks and passes it to BuildCatalogueTagEditor: Catalogue lists
 * the meter's parameters, InternalName tells which one the tag holds, and Bind writes a row's name
 * and type into the tag. They differ in access and scaling: the first fixes access by the row, the
 * second prepares its rows beforehand and turns scaling on.
 */
#include "gui/devices/meters/MeterTagEditors.h"

#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/electricity/Mercury20x.h"
#include "gui/devices/field/CatalogueTagEditor.h"

namespace quarn {

void BuildMercuryTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    TCatalogueEditorKind kind;
    kind.Caption = "Настройки тега";
    kind.Catalogue = [](const TDevice& device) { return MakeCatalogue(dynamic_cast<const TElectricCounter&>(device)); };
    kind.InternalName = [](const TTag& t) { return dynamic_cast<const TMercuryTag&>(t).IntName(); };
    kind.Bind = [](TTag& t, const TCatalogueParam& param) {
        auto& mercury = dynamic_cast<TMercuryTag&>(t);
        mercury.SetIntName(param.FullName);
        mercury.SetvType(param.Type);
        // Access follows the table row, which is why AccessList is switched off below.
        mercury.SetReadOnly(!param.Writable);
    };
    kind.AccessList = false;
    BuildCatalogueTagEditor(kind, form, tag, context);
}

namespace {

// Dates, texts and flags are never scaled.
bool ScalableType(VARTYPE type) { return type != VT_DATE && type != VT_BSTR && type != VT_BOOL; }

// The access list is free only for rows that are read and written.
TParamCatalogue Merc200Catalogue(const TDevice& device)
{
    const TParamCatalogue table = MakeCatalogue(dynamic_cast<const TMercury20x&>(device));
    TParamCatalogue catalogue;
    // The table is const, so its rows are copied, adjusted and put into a new catalogue. Groups
    // and rows keep their order.
    for (const std::string& group : table.Groups()) {
        catalogue.AddGroup(group);
        for (const TCatalogueParam* row : table.ParamsOf(group)) {
            TCatalogueParam param = *row;
            // Only atFull counts as writable; a row with any other access gets false.
            param.Writable = param.Access == atFull;
            param.Scale = ScalableType(param.Type);
            catalogue.Add(std::move(param));
        }
    }
    return catalogue;
}

} // namespace

void BuildMerc200TagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    TCatalogueEditorKind kind;
    kind.Caption = "Настройки тега";
    kind.Catalogue = Merc200Catalogue;
    kind.InternalName = [](const TTag& t) { return dynamic_cast<const TMerc200Tag&>(t).IntName(); };
    kind.Bind = [](TTag& t, const TCatalogueParam& param) {
        auto& mercury = dynamic_cast<TMerc200Tag&>(t);
        mercury.SetIntName(param.FullName);
        mercury.SetvType(param.Type);
    };
    kind.Scaling = true;
    BuildCatalogueTagEditor(kind, form, tag, context);
}

} // namespace quarn
