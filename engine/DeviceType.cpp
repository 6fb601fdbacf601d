/*
 * Translates between device kind numbers and the type strings of stored devices. One constant
 * table serves both directions by linear search, so each kind and each text should appear in it
 * once for a value to survive the round trip.
 */
#include "engine/DeviceType.h"

#include "platform/Exception.h"

#include <string_view>

namespace quarn {

namespace {

// One row of the table. The text is a view of a string literal, which lives as long as the
// program, so nothing is copied. It cannot be derived from the kind's name: dtAbak, for one, is
// stored as "abakplus".
struct TTypeString {
    TDeviceType Type;
    std::string_view Text;
};

// Note "pulsarpulsemodbuscounter": the stored text has a "pulse" the kind's name lacks.
constexpr TTypeString kTypeStrings[] = {
    {dtModbus, "modbus"},
    {dtI7017, "i7017"},
    {dtI7041, "i7041"},
    {dtI7043, "i7043"},
    {dtI7050, "i7050"},
    {dtIVTM7M, "ivtm7m"},
    {dtI7012, "i7012"},
    {dtSPT961_1, "spt961_1"},
    {dtSPG761, "spg761"},
    {dtSPG761_1, "spg761_1"},
    {dtSPG762, "spg762"},
    {dtSPG762_1, "spg762_1"},
    {dtSPG763, "spg763"},
    {dtSPG763_1, "spg763_1"},
    {dtSPT961, "spt961"},
    {dtSPT961M, "spt961m"},
    {dtSPT961_1M, "spt961_1m"},
    {dtSPT962, "spt962"},
    {dtService, "service"},
    {dtOmni, "omni"},
    {dtProstarPR6100, "pr6100"},
    {dtAbak, "abakplus"},
    {dtSimulation, "simulation"},
    {dtMercury230, "mercury230"},
    {dtPSCh405, "psch4tm05"},
    {dtPSCh405M, "psch4tm05m"},
    {dtPSCh405D, "psch4tm05d"},
    {dtPSCh405MD, "psch4tm05md"},
    {dtPSCh405MK, "psch4tm05mk"},
    {dtPSCh405MN, "psch4tm05mn"},
    {dtSet4TM01, "set4tm01"},
    {dtSet4TM02, "set4tm02"},
    {dtSet4TM03, "set4tm03"},
    {dtSet4TM02M, "set4tm02m"},
    {dtSet4TM03M, "set4tm03m"},
    {dtSeb1TM01, "seb1tm01"},
    {dtSeb1TM02, "seb1tm02"},
    {dtSeb1TM02D, "seb1tm02d"},
    {dtSeb1TM02M, "seb1tm02m"},
    {dtSeb1TM03, "seb1tm03"},
    {dtVSE, "vse"},
    {dtPulsarPulseCounter, "pulsarpulsecounter"},
    {dtPulsarModbusCounter, "pulsarpulsemodbuscounter"},
    {dtVKT7, "vkt7"},
    {dtMercury200, "mercury200"},
    {dtMercury203, "mercury203"},
    {dtMercury206, "mercury206"},
    {dtRT2010, "rt2010"},
    {dtSNMP, "snmp"},
    {dtDLMS, "dlms"},
    {dtMQTT, "mqtt"},
    {dtPulsarV4, "pulsarv4"},
    {dtSANEXT, "sanext"},
};

} // namespace

std::string GetDeviceTypeString(TDeviceType type)
{
    for (const TTypeString& entry : kTypeStrings)
        if (entry.Type == type)
            return std::string(entry.Text);
    // Kinds without a row, such as dtNone or dtChannel, end here.
    throw Exception("Неизвестный тип устройства");
}

std::optional<TDeviceType> FindDeviceType(const std::string& typeString)
{
    // The match is exact and case-sensitive: "modbus" gives dtModbus, "Modbus" gives an empty
    // result where the opposite direction would throw.
    for (const TTypeString& entry : kTypeStrings)
        if (entry.Text == typeString)
            return entry.Type;
    return std::nullopt;
}

} // namespace quarn
