/*
 * Checks how CreateDevice makes a device from a kind or from its stored string, and that it
 * returns null when nothing is registered under either. Built-in kinds work both ways, while a
 * driver's kind works only between its registration and its removal. Registrations last beyond a
 * single call, so the driver's test removes its kind at both ends.
 */
#include "engine/DeviceFactory.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(DeviceFactory, BuiltInKindsComeBackUnderTheirStoredString)
{
    for (TDeviceType type : {dtService, dtSimulation}) {
        std::unique_ptr<TDevice> byKind = CreateDevice(type);
        ASSERT_NE(byKind, nullptr) << int(type);
        EXPECT_EQ(byKind->DeviceType(), type);
        std::unique_ptr<TDevice> byString = CreateDevice(GetDeviceTypeString(type));
        ASSERT_NE(byString, nullptr);
        EXPECT_EQ(byString->DeviceType(), type);
        // The system tags exist: the device went through Init.
        EXPECT_GT(byString->SystemTags().Count(), 0);
    }
}

TEST(DeviceFactory, OnlyTheExactStringOfARegisteredKindMakesADevice)
{
    // The lookup neither trims nor ignores case: one space or a capital letter is enough to get
    // null.
    for (const char* text : {"Service", " service", "service ", "SIMULATION", "", "modbus2", "_System"})
        EXPECT_EQ(CreateDevice(std::string(text)), nullptr) << text;
    // Kinds without a stored string, and kinds whose driver is not here.
    for (TDeviceType type : {dtNone, dtSystemInfo, dtChannel, TDeviceType{51}, TDeviceType{55}})
        EXPECT_EQ(CreateDevice(type), nullptr) << int(type);
}

// A kind the engine does not declare.
constexpr TDeviceKindId kDriverKind{49, "rt2010"};

TEST(DeviceFactory, ADriverRegistersItsKindWithoutTheEngineKnowingIt)
{
    // Starts from a known state, so the null below does not depend on what ran before.
    UnregisterDeviceKind(kDriverKind);
    EXPECT_EQ(CreateDevice(std::string("rt2010")), nullptr);
    RegisterDeviceClass<test::TTestFieldDevice>(kDriverKind);
    std::unique_ptr<TDevice> device = CreateDevice(std::string("rt2010"));
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<test::TTestFieldDevice*>(device.get()), nullptr);
    UnregisterDeviceKind(kDriverKind);
    EXPECT_EQ(CreateDevice(kDriverKind), nullptr);
}

} // namespace
} // namespace quarn
