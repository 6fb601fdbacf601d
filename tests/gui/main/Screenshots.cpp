// Not a test: saves pictures of the main window (edit and run mode) and of
// its dialogs into the folder named by the first argument, for a person to
// look at. scripts/screenshots runs it on a virtual X server.
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "engine/Tag.h"
#include "foundation/AboutLinks.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/main/ColumnsViewForm.h"
#include "gui/main/ConfigFiles.h"
#include "gui/main/MainForm.h"
#include "gui/main/MainFormCommands.h"
#include "gui/main/ProtectionForms.h"
#include "gui/main/QtWindowPorts.h"
#include "gui/main/SearchForms.h"
#include "gui/main/RowsModel.h"
#include "gui/main/SettingsForm.h"
#include "gui/main/SmallWindows.h"
#include "gui/main/VersionCheck.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "engine/channels/EthernetChannel.h"
#include "gui/main/WindowedApplication.h"
#include "platform/FileSystem.h"
#include "platform/opc/OpcConstants.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QTableView>
#include <QThread>
#include <QTreeWidget>
#include <cstdio>
#include <string>

using namespace quarn;

namespace {

// Builds one simulation device with a single tag group and one VT_R8 tag for each name and
// description pair, then passes it to config. The returned pointer does not own the device: it is
// usable only while config still holds it, which matters near the end of main, where other
// configurations are opened in the same object.
TDevice* AddDevice(TConfiguration& config, TDeviceGroup* owner, const std::string& name, const std::string& description,
                   const std::vector<std::pair<std::string, std::string>>& tags)
{
    auto device = MakeDevice<TSimulationDevice>();
    device->SetName(name);
    device->SetDescription(description);
    device->SetOwner(owner);
    auto* group = new TGroup;
    group->SetName("Параметры");
    device->Groups().Add(group);
    for (const auto& [tagName, text] : tags) {
        std::unique_ptr<TTag> tag = device->CreateTag();
        tag->SetName(tagName);
        tag->SetDescription(text);
        tag->SetGroup(group);
        tag->SetvType(VT_R8);
        // The unique_ptr holds the tag until this point, so a throw in one of the setters above
        // would still free it. After release() the device is the one that has it.
        device->AddTag(tag.release());
    }
    // Taken before release(), which leaves the unique_ptr empty; the names are updated through
    // this pointer once the device has its owner, its group and its tags.
    TDevice* raw = device.get();
    config.Devices().Add(device.release());
    raw->UpdateTagsNames();
    return raw;
}

// Lets Qt catch up without entering a blocking event loop: 20 rounds of 20 ms, so about 400 ms in
// which layouts, queued calls and paints are handled. It can also be called from inside a timer
// callback, as the pictures of modal dialogs do.
void Settle()
{
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

// Waits for the widget to settle, renders it and writes the file, with the format taken from the
// name's suffix. grab() paints the widget itself and not the screen, so windows lying over it do
// not show up. QPixmap::save creates no folder: with a missing one each picture prints FAILED and
// returns false.
bool Save(QWidget& widget, const std::string& folder, const char* name)
{
    Settle();
    const std::string path = folder + "/" + name;
    const bool saved = widget.grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", saved ? "saved" : "FAILED", path.c_str());
    return saved;
}

// Opens a menu next to the window and saves it.
bool SaveMenu(QMenu* menu, QWidget& form, const std::string& folder, const char* name)
{
    // findChild gives null when no child has the asked name. That counts as a failed picture, and
    // the run goes on to the next one.
    if (!menu) {
        std::printf("FAILED %s: no menu\n", name);
        return false;
    }
    // popup() returns at once, where exec() would block until the menu closes, so the picture can
    // be taken on the next line and the menu hidden by hand. The point is in the window's own
    // coordinates, hence the mapping.
    menu->popup(form.mapToGlobal(QPoint(300, 120)));
    const bool saved = Save(*menu, folder, name);
    menu->hide();
    return saved;
}

// Selects the rows from first to last, both included, as a user's selection would be: (0, 0) is
// one row, (0, 1) is two. Setting the current index alters the selection too, so it comes first
// and ClearAndSelect then replaces whatever it left. The Rows flag widens the column 0 range to
// whole rows.
void SelectRows(TMainForm& form, int first, int last)
{
    form.List()->setCurrentIndex(form.Model()->index(first, 0));
    form.List()->selectionModel()->select(QItemSelection(form.Model()->index(first, 0), form.Model()->index(last, 0)),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

// Walks one main window through its states and saves a picture at each. Exit status is 0 when
// every picture was saved, 1 when at least one failed and 2 when the folder argument is missing.
// The steps share one configuration and one form, so their order matters: a later step starts from
// the selection, mode and contents that the earlier ones left.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    AppSettings().checkupdate = false;
    // The same queue serves the application object and the state below. Qt needs the application
    // object before the first widget is made.
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    // Declared ahead of the state and the form, which keep working with it: locals are destroyed
    // in reverse order, so the form goes first and the configuration outlives both.
    TConfiguration config;
    auto* plant = new TDeviceGroup;
    // Qt reads & in menu and button texts as the mark of a shortcut letter. A caption that passes
    // this name on unescaped would lose the sign, and the picture would show it.
    plant->SetName("Котельная №1 & насосная");
    config.GroupsList().Add(plant);
    TDevice* boiler = AddDevice(config, plant, "Котёл", "газовый, 2 МВт",
                                {{"Температура", "Температура теплоносителя, °C"},
                                 {"Давление", "Давление в контуре, МПа"},
                                 {"Расход", "Расход газа, м³/ч"},
                                 {"Работа", "Котёл в работе"}});
    // A second device in the same group gives the boiler a neighbour, and its empty description
    // shows how a row without one looks.
    AddDevice(config, plant, "Насосы", "", {{"Насос1", "Сетевой насос 1"}, {"Насос2", "Сетевой насос 2"}});
    TAppState state(queue);
    state.SetEngine(&config);
    TMainForm form(state, &config); // at its own size, as the program opens it
    form.show();
    form.Setup(false);
    form.SelectNode(form.ItemOf(boiler), false);
    form.Tree()->expandAll();
    bool ok = Save(form, folder, "main_edit.png");

    // The menus and popups of edit mode, each as the selection offers it.
    form.SelectNode(form.ItemOf(boiler)->child(0), false);
    // The call stands left of && on purpose: with ok already false, the other order would skip the
    // picture, while this one still takes it and keeps the failure.
    ok = SaveMenu(form.findChild<QMenu*>("GroupPopup"), form, folder, "popup_group.png") && ok;
    // One selected row for the single-tag popup and the Configuration menu; two rows, further
    // down, for the popup of several tags.
    SelectRows(form, 0, 0);
    ok = SaveMenu(form.findChild<QMenu*>("TagsPopup"), form, folder, "popup_tag.png") && ok;
    ok = SaveMenu(form.Action("ConfigMenuItem")->menu(), form, folder, "menu_config_tag.png") && ok;
    SelectRows(form, 0, 1);
    ok = SaveMenu(form.findChild<QMenu*>("TagsPopup2"), form, folder, "popup_tags.png") && ok;
    form.SelectNode(form.ItemOf(plant), false);
    ok = SaveMenu(form.findChild<QMenu*>("DevicesGroupPopupMenu"), form, folder, "popup_device_group.png") && ok;
    ok = SaveMenu(form.Action("EditMenuItem")->menu(), form, folder, "menu_edit.png") && ok;
    // A device among others: its popup with the move and expand items, and
    // the Configuration menu with the device's commands.
    form.SelectNode(form.ItemOf(boiler), false);
    ok = SaveMenu(form.findChild<QMenu*>("DevicePopup"), form, folder, "popup_device.png") && ok;
    ok = SaveMenu(form.Action("ConfigMenuItem")->menu(), form, folder, "menu_config_device.png") && ok;
    form.SelectNode(form.ItemOf(boiler), false);

    form.Logic().StartCommand();
    // One value and one quality for each of the boiler's four tags, in the order they were added.
    // The loop below runs to Tags().Count(), so a fifth tag on the boiler needs a fifth entry in
    // both arrays.
    const double values[] = {74.5, 0.62, 118.25, 1};
    const uint16_t qualities[] = {OPC_QUALITY_GOOD, OPC_QUALITY_GOOD, OPC_QUALITY_BAD, OPC_QUALITY_UNCERTAIN};
    for (int i = 0; i < boiler->Tags().Count(); ++i) {
        boiler->Tags().GetItem(i)->SetValue(Variant(values[i]));
        boiler->Tags().GetItem(i)->SetQuality(qualities[i]);
    }
    form.List()->selectRow(2); // a bad row shows its quality colour
    // Select without Clear adds row 3, the uncertain one, to the bad row 2, so both quality
    // colours are seen in one picture and the popup that follows is opened over two selected rows.
    form.List()->selectionModel()->select(form.Model()->index(3, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The values were put straight into the tags, so the visible rows are brought up to date by
    // hand before the picture.
    form.RefreshVisibleRows();
    ok = Save(form, folder, "main_run.png") && ok;
    ok = SaveMenu(form.findChild<QMenu*>("TagsPopup3"), form, folder, "popup_tag_run.png") && ok;
    form.SelectNode(form.ItemOf(boiler), false);
    ok = SaveMenu(form.findChild<QMenu*>("DevicePopup2"), form, folder, "popup_device_run.png") && ok;
    form.Logic().StopCommand();

    TColumnsViewForm columns(&form);
    // The dialog works on settings of its own, which are filled from the program's before it is
    // shown.
    columns.Sett().Assign(AppViewSettings());
    columns.show();
    ok = Save(columns, folder, "columns_dialog.png") && ok;
    columns.close();

    // The protection windows: the password question, the dialog of a
    // protected configuration and of an unprotected one.
    TQtWindowPorts ports(&form);
    TChangePasswordForm password(&form);
    password.PassEdit()->setText("secret");
    password.show();
    ok = Save(password, folder, "protection_password.png") && ok;
    password.close();
    {
        // The dialog is built anew for each state, in a block of its own, so that the first one is
        // gone before the configuration's protection is changed below.
        TSecureForm secure(&form, config, ports);
        secure.show();
        ok = Save(secure, folder, "protection_off.png") && ok;
    }
    config.SetPassword("secret");
    config.SetCrypted(true);
    config.SetLocked(true);
    config.SetConfigProtected(true);
    {
        TSecureForm secure(&form, config, ports);
        secure.show();
        ok = Save(secure, folder, "protection_on.png") && ok;
    }
    // Undone again, because the same configuration is used further on by the statistics window,
    // the CSV import and the files opened in the main window.
    config.SetCrypted(false);
    config.SetLocked(false);
    config.SetPassword("");
    config.SetConfigProtected(false);

    TFindTegForm find(&form);
    find.TegNameEdit()->setText(QString::fromUtf8("Темп"));
    find.show();
    ok = Save(find, folder, "search.png") && ok;
    find.close();
    TLicenceForm licence(&form);
    licence.show();
    ok = Save(licence, folder, "licence.png") && ok;
    licence.close();

    // The save prompt, as closing with unsaved changes shows it.
    bool prompted = false;
    // AskYesNoCancel does not return until its dialog is closed, so the picture has to be taken
    // from inside the call. The timer is started first, fires about 300 ms later while the dialog
    // is up, saves the active modal window and rejects it, which lets the call return. Nothing
    // that processes events, such as Settle, may stand between the two: the timer could then fire
    // with no dialog open and prompted would stay false.
    QTimer::singleShot(300, &form, [&] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            prompted = Save(*box, folder, "save_prompt.png");
            box->reject();
        }
    });
    // The answer is dropped, since rejecting the dialog is only the way to end the call; prompted
    // tells whether a picture was saved.
    ports.AskYesNoCancel(form.windowTitle().toStdString(), "Конфигурация была изменена.\n\rСохранить изменения?");
    ok = prompted && ok;
    ok = SaveMenu(form.Action("FileMenuItem")->menu(), form, folder, "menu_file.png") && ok;

    TCheckVer offer(&form);
    offer.show();
    ok = Save(offer, folder, "new_version.png") && ok;
    offer.close();

    // The settings dialog, page by page, and with a refused number.
    TSettingsForm settings(&form);
    settings.show();
    auto* pages = settings.findChild<QTabWidget*>("PageControl1");
    // One file name for each tab, in tab order. The loop runs to pages->count(), so a new page in
    // the dialog needs a name here as well.
    const char* pageNames[] = {"settings_logs.png", "settings_program.png", "settings_devices.png",
                               "settings_updates.png"};
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        ok = Save(settings, folder, pageNames[i]) && ok;
    }
    // The bad text goes into the model, not into the edit, and Sync() carries the model's state
    // over to the controls. The first page is chosen again because the loop above ended on the
    // last one. "5x" is no integer, so the model marks the field red; Apply is not called here.
    pages->setCurrentIndex(0);
    settings.Model().SetText("LogsSizeEdit", "5x");
    settings.Sync();
    ok = Save(settings, folder, "settings_red.png") && ok;
    settings.close();

    TStatisticForm statistics(&form, &config);
    statistics.show();
    ok = Save(statistics, folder, "statistics.png") && ok;
    statistics.close();

    TVersionForm about(&form);
    about.show();
    ok = Save(about, folder, "about.png") && ok;
    about.close();
    // The links are filled in before a second window is built, so the two pictures show the same
    // window with the links as they were at the start and with all three set.
    AboutLinks().supportemail.set("support@example.org");
    AboutLinks().supportsite.set("https://example.org");
    AboutLinks().mqttlibrarysite.set("https://example.org/mqtt");
    TVersionForm aboutLinks(&form);
    aboutLinks.show();
    ok = Save(aboutLinks, folder, "about_links.png") && ok;
    aboutLinks.close();

    // The windows that need channels and a converter: a plant of their own.
    RegisterModbusDriver();
    // Two channels with the same host and different ports, 502 and 4001. Both devices below are
    // bound to channel 0, so the first channel has two devices to show and the second has none.
    TConfiguration lines;
    for (const auto& [name, port] : std::vector<std::pair<std::string, uint16_t>>{{"Линия 1", 502}, {"Котельная", 4001}}) {
        auto* channel = new TEthernetChannel;
        channel->SetName(name);
        channel->SetHost("192.168.10.5");
        channel->SetPort(port);
        lines.Channels().Add(channel);
    }
    for (const char* name : {"ПЛК котла", "Счётчик газа"}) {
        std::unique_ptr<TDevice> device = lines.CreateDevice(std::string("modbus"));
        device->SetName(name);
        device->SetDescription("Modbus TCP");
        // The device gets the list first and then one channel out of that same list.
        device->SetChannelsList(&lines.Channels());
        device->SetChannel(TDevice::kMainChannel, lines.Channels().GetChannel(0));
        lines.Devices().Add(device.release());
    }
    TDevicesToChannelsBindsForm byChannel(&form, &lines);
    // Channel 0 is chosen in the model, and ShowChannels() then brings the window in line with it
    // before it appears.
    byChannel.Model().ChooseChannel(0);
    byChannel.ShowChannels();
    byChannel.show();
    ok = Save(byChannel, folder, "devices_by_channel.png") && ok;
    byChannel.close();

    // This device is not added to lines: the unique_ptr keeps it, and as it is declared before the
    // window that refers to it, it also outlives that window. The static_cast checks nothing at
    // run time, so it holds only while the kind "pr6100" is created as a TProstarPR6100.
    std::unique_ptr<TDevice> converter = lines.CreateDevice(std::string("pr6100"));
    TPR6100ControlForm control(&form, static_cast<TProstarPR6100&>(*converter));
    control.show();
    ok = Save(control, folder, "pr6100.png") && ok;
    // Typed into the edit itself, whose textChanged signal fires on setText; no Sync() is called
    // here as it was for the settings.
    control.findChild<QLineEdit*>("FreqEdit")->setText("50,5");
    ok = Save(control, folder, "pr6100_red.png") && ok;
    control.close();

    // The CSV import's refusal of another kind's file.
    {
        const std::string csv = QDir::tempPath().toStdString() + "/quarn-other-kind.csv";
        SaveFileAtomically(csv, "groups\r\nname;parent\r\nG1;\r\n\r\ntags\r\nname;group;param;channel\r\nA;G1;P;1\r\n");
        bool refused = false;
        // Same scheme as the save prompt: the import blocks on its message, and the timer saves
        // and rejects it from inside.
        QTimer::singleShot(300, &form, [&] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                refused = Save(*box, folder, "csv_refused.png");
                box->reject();
            }
        });
        // The last use of boiler. The blocks below open other configurations in the same object,
        // so from there on nodes are looked up in config afresh and the old pointers must not be
        // used.
        config.ImportFromCSV(*boiler, csv);
        ok = refused && ok;
    }
    // The open dialog in the configuration's folder, its columns in Russian.
    {
        bool opened = false;
        // Set to 500 ms, more than for the message boxes; the dialog must be up when the timer
        // fires, or opened stays false and the run fails.
        QTimer::singleShot(500, &form, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = Save(*dialog, folder, "open_dialog.png");
                dialog->reject();
            }
        });
        // Only the folder of this path is of use to the picture; plant.cfx itself is not written
        // by this program.
        ports.ConfigPath = [] { return QDir::tempPath().toStdString() + "/plant.cfx"; };
        ports.AskOpenFile({"csv|*.csv", ""});
        ok = opened && ok;
    }
    // A configuration of many device kinds with long names: the device list.
    {
        std::string devices;
        const char* kinds[] = {"modbus", "simulation", "omni", "pr6100", "service"};
        // 53 devices over five kinds: i % 5 gives the first three kinds 11 devices each and the
        // last two 10 each.
        for (int i = 0; i < 53; ++i) {
            std::string name = "Насосная станция второго подъёма номер " + std::to_string(i) + " резервный агрегат";
            // size() counts UTF-8 bytes, two for a Cyrillic letter, so each round adds three. With
            // i = 7 the name starts at 108 bytes and four rounds make it 120; with i = 12 it goes
            // from 109 to 121.
            while (name.size() < 120)
                name += " а";
            // The name is pasted into the XML as it is, so it must not hold a quote, & or <. The
            // owner has to match the name of the group written below.
            devices += "<device type=\"" + std::string(kinds[i % 5]) + "\" name=\"" + name + "\" owner=\"Цех\"/>";
        }
        const std::string large = QDir::tempPath().toStdString() + "/quarn-large.cfx";
        SaveFileAtomically(large, "<root><channels/><groups><group name=\"Цех\" parent=\"\"/></groups><devices>" +
                                      devices + "</devices></root>");
        form.Commands().Files().OpenConfiguration(large, false);
        // Opening the file has filled the same config object, so its group 0 is now the one from
        // the file and no longer the plant built above.
        form.SelectNode(form.ItemOf(config.GroupsList().GetItem(0)), true);
        ok = Save(form, folder, "main_devices_long.png") && ok;
        form.Commands().Files().NewConfiguration();
    }
    // A DLMS device's popup: no parameter-group commands, it has no groups to offer.
    {
        // Comes before the file is opened, since the file holds a device of type "dlms" that has
        // to be created from its type name.
        RegisterFieldDrivers();
        const std::string meter = QDir::tempPath().toStdString() + "/quarn-dlms.cfx";
        SaveFileAtomically(meter, "<root><channels/><groups/><devices><device type=\"dlms\" name=\"Счётчик\">"
                                  "<groups><group name=\"G\" parent=\"\"/></groups></device></devices></root>");
        form.Commands().Files().OpenConfiguration(meter, false);
        // The device has no owner group, so its full name is just its own name. Inside a group the
        // names are joined with dots, as in the tag list below.
        form.SelectNode(form.ItemOf(config.Devices().GetDevice(config.Devices().FindDeviceByFullName("Счётчик"))),
                        true);
        ok = SaveMenu(form.findChild<QMenu*>("AbakDevicePopup"), form, folder, "popup_dlms.png") && ok;
        form.Commands().Files().NewConfiguration();
    }

    // Plain pairs of a short and a full name. The configuration they were taken from has been
    // replaced by now, so the list shows text and does not depend on loaded tags.
    form.TagsListForm()->Fill({{"Температура", "Котельная №1 & насосная.Котёл.Параметры.Температура"},
                               {"Давление", "Котельная №1 & насосная.Котёл.Параметры.Давление"}});
    form.TagsListForm()->show();
    ok = Save(*form.TagsListForm(), folder, "tags_list.png") && ok;
    form.TagsListForm()->close();
    form.ForceClose();
    return ok ? 0 : 1;
}
