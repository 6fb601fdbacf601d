/*
 * Checks which column layout the view settings give for a device kind: a kind may borrow the
 * section of another, as the MQTT kind does with "simulation", and some kinds have no layout.
 */
#include "drivers/electricity/SetFamilyModels.h"
#include "drivers/field/dlms/DLMSDevice.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/spbus/SpBusModels.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/main/ViewSettings.h"
#include "mqtt/MQTTDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarn {

TEST(KindLayoutsTest, KindsFindTheLayoutsTheirWindowsChose)
{
    // Comes before the lookups, as the layouts expected below are those chosen by the windows of
    // the kinds.
    EnsureKindWindows();
    TAppViewSettings settings;
    struct TCase {
        TDeviceType Kind;
        const char* Section; // nullptr: no layout
    };
    // dtNone has a real layout with the section "none", which is not the same as having no layout
    // (nullptr).
    for (const TCase& c : std::vector<TCase>{{dtModbus, "modbus"},
                                             {dtMQTT, "simulation"},
                                             {dtSANEXT, "pulsar"},
                                             {dtSeb1TM03, "elcounter"},
                                             {dtSPT962, "logica"},
                                             {dtNone, "none"},
                                             {dtDLMS, nullptr},
                                             {dtSystemInfo, nullptr},
                                             {dtChannel, nullptr}}) {
        const TDeviceColumnsList* list = settings.GetItem(c.Kind);
        if (!c.Section)
            EXPECT_EQ(list, nullptr) << int(c.Kind);
        else {
            // Ends the test on null, because the next check dereferences the list.
            ASSERT_NE(list, nullptr) << int(c.Kind);
            EXPECT_EQ(list->Section(), c.Section);
        }
    }
}

} // namespace quarn
