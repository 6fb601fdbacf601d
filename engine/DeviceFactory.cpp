#include "engine/DeviceFactory.h"

#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"

#include <map>
#include <mutex>

namespace quarn {

namespace {

struct TDeviceKind {
    TDeviceCreator Create;
    TPredefinedGroups Groups;
};

struct TFactoryTable {
    std::mutex Lock;
    std::map<TDeviceType, TDeviceKind> Kinds;

    TFactoryTable()
    {
        Kinds[dtService].Create = [] { return std::unique_ptr<TDevice>(MakeDevice<TServiceDevice>()); };
        Kinds[dtSimulation].Create = [] { return std::unique_ptr<TDevice>(MakeDevice<TSimulationDevice>()); };
    }
};

TFactoryTable& Table()
{
    static TFactoryTable table;
    return table;
}

} // namespace

void RegisterDeviceKind(TDeviceType type, TDeviceCreator creator, TPredefinedGroups groups)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    table.Kinds[type] = {std::move(creator), std::move(groups)};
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
        creator = found->second.Create;
    }
    return creator();
}

std::unique_ptr<TDevice> CreateDevice(const std::string& typeString)
{
    std::optional<TDeviceType> type = FindDeviceType(typeString);
    if (!type)
        return nullptr;
    return CreateDevice(*type);
}

TPredefinedGroups FindPredefinedGroups(TDeviceType type)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    auto found = table.Kinds.find(type);
    return found == table.Kinds.end() ? TPredefinedGroups{} : found->second.Groups;
}

} // namespace quarn
