// Not a test: saves pictures of the main window (edit and run mode) and of
// its dialogs into the folder named by the first argument, for a person to
// look at. scripts/screenshots runs it on a virtual X server.
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "engine/Tag.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/main/ColumnsViewForm.h"
#include "gui/main/MainForm.h"
#include "gui/main/ProtectionForms.h"
#include "gui/main/QtWindowPorts.h"
#include "gui/main/SearchForms.h"
#include "gui/main/RowsModel.h"
#include "gui/main/VersionCheck.h"
#include "gui/main/WindowedApplication.h"
#include "platform/opc/OpcConstants.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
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
        device->AddTag(tag.release());
    }
    TDevice* raw = device.get();
    config.Devices().Add(device.release());
    raw->UpdateTagsNames();
    return raw;
}

void Settle()
{
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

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
    if (!menu) {
        std::printf("FAILED %s: no menu\n", name);
        return false;
    }
    menu->popup(form.mapToGlobal(QPoint(300, 120)));
    const bool saved = Save(*menu, folder, name);
    menu->hide();
    return saved;
}

void SelectRows(TMainForm& form, int first, int last)
{
    form.List()->setCurrentIndex(form.Model()->index(first, 0));
    form.List()->selectionModel()->select(QItemSelection(form.Model()->index(first, 0), form.Model()->index(last, 0)),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    AppSettings().checkupdate = false;
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    auto* plant = new TDeviceGroup;
    plant->SetName("Котельная №1 & насосная");
    config.GroupsList().Add(plant);
    TDevice* boiler = AddDevice(config, plant, "Котёл", "газовый, 2 МВт",
                                {{"Температура", "Температура теплоносителя, °C"},
                                 {"Давление", "Давление в контуре, МПа"},
                                 {"Расход", "Расход газа, м³/ч"},
                                 {"Работа", "Котёл в работе"}});
    AddDevice(config, plant, "Насосы", "", {{"Насос1", "Сетевой насос 1"}, {"Насос2", "Сетевой насос 2"}});
    TAppState state(queue);
    state.SetEngine(&config);
    TMainForm form(state, &config);
    form.resize(1100, 560);
    form.show();
    form.Setup(false);
    form.SelectNode(form.ItemOf(boiler), false);
    form.Tree()->expandAll();
    bool ok = Save(form, folder, "main_edit.png");

    // The menus and popups of edit mode, each as the selection offers it.
    form.SelectNode(form.ItemOf(boiler)->child(0), false);
    ok = SaveMenu(form.findChild<QMenu*>("GroupPopup"), form, folder, "popup_group.png") && ok;
    SelectRows(form, 0, 0);
    ok = SaveMenu(form.findChild<QMenu*>("TagsPopup"), form, folder, "popup_tag.png") && ok;
    ok = SaveMenu(form.Action("ConfigMenuItem")->menu(), form, folder, "menu_config_tag.png") && ok;
    SelectRows(form, 0, 1);
    ok = SaveMenu(form.findChild<QMenu*>("TagsPopup2"), form, folder, "popup_tags.png") && ok;
    form.SelectNode(form.ItemOf(boiler), false);

    form.Logic().StartCommand();
    const double values[] = {74.5, 0.62, 118.25, 1};
    const uint16_t qualities[] = {OPC_QUALITY_GOOD, OPC_QUALITY_GOOD, OPC_QUALITY_BAD, OPC_QUALITY_UNCERTAIN};
    for (int i = 0; i < boiler->Tags().Count(); ++i) {
        boiler->Tags().GetItem(i)->SetValue(Variant(values[i]));
        boiler->Tags().GetItem(i)->SetQuality(qualities[i]);
    }
    form.List()->selectRow(2); // a bad row shows its quality colour
    form.List()->selectionModel()->select(form.Model()->index(3, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    form.RefreshVisibleRows();
    ok = Save(form, folder, "main_run.png") && ok;
    ok = SaveMenu(form.findChild<QMenu*>("TagsPopup3"), form, folder, "popup_tag_run.png") && ok;
    form.SelectNode(form.ItemOf(boiler), false);
    ok = SaveMenu(form.findChild<QMenu*>("DevicePopup2"), form, folder, "popup_device_run.png") && ok;
    form.Logic().StopCommand();

    TColumnsViewForm columns(&form);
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
    QTimer::singleShot(300, &form, [&] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            prompted = Save(*box, folder, "save_prompt.png");
            box->reject();
        }
    });
    ports.AskYesNoCancel(form.windowTitle().toStdString(), "Конфигурация была изменена.\n\rСохранить изменения?");
    ok = prompted && ok;
    ok = SaveMenu(form.Action("FileMenuItem")->menu(), form, folder, "menu_file.png") && ok;

    TCheckVer offer(&form);
    offer.show();
    ok = Save(offer, folder, "new_version.png") && ok;
    offer.close();
    form.ForceClose();
    return ok ? 0 : 1;
}
