// The device classes the channels editor lists ports from, on a fake copy
// of the kernel's list of terminals.
#include "engine/channels/DeviceClasses.h"
#include "platform/Exception.h"
#include "tests/support/FakeTtyTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// What the channels editor makes of a display name: the text inside the
// first parentheses, or nothing.
std::string PortNameOf(const std::string& displayName)
{
    // For "FT232R USB UART (ttyUSB0)" the parenthesis is at 16 and the size is 25, so 25 - 16 - 2
    // = 7 characters are taken: ttyUSB0. The arithmetic holds only while the closing parenthesis
    // is the last character.
    const size_t open = displayName.find('(');
    if (displayName.empty() || open == std::string::npos)
        return {};
    return displayName.substr(open + 1, displayName.size() - open - 2);
}

} // namespace

TEST(DeviceClasses, ThePortsClassHoldsEveryPresentPortOnce)
{
    test::TempDir root;
    TClassesList classes(test::MakeFakeTtyTree(root.Path()));
    for (int round = 0; round < 2; ++round) { // a second update rebuilds the list
        classes.UpdateDrivers(&kPortsClassGuid);
        ASSERT_EQ(classes.Count(), 1);
        TClassInfo* ports = classes.GetItem(0);
        EXPECT_EQ(ports->ClassGuid(), kPortsClassGuid);
        EXPECT_EQ(&ports->Parent(), &classes);
        std::vector<std::string> names;
        for (int i = 0; i < ports->Count(); ++i)
            names.push_back(PortNameOf(ports->GetItem(i)->DisplayName()));
        // The order is part of the check: ttyS2 comes before ttyS10, which a plain string sort
        // would reverse. Running this twice on one list shows that an update replaces the entries
        // instead of appending to them.
        EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
        EXPECT_EQ(ports->GetItem(4)->DisplayName(), "FT232R USB UART (ttyUSB0)");
    }
    classes.UpdateDrivers(nullptr);
    EXPECT_EQ(classes.Count(), 1);
}

TEST(DeviceClasses, OtherClassesAndAMachineWithoutPortsListNothing)
{
    test::TempDir root;
    TClassesList classes(test::MakeFakeTtyTree(root.Path()));
    const TGUID other = StringToGUID("{DF799E12-3C56-421B-B298-B6D3642BC878}");
    classes.UpdateDrivers(&other);
    EXPECT_EQ(classes.Count(), 0);

    // Nothing is created under this name, so a missing directory has to give an empty list and not
    // an error.
    TClassesList none(root.File("empty"));
    none.UpdateDrivers(&kPortsClassGuid);
    EXPECT_EQ(none.Count(), 0);
}

TEST(DeviceClasses, AClassIsListedOnlyOnce)
{
    test::TempDir root;
    TClassesList classes(test::MakeFakeTtyTree(root.Path()));
    classes.UpdateDrivers(&kPortsClassGuid);
    // The unique_ptr keeps ownership and passes only the raw pointer, so the object is freed here
    // when AddClass throws.
    auto again = std::make_unique<TClassInfo>(classes, kPortsClassGuid);
    try {
        classes.AddClass(again.get());
        FAIL() << "a second copy of the class was listed";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Класс {4D36E978-E325-11CE-BFC1-08002BE10318} уже существует в списке классов!");
    }
    // The refused class must leave the list as it was, with the first entry alone.
    EXPECT_EQ(classes.Count(), 1);
}

} // namespace quarn
