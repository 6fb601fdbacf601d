// The bus contract as clients see it: every interface's name, its methods
// and their arguments in and out, in the order the tables were added, as
// the introspection gives them. It may change only on purpose; to write a
// new golden file, run with QUARN_WRITE_GOLDEN=1 and review the difference.
#include "opc/bus/OpcBusInterfaces.h"
#include "platform/dbus/BusMarshal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarn::test {
namespace {

std::string Contract()
{
    std::string xml;
    for (const TBusInterface* table : BusInterfaces())
        xml += BusInterfaceXml(*table);
    return xml;
}

TEST(BusContractTest, EveryInterfaceIsDescribedAsTheGoldenFileSays)
{
    RegisterOpcBusInterfaces();
    const std::string golden = std::string(QUARN_GOLDEN_DIR) + "/BusInterfaces.xml";
    const std::string now = Contract();
    if (std::getenv("QUARN_WRITE_GOLDEN"))
        WriteFile(golden, now);
    EXPECT_EQ(now, ReadFile(golden));
}

} // namespace
} // namespace quarn::test
