// The brokers editor's logic and the take-over of both editors' results
// into the configuration: devices and tags stay bound through the GUIDs.
#include "gui/devices/ListEditors.h"

#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/ChannelsModel.h"
#include "gui/devices/MQTTBrokersModel.h"
#include "mqtt/MQTTLibrary.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {
namespace {

// A Modbus device on channel "A" with reserve channel "B", and a simulated
// tag published to the broker "Цех".
struct TConfigFixture : ::testing::Test {
    // The configuration makes its broker list through the MQTT client.
    bool Registered = (InitMQTTLibrary(), RegisterModbusDriver(), true);
    // Declared after Registered, whose comma expression runs both registrations: members are
    // initialised in order of declaration, so these are done before the configuration is built.
    TConfiguration Config;
    TChannel* A = nullptr;
    TChannel* B = nullptr;
    TDevice* Plc = nullptr;
    TTag* Out = nullptr;

    // Builds from the bottom up: channels, then brokers, then the devices and the tag that refer
    // to them by name. The tests rely on the bindings being complete when this returns.
    TConfigFixture()
    {
        auto* a = new TEthernetChannel;
        a->SetName("A");
        a->SetHost("127.0.0.1");
        a->SetPort(1502);
        A = a;
        Config.Channels().Add(A);
        B = new TSerialChannel;
        B->SetName("B");
        Config.Channels().Add(B);
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(
            "<root><mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"1883\" id=\"quarn-1\" desc=\"щит\" "
            "protocol=\"5\" reconect_period=\"7000\" publishperiod=\"250\"/>"
            "<broker name=\"Склад\" host=\"10.1.1.1\" port=\"1884\"/></mqttbrokers>"
            "<device type=\"modbus\" name=\"PLC\" channel=\"A\" rchannel=\"B\" id=\"1\"/>"
            "<device type=\"simulation\" name=\"Sim\"><groups><group name=\"G\" parent=\"\"/></groups>"
            "<tags><tag name=\"Out\" type=\"5\" group=\"G\" broker=\"Цех\" topic=\"plant/out\" publish=\"-1\"/>"
            "</tags></device></root>"));
        Brokers().LoadSettings(doc.child("root").child("mqttbrokers"));
        for (pugi::xml_node element : doc.child("root").children("device")) {
            std::unique_ptr<TDevice> device = Config.CreateDevice(std::string(element.attribute("type").value()));
            // The device gets the list with "A" and "B" before it loads the settings that name
            // them.
            device->SetChannelsList(&Config.Channels());
            device->LoadSettings(element);
            Config.Devices().Add(device.release());
        }
        Plc = Config.Devices().GetDevice(Config.Devices().FindDeviceByFullName("PLC"));
        Out = Config.Devices().GetDevice(Config.Devices().FindDeviceByFullName("Sim"))->Tags().GetItem(0);
        // Last, when both the brokers and the tag that names one of them are in place.
        Config.AssignMQTT(true);
    }

    // The configuration hands out a base type; the cast throws std::bad_cast if its list is of
    // another class.
    TMQTTBrokersList& Brokers() { return dynamic_cast<TMQTTBrokersList&>(*Config.MQTTBrokers()); }
};

// Renames "A", deletes "B" and adds a channel with an empty name. Two channels come out: the
// renamed one under its old GUID and the new one under a default name. The device finds the first
// again and loses its reserve.
TEST_F(TConfigFixture, ChannelsTakenOverKeepTheirDevicesThroughTheGuid)
{
    ASSERT_EQ(Plc->GetChannel(0), A);
    ASSERT_EQ(Plc->GetChannel(1), B);
    // Copied by value before the take-over, so the later comparison does not need the old channel
    // object.
    const TGUID a = A->UniqueNumber();
    TChannelsModel edited({});
    edited.Fill(Config.Channels());
    edited.Form().EnterText("NameEdit", "Линия А"); // row 0 is selected
    edited.Form().EnterText("PortEdit", "2502");
    edited.Select({1}, 1);
    edited.DeleteSelected();
    edited.AddChannelOfKind(0);
    edited.Form().EnterText("NameEdit", "");
    TakeOverChannels(Config, edited);

    // The channels have left the model for the configuration, so the model is empty and of no more
    // use for editing.
    EXPECT_EQ(edited.Channels().Count(), 0);
    ASSERT_EQ(Config.Channels().Count(), 2);
    auto* renamed = dynamic_cast<TEthernetChannel*>(Config.Channels().GetChannel(0));
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->UniqueNumber(), a);
    EXPECT_EQ(renamed->Name(), "Линия А");
    EXPECT_EQ(renamed->Port(), 2502);
    EXPECT_EQ(Config.Channels().GetChannel(1)->Name(), "Канал №1") << "an empty name gets the default";
    EXPECT_EQ(Plc->GetChannel(0), renamed) << "bound again by GUID";
    EXPECT_EQ(Plc->GetChannel(1), nullptr) << "the reserve channel was deleted";
}

// Only the name and port are typed. The client ID, description, protocol and both periods, loaded
// from the XML, have to come through the editor untouched.
TEST_F(TConfigFixture, BrokersTakenOverKeepWhatTheDialogDoesNotShowAndTheirTags)
{
    ASSERT_EQ(Out->MQTTBroker(), "Цех");
    TMQTTBrokersModel edited;
    edited.Fill(Brokers());
    edited.Form().EnterText("NameEdit", "Цех 2"); // row 0 is selected
    edited.Form().EnterText("PortEdit", "8883");
    // The tag knew its broker as "Цех"; the take-over also has to bring the new name to it.
    TakeOverBrokers(Config, edited);

    EXPECT_EQ(edited.Brokers().Count(), 0);
    ASSERT_EQ(Brokers().Count(), 2);
    const TMQTTBroker& broker = *Brokers().GetItem(0);
    EXPECT_EQ(broker.Name(), "Цех 2");
    EXPECT_EQ(broker.Port(), 8883);
    EXPECT_EQ(broker.ID(), "quarn-1");
    EXPECT_EQ(broker.Description(), "щит");
    EXPECT_EQ(broker.Protocol(), 5);
    EXPECT_EQ(broker.ReconnectPeriod(), 7000);
    EXPECT_EQ(broker.PublishPeriod(), 250u);
    EXPECT_EQ(Out->MQTTBroker(), "Цех 2") << "bound by GUID through the rename";
    EXPECT_EQ(Brokers().FindBrokerByName("Цех 2"), 0) << "the list knows the new name";

    // Two brokers typed with one name end up unique; a deleted broker's tags lose it.
    TMQTTBrokersModel again;
    again.Fill(Brokers());
    // Row 1, once "Склад", takes the name "Цех 2" from the broker that is deleted next, and a new
    // broker is given the same name. The first in the list keeps it, and the second falls back to
    // "Брокер №1".
    again.Select({1});
    again.Form().EnterText("NameEdit", "Цех 2");
    again.Select({0});
    again.DeleteSelected();
    again.AddNew();
    again.Form().EnterText("NameEdit", "Цех 2");
    TakeOverBrokers(Config, again);
    ASSERT_EQ(Brokers().Count(), 2);
    EXPECT_EQ(Brokers().GetItem(0)->Name(), "Цех 2");
    EXPECT_EQ(Brokers().GetItem(0)->Host(), "10.1.1.1");
    EXPECT_EQ(Brokers().GetItem(1)->Name(), "Брокер №1");
    // A broker called "Цех 2" still exists, yet the tag is not bound to it: the GUID decides and
    // not the name, and the broker with that GUID is gone.
    EXPECT_EQ(Out->MQTTBroker(), "");
}

TEST(MQTTBrokersModel, DuplicateGetsANewIdentityClientIdAndName)
{
    TMQTTBrokersModel model;
    for (const TFormField& field : model.Form().Pages().front().Fields)
        EXPECT_FALSE(field.Visible) << "no broker yet: " << field.Name;
    model.AddNew();
    ASSERT_EQ(model.RowCount(), 1);
    // Used again after Duplicate, so adding rows may not move or replace the broker objects.
    TMQTTBroker& first = *model.RowBroker(0);
    EXPECT_EQ(first.Name(), "Брокер №1");
    model.Form().EnterText("AddressEdit", "127.0.0.1");
    model.Form().EnterText("UserEdit", "u");
    model.Form().EnterText("PasswordEdit", "p");
    model.Form().EnterText("WillTopicEdit", "plant/state");
    model.Form().EnterText("WillValueEdit", "offline");
    model.Form().SelectIndex("WillComboBox", 2);
    model.Form().SetChecked("WillRetainBox", true);
    EXPECT_EQ(model.RowTexts(0), (std::array<std::string, 2>{"Брокер №1", "127.0.0.1"}));

    // Works on the selected row, puts the copy at the end and selects it. Settings are copied, but
    // the GUID, the client ID and the name must be new.
    model.Duplicate();
    ASSERT_EQ(model.RowCount(), 2);
    const TMQTTBroker& copy = *model.RowBroker(1);
    EXPECT_EQ(model.SelectedRows(), (std::vector<int>{1}));
    EXPECT_EQ(copy.Name(), "Брокер №2");
    EXPECT_NE(copy.UniqueNumber(), first.UniqueNumber());
    EXPECT_NE(copy.ID(), first.ID());
    EXPECT_EQ(copy.Host(), "127.0.0.1");
    EXPECT_EQ(copy.User(), "u");
    EXPECT_EQ(copy.Password(), "p");
    EXPECT_EQ(copy.WillName(), "plant/state");
    EXPECT_EQ(copy.WillValue(), "offline");
    EXPECT_EQ(copy.WillQos(), 2);
    EXPECT_TRUE(copy.WillRetain());
    // The selected row is now the first copy, so this copies a copy; the number in the name still
    // goes on to 3.
    model.Duplicate();
    EXPECT_EQ(model.RowBroker(2)->Name(), "Брокер №3");

    TFormModel& form = model.Form();
    model.Select({0, 1});
    // With two rows selected there is no single broker to edit, so the fields are hidden again, as
    // with an empty list.
    EXPECT_EQ(model.Edited(), nullptr);
    for (const TFormField& field : form.Pages().front().Fields)
        EXPECT_FALSE(field.Visible) << field.Name;
    model.Duplicate();
    EXPECT_EQ(model.RowCount(), 3) << "two rows selected: nothing to duplicate";
    model.Select({1});
    EXPECT_TRUE(form.Field("PasswordEdit").Visible);
    EXPECT_TRUE(form.Field("PasswordEdit").Masked);
    EXPECT_EQ(form.Field("WillComboBox").Index, 2);
    model.Select({0, 2});
    model.DeleteSelected();
    ASSERT_EQ(model.RowCount(), 1);
    // Row 1 has moved up to row 0. Comparing addresses shows that it is the same object and not
    // one made anew.
    EXPECT_EQ(model.RowBroker(0), &copy);
}

TEST(MQTTBrokersModel, PortAndPublishPeriodRefuseWhatDoesNotFit)
{
    TMQTTBrokersModel model;
    model.AddNew();
    TMQTTBroker& broker = *model.RowBroker(0);
    // Read from the new broker, so the refused rows hold whatever the default port is.
    const uint16_t port = broker.Port();
    // All rows work on one broker, so their order counts: a refused row expects the value accepted
    // before it, as "1,5" does with 4294967295. The last row of each field is a good one that
    // clears its red, and so no red port is left when the period rows call Accept.
    const struct {
        const char* Field;
        const char* Text;
        bool Red;
        // Wide enough for 4294967295, which a signed 32-bit number cannot hold.
        int64_t Stored;
    } cases[] = {
        {"PortEdit", "abc", true, port},
        {"PortEdit", "70000", true, port},
        {"PortEdit", "0", true, port},
        {"PortEdit", "-1", true, port},
        {"PortEdit", "8883", false, 8883},
        {"PublishPeriodEdit", "8589934592", true, 0}, // 2^33
        {"PublishPeriodEdit", "4294967296", true, 0},
        {"PublishPeriodEdit", "4294967295", false, 4294967295},
        {"PublishPeriodEdit", "1,5", true, 4294967295},
        {"PublishPeriodEdit", "0", false, 0},
    };
    for (const auto& c : cases) {
        // Each an entry of its own: the user typed it and left the field.
        model.Form().EnterText(c.Field, c.Text);
        model.Form().EndEntry(c.Field);
        const bool isPort = std::string(c.Field) == "PortEdit";
        EXPECT_EQ(isPort ? int64_t(broker.Port()) : int64_t(broker.PublishPeriod()), c.Stored) << c.Text;
        // Needed beside the stored value: 4294967296 and 8589934592 cut to 32 bits would both give
        // 0, the value already there, so only the red field and Accept show that they were
        // refused.
        EXPECT_EQ(model.Form().Field(c.Field).Red, c.Red) << c.Text;
        std::string focus;
        EXPECT_EQ(model.Accept(focus), !c.Red) << c.Text;
    }
}

} // namespace
} // namespace quarn
