// The SET-family device element and the factory of its sixteen models.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/electricity/SetCounter.h"
#include "engine/DeviceFactory.h"
#include "foundation/Crypter.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {
namespace {

// Checks how a SET counter's settings reach the device object and leave it again. Load parses an
// XML text, has CreateSetCounter make the model for a type number and hands it the root element;
// tests that need no XML call CreateSetCounter directly. The expected values cover the factory's
// result per model, the state of a device nobody has configured, a load with attributes left out,
// and a save followed by a load into a second device.
std::unique_ptr<TSetCounter> Load(int type, const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    std::unique_ptr<TSetCounter> device = CreateSetCounter(type);
    device->LoadSettings(doc.first_child());
    return device;
}

TEST(SetCounterSettings, FactoryMakesEachModelWithItsIdentity)
{
    // The loop below asks CreateDevice for each model by its type string, so the drivers are
    // registered first.
    RegisterElectricityDrivers();
    for (const TSetModel& model : SetModels()) {
        std::unique_ptr<TSetCounter> made = CreateSetCounter(model.Type);
        ASSERT_NE(made, nullptr) << int(model.Type);
        EXPECT_EQ(made->DeviceType(), model.Type);
        EXPECT_EQ(made->GetDeviceTypeString(), model.TypeText);
        EXPECT_EQ(made->MaxInSize(), model.MaxInSize);
        EXPECT_EQ(made->Kc(), model.ValueMultiplier);
        EXPECT_EQ(made->Ci(), model.ValueMultiplier);
        // The copy is of the same model, not just of the family.
        std::unique_ptr<TDevice> copy = made->CloneSelf();
        // typeid on the dereferenced pointers compares the dynamic classes, so a copy made as a
        // shared base class would fail even with the right DeviceType.
        EXPECT_EQ(typeid(*copy), typeid(*made)) << int(model.Type);
        EXPECT_EQ(copy->DeviceType(), model.Type);
        // The configuration's factory makes the same model from its type string.
        std::unique_ptr<TDevice> stored = CreateDevice(GetDeviceTypeString(model.Type));
        ASSERT_NE(stored, nullptr) << int(model.Type);
        EXPECT_EQ(typeid(*stored), typeid(*made));
    }
    // 24 and 41 lie just outside the models' numbers 25 to 40. Such a type gives a null pointer,
    // so Load must be given a known one.
    for (int outside : {0, 24, 41})
        EXPECT_EQ(CreateSetCounter(outside), nullptr) << outside;
}

TEST(SetCounterSettings, NewDeviceDefaultsAndSystemTags)
{
    std::unique_ptr<TSetCounter> device = CreateSetCounter(dtPSCh405MN);
    EXPECT_EQ(device->ID(), 1u);
    EXPECT_FALSE(device->ExtendedID());
    EXPECT_EQ(device->UserPassword(), "471638");
    EXPECT_EQ(device->AdminPassword(), "905173");
    EXPECT_EQ(device->TryCount(), 3u);
    EXPECT_EQ(device->TryDelay(), 1000u);
    EXPECT_EQ(device->TestPeriod(), 20000u);
    EXPECT_TRUE(device->AllTagsBad());
    std::vector<std::string> names;
    for (int i = 0; i < device->SystemTags().Count(); ++i)
        names.emplace_back(device->SystemTags().GetItem(i)->Name());
    const std::vector<std::string> own = {"SentPackets", "ReceivedPackets", "BadPackets", "GoodPackets", "Reset",
                                          "Enable", "SessionOpened", "Fix", "FixTime", "ID", "Second", "Minute",
                                          "Hour", "Correct", "Status", "Auto"};
    ASSERT_GE(names.size(), own.size());
    // Only the last sixteen names are compared, order included, so other tags may come before
    // them. The size check above keeps the subtraction from stepping in front of begin().
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(own.size()), names.end()), own);
}

TEST(SetCounterSettings, MissingPasswordsLoadEmpty)
{
    // With no id or password attributes the ID stays at 1, while the passwords become empty
    // instead of keeping the values a new device has.
    auto device = Load(dtSet4TM02M, "<device name=\"S\"><groups/><tags/></device>");
    EXPECT_EQ(device->UserPassword(), "");
    EXPECT_EQ(device->AdminPassword(), "");
    EXPECT_EQ(device->ID(), 1u);
    EXPECT_EQ(device->MaxInSize(), 93) << "the model's own default";
}

TEST(SetCounterSettings, SavedDeviceLoadsBackTheSame)
{
    std::unique_ptr<TSetCounter> device = CreateSetCounter(dtSet4TM03M);
    device->SetName("S");
    // Four different bytes, so a truncated or reordered ID would show after loading. The try and
    // test-period settings below also differ from a new device's, for example 5 tries against 3,
    // so a value that was not stored cannot pass by default.
    device->SetID(0x01020304);
    device->SetExtendedID(true);
    device->SetUserPassword("abcdef");
    device->SetAdminPassword("секрет");
    device->SetTryCount(5);
    device->SetTryDelay(250);
    device->SetTestPeriod(7000);
    device->SetAutoCorrectTime(true);
    device->SetCorrectionTime(23, 59, 30);
    device->SetMaxInSize(64);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("device");
    device->SaveSettings(node);
    const std::string user = node.attribute("userpassw").value();
    const std::string admin = node.attribute("adminpassw").value();
    EXPECT_EQ(user.find("abcdef"), std::string::npos) << "stored enciphered";
    EXPECT_EQ(DecryptPassword(user), "abcdef");
    EXPECT_EQ(DecryptPassword(admin), "секрет");
    // A second, fresh device, so what is read back can come only from the node.
    auto loaded = CreateSetCounter(dtSet4TM03M);
    loaded->LoadSettings(node);
    EXPECT_EQ(loaded->ID(), 0x01020304u);
    EXPECT_TRUE(loaded->ExtendedID());
    EXPECT_EQ(loaded->UserPassword(), "abcdef");
    EXPECT_EQ(loaded->AdminPassword(), "секрет");
    EXPECT_EQ(loaded->TryCount(), 5u);
    EXPECT_EQ(loaded->TryDelay(), 250u);
    EXPECT_EQ(loaded->TestPeriod(), 7000u);
    EXPECT_TRUE(loaded->AutoCorrectTime());
    EXPECT_EQ(loaded->HourCorr(), 23);
    EXPECT_EQ(loaded->MinCorr(), 59);
    EXPECT_EQ(loaded->SecondCorr(), 30);
    EXPECT_EQ(loaded->MaxInSize(), 64);
}

TEST(SetCounterSettings, ThreeModelsRefuseLongAddresses)
{
    // 300 does not fit in one byte. The first three models end with ID 0 and the extended flag
    // off, not with the low byte 44; the other two keep both.
    const struct {
        int Type;
        uint32_t ID;
        bool Extended;
    } cases[] = {
        {dtSet4TM01, 0, false}, {dtSet4TM02, 0, false}, {dtSet4TM03, 0, false},
        {dtSet4TM02M, 300, true}, {dtPSCh405MN, 300, true},
    };
    for (const auto& c : cases) {
        auto device = Load(c.Type, "<device name=\"S\" id=\"300\" extid=\"1\"><groups/><tags/></device>");
        EXPECT_EQ(device->ID(), c.ID) << c.Type;
        EXPECT_EQ(device->ExtendedID(), c.Extended) << c.Type;
    }
    auto small = Load(dtSet4TM02, "<device name=\"S\" id=\"200\" extid=\"1\"><groups/><tags/></device>");
    EXPECT_EQ(small->ID(), 200u);
    EXPECT_TRUE(small->ExtendedID()) << "only an ID over 255 is refused";
}

} // namespace
} // namespace quarn
