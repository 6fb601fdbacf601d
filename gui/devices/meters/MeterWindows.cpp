/*
 * Connects each electricity meter and SPBus device kind with its settings frame, tag editor,
 * chooser entry and column layout. Three constant tables hold what differs between the models of a
 * family, and RegisterMeterWindows loops over them, adding the settings the family shares. Frames
 * are registered by device kind and editors by tag class; the TTagEditorKind given in NewTagEditor
 * links the two halves.
 */
#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/electricity/Mercury200Models.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/SetFamilyModels.h"
#include "drivers/spbus/SPT961_1.h"
#include "drivers/spbus/SpBusModels.h"
#include "drivers/spbus/SpBusParamTag.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/DriverWindows.h"
#include "gui/devices/meters/MeterFrames.h"
#include "gui/devices/meters/MeterTagEditors.h"
#include "gui/devices/meters/SpParamEditor.h"

namespace quarn {

namespace {

// Places run on across the tables without gaps or repeats: 4 for dtMercury230, then 5 to 7, 8 to
// 17 and 18 to 28. A row inserted in the middle means renumbering those after it.
struct TChooserRow {
    TDeviceType Kind;
    const char* Name; // the chooser's item; "": not among the usual items
    int Place;
};

const TChooserRow kMercury20x[] = {{dtMercury200, "Меркурий 200", 5},
                                   {dtMercury203, "Меркурий 203", 6},
                                   {dtMercury206, "Меркурий 206", 7}};
// The last six kinds have an empty name and place 0, yet they need rows so that their frame, tag
// editor and columns are registered too.
const TChooserRow kSetFamily[] = {
    {dtPSCh405, "ПСЧ-4ТМ.05", 8},     {dtPSCh405M, "ПСЧ-4ТМ.05М", 9},   {dtPSCh405D, "ПСЧ-4ТМ.05Д", 10},
    {dtPSCh405MK, "ПСЧ-4ТМ.05МК", 11}, {dtPSCh405MD, "ПСЧ-4ТМ.05МД", 12}, {dtPSCh405MN, "ПСЧ-4ТМ.05МН", 13},
    {dtSet4TM03, "СЭТ-4ТМ.03", 14},   {dtSet4TM02M, "СЭТ-4ТМ.02М", 15}, {dtSet4TM03M, "СЭТ-4ТМ.03М", 16},
    {dtSeb1TM02D, "СЭБ-1ТМ.02Д", 17}, {dtSet4TM01, "", 0},              {dtSet4TM02, "", 0},
    {dtSeb1TM01, "", 0},              {dtSeb1TM02, "", 0},              {dtSeb1TM02M, "", 0},
    {dtSeb1TM03, "", 0}};
const TChooserRow kSpBus[] = {
    {dtSPG761, "СПГ 761", 18},   {dtSPG761_1, "СПГ 761 мод. 1,2", 19}, {dtSPG762, "СПГ 762", 20},
    {dtSPG762_1, "СПГ 762 мод. 1,2", 21}, {dtSPG763, "СПГ 763", 22},   {dtSPG763_1, "СПГ 763 мод. 1,2", 23},
    {dtSPT961, "СПТ 961", 24},   {dtSPT961_1, "СПТ 961 мод. 1,2", 25}, {dtSPT961M, "СПТ 961М", 26},
    {dtSPT961_1M, "СПТ 961 мод. 1М/2М", 27}, {dtSPT962, "СПТ 962", 28}};

} // namespace

void RegisterMeterWindows()
{
    RegisterKindWindows({.Kind = dtMercury230, .DialogCaption = "Настройка Меркурий 230", .Frame = BuildMercuryFrame,
                         .NewTagEditor = TTagEditorKind::MercuryTag, .ChooserCaption = "Меркурий 230, 234, 236",
                         .ChooserPlace = 4, .ColumnLayout = "elcounter"});
    // Name also goes into the dialog caption here, so an empty one would cut the caption short.
    // Rows with empty names occur only in kSetFamily, whose loop sets no caption.
    for (const TChooserRow& row : kMercury20x)
        RegisterKindWindows({.Kind = row.Kind, .DialogCaption = std::string("Настройка ") + row.Name,
                             .Frame = BuildMercury200Frame, .NewTagEditor = TTagEditorKind::Merc200Tag,
                             .ChooserCaption = row.Name, .ChooserPlace = row.Place, .ColumnLayout = "elcounter"});
    // Captioned "Настройка " and the device's type text.
    for (const TChooserRow& row : kSetFamily)
        RegisterKindWindows({.Kind = row.Kind, .Frame = BuildPsCh4Frame, .NewTagEditor = TTagEditorKind::MercuryTag,
                             .ChooserCaption = row.Name, .ChooserPlace = row.Place, .ColumnLayout = "elcounter"});
    for (const TChooserRow& row : kSpBus)
        RegisterKindWindows({.Kind = row.Kind, .DialogCaption = std::string("Настройка ") + row.Name,
                             .Frame = BuildSpBusDeviceFrame, .NewTagEditor = TTagEditorKind::SpParam,
                             .ChooserCaption = row.Name, .ChooserPlace = row.Place, .ColumnLayout = "logica"});
    // The template argument must be the class the builder casts to: BuildSpParamEditor casts the
    // tag to TSpBusParamTag& and throws std::bad_cast for another class.
    RegisterTagEditor<TSpBusParamTag>(TTagEditorKind::SpParam, BuildSpParamEditor);
    RegisterTagEditor<TMercuryTag>(TTagEditorKind::MercuryTag, BuildMercuryTagEditor);
    RegisterTagEditor<TMerc200Tag>(TTagEditorKind::Merc200Tag, BuildMerc200TagEditor);
}

} // namespace quarn
