#pragma once
// The kinds of device. The stored "type" string of a device names its kind;
// the window's frames and column layouts are keyed by the kind too.
#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

enum TDeviceType : uint8_t {
    dtNone = 0,
    dtModbus = 1,
    dtI7017 = 2,
    dtI7041 = 3,
    dtI7043 = 4,
    dtI7050 = 5,
    dtIVTM7M = 6,
    dtI7012 = 7,
    dtSPT961_1 = 8,
    dtSPG761 = 9,
    dtSPG761_1 = 10,
    dtSPG762 = 11,
    dtSPG762_1 = 12,
    dtSPG763 = 13,
    dtSPG763_1 = 14,
    dtSPT961 = 15,
    dtSPT961M = 16,
    dtSPT961_1M = 17,
    dtSPT962 = 18,
    dtService = 19,
    dtOmni = 20,
    dtProstarPR6100 = 21,
    dtAbak = 22,
    dtSimulation = 23,
    dtMercury230 = 24,
    dtPSCh405 = 25,
    dtPSCh405M = 26,
    dtPSCh405D = 27,
    dtPSCh405MD = 28,
    dtPSCh405MK = 29,
    dtPSCh405MN = 30,
    dtSet4TM01 = 31,
    dtSet4TM02 = 32,
    dtSet4TM03 = 33,
    dtSet4TM02M = 34,
    dtSet4TM03M = 35,
    dtSeb1TM01 = 36,
    dtSeb1TM02 = 37,
    dtSeb1TM02D = 38,
    dtSeb1TM02M = 39,
    dtSeb1TM03 = 40,
    dtVSE = 41,
    dtSystemInfo = 42, // the built-in "_System", never stored
    dtPulsarPulseCounter = 43,
    dtPulsarModbusCounter = 44,
    dtVKT7 = 45,
    dtMercury200 = 46,
    dtMercury203 = 47,
    dtMercury206 = 48,
    dtRT2010 = 49,
    dtChannel = 50, // the channel-settings devices, made at engine start
    dtNoDriver = 51, // kept for a device that has no driver
    dtSNMP = 52,
    dtDLMS = 53,
    dtMQTT = 54,
    dtMilur107 = 55,
    dtMilur307 = 56,
    dtPulsarV4 = 57,
    dtSANEXT = 58,
};

// The stored "type" string of a kind; Exception "Неизвестный тип
// устройства" for a kind that is never stored.
std::string GetDeviceTypeString(TDeviceType type);
// The kind of an exact (case-sensitive) type string; nothing for any other text.
std::optional<TDeviceType> FindDeviceType(const std::string& typeString);

} // namespace quarn
