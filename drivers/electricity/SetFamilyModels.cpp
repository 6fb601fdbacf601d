/*
 * Holds the fixed table of the family's models and looks up a row by device type. The table is a
 * compile-time constant, so the span and the row pointers handed out stay valid for the whole run
 * and nobody has to free them.
 */
#include "drivers/electricity/SetFamilyModels.h"

#include <array>

namespace quarn {

namespace {

// "СЭБ-1ТМ.02M" ends with a Latin M, as the meters' own software spells it;
// every other text is Cyrillic.
constexpr std::array<TSetModel, 16> kModels{{
    {dtPSCh405, "ПСЧ-4ТМ.05", 4096, 93, false, 0.0},
    {dtPSCh405M, "ПСЧ-4ТМ.05М", 8192, 93, false, 0.0},
    {dtPSCh405D, "ПСЧ-4ТМ.05Д", 8192, 93, false, 0.0},
    {dtPSCh405MD, "ПСЧ-4ТМ.05МД", 8192, 93, false, 0.0},
    {dtPSCh405MK, "ПСЧ-4ТМ.05МК", 8192, 93, false, 0.0},
    {dtPSCh405MN, "ПСЧ-4ТМ.05МН", 8192, 93, false, 0.0},
    {dtSet4TM01, "СЭТ-4ТМ.01", 8192, 16, true, 0.0},
    {dtSet4TM02, "СЭТ-4ТМ.02", 8192, 24, true, 0.0},
    {dtSet4TM03, "СЭТ-4ТМ.03", 8192, 93, true, 0.0},
    {dtSet4TM02M, "СЭТ-4ТМ.02М", 8192, 93, false, 0.0},
    {dtSet4TM03M, "СЭТ-4ТМ.03М", 8192, 93, false, 0.0},
    {dtSeb1TM01, "СЭБ-1ТМ.01", 4096, 93, false, 0.0},
    {dtSeb1TM02, "СЭБ-1ТМ.02", 4096, 93, false, 0.0},
    {dtSeb1TM02D, "СЭБ-1ТМ.02Д", 8192, 93, false, 10.0},
    {dtSeb1TM02M, "СЭБ-1ТМ.02M", 8192, 93, false, 0.0},
    {dtSeb1TM03, "СЭБ-1ТМ.03", 8192, 93, false, 0.0},
}};

} // namespace

std::span<const TSetModel> SetModels() { return kModels; }

// Goes through the rows in order and returns the first match. Type 38 finds the only row with a
// nonzero ValueMultiplier, 10.0; types 24 and 41 give nullptr, so test the result before using it.
const TSetModel* FindSetModel(int deviceType)
{
    for (const TSetModel& model : kModels)
        if (model.Type == deviceType)
            return &model;
    return nullptr;
}

} // namespace quarn
