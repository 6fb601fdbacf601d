/*
 * Supplies the byte strings of requests, register answers, bit answers and exceptions, and a rig
 * that holds one device "PLC" on the scripted channel "COM1". A test adds tags to the rig, scripts
 * the line with these frames, starts the engine and then reads values, qualities and counters back
 * from the device and the sent requests from the line. Settings a test changes through the
 * returned tag references are set before the engine starts.
 */
#pragma once
// A Modbus device on a scripted serial line inside an engine stepped pass
// by pass (RTU framing, manual clock), and the RTU frames a device on that
// line exchanges, built from the protocol description.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/EngineFixture.h"

#include <string>
#include <vector>

namespace quarn::test {

inline TBytes Word(uint16_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

inline TBytes RTURead(uint8_t unit, uint8_t function, uint16_t start, uint16_t count)
{
    return RTUFrame(Concat(Concat({unit, function}, Word(start)), Word(count)));
}

inline TBytes RTURegisters(uint8_t unit, uint8_t function, const std::vector<uint16_t>& registers)
{
    // The byte count field is one byte: three registers give 6, and 127 registers (254) are the
    // most it can hold.
    TBytes body{unit, function, static_cast<uint8_t>(registers.size() * 2)};
    for (uint16_t value : registers)
        body = Concat(body, Word(value));
    return RTUFrame(body);
}

inline TBytes RTUBits(uint8_t unit, uint8_t function, const std::vector<bool>& bits)
{
    // The bit count is rounded up to whole bytes: 10 bits give (10 + 7) / 8 = 2.
    TBytes body{unit, function, static_cast<uint8_t>((bits.size() + 7) / 8)};
    body.resize(3 + body[2], 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            body[3 + i / 8] = static_cast<uint8_t>(body[3 + i / 8] | 1u << (i % 8));
    // Bits fill each byte from the lowest up, so bit 9 has set mask 2 in body[4], and unused high
    // bits stay 0.
    return RTUFrame(body);
}

inline TBytes RTUException(uint8_t unit, uint8_t function, uint8_t code)
{
    // An exception repeats the function with its top bit set, so function 3 is answered as 0x83.
    return RTUFrame({unit, static_cast<uint8_t>(function | 0x80), code});
}

struct TModbusRig {
    TEngineFixture Engine;
    TScriptedChannel& Line;
    TModbusDevice& Device;
    TGroup* Values = nullptr;

    // Members are built in declaration order: the engine, the line, then the device that takes the
    // line's address. The comma expression registers the driver before either is added.
    TModbusRig()
        : Line((RegisterModbusDriver(), Engine.AddChannel("COM1", ctSerial))),
          Device(Engine.AddDevice<TModbusDevice>("PLC", &Line))
    {
        auto* group = new TGroup;
        group->SetName("Values");
        Device.Groups().Add(group);
        Values = group;
    }

    TModbusRegister& AddTag(const std::string& name, VARTYPE type, TModbusSpaceType space, uint16_t addr,
                            TModbusFormat format = mf_3210, TTagAccessType access = atFull)
    {
        auto* tag = new TModbusRegister;
        tag->SetName(name);
        tag->SetGroup(Values);
        tag->SetvType(type);
        tag->SetSpaceType(space);
        tag->SetAddr(addr);
        tag->SetWriteAddr(addr);
        tag->SetDataFormat(format);
        tag->SetAccessType(access);
        Device.AddTag(tag);
        return *tag;
    }

    TModbusBlock& Block(int index) { return *Device.ReadBlock(index); }
    TTag& System(const std::string& name) { return *Device.SystemTags().GetItem(IndexOf(name)); }
    uint32_t Counter(const std::string& name) { return static_cast<uint32_t>(System(name).Value().AsUInt64()); }

private:
    int IndexOf(const std::string& name)
    {
        for (int i = 0; i < Device.SystemTags().Count(); ++i)
            if (Device.SystemTags().GetItem(i)->Name() == name)
                return i;
        return -1;
    }
};

} // namespace quarn::test
