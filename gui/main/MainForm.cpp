/*
 * Builds the main window: a tree of configuration nodes on the left, a table of tags or devices on
 * the right, and the menus, popups, toolbar and tray icon around them. Picking a node goes through
 * SelectNode, which hands the selection to FLogic and refills the table; ApplyCommandState then
 * copies the command state from FLogic onto the actions. The refresh timer runs Tick, which may
 * redraw the rows in view, hide the window or close it. Edits go through ConfigEditors or the move
 * functions, then mark the configuration changed and patch or rebuild what is shown. Tree items
 * hold raw pointers to nodes owned by FRoot, so items and nodes have to be replaced together.
 * Setup belongs after the constructor, for it fills the tree.
 */
#include "gui/main/MainForm.h"

#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/DataFolders.h"
#include "foundation/InstanceLocks.h"
#include "foundation/Progress.h"
#include "gui/main/ColumnsViewForm.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/DialogsControl.h"
#include "gui/main/ErrorBox.h"
#include "gui/main/ExternalTools.h"
#include "gui/main/ConfigFiles.h"
#include "gui/main/MainFormCommands.h"
#include "gui/main/NodeMoves.h"
#include "gui/main/PredefinedGroups.h"
#include "gui/main/RecentFiles.h"
#include "gui/main/RowsModel.h"
#include "gui/main/SettingsForm.h"
#include "gui/main/SmallWindows.h"
#include "gui/main/WindowNotices.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "gui/main/VersionCheck.h"
#include "gui/main/ViewSettings.h"
#include "gui/main/WindowNotices.h"
#include "opc/BaseOpcServer.h"
#include "opc/OpcServerUnit.h"
#include "platform/Exception.h"
#include "platform/Process.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

namespace quarn {

namespace {

// While polling runs a selected tag row shows its quality in its first
// cell: bad red with white text, uncertain yellow; good rows as usual.
class TQualityDelegate : public QStyledItemDelegate {
public:
    // The logic is kept by reference, so each paint asks whether polling runs at that moment. It
    // has to stay alive as long as the table can still paint.
    TQualityDelegate(QObject* parent, const TMainFormBase& logic) : QStyledItemDelegate(parent), FLogic(logic) {}

    // Takes over only for a selected row with a known quality that is not good, while polling
    // runs. In the other cases the base class paints the cell with its usual selection colour.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant quality = index.data(TRowsModel::QualityRole);
        if (!FLogic.Running() || !quality.isValid() || !(option.state & QStyle::State_Selected)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The top two bits of the low byte carry the OPC quality class; the bits below only refine
        // it. So 0x18 gives 0 and is bad, 0x54 gives 0x40 and turns yellow, and 0xD8 gives 0xC0
        // and counts as good.
        const int bits = quality.toInt() & 0xC0;
        if (bits == 0xC0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem own = option;
        initStyleOption(&own, index);
        // With the selected flag left on, the style would draw its highlight over the fill below
        // and take the highlighted text colour instead of the one set here.
        own.state &= ~QStyle::State_Selected;
        const bool bad = bits == 0;
        // The fill has to come before the base painting, which then draws the text on top of it.
        painter->fillRect(option.rect, bad ? QColor(Qt::red) : QColor(Qt::yellow));
        own.backgroundBrush = Qt::NoBrush;
        own.palette.setColor(QPalette::Text, bad ? QColor(Qt::white) : QColor(Qt::black));
        QStyledItemDelegate::paint(painter, own, index);
    }

private:
    const TMainFormBase& FLogic;
};

// The folder of the running executable, not the working directory, so the log viewer and the
// manual are looked up in the same place however the program was started.
std::string ProgramFolder() { return std::filesystem::path(ExecutablePath()).parent_path().string(); }

// The open file in the status bar: always there (no menu's hint covers
// it), as wide as the bar, a long path shortened in its middle and shown
// whole as the label's hint.
class TPathLabel : public QLabel {
public:
    explicit TPathLabel(QWidget* parent) : QLabel(parent)
    {
        setObjectName("StatusPathLabel");
        // The label's own width wish is ignored, so the layout neither grows nor shrinks with the
        // path; the stretch given in the status bar decides the width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(1);
    }
    // The path never goes through setText, so QLabel does not know that its content changed:
    // update() asks for the repaint. The full path goes into the hint and the accessible name, as
    // the painted text may be shortened.
    void SetPath(const QString& path)
    {
        FPath = path;
        setToolTip(path);
        setAccessibleName(path);
        update();
    }
    const QString& Path() const { return FPath; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect().adjusted(2, 0, -2, 0);
        // Shortened anew at each paint from the whole path, so the text follows the width when the
        // window is resized and comes back whole once there is room.
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(FPath, Qt::ElideMiddle, area.width()));
    }

private:
    QString FPath;
};

} // namespace

// Binds the callbacks the logic needs to the process-wide functions and settings. Each one looks
// its value up when called, so a changed setting counts from the next call without building the
// form again.
TMainFormServices ProgramServices()
{
    TMainFormServices services;
    services.ClientsCount = [] { return ConnectedClientsCount(); };
    services.ServiceRunning = [] { return ServiceInstanceRunning(); };
    services.StartedByCOM = [] { return StartedByCOM(); };
    services.ShutdownClients = [](const std::string& reason) {
        // A process without an OPC server unit has no clients to tell, and the request is then
        // dropped.
        if (TOpcServerUnit* unit = FindOpcServerUnit())
            unit->ItemServer().ShutdownRequest(reason);
    };
    services.CloseAllDialogs = [] { DialogsControl().CloseAllWindows(); };
    services.HideAppSetting = [] { return AppSettings().hideapp.load(); };
    services.EnableChannelSwitch = [] { return AppSettings().enablechannelswitch.load(); };
    services.EnableSwitchDevicePoll = [] { return AppSettings().enableswitchdevicepoll.load(); };
    services.UpdateLogSources = [] {
        try {
            AppState().PipeProtocolServer().UpdateSources();
        } catch (const Exception&) {
            // No log stream in this process: nobody listens.
        }
    };
    return services;
}

// Creates the widgets first and connects them later, since the handlers use the members set here.
// The configuration may be null: the status path is then empty and no save query is installed. The
// tree gets its nodes only in Setup, so the handlers must cope with FSelectedNode being null until
// then.
TMainForm::TMainForm(TAppState& state, TConfiguration* configuration, TMainFormServices services)
    : FLogic(state, *this, std::move(services)), FConfiguration(configuration)
{
    setObjectName("MainForm");
    FLogic.SetConfiguration(configuration);
    // Most of the screen (on 1280x1024 the list shows the run-mode value,
    // quality and time beside the tree), never more than it holds.
    QSize size(1000, 640);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        // With 1920x1040 free the window becomes 1600x860: 1888 is cut to 1600 and 884 to 860.
        // With 1280x984 free it becomes 1248x836, both inside the limits.
        size = QSize(std::clamp(free.width() - 32, 640, 1600), std::clamp(free.height() * 85 / 100, 480, 860));
    }
    resize(size);

    auto* splitter = new QSplitter(this);
    FTree = new QTreeWidget(splitter);
    FTree->setObjectName("SystemTreeView");
    // One icon of each kind, shared: loading one per node costs much.
    FDeviceIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    FGroupIcon = style()->standardIcon(QStyle::SP_DirIcon);
    FTree->setHeaderHidden(true);
    // Long device texts scroll rather than being cut.
    FTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    FTree->header()->setStretchLastSection(false);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A double click opens the node's dialog; it does not also open or close the node.
    FTree->setExpandsOnDoubleClick(false);

    auto* right = new QWidget(splitter);
    right->setObjectName("EditRegsPanel");
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    FHeaderLabel = new QLabel(right);
    FHeaderLabel->setObjectName("HeaderLabel");
    rightLayout->addWidget(FHeaderLabel);

    FList = new QTableView(right);
    FList->setObjectName("EditRegsView");
    FModel = new TRowsModel(FList);
    FList->setModel(FModel);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setShowGrid(true);
    // Rows stand in the order in which RefreshList reads them from the device. MoveTag swaps a row
    // with the one shown next to it, so a sorted table would make it move tags in the wrong order.
    FList->setSortingEnabled(false);
    FList->verticalHeader()->hide();
    FList->verticalHeader()->setDefaultSectionSize(FList->fontMetrics().height() + 6);
    FList->horizontalHeader()->setSectionsClickable(false);
    FList->horizontalHeader()->setHighlightSections(false);
    FList->setWordWrap(false);
    FList->setContextMenuPolicy(Qt::CustomContextMenu);
    // A view does not take ownership of its delegate; the parent passed here is what deletes it.
    FList->setItemDelegate(new TQualityDelegate(FList, FLogic));
    rightLayout->addWidget(FList);

    FButtonsPanel = new QWidget(right);
    FButtonsPanel->setObjectName("ButtonsPanel");
    auto* buttons = new QHBoxLayout(FButtonsPanel);
    buttons->setContentsMargins(4, 2, 4, 2);
    FConnectionShape = new QFrame(FButtonsPanel);
    FConnectionShape->setObjectName("ConnectionShape");
    FConnectionShape->setFixedSize(14, 14);
    FConnectionLabel = new QLabel(FButtonsPanel);
    FConnectionLabel->setObjectName("ConnectionLabel");
    auto* update = new QPushButton(QString::fromUtf8("Опросить"), FButtonsPanel);
    update->setObjectName("UpdateButton");
    FControlButton = new QPushButton(QString::fromUtf8("Управление"), FButtonsPanel);
    FControlButton->setObjectName("ControlButton1");
    buttons->addWidget(FConnectionShape);
    buttons->addWidget(FConnectionLabel);
    buttons->addStretch();
    buttons->addWidget(FControlButton);
    buttons->addWidget(update);
    rightLayout->addWidget(FButtonsPanel);
    // Hidden until ApplyCommandState shows it from the command state.
    FButtonsPanel->hide();

    splitter->addWidget(FTree);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kTreePaneWidth, 720});
    // Emitted for the user's drags only, not for setSizes.
    connect(splitter, &QSplitter::splitterMoved, this, [this] { FTreePaneDragged = true; });
    setCentralWidget(splitter);
    // FPathLabel is cast back to TPathLabel without a check in SetStatusPath and StatusPath, so
    // nothing but that class may be stored in it.
    FPathLabel = new TPathLabel(statusBar());
    statusBar()->addPermanentWidget(FPathLabel, 1);
    SetStatusPath(configuration ? configuration->ConfigPath() : std::string());

    // The non-modal windows live as long as the main window.
    FStatisticForm = new TStatisticForm(this, configuration);
    FDevicesByChannelForm = new TDevicesToChannelsBindsForm(this, configuration);
    // Opens the ancestors from the bottom up before scrolling, as an item inside a closed branch
    // has no place in the view to scroll to. A device without a tree item is ignored.
    FDevicesByChannelForm->ShowObject = [this](TDevice* device) {
        if (QTreeWidgetItem* item = ItemOf(device)) {
            for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
                parent->setExpanded(true);
            FTree->scrollToItem(item);
            SelectNode(item, true);
        }
    };
    // The form is the receiver of the connection, so Qt drops the handler together with it and the
    // process-wide notices never call into a deleted window.
    connect(&WindowNotices(), &TWindowNotices::ChannelsChanged, FDevicesByChannelForm, [this] {
        FDevicesByChannelForm->Model().FillChannels();
        FDevicesByChannelForm->ShowChannels();
    });
    connect(&WindowNotices(), &TWindowNotices::DevicesChanged, FDevicesByChannelForm, [this] {
        FDevicesByChannelForm->Model().FillDevices();
        FDevicesByChannelForm->ShowDevices();
    });
    FTagsListForm = new TTagsListForm(this);
    FTagsListForm->FindTag = [this](const std::string& fullName) { return FindTagByFullName(FConfiguration, fullName); };
    FTagsListForm->ShowTag = [this](TTag* tag) { ShowTag(tag); };
    // The order matters: BuildMenus fills FActions and FPopups, and AddNodeItems then uses the
    // popups by name without checking for null. Running last also puts its move and expand items
    // at the ends of the popups.
    BuildMenus();
    FCommands = std::make_unique<TMainFormCommands>(*this);
    FCommands->AddActions();
    AddNodeItems();
    // The sense is turned round here: the file commands answer true when the action has to stop,
    // while closeEvent expects true when closing may go on.
    if (configuration)
        QuerySaveChanges = [this] { return !FCommands->Files().QuerySaveChanges(); };

    FTimer = new QTimer(this);
    FTimer->setObjectName("UpdateRegsTimer");
    // The floor of 1 ms matters for a stored period of 0: a Qt timer with interval 0 fires on
    // every pass of the event loop and would keep the processor busy.
    FTimer->setInterval(std::max(1, AppSettings().updateperiod.load()));
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
    // ColumnResized restarts this timer on each step of a drag, so the view file is written once,
    // 300 ms after the last change, and not for every pixel.
    FSaveViewTimer = new QTimer(this);
    FSaveViewTimer->setSingleShot(true);
    FSaveViewTimer->setInterval(300);
    connect(FSaveViewTimer, &QTimer::timeout, this, [] { AppViewSettings().SaveSettings(GetViewFileName()); });

    connect(FTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { SelectNode(current, true); });
    connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this] { TreeDoubleClicked(); });
    // A press on a node, any button, makes the tree the last place selected
    // (copy takes the node then, not the rows), also on the current node.
    connect(FTree, &QTreeWidget::itemPressed, this, [this](QTreeWidgetItem* item) { SelectNode(item, false); });
    // Item views report the position in viewport coordinates. Mapping from the widget itself would
    // be off by the frame and the header.
    connect(FTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowPopup(FTreePopup, FTree->viewport()->mapToGlobal(pos)); });
    connect(FList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowPopup(FListPopup, FList->viewport()->mapToGlobal(pos)); });
    connect(FList, &QAbstractItemView::doubleClicked, this, [this] { ListDoubleClicked(); });
    // Any change in the selected rows makes the list the place the commands act on and passes on
    // the number of rows. The selection model belongs to the model set above: another setModel
    // call would bring a new selection model without this handler.
    connect(FList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!FSelectedNode)
            return;
        TSelectionInputs inputs = SelectionInputs(FSelectedNode);
        inputs.ListSelected = true;
        inputs.SelectedRows = static_cast<int>(FList->selectionModel()->selectedRows().size());
        FLogic.SetSelection(FLogic.Device(), FLogic.DeviceGroup(), FLogic.Group(), inputs);
    });
    connect(FList->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logical, int, int size) { ColumnResized(logical, size); });
    connect(update, &QPushButton::clicked, this, [this] { FLogic.PollDeviceNow(); });
    connect(FControlButton, &QPushButton::clicked, this, [this] {
        // Only a converter of this type has the control window; for any other device the cast
        // gives null and the click does nothing.
        if (auto* converter = dynamic_cast<TProstarPR6100*>(FLogic.Device())) {
            TPR6100ControlForm control(this, *converter);
            control.exec();
        }
    });
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TMainForm::SessionEnding);
    // The filter sits on the application because it has to see the Quit event sent to qApp as well
    // as keys and focus of the tree and the list. It therefore sees the events of every object and
    // must let unrelated ones through.
    qApp->installEventFilter(this);

    // Without a tray the window is minimised instead of hidden.
    try {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            FTrayIcon = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
            connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick)
                    ShowFromTray();
            });
            FTrayIcon->show();
        }
    } catch (const std::exception& e) {
        AddAppLog(e.what());
        FTrayIcon = nullptr;
    }

    FLogic.SetConfigChanged(false);
    UpdateTitle();
    // OPC clients start and stop polling through the window; an observer's
    // clients are the service's.
    if (!FLogic.CommandInputs().Observer)
        SetEngineHost(&FLogic);
}

// Usually closeEvent has already done this work; FDestroyed keeps Destroy from running twice. The
// engine host is cleared only while it is still this window's logic, so a host registered later by
// someone else stays.
TMainForm::~TMainForm()
{
    if (EngineHost() == &FLogic)
        SetEngineHost(nullptr);
    if (!FDestroyed) {
        FDestroyed = true;
        FLogic.Destroy();
    }
}

// Creates an action owned by the window and registers it under its name, by which
// ApplyCommandState finds it. Names must be unique: a second action with the same name takes the
// entry and the first no longer gets any state. A null handler leaves the action without effect.
// Exceptions are shown here because they must not pass through Qt's signal code.
QAction* TMainForm::MakeAction(const char* name, const QString& caption, const std::function<void()>& handler)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    if (handler)
        connect(action, &QAction::triggered, this, [this, handler] {
            try {
                handler();
            } catch (const std::exception& e) {
                ShowErrorMessageBox(windowTitle().toStdString(), e.what());
            }
        });
    FActions[name] = action;
    return action;
}

// The same guard as in MakeAction for commands that start without an action, such as the key
// presses caught in eventFilter.
void TMainForm::RunCommand(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorMessageBox(windowTitle().toStdString(), e.what());
    }
}

// An unknown name gives null, which lets the command state name commands that have no action in
// this window.
QAction* TMainForm::Action(const std::string& name) const
{
    const auto found = FActions.find(name);
    return found == FActions.end() ? nullptr : found->second;
}

// The same command often appears in the menu, the toolbar and a popup. Mostly each place has its
// own action with its own name, so the command state can show it in one place and hide it in
// another; the lambdas shared between them keep the behaviour equal.
void TMainForm::BuildMenus()
{
    const auto u = [](const char* text) { return QString::fromUtf8(text); };
    // Nothing changes unless the editor returns true. The refresh goes through RefreshDeviceNode
    // and not AfterEdit, since the device's group nodes in the tree point to objects that the edit
    // has replaced.
    const auto editDevice = [this] {
        TDevice* device = FLogic.Device();
        if (device && ConfigEditors().EditDevice && ConfigEditors().EditDevice(this, *device, FLogic.IsReadOnly())) {
            // The device's groups and tags were copied back anew: the marks
            // and the list's rows go first.
            FLogic.ObjectsReplaced();
            FModel->Clear();
            FLogic.SetConfigChanged(true);
            UpdateTitle();
            RefreshDeviceNode(*device);
            NotifyDevicesChanged();
        }
    };

    FFileMenu = menuBar()->addMenu(u("Файл"));
    FFileMenu->menuAction()->setObjectName("FileMenuItem");
    // The menu's own action is registered too, so the command state can disable or hide the whole
    // menu by one name.
    FActions["FileMenuItem"] = FFileMenu->menuAction();
    FFileMenu->addAction(MakeAction("ExitMenuItem", u("Выход"), [this] { close(); }));
    // Setup appends the recent files to this menu later, so they stand below this separator.
    FFileMenu->addSeparator();

    QMenu* config = menuBar()->addMenu(u("Конфигурация"));
    config->menuAction()->setObjectName("ConfigMenuItem");
    FActions["ConfigMenuItem"] = config->menuAction();
    const auto addDevice = [this] {
        if (!ConfigEditors().AddDevice || FLogic.IsReadOnly())
            return;
        // The group can be null, for example with the root selected; AddDeviceNode then puts a
        // device without an owner under the root. A null result means that no device was added,
        // and the configuration stays unmarked.
        if (TDevice* added = ConfigEditors().AddDevice(this, FLogic.DeviceGroup())) {
            FLogic.SetConfigChanged(true);
            UpdateTitle();
            AddDeviceNode(*added);
            NotifyDevicesChanged();
        }
    };
    // Commands of the configuration editors: in the menu, hidden until the
    // editors bind them (TMainFormCommands).
    const auto placeholder = [this, config](const char* name) {
        // The raw name serves as caption only while the command is hidden. The "placeholder"
        // property is what makes ApplyCommandState leave the visibility alone, so a command
        // without a handler cannot be switched on by the state.
        QAction* action = MakeAction(name, QString::fromUtf8(name), nullptr);
        action->setProperty("placeholder", true);
        action->setVisible(false);
        config->addAction(action);
    };
    config->addAction(MakeAction("AddDeviceMenuItem", u("Добавить устройство..."), addDevice));
    placeholder("AddDeviceFromTemplateMenuItem");
    config->addAction(MakeAction("EditDeviceMenuItem", u("Изменить устройство..."), editDevice));
    placeholder("DeleteDeviceMenuItem");
    placeholder("SaveDeviceToTemplateMenuItem");
    config->addSeparator();
    placeholder("AddGroupMenuItem");
    placeholder("EditGroupMenuItem");
    placeholder("DeleteGroupMenuItem");
    placeholder("DeleteAllTagsMenuItem");
    config->addSeparator();
    config->addAction(MakeAction("AddTagMenuItem", u("Добавить тег..."), [this] { AddTagCommand(); }));
    config->addAction(MakeAction("EditTagMenuItem", u("Изменить тег..."), [this] { ListDoubleClicked(); }));
    config->addAction(MakeAction("DeleteTagMenuItem", u("Удалить тег(и)"), [this] { DeleteTagsCommand(); }));
    config->addSeparator();
    // The polling and saved order of devices, groups and tags; Ctrl+Up and
    // Ctrl+Down do the same in the tree (nodes) and in the list (tags).
    // They act on the list's tag when the list has the selection.
    const auto move = [this](bool up) {
        if (FLogic.Selection().ListSelected)
            MoveTag(up);
        else
            MoveNode(up);
    };
    // The text after the tab only shows in the shortcut column of the menu. No shortcut is
    // registered: the keys are handled in eventFilter, which has to know whether the tree or the
    // list received them.
    config->addAction(MakeAction("MoveUpItem", u("Переместить вверх\tCtrl+Up"), [move] { move(true); }));
    config->addAction(MakeAction("MoveDownItem", u("Переместить вниз\tCtrl+Down"), [move] { move(false); }));
    config->addSeparator();
    // The channels and brokers editors take the place of their placeholders.
    const auto editChannels = [this] {
        // A change of channels also has to reach the devices-by-channel window, which refills its
        // channels on the notice; brokers do not appear there, so editBrokers sends none.
        if (ConfigEditors().EditChannels && ConfigEditors().EditChannels(this)) {
            AfterEdit();
            NotifyChannelsChanged();
        }
    };
    const auto editBrokers = [this] {
        if (ConfigEditors().EditBrokers && ConfigEditors().EditBrokers(this))
            AfterEdit();
    };
    config->addAction(MakeAction("ChannelsMenuItem", u("Каналы связи..."), editChannels));
    config->addAction(MakeAction("MQTTMenuItem", u("MQTT"), editBrokers));

    QMenu* edit = menuBar()->addMenu(u("Правка"));
    edit->menuAction()->setObjectName("EditMenuItem");
    FActions["EditMenuItem"] = edit->menuAction();
    edit->addAction(MakeAction("CopyTagPathMenuItem1", u("Копировать путь тега"), [this] { CopyValueOrPath(); }));
    edit->addSeparator();
    edit->addAction(MakeAction("CutMenuItem", u("Вырезать"), [this] { CopyCommand(true); }));
    edit->addAction(MakeAction("CopyMenuItem", u("Копировать"), [this] { CopyCommand(false); }));
    edit->addAction(MakeAction("PasteMenuItem", u("Вставить"), [this] { PasteCommand(); }));

    QMenu* view = menuBar()->addMenu(u("Вид"));
    view->menuAction()->setObjectName("ViewMenuItem");
    FActions["ViewMenuItem"] = view->menuAction();
    view->addAction(MakeAction("ColumnsViewItem", u("Колонки..."), [this] { ShowColumnsDialog(); }));

    QMenu* work = menuBar()->addMenu(u("Работа"));
    work->menuAction()->setObjectName("WorkMenuItem");
    FActions["WorkMenuItem"] = work->menuAction();
    work->addAction(MakeAction("StartMenuItem", u("Запуск опроса"), [this] { StartCommand(); }));
    work->addAction(MakeAction("StopMenuItem", u("Останов опроса"), [this] { StopCommand(); }));
    work->addSeparator();
    work->addAction(MakeAction("DisconnectFromClientsMenu", u("Отключиться от OPC клиентов"),
                               [this] { FLogic.DisconnectClients(); }));
    work->addAction(MakeAction("AppDiagItem", u("Окно диагностики"), [this] {
        TellWhenMissing(StartLogViewer(ProgramFolder(), AppSettings().logviewer.get()));
    }));
    work->addAction(MakeAction("OpenAppDirMenuItem", u("Открыть папку данных"),
                               [] { ShellExecuteWait("xdg-open", {GetDataFolder()}, false); }));
    QAction* dcom = MakeAction("DCOMMenuItem", u("Настройка DCOM"), nullptr);
    dcom->setProperty("placeholder", true); // no DCOM here
    dcom->setVisible(false);
    work->addAction(dcom);
    QAction* settings = MakeAction("SettingsMenuItem", u("Настройки..."), [this] {
        ShowSettingsDialog(this);
        // Read again however the dialog was closed. On a running timer the new interval takes
        // effect at once; a stopped timer stays stopped.
        FTimer->setInterval(std::max(1, AppSettings().updateperiod.load()));
        FLogic.UpdateStartStopAccess();
    });
    work->addAction(settings);
    work->addAction(MakeAction("StatisticMenuItem", u("Статистика"), [this] {
        FStatisticForm->show();
        FStatisticForm->raise();
    }));
    work->addAction(MakeAction("DevicesByChannels", u("Устройства по каналам"), [this] {
        FDevicesByChannelForm->show();
        FDevicesByChannelForm->raise();
    }));

    QMenu* help = menuBar()->addMenu(u("Справка"));
    help->menuAction()->setObjectName("HelpMenu");
    help->addAction(MakeAction("HelpMenuItem", u("Руководство пользователя"),
                               [this] { TellWhenMissing(OpenManual(ProgramFolder())); }));

    help->addAction(MakeAction("InfoMenuItem", u("О программе..."), [this] {
        TVersionForm about(this);
        about.exec();
    }));

    QToolBar* tools = addToolBar(u("Панель"));
    tools->setObjectName("ToolBar");
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QAction* start = MakeAction("StartToolButton", u("Старт"), [this] { StartCommand(); });
    start->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    QAction* stop = MakeAction("StopToolButton", u("Стоп"), [this] { StopCommand(); });
    stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    tools->addAction(start);
    tools->addAction(stop);
    tools->addSeparator();
    QAction* cutTool = MakeAction("CutToolButton", u("Вырезать"), [this] { CopyCommand(true); });
    cutTool->setIcon(QIcon::fromTheme("edit-cut")); // the style has no clipboard icons
    QAction* copyTool = MakeAction("CopyToolButton", u("Копировать"), [this] { CopyCommand(false); });
    copyTool->setIcon(QIcon::fromTheme("edit-copy"));
    QAction* pasteTool = MakeAction("PasteToolButton", u("Вставить"), [this] { PasteCommand(); });
    pasteTool->setIcon(QIcon::fromTheme("edit-paste"));
    tools->addAction(cutTool);
    tools->addAction(copyTool);
    tools->addAction(pasteTool);
    tools->addAction(MakeAction("ChannelsToolButton", u("Каналы связи"), editChannels));
    tools->addAction(MakeAction("MQTTToolButton", u("MQTT каналы"), editBrokers));

    // The popups of the tree and the list.
    const auto popup = [this](const char* name, std::initializer_list<QAction*> actions) {
        auto* menu = new QMenu(this);
        menu->setObjectName(name);
        for (QAction* action : actions)
            menu->addAction(action);
        // The command state names the popup to use, and ShowPopup looks it up here under that
        // name.
        FPopups[name] = menu;
    };
    // This caption is only the first one: when the command state supplies a caption that is not
    // empty, ApplyCommandState puts it in place of this text.
    QAction* poll = MakeAction("ChangeDevicePollContextMenuItem", u("Остановить опрос устройства"),
                               [this] { FLogic.SwitchDevicePoll(); });
    QAction* channel = MakeAction("SwitchChannelContextMenuItem", u("Переключить канал"),
                                  [this] { FLogic.SwitchDeviceChannel(); });
    // Only shows the settings: nothing is written back.
    QAction* showDevice = MakeAction("N39", u("Свойства устройства"), [this] {
        if (FLogic.Device() && ConfigEditors().EditDevice)
            ConfigEditors().EditDevice(this, *FLogic.Device(), true);
    });
    QAction* editDevicePopup = MakeAction("N20", u("Изменить устройство..."), editDevice);
    popup("DevicePopup2", {poll, channel, showDevice});
    popup("DevicePopup", {editDevicePopup});
    QAction* addPredefinedGroup = MakeAction("AddAbakGroupPopupMenuItem", u("Добавить группу с параметрами"),
                                             [this] { AddPredefinedGroupsCommand(false); });
    QAction* addFullConfiguration = MakeAction("AddAbakFullConfigPopupMenuItem", u("Добавить всю конфигурацию"),
                                               [this] { AddPredefinedGroupsCommand(true); });
    popup("AbakDevicePopup", {editDevicePopup, addPredefinedGroup, addFullConfiguration});
    popup("DevicesGroupPopupMenu", {MakeAction("N31", u("Добавить устройство..."), addDevice)});
    // One action in two popups: a change of its state or caption shows in both, and a new popup
    // can take it without another name.
    QAction* addTagToGroup = MakeAction("AddTagPopupMenuItem", u("Добавить тег..."), [this] { AddTagCommand(); });
    popup("GroupPopup", {addTagToGroup});
    popup("AbakGroupPopup", {addTagToGroup, addPredefinedGroup, addFullConfiguration});
    // Copy and paste in the popups: paste wherever the tree offers one.
    QAction* cutPopup = MakeAction("CutMenuPopupItem", u("Вырезать"), [this] { CopyCommand(true); });
    QAction* copyPopup = MakeAction("CopyMenuPopupItem", u("Копировать"), [this] { CopyCommand(false); });
    QAction* pastePopup = MakeAction("PasteMenuPopupItem", u("Вставить"), [this] { PasteCommand(); });
    for (const char* name : {"DevicesGroupPopupMenu", "DevicePopup", "AbakDevicePopup"})
        FPopups[name]->addAction(pastePopup);
    for (const char* name : {"GroupPopup", "AbakGroupPopup"}) {
        FPopups[name]->addSeparator();
        FPopups[name]->addActions({cutPopup, copyPopup, pastePopup});
    }
    QAction* write = MakeAction("WriteTagMenuItem", u("Записать значение..."), [this] { WriteTagCommand(); });
    QAction* copyValue = MakeAction("CopyValueMenuItem", u("Копировать значение"), [this] { CopyValueOrPath(); });
    QAction* copyPath = MakeAction("CopyTagPathMenuItem2", u("Копировать путь тега"), [this] { CopyValueOrPath(); });
    popup("TagsPopup3", {write, copyValue, copyPath});
    popup("TagsPopup",
          {MakeAction("AddTagPopupMenuItem2", u("Добавить тег..."), [this] { AddTagCommand(); }),
           MakeAction("EditTagPopupMenuItem", u("Изменить тег..."), [this] { ListDoubleClicked(); }),
           MakeAction("DeleteTagPopupMenuItem", u("Удалить тег(и)"), [this] { DeleteTagsCommand(); })});
    // The rows' own copy, cut and duplicate.
    QAction* duplicate = MakeAction("DublicateTagMenuItem", u("Дублировать тег(и)"), [this] { DuplicateCommand(); });
    FPopups["TagsPopup"]->addActions({duplicate, cutPopup, copyPopup});
    popup("TagsPopup2", {MakeAction("DeleteTagsMenuItem2", u("Удалить теги"), [this] { DeleteTagsCommand(); }),
                         MakeAction("ChangeTagsGroupSettingsMenuItem", u("Настройки тегов..."),
                                    [this] { ChangeTagsSettingsCommand(); })});
    FPopups["TagsPopup2"]->addActions({duplicate, cutPopup, copyPopup});
}

// Has to run after BuildMenus, for it appends to popups that must already exist. Device popups
// share one pair of move actions and so do the tag group popups, because the command state treats
// them by kind of node.
void TMainForm::AddNodeItems()
{
    const auto u = [](const char* text) { return QString::fromUtf8(text); };
    // The move items of the node popups, by kind: 1 device groups, 2
    // devices, 3 tag groups; at the ends of the popups.
    const std::pair<int, std::vector<const char*>> moves[] = {
        {1, {"DevicesGroupPopupMenu"}}, {2, {"DevicePopup", "AbakDevicePopup"}}, {3, {"GroupPopup", "AbakGroupPopup"}}};
    for (const auto& [twin, popups] : moves) {
        const std::string number = std::to_string(twin);
        // For devices the number is 2 and the name becomes "MoveUpPopupMenu2". The temporary
        // string lives only until the end of this statement, which is enough because MakeAction
        // copies the name and the handler does not hold it.
        QAction* up = MakeAction(("MoveUpPopupMenu" + number).c_str(), u("Переместить вверх\tCtrl+Up"),
                                 [this] { MoveNode(true); });
        QAction* down = MakeAction(("MoveDownPopupMenu" + number).c_str(), u("Переместить вниз\tCtrl+Down"),
                                   [this] { MoveNode(false); });
        for (const char* name : popups) {
            FPopups[name]->addSeparator();
            FPopups[name]->addActions({up, down});
        }
    }
    for (const auto& [popup, name] : kExpandCollapseItems)
        FPopups[popup]->addAction(MakeAction(name, u("Развернуть"), [this] {
            // One item does both, turning the present state of the current node round. ShowPopup
            // refreshes the command state before the menu opens, as the node may have been opened
            // or closed since.
            if (QTreeWidgetItem* item = FTree->currentItem())
                item->setExpanded(!item->isExpanded());
        }));
    FPopups["TagsPopup"]->addSeparator();
    FPopups["TagsPopup"]->addAction(MakeAction("MoveTagUpItem", u("Переместить вверх\tCtrl+Up"), [this] { MoveTag(true); }));
    FPopups["TagsPopup"]->addAction(
        MakeAction("MoveTagDownItem", u("Переместить вниз\tCtrl+Down"), [this] { MoveTag(false); }));
}

// Moves the node in the configuration first and then its item in the tree, without rebuilding, so
// the open branches and the selection survive.
void TMainForm::MoveNode(bool up)
{
    // Offered only where a sibling of the same kind lies that way, and
    // never while polling runs or the configuration is locked.
    if (!FConfiguration || !FLogic.CommandState()[up ? kMoveNodeUp : kMoveNodeDown].Visible)
        return;
    QTreeWidgetItem* item = FTree->currentItem();
    QTreeWidgetItem* parent = item ? item->parent() : nullptr;
    TConfigNode* node = NodeOf(item);
    // The command state was worked out for FSelectedNode, so a current item that differs from it
    // must not be moved on that permission. The root has no parent and stays. MoveConfigNode comes
    // last in the condition because it makes the change.
    if (!parent || !node || node != FSelectedNode || !MoveConfigNode(*FConfiguration, *node, up))
        return;
    // Taken out and put back, the node's subtree would come back collapsed.
    std::vector<QTreeWidgetItem*> open;
    const std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* below) {
        if (below->isExpanded())
            open.push_back(below);
        for (int i = 0; i < below->childCount(); ++i)
            collect(below->child(i));
    };
    collect(item);
    const int index = parent->indexOfChild(item);
    // Taking out the current item makes Qt choose another one for a moment. With signals on,
    // SelectNode would refill the table for that passing node.
    FTree->blockSignals(true);
    parent->takeChild(index);
    // After the take the later siblings have moved up by one. In A B C, C has index 2 and moving
    // it up inserts it at 1: A C B. A has index 0 and moving it down inserts it at 1: B A C.
    parent->insertChild(up ? index - 1 : index + 1, item);
    // The open state belongs to the view and is kept only for items that are in it, so it can be
    // restored only after the item is back.
    for (QTreeWidgetItem* expanded : open)
        expanded->setExpanded(true);
    FTree->setCurrentItem(item);
    FTree->blockSignals(false);
    FTree->scrollToItem(item);
    FLogic.SetConfigChanged(true);
    UpdateTitle();
    // The node is still the same, so without force the table is not refilled. The call is needed
    // for the new first and last sibling flags, which decide whether another move is offered.
    SelectNode(item, false);
    if (node->Kind == TNodeKind::Device)
        NotifyDevicesChanged(); // the devices-by-channel window lists them in polling order
}

// Works on exactly one selected row. The tag changes places with the row shown next to it, which
// need not be its neighbour in the device's whole list: with a group selected the table leaves out
// the tags of other groups.
void TMainForm::MoveTag(bool up)
{
    if (!FLogic.CommandState()[up ? "MoveTagUpItem" : "MoveTagDownItem"].Visible)
        return;
    TDevice* device = FLogic.Device();
    const QModelIndexList rows = FList->selectionModel()->selectedRows();
    if (!device || rows.size() != 1)
        return;
    const int row = rows.front().row();
    const int other = up ? row - 1 : row + 1;
    TTag* tag = FModel->TagAt(row);
    TTag* neighbour = FModel->TagAt(other);
    if (!tag || !neighbour || !SwapDeviceTags(*device, *tag, *neighbour))
        return;
    // Only the two rows change places, so the table is not refilled and keeps its scroll position.
    // The selection has to be moved by hand to follow the tag; that change also runs the
    // selectionChanged handler, which passes on the new row for the next move.
    FModel->SwapRows(row, other);
    const QModelIndex moved = FModel->index(other, 0);
    FList->selectionModel()->setCurrentIndex(moved, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FList->scrollTo(moved);
    FLogic.SetConfigChanged(true);
    UpdateTitle();
}

// Qt returns the selected rows in no promised order, often that of the clicks. They are sorted by
// row so that the editors get the tags from top to bottom. A row that holds no tag is left out.
std::vector<TTag*> TMainForm::SelectedTags() const
{
    QModelIndexList rows = FList->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<TTag*> tags;
    for (const QModelIndex& row : rows)
        if (TTag* tag = FModel->TagAt(row.row()))
            tags.push_back(tag);
    return tags;
}

void TMainForm::AddTagCommand()
{
    // The edit loop shows the message when no tag group is selected.
    if (TDevice* device = FLogic.Device(); device && !FLogic.IsReadOnly() && ConfigEditors().AddTag &&
                                           ConfigEditors().AddTag(this, *device, FLogic.Group()))
        AfterEdit();
}

// Does nothing without a device, without selected tags, in read-only mode or when no editor is
// bound.
void TMainForm::DeleteTagsCommand()
{
    TDevice* device = FLogic.Device();
    const std::vector<TTag*> tags = SelectedTags();
    if (!device || tags.empty() || FLogic.IsReadOnly() || !ConfigEditors().DeleteTags)
        return;
    if (ConfigEditors().DeleteTags(this, *device, tags)) {
        // From here until AfterEdit refills the table, FModel still holds pointers to the deleted
        // tags. Nothing in between may read a tag from it, so the logic is told first and the
        // selection is cleared before the refill.
        FLogic.ObjectsReplaced();
        FList->clearSelection(); // the rows' tags are gone
        AfterEdit();
    }
}

void TMainForm::ChangeTagsSettingsCommand()
{
    TDevice* device = FLogic.Device();
    const std::vector<TTag*> tags = SelectedTags();
    if (!device || tags.empty() || FLogic.IsReadOnly() || !ConfigEditors().ChangeTagsSettings)
        return;
    if (ConfigEditors().ChangeTagsSettings(this, *device, tags))
        AfterEdit();
}

// Takes the current row, not the selected rows, so one value is written at a time, and only while
// polling runs. The last argument tells the dialog whether OPC clients are connected.
void TMainForm::WriteTagCommand()
{
    TDevice* device = FLogic.Device();
    const QModelIndex current = FList->currentIndex();
    TTag* tag = current.isValid() ? FModel->TagAt(current.row()) : nullptr;
    if (FLogic.Running() && device && tag && ConfigEditors().WriteTag)
        ConfigEditors().WriteTag(this, *device, *tag, FLogic.CommandInputs().ClientsCount > 0);
}

void TMainForm::StartCommand()
{
    FLogic.StartCommand();
}

void TMainForm::StopCommand() { FLogic.StopCommand(); }

// Meant to run once, after the constructor. The tree comes first because FitTreePane measures its
// items and SelectNode gives the logic a selection before polling may start. A failed start must
// not keep the recent files from being loaded.
void TMainForm::Setup(bool autoRunSet)
{
    BuildTree();
    FitTreePane();
    try {
        FLogic.AutoStart(autoRunSet);
    } catch (const std::exception& e) {
        // Shown, and the window goes on with its set-up.
        ShowErrorMessageBox(windowTitle().toStdString(), e.what());
    }
    FRecentFiles = std::make_unique<TRecentFiles>();
    FRecentFiles->OnChanged = [this] {
        // actions() returns a copy of the list, so entries can be removed inside the loop. They
        // are deleted later and not at once: opening a recent file may change the list while the
        // triggered signal of that very action is still running.
        for (QAction* action : FFileMenu->actions())
            if (action->property("recentFile").isValid()) {
                FFileMenu->removeAction(action);
                action->deleteLater();
            }
        for (const std::string& path : FRecentFiles->Files()) {
            // "&" would be read as a hot key: the path is shown as it is.
            auto* action = new QAction(QString::fromStdString(path).replace("&", "&&"), FFileMenu);
            // The property holds the path without the doubled "&" and marks the action as a recent
            // file, so the next rebuild removes these entries and no others.
            action->setProperty("recentFile", QString::fromStdString(path));
            connect(action, &QAction::triggered, this, [this, path] { OpenRecentFile(path); });
            FFileMenu->addAction(action);
        }
    };
    // Loaded only after OnChanged is set, so that a change reported by the loading reaches the
    // menu.
    FRecentFiles->LoadRecentFile();
    if (!StartedByCOM() && AppSettings().checkupdate)
        CheckForUpdates(true, this);
}

void TMainForm::OpenRecentFile(const std::string& path)
{
    if (FConfiguration)
        FCommands->Files().OpenRecentFile(path);
}

// The flag makes closeEvent skip its query, so this close can be neither refused nor turned into
// hiding and asks nothing about unsaved changes.
void TMainForm::ForceClose()
{
    FForceClose = true;
    close();
}

void TMainForm::SessionEnding()
{
    AddAppLog("Завершение работы Windows");
    // The session may end: no cancel. Its manager's last word (a quit
    // request) then closes the window without the close query, so neither
    // running polling nor unsaved changes keep the program.
    FSessionEnds = true;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+Up and Ctrl+Down move the selected node in the tree and the
    // selected tag in the list; where nothing moves they do nothing at all.
    if (event->type() == QEvent::KeyPress && (watched == FTree || watched == FList)) {
        // The keypad flag is masked out so that the arrows of the numeric pad work too. Every
        // other modifier still counts: Ctrl+Shift+Up does not match and goes on to the view.
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            if (watched == FTree)
                RunCommand([this, key] { MoveNode(key->key() == Qt::Key_Up); });
            else
                RunCommand([this, key] { MoveTag(key->key() == Qt::Key_Up); });
            // Swallowed even when nothing moved, for otherwise the view would treat Ctrl with an
            // arrow as its own navigation and move the current row.
            return true;
        }
    }
    // The commands follow the focus: the list's rows while the list has
    // it and a row selected, the tree's node otherwise.
    if (event->type() == QEvent::FocusIn && FSelectedNode && (watched == FTree || watched == FList)) {
        const int rows = static_cast<int>(FList->selectionModel()->selectedRows().size());
        const bool list = watched == FList && rows > 0;
        // Passed on only when the place really changes, so focus going back and forth without a
        // switch does not recompute the commands.
        if (list != FLogic.Selection().ListSelected) {
            TSelectionInputs inputs = SelectionInputs(FSelectedNode);
            inputs.ListSelected = list;
            inputs.SelectedRows = list ? rows : 0;
            FLogic.SetSelection(FLogic.Device(), FLogic.DeviceGroup(), FLogic.Group(), inputs);
        }
    }
    // An ordinary quit does not force the window shut: FSessionEnds is set only by SessionEnding.
    // FDestroyed stops a second close when the window has already gone through closeEvent. The
    // event itself still goes on to its receiver.
    if (watched == qApp && event->type() == QEvent::Quit && FSessionEnds && !FDestroyed)
        ForceClose();
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::SetStatusPath(const std::string& path)
{
    static_cast<TPathLabel*>(FPathLabel)->SetPath(QString::fromStdString(path));
}

std::string TMainForm::StatusPath() const { return static_cast<TPathLabel*>(FPathLabel)->Path().toStdString(); }

// The launch functions return an empty text when there is nothing to report; any other text is the
// message for the user.
void TMainForm::TellWhenMissing(const std::string& text)
{
    if (!text.empty())
        FCommands->Ports().ShowInformation(windowTitle().toStdString(), text);
}

void TMainForm::UpdateTitle() { setWindowTitle(QString::fromStdString(FLogic.Title())); }

// Replaces every node and item and ends with the root selected; other open branches are closed by
// it. When one device is all that changed, RefreshDeviceNode and AddDeviceNode keep more of the
// user's place.
void TMainForm::BuildTree()
{
    // The list may still show objects an edit, import or open has freed;
    // building the tree steps the progress, which lets the list repaint.
    FModel->Clear();
    // Signals stay off until the tree is complete. Clearing it and setting a current item would
    // otherwise call SelectNode on items whose nodes are just being replaced, so the selection is
    // made once by hand at the end.
    FTree->blockSignals(true);
    FTree->clear();
    // Points into the old FRoot, which is freed by the assignment below, so it has to be dropped
    // first.
    FSelectedNode = nullptr;
    if (FConfiguration)
        FRoot = BuildConfigTree(*FConfiguration);
    else {
        FRoot = std::make_unique<TConfigNode>();
        FRoot->Text = "Конфигурация";
    }
    auto* rootItem = new QTreeWidgetItem(FTree, {QString::fromStdString(FRoot->Text)});
    // The item carries the address of its node as a number, which NodeOf turns back into a
    // pointer. It stays valid only as long as FRoot keeps that node.
    rootItem->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(FRoot.get())));
    for (auto& child : FRoot->Children)
        AddItems(rootItem, *child);
    rootItem->setExpanded(true);
    FTree->setCurrentItem(rootItem);
    FTree->blockSignals(false);
    SelectNode(rootItem, true);
}

// Widens the tree pane to its widest node in view, within limits. Once the user has dragged the
// splitter the width is theirs and this does nothing.
void TMainForm::FitTreePane()
{
    auto* splitter = qobject_cast<QSplitter*>(centralWidget());
    if (!splitter || splitter->count() != 2 || FTreePaneDragged)
        return;
    // Measured as the tree sizes its column: the indentation and the
    // delegate's hint (icon, text, margins) of each node in view.
    int needed = 0;
    const std::function<void(QTreeWidgetItem*, int)> measure = [&](QTreeWidgetItem* item, int level) {
        // A decorated root starts at level 1, because the branch marker takes one indentation of
        // its own. Its children are then measured with two indentations, and nodes inside a closed
        // branch do not count.
        needed = std::max(needed, FTree->indentation() * level +
                                      FTree->sizeHintForIndex(FTree->indexFromItem(item)).width());
        if (item->isExpanded())
            for (int i = 0; i < item->childCount(); ++i)
                measure(item->child(i), level + 1);
    };
    for (int i = 0; i < FTree->topLevelItemCount(); ++i)
        measure(FTree->topLevelItem(i), FTree->rootIsDecorated() ? 1 : 0);
    // The vertical scroll bar's room is kept: the rows may outnumber the height.
    needed += 2 * FTree->frameWidth() + FTree->verticalScrollBar()->sizeHint().width();
    // In a window 1600 wide the pane may take up to 480. Should kTreePaneWidth be larger than that
    // share, it becomes the upper limit as well; std::clamp requires that the lower limit does not
    // exceed the upper.
    const int tree = std::clamp(needed, kTreePaneWidth, std::max(kTreePaneWidth, width() * 30 / 100));
    const QList<int> sizes = splitter->sizes();
    if (tree == sizes[0])
        return;
    // The total is kept and the list gives or takes the difference: 300 and 900 with a needed
    // width of 400 become 400 and 800.
    splitter->setSizes({tree, sizes[0] + sizes[1] - tree});
    // The list was fitted to its width before the pane moved.
    FitList();
}

namespace {

// An item's texts from Top (not included) down to it: its place below Top
// by name, which survives the objects behind the items.
QString PathBelow(const QTreeWidgetItem* top, const QTreeWidgetItem* item)
{
    QStringList parts;
    for (; item && item != top; item = item->parent())
        parts.prepend(item->text(0));
    // The separator is a control character that names do not normally contain. With a dot, "A.B"
    // above "C" and "A" above "B.C" would give the same path.
    return parts.join(QChar(0x1F));
}

// Visits each parent before its children and leaves out the starting item. The loop goes by index,
// so a visitor may change an item's state but must not add or remove items.
void ForEachBelow(QTreeWidgetItem* item, const std::function<void(QTreeWidgetItem*)>& visit)
{
    for (int i = 0; i < item->childCount(); ++i) {
        visit(item->child(i));
        ForEachBelow(item->child(i), visit);
    }
}

} // namespace

// Replaces only the part below one device, so the other branches stay as they are. A device
// without an item in the tree leads to a full rebuild.
void TMainForm::RefreshDeviceNode(TDevice& device)
{
    QTreeWidgetItem* item = ItemOf(&device);
    TConfigNode* node = NodeOf(item);
    if (!item || !node) {
        BuildTree();
        return;
    }
    // The tag groups below were replaced: what was open and selected is
    // found again by the names of the nodes.
    QTreeWidgetItem* current = FTree->currentItem();
    std::set<QString> open;
    QString selected;
    bool selectedBelow = false;
    ForEachBelow(item, [&](QTreeWidgetItem* below) {
        if (below->isExpanded())
            open.insert(PathBelow(item, below));
        if (below == current) {
            selected = PathBelow(item, below);
            selectedBelow = true;
        }
    });
    const bool expanded = item->isExpanded();
    FTree->blockSignals(true);
    FSelectedNode = nullptr; // may be a node that goes now
    // The current item is moved up to the device before its children are deleted; otherwise Qt
    // would pick a new current item during the deletion.
    if (selectedBelow)
        FTree->setCurrentItem(item);
    // takeChildren hands the items over to the caller, who has to delete them. They go before the
    // nodes, since they still carry the nodes' addresses.
    qDeleteAll(item->takeChildren());
    node->Children.clear();
    node->Text = DeviceNodeText(device);
    AddGroupNodes(*node, TNodeKind::TagGroup, device.Groups());
    item->setText(0, QString::fromStdString(node->Text));
    for (auto& child : node->Children)
        AddItems(item, *child);
    // When the selection was below the device, the old current item has just been deleted and must
    // not be used. The device stands in until a node with the same path is found, and stays
    // selected if the group was renamed or removed.
    QTreeWidgetItem* select = selectedBelow ? item : current;
    ForEachBelow(item, [&](QTreeWidgetItem* below) {
        const QString path = PathBelow(item, below);
        if (open.count(path))
            below->setExpanded(true);
        if (selectedBelow && path == selected)
            select = below;
    });
    item->setExpanded(expanded);
    FTree->setCurrentItem(select);
    FTree->blockSignals(false);
    // Forced, because the table has to show the new tag objects even when the selected node itself
    // is the same.
    SelectNode(select, true);
}

void TMainForm::AddDeviceNode(TDevice& device)
{
    // Under the device group it was added to (the root at the top), after
    // the nodes there: the newest device is the last in polling order.
    QTreeWidgetItem* parent = device.Owner() ? ItemOf(device.Owner()) : FTree->topLevelItem(0);
    TConfigNode* parentNode = NodeOf(parent);
    // A full rebuild decides how to show a device that is hidden or whose group has no item here.
    if (!parent || !parentNode || device.Hidden()) {
        BuildTree();
        return;
    }
    // The node is added to the model of the tree first, because AddItems stores the address of the
    // node in the item and reads the text and children from it.
    TConfigNode& node = parentNode->Add(TNodeKind::Device, &device, DeviceNodeText(device));
    AddGroupNodes(node, TNodeKind::TagGroup, device.Groups());
    FTree->blockSignals(true);
    AddItems(parent, node);
    parent->setExpanded(true);
    FTree->blockSignals(false);
    // The selection stays; its list (the group's devices) takes the new one.
    SelectNode(FTree->currentItem(), true);
}

// Creates the item for one node and then, in the same way, the items below it. The node must
// already sit in its final place under FRoot, as its address is stored in the item.
void TMainForm::AddItems(QTreeWidgetItem* parent, TConfigNode& node)
{
    auto* item = new QTreeWidgetItem(parent, {QString::fromStdString(node.Text)});
    item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&node)));
    item->setIcon(0, node.Kind == TNodeKind::Device ? FDeviceIcon : FGroupIcon);
    for (auto& child : node.Children)
        AddItems(item, *child);
}

TConfigNode* TMainForm::NodeOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<TConfigNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Walks the whole tree and compares addresses only, so the object may be a device, a device group
// or a tag group. A null result is normal for objects that have no node, and the callers check for
// it.
QTreeWidgetItem* TMainForm::ItemOf(const void* object) const
{
    for (QTreeWidgetItemIterator it(FTree); *it; ++it)
        if (const TConfigNode* node = NodeOf(*it); node && node->Object == object)
            return *it;
    return nullptr;
}

// Collects what the command state depends on for one node. ListSelected and SelectedRows are left
// at their defaults; a caller that wants the commands to act on the rows sets them afterwards.
// Without a node all values stay at their defaults.
TSelectionInputs TMainForm::SelectionInputs(const TConfigNode* node) const
{
    TSelectionInputs inputs;
    if (!node)
        return inputs;
    switch (node->Kind) {
    case TNodeKind::Root:
        inputs.Kind = TSelectionKind::Root;
        break;
    case TNodeKind::DeviceGroup:
        inputs.Kind = TSelectionKind::DeviceGroup;
        break;
    case TNodeKind::Device:
        inputs.Kind = TSelectionKind::Device;
        break;
    case TNodeKind::TagGroup:
        inputs.Kind = TSelectionKind::TagGroup;
        break;
    }
    inputs.FirstSibling = node->FirstOfKind();
    inputs.LastSibling = node->LastOfKind();
    inputs.HasChildren = !node->Children.empty();
    const QTreeWidgetItem* current = FTree->currentItem();
    // The open state belongs to the tree item, and only the current item is at hand here; a node
    // that is not current counts as closed.
    inputs.Expanded = current && NodeOf(current) == node && current->isExpanded();
    // The list's row, for the tag moves.
    const QModelIndexList rows = FList->selectionModel()->selectedRows();
    // Set only when exactly one row is selected, for a tag move needs one definite row; with none
    // or several it is -1.
    inputs.ListRow = rows.size() == 1 ? rows.front().row() : -1;
    inputs.RowCount = FModel->rowCount();
    // A tag group answers with the device it belongs to, so the device's abilities are filled in
    // for its groups too. For the root and device groups they keep their defaults.
    if (const TDevice* device = node->DeviceOfNode()) {
        inputs.EnableEdit = device->EnableEdit();
        inputs.EnableExport = device->EnableExport();
        inputs.EnableImport = device->EnableImport();
        inputs.EnableAddTagsGroup = device->EnableAddTagsGroup();
        inputs.PredefinedGroups = device->DeviceType() == dtAbak || OffersPredefinedGroups(*device);
        inputs.EnableSwitchPoll = device->EnableSwitchPoll();
        inputs.EnableChangeTagsGroupSettings = device->EnableChangeTagsGroupSettings();
        inputs.HasBothChannels = device->GetChannel(0) && device->GetChannel(1);
        inputs.AutoBackSwitch = device->ChanelSwitch() == csAutoBack;
        inputs.Simulation = device->DeviceType() == dtSimulation;
        inputs.FrequencyConverter = device->DeviceType() == dtProstarPR6100;
    }
    return inputs;
}

// The one way to change the selected node. A null item clears the selection, the header and the
// table. With force the table is refilled even for the same node, which is what an edit needs.
void TMainForm::SelectNode(QTreeWidgetItem* item, bool force)
{
    TConfigNode* node = NodeOf(item);
    const bool changed = node != FSelectedNode;
    FSelectedNode = node;
    if (FTree->currentItem() != item && item) {
        // Without the block, setting the current item would raise currentItemChanged and enter
        // this method again from within.
        FTree->blockSignals(true);
        FTree->setCurrentItem(item);
        FTree->blockSignals(false);
    }
    TDevice* device = node ? node->DeviceOfNode() : nullptr;
    TDeviceGroup* deviceGroup = node ? node->AsDeviceGroup() : nullptr;
    // With a device or one of its tag groups selected, the group the device belongs to counts as
    // the selected device group, so a device added now goes beside it.
    if (device && !deviceGroup)
        deviceGroup = device->Owner();
    // Set before the refill, because RefreshList reads the device and the tag group from the logic
    // and not from the node.
    FLogic.SetSelection(device, deviceGroup, node ? node->AsTagGroup() : nullptr, SelectionInputs(node));
    UpdateHeader();
    if (force || changed) {
        RefreshList();
        // The new list has no row selected yet.
        FLogic.SetSelection(device, deviceGroup, node ? node->AsTagGroup() : nullptr, SelectionInputs(node));
    }
}

// The root gives an empty header. A tag group G of device D with 12 tags reads "D.G, тегов - 12",
// and with the description X "D.G (X), тегов - 12".
void TMainForm::UpdateHeader()
{
    std::string header;
    const TConfigNode* node = FSelectedNode;
    if (node && node->Kind == TNodeKind::DeviceGroup && FConfiguration) {
        TDevicesList devices(false);
        FConfiguration->Devices().GetDevicesByGroupName(node->AsDeviceGroup()->FullName(),
                                                        FConfiguration->GroupsList(), devices);
        header = node->AsDeviceGroup()->FullName() + ", устройств " + std::to_string(devices.Count());
    } else if (node && node->Kind == TNodeKind::Device) {
        const TDevice& device = *node->AsDevice();
        header = device.FullName();
        if (!device.Description().empty())
            header += " (" + device.Description() + "), тегов - " + std::to_string(device.UserTagsCount());
        else
            header += ", тегов - " + std::to_string(device.GetTagsCountByGroup(nullptr));
    } else if (node && node->Kind == TNodeKind::TagGroup) {
        const TDevice& device = *node->DeviceOfNode();
        header = device.FullName() + "." + node->AsTagGroup()->FullName();
        header += device.Description().empty() ? ", тегов - " : " (" + device.Description() + "), тегов - ";
        header += std::to_string(device.GetTagsCountByGroup(node->AsTagGroup()));
    }
    FHeaderLabel->setText(QString::fromStdString(header));
}

// Shows the tags when the selection has a device, the devices when it is the root or a device
// group, and nothing otherwise. The columns come from the view settings of the device type; device
// lists use the entry for dtNone.
void TMainForm::RefreshList()
{
    const bool running = FLogic.Running();
    // Columns are held back only when the configuration is both locked and protected; one of the
    // two is not enough.
    const bool hideProtected = FConfiguration && FConfiguration->Locked() && FConfiguration->ConfigProtected();
    // Set before the model changes its columns: the resize signals this raises must not be taken
    // for a drag by the user. FitList clears the flag at its end, so it has to run on every path.
    FApplyingColumns = true;
    TDevice* device = FLogic.Device();
    if (device) {
        std::vector<TTag*> tags;
        const TTagsList& all = device->Tags();
        const TGroup* group = FLogic.Group();
        tags.reserve(static_cast<size_t>(all.Count()));
        for (int i = 0; i < all.Count(); ++i) {
            TTag* tag = all.GetItem(i);
            const TGroup* tagGroup = tag->Group();
            // A tag is listed only if it has a group and that group is visible. With the device
            // itself selected all such tags are shown; with a group selected, those in it or in
            // groups below it.
            if (tagGroup && tagGroup->Visible() && (!group || tagGroup->IsWithin(group)))
                tags.push_back(tag);
        }
        FModel->ShowTags(std::move(tags),
                         ShownColumns(AppViewSettings().GetItem(device->DeviceType()), running, hideProtected));
    } else if (FSelectedNode && FConfiguration) {
        TDevicesList devices(false);
        const TDeviceGroup* group = FSelectedNode->AsDeviceGroup();
        FConfiguration->Devices().GetDevicesByGroupName(group ? group->FullName() : std::string(),
                                                        FConfiguration->GroupsList(), devices);
        std::vector<TDevice*> rows;
        for (int i = 0; i < devices.Count(); ++i)
            rows.push_back(devices.GetDevice(i));
        FModel->ShowDevices(std::move(rows), ShownColumns(AppViewSettings().GetItem(dtNone), running, hideProtected));
    } else
        FModel->Clear();
    FitList();
    ApplyCommandState();
}

// Sets the flag itself, as it is also called on its own from FitTreePane. Widths come first and
// heights second, since wrapped text needs its final width. Only device rows wrap and get their
// own heights; tag rows share one default height, which costs the same for ten tags as for
// thousands.
void TMainForm::FitList()
{
    FApplyingColumns = true;
    const bool wraps = FitColumns();
    const bool deviceRows = !FLogic.Device() && FModel->rowCount() > 0;
    FList->setWordWrap(deviceRows && wraps);
    if (deviceRows)
        FList->resizeRowsToContents();
    else
        FList->verticalHeader()->setDefaultSectionSize(FList->fontMetrics().height() + 6);
    FApplyingColumns = false;
}

// The width of the longest text in a column, with its margins. For tags only rows in view are
// measured, so a long list costs no more than a short one.
int TMainForm::ContentWidth(int column) const
{
    // The rows in view (a device list is short: all of it).
    const int rows = FModel->rowCount();
    const int first = FLogic.Device() ? std::max(0, FList->rowAt(0)) : 0;
    // The extra one is for a row cut off at the bottom: 400 pixels with rows of 22 gives 18 + 1 =
    // 19.
    const int inView = FList->viewport()->height() / std::max(1, FList->verticalHeader()->defaultSectionSize()) + 1;
    const int last = FLogic.Device() ? std::min(rows, first + inView) : rows;
    const QFontMetrics metrics = FList->fontMetrics();
    const int margin = 2 * (FList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FList) + 1) + 8;
    int widest = 0;
    for (int row = first; row < last; ++row)
        widest = std::max(widest, metrics.horizontalAdvance(FModel->index(row, column).data().toString()));
    // Zero is a signal that the column has no text at all, and FitColumns tests for it, so no
    // margin may be added in that case.
    return widest == 0 ? 0 : widest + margin;
}

bool TMainForm::FitColumns()
{
    // Each column as wide as its stored width and its longest entry in view,
    // never narrower than its caption. When they do not all fit the list,
    // the widest columns give up room first, down to one common width (or
    // their caption), their entries wrapping (device rows) or shortened:
    // the short columns ("Тип") stay whole and those to the right in view.
    // A device list is measured whole: a column with no entry there is as
    // wide as its caption and leaves the room to the long names.
    const int count = FModel->columnCount();
    const bool allRowsMeasured = !FLogic.Device();
    // The minimum, the measured text and the desired width per column; all three start as zeros.
    std::vector<int> least(static_cast<size_t>(count)), content(least), wanted(least);
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<size_t>(i);
        const int caption = FList->horizontalHeader()->sectionSizeHint(i);
        content[at] = ContentWidth(i);
        if (allRowsMeasured && content[at] == 0) {
            least[at] = wanted[at] = caption;
            continue;
        }
        least[at] = std::max(ReadableColumnWidth(*FModel->ColumnAt(i)), caption);
        wanted[at] = std::max({least[at], content[at], int(FModel->ColumnAt(i)->Width)});
    }
    // At level 200 a column that wants 300 gets 200, one that wants 50 keeps 50, and one whose
    // minimum is 220 stays at 220.
    const auto widthAt = [&](size_t at, int level) { return std::max(least[at], std::min(wanted[at], level)); };
    const auto total = [&](int level) {
        int sum = 0;
        for (size_t at = 0; at < wanted.size(); ++at)
            sum += widthAt(at, level);
        return sum;
    };
    // Qt shows the vertical scroll bar for new rows only once the event
    // loop runs: the room leaves it its place already.
    QScrollBar* scrollBar = FList->verticalScrollBar();
    const int room = FList->viewport()->width() - (scrollBar->isVisible() ? 0 : scrollBar->sizeHint().width());
    int level = wanted.empty() ? 0 : *std::max_element(wanted.begin(), wanted.end());
    if (total(level) > room) {
        // A binary search, possible because the total never falls as the level rises. With
        // minimums 40, 60, 60, desired widths 50, 300, 500 and room for 450 it ends at 200: 50 +
        // 200 + 200. If even the minimums do not fit it ends at 0, every column gets its minimum
        // and the list scrolls sideways.
        int low = 0; // the widest level that fits
        while (low < level) {
            // Rounded up on purpose: with low 5 and level 6, rounding down would give 5 again, low
            // would not change and the loop would never end.
            const int middle = (low + level + 1) / 2;
            if (total(middle) <= room)
                low = middle;
            else
                level = middle - 1;
        }
    }
    bool cut = false;
    for (int i = 0; i < count; ++i) {
        const int width = widthAt(static_cast<size_t>(i), level);
        // True once any column is narrower than its measured text; FitList takes this as the sign
        // that device rows have to wrap.
        cut = cut || width < content[static_cast<size_t>(i)];
        FList->setColumnWidth(i, width);
    }
    return cut;
}

int TMainForm::ReadableColumnWidth(const TDeviceColumn& column) const
{
    // The stored widths were made for a smaller font: a column shows at
    // least its whole caption, and the run-mode time and quality their
    // usual texts, at the font the list has here.
    const QFontMetrics header = FList->horizontalHeader()->fontMetrics();
    int width = header.horizontalAdvance(QString::fromStdString(column.Name)) + 2 * header.averageCharWidth() + 8;
    // Chosen by property name and not by caption, so a changed caption does not lose the sample.
    // Other columns are measured by their caption alone.
    const char* sample = column.PropertyName == "UpdateTimeAsString" ? "00.00.0000 00:00:00"
                         : column.PropertyName == "QualityAsString"  ? "Bad comm failure limit ok"
                                                                     : nullptr;
    if (sample)
        width = std::max(width, FList->fontMetrics().horizontalAdvance(QString::fromUtf8(sample)) + 16);
    return width;
}

void TMainForm::ColumnResized(int logicalIndex, int newSize)
{
    // Widths set by FitColumns depend on the window size at that moment. Stored here, they would
    // replace the widths the user chose.
    if (FApplyingColumns)
        return;
    if (TDeviceColumn* column = FModel->ColumnAt(logicalIndex)) {
        // The width is stored in 16 bits. Without the limit 70000 would wrap round to 4464; with
        // it the value stays at 65535.
        column->Width = static_cast<uint16_t>(std::clamp(newSize, 0, 0xFFFF));
        FSaveViewTimer->start(); // once the drag has ended
    }
}

void TMainForm::CommandsChanged() { ApplyCommandState(); }

// Copies the whole command state onto the actions; names without an action are passed over. An
// empty caption means that the present text stays.
void TMainForm::ApplyCommandState()
{
    const TCommandState state = FLogic.CommandState();
    for (const auto& [name, action] : state.Actions()) {
        if (QAction* control = Action(name)) {
            control->setEnabled(action.Enabled);
            // Commands without a handler yet stay hidden.
            if (!control->property("placeholder").toBool())
                control->setVisible(action.Visible);
            if (!action.Caption.empty())
                control->setText(QString::fromStdString(action.Caption));
        }
    }
    // For these two entries the caption is not a text to show but the name of the popup that
    // ShowPopup opens.
    FTreePopup = state[kTreePopup].Caption;
    FListPopup = state[kListPopup].Caption;
    FButtonsPanel->setVisible(state["ButtonsPanel"].Visible);
    FControlButton->setVisible(state["ControlButton1"].Visible);
}

// A name that is unknown or empty, or a popup without items, shows nothing.
void TMainForm::ShowPopup(const std::string& popupName, const QPoint& globalPos)
{
    const auto found = FPopups.find(popupName);
    if (found == FPopups.end() || found->second->actions().isEmpty())
        return;
    // The expand/collapse item reads as the node is now.
    if (FSelectedNode) {
        TSelectionInputs inputs = SelectionInputs(FSelectedNode);
        // SelectionInputs leaves out the list's part of the selection. Unless it is carried over,
        // opening the popup of the list would turn the commands back to the tree node.
        inputs.ListSelected = FLogic.Selection().ListSelected;
        inputs.SelectedRows = FLogic.Selection().SelectedRows;
        FLogic.SetSelection(FLogic.Device(), FLogic.DeviceGroup(), FLogic.Group(), inputs);
    }
    found->second->popup(globalPos);
}

void TMainForm::SetRefreshTimer(bool active)
{
    if (active) {
        // Read at each start, so a period changed in the settings meanwhile is used.
        FTimer->setInterval(std::max(1, AppSettings().updateperiod.load()));
        FTimer->start();
    } else
        FTimer->stop();
}

// Forced, so the table is filled anew although the node is the same. The row selection does not
// survive this.
void TMainForm::ReselectNode() { SelectNode(FTree->currentItem(), true); }

void TMainForm::Tick()
{
    // A progress window means a long job runs (its window lets events in):
    // the tick waits for the next one.
    if (ProgressShown())
        return;
    // The logic only says what to do and the window does it. Closing comes last, because
    // closeEvent stops this timer and destroys the logic.
    const TTickResult result = FLogic.Tick(FHidden);
    if (result.HideWindow)
        HideToTray();
    if (result.RedrawRows)
        RefreshVisibleRows();
    if (result.CloseWindow)
        close();
}

// Refreshes only the rows on screen: with 500 tags and 19 rows in view, 19 are redrawn on each
// tick.
void TMainForm::RefreshVisibleRows()
{
    if (TDevice* device = FLogic.Device()) {
        const bool connected = device->Connected();
        FConnectionShape->setStyleSheet(connected ? "background: lime; border: 1px solid lime;"
                                                  : "background: red; border: 1px solid red;");
        FConnectionLabel->setText(QString::fromUtf8(connected ? "Есть связь с устройством" : "Нет связи с устройством"));
    }
    const int rows = FModel->rowCount();
    if (rows == 0) {
        // The pair -1, -1 marks that no rows were refreshed, as opposed to 0, 0 for the first row
        // alone.
        FLastRefreshed = {-1, -1};
        return;
    }
    const int first = std::max(0, FList->rowAt(0));
    // rowAt gives -1 when the last pixel lies below the final row, as in a short list; the last
    // row is then the end of the range.
    int last = FList->rowAt(FList->viewport()->height() - 1);
    if (last < 0)
        last = rows - 1;
    FLastRefreshed = {first, last};
    FModel->RefreshRows(first, last);
}

// Without a tray icon a hidden window could not be brought back by the user, so it is minimised
// instead.
void TMainForm::HideToTray()
{
    if (FTrayIcon)
        hide();
    else
        showMinimized();
}

void TMainForm::ShowFromTray()
{
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::hideEvent(QHideEvent* event)
{
    // Kept for Tick, which passes it to the logic so that the answer can depend on whether the
    // window is hidden.
    FHidden = true;
    QMainWindow::hideEvent(event);
}

void TMainForm::showEvent(QShowEvent* event)
{
    FHidden = false;
    QMainWindow::showEvent(event);
}

// Unless the close is forced, the logic decides: refuse, hide instead, ask about unsaved changes,
// or let the window go. Whatever is not turned down above ends in the shutdown below.
void TMainForm::closeEvent(QCloseEvent* event)
{
    if (!FForceClose) {
        switch (FLogic.CloseQuery(ProgressShown())) {
        case TCloseAnswer::Refuse:
            event->ignore();
            return;
        case TCloseAnswer::Hide:
            event->ignore();
            HideToTray();
            return;
        case TCloseAnswer::AskToSave:
            // False means that the user did not agree to go on; the event is then ignored and
            // nothing has been shut down yet.
            if (!QuerySaveChanges()) {
                event->ignore();
                return;
            }
            break;
        }
    }
    event->accept();
    // The host goes first, so that OPC clients no longer reach the logic while it is being
    // destroyed; the timer is stopped before Destroy for the same reason. FDestroyed tells the
    // destructor that the work is done.
    if (EngineHost() == &FLogic)
        SetEngineHost(nullptr);
    if (!FDestroyed) {
        FDestroyed = true;
        FTimer->stop();
        FLogic.Destroy();
    }
    // Not quit(): that asks every window again and may be refused, leaving
    // the program running with no window.
    QCoreApplication::exit(0);
}

// One handler for the actions that copy a value and those that copy a path: polling decides which
// it is. While it runs the value of the current row is copied, otherwise the tag's full name.
void TMainForm::CopyValueOrPath()
{
    const QModelIndex current = FList->currentIndex();
    const TTag* tag = FLogic.Device() && current.isValid() ? FModel->TagAt(current.row()) : nullptr;
    if (!tag)
        return;
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(FLogic.Running() ? tag->ValueAsString() : std::string(tag->FullName())));
}

// Also the handler of the edit commands in the menu and the popup, so these follow the same choice
// between writing a value and opening the editor.
void TMainForm::ListDoubleClicked()
{
    TDevice* device = FLogic.Device();
    const QModelIndex current = FList->currentIndex();
    TTag* tag = current.isValid() ? FModel->TagAt(current.row()) : nullptr;
    // While polling runs a double click writes a value by hand, unless OPC
    // clients own the (real) device; else it shows the editor.
    if (FLogic.Running() && FLogic.CommandState()["WriteTagMenuItem"].Enabled) {
        WriteTagCommand();
        return;
    }
    // The editor opens in a read-only configuration too and is told so by its last argument. Only
    // a true result marks the configuration as changed.
    if (device && tag && ConfigEditors().EditTag && ConfigEditors().EditTag(this, *device, *tag, FLogic.IsReadOnly()))
        AfterEdit();
}

// The common end of an edit that leaves the tree's nodes as they are. It refills the table but not
// the tree, so an edit that adds, removes or renames nodes needs BuildTree or one of the node
// refreshes.
void TMainForm::AfterEdit()
{
    FLogic.SetConfigChanged(true);
    UpdateTitle();
    ReselectNode();
}

void TMainForm::ShowTag(TTag* tag)
{
    QTreeWidgetItem* item = tag ? ItemOf(tag->Group()) : nullptr;
    if (!item)
        return;
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        parent->setExpanded(true);
    FTree->scrollToItem(item);
    // Has to come before the search for the row, for it fills the table with the tags of the
    // group. Forced, so the rows are current even if the group was selected already.
    SelectNode(item, true);
    for (int row = 0; row < FModel->rowCount(); ++row)
        if (FModel->TagAt(row) == tag) {
            // Explicit: the keys still held (Ctrl+G) must not toggle the row.
            FList->selectionModel()->setCurrentIndex(FModel->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                                 QItemSelectionModel::Rows);
            FList->scrollTo(FModel->index(row, 0));
            // With a row selected, the focus also makes eventFilter direct the commands to the
            // list.
            FList->setFocus();
            break;
        }
    showNormal();
    raise();
}

void TMainForm::TreeDoubleClicked() { FCommands->TreeDoubleClicked(); }

void TMainForm::ShowColumnsDialog()
{
    TColumnsViewForm dialog(this);
    // The dialog works on a copy of the settings, so cancelling it leaves the shown columns
    // untouched.
    dialog.Sett().Assign(AppViewSettings());
    // Running is checked after the dialog closes, as polling may have started while it was open;
    // the choice is then dropped like a cancelled one.
    if (ExecRegistered(dialog) != QDialog::Accepted || FLogic.Running())
        return;
    AppViewSettings().Assign(dialog.Sett());
    AppViewSettings().SaveSettings(GetViewFileName());
    ReselectNode();
}

} // namespace quarn
