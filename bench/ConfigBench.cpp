// Load and save of a large configuration: 100 simulation devices of 1,000
// tags each (100,000 tags), next to the time pugixml alone needs to parse
// the same file, and the resident memory the loaded configuration takes
// per tag. Then the load of 2,000 Modbus devices of 30 tags, whose blocks
// are planned while they load, next to the parse of that file, and the
// load of the gateway benchmark's 10,000 TCP lines and Modbus devices.
//
// Loads and parses alternate on the same file, already in the page cache,
// and the figures are medians. The parse is pugixml's load_buffer of the
// file's bytes, read beforehand. The load-to-parse figure is the
// median ratio of the CPU time of neighbouring runs: on a machine busy with
// other work, wall time also counts the waits for a core. "bench_config
// load" skips the save figure; "bench_config gateway" measures only the
// 10,000-line load (for a profiler); "bench_config memory" ends after the
// bytes per tag.
#include "bench/BenchReport.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"
#include "engine/channels/EthernetChannel.h"
#include "platform/FileSystem.h"
#include "platform/HeapMemory.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <vector>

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

constexpr int kGatewayDevices = 10000;
constexpr int kGatewayRegisters = 30;

// The gateway's configuration: a TCP line and a Modbus device of 30
// registers, each published, per device; as the gateway benchmark writes it.
std::string GatewayConfiguration()
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\"?>\n<root>\n<channels>\n";
    for (int d = 0; d < kGatewayDevices; ++d)
        xml << "<channel type=\"ethernet\" name=\"ch" << d << "\" host=\"127.0.0.1\" port=\"" << 20000 + d % 40000
            << "\" recperiod=\"1000\" ipv4=\"-1\" timeout=\"1000\" delay=\"0\" interval=\"5\" enableopc=\"0\"/>\n";
    xml << "</channels>\n<mqttbrokers>\n<broker name=\"Bench\" host=\"127.0.0.1\" port=\"1883\" id=\"quarn-bench\" "
           "reconect_period=\"1000\" publishperiod=\"0\"/>\n</mqttbrokers>\n<groups/>\n<devices>\n";
    for (int d = 0; d < kGatewayDevices; ++d) {
        xml << "<device type=\"modbus\" name=\"dev" << d << "\" channel=\"ch" << d
            << "\" id=\"1\" writepoll=\"0\" regsbreak=\"10\"><groups><group name=\"G\" parent=\"\"/></groups><tags>";
        for (int r = 0; r < kGatewayRegisters; ++r)
            xml << "<tag name=\"r" << r << "\" type=\"18\" group=\"G\" addr=\"" << r
                << "\" space=\"2\" format=\"2\" period=\"1000\" rperiod=\"1000\" broker=\"Bench\" topic=\"bench/" << d
                << "/" << r << "\" publish=\"1\" mqtt_type=\"18\"/>";
        xml << "</tags></device>\n";
    }
    xml << "</devices>\n</root>\n";
    return xml.str();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Timed {
    double WallMs = 0;
    double CpuMs = 0;
};

Timed Time(const std::function<void()>& job)
{
    const double wall = bench::WallSeconds();
    const double cpu = bench::ProcessCpuSeconds();
    job();
    return {(bench::WallSeconds() - wall) * 1000.0, (bench::ProcessCpuSeconds() - cpu) * 1000.0};
}

double Ms(const std::function<void()>& job) { return Time(job).WallMs; }

double MedianMs(int runs, const std::function<void()>& job)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(Ms(job));
    return Median(times);
}

struct LoadFigures {
    double LoadMs = 0;
    double ParseMs = 0;
    double Ratio = 0; // CPU time, median of the ratios of neighbouring runs
    bool Loaded = false;
};

// Parse and load in turns on one file, after one untimed load that warms
// the page cache and the allocator alike. Each load goes into a fresh
// configuration, freed after the clock stops: dropping the configuration
// before is no part of loading.
LoadFigures MeasureLoad(const std::string& path, int runs, int devices)
{
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return {};
    auto config = std::make_unique<TConfiguration>();
    config->LoadConfig(path);
    bool loaded = true;
    std::vector<double> loads, parses, ratios;
    for (int i = 0; i < runs; ++i) {
        const Timed parse = Time([&] {
            pugi::xml_document doc;
            doc.load_buffer(bytes.data(), bytes.size());
        });
        config.reset();
        config = std::make_unique<TConfiguration>();
        const Timed load = Time([&] { config->LoadConfig(path); });
        loaded = loaded && config->ErrorMessage().empty() && config->Devices().Count() == devices + 1;
        parses.push_back(parse.WallMs);
        loads.push_back(load.WallMs);
        ratios.push_back(load.CpuMs / parse.CpuMs);
    }
    LoadFigures figures;
    figures.LoadMs = Median(loads);
    figures.ParseMs = Median(parses);
    figures.Ratio = Median(ratios);
    figures.Loaded = loaded;
    return figures;
}

// The gateway's 10,000 lines and devices.
bool MeasureGateway(const std::string& folder)
{
    const std::string gatewayPath = folder + "/gateway.cfx";
    std::ofstream(gatewayPath) << GatewayConfiguration();
    const LoadFigures gateway = MeasureLoad(gatewayPath, 3, kGatewayDevices);
    if (!gateway.Loaded)
        return false;
    bench::Report("config.load_ms_10000_tcp", gateway.LoadMs, "ms");
    bench::Report("config.parse_ms_10000_tcp", gateway.ParseMs, "ms");
    bench::Report("config.load_to_parse_10000_tcp", gateway.Ratio, "x");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool gatewayOnly = mode == "gateway";
    const bool memoryOnly = mode == "memory";
    const bool withSave = mode != "load" && !memoryOnly;
    constexpr int kRuns = 7;
    char folder[] = "/tmp/quarn-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    RegisterModbusDriver();
    if (gatewayOnly) {
        const bool measured = MeasureGateway(folder);
        std::filesystem::remove_all(folder);
        return measured ? 0 : 1;
    }
    const std::string path = std::string(folder) + "/large.cfx";

    double saveMs = 0;
    {
        TConfiguration config;
        Fill(config);
        saveMs = withSave ? MedianMs(3, [&] { config.SaveConfig(path); }) : Ms([&] { config.SaveConfig(path); });
        if (!config.ErrorMessage().empty())
            return 1;
    }
    const LoadFigures large = MeasureLoad(path, kRuns, kDevices);
    if (!large.Loaded)
        return 1;
    const double before = bench::ResidentBytes();
    auto config = std::make_unique<TConfiguration>();
    config->LoadConfig(path);
    const double after = bench::ResidentBytes();
    if (!config->ErrorMessage().empty() || config->Devices().Count() != kDevices + 1)
        return 1;

    bench::Report("config.load_ms_100k", large.LoadMs, "ms");
    bench::Report("config.parse_ms_100k", large.ParseMs, "ms");
    bench::Report("config.load_to_parse_100k", large.Ratio, "x");
    if (withSave)
        bench::Report("config.save_ms_100k", saveMs, "ms");
    bench::Report("config.bytes_per_tag", (after - before) / kTags, "bytes");
    config.reset();
    if (memoryOnly) {
        std::filesystem::remove_all(folder);
        return 0;
    }

    const std::string modbusPath = std::string(folder) + "/modbus.cfx";
    {
        TConfiguration modbus;
        FillModbus(modbus);
        modbus.SaveConfig(modbusPath);
        if (!modbus.ErrorMessage().empty())
            return 1;
    }
    const LoadFigures modbus = MeasureLoad(modbusPath, kRuns, kModbusDevices);
    if (!modbus.Loaded)
        return 1;
    bench::Report("config.load_ms_2000_modbus", modbus.LoadMs, "ms");
    bench::Report("config.parse_ms_2000_modbus", modbus.ParseMs, "ms");
    bench::Report("config.load_to_parse_2000_modbus", modbus.Ratio, "x");

    if (!MeasureGateway(folder))
        return 1;
    std::filesystem::remove_all(folder);
    return 0;
}
