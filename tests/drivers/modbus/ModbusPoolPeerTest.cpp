// Devices reading through the request pool from independent Modbus servers:
// libmodbus on a serial line (a pty pair) and on a loopback TCP port, and a
// server the test scripts for what libmodbus never does (answers out of
// order, a connection dropped mid-exchange).
#include "drivers/modbus/ModbusTasksPool.h"

#include "engine/channels/SerialChannel.h"
#include "tests/drivers/modbus/ByteOrderCases.h"
#include "tests/drivers/modbus/LibmodbusPeer.h"
#include "tests/drivers/modbus/LoopbackChannel.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/PoolTestDevice.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarn {

namespace {

using test::TBytes;
using test::TPoolTestDevice;

constexpr uint8_t kUnit = 0x11;
// The servers' tables hold the top of the address space.
constexpr int kTableStart = 0xFF00;
constexpr int kTableCount = 0x100;
constexpr uint16_t kCoilCount = 20;

bool CoilIsSet(int index) { return index % 3 == 0; }

// The registers of every byte order as input registers, a pattern of coils.
void FillTables(modbus_mapping_t* mapping)
{
    const std::vector<uint16_t> registers = test::ByteOrderRegisters();
    std::copy(registers.begin(), registers.end(), mapping->tab_input_registers);
    for (int i = 0; i < kCoilCount; ++i)
        mapping->tab_bits[i] = CoilIsSet(i) ? 1 : 0;
}

// Two devices share the channel through the pool: one reads the registers,
// the other the coils; each decodes what the server holds.
void ReadTablesThroughThePool(TChannel& channel, TModbusFraming framing)
{
    TModbusTasksPool pool;
    TPoolTestDevice registers(pool, channel, framing, kUnit), coils(pool, channel, framing, kUnit);
    const auto count = static_cast<uint16_t>(test::ByteOrderRegisters().size());
    registers.Read(4, kTableStart, count);
    coils.Read(1, kTableStart, kCoilCount);
    ASSERT_TRUE(test::RunPollingPasses(pool, {&registers, &coils}));

    for (const TPoolTestDevice* device : {&registers, &coils}) {
        EXPECT_TRUE(device->Answered());
        EXPECT_EQ(device->Result(), marGood);
    }
    test::ExpectByteOrdersDecode(registers.Image(), kTableStart, msRIR);
    for (int i = 0; i < kCoilCount; ++i)
        EXPECT_EQ(coils.Image().BitFromSpace(static_cast<uint16_t>(kTableStart + i), 0, mf_None, msRC), CoilIsSet(i))
            << "coil " << i;
    pool.ProcessTasks();
    EXPECT_EQ(pool.Count(), 0);
}

// A read answer of one register, built from the protocol description.
TBytes RegisterAnswer(const TBytes& request, uint16_t value)
{
    const uint16_t id = static_cast<uint16_t>(request[0] | request[1] << 8);
    return test::TCPFrame(id, {kUnit, 0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

TBytes Concat(TBytes first, const TBytes& second) { return test::Concat(std::move(first), second); }

} // namespace

TEST(ModbusPoolPeer, DevicesReadALibmodbusServerOnASerialLine)
{
    // libmodbus answers on the device's side of a pty pair, through a socket
    // pair that carries each request to it and its answer back.
    test::TempDir dir;
    test::TPtyPeer pty(dir.File("ttyMODBUS"));
    test::TSocketPair pair;
    test::TLibmodbusContext server(test::NewLibmodbusContext(mfrRTU, kUnit, pair.PeerEnd()));
    test::TLibmodbusMapping mapping(kTableStart, kTableCount);
    FillTables(mapping.Mapping);
    test::TScriptedPeer device(pty, [&](test::TPtyPeer& line, const TBytes& request) {
        pair.Send(request);
        test::ServeOneRequest(server.Context, mapping.Mapping);
        line.Write(pair.Receive());
    });

    TSerialChannel channel;
    channel.SetPortName(pty.LinkPath());
    channel.SetBaudRate(19200);
    channel.SetTimeout(1500);
    channel.SetInterval(10);
    channel.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 3000));
    ReadTablesThroughThePool(channel, mfrRTU);
    EXPECT_EQ(device.SeenCount(), 2u);
    channel.Stop();
}

TEST(ModbusPoolPeer, DevicesReadALibmodbusServerOverModbusTCP)
{
    test::TLibmodbusTCPServer server(kUnit, kTableStart, kTableCount);
    FillTables(server.Mapping());
    test::TLoopbackChannel channel(server.Port());
    channel.SetTimeout(2000);
    channel.SetInterval(10);
    channel.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 3000));
    ReadTablesThroughThePool(channel, mfrTCP);
    EXPECT_EQ(server.Served(), 2);
    channel.Stop();
}

TEST(ModbusPoolPeer, TwoDevicesOnOneTCPChannelGetTheirOwnAnswersWhenTheServerAnswersInReverseOrder)
{
    // The first request is answered late: first comes a stale answer that
    // nobody waits for, then, after the second request, both answers in one
    // piece, the second one first.
    TBytes firstRequest;
    test::TScriptedTCPPeer peer([&](test::TScriptedTCPPeer& server, const TBytes& request) {
        if (firstRequest.empty()) {
            firstRequest = request;
            TBytes stale = RegisterAnswer(request, 0xDEAD);
            stale[1] ^= 0x80;
            server.Write(stale);
            return;
        }
        server.Write(Concat(RegisterAnswer(request, 0x2222), RegisterAnswer(firstRequest, 0x1111)));
    });
    test::TLoopbackChannel channel(peer.Port());
    channel.SetTimeout(2000);
    channel.SetInterval(20);
    channel.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 3000));

    TModbusTasksPool pool;
    TPoolTestDevice first(pool, channel, mfrTCP, kUnit), second(pool, channel, mfrTCP, kUnit);
    first.Read(3, 100, 1);
    second.Read(3, 100, 1);
    ASSERT_TRUE(test::RunPollingPasses(pool, {&first, &second}));
    ASSERT_EQ(peer.Requests().size(), 2u);
    for (const TPoolTestDevice* device : {&first, &second}) {
        EXPECT_TRUE(device->Answered());
        EXPECT_EQ(device->Result(), marGood);
    }
    EXPECT_EQ(first.Image().WordFromSpace(100, msRHR, mf_10), 0x1111);
    EXPECT_EQ(second.Image().WordFromSpace(100, msRHR, mf_10), 0x2222);
    channel.Stop();
}

TEST(ModbusPoolPeer, AConnectionLostMidExchangeEndsTheRequestAtOnceAndTheNextOneIsServedAgain)
{
    int requests = 0;
    test::TScriptedTCPPeer peer([&](test::TScriptedTCPPeer& server, const TBytes& request) {
        if (++requests == 1)
            server.Drop();
        else
            server.Write(RegisterAnswer(request, 0x0042));
    });
    test::TLoopbackChannel channel(peer.Port());
    constexpr uint32_t kTimeout = 3000;
    channel.SetTimeout(kTimeout);
    channel.SetInterval(10);
    channel.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 3000));

    TModbusTasksPool pool;
    TPoolTestDevice device(pool, channel, mfrTCP, kUnit);
    const auto sent = std::chrono::steady_clock::now();
    device.Read(3, 7, 1);
    ASSERT_TRUE(test::RunPollingPasses(pool, {&device}));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kTimeout))
        << "nobody waits out the time-out of a line that is gone";
    EXPECT_FALSE(device.Answered());
    pool.ProcessTasks();
    EXPECT_EQ(pool.Count(), 0);

    ASSERT_TRUE(test::WaitUntil([&] { return channel.Connected(); }, 3000));
    device.Read(3, 7, 1);
    ASSERT_TRUE(test::RunPollingPasses(pool, {&device}));
    EXPECT_TRUE(device.Answered());
    EXPECT_EQ(device.Result(), marGood);
    EXPECT_EQ(device.Image().WordFromSpace(7, msRHR, mf_10), 0x0042);
    channel.Stop();
}

} // namespace quarn
