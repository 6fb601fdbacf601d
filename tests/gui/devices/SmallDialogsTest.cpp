/*
 * Checks the small dialogs mostly through their form models, without a window: a Build function
 * fills a TFormModel, Load shows the stored values, EnterText and SelectIndex act as the user, and
 * Accept writes the result or names the field to return to. The typed-value rules and the lists of
 * device and editor kinds are tested directly. Only the device chooser and the channels frame need
 * real widgets and so an offscreen application.
 */
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/electricity/SetFamilyModels.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/field/dcon/DCONModules.h"
#include "drivers/field/dlms/DLMSDevice.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/spbus/SpBusModels.h"
#include "engine/DeviceFactory.h"
#include "engine/SimulationDevice.h"
#include "engine/channels/ComPortSettings.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/ChannelsFrame.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/Frames.h"
#include "gui/devices/SmallDialogs.h"
#include "gui/devices/SmallForms.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTDeviceTag.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace quarn {
namespace {

struct TValueCase {
    VARTYPE Type;
    bool Scaled;
    const char* Typed;
    Variant Expected; // Null: refused
};

// Each case gives a tag a type, converts a typed text and compares the outcome. A refusal is a
// null value together with an error text.
TEST(ManualValue, TypedTextsBecomeValuesOfTheTagsTypeWithPointsOnly)
{
    // The scale decides for integers: 12.5 is refused for a plain VT_I4 but becomes a fractional
    // value for a scaled VT_UI2. One byte ends at 255, so 256 is refused. A comma is refused in
    // every number, while a string tag keeps "12,5" as it is.
    const TValueCase cases[] = {
        {VT_I4, false, "12", Variant(12)},
        {VT_I4, false, "12,5", Variant::Null()},
        {VT_I4, false, "12.5", Variant::Null()},
        {VT_I4, false, "abc", Variant::Null()},
        {VT_I4, false, "TRUE", Variant::Null()},
        {VT_UI1, false, "255", Variant(static_cast<unsigned char>(255))},
        {VT_UI1, false, "256", Variant::Null()},
        {VT_UI2, true, "12.5", Variant(12.5)},
        {VT_UI2, true, "12,5", Variant::Null()},
        {VT_R8, false, "12.5", Variant(12.5)},
        {VT_R8, false, "12,5", Variant::Null()},
        {VT_BOOL, false, "TRUE", Variant(true)},
        {VT_BOOL, false, "yes", Variant::Null()},
        {VT_BSTR, false, "12,5", Variant(std::string("12,5"))},
    };
    for (const TValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.Typed) + " as type " + std::to_string(c.Type) + (c.Scaled ? " scaled" : ""));
        TSimpleTag tag;
        tag.SetvType(c.Type);
        tag.SetEnableScale(c.Scaled);
        std::string error;
        const Variant value = ManualValue(tag, c.Typed, error);
        EXPECT_EQ(value, c.Expected);
        // Value and message must agree: the error is empty exactly when a value is expected.
        EXPECT_EQ(error.empty(), !c.Expected.IsNull()) << error;
    }
}

TEST(SmallForms, AFlagOpensOnTrueUnlessItHoldsFalseAndOkGivesTheValue)
{
    TSimpleTag flag;
    flag.SetvType(VT_BOOL);
    // No value yet, so the form has to choose: index 0 is TRUE and index 1 FALSE.
    flag.SetValue(Variant::Null());
    std::string text;
    Variant value;
    TFormModel form;
    BuildValueForm(form, flag, text, value);
    form.Load();
    // A flag is chosen from the list, so the text field is hidden.
    EXPECT_FALSE(form.Field("ValEdit").Visible);
    EXPECT_EQ(form.Field("ValBox").Index, 0);
    form.SelectIndex("ValBox", 1);
    std::string focus;
    ASSERT_TRUE(form.Accept(focus));
    EXPECT_EQ(text, "FALSE");
    EXPECT_EQ(value, Variant(false));

    // The text and value variables are shared with the flag's form above; the last check therefore
    // needs the second form to have overwritten them.
    TSimpleTag number;
    number.SetvType(VT_I4);
    number.SetValue(Variant(7));
    TFormModel numberForm;
    BuildValueForm(numberForm, number, text, value);
    numberForm.Load();
    EXPECT_EQ(numberForm.Field("ValEdit").Text, "7");
    numberForm.EnterText("ValEdit", "12,5");
    EXPECT_FALSE(numberForm.Accept(focus));
    // After a refusal Accept names the field at fault, so the dialog can put the cursor there.
    EXPECT_EQ(focus, "ValEdit");
    numberForm.EnterText("ValEdit", "-3");
    ASSERT_TRUE(numberForm.Accept(focus));
    EXPECT_EQ(value, Variant(-3));
}

TEST(SmallForms, GroupNamesAndBulkPeriods)
{
    std::string name = "Old";
    TFormModel group;
    BuildGroupNameForm(group, name);
    group.Load();
    std::string focus;
    // A name with a dot and an empty name get the same hint, and Accept refuses both.
    for (const char* bad : {"a.b", ""}) {
        group.EnterText("GroupNameEdit", bad);
        EXPECT_EQ(group.Field("GroupNameEdit").CurrentHint, "Некорректное имя!");
        EXPECT_FALSE(group.Accept(focus));
    }
    group.EnterText("GroupNameEdit", "ab");
    EXPECT_TRUE(group.Accept(focus));
    EXPECT_EQ(name, "ab");

    // In order: poll once, main period, reserve period.
    TTagsSettings settings{false, 1000, 2000};
    TFormModel bulk;
    BuildTagsSettingsForm(bulk, settings);
    bulk.Load();
    bulk.EnterText("PeriodEdit", "-5");
    EXPECT_TRUE(bulk.Field("PeriodEdit").Red);
    EXPECT_EQ(bulk.Field("PeriodEdit").CurrentHint, "Период опроса не может быть отрицательным числом!");
    EXPECT_FALSE(bulk.Accept(focus));
    // Not a number either, so both periods now hold bad texts when the flag switches them off.
    bulk.EnterText("ResPeriodEdit", "2^40");
    bulk.SetChecked("PollOnceCheckBox", true);
    EXPECT_FALSE(bulk.Field("PeriodEdit").Enabled);
    EXPECT_FALSE(bulk.Field("ResPeriodEdit").Enabled);
    ASSERT_TRUE(bulk.Accept(focus)); // the periods are off: only the flag counts
    EXPECT_TRUE(settings.PollOnce);
    // The main period keeps its 1000: a field that is off is neither checked nor stored.
    EXPECT_EQ(settings.Period, 1000u);
    // Switching the periods on again makes their texts count, so both bad ones are replaced before
    // the next Accept.
    bulk.SetChecked("PollOnceCheckBox", false);
    EXPECT_TRUE(bulk.Field("PeriodEdit").Enabled);
    bulk.EnterText("PeriodEdit", "500");
    // The largest 32-bit unsigned value must pass without being cut.
    bulk.EnterText("ResPeriodEdit", "4294967295");
    ASSERT_TRUE(bulk.Accept(focus));
    EXPECT_EQ(settings.Period, 500u);
    EXPECT_EQ(settings.ResPeriod, 4294967295u);
}

TEST(SmallForms, ThePortFormShowsUnknownRatesAs9600AndRefusesBadNumbers)
{
    TComPortSettings settings;
    // Neither this rate nor the parity below is among the choices, so the form shows 9600 and the
    // first parity.
    settings.SetBaudRate(2000);
    settings.SetParity(7);
    settings.SetTimeout(300);
    bool useChannel = false;
    TFormModel form;
    BuildCommPortForm(form, settings, useChannel);
    form.Load();
    EXPECT_EQ(form.Field("SpeedBox").Items[static_cast<size_t>(form.Field("SpeedBox").Index)], "9600");
    EXPECT_EQ(form.Field("ParityBox").Index, 0);
    form.EnterText("TimeoutEdit", "abc");
    std::string focus;
    // A refused Accept leaves the settings as they were: the timeout is still 300.
    EXPECT_FALSE(form.Accept(focus));
    EXPECT_EQ(settings.Timeout(), 300u);
    form.EnterText("TimeoutEdit", "700");
    // Index 12 of the rates is 115200, the value the later checks expect to stay.
    form.SelectIndex("SpeedBox", 12);
    ASSERT_TRUE(form.Accept(focus));
    EXPECT_EQ(settings.BaudRate(), 115200u);
    EXPECT_EQ(settings.Timeout(), 700u);

    // The channel's settings: the rest is off and nothing of it is taken.
    form.SetChecked("UseChannelCheckBox", true);
    EXPECT_FALSE(form.Field("SpeedBox").Enabled);
    // The model still lets the selection move while the field is off, which proves that Accept
    // skips the field and keeps 115200.
    form.SelectIndex("SpeedBox", 0);
    ASSERT_TRUE(form.Accept(focus));
    EXPECT_TRUE(useChannel);
    EXPECT_EQ(settings.BaudRate(), 115200u);
}

TEST(DeviceKinds, TheChooserListsTheUsualKindsThenTheOthers)
{
    const auto& usual = UsualChooserItems();
    // The number is used again below: in the full list the appended kinds start at index 44.
    ASSERT_EQ(usual.size(), 44u);
    EXPECT_EQ(usual.front().Text, "Modbus");
    EXPECT_EQ(usual[17].Text, "СПГ 761"); // the right column starts after the left one
    EXPECT_EQ(usual.back().Text, "Симуляция");
    EXPECT_EQ(usual.back().Kind, dtSimulation);
    for (const TChooserItem& item : usual)
        EXPECT_TRUE(HasDeviceDialog(item.Kind)) << item.Text;

    // Every kind with a dialog can be added: the others follow in kind order.
    test::TEngineFixture engine; // the built-in kinds
    // The kinds appended to the list depend on what is registered, so all drivers come before
    // ChooserItems().
    RegisterElectricityDrivers();
    RegisterFieldDrivers();
    RegisterDeviceClass<TMQTTDevice>(dtMQTT);
    const std::vector<TChooserItem> all = ChooserItems();
    std::vector<int> appended;
    for (size_t i = 44; i < all.size(); ++i)
        appended.push_back(all[i].Kind);
    // The comparison is exact and in order, so a newly registered kind with a dialog has to be
    // added here.
    EXPECT_EQ(appended, (std::vector<int>{dtSet4TM01, dtSet4TM02, dtSeb1TM01, dtSeb1TM02, dtSeb1TM02M, dtSeb1TM03,
                                          dtPulsarPulseCounter, dtDLMS, dtMQTT}));
    EXPECT_EQ(all[44].Text, "СЭТ-4ТМ.01");
    EXPECT_EQ(all.back().Text, "MQTT");
    // The registration outlives this test, so the MQTT kind is taken out again for those that
    // follow.
    UnregisterDeviceKind(dtMQTT);
}

// For an existing tag both its class and its device count. The same TSimpleTag gets the simulation
// editor on a simulation device and the simple one on a Modbus device, while an MQTT tag keeps its
// own editor even on the simulation device.
TEST(DeviceKinds, EditorsByTagClassAndByDeviceKind)
{
    test::TEngineFixture engine;
    TDevice& sim = engine.AddDevice<TSimulationDevice>("Sim");
    // CreateDevice below needs the Modbus kind to be registered.
    RegisterModbusDriver();
    std::unique_ptr<TDevice> modbus = engine.Configuration().CreateDevice(dtModbus);
    TSimpleTag simple;
    TMQTTDeviceTag mqtt;
    EXPECT_EQ(TagEditorFor(simple, sim), TTagEditorKind::SimulationTag);
    EXPECT_EQ(TagEditorFor(simple, *modbus), TTagEditorKind::SimpleTag);
    EXPECT_EQ(TagEditorFor(mqtt, sim), TTagEditorKind::MQTTDeviceTag);
    EXPECT_EQ(TagEditorFor(*modbus->CreateTag(), *modbus), TTagEditorKind::ModbusTag);
    // A new tag has no class yet, so the device kind alone decides. None means that the kind has
    // no editor for adding a tag.
    EXPECT_EQ(NewTagEditorFor(dtSimulation), TTagEditorKind::SimulationTag);
    EXPECT_EQ(NewTagEditorFor(dtSPG763_1), TTagEditorKind::SpParam);
    EXPECT_EQ(NewTagEditorFor(dtSeb1TM03), TTagEditorKind::MercuryTag);
    EXPECT_EQ(NewTagEditorFor(dtService), TTagEditorKind::None);
    EXPECT_EQ(NewTagEditorFor(dtI7017), TTagEditorKind::None);
}

TEST(SelectDeviceForm, OpensOnTheFirstItemAndADoubleClickChooses)
{
    test::OffscreenApplication();
    TSelectDeviceForm chooser;
    // Nothing has been clicked yet: the chooser selects its first item, Modbus, by itself.
    EXPECT_EQ(chooser.GetSelectedDeviceType(), dtModbus);
    QListWidget* list = chooser.List();
    QListWidgetItem* simulation = list->findItems(QString::fromUtf8("Симуляция"), Qt::MatchExactly).value(0);
    ASSERT_NE(simulation, nullptr);
    list->setCurrentItem(simulation);
    // The signal is sent directly instead of a mouse double click; it must both keep the selection
    // and accept the dialog.
    emit list->itemDoubleClicked(simulation);
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.GetSelectedDeviceType(), dtSimulation);
    // With no item selected the answer is dtNone, so a caller has to expect it.
    list->clearSelection();
    EXPECT_EQ(chooser.GetSelectedDeviceType(), dtNone);
}

// Gives each test an engine with one channel of each of three sorts, added in the order COM, TCP,
// SNMP. The boxes list suitable channels in that order after the entry for no channel, and the
// indexes used in the tests rest on it.
class ChannelsFrameTest : public testing::Test {
protected:
    ChannelsFrameTest()
    {
        // Widgets may be created only once an application exists, so this comes first.
        test::OffscreenApplication();
        Serial = Add(new TSerialChannel, "COM");
        Tcp = Add(new TEthernetChannel, "TCP");
        Snmp = Add(new TSNMPChannel, "SNMP");
    }
    // Returns the channel with its own type, so the tests can compare bindings with it and set
    // serial options without a cast.
    template <class T>
    T* Add(T* channel, const char* name)
    {
        channel->SetName(name);
        Engine.Configuration().Channels().Add(channel);
        return channel;
    }
    static std::vector<std::string> Items(QComboBox* box)
    {
        std::vector<std::string> items;
        for (int i = 0; i < box->count(); ++i)
            items.push_back(box->itemText(i).toStdString());
        return items;
    }
    test::TEngineFixture Engine;
    TSerialChannel* Serial = nullptr;
    TEthernetChannel* Tcp = nullptr;
    TSNMPChannel* Snmp = nullptr;
};

TEST_F(ChannelsFrameTest, OffersSuitableChannelsAndDropsABindingToAMissingOne)
{
    TSimulationDevice& device = Engine.AddDevice<TSimulationDevice>("Sim");
    device.SetChannel(0, Tcp);
    TChannelsFrame frame(device, Engine.Configuration().Channels());
    // The SNMP channel is left out for an ordinary device, so TCP stands at index 2, right after
    // the unused entry and COM.
    EXPECT_EQ(Items(frame.ChannelBox(0)), (std::vector<std::string>{"Не используется", "COM", "TCP"}));
    EXPECT_EQ(frame.ChannelBox(0)->currentIndex(), 2);
    // The button for port settings stays hidden, as a network channel has none.
    EXPECT_TRUE(frame.ConnectionButton(0)->isHidden());
    EXPECT_TRUE(frame.SwitchModeBox()->isHidden());

    auto snmp = MakeDevice<TSNMPDevice>();
    snmp->SetChannel(0, Serial); // not an SNMP channel: the binding goes
    TChannelsFrame snmpFrame(*snmp, Engine.Configuration().Channels());
    EXPECT_EQ(Items(snmpFrame.ChannelBox(0)), (std::vector<std::string>{"Не используется", "SNMP"}));
    EXPECT_EQ(snmpFrame.ChannelBox(0)->currentIndex(), 0);
    // Building the frame is enough to change the device: the unsuitable binding is cleared without
    // any choice by the user.
    EXPECT_EQ(snmp->GetChannel(0), nullptr);
}

TEST_F(ChannelsFrameTest, ChoosingChannelsBindsThemAndShowsTheSwitchOnlyWithBoth)
{
    TSimulationDevice& device = Engine.AddDevice<TSimulationDevice>("Sim");
    device.SetChannelsList(&Engine.Configuration().Channels());
    Serial->SetBaudRate(19200);
    device.SetChannelUse(0, false);
    // Differs from the channel's 19200, so the check below can tell whether the choice replaced
    // it.
    device.ConnSett(0).SetBaudRate(1200);
    TChannelsFrame frame(device, Engine.Configuration().Channels());
    // Index 1 is COM. The box acts on the device at once, with no OK in between.
    frame.ChannelBox(0)->setCurrentIndex(1);
    EXPECT_EQ(device.GetChannel(0), Serial);
    EXPECT_FALSE(frame.ConnectionButton(0)->isHidden());
    EXPECT_EQ(device.ConnSett(0).BaudRate(), 19200u); // starts from the channel's settings
    EXPECT_TRUE(frame.SwitchModeBox()->isHidden());
    // Index 2 is TCP. With a main and a reserve channel both set there is something to switch
    // between, so the mode box appears.
    frame.ChannelBox(1)->setCurrentIndex(2);
    EXPECT_EQ(device.GetChannel(1), Tcp);
    EXPECT_FALSE(frame.SwitchModeBox()->isHidden());
    EXPECT_TRUE(frame.ConnectionButton(1)->isHidden());
    frame.SwitchModeBox()->setCurrentIndex(2);
    EXPECT_EQ(device.ChanelSwitch(), csAutoBack);
    // Index 0 removes the reserve channel. The mode box goes with it, while the main channel's
    // settings button must stay.
    frame.ChannelBox(1)->setCurrentIndex(0);
    EXPECT_EQ(device.GetChannel(1), nullptr);
    EXPECT_TRUE(frame.SwitchModeBox()->isHidden());
    EXPECT_FALSE(frame.ConnectionButton(0)->isHidden());
}

} // namespace
} // namespace quarn
