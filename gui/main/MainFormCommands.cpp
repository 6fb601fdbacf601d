/*
 * Puts the configuration commands into the main window's menus, tool bar and popups and carries
 * them out. A triggered action makes a short-lived command object through Files() or Groups(),
 * which gets the window's logic, the configuration, the current dialogs and this object. The
 * command reports back through the ICommandsWindow overrides, which mark the configuration changed
 * and bring tree, list and title up to date. AddActions needs a configuration and the window's own
 * actions and popups in place, because new items are inserted next to them or added to them.
 */
#include "gui/main/MainFormCommands.h"

#include "engine/Configuration.h"
#include "engine/Device.h"
#include "foundation/Progress.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/ConfigFiles.h"
#include "gui/main/GroupCommands.h"
#include "gui/main/MainForm.h"
#include "gui/main/Protection.h"
#include "gui/main/RecentFiles.h"
#include "gui/main/RowsModel.h"
#include "gui/main/SmallWindows.h"
#include "gui/main/WindowNotices.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace quarn {

namespace {

// The captions are UTF-8 literals, so they are converted explicitly to keep the Cyrillic text
// intact.
QString U(const char* text) { return QString::fromUtf8(text); }

} // namespace

// FPorts starts out pointing at this object's own FQtPorts; SetPorts can turn it to other dialogs
// and back.
TMainFormCommands::TMainFormCommands(TMainForm& form) : FForm(form), FQtPorts(&form), FPorts(&FQtPorts)
{
    // Looked up at call time, so the path follows a configuration set later; without one it is
    // empty. The capture refers to the form itself and stays valid after the constructor returns.
    FQtPorts.ConfigPath = [&form] { return form.FConfiguration ? form.FConfiguration->ConfigPath() : std::string(); };
}

TMainFormCommands::~TMainFormCommands() = default;

// Made anew for each command, so it picks up the configuration and the ports in force at that
// moment. FConfiguration is dereferenced here and must be set; the same holds for Groups().
TConfigFiles TMainFormCommands::Files() { return TConfigFiles(FForm.FLogic, *FForm.FConfiguration, *FPorts, *this); }

TGroupCommands TMainFormCommands::Groups()
{
    return TGroupCommands(FForm.FLogic, *FForm.FConfiguration, *FPorts, *this);
}

void TMainFormCommands::AddActions()
{
    TMainForm& f = FForm;
    if (!f.FConfiguration)
        return;
    // New entries are inserted before Exit, so the menu shows them in the order of the calls
    // below.
    QAction* exit = f.Action("ExitMenuItem");
    // Returns the action so that the caller can add a shortcut to it.
    const auto file = [&](const char* name, const char* caption, const std::function<void()>& handler) {
        QAction* action = f.MakeAction(name, U(caption), handler);
        f.FFileMenu->insertAction(exit, action);
        return action;
    };
    file("NewMenuItem", "Новая конфигурация", [this] { Files().NewCommand(); });
    file("OpenMenuItem", "Открыть...", [this] { Files().OpenCommand(); });
    file("SaveMenuItem", "Сохранить", [this] { Files().SaveConfiguration(false); })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    file("SaveAsMenuItem", "Сохранить как...", [this] { Files().SaveConfiguration(true); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    f.FFileMenu->insertSeparator(exit);
    file("N37", "Защита конфигурации...", [this] { ShowProtection(); });
    f.FFileMenu->insertSeparator(exit);

    // The tool buttons go before Start.
    auto* tools = f.findChild<QToolBar*>("ToolBar");
    QAction* start = f.Action("StartToolButton");
    // Works as the menu helper does, with Start as the anchor: the buttons run from New to
    // protection, then the separator, then Start. They are actions of their own, separate from the
    // menu items that run the same commands.
    const auto tool = [&](const char* name, const char* caption, QStyle::StandardPixmap icon,
                          const std::function<void()>& handler) {
        QAction* action = f.MakeAction(name, U(caption), handler);
        action->setIcon(f.style()->standardIcon(icon));
        tools->insertAction(start, action);
    };
    tool("NewToolButton", "Новая", QStyle::SP_FileIcon, [this] { Files().NewCommand(); });
    tool("OpenToolButton", "Открыть", QStyle::SP_DialogOpenButton, [this] { Files().OpenCommand(); });
    tool("SaveToolButton", "Сохранить", QStyle::SP_DialogSaveButton, [this] { Files().SaveConfiguration(false); });
    tool("SaveAsToolButton", "Сохранить как", QStyle::SP_DriveFDIcon, [this] { Files().SaveConfiguration(true); });
    tool("LockToolButton", "Защита", QStyle::SP_VistaShield, [this] { ShowProtection(); });
    tools->insertSeparator(start);

    // The configuration menu's items that were waiting for their commands.
    const auto bind = [&](const char* name, const char* caption, const std::function<void()>& handler) {
        QAction* action = f.Action(name);
        action->setProperty("placeholder", false);
        action->setText(U(caption));
        // The handler is captured by copy, since the parameter is gone when the user clicks. The
        // window as context object ends the connection when it is destroyed.
        QObject::connect(action, &QAction::triggered, &f, [&f, handler] { f.RunCommand(handler); });
        return action;
    };
    // These handlers are shared by the menu items and their popup twins, so both run the same
    // command.
    const auto addGroup = [this] { Groups().AddGroup(); };
    const auto renameGroup = [this] { Groups().RenameGroup(); };
    const auto deleteGroup = [this] { Groups().DeleteGroup(); };
    const auto deleteDevice = [this] { Groups().DeleteDevice(); };
    const auto deleteAll = [this] { Groups().DeleteAllGroupsAndTags(); };
    bind("AddGroupMenuItem", "Добавить группу...", addGroup);
    bind("EditGroupMenuItem", "Изменить группу...", renameGroup);
    bind("DeleteGroupMenuItem", "Удалить группу", deleteGroup);
    bind("DeleteDeviceMenuItem", "Удалить устройство", deleteDevice);
    bind("DeleteAllTagsMenuItem", "Удалить все группы и теги", deleteAll);
    bind("AddDeviceFromTemplateMenuItem", "Добавить устройство из шаблона...",
         [this] { Files().AddDeviceFromTemplate(); });
    bind("SaveDeviceToTemplateMenuItem", "Сохранить устройство в шаблон...",
         [this] { Files().SaveDeviceToTemplate(); });

    // The menus are used at once, so the window must have registered these entries before
    // AddActions runs.
    QMenu* config = f.FActions["ConfigMenuItem"]->menu();
    config->addSeparator();
    config->addAction(f.MakeAction("ExportMenuItem", U("Экспорт тегов в CSV..."), [this] { Files().ExportTagsToCSV(); }));
    config->addAction(f.MakeAction("ImportMenuItem", U("Импорт тегов из CSV..."), [this] { Files().ImportTagsFromCSV(); }));
    f.FActions["EditMenuItem"]->menu()->addAction(f.MakeAction("FindTagMenuItem", U("Найти тег..."), [this] { FindTag(); }));
    // The help menu is found by its object name; if there is none, the licence item is left out.
    for (QAction* menu : f.menuBar()->actions())
        if (menu->objectName() == "HelpMenu")
            menu->menu()->addAction(
                f.MakeAction("N6", U("Лицензионное соглашение"), [this] { FPorts->ShowLicence(); }));

    // The popups' twins.
    const auto popup = [&](const char* popupName, std::initializer_list<QAction*> actions) {
        for (QAction* action : actions)
            f.FPopups[popupName]->addAction(action);
    };
    popup("DevicesGroupPopupMenu", {f.MakeAction("N4", U("Добавить группу..."), addGroup)});
    QAction* addTagGroup = f.MakeAction("AddDeviceGroupPopupMenuItem", U("Добавить группу..."), addGroup);
    popup("DevicePopup", {addTagGroup, f.MakeAction("N19", U("Удалить устройство"), deleteDevice),
                          f.MakeAction("N2", U("Удалить все группы и теги"), deleteAll)});
    popup("AbakDevicePopup", {f.MakeAction("MenuItem1", U("Добавить группу..."), addGroup),
                              f.MakeAction("MenuItem2", U("Удалить устройство"), deleteDevice),
                              f.MakeAction("N56", U("Удалить все группы и теги"), deleteAll)});
    // GroupPopup and AbakGroupPopup share these two action objects, so a change of text or enabled
    // state shows in both. Adding a group has an action of its own in each popup.
    QAction* renameTagGroup = f.MakeAction("EditGroupPopupMenuItem", U("Изменить группу..."), renameGroup);
    QAction* deleteTagGroup = f.MakeAction("DeleteGroupPopupMenuItem", U("Удалить группу"), deleteGroup);
    popup("GroupPopup", {f.MakeAction("AddGroupPopupMenuItem", U("Добавить группу..."), addGroup), renameTagGroup,
                         deleteTagGroup});
    popup("AbakGroupPopup", {f.MakeAction("AddAbakEmptyGroupPopupMenuItem", U("Добавить группу..."), addGroup),
                             renameTagGroup, deleteTagGroup});
    // The template commands appear in the popups as themselves: one action, one state.
    popup("DevicesGroupPopupMenu", {f.Action("AddDeviceFromTemplateMenuItem")});
    popup("DevicePopup", {f.Action("SaveDeviceToTemplateMenuItem")});
    popup("AbakDevicePopup", {f.Action("SaveDeviceToTemplateMenuItem")});
}

void TMainFormCommands::ShowProtection()
{
    // Protection is not changed while polling runs, whichever menu item or button asks for it.
    if (FForm.FLogic.Running() || !FForm.FConfiguration)
        return;
    const bool changed = ShowProtectionDialog(*FForm.FConfiguration, *FPorts);
    // The list, its double click, the popups and the commands follow the new state at once.
    FForm.ReselectNode();
    if (changed)
        MarkChanged(true);
}

void TMainFormCommands::FindTag()
{
    if (!FForm.FConfiguration)
        return;
    std::vector<TFoundTag> hits = RunTagSearch(FForm.FConfiguration->Devices(), *FPorts, Caption());
    // A search without hits leaves the earlier hits and the result window as they were.
    if (hits.empty())
        return;
    // The hits go to the result window ("Список тегов"), from where the user jumps to a tag.
    std::vector<std::pair<std::string, std::string>> rows;
    // The rows are built before the hits are moved away below, and in the same order, so row 0 of
    // the window belongs to hit 0 of FFoundTags.
    for (const TFoundTag& hit : hits)
        rows.emplace_back(hit.Name, hit.ItemName);
    FFoundTags.SetHits(std::move(hits));
    // The hits are stored even when there is no result window to fill.
    if (TTagsListForm* list = FForm.TagsListForm()) {
        list->Fill(rows);
        list->show();
        list->raise();
    }
}

// Opens what the double-clicked node stands for. While polling runs, that is at most the device
// editor; in edit mode it is the rename of a group or the device's edit command. A locked
// configuration or a progress window blocks both.
void TMainFormCommands::TreeDoubleClicked()
{
    TMainForm& f = FForm;
    if ((f.FConfiguration && f.FConfiguration->Locked()) || ProgressShown())
        return;
    TDevice* device = f.FLogic.Device();
    if (f.FLogic.Running()) {
        // The editor is a hook that may not be set; the double click then does nothing.
        if (device && ConfigEditors().EditDevice)
            ConfigEditors().EditDevice(&f, *device, true);
        return;
    }
    // SetSelection takes group, device and device group independently, so several may be set at
    // once. The order decides: with a group and its device both set, the group is renamed and the
    // device editor stays closed.
    if (f.FLogic.Group())
        f.RunCommand([this] { Groups().RenameGroup(); });
    else if (device)
        f.Action("EditDeviceMenuItem")->trigger();
    else if (f.FLogic.DeviceGroup())
        f.RunCommand([this] { Groups().RenameGroup(); });
}

std::string TMainFormCommands::Caption() const { return FForm.windowTitle().toStdString(); }

// With true this also sends the log sources on, through SetConfigChanged; with false it just
// updates the commands and the title.
void TMainFormCommands::MarkChanged(bool changed)
{
    FForm.FLogic.SetConfigChanged(changed);
    FForm.UpdateTitle();
}

void TMainFormCommands::SetStatusPath(const std::string& path)
{
    FForm.SetStatusPath(path);
}

void TMainFormCommands::ClearList() { FForm.FModel->Clear(); }

// The address in select serves as a key to find the tree item of a configuration object. With
// null, or an object that has no item, the tree is rebuilt and nothing is selected here.
void TMainFormCommands::RebuildTree(const void* select)
{
    FForm.BuildTree();
    // Looked up after BuildTree, so that the item belongs to the tree as it now stands.
    if (QTreeWidgetItem* item = select ? FForm.ItemOf(select) : nullptr) {
        // Opens the way up to the root: for an item on the third level its two parents are
        // expanded, the nearest first, but not the item itself.
        for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
            parent->setExpanded(true);
        FForm.SelectNode(item, true);
    }
    FForm.UpdateTitle();
}

void TMainFormCommands::FitTreePane() { FForm.FitTreePane(); }

void TMainFormCommands::RebuildDeviceNode(TDevice& device)
{
    FForm.RefreshDeviceNode(device);
    // The item is asked for again after the refresh, so no pointer from before it is used.
    if (QTreeWidgetItem* item = FForm.ItemOf(&device))
        FForm.SelectNode(item, true);
    FForm.UpdateTitle();
}

void TMainFormCommands::ShowSelection() { FForm.ReselectNode(); }

void TMainFormCommands::AddRecentFile(const std::string& path)
{
    // The list of recent files is optional; without it the path is dropped.
    if (FForm.FRecentFiles)
        FForm.FRecentFiles->AddRecentFile(path);
}

// The qualifier is needed here and in the next method: a plain call would find the member itself
// and recurse without end.
void TMainFormCommands::NotifyChannelsChanged() { quarn::NotifyChannelsChanged(); }

void TMainFormCommands::NotifyDevicesChanged() { quarn::NotifyDevicesChanged(); }

// Returns nullptr both when no editor hook is set and when the hook adds no device; the
// configuration is then not marked as changed. A new device goes to the selected device group.
TDevice* TMainFormCommands::AddDeviceLike(const TDevice& templ)
{
    if (!ConfigEditors().AddDeviceFromTemplate)
        return nullptr;
    TDevice* added = ConfigEditors().AddDeviceFromTemplate(&FForm, templ, FForm.FLogic.DeviceGroup());
    if (added) {
        MarkChanged(true);
        // The tree has no node for the new device yet, so it is rebuilt with that device as the
        // one to select.
        RebuildTree(added);
    }
    return added;
}

} // namespace quarn
