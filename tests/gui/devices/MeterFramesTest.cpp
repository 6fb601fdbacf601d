/*
 * Drives the device dialogs of electricity meters and SPBus devices and checks what they refuse,
 * show and store. The fixture registers both drivers and supplies a configuration. Its Opener
 * builds dialogs on demand and hands the test a pointer to the device being edited. The usual path
 * is to prepare the device, call LoadForm, type into the form model by field name, call TryAccept,
 * then read the device back. Field values can reach the device while they are typed, so some
 * checks come before TryAccept. Bad entries are recognised by the red flag and the hint text of
 * the field.
 */
#include "drivers/electricity/Mercury200Models.h"
#include "drivers/electricity/Mercury20x.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/electricity/SetCounter.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "drivers/spbus/SpBusDevice.h"
#include "drivers/spbus/SpBusModels.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/meters/MeterFrames.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/FieldWindowsFixture.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>
#include <sstream>

namespace quarn {
namespace {

// The stored settings; passwords are enciphered with a fresh salt each
// time, so they are compared through the device instead.
std::string SavedXml(const TDevice& device)
{
    TXmlDocument doc;
    TXmlNode node = doc.append_child("device");
    device.SaveSettings(node);
    // Both names are dropped from both sides of a comparison, so equal XML says nothing about
    // passwords. A test that cares has to compare them through the getters.
    for (const char* secret : {"userpassw", "adminpassw"})
        node.remove_attribute(secret);
    std::ostringstream text;
    doc.save(text);
    return text.str();
}

// Brokers and Engine are built before the constructor body runs, so the configuration already
// exists when the drivers are registered. The application object is set up in that body too, ahead
// of the first dialog a test opens.
class MeterFramesTest : public testing::Test {
protected:
    MeterFramesTest()
    {
        test::OffscreenApplication();
        RegisterElectricityDrivers();
        RegisterSpBusDriver();
    }

    // A dialog of the kind over a stored device that Prepare set up.
    template <class TKind>
    std::function<std::unique_ptr<TFormDialog>()> Opener(TDeviceType kind, TKind*& current,
                                                         std::function<void(TKind&)> prepare = {})
    {
        // The kind and Prepare are copied into the returned function, but the caller's pointer is
        // captured by reference and must outlive it. Every call aims that pointer at the device of
        // the newest dialog, so it should be read only while that dialog is alive.
        return [this, kind, &current, prepare] {
            auto form = std::make_unique<TDeviceForm>(kind, Engine.Configuration());
            // A cast to a reference throws std::bad_cast when the kind does not produce a TKind,
            // so a wrong pairing of kind and class fails here and not later through a null
            // pointer.
            current = &dynamic_cast<TKind&>(form->Device());
            current->SetName("Meter");
            // Runs before the caller's LoadForm, so the fields are filled from the values set
            // here.
            if (prepare)
                prepare(*current);
            return std::unique_ptr<TFormDialog>(std::move(form));
        };
    }

    test::TFakeBrokersFactory Brokers; // before the configuration
    test::TEngineFixture Engine;
};

TEST_F(MeterFramesTest, Mercury230EntriesAreRefusedOutsideWhatTheMeterTakes)
{
    TMercury230* meter = nullptr;
    auto open = Opener<TMercury230>(dtMercury230, meter);
    // The getters capture the pointer variable by reference and follow it only when called. It is
    // still null at this point and gets its value when a dialog is opened.
    auto id = [&] { return std::to_string(meter->ID()); };
    auto password = [&] { return meter->UserPassword(); };
    auto tryDelay = [&] { return std::to_string(meter->TryDelay()); };
    auto period = [&] { return std::to_string(meter->TestPeriod()); };
    auto buffer = [&] { return std::to_string(meter->MaxInSize()); };
    auto hour = [&] { return std::to_string(meter->HourCorr()); };
    auto second = [&] { return std::to_string(meter->SecondCorr()); };
    // A row holds the field, the typed text and the expected message. An empty message marks an
    // accepted entry and is followed by a getter and the value it must give. Limits are probed on
    // both sides: 240 is stored as the number and 241 is refused, 255 is a valid buffer size and
    // 256 is not. TestPeriodEdit is typed in thousands of the stored unit, so "20" becomes 20000,
    // while TryDelayEdit stores "2500" as it stands.
    test::CheckFieldEntries(open, {
        {"IDEdit", "0", "Сетевой номер не может быть меньше 1!"},
        {"IDEdit", "241", "Сетевой номер не может быть больше 240!"},
        {"IDEdit", "300", "Сетевой номер не может быть больше 240!"},
        {"IDEdit", "abc", "'abc' is not a valid integer value"},
        {"IDEdit", "240", "", id, "240"},
        {"UserPasswordEdit", "12345", "Пароль должен содержать 6 символов!"},
        {"UserPasswordEdit", "1234567", "Пароль не может иметь более 6 символов!"},
        {"UserPasswordEdit", "", "Пароль должен содержать 6 символов!"},
        {"UserPasswordEdit", "111111", "", password, "111111"},
        {"TryDelayEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"TryCountEdit", "-5", "Параметр не может принимать отрицательное значение!"},
        {"TryCountEdit", "1 000", "'1 000' is not a valid integer value"},
        {"TryDelayEdit", "2500", "", tryDelay, "2500"},
        {"TestPeriodEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"TestPeriodEdit", "20", "", period, "20000"},
        {"BuffSizeEdit", "14", "Размер буфера не может быть менее 15 байт!"},
        {"BuffSizeEdit", "256", "Размер буфера не может быть более 255 байт!"},
        {"BuffSizeEdit", "255", "", buffer, "255"},
        {"HourEdit", "24", "Час должен быть в диапазоне от 0 до 23"},
        {"HourEdit", "300", "Час должен быть в диапазоне от 0 до 23"},
        {"HourEdit", "23", "", hour, "23"},
        {"MinuteEdit", "60", "Минута должна быть в диапазоне от 0 до 59"},
        {"SecondEdit", "-1", "Секунда должна быть в диапазоне от 0 до 59"},
        {"SecondEdit", "59", "", second, "59"},
        {"DeviceNameEdit", "a.b", "Некорректное имя!"},
    });
}

TEST_F(MeterFramesTest, Mercury230TimeIsStoredWhileTypedAndTheRatiosOnlyByHand)
{
    TMercury230* meter = nullptr;
    auto dialog = Opener<TMercury230>(dtMercury230, meter)();
    // Set between opening and LoadForm, so the time fields start from 1, 2 and 3. The 1 is what
    // the refused hour below must leave in place.
    meter->SetCorrectionTime(1, 2, 3);
    dialog->LoadForm();
    TFormModel& form = dialog->Form();
    form.EnterText("MinuteEdit", "45");
    EXPECT_EQ(meter->MinCorr(), 45);
    form.EnterText("HourEdit", "24"); // red, the stored hour stays
    EXPECT_EQ(meter->HourCorr(), 1);
    EXPECT_EQ(form.Field("HourEdit").CurrentHint, "Час должен быть в диапазоне от 0 до 23");
    // A valid entry has to replace the error hint with the field's ordinary help text as well as
    // store the value.
    form.EnterText("HourEdit", "7");
    EXPECT_EQ(form.Field("HourEdit").CurrentHint, "Час в который должна произойти коррекция времени");
    EXPECT_EQ(meter->HourCorr(), 7);

    // Ki and Ku only with "Ручной ввод коэффициентов".
    EXPECT_FALSE(form.Field("KiEdit").Enabled);
    // The radio buttons are looked up as child widgets by object name. A missing one gives null,
    // so the assertion stops the test before the click.
    auto* manual = dialog->findChild<QRadioButton*>("ManualDeviceKoefRadioBox");
    ASSERT_NE(manual, nullptr);
    manual->click();
    EXPECT_TRUE(form.Field("KiEdit").Enabled);
    EXPECT_TRUE(form.Field("KuEdit").Enabled);
    // The ratio takes a decimal point only: "1,5" turns the field red, and "1.5" typed next is the
    // value that is stored.
    form.EnterText("KiEdit", "1,5");
    EXPECT_TRUE(form.Field("KiEdit").Red);
    form.EnterText("KiEdit", "1.5");
    form.EnterText("KuEdit", "100");
    // Switching to the device's own ratios locks the fields but must not lose what was typed.
    // After switching back to manual and pressing OK, 1.5 and 100 are still expected.
    dialog->findChild<QRadioButton*>("UseDeviceKoefRadioBox")->click();
    EXPECT_FALSE(form.Field("KuEdit").Enabled);
    manual->click();
    dialog->TryAccept();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(meter->UseKoef(), ktManual);
    EXPECT_EQ(meter->Ki(), 1.5);
    EXPECT_EQ(meter->Ku(), 100);

    // The password never shows.
    auto* password = qobject_cast<QLineEdit*>(dialog->View()->Control("UserPasswordEdit"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

// SET/PSCh/SEB network numbers: (typed, extended) -> refused or stored.
TEST_F(MeterFramesTest, SetNetworkNumberFollowsTheExtendedFlag)
{
    // Typed is the text of the number, Extended is the flag it is judged under, and Valid says
    // whether it must be stored.
    struct TCase {
        const char* Typed;
        bool Extended;
        bool Valid;
    };
    // The flag moves both ends of the range. With it the number runs from 1 to 4294967295, so "0"
    // and "4294967296" are refused. Without it the number is one byte from 0 to 255, so "0" is
    // fine and "256" is not.
    const TCase cases[] = {
        {"0", true, false},         {"100000", true, true},  {"4294967295", true, true},
        {"4294967296", true, false}, {"256", false, false},  {"255", false, true},
        {"0", false, true},         {"-1", false, false},   {"abc", true, false},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(std::string(item.Typed) + (item.Extended ? " extended" : ""));
        auto meter = CreateSetCounter(dtPSCh405);
        // 77 is a marker: a refused text must leave it in place, which shows that nothing was
        // written.
        meter->SetID(77);
        EXPECT_EQ(StoreSetID(*meter, item.Typed, item.Extended), item.Valid);
        // Only the chosen branch of the conditional is evaluated, so std::stoul never sees "abc"
        // and cannot throw on it.
        EXPECT_EQ(meter->ID(), item.Valid ? std::stoul(item.Typed) : 77u);
    }

    // In the frame: ticking the flag judges the number again.
    TSetCounter* meter = nullptr;
    auto dialog = Opener<TSetCounter>(dtSeb1TM02, meter)();
    dialog->LoadForm();
    TFormModel& form = dialog->Form();
    // Zero is valid as long as the extended flag is off, so it is stored at once. Ticking the flag
    // then makes the same text invalid without another keystroke.
    form.EnterText("IDEdit", "0");
    EXPECT_EQ(meter->ID(), 0u); // stored while typed
    form.SetChecked("ExtCheckBox", true);
    EXPECT_TRUE(form.Field("IDEdit").Red);
    EXPECT_EQ(form.Field("IDEdit").CurrentHint, "Недопустимый сетевой адрес!");
    // A red field must hold the dialog open. The entries below correct it, and the second
    // TryAccept on the same dialog is expected to succeed.
    dialog->TryAccept();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    form.EnterText("IDEdit", "100000");
    form.EnterText("UserPasswordEdit", "12345");
    EXPECT_EQ(form.Field("UserPasswordEdit").CurrentHint, "Пароль должен содержать 6 символов!");
    form.EnterText("UserPasswordEdit", "123456");
    form.EnterText("MaxBuffSizeEdit", "300");
    EXPECT_TRUE(form.Field("MaxBuffSizeEdit").Red);
    form.EnterText("MaxBuffSizeEdit", "64");
    dialog->TryAccept();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(meter->ID(), 100000u);
    EXPECT_TRUE(meter->ExtendedID());
    EXPECT_EQ(meter->UserPassword(), "123456");
    EXPECT_EQ(meter->MaxInSize(), 64);
    EXPECT_FALSE(form.Field("AdminPasswordEdit").Visible);
}

TEST_F(MeterFramesTest, SetFourTmModelsZeroOneToThreeHaveNoExtendedNumber)
{
    // Walks the enumerators by value, so the order of TDeviceType matters: a kind inserted between
    // these two ends is tested here as well and has to be created as a TSetCounter.
    for (int kind = dtPSCh405; kind <= dtSeb1TM03; ++kind) {
        SCOPED_TRACE(kind);
        TSetCounter* meter = nullptr;
        // The device starts with the flag set on purpose. The number 5 is valid with and without
        // the flag, so OK cannot be refused because of it.
        auto dialog = Opener<TSetCounter>(static_cast<TDeviceType>(kind), meter,
                                          [](TSetCounter& set) { set.SetExtendedID(true); set.SetID(5); })();
        dialog->LoadForm();
        const bool hidden = kind == dtSet4TM01 || kind == dtSet4TM02 || kind == dtSet4TM03;
        EXPECT_EQ(dialog->Form().Field("ExtCheckBox").Visible, !hidden);
        dialog->TryAccept();
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        // Where the box is hidden, OK must also clear the flag that was set beforehand. Elsewhere
        // the flag survives.
        EXPECT_EQ(meter->ExtendedID(), !hidden);
    }
}

TEST_F(MeterFramesTest, Mercury200Entries)
{
    TMercury20x* meter = nullptr;
    auto open = Opener<TMercury20x>(dtMercury206, meter);
    auto id = [&] { return std::to_string(meter->ID()); };
    auto tries = [&] { return std::to_string(meter->TryCount()); };
    // The number spans 1 to 4294967295. The largest value is stored exactly, and one more is
    // refused with the range in the message.
    test::CheckFieldEntries(open, {
        {"IDEdit", "0", "Сетевой номер не может быть меньше 1!"},
        {"IDEdit", "4294967296", "Значение вне диапазона 1..4294967295"},
        {"IDEdit", "4294967295", "", id, "4294967295"},
        {"TryCountEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"TryDelayEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"TryCountEdit", "7", "", tries, "7"},
    });
}

TEST_F(MeterFramesTest, SpBusSelfAddressAndOneByteID)
{
    TSpBusDevice* device = nullptr;
    auto open = Opener<TSpBusDevice>(dtSPG761, device);
    auto id = [&] { return std::to_string(device->ID()); };
    auto count = [&] { return std::to_string(device->MaxParamsCount()); };
    // The device number is one byte here and, unlike the Mercury numbers, its range starts at 0.
    // The parameter count is limited to 65535.
    test::CheckFieldEntries(open, {
        {"IDEdit", "300", "Значение вне диапазона 0..255"},
        {"IDEdit", "-1", "Значение вне диапазона 0..255"},
        {"IDEdit", "255", "", id, "255"},
        {"ParamsCountEdit", "65536", "Значение вне диапазона 0..65535"},
        {"ParamsCountEdit", "20", "", count, "20"},
        {"TryDelayEdit", "-1", "Параметр не может принимать отрицательное значение!"},
    });

    // The 65 items are one for "not used", then 0 to 31 at items 1 to 32, then "128 + 0" to "128 +
    // 31" at items 33 to 64.
    ASSERT_EQ(SpBusSelfAddressItems().size(), 65u);
    EXPECT_EQ(SpBusSelfAddressItems()[33], "128 + 0");
    // SelfID shown -> item, item chosen -> SelfID stored.
    struct TCase {
        int32_t Stored;
        int ShownItem;
        const char* Chosen;
        int32_t StoredAfter;
    };
    // A stored 7 is shown as item 8, and 159, which is 128 + 31, as item 64. The value 40 lies in
    // neither block, so it is shown as item 0 just like -1. In the other direction "128 + 5" is
    // stored as 133 and "Не используется" as -1.
    const TCase cases[] = {
        {-1, 0, "128 + 5", 133}, {7, 8, "7", 7},  {40, 0, "Не используется", -1},
        {159, 64, "31", 31},     {128, 33, "0", 0}, {0, 1, "128 + 31", 159},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Stored);
        // Capturing the case by reference is fine because the opener is called in this same
        // expression, and Prepare runs inside that call.
        auto dialog = Opener<TSpBusDevice>(dtSPT961, device, [&](TSpBusDevice& spbus) { spbus.SetSelfID(item.Stored); })();
        dialog->LoadForm();
        TFormField& box = dialog->Form().Field("SelfAddressBox");
        EXPECT_EQ(box.Index, item.ShownItem);
        const auto& items = SpBusSelfAddressItems();
        const int chosen = static_cast<int>(std::find(items.begin(), items.end(), item.Chosen) - items.begin());
        dialog->Form().SelectIndex("SelfAddressBox", chosen);
        dialog->TryAccept();
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(device->SelfID(), item.StoredAfter);
    }
}

// Every frame: a stored device through OK unchanged keeps every setting.
TEST_F(MeterFramesTest, OkWithoutChangeKeepsTheStoredDevice)
{
    // Prepare receives the base type and casts it to the class of its kind, which lets one table
    // hold devices of different drivers.
    struct TCase {
        TDeviceType Kind;
        std::function<void(TDevice&)> Prepare;
    };
    const TCase cases[] = {
        {dtMercury230,
         [](TDevice& device) {
             auto& meter = dynamic_cast<TMercury230&>(device);
             meter.SetID(17);
             meter.SetUserLevel(1);
             meter.SetUserPassword("abcdef");
             meter.SetHexPassword(true);
             meter.SetTryCount(9);
             meter.SetTryDelay(1234);
             // Periods in this table are whole thousands, as the frame's field works in that step.
             // 45000 can therefore come back unchanged.
             meter.SetTestPeriod(45000);
             meter.SetMaxInSize(100);
             meter.SetAutoCorrectTime(true);
             meter.SetCorrectionTime(3, 4, 5);
             meter.SetUseKoef(ktManual);
             // 2.5 and 0.125 are exact in binary, so a trip through text cannot shift them and
             // spoil the comparison.
             meter.SetKi(2.5);
             meter.SetKu(0.125);
         }},
        {dtSet4TM02M,
         [](TDevice& device) {
             auto& meter = dynamic_cast<TSetCounter&>(device);
             // 70000 does not fit the one-byte range, so it is valid only together with the
             // extended flag set on the next line.
             meter.SetID(70000);
             meter.SetExtendedID(true);
             meter.SetUserPassword("222222");
             meter.SetAdminPassword("333333");
             meter.SetTryCount(2);
             meter.SetTestPeriod(7000);
             meter.SetMaxInSize(32);
             meter.SetCorrectionTime(23, 59, 58);
         }},
        {dtMercury203,
         [](TDevice& device) {
             auto& meter = dynamic_cast<TMercury20x&>(device);
             meter.SetID(123456);
             meter.SetTryCount(4);
             meter.SetTryDelay(500);
         }},
        {dtSPT961_1M,
         [](TDevice& device) {
             auto& spbus = dynamic_cast<TSpBusDevice&>(device);
             spbus.SetID(250);
             // 140 is 128 + 12 and so belongs to the second block of the self-address list. A
             // value outside both blocks would not come back unchanged.
             spbus.SetSelfID(140);
             spbus.SetMaxParamsCount(12);
             spbus.SetTryCount(6);
             spbus.SetErrorDelay(333);
             spbus.SetAllTagsBad(true);
         }},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(static_cast<int>(item.Kind));
        std::unique_ptr<TDevice> stored = Engine.Configuration().CreateDevice(item.Kind);
        stored->SetName("Stored");
        stored->SetDescription("щит 2");
        stored->SetEnablePoll(false);
        item.Prepare(*stored);
        TDeviceForm form(item.Kind, Engine.Configuration());
        // The dialog works on its own device and only receives a copy of the settings. The stored
        // device stays untouched and serves as the expected result.
        form.Device().Assign(*stored);
        form.LoadForm();
        // Settings that came from a device must load without a red field. Checking this before OK
        // names the field and its hint when something is refused.
        for (TFormPage& page : form.Form().Pages())
            for (TFormField& field : page.Fields)
                EXPECT_FALSE(field.Red) << field.Name << ": " << field.CurrentHint;
        form.TryAccept();
        ASSERT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(SavedXml(form.Device()), SavedXml(*stored));
        // The saved XML was compared without passwords, so they are checked here. The cast gives
        // null for other kinds, which skips the check for them.
        if (auto* meter = dynamic_cast<TMercury230*>(&form.Device()))
            EXPECT_EQ(meter->UserPassword(), "abcdef");
        if (auto* meter = dynamic_cast<TSetCounter*>(&form.Device())) {
            EXPECT_EQ(meter->UserPassword(), "222222");
            EXPECT_EQ(meter->AdminPassword(), "333333");
        }
    }
}

TEST_F(MeterFramesTest, ReadOnlyFramesLockEveryPage)
{
    for (TDeviceType kind : {dtMercury230, dtPSCh405MK, dtMercury200, dtSPG763_1}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TDeviceForm form(kind, Engine.Configuration());
        // Set before LoadForm, so the form is already read-only when its fields are loaded.
        form.SetOnlyForRead(true);
        form.LoadForm();
        EXPECT_FALSE(form.OkButton()->isEnabled());
        for (TFormPage& page : form.Form().Pages())
            for (TFormField& field : page.Fields)
                EXPECT_FALSE(field.Enabled) << field.Name;
        // The channel frame is checked through its widget, in addition to the fields listed on the
        // pages.
        EXPECT_FALSE(form.View()->Control("ChannelsFrame")->isEnabled());
    }
}

} // namespace
} // namespace quarn
