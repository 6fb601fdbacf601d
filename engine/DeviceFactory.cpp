#include "engine/DeviceFactory.h"

#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"

#include <map>
#include <mutex>

namespace quarn {

namespace {

struct TFactoryTable {
    std::mutex Lock;
    std::map<TDeviceType, TDeviceCreator> Creators;

    TFactoryTable()
    {
        Creators[dtService] = [] { return std::unique_ptr<TDevice>(MakeDevice<TServiceDevice>()); };
        Creators[dtSimulation] = [] { return std::unique_ptr<TDevice>(MakeDevice<TSimulationDevice>()); };
    }
};

TFactoryTable& Table()
{
    static TFactoryTable table;
    return table;
}

} // namespace

void RegisterDeviceKind(TDeviceType type, TDeviceCreator creator)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    table.Creators[type] = std::move(creator);
}

void UnregisterDeviceKind(TDeviceType type)
{
    TFactoryTable& table = Table();
    std::lock_guard guard(table.Lock);
    table.Creators.erase(type);
}

std::unique_ptr<TDevice> CreateDevice(TDeviceType type)
{
    TDeviceCreator creator;
    {
        TFactoryTable& table = Table();
        std::lock_guard guard(table.Lock);
        auto found = table.Creators.find(type);
        if (found == table.Creators.end())
            return nullptr;
        creator = found->second;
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

} // namespace quarn
