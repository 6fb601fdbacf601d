// The Modbus device as the engine runs it, against libmodbus servers: the
// staged start, the polling thread, a TCP client channel to a libmodbus TCP
// server on loopback and a serial channel to a libmodbus RTU server behind
// a pty. Real time throughout, with short periods and time-outs.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/DeviceFactory.h"
#include "engine/DeviceLock.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/HResult.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/modbus/ByteOrderCases.h"
#include "tests/drivers/modbus/LibmodbusRTUServer.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <pugixml.hpp>
#include <sstream>

namespace quarn {

namespace {

using test::WaitUntil;

// An upper bound for a failing wait, not a delay: a wait ends when its condition holds.
constexpr int kWaitMs = 10000;

// Type, space and format are written as their numbers. Name and extra are inserted without
// escaping, so they must already be valid inside XML; extra holds whole attributes, such as
// size="1".
std::string TagElement(const std::string& name, VARTYPE type, TModbusSpaceType space, uint16_t addr,
                       TModbusFormat format, const std::string& extra = {})
{
    std::ostringstream out;
    out << "<tag name=\"" << name << "\" type=\"" << type << "\" group=\"G\" addr=\"" << addr << "\" space=\""
        << int(space) << "\" format=\"" << int(format) << "\" " << extra << "/>";
    return out.str();
}

// A device element: one group, one stored block that sets the block
// defaults (period 100 ms, TryCount, try delay 5 s), the tags.
std::string DeviceElement(const std::string& name, const std::string& attributes, const std::string& tags,
                          int tryCount = 1)
{
    // The attributes argument adds what differs between devices, such as channel and id. With
    // writepoll="0" a write is not followed by a read-back, and the breaks of 10 decide which tags
    // are close enough to share a read.
    return "<device type=\"modbus\" name=\"" + name + "\" writepoll=\"0\" regsbreak=\"10\" bitsbreak=\"10\" " +
           attributes + "><groups><group name=\"G\" parent=\"\"/></groups><blocks><block name=\"Defaults\" "
           "period=\"100\" rperiod=\"100\" trycount=\"" + std::to_string(tryCount) +
           "\" trydelay=\"5000\" startreg=\"9000\" count=\"1\" cmd=\"3\" fixed=\"true\"/></blocks><tags>" + tags +
           "</tags></device>";
}

// Queues one task for tags of a single device and returns without waiting. The list must not be
// empty, since the device is taken from its first tag. The caller owns the task and must keep it
// until it is Ready.
std::unique_ptr<TDeviceWriteTask> Write(const std::vector<std::pair<TTag*, Variant>>& values)
{
    auto task = std::make_unique<TDeviceWriteTask>();
    // The polling thread works on the same tags, so setting the values and queuing the task happen
    // under the device lock. It is released on return; a caller that held it while waiting could
    // block that thread.
    TDeviceLockGuard lock;
    for (const auto& [tag, value] : values) {
        tag->SetWriteValue(value);
        task->AddTag(tag, 0);
    }
    values.front().first->Owner()->AddWriteTask(task.get());
    return task;
}

class ModbusEndToEnd : public ::testing::Test {
protected:
    ModbusEndToEnd()
    {
        // LoadDevice asks the factory for "modbus", so the driver has to be registered before any
        // test body runs.
        RegisterModbusDriver();
        State.SetEngine(&Config);
    }
    ~ModbusEndToEnd() override
    {
        // A failed ASSERT or an exception leaves a test before its own StopSequence. This body
        // runs before the members are destroyed, so the thread ends while the configuration it
        // uses still exists.
        if (State.ProcessThreadRunning())
            State.StopSequence();
    }

    TEthernetChannel& AddTcp(const std::string& name, uint16_t port)
    {
        auto* channel = new TEthernetChannel;
        channel->SetName(name);
        channel->SetHost("127.0.0.1");
        channel->SetPort(port);
        // The short reconnect period and time-out let lost connections and missing answers show up
        // well within kWaitMs.
        channel->SetReconnectPeriod(100);
        channel->SetTimeout(300);
        channel->SetInterval(5);
        channel->SetDelay(0);
        Config.Channels().Add(channel);
        return *channel;
    }
    // The path is the pty link of the RTU server, which stands in for a serial port.
    TSerialChannel& AddSerial(const std::string& name, const std::string& path)
    {
        auto* channel = new TSerialChannel;
        channel->SetName(name);
        channel->SetPortName(path);
        channel->SetBaudRate(9600);
        channel->SetTimeout(300);
        channel->SetInterval(20);
        channel->SetDelay(0);
        Config.Channels().Add(channel);
        return *channel;
    }
    // Made by the factory and read from its element, as the loader does.
    TModbusDevice& LoadDevice(const std::string& xml)
    {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        std::unique_ptr<TDevice> device = CreateDevice("modbus");
        EXPECT_NE(device, nullptr);
        // The element refers to its channels by name, so the device gets the channel list before
        // it reads its settings. The tests add their channels first for the same reason.
        device->SetChannelsList(&Config.Channels());
        device->LoadSettings(doc.child("device"));
        // Ownership is given up here, and the device list receives the raw pointer.
        auto* modbus = dynamic_cast<TModbusDevice*>(device.release());
        Config.Devices().Add(modbus);
        return *modbus;
    }
    TModbusDevice& LoadedDevice(const std::string& name)
    {
        const int index = Config.Devices().FindDeviceByFullName(name);
        auto* device = dynamic_cast<TModbusDevice*>(Config.Devices().GetDevice(index));
        // The cast gives null for a null pointer as well as for a device of another type, so one
        // check covers both. The exception is reported by gtest as a failure of the test.
        if (!device)
            throw std::runtime_error("no Modbus device " + name);
        return *device;
    }
    // Searches the ordinary tags and returns the first match; system tags are in a separate list
    // and are not found here.
    TTag& Tag(TModbusDevice& device, const std::string& name)
    {
        for (int i = 0; i < device.Tags().Count(); ++i)
            if (device.Tags().GetItem(i)->Name() == name)
                return *device.Tags().GetItem(i);
        throw std::runtime_error("no tag " + name);
    }

    test::TempDir Dir;
    // State holds the address of Config, which is declared later and destroyed first. The engine
    // must therefore be stopped by then, as the destructor above ensures.
    TAppState State{CreateMainThreadQueue()};
    TConfiguration Config;
};

TEST_F(ModbusEndToEnd, DevicesFromAConfigurationFilePollEveryByteOrderAndWrite)
{
    const auto& cases = test::ByteOrderCases();
    const std::vector<uint16_t> registers = test::ByteOrderRegisters();
    test::TLibmodbusTCPServer tcp(1, 0, 200);
    test::TLibmodbusRTUServer rtu(Dir.File("ttyPLC"), 5, 200);
    // Both servers get the same contents, so one tag list and one set of expected values serve TCP
    // and RTU alike.
    for (modbus_mapping_t* map : {tcp.Mapping(), rtu.Mapping()}) {
        for (size_t i = 0; i < registers.size(); ++i)
            map->tab_registers[i] = registers[i];
        map->tab_input_registers[100] = 0x4142; // "AB"
        map->tab_bits[5] = 1;
        map->tab_input_bits[7] = 1;
    }
    AddTcp("Main", tcp.Port());
    AddSerial("COM", rtu.LinkPath());

    std::string tags;
    // The cases lie one behind the other in the holding registers. Each moves the address on by
    // its own length: a case of two registers at 0 puts the next one at 2.
    uint16_t addr = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const test::TByteOrderCase& c = cases[i];
        const VARTYPE type = c.Kind == test::TByteOrderCase::kFloat    ? VT_R4
                             : c.Kind == test::TByteOrderCase::kDouble ? VT_R8
                             : c.Kind == test::TByteOrderCase::kInt    ? VT_I4
                             : c.Kind == test::TByteOrderCase::kInt64  ? VT_I8
                                                                       : VT_UI2;
        tags += TagElement("C" + std::to_string(i), type, msRHR, addr, c.Format);
        addr = static_cast<uint16_t>(addr + c.Registers.size());
    }
    // Text, Coil and Input read the addresses filled in above: input register 100, coil 5 and
    // discrete input 7.
    tags += TagElement("Text", VT_BSTR, msRIR, 100, mf_1032, "size=\"1\"");
    tags += TagElement("Coil", VT_BOOL, msRC, 5, mf_None);
    tags += TagElement("Input", VT_BOOL, msRDI, 7, mf_None);
    tags += TagElement("Set", VT_UI2, msRHR, 150, mf_10, "access=\"2\"");
    tags += TagElement("Real", VT_R4, msRHR, 160, mf_3210, "access=\"2\"");
    tags += TagElement("Relay", VT_BOOL, msRC, 170, mf_None, "access=\"2\"");
    for (int i = 0; i < 10; ++i)
        tags += TagElement("Bank" + std::to_string(i), VT_BOOL, msRC, static_cast<uint16_t>(180 + i), mf_None,
                           "access=\"2\"");
    LoadDevice(DeviceElement("TCP", "channel=\"Main\" id=\"1\"", tags));
    // The channel was added as "COM" and is named "com" here, so this device works only if the
    // name is matched without regard to case.
    LoadDevice(DeviceElement("RTU", "channel=\"com\" id=\"5\"", tags));
    // Both go through a configuration file, as a user's configuration runs.
    const std::string path = Dir.File("plant.cfx");
    Config.SaveConfig(path);
    Config.LoadConfig(path);
    ASSERT_EQ(Config.ErrorMessage(), "");
    // Still two channels: loading replaces what was configured before and does not add to it.
    ASSERT_EQ(Config.Channels().Count(), 2);
    // The devices are looked up again after the load; the references LoadDevice returned belong to
    // the configuration before it.
    TModbusDevice& overTcp = LoadedDevice("TCP");
    TModbusDevice& overSerial = LoadedDevice("RTU");

    State.StartSequence(true);
    for (TModbusDevice* device : {&overTcp, &overSerial}) {
        SCOPED_TRACE(device->Name());
        ASSERT_TRUE(WaitUntil(
            [&] {
                // The tags are read by several requests at different times, so all readable ones
                // must be good before values are compared. Write-only tags are left out, as
                // polling does not make them good.
                for (int i = 0; i < device->Tags().Count(); ++i) {
                    const TTag* tag = device->Tags().GetItem(i);
                    if (!tag->OnlyForWrite() && tag->Quality() != OPC_QUALITY_GOOD)
                        return false;
                }
                return true;
            },
            kWaitMs));
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_DOUBLE_EQ(Tag(*device, "C" + std::to_string(i)).Value().AsDouble(), cases[i].Value)
                << ModbusFormatText(cases[i].Format);
        EXPECT_EQ(Tag(*device, "Text").Value(), Variant("AB"));
        EXPECT_EQ(Tag(*device, "Coil").Value(), Variant(true));
        EXPECT_EQ(Tag(*device, "Input").Value(), Variant(true));
        EXPECT_TRUE(device->Connected());
    }

    // Writes with functions 6, 16, 5 and 15 change the servers' tables.
    for (TModbusDevice* device : {&overTcp, &overSerial}) {
        SCOPED_TRACE(device->Name());
        // Each entry leads to another function: Set is one register (6), Real two registers (16),
        // Relay a lone coil (5) and the Bank coils a run of ten (15).
        std::vector<std::pair<TTag*, Variant>> values = {{&Tag(*device, "Set"), Variant(4321)},
                                                         {&Tag(*device, "Real"), Variant(10.0)},
                                                         {&Tag(*device, "Relay"), Variant(true)}};
        for (int i = 0; i < 10; ++i)
            values.emplace_back(&Tag(*device, "Bank" + std::to_string(i)), Variant(i % 3 == 0));
        auto task = Write(values);
        ASSERT_TRUE(WaitUntil([&] { return task->Ready(); }, kWaitMs));
        for (int i = 0; i < task->ResultsCount(); ++i)
            EXPECT_EQ(task->GetWriteTask(i)->Error, S_OK) << i;
        // The check looks into the server's own tables, so it proves that the values arrived and
        // not just that the write was acknowledged.
        modbus_mapping_t* map = device == &overTcp ? tcp.Mapping() : rtu.Mapping();
        EXPECT_EQ(map->tab_registers[150], 4321);
        // 10.0 is 0x41200000 as a float, and mf_3210 puts the high word into the lower register.
        EXPECT_EQ(map->tab_registers[160], 0x4120);
        EXPECT_EQ(map->tab_registers[161], 0x0000);
        EXPECT_EQ(map->tab_bits[170], 1);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(map->tab_bits[180 + i], i % 3 == 0 ? 1 : 0) << i;
    }
    State.StopSequence();
}

TEST_F(ModbusEndToEnd, SilenceAndExceptionAnswersGiveTheirQualities)
{
    // The peer takes the connection and records requests but sends nothing, so the device meets a
    // missing answer and not a refused connection.
    test::TScriptedTCPPeer silent([](test::TScriptedTCPPeer&, const std::vector<uint8_t>&) {});
    test::TLibmodbusTCPServer server(1, 0, 100);
    AddTcp("Silent", silent.Port());
    AddTcp("Server", server.Port());
    TModbusDevice& mute = LoadDevice(DeviceElement(
        "Mute", "channel=\"Silent\"", TagElement("V", VT_UI2, msRHR, 0, mf_10), /*tryCount=*/2));
    // Address 500 lies outside the server's tables: it answers ILLEGAL DATA ADDRESS.
    TModbusDevice& refused = LoadDevice(DeviceElement(
        "Refused", "channel=\"Server\"",
        TagElement("Out", VT_UI2, msRHR, 500, mf_10) + TagElement("In", VT_UI2, msRHR, 10, mf_10), 1));

    State.StartSequence(true);
    TTag& mutedValue = Tag(mute, "V");
    ASSERT_TRUE(WaitUntil([&] { return mutedValue.Quality() == OPC_QUALITY_COMM_FAILURE; }, kWaitMs));
    // The request and its two retries: 1 + TryCount sends (no reserve channel to probe).
    size_t reads = 0;
    // A Modbus TCP read request is 12 bytes: a 7-byte header, the function at 7, the start address
    // at 8 and 9, then the count. The filter keeps function 3 at address 0, the read of V, and
    // leaves out reads of other addresses.
    for (const std::vector<uint8_t>& request : silent.Requests())
        reads += request.size() == 12 && request[7] == 3 && request[8] == 0 && request[9] == 0;
    EXPECT_EQ(reads, 3u);

    ASSERT_TRUE(WaitUntil([&] { return Tag(refused, "Out").Quality() == OPC_QUALITY_DEVICE_FAILURE; }, kWaitMs));
    // Registers 10 and 500 are too far apart to share a read, so the exception answer for one
    // leaves the other good.
    EXPECT_EQ(Tag(refused, "In").Quality(), OPC_QUALITY_GOOD);
    // The block is found by its start register, so the test does not depend on the order of the
    // blocks. If none matches, -1 remains and the ASSERT stops before it is used as an index.
    int outBlock = -1;
    for (int i = 0; i < refused.ReadBlocks().Count(); ++i)
        if (refused.ReadBlock(i)->StartReg() == 500)
            outBlock = i;
    ASSERT_GE(outBlock, 0);
    // The block keeps the exception code of the answer; 2 is the code for an illegal data address.
    EXPECT_EQ(refused.ReadBlock(outBlock)->ModbusError(), 2);
    State.StopSequence();
}

TEST_F(ModbusEndToEnd, KillingTheMainServerSwitchesToTheReserve)
{
    // Held by pointer so that the test can destroy the server while the engine is running.
    auto main = std::make_unique<test::TLibmodbusTCPServer>(1, 0, 100);
    // The main server holds 111 and the reserve 222 in the same register, so the value tells which
    // of them answered.
    main->Mapping()->tab_registers[3] = 111;
    // The reserve answers only once the device works on the main server:
    // a device whose main line is not up yet would rightly start on the reserve.
    const uint16_t reservePort = test::FreeTcpPort();
    AddTcp("Main", main->Port());
    AddTcp("Reserve", reservePort);
    TModbusDevice& device = LoadDevice(DeviceElement("Dual", "channel=\"Main\" rchannel=\"Reserve\" chswitch=\"1\"",
                                                     TagElement("V", VT_UI2, msRHR, 3, mf_10), 1));
    // ResConnected is a system tag, which Tag does not search, hence the separate loop.
    TTag* reserveConnected = nullptr;
    for (int i = 0; i < device.SystemTags().Count(); ++i)
        if (device.SystemTags().GetItem(i)->Name() == "ResConnected")
            reserveConnected = device.SystemTags().GetItem(i);
    ASSERT_NE(reserveConnected, nullptr);

    State.StartSequence(true);
    TTag& value = Tag(device, "V");
    // Seeing 111 proves that the device runs on the main server before the reserve appears.
    ASSERT_TRUE(WaitUntil([&] { return value.Value() == Variant(static_cast<unsigned short>(111)); }, kWaitMs));
    test::TLibmodbusTCPServer reserve(1, 0, 100, reservePort);
    reserve.Mapping()->tab_registers[3] = 222;
    // The probe finds the reserve answering.
    ASSERT_TRUE(WaitUntil([&] { return reserveConnected->Value() == Variant(true); }, kWaitMs));
    // Finding the reserve alive must not cause a switch while the main server still answers.
    EXPECT_EQ(device.CurrChannel(), TDevice::kMainChannel);
    // From here on the main server is gone, and 222 can come only from the reserve.
    main.reset();
    ASSERT_TRUE(WaitUntil([&] { return value.Value() == Variant(static_cast<unsigned short>(222)); }, kWaitMs));
    EXPECT_EQ(device.CurrChannel(), TDevice::kReserveChannel);
    EXPECT_EQ(value.Quality(), OPC_QUALITY_GOOD);
    State.StopSequence();
}

} // namespace

} // namespace quarn
