// Saves a PNG of every electricity-meter and SPBus device frame and tag
// editor, and of the predefined-group dialog, into the folder named on the
// command line (run by scripts/screenshots under Xvfb). Not a test.
#include "drivers/electricity/Mercury200Models.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/electricity/SetCounter.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "drivers/spbus/SpBusModels.h"
#include "engine/Configuration.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/SmallDialogs.h"
#include "gui/devices/TagEditorForm.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/gui/devices/ScreenshotSaving.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

namespace quarn {
namespace {

// Set in main before Run starts. Being at namespace scope, it can be used by the lambdas below
// that capture nothing.
std::string gFolder;

int Run()
{
    // The library and both drivers are set up before the configuration is made and asked for
    // devices.
    InitMQTTLibrary();
    RegisterElectricityDrivers();
    RegisterSpBusDriver();
    TConfiguration config;
    // One serial channel serves all the device frames, so each picture shows a device with a
    // channel chosen.
    auto* serial = new TSerialChannel;
    serial->SetName("COM1");
    config.Channels().Add(serial);

    // Opens a device dialog, saves its pages under the given name, then passes the same loaded
    // dialog to the optional step for further pictures. An empty function tests as false, so
    // passing {} saves the pages alone.
    const auto frame = [&](TDeviceType kind, const std::string& name, const std::function<void(TDeviceForm&)>& after) {
        TDeviceForm form(kind, config);
        form.Device().SetName("Ввод 1");
        form.Device().SetChannel(0, serial);
        form.LoadForm();
        SavePageScreenshots(form, gFolder, name);
        if (after)
            after(form);
    };
    frame(dtMercury230, "mercury230-device", [](TDeviceForm& form) {
        // 241 is one above the highest network number and the password is one character short of
        // six, so both fields are red in the picture.
        form.Form().EnterText("IDEdit", "241");
        form.Form().EnterText("UserPasswordEdit", "12345");
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
        SaveScreenshot(form, gFolder, "mercury230-device-red");
    });
    frame(dtPSCh405MK, "psch4-device", [](TDeviceForm& form) {
        // The flag comes first because it is what makes 0 an invalid number. Without it 0 would be
        // accepted and the field would not be red.
        form.Form().SetChecked("ExtCheckBox", true);
        form.Form().EnterText("IDEdit", "0");
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
        SaveScreenshot(form, gFolder, "psch4-device-red");
    });
    frame(dtSet4TM02, "set4tm02-device", {});
    frame(dtMercury206, "mercury200-device", {});
    frame(dtSPG761, "spbus-device", {});
    const auto editor = [&](TDeviceType kind, TTagEditorKind editorKind, const std::string& name,
                            const std::function<void(TTagEditorForm&)>& after) {
        // Declared before the form, so the device is destroyed after the form that was created
        // over it.
        auto device = config.CreateDevice(kind);
        device->SetName("Ввод 1");
        auto form = TTagEditorForm::Create(editorKind, *device, {});
        form->LoadForm();
        SavePageScreenshots(*form, gFolder, name);
        if (after)
            after(*form);
    };
    // The longest parameter of each editor, shown at the size the dialog takes by itself.
    const auto longest = [](const std::vector<std::string>& chain, const std::string& name) {
        // The chain and name are copied into the returned lambda, because the parameters of the
        // outer one are gone by the time the editor calls it.
        return [chain, name](TTagEditorForm& form) {
            form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
            SelectLongestItem(form, chain);
            SaveScreenshot(form, gFolder, name, false);
        };
    };
    editor(dtMercury230, TTagEditorKind::MercuryTag, "mercury230-tag", longest({"GroupsBox", "ParamsBox"}, "mercury230-tag-longest"));
    editor(dtSet4TM02, TTagEditorKind::MercuryTag, "set4tm02-tag", longest({"GroupsBox", "ParamsBox"}, "set4tm02-tag-longest"));
    editor(dtMercury206, TTagEditorKind::Merc200Tag, "mercury206-tag", longest({"GroupsBox", "ParamsBox"}, "mercury206-tag-longest"));
    editor(dtSPT961, TTagEditorKind::SpParam, "spt961-tag",
           longest({"SpChannelBox", "SpChNumBox", "SpParamBox"}, "spt961-tag-longest"));
    editor(dtMercury206, TTagEditorKind::Merc200Tag, "mercury200-tag", [](TTagEditorForm& form) {
        // Scaling is ticked first because its bounds are not judged while it is off. The comma in
        // "1,5" then makes the field red.
        form.Form().SetChecked("EnableScaleBox", true);
        form.Form().EnterText("MinRawEdit", "1,5");
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
        SaveScreenshot(form, gFolder, "mercury200-tag-red");
    });
    editor(dtSPG761, TTagEditorKind::SpParam, "spbus-tag", [](TTagEditorForm& form) {
        // The choices go from the outside in: channel type, then number, then parameter, since the
        // later lists depend on the earlier choice.
        form.Form().SelectIndex("SpChannelBox", 2);
        form.Form().SelectIndex("SpChNumBox", 0);
        form.Form().SelectIndex("SpParamBox", 0);
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
        SaveScreenshot(form, gFolder, "spbus-tag-pipe");
    });
    {
        auto meter = config.CreateDevice(dtMercury230);
        std::string group;
        // Has to be armed before the dialog opens, because the modal call below does not return
        // until the dialog closes. The timer fires inside its event loop, takes the picture and
        // rejects it, which lets Run go on.
        QTimer::singleShot(300, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->adjustSize();
                SaveScreenshot(*dialog, gFolder, "groups-list");
                dialog->reject();
            }
        });
        AskPredefinedGroupDialog(nullptr, *meter, group);
    }
    return 0;
}

} // namespace
} // namespace quarn

int main(int argc, char** argv)
{
    // Qt needs the application object before the first widget, so it is created ahead of Run.
    QApplication application(argc, argv);
    // Without an argument the pictures go to the current directory.
    quarn::gFolder = argc > 1 ? argv[1] : ".";
    return quarn::Run();
}
