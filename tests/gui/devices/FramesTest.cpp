/*
 * Drives the device and tag dialogs as a user would, on an offscreen Qt platform, and checks what
 * the form model holds, what the widgets show and what reaches the edited device or tag. A test
 * makes a dialog, fills its device or tag, calls LoadForm to bring the values into the fields,
 * types or selects through the form model and, where OK matters, calls TryAccept. Tables of single
 * entries go through CheckEntries, while whole objects are compared by the XML their SaveSettings
 * writes. Tests with MQTT devices register that kind first and unregister it at the end, as the
 * registration outlives the fixture.
 */
#include "engine/DeviceFactory.h"
#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/Frames.h"
#include "gui/devices/TagEditorForm.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTDeviceTag.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/FakeServiceControl.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sstream>

namespace quarn {
namespace {

// Equality by saved text: two devices count as the same when SaveSettings writes the same XML for
// both, so a setting that is not saved is not compared.
std::string SavedXml(const TDevice& device)
{
    TXmlDocument doc;
    device.SaveSettings(doc.append_child("device"));
    std::ostringstream text;
    doc.save(text);
    return text.str();
}

std::string SavedXml(const TTag& tag)
{
    TXmlDocument doc;
    tag.SaveSettings(doc.append_child("tag"));
    std::ostringstream text;
    doc.save(text);
    return text.str();
}

// One typed entry and what it must give: red with the hint, or accepted
// with the stored value read back by Stored.
struct TEntry {
    // The name serves twice: for the field in the form model and for its widget in the view.
    const char* Field;
    const char* Typed;
    const char* Hint; // "" accepted
    // May stay empty in a refused row, because CheckEntries calls it only after an accepted entry.
    // An accepted row needs it: calling an empty std::function throws std::bad_function_call.
    std::function<std::string()> Stored;
    const char* Expected = "";
};

// Every row gets a fresh dialog from open, so a red field left by one row cannot block the next.
// For example, "-1" in PeriodEdit has a hint, so the field must be red and TryAccept must not end
// in Accepted; "5000" has none, so the dialog is accepted and Stored must then read "5000".
void CheckEntries(const std::function<std::unique_ptr<TFormDialog>()>& open, const std::vector<TEntry>& entries,
                  const std::function<void(TFormDialog&)>& afterOk)
{
    for (const TEntry& entry : entries) {
        SCOPED_TRACE(std::string(entry.Field) + " <- \"" + entry.Typed + "\"");
        std::unique_ptr<TFormDialog> dialog = open();
        dialog->LoadForm();
        dialog->Form().EnterText(entry.Field, entry.Typed);
        const TFormField& field = dialog->Form().Field(entry.Field);
        const bool refused = *entry.Hint != 0;
        EXPECT_EQ(field.Red, refused);
        EXPECT_EQ(field.CurrentHint, entry.Hint);
        // The view shows it: red with a yellow font, the reason as tooltip.
        QWidget* control = dialog->View()->Control(entry.Field);
        EXPECT_EQ(control->styleSheet().contains("background-color: red"), refused);
        EXPECT_EQ(control->toolTip().toStdString(), entry.Hint);
        dialog->TryAccept();
        // Comparing the two flags checks both directions: a refused entry must keep the dialog
        // from being accepted, and a good one must not.
        EXPECT_EQ(dialog->result() == QDialog::Accepted, !refused);
        if (!refused) {
            // Runs while the dialog is still alive, as does Stored below, which reads the device
            // or tag inside it.
            afterOk(*dialog);
            EXPECT_EQ(entry.Stored(), entry.Expected);
        }
    }
}

class FramesTest : public testing::Test {
protected:
    // The members are built before this body runs, so the application exists only from here on.
    // That is early enough for the test bodies, whose dialogs are widgets and need it.
    FramesTest() { test::OffscreenApplication(); }
    // Members are built in order of declaration and destroyed in reverse, so the factory is there
    // before the engine and outlives it.
    test::TFakeBrokersFactory Brokers; // before the configuration
    test::TEngineFixture Engine;
};

TEST_F(FramesTest, ServiceFrameEntries)
{
    test::TFakeServiceControl services;
    services.AddService("nginx", TServiceState::Running);
    // Set again by each call of open and pointing into the dialog just made, so it is good only as
    // long as that dialog lives. The readers below capture it by reference and thus follow it from
    // row to row.
    TServiceDevice* device = nullptr;
    // Starts from a valid name and a valid service, so a refusal can come only from the entry
    // typed in that row.
    auto open = [&] {
        auto form = std::make_unique<TDeviceForm>(dtService, Engine.Configuration());
        device = &dynamic_cast<TServiceDevice&>(form->Device());
        device->SetName("Watch");
        device->SetServiceName("cron");
        return std::unique_ptr<TFormDialog>(std::move(form));
    };
    auto name = [&] { return device->ServiceName(); };
    auto period = [&] { return std::to_string(device->Period()); };
    auto deviceName = [&] { return device->Name(); };
    // 1099511627776 is 2^40, whose low 32 bits are all zero: cut down to 32 bits it would pass as
    // 0, so the range has to be checked on the full number.
    CheckEntries(open,
                 {
                     {"ServiceEdit", "x; rm -rf /", "Недопустимое имя службы"},
                     {"ServiceEdit", "../a", "Недопустимое имя службы"},
                     {"ServiceEdit", "", "Недопустимое имя службы"},
                     {"ServiceEdit", "nginx", "", name, "nginx"},
                     {"ServiceEdit", "getty@tty1", "", name, "getty@tty1"},
                     {"PeriodEdit", "abc", "'abc' is not a valid integer value"},
                     {"PeriodEdit", "-1", "Значение вне диапазона 0..4294967295"},
                     {"PeriodEdit", "1099511627776", "Значение вне диапазона 0..4294967295"},
                     {"PeriodEdit", "5000", "", period, "5000"},
                     {"DeviceNameEdit", "a.b", "Некорректное имя!"},
                     {"DeviceNameEdit", "", "Некорректное имя!"},
                     {"DeviceNameEdit", "Pump", "", deviceName, "Pump"},
                 },
                 [](TFormDialog&) {});
}

// The names are kept across dialogs, so the number of ListCalls shows when the manager was really
// asked.
TEST_F(FramesTest, TheServiceListIsGatheredOncePerRun)
{
    test::TFakeServiceControl services;
    services.AddService("cron", TServiceState::Running);
    services.AddService("nginx", TServiceState::Stopped);
    test::TAppLogCapture log;
    // An earlier test may have left names gathered from its own fake. Without this the first
    // dialog would show those and ListCalls would stay at 0.
    ForgetSystemServiceNames();
    TDeviceForm first(dtService, Engine.Configuration());
    TDeviceForm second(dtService, Engine.Configuration());
    EXPECT_EQ(services.ListCalls, 1);
    EXPECT_EQ(first.Form().Field("ServiceEdit").Items, (std::vector<std::string>{"cron", "nginx"}));
    EXPECT_EQ(second.Form().Field("ServiceEdit").Items, (std::vector<std::string>{"cron", "nginx"}));
    const auto texts = log.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Получение списка системных служб"), 1);

    // A manager that cannot list leaves the list empty, logged, for the rest of the run.
    ForgetSystemServiceNames();
    services.SetManagerAvailable(false);
    TDeviceForm third(dtService, Engine.Configuration());
    TDeviceForm fourth(dtService, Engine.Configuration());
    EXPECT_TRUE(fourth.Form().Field("ServiceEdit").Items.empty());
    // One call for the first pair of dialogs and one failed call for the third; the fourth takes
    // the empty result without asking again.
    EXPECT_EQ(services.ListCalls, 2);
    // Drops the empty list, which later tests in this process would otherwise be given.
    ForgetSystemServiceNames();
}

TEST_F(FramesTest, ANewDeviceShowsItsPlaceholderAsDeviceAndOkWithoutChangeKeepsTheSavedDevice)
{
    test::TFakeServiceControl services;
    RegisterDeviceClass<TMQTTDevice>(dtMQTT);
    // The MQTT round below binds its device to this broker through GetBinding(0), so one must be
    // there.
    test::TFakeBrokersFactory::Of(Engine.Configuration().MQTTBrokers()).Add("Main");
    for (TDeviceType kind : {dtSimulation, dtService, dtMQTT}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TDeviceForm fresh(kind, Engine.Configuration());
        fresh.LoadForm();
        EXPECT_EQ(fresh.Form().Field("DeviceNameEdit").Text, "Устройство");

        // A stored device with settings of its own.
        std::unique_ptr<TDevice> stored = Engine.Configuration().CreateDevice(kind);
        stored->SetName("Stored");
        stored->SetDescription("на крыше");
        // The check of the MQTT page below looks for this topic in the row of the first system
        // tag.
        stored->SystemTags().GetItem(0)->SetMQTTTopic("a/b");
        if (auto* service = dynamic_cast<TServiceDevice*>(stored.get())) {
            service->SetServiceName("cron");
            service->SetPeriod(1234);
        }
        if (auto* mqtt = dynamic_cast<TMQTTDevice*>(stored.get())) {
            const auto* broker = Engine.Configuration().MQTTBrokers()->GetBinding(0);
            mqtt->SetMQTTBroker(broker->Name());
            mqtt->SetMQTTBrokerGuid(broker->UniqueNumber());
        }
        TDeviceForm form(kind, Engine.Configuration());
        // The copy must be filled before LoadForm, which takes the field texts from it.
        form.Device().Assign(*stored);
        form.LoadForm();
        EXPECT_EQ(form.Form().Field("DeviceNameEdit").Text, "Stored");
        // The MQTT page lists the copy as it was filled, after the dialog was made.
        if (kind != dtMQTT) { // whose frame has no such page
            auto* bindings = form.findChild<QTreeWidget*>("TagsListView");
            ASSERT_NE(bindings, nullptr);
            // Columns count from 0, so the topic stands in the third one.
            EXPECT_EQ(bindings->topLevelItem(0)->text(2).toStdString(), "a/b");
        }
        form.TryAccept();
        ASSERT_EQ(form.result(), QDialog::Accepted);
        // Loading the fields and pressing OK may not change a single saved setting, even one that
        // the frame has no field for.
        EXPECT_EQ(SavedXml(form.Device()), SavedXml(*stored));
    }
    UnregisterDeviceKind(dtMQTT);
}

TEST_F(FramesTest, AReadOnlyDialogCannotBeConfirmed)
{
    TDeviceForm form(dtSimulation, Engine.Configuration());
    form.Device().SetName("Sim");
    form.SetOnlyForRead(true);
    form.LoadForm();
    EXPECT_FALSE(form.OkButton()->isEnabled());
    EXPECT_FALSE(form.View()->Control("DeviceNameEdit")->isEnabled());
    EXPECT_FALSE(form.View()->Control("MQTTBind")->isEnabled());
    // Called directly, past the disabled button: the dialog itself has to refuse as well.
    form.TryAccept();
    EXPECT_NE(form.result(), QDialog::Accepted);
}

TEST_F(FramesTest, TheMQTTDeviceFrameBindsTheBrokerToTheDeviceAndItsTags)
{
    RegisterDeviceClass<TMQTTDevice>(dtMQTT);
    auto& brokers = test::TFakeBrokersFactory::Of(Engine.Configuration().MQTTBrokers());
    brokers.Add("Main");
    brokers.Add("Spare");
    TDeviceForm form(dtMQTT, Engine.Configuration());
    auto& device = dynamic_cast<TMQTTDevice&>(form.Device());
    form.LoadForm();
    EXPECT_EQ(form.Form().Field("MQTTBrokersBox").Items, (std::vector<std::string>{"Не выбран", "Main", "Spare"}));
    EXPECT_EQ(form.Form().Field("MQTTBrokersBox").Index, 0);
    // "Не выбран" takes index 0, so a broker's index in the box is its place in the list plus one:
    // index 2 is GetBinding(1), "Spare". The device is bound at once, without OK.
    form.Form().SelectIndex("MQTTBrokersBox", 2);
    EXPECT_EQ(device.MQTTBroker(), "Spare");
    EXPECT_EQ(device.MQTTBrokerGuid(), Engine.Configuration().MQTTBrokers()->GetBinding(1)->UniqueNumber());
    form.Form().SelectIndex("MQTTBrokersBox", 0);
    EXPECT_TRUE(device.MQTTBrokerGuid().IsNull());

    // A broker deleted since shows "Не выбран".
    TDeviceForm stale(dtMQTT, Engine.Configuration());
    // A newly made GUID matches neither "Main" nor "Spare", just as the GUID of a deleted broker
    // would.
    dynamic_cast<TMQTTDevice&>(stale.Device()).SetMQTTBrokerGuid(CreateGUID());
    stale.LoadForm();
    EXPECT_EQ(stale.Form().Field("MQTTBrokersBox").Index, 0);
    UnregisterDeviceKind(dtMQTT);
}

TEST_F(FramesTest, SimpleTagEditorScalingIsNumbersAndEqualRawBoundsAreRefused)
{
    TDevice& device = Engine.AddDevice<TSimulationDevice>("Sim");
    // The pattern for the dialogs: open assigns it to the tag inside each new one, so edits there
    // leave this one as it is, ready for the comparison after OK.
    TSimpleTag tag;
    tag.SetName("Level");
    tag.SetvType(VT_UI2);
    tag.SetEnableScale(true);
    tag.SetMinRaw(Variant(0.0));
    tag.SetMaxRaw(Variant(100.0));
    tag.SetMinEu(Variant(0.0));
    tag.SetMaxEu(Variant(1.0));
    // The dialog as its own type, since open returns the base class, which gives no access to the
    // tag. It refers to the dialog opened last.
    TTagEditorForm* current = nullptr;
    auto open = [&] {
        auto form = TTagEditorForm::Create(TTagEditorKind::SimpleTag, device, {});
        form->Tag().Assign(tag);
        current = form.get();
        return std::unique_ptr<TFormDialog>(std::move(form));
    };
    auto maxRaw = [&] { return current->Tag().MaxRaw().AsString(); };
    auto name = [&] { return std::string(current->Tag().Name()); };
    // "0" is a proper number but equals MinRaw, which is 0.0; a raw range of no width cannot be
    // mapped onto the range 0 to 1. "12,5" fails earlier, as only a point separates the decimals.
    CheckEntries(open,
                 {
                     {"MaxRawEdit", "12,5", "'12,5' is not a valid floating point value"},
                     {"MaxRawEdit", "abc", "'abc' is not a valid floating point value"},
                     {"MaxRawEdit", "0", "Границы значений датчика совпадают"},
                     {"MaxRawEdit", "12.5", "", maxRaw, "12.5"},
                     {"TagNameEdit", "a.b", "Некорректное имя тега!"},
                     {"TagNameEdit", "", "Некорректное имя тега!"},
                     {"TagNameEdit", "Flow", "", name, "Flow"},
                 },
                 [](TFormDialog&) {});

    // OK without a change stores the same tag.
    auto form = open();
    form->LoadForm();
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(SavedXml(current->Tag()), SavedXml(tag));

    // A flag cannot be scaled: its scaling is cleared and the box disabled.
    tag.SetvType(VT_BOOL);
    // Sees the new type because open captures the pattern by reference and assigns it anew.
    // LoadForm alone clears the scaling; no OK is needed.
    auto flag = open();
    flag->LoadForm();
    EXPECT_FALSE(current->Tag().EnableScale());
    EXPECT_TRUE(current->Tag().MaxRaw().IsEmpty());
    EXPECT_FALSE(flag->Form().Field("EnableSacelBox").Enabled);
    EXPECT_FALSE(flag->Form().Field("MaxRawEdit").Enabled);
}

TEST_F(FramesTest, SimulationTagEditorTypesAndTheMQTTPage)
{
    TDevice& device = Engine.AddDevice<TSimulationDevice>("Sim");
    auto form = TTagEditorForm::Create(TTagEditorKind::SimulationTag, device, {});
    // The tag inside the dialog, so the checks below see each selection and entry as soon as it is
    // made.
    TTag& tag = form->Tag();
    tag.SetName("Value");
    tag.SetvType(VT_UI2);
    form->LoadForm();
    TFormModel& model = form->Form();
    // Unbound: the MQTT type follows the tag's own type.
    EXPECT_EQ(model.Field("MQTTDataTypeBox").Index, 3); // "Word"
    model.SelectIndex("TagDataTypeBox", 9);              // "Double"
    EXPECT_EQ(tag.vType(), VT_R8);
    EXPECT_EQ(model.Field("MQTTDataTypeBox").Index, 9);
    EXPECT_TRUE(model.Field("DataFormatBox").Visible);
    EXPECT_FALSE(model.Field("PointsEdit").Visible);
    // One choice sets two properties, the data type and the string encoding. From here on the MQTT
    // type differs from the tag's own VT_R8.
    model.SelectIndex("MQTTDataTypeBox", 13); // "String (UTF8)"
    EXPECT_EQ(tag.MQTTDataType(), VT_BSTR);
    EXPECT_EQ(tag.MQTTStringType(), stUTF8);
    EXPECT_FALSE(model.Field("DataFormatBox").Visible);
    EXPECT_TRUE(model.Field("PointsEdit").Visible); // a real sent as text
    model.EnterText("PointsEdit", "256");
    EXPECT_EQ(model.Field("PointsEdit").CurrentHint, "Значение вне диапазона 0..255");
    // A negative number gets a hint of its own and not the one about the range, which 256 receives
    // for being one above the limit.
    model.EnterText("PointsEdit", "-1");
    EXPECT_EQ(model.Field("PointsEdit").CurrentHint, "Допустимо только положительное число");
    model.EnterText("PointsEdit", "1");
    EXPECT_EQ(tag.MQTTPoints(), 1);
    model.SetChecked("MQTTPublishCheckBox", true);
    EXPECT_TRUE(model.Field("MQTTRetainCheckBox").Visible);
    model.SetChecked("MQTTPublishCheckBox", false);
    EXPECT_FALSE(model.Field("MQTTRetainCheckBox").Visible);
    EXPECT_FALSE(model.Field("PublicComboBox").Visible);
}

TEST_F(FramesTest, MQTTDeviceTagEditorWritesItsOwnTag)
{
    RegisterDeviceClass<TMQTTDevice>(dtMQTT);
    std::unique_ptr<TDevice> device = Engine.Configuration().CreateDevice(dtMQTT);
    auto form = TTagEditorForm::Create(TTagEditorKind::MQTTDeviceTag, *device, {});
    // The editor has to make the tag class of the MQTT device and not a plain one.
    ASSERT_NE(dynamic_cast<TMQTTDeviceTag*>(&form->Tag()), nullptr);
    form->Tag().SetName("T");
    form->LoadForm();
    TFormModel& model = form->Form();
    EXPECT_FALSE(model.Field("SubscribeComboBox").Visible);
    model.SetChecked("MQTTSubscribeCheckBox", true);
    model.SelectIndex("SubscribeComboBox", 2);
    // The publish QoS must stay 0: the two directions are stored apart, and the subscribe box may
    // touch only its own.
    EXPECT_EQ(form->Tag().MQTTSUBQOS(), 2);
    EXPECT_EQ(form->Tag().MQTTPUBQOS(), 0);
    model.EnterText("MQTTTopicEdit", "plant/t");
    EXPECT_EQ(form->Tag().MQTTTopic(), "plant/t");
    UnregisterDeviceKind(dtMQTT);
}

} // namespace
} // namespace quarn
