// Load and save of a large configuration: 100 simulation devices of 1,000
// tags each (100,000 tags), next to the time pugixml alone needs to parse
// the same file, and the resident memory the loaded configuration takes
// per tag. Then the load of 2,000 Modbus devices of 30 tags, whose blocks
// are planned while they load, next to the parse of that file.
#include "bench/BenchReport.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"
#include "engine/channels/EthernetChannel.h"
#include "platform/HeapMemory.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace quarn;

constexpr int kDevices = 100;
constexpr int kGroups = 10;
constexpr int kTagsPerGroup = 100;
constexpr int kTags = kDevices * kGroups * kTagsPerGroup;

void Fill(TConfiguration& config)
{
    auto* group = new TDeviceGroup;
    group->SetName("Станция");
    config.GroupsList().Add(group);
    const VARTYPE types[] = {VT_R8, VT_I4, VT_BOOL, VT_BSTR, VT_R4};
    for (int d = 0; d < kDevices; ++d) {
        std::unique_ptr<TDevice> device = config.CreateDevice(dtSimulation);
        device->SetName("Устройство " + std::to_string(d));
        device->SetOwner(group);
        for (int g = 0; g < kGroups; ++g) {
            auto* tagGroup = new TGroup;
            tagGroup->SetName("Группа" + std::to_string(g));
            device->Groups().Add(tagGroup);
            for (int t = 0; t < kTagsPerGroup; ++t) {
                auto* tag = new TSimpleTag;
                tag->SetName("Тег" + std::to_string(t));
                tag->SetvType(types[t % 5]);
                tag->SetGroup(tagGroup);
                tag->SetDescription("Параметр " + std::to_string(t) + " группы " + std::to_string(g));
                device->AddTag(tag);
            }
        }
        config.Devices().Add(device.release());
    }
    config.UpdateTagsNames();
}

constexpr int kModbusChannels = 100;
constexpr int kModbusDevices = 2000;
constexpr int kModbusTagsPerDevice = 30;

// Devices spread over TCP lines, each with three groups of registers and
// coils at scattered addresses, so that planning makes several blocks.
void FillModbus(TConfiguration& config)
{
    for (int c = 0; c < kModbusChannels; ++c) {
        auto* channel = new TEthernetChannel;
        channel->SetName("Линия " + std::to_string(c));
        channel->SetHost("127.0.0.1");
        channel->SetPort(static_cast<uint16_t>(5020 + c));
        config.Channels().Add(channel);
    }
    const VARTYPE types[] = {VT_UI2, VT_R4, VT_I4, VT_R8, VT_BOOL, VT_I2};
    for (int d = 0; d < kModbusDevices; ++d) {
        std::unique_ptr<TDevice> made = config.CreateDevice(dtModbus);
        auto& device = static_cast<TModbusDevice&>(*made);
        device.SetName("ПЛК " + std::to_string(d));
        device.SetID(static_cast<uint8_t>(1 + d % 247));
        device.SetChannel(TDevice::kMainChannel, config.Channels().GetChannel(d % kModbusChannels));
        device.SetRegsBreak(static_cast<uint16_t>(d % 2 == 0 ? 1 : 10));
        TGroup* groups[3];
        for (int g = 0; g < 3; ++g) {
            groups[g] = new TGroup;
            groups[g]->SetName("Узел" + std::to_string(g));
            device.Groups().Add(groups[g]);
        }
        uint16_t address = 0;
        for (int t = 0; t < kModbusTagsPerDevice; ++t) {
            auto* tag = new TModbusRegister;
            tag->SetName("Параметр" + std::to_string(t));
            tag->SetDescription("Измерение " + std::to_string(t));
            tag->SetvType(types[t % 6]);
            tag->SetGroup(groups[t % 3]);
            tag->SetSpaceType(t % 6 == 4 ? msRC : t % 5 == 0 ? msRIR : msRHR);
            tag->SetAddr(address);
            tag->SetWriteAddr(address);
            if (t % 7 == 6)
                tag->SetAccessType(atWrite);
            address = static_cast<uint16_t>(address + 4 + (t % 4 == 3 ? 20 : 0));
            device.Tags().Add(tag);
        }
        device.PrepareBlocks();
        config.Devices().Add(made.release());
    }
    config.UpdateTagsNames();
}

double BestMs(int runs, const std::function<void()>& job)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = bench::WallSeconds();
        job();
        best = std::min(best, (bench::WallSeconds() - start) * 1000.0);
    }
    return best;
}

} // namespace

int main()
{
    char folder[] = "/tmp/quarn-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/large.cfx";

    double saveMs = 0;
    {
        TConfiguration config;
        Fill(config);
        saveMs = BestMs(3, [&] { config.SaveConfig(path); });
        if (!config.ErrorMessage().empty())
            return 1;
    }
    const double parseMs = BestMs(3, [&] {
        pugi::xml_document doc;
        doc.load_file(path.c_str());
    });
    double loadMs = 0;
    {
        TConfiguration config;
        loadMs = BestMs(3, [&] { config.LoadConfig(path); });
    }
    const double before = bench::ResidentBytes();
    auto config = std::make_unique<TConfiguration>();
    config->LoadConfig(path);
    const double after = bench::ResidentBytes();
    if (!config->ErrorMessage().empty() || config->Devices().Count() != kDevices + 1)
        return 1;

    bench::Report("config.load_ms_100k", loadMs, "ms");
    bench::Report("config.parse_ms_100k", parseMs, "ms");
    bench::Report("config.save_ms_100k", saveMs, "ms");
    bench::Report("config.bytes_per_tag", (after - before) / kTags, "bytes");
    config.reset();

    RegisterModbusDriver();
    const std::string modbusPath = std::string(folder) + "/modbus.cfx";
    {
        TConfiguration modbus;
        FillModbus(modbus);
        modbus.SaveConfig(modbusPath);
        if (!modbus.ErrorMessage().empty())
            return 1;
    }
    const double modbusParseMs = BestMs(3, [&] {
        pugi::xml_document doc;
        doc.load_file(modbusPath.c_str());
    });
    double modbusLoadMs = 0;
    {
        TConfiguration modbus;
        modbusLoadMs = BestMs(3, [&] { modbus.LoadConfig(modbusPath); });
        if (!modbus.ErrorMessage().empty() || modbus.Devices().Count() != kModbusDevices + 1)
            return 1;
    }
    bench::Report("config.load_ms_2000_modbus", modbusLoadMs, "ms");
    bench::Report("config.parse_ms_2000_modbus", modbusParseMs, "ms");
    std::filesystem::remove_all(folder);
    return 0;
}
