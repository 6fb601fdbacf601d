/*
 * Keeps one mutex-guarded table that maps a device kind to its type string, creator and predefined
 * groups. Registration and lookup both go through that table, and lookups hand out copies, so no
 * caller keeps a reference into an entry that may be replaced or erased. Creating a device by
 * string first resolves the kind, then follows the same path as creation by kind.
 */
#include "engine/DeviceFactory.h"

#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"
#include "platform/Exception.h"

#include <map>
#include <mutex>

namespace quarn {

namespace {

struct TDeviceKind {
    std::string TypeString;
    TDeviceCreator Create;
    TPredefinedGroups Groups;
};

struct TFactoryTable {
    std::mutex Lock;
    std::map<TDeviceType, TDeviceKind> Kinds;

    // Fills Kinds without taking Lock: the static in Table() is initialised once, before any
    // caller can reach it.
    TFactoryTable()
    {
        Kinds[dtService] = {std::string(dtService.TypeString),
                            [] { return std::unique_ptr<TDevice>(MakeDevice<TServiceDevice>()); }, {}};
        Kinds[dtSimulation] = {std::string(dtSimulation.TypeString),
                               [] { return std::unique_ptr<TDevice>(MakeDevice<TSimulationDevice>()); }, {}};
    }
};

TFactoryTable& Table()
{
    // Built on the first call, so drivers may register during static initialisation, whatever the
    // order of their source files.
    static TFactoryTable table;
    return table;
}

} // namespace

void RegisterDeviceKind(TDeviceKindId kind, TDeviceCreator creator, TPredefinedGroups groups)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    table.Kinds[kind] = {std::string(kind.TypeString), std::move(creator), std::move(groups)};
}

void UnregisterDeviceKind(TDeviceType type)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    table.Kinds.erase(type);
}

std::unique_ptr<TDevice> CreateDevice(TDeviceType type)
{
    TDeviceCreator creator;
    {
        TFactoryTable& table = Table();
        std::lock_guard guard(table.Lock);
        auto found = table.Kinds.find(type);
        if (found == table.Kinds.end())
            return nullptr;
        // Copied so that the creator runs after the lock is released: Lock is not recursive, and a
        // creator that called the factory again would deadlock.
        creator = found->second.Create;
    }
    return creator();
}

std::unique_ptr<TDevice> CreateDevice(const std::string& typeString)
{
    std::optional<TDeviceType> type = FindDeviceType(typeString);
    if (!type)
        return nullptr;
    // The lock is taken anew here, so a kind unregistered since the lookup yields nullptr.
    return CreateDevice(*type);
}

std::string GetDeviceTypeString(TDeviceType type)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    auto found = table.Kinds.find(type);
    if (found == table.Kinds.end() || found->second.TypeString.empty())
        throw Exception("Неизвестный тип устройства");
    return found->second.TypeString;
}

std::optional<TDeviceType> FindDeviceType(const std::string& typeString)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    // Scans in key order, so if two kinds share a string the lower key wins.
    for (const auto& [type, kind] : table.Kinds)
        if (!typeString.empty() && kind.TypeString == typeString)
            return type;
    return std::nullopt;
}

TPredefinedGroups FindPredefinedGroups(TDeviceType type)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    auto found = table.Kinds.find(type);
    return found == table.Kinds.end() ? TPredefinedGroups{} : found->second.Groups;
}

} // namespace quarn
