#pragma once
// The main window: the configuration tree, the list of tags or devices with
// live values while polling runs, the menus, tool bar, refresh timer and
// tray icon. Its logic is TMainFormBase; this class binds the controls to it.
#include "gui/main/ConfigTree.h"
#include "gui/main/MainFormBase.h"

#include <QIcon>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace quarn {

class TMainFormCommands;
struct TDeviceColumn;
class TRowsModel;
class TTag;
class TRecentFiles;

// The services of the running program: OPC clients, the service's lock,
// the settings, the dialogs controller.
TMainFormServices ProgramServices();

class TMainForm : public QMainWindow, public IMainFormView {
public:
    TMainForm(TAppState& state, TConfiguration* configuration, TMainFormServices services = ProgramServices());
    ~TMainForm() override;

    // The configuration's path in the status bar's first panel.
    void SetStatusPath(const std::string& path);
    std::string StatusPath() const;

    // The set-up after the window is made: the tree, the automatic start
    // (when AutoRunSet), the recent files and the version check. A failing
    // automatic start is shown and the set-up goes on.
    void Setup(bool autoRunSet);

    // Closes also while polling runs: the program's stop request.
    void ForceClose();
    // The desktop session ends (its manager asks to commit data).
    void SessionEnding();

    TMainFormBase& Logic() { return FLogic; }
    QTreeWidget* Tree() const { return FTree; }
    QTableView* List() const { return FList; }
    TRowsModel* Model() const { return FModel; }
    QAction* Action(const std::string& name) const;
    // The selected node trades places with its sibling above (Up) or below,
    // in the tree and in the configuration's lists; the selected tag row
    // with its neighbour in the list and the device. Both only where the
    // command state offers them (never while polling runs or locked).
    void MoveNode(bool up);
    void MoveTag(bool up);
    // The node shown by an item of the tree.
    static TConfigNode* NodeOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* ItemOf(const void* object) const;

    void SelectNode(QTreeWidgetItem* item, bool force);
    // The timer's work, callable by tests.
    void Tick();
    void RefreshVisibleRows();
    // The rows the last refresh redrew (first, last), -1 when none.
    std::pair<int, int> LastRefreshedRows() const { return FLastRefreshed; }

    // Expands the tree down to the tag's group, selects it and then the
    // tag's row, with the focus in the list.
    void ShowTag(TTag* tag);
    // The search's result window ("Список тегов").
    class TTagsListForm* TagsListForm() const { return FTagsListForm; }
    // The configuration commands (files, protection, groups, search).
    TMainFormCommands& Commands() { return *FCommands; }
    // The tree's pane at its narrowest when it fits the captions.
    static constexpr int kTreePaneWidth = 280;

    // Set by the file commands: asks to save unsaved changes; false cancels.
    std::function<bool()> QuerySaveChanges = [] { return true; };

    // IMainFormView
    void CommandsChanged() override;
    void RefreshList() override;
    void SetRefreshTimer(bool active) override;
    void ReselectNode() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TMainFormCommands;
    // A command's handler; its error is shown in a box.
    void RunCommand(const std::function<void()>& handler);
    QAction* MakeAction(const char* name, const QString& caption, const std::function<void()>& handler);
    void BuildMenus();
    // The move and expand/collapse items at the ends of the popups.
    void AddNodeItems();
    void BuildTree();
    // As a configuration opens: the tree's pane as wide as the captions in
    // view (not those in closed folders), from kTreePaneWidth to 30% of the
    // window; a width the user dragged it to stays.
    void FitTreePane();
    void AddItems(QTreeWidgetItem* parent, TConfigNode& node);
    // The device's node after its dialog's OK: its text and tag groups
    // anew, open and selected as before.
    void RefreshDeviceNode(TDevice& device);
    // A node for a device just added, under its group's node.
    void AddDeviceNode(TDevice& device);
    void UpdateHeader();
    void ApplyCommandState();
    void HideToTray();
    void ShowFromTray();
    void ShowPopup(const std::string& popupName, const QPoint& globalPos);
    void ListDoubleClicked();
    // The tag commands of the menus and popups, through the editor hooks.
    std::vector<TTag*> SelectedTags() const;
    void AddTagCommand();
    void DeleteTagsCommand();
    void ChangeTagsSettingsCommand();
    void WriteTagCommand();
    // "Добавить группу с параметрами" (AllGroups false) and "Добавить всю
    // конфигурацию": predefined tag groups under the selected node.
    void AddPredefinedGroupsCommand(bool allGroups);
    // A tag or the channels were written back: the changed mark, then the list again.
    void AfterEdit();
    void TreeDoubleClicked();
    void CopyValueOrPath();
    void ColumnResized(int logicalIndex, int newSize);
    // The least width at which a shown column's caption (and its usual
    // content, for the time and quality) is not cut.
    int ReadableColumnWidth(const TDeviceColumn& column) const;
    // The list's columns fitted to their entries and to the list; true when
    // an entry is wider than its column.
    bool FitColumns();
    // The columns fitted to the list's width as it is now, device rows
    // wrapping when their names do not fit.
    void FitList();
    // The widest entry of the column in the rows in view, with the cell's margins.
    int ContentWidth(int column) const;
    void ShowColumnsDialog();
    void OpenRecentFile(const std::string& path);
    void UpdateTitle();
    // A box with Text unless it is empty (a tool outside the program that
    // could not be opened).
    void TellWhenMissing(const std::string& text);
    void StartCommand();
    void StopCommand();
    TSelectionInputs SelectionInputs(const TConfigNode* node) const;
    // Copy, cut, paste and duplicate (MainFormCopyPaste.cpp).
    TCopySelection CopySelection() const;
    void CopyCommand(bool cut);
    void PasteCommand();
    void DuplicateCommand();
    // The tree again after a paste, with the nodes that were open still
    // open, and the paste's target node open and selected.
    void RebuildTreeAfterPaste(const void* target, bool expandTarget);

    TMainFormBase FLogic;
    TConfiguration* FConfiguration;
    std::unique_ptr<TConfigNode> FRoot;
    TConfigNode* FSelectedNode = nullptr;
    QTreeWidget* FTree = nullptr;
    QIcon FDeviceIcon;
    QIcon FGroupIcon;
    QTableView* FList = nullptr;
    TRowsModel* FModel = nullptr;
    QLabel* FHeaderLabel = nullptr;
    QLabel* FPathLabel = nullptr;
    QWidget* FButtonsPanel = nullptr;
    QPushButton* FControlButton = nullptr;
    QFrame* FConnectionShape = nullptr;
    QLabel* FConnectionLabel = nullptr;
    QTimer* FTimer = nullptr;
    QTimer* FSaveViewTimer = nullptr;
    QSystemTrayIcon* FTrayIcon = nullptr;
    QMenu* FFileMenu = nullptr;
    std::unique_ptr<TRecentFiles> FRecentFiles;
    std::map<std::string, QAction*> FActions;
    std::map<std::string, QMenu*> FPopups;
    std::string FTreePopup;
    std::string FListPopup;
    std::pair<int, int> FLastRefreshed{-1, -1};
    bool FHidden = false;
    bool FForceClose = false;
    bool FSessionEnds = false;
    bool FDestroyed = false;
    bool FApplyingColumns = false;
    bool FTreePaneDragged = false;
    class TStatisticForm* FStatisticForm = nullptr;
    class TDevicesToChannelsBindsForm* FDevicesByChannelForm = nullptr;
    class TTagsListForm* FTagsListForm = nullptr;
    std::unique_ptr<TMainFormCommands> FCommands;
};

} // namespace quarn
