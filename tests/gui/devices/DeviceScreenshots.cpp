// Saves a PNG of every device dialog, tag editor and small dialog into the
// folder named on the command line, for checking them by eye (run by
// scripts/screenshots under Xvfb). Not a test.
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/omni/OmniDevice.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "engine/Configuration.h"
#include "engine/DeviceFactory.h"
#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"
#include "engine/channels/ComPortSettings.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/ChannelsFrame.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/Frames.h"
#include "gui/devices/SmallDialogs.h"
#include "gui/devices/SmallForms.h"
#include "gui/devices/TagEditorForm.h"
#include "gui/devices/modbus/AbakTagsPickerDialog.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/gui/devices/ScreenshotSaving.h"
#include "tests/support/FakeServiceControl.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <QTreeWidget>
#include <cstdio>
#include <string>

namespace quarn {

// The channels and brokers editors (ListEditorsScreenshots.cpp).
void SaveListEditorScreenshots(const std::string& folder);

namespace {

// Set by main before Run starts and read by the saving calls in Run.
std::string gFolder;

// Builds one configuration with two channels and, where there is a store for it, a broker, then
// walks through the dialogs. Each block has its own scope, so its dialog is gone before the next
// one is made, while the configuration, the channels, the simulation device and the context are
// shared. Many blocks first save the plain pages and then enter unusual values for further
// pictures, so the order inside a block matters.
int Run()
{
    // The service list comes from this fake with one running and one stopped service, so the
    // pictures do not depend on the services of the machine. It is declared first and so outlives
    // the dialogs.
    test::TFakeServiceControl services;
    services.AddService("cron", TServiceState::Running);
    services.AddService("nginx", TServiceState::Stopped);
    // Comes before the configuration and the MQTT dialogs, and is matched by DoneMQTTLibrary at
    // the end of the function.
    InitMQTTLibrary();
    TConfiguration config;
    // The pointers to both channels are kept, because later blocks assign these same channels to
    // their devices.
    auto* serial = new TSerialChannel;
    serial->SetName("COM1");
    config.Channels().Add(serial);
    auto* tcp = new TEthernetChannel;
    tcp->SetName("Шлюз TCP");
    config.Channels().Add(tcp);
    // The store may be absent. In that case no broker is loaded and the pictures are still made.
    if (IMQTTBrokersStore* brokers = config.MQTTBrokers()) {
        TXmlDocument doc;
        TXmlNode node = doc.append_child("mqttbrokers");
        // The broker node carries nothing but a name, which is enough for an entry in the store.
        TXmlNode broker = node.append_child("broker");
        SetNodeAttribute(broker, "name", "Локальный брокер");
        brokers->LoadSettings(node);
    }

    {
        TDeviceForm form(dtSimulation, config);
        // Gives the first system tag a topic, so that the saved pages show a filled value and not
        // just empty ones.
        form.Device().SystemTags().GetItem(0)->SetMQTTTopic("plant/sim/poll");
        SavePageScreenshots(form, gFolder, "simulation-device");
    }
    {
        TDeviceForm form(dtService, config);
        auto& device = dynamic_cast<TServiceDevice&>(form.Device());
        device.SetName("Веб-сервер");
        device.SetServiceName("nginx");
        SavePageScreenshots(form, gFolder, "service-device");
        form.Form().EnterText("ServiceEdit", "x; rm -rf /");
        // Goes back to the first page, whichever page the page by page saving above left open.
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
        SaveScreenshot(form, gFolder, "service-device-bad-name");
    }
    {
        TDeviceForm form(dtMQTT, config);
        form.Device().SetName("Датчики");
        SavePageScreenshots(form, gFolder, "mqtt-device");
    }
    {
        TDeviceForm form(dtSimulation, config);
        form.Device().SetName("Sim");
        // The form is loaded before the text is entered, so that "a.b" is laid over the loaded
        // name "Sim". No page saving has come before it in this block.
        form.LoadForm();
        form.Form().EnterText("DeviceNameEdit", "a.b");
        SaveScreenshot(form, gFolder, "simulation-device-red-name");
    }
    // Lives to the end of the function, as the two tag editors that follow both refer to it.
    auto simulation = config.CreateDevice(dtSimulation);
    // Passed to the tag editors and the separate MQTT page, so that they share the broker store of
    // this configuration.
    TEditContext context;
    context.Brokers = config.MQTTBrokers();
    {
        auto form = TTagEditorForm::Create(TTagEditorKind::SimulationTag, *simulation, context);
        // The values go to the editor's own tag before the pages are saved. No tag is added to the
        // device.
        form->Tag().SetName("Уровень");
        form->Tag().SetvType(VT_R8);
        form->Tag().SetMQTTPublish(true);
        SavePageScreenshots(*form, gFolder, "simulation-tag");
    }
    {
        auto form = TTagEditorForm::Create(TTagEditorKind::SimpleTag, *simulation, context);
        form->Tag().SetName("Давление");
        form->Tag().SetvType(VT_UI2);
        // Scaling is switched on with both ranges filled, 0 to 4095 for Raw and 0 to 1.6 for Eu,
        // so that the picture shows the scale fields in use.
        form->Tag().SetEnableScale(true);
        form->Tag().SetMinRaw(Variant(0.0));
        form->Tag().SetMaxRaw(Variant(4095.0));
        form->Tag().SetMinEu(Variant(0.0));
        form->Tag().SetMaxEu(Variant(1.6));
        SavePageScreenshots(*form, gFolder, "simple-tag");
    }
    {
        // The device is declared before the editor that refers to it, so it is destroyed after the
        // editor. The later tag blocks keep the same order.
        auto mqtt = config.CreateDevice(dtMQTT);
        auto form = TTagEditorForm::Create(TTagEditorKind::MQTTDeviceTag, *mqtt, context);
        form->Tag().SetName("Температура");
        form->Tag().SetMQTTTopic("plant/t1");
        form->Tag().SetMQTTPublish(true);
        form->Tag().SetMQTTSubscribe(true);
        SavePageScreenshots(*form, gFolder, "mqtt-device-tag");
    }
    {
        TFormDialog dialog;
        dialog.setWindowTitle(QString::fromUtf8("Настройки MQTT"));
        TSimpleTag tag;
        tag.SetvType(VT_BOOL);
        // Shows the MQTT page alone, outside a tag editor. The fields are described to the form
        // first, and BuildView then makes the widgets from that description, so the two calls
        // cannot change places.
        AddMQTTTagPage(dialog.Form(), tag, context);
        dialog.BuildView();
        SaveScreenshot(dialog, gFolder, "mqtt-tag-form");
    }
    {
        TFormDialog dialog;
        dialog.setWindowTitle(QString::fromUtf8("OPC сервер (Тегов: 3)"));
        // The name is a local that the form works on, so it is declared outside the call and lives
        // as long as the dialog needs it.
        std::string name = "Насосная";
        BuildGroupNameForm(dialog.Form(), name);
        dialog.BuildView();
        dialog.setMinimumWidth(306);
        SaveScreenshot(dialog, gFolder, "group-name");
    }
    {
        TFormDialog dialog;
        dialog.setWindowTitle(QString::fromUtf8("Настройки тегов"));
        // Single polling is off, Period is 1000 and ResPeriod is 5000. The "-5" entered below then
        // replaces the loaded 1000, so the picture shows how a negative period looks.
        TTagsSettings settings{false, 1000, 5000};
        BuildTagsSettingsForm(dialog.Form(), settings);
        dialog.BuildView();
        dialog.LoadForm();
        dialog.Form().EnterText("PeriodEdit", "-5");
        SaveScreenshot(dialog, gFolder, "tags-settings");
    }
    {
        TSimpleTag tag;
        tag.SetName("Уставка");
        tag.SetvType(VT_I4);
        tag.SetValue(Variant(12));
        std::string text;
        Variant value;
        TFormDialog dialog;
        dialog.setWindowTitle(QString::fromUtf8("Ввод данных"));
        BuildValueForm(dialog.Form(), tag, text, value);
        // BuildView accepts widget makers by field name. Here ValNameLabel gets its own bold label
        // of 13 points, and the other fields get their usual widgets.
        dialog.BuildView({{"ValNameLabel", [](QWidget* parent) -> QWidget* {
                               auto* label = new QLabel(QString::fromUtf8("Уставка"), parent);
                               QFont font = label->font();
                               font.setBold(true);
                               font.setPointSize(13);
                               label->setFont(font);
                               return label;
                           }}});
        dialog.setMinimumWidth(300);
        dialog.LoadForm();
        // The tag is an integer holding 12, and the text is a fraction written with a comma, so
        // the picture shows how the form takes such input.
        dialog.Form().EnterText("ValEdit", "12,5");
        SaveScreenshot(dialog, gFolder, "value");
    }
    {
        // The driver is registered before the first dtModbus device is asked for. The Modbus tag
        // block below creates another one without registering again, so it has to stay after this
        // block.
        RegisterModbusDriver();
        TDeviceForm form(dtModbus, config);
        auto& modbus = dynamic_cast<TModbusDevice&>(form.Device());
        modbus.SetName("ПЛК насосной");
        modbus.SetChannel(0, tcp);
        modbus.SetChannel(1, serial);
        // Makes three different blocks: registers from 0 with a count of 10, from 100 with 11, and
        // from 200 with 12. The first two are fixed and the third is not, so the list shows both
        // kinds.
        for (int i = 0; i < 3; ++i) {
            auto* block = new TModbusBlock;
            block->SetFixed(i < 2);
            block->SetStartReg(static_cast<uint16_t>(100 * i));
            block->SetCount(static_cast<uint16_t>(10 + i));
            modbus.ReadBlocks().Add(block);
        }
        SavePageScreenshots(form, gFolder, "modbus-device");
        // Two rows are selected at once to show the block fields for a multiple selection. The
        // selection is cut back to one row before a count is entered.
        form.Form().SelectRows("BlockListBox", {0, 1});
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
        SaveScreenshot(form, gFolder, "modbus-device-two-blocks");
        form.Form().SelectRows("BlockListBox", {0});
        // One more than the 125 registers that a Modbus read request may ask for, so the field
        // shows its refusal.
        form.Form().EnterText("CountEdit", "126");
        SaveScreenshot(form, gFolder, "modbus-device-count-refused");
    }
    {
        auto modbus = config.CreateDevice(dtModbus);
        auto form = TTagEditorForm::Create(TTagEditorKind::ModbusTag, *modbus, context);
        form->Tag().SetName("Расход");
        form->Tag().SetvType(VT_R4);
        SavePageScreenshots(*form, gFolder, "modbus-tag");
        // The indexes are positions in the drop-down lists. If the items of a list are reordered,
        // this block goes on working but its pictures show another case.
        form->Form().SelectIndex("TagDataTypeBox", 5);
        form->Form().SelectIndex("TagSpaceBox", 2);
        form->Form().EnterText("TagAddressEdit", "100.20");
        form->Form().SetChecked("AddressLockButton", true);
        form->findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
        SaveScreenshot(*form, gFolder, "modbus-tag-bool-unlocked");
        // The same editor is used again, so the data type is set back to the first item before the
        // bits are enabled. Choices from the previous picture that are not changed here remain in
        // force.
        form->Form().SelectIndex("TagDataTypeBox", 0);
        form->Form().SetChecked("EnableBitsBox", true);
        form->Form().SelectIndex("BitsFromBox", 10);
        // A 16-bit register address ends at 65535, so 70000 is out of range.
        form->Form().EnterText("TagAddressEdit", "70000");
        SaveScreenshot(*form, gFolder, "modbus-tag-word-bits");
    }
    {
        TDeviceForm omni(dtOmni, config);
        omni.Device().SetName("Omni 6000");
        omni.Device().SetChannel(0, tcp);
        SavePageScreenshots(omni, gFolder, "omni-device");
        TDeviceForm prostar(dtProstarPR6100, config);
        prostar.Device().SetName("Насос 1");
        prostar.Device().SetChannel(0, serial);
        SavePageScreenshots(prostar, gFolder, "pr6100-device");
        // A number that does not fit in one byte, for the picture of a refused ID. It is entered
        // after the ordinary pages have been saved, so those show the valid state.
        prostar.Form().EnterText("IDEdit", "300");
        prostar.findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
        SaveScreenshot(prostar, gFolder, "pr6100-device-bad-id");
    }
    {
        auto omni = config.CreateDevice(dtOmni);
        auto form = TTagEditorForm::Create(TTagEditorKind::OmniTag, *omni, context);
        form->Tag().SetName("Расход");
        SavePageScreenshots(*form, gFolder, "omni-tag");
        // One editor serves for two points: 7001 is entered and saved, then 4995 replaces it for
        // the next picture.
        form->Form().EnterText("TagAddressEdit", "7001");
        form->findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
        SaveScreenshot(*form, gFolder, "omni-tag-float-point");
        form->Form().EnterText("TagAddressEdit", "4995");
        SaveScreenshot(*form, gFolder, "omni-tag-unused-point");
        auto prostar = config.CreateDevice(dtProstarPR6100);
        auto tag = TTagEditorForm::Create(TTagEditorKind::ProstarTag, *prostar, context);
        tag->Tag().SetName("Частота");
        SavePageScreenshots(*tag, gFolder, "pr6100-tag");
    }
    {
        TDeviceForm abak(dtAbak, config);
        abak.Device().SetName("Абак узел учёта");
        abak.Device().SetChannel(0, tcp);
        SavePageScreenshots(abak, gFolder, "abak-device");
        auto device = config.CreateDevice(dtAbak);
        auto form = TTagEditorForm::Create(TTagEditorKind::AbakTag, *device, context);
        form->Tag().SetName("Давление");
        // As no pages are saved first in this block, the form is loaded by hand before the name is
        // typed over the loaded values.
        form->LoadForm();
        form->Form().EnterText("AbakTagTagEdit", "P_IN");
        SaveScreenshot(*form, gFolder, "abak-tag-unknown-name");
    }
    {
        // The parameter picker in its three modes over a base with groups
        // (the built-in stand-in has none), with a sub-group open (and two
        // parameters chosen in multi mode).
        auto base = ParseXParams(test::AbakTestBaseXml(45));
        const TAbakPickMode modes[] = {TAbakPickMode::Single, TAbakPickMode::Multi, TAbakPickMode::Group};
        const char* names[] = {"abak-picker-single", "abak-picker-multi", "abak-picker-group"};
        // A new picker is made for each mode over the same base, so a selection made in one mode
        // does not carry over to the next.
        for (int m = 0; m < 3; ++m) {
            TAbakTagsPickerDialog picker(base.get(), modes[m]);
            auto* tree = picker.findChild<QTreeWidget*>("TreeView");
            // Opens the whole tree, so that the sub-group selected below is visible in the
            // picture.
            tree->expandAll();
            // Takes the second top group, or the only one there is. With three groups the index is
            // min(1, 2) = 1, with one group it is min(1, 0) = 0, and with none it is -1, for which
            // the tree returns null.
            QTreeWidgetItem* group = tree->topLevelItem(std::min(1, tree->topLevelItemCount() - 1));
            // Prefers the first sub-group and falls back to the group itself when it has no
            // children. A null group stays null and is skipped by the next check.
            QTreeWidgetItem* sub = group && group->childCount() ? group->child(0) : group;
            if (sub)
                sub->setSelected(true);
            // Adds the first top group to the selection, so that the group mode is shown with more
            // than one group chosen.
            if (modes[m] == TAbakPickMode::Group && tree->topLevelItem(0))
                tree->topLevelItem(0)->setSelected(true);
            auto* params = picker.findChild<QTreeWidget*>("TagsListView");
            const int picked = modes[m] == TAbakPickMode::Single ? 1 : 2;
            // Stops at the number wanted for the mode or at the end of the list, so a group with a
            // single parameter gives one selected row even where two are wanted.
            for (int i = 0; i < picked && i < params->topLevelItemCount(); ++i)
                params->topLevelItem(i)->setSelected(true);
            // In this mode the selected parameters are also added to the picker's choice, so the
            // picture shows the result of that step as well.
            if (modes[m] == TAbakPickMode::Multi)
                picker.AddSelected();
            SaveScreenshot(picker, gFolder, names[m], false);
        }
    }
    {
        TSelectDeviceForm chooser;
        SaveScreenshot(chooser, gFolder, "select-device");
    }
    {
        auto device = config.CreateDevice(dtSimulation);
        // The channels are assigned before the frame is built, so that it opens with both
        // positions filled: serial first, TCP second.
        device->SetChannel(0, serial);
        device->SetChannel(1, tcp);
        TChannelsFrame frame(*device, config.Channels());
        SaveScreenshot(frame, gFolder, "channels-frame");
    }
    {
        TFormDialog dialog;
        dialog.setWindowTitle(QString::fromUtf8("COM порт"));
        TComPortSettings settings;
        bool useChannel = false;
        BuildCommPortForm(dialog.Form(), settings, useChannel);
        dialog.BuildView();
        SaveScreenshot(dialog, gFolder, "comm-port");
    }
    // The list editors are saved before the MQTT library is closed, since the brokers editor is
    // among them.
    SaveListEditorScreenshots(gFolder);
    DoneMQTTLibrary();
    return 0;
}

} // namespace
} // namespace quarn

// Returns 2 with a usage line on stderr when no folder is given, before Qt is started. Otherwise
// the application object is created ahead of Run, because no widget may be made without it.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    quarn::gFolder = argv[1];
    QApplication application(argc, argv);
    return quarn::Run();
}
