/*
 * Runs the port listing against a fake device tree in a temporary folder, so the result does not
 * depend on the serial hardware of the machine.
 */
#include "platform/SerialPortList.h"
#include "tests/support/FakeTtyTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(SerialPortList, ListsTerminalsWithADeviceInNumberOrderWithTheirNames)
{
    test::TempDir root;
    const std::vector<TSerialPortInfo> ports = ListSerialPorts(test::MakeFakeTtyTree(root.Path()));
    struct TExpected {
        const char* Name;
        const char* FriendlyName;
        const char* Description;
    };
    // The order is by number within a prefix: ttyS2 comes before ttyS10, which plain text order
    // would reverse.
    const TExpected expected[] = {
        {"ttyACM0", "cdc_acm (ttyACM0)", "cdc_acm"},
        {"ttyS0", "serial (ttyS0)", "serial"},
        {"ttyS2", "serial (ttyS2)", "serial"},
        {"ttyS10", "serial (ttyS10)", "serial"},
        {"ttyUSB0", "FT232R USB UART (ttyUSB0)", "FT232R USB UART"},
    };
    // A wrong count has to stop the test, because the loop indexes expected by the size of ports.
    ASSERT_EQ(ports.size(), std::size(expected));
    for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].Name, expected[i].Name);
        EXPECT_EQ(ports[i].FriendlyName, expected[i].FriendlyName);
        EXPECT_EQ(ports[i].Description, expected[i].Description);
    }
}

TEST(SerialPortList, AFolderThatCannotBeReadListsNothing)
{
    test::TempDir root;
    EXPECT_TRUE(ListSerialPorts(root.File("missing")).empty());
    // A folder that exists but holds no terminals gives an empty list as well.
    EXPECT_TRUE(ListSerialPorts(root.Path()).empty());
}

} // namespace quarn
