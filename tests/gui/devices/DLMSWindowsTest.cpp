// The DLMS device's dialog: its fields, a stored device through OK, the
// read-only form, and the way in from the chooser and from the main window.
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/field/dlms/DLMSDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "engine/Configuration.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/EditSession.h"
#include "gui/devices/SmallDialogs.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/MainFormCommands.h"
#include "gui/main/WindowedApplication.h"
#include "tests/gui/devices/FieldWindowsFixture.h"
#include "tests/support/AppLogCapture.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace quarn {
namespace {

using DLMSWindowsTest = test::TFieldWindowsTest;

// Tries good and bad texts in the dialog's number fields and a bad name, reading accepted values
// back from the device the form holds.
TEST_F(DLMSWindowsTest, TheFrameTakesOneByteAddressesAndCountsAndChecksTheName)
{
    // The owner returned by MakeDevice stays in this scope because stored is only a reference into
    // it.
    auto made = MakeDevice<TDLMSDevice>();
    TDLMSDevice& stored = *made;
    stored.SetName("Счётчик");
    TDeviceForm* current = nullptr;
    // Casting to a reference throws std::bad_cast if the form holds another kind of device, so a
    // wrong dialog fails the test instead of yielding a meaningless number.
    auto meter = [&]() -> TDLMSDevice& { return dynamic_cast<TDLMSDevice&>(current->Device()); };
    auto client = [&] { return std::to_string(meter().ClientID()); };
    auto server = [&] { return std::to_string(meter().ServerID()); };
    auto tries = [&] { return std::to_string(meter().TryCount()); };
    auto delay = [&] { return std::to_string(meter().TryDelay()); };
    test::CheckFieldEntries(
        Opening(dtDLMS, stored, current),
        {
            // An address is one byte: 300 is refused, never cut to 44.
            {"ClientIDEdit", "300", "Значение вне диапазона 0..255"},
            {"ClientIDEdit", "-1", "Параметр не может принимать отрицательное значение!"},
            {"ClientIDEdit", "32", "", client, "32"},
            {"ServerIDEdit", "x1", "'x1' is not a valid integer value"},
            {"ServerIDEdit", "255", "", server, "255"},
            {"TryCountEdit", "-3", "Параметр не может принимать отрицательное значение!"},
            {"TryCountEdit", "5", "", tries, "5"},
            {"TryDelayEdit", "1 000", "'1 000' is not a valid integer value"},
            {"TryDelayEdit", "2500", "", delay, "2500"},
            {"DeviceNameEdit", "a.b", "Некорректное имя!"},
        });
}

// Goes through the dialog three ways: with no device, with a stored one accepted unchanged, and
// with the same one opened for reading only.
TEST_F(DLMSWindowsTest, ANewDeviceShowsTheDefaultsAndAStoredOneComesBackThroughOk)
{
    // Asserted, not merely expected, because the rest of the test has no meaning if this kind has
    // no form.
    ASSERT_TRUE(TDeviceForm::HasFrame(dtDLMS));
    TDeviceForm fresh(dtDLMS, Engine.Configuration());
    EXPECT_EQ(fresh.windowTitle().toStdString(), "Настройка DLMS устройства");
    fresh.LoadForm();
    EXPECT_EQ(fresh.Form().Field("DeviceNameEdit").Text, "Устройство");
    EXPECT_EQ(fresh.Form().Field("ClientIDEdit").Text, "16");
    EXPECT_EQ(fresh.Form().Field("ServerIDEdit").Text, "1");
    EXPECT_EQ(fresh.Form().Field("TryCountEdit").Text, "3");
    EXPECT_EQ(fresh.Form().Field("TryDelayEdit").Text, "10000");
    EXPECT_FALSE(fresh.Form().Field("EnableOPCCheckBox").Checked);

    auto made = MakeDevice<TDLMSDevice>();
    TDLMSDevice& stored = *made;
    stored.SetName("Ввод 1");
    stored.SetDescription("ТП-4");
    // Every value set here differs from the default checked above, such as 32 against 16 or 30000
    // against 10000. A field the form failed to load or write back would therefore differ in the
    // saved settings.
    stored.SetClientID(32);
    stored.SetServerID(17);
    stored.SetTryCount(7);
    stored.SetTryDelay(30000);
    stored.SetEnableOPC(true);
    stored.SetEnablePoll(false);
    auto form = Open(dtDLMS, stored);
    form->LoadForm();
    EXPECT_TRUE(form->Form().Field("EnableOPCCheckBox").Checked);
    EXPECT_FALSE(form->Form().Field("EnablePollCheckBox").Checked);
    EXPECT_NE(form->View()->Control("ChannelsFrame"), nullptr) << "the channel choice on the page \"Связь\"";
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    // OK is pressed without any edit, so the form's copy has to save exactly as the stored device
    // does.
    EXPECT_EQ(test::SavedSettings(form->Device()), test::SavedSettings(stored));

    // Read-only: nothing takes input and OK stays off.
    auto readOnly = Open(dtDLMS, stored);
    // Set before LoadForm, so the fields are filled with the read-only mode already in force.
    readOnly->SetOnlyForRead(true);
    readOnly->LoadForm();
    EXPECT_FALSE(readOnly->OkButton()->isEnabled());
    for (const char* field : {"DeviceNameEdit", "ClientIDEdit", "TryDelayEdit", "EnableOPCCheckBox"})
        EXPECT_FALSE(readOnly->View()->Control(field)->isEnabled()) << field;
}

// Every kind the chooser offers opens a dialog of its own: choosing one
// never ends in nothing.
TEST_F(DLMSWindowsTest, EveryKindOfTheChooserHasADialog)
{
    // The chooser's list goes beyond field devices, so these drivers are registered before the
    // loop creates one device of each listed kind.
    RegisterModbusDriver();
    RegisterElectricityDrivers();
    RegisterSpBusDriver();
    bool dlms = false;
    for (const TChooserItem& item : ChooserItems()) {
        // Three things are needed for each item: a form for its kind, a device that can be
        // created, and a caption for its dialog. The item's text is added to the message to show
        // which entry failed.
        EXPECT_TRUE(TDeviceForm::HasFrame(item.Kind)) << item.Text;
        const std::unique_ptr<TDevice> device = Engine.Configuration().CreateDevice(item.Kind);
        ASSERT_NE(device, nullptr) << item.Text;
        EXPECT_FALSE(DeviceDialogCaption(*device).empty()) << item.Text;
        // Text and kind must match in the same item. A DLMS label attached to another kind would
        // leave the flag false.
        dlms = dlms || (item.Text == "DLMS/СПОДЭС" && item.Kind == dtDLMS);
    }
    EXPECT_TRUE(dlms) << "the chooser offers the DLMS device";
}

// The main window with the real edit loop: "DLMS/СПОДЭС" chosen from
// "Добавить устройство..." opens the DLMS dialog; a DLMS device read from
// a file opens on "Изменить устройство..." and on a double click.
class DLMSMainWindowTest : public testing::Test {
protected:
    // FPlatform is declared before FApplication and is therefore set first, so Qt starts on the
    // offscreen platform. The queue likewise comes before the application and the state that take
    // it.
    DLMSMainWindowTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        FState.SetEngine(&FConfig);
        RegisterFieldDrivers();
        // Connects the real edit dialogs to this fixture's configuration and state. The destructor
        // empties ConfigEditors again, so nothing registered here is left for a later test.
        RegisterDeviceEditors(FConfig, FState);
        FForm = std::make_unique<TMainForm>(FState, &FConfig);
        FForm->show();
        FForm->Setup(false);
        QApplication::processEvents();
    }
    ~DLMSMainWindowTest() override
    {
        // The timer's handler uses FSteps and FLast, so it is stopped before anything is taken
        // down.
        FUser.stop();
        FForm.reset();
        ConfigEditors() = {};
    }
    // Answers every modal window with Step, in turn.
    void Answer(std::vector<std::function<void(QDialog&)>> steps)
    {
        FSteps = std::move(steps);
        // Drops the handler of an earlier call. Without this a second Answer would leave two
        // handlers on the timer, both taking steps from the same list.
        QObject::disconnect(&FUser, nullptr, nullptr, nullptr);
        // A modal dialog blocks the code that opened it but runs its own event loop, and the timer
        // keeps firing there. That is how a step can act on a dialog while the test is still
        // inside trigger().
        QObject::connect(&FUser, &QTimer::timeout, [this] {
            auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A dialog may stay up for some ticks after its step has run, and FLast keeps it from
            // using up the next step. Since only the address is compared, and a later dialog could
            // get the same one, a test sets FLast to null before it calls Answer again.
            if (!window || !window->isVisible() || FSteps.empty() || window == FLast)
                return;
            FLast = window;
            // The step is copied and removed from the list before it runs. Should it open a
            // further modal dialog, the timer will fire inside that one and must find the next
            // step at the front, while the copy keeps the running one alive.
            auto step = FSteps.front();
            FSteps.erase(FSteps.begin());
            step(*window);
        });
        FUser.start(20);
    }

    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    std::unique_ptr<TMainForm> FForm;
    QTimer FUser;
    std::vector<std::function<void(QDialog&)>> FSteps;
    QDialog* FLast = nullptr;
};

// Walks one window through adding a device by way of the chooser, editing a device loaded from
// XML, and opening that device by a double click.
TEST_F(DLMSMainWindowTest, TheChoosersDlmsItemOpensItsDialogAndALoadedDeviceOpensForEditing)
{
    std::vector<std::string> titles;
    // Two steps for two dialogs in a row: accepting the chooser lets the edit loop go on to the
    // DLMS dialog. An ASSERT in a lambda leaves only that lambda, and the titles compared
    // afterwards show whether both dialogs came up.
    Answer({[&](QDialog& chooser) {
                titles.push_back(chooser.windowTitle().toStdString());
                auto* list = chooser.findChild<QListWidget*>("DevicesListBox");
                ASSERT_NE(list, nullptr);
                const auto found = list->findItems("DLMS/СПОДЭС", Qt::MatchExactly);
                ASSERT_EQ(found.size(), 1);
                list->setCurrentItem(found.front());
                chooser.accept();
            },
            [&](QDialog& dialog) {
                titles.push_back(dialog.windowTitle().toStdString());
                dialog.findChild<QLineEdit*>("DeviceNameEdit")->setText("Ввод 1");
                dialog.findChild<QLineEdit*>("ClientIDEdit")->setText("32");
                dialog.findChild<QPushButton*>("OKButton")->click();
            }});
    FForm->Tree()->setCurrentItem(FForm->Tree()->topLevelItem(0));
    // Returns only after both dialogs have closed, so titles is complete on the next line. Its
    // order also shows that the chooser came first.
    FForm->Action("N31")->trigger();
    EXPECT_EQ(titles, (std::vector<std::string>{"Выбор устройства", "Настройка DLMS устройства"}));
    const int index = FConfig.Devices().FindDeviceByFullName("Ввод 1");
    ASSERT_GE(index, 0);
    auto& added = dynamic_cast<TDLMSDevice&>(*FConfig.Devices().GetDevice(index));
    // The 32 typed in the dialog is read from the device in the configuration, so the edited
    // values did get there.
    EXPECT_EQ(added.ClientID(), 32);
    ASSERT_NE(FForm->ItemOf(&added), nullptr) << "its node in the tree";
    // A node's text is the device's name followed by its kind in brackets.
    EXPECT_EQ(FForm->ItemOf(&added)->text(0).toStdString(), "Ввод 1 (DLMS/СПОДЭС)");

    // A DLMS device as a file holds it.
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, "<device type=\"dlms\" name=\"Ввод 2\" clientid=\"48\" serverid=\"3\"/>"));
    // The type attribute alone decides which class is created. LoadSettings then fills in the rest
    // from the same element.
    std::unique_ptr<TDevice> loaded = FConfig.CreateDevice(GetNodeAttribute(doc.child("device"), "type", std::string()));
    ASSERT_NE(loaded, nullptr);
    loaded->LoadSettings(doc.child("device"));
    // The plain pointer is kept because release() on the next line hands the device over to the
    // configuration's list, after which loaded is null.
    TDevice* second = loaded.get();
    FConfig.Devices().Add(loaded.release());
    // The device was added behind the window's back, so the tree has to be rebuilt. Passing the
    // device also makes it the current one, which the edit action below relies on.
    FForm->Commands().RebuildTree(second);
    ASSERT_EQ(FForm->Logic().Device(), second);

    titles.clear();
    FLast = nullptr;
    Answer({[&](QDialog& dialog) {
        titles.push_back(dialog.windowTitle().toStdString());
        // 48 is the clientid from the XML text, so the dialog shows the loaded device and not a
        // new one with the default 16.
        EXPECT_EQ(dialog.findChild<QLineEdit*>("ClientIDEdit")->text().toStdString(), "48");
        dialog.findChild<QLineEdit*>("ServerIDEdit")->setText("4");
        dialog.findChild<QPushButton*>("OKButton")->click();
    }});
    FForm->Action("EditDeviceMenuItem")->trigger();
    EXPECT_EQ(titles, std::vector<std::string>{"Настройка DLMS устройства"});
    // Read through the pointer taken before the edit: OK must write the values back into the same
    // object, not put another device in its place.
    EXPECT_EQ(dynamic_cast<TDLMSDevice&>(*second).ServerID(), 4);

    titles.clear();
    FLast = nullptr;
    Answer({[&](QDialog& dialog) {
        titles.push_back(dialog.windowTitle().toStdString());
        dialog.reject();
    }});
    // The signal is emitted directly in place of a mouse double click. The connected code runs
    // inside the emit, so the dialog has been opened and rejected by the time the titles are
    // compared.
    emit FForm->Tree()->itemDoubleClicked(FForm->Tree()->currentItem(), 0);
    EXPECT_EQ(titles, std::vector<std::string>{"Настройка DLMS устройства"});
}

} // namespace
} // namespace quarn
