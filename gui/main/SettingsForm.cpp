/*
 * Builds the settings dialog in code and ties its controls to FModel, which holds the state. A
 * control's signal passes the user's change to the model by the control's name, and Sync copies
 * the model's state back to the controls. FSyncing is set during that copy, so that the signals it
 * causes are not taken for user changes. FControls maps names to widgets and FReasons maps them to
 * the labels under number fields; the names must match those in the settings tables and the model.
 * Showing the dialog fills the model first, and the apply button calls its Apply.
 */
#include "gui/main/SettingsForm.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/InstanceLocks.h"
#include "gui/main/AutoRun.h"
#include "gui/main/DialogsControl.h"
#include "gui/main/ErrorBox.h"
#include "gui/main/VersionCheck.h"
#include "platform/Process.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Finds the caption and hint of a check box by its control name. Wrapping the name in a
// std::string makes the comparison one of text, not of addresses. An unknown name raises while the
// dialog is being built.
const TSettingCheck& CheckOf(const char* name)
{
    for (const TSettingCheck& check : SettingChecks())
        if (check.Control == std::string(name))
            return check;
    throw std::out_of_range(name);
}

const TSettingNumber& NumberOf(const char* name)
{
    for (const TSettingNumber& number : SettingNumbers())
        if (number.Control == std::string(name))
            return number;
    throw std::out_of_range(name);
}

} // namespace

// Binds the model's actions to the program's real functions. The two-argument constructor takes
// any other set, so the form can also run without them.
TSettingsActions ProgramSettingsActions(QWidget* parent)
{
    // This pointer turns null when the parent widget is destroyed, so a later update check gets
    // null and not a dangling address.
    QPointer<QWidget> owner(parent);
    TSettingsActions actions;
    actions.IsAutoRunSet = [] { return IsAutoRunSet("QUARN"); };
    actions.SetAutoRun = [](bool enable) { SetAutoRun(enable, "QUARN", ExecutablePath()); };
    actions.SetLogMaxSize = [](int64_t v) { SetLogMaxSize(v); };
    actions.SetLogDiskQuota = [](int64_t v) { SetLogDiskQuota(v); };
    actions.InitLogs = [] { InitLogs(); };
    actions.DoneLogs = [] { DoneLogs(); };
    actions.SaveAppSettings = [] { return SaveAppSettings(); };
    actions.IsServiceModeSet = [] { return IsServiceModeSet(); };
    actions.SetAppMode = [](TAppMode mode, uint32_t startType) { SetAppMode(mode, startType); };
    actions.ReadStartType = [] { return ReadServiceStartType(ServiceControl()); };
    actions.ServiceRunning = [] { return ServiceInstanceRunning(); };
    // The wait options are read at each command, so a change made through ServiceWaitOptions
    // counts for the next press. RunServiceCommand returns only after its wait, and the caller
    // waits with it.
    actions.ServiceCommand = [](bool start) {
        return RunServiceCommand(start, kServiceUnit, ServiceControl(), ServiceWaitOptions());
    };
    actions.CheckForUpdates = [owner] { CheckForUpdates(false, owner); };
    actions.ShowError = [](const std::string& caption, const std::string& text) { ShowErrorMessageBox(caption, text); };
    return actions;
}

TSettingsForm::TSettingsForm(QWidget* parent, TSettingsActions actions) : QDialog(parent), FModel(std::move(actions))
{
    Build();
}

TSettingsForm::TSettingsForm(QWidget* parent) : TSettingsForm(parent, ProgramSettingsActions(parent)) {}

// Creates the pages once, from the constructor. The local helpers check, number and combo register
// what they make in FControls, which is how Sync finds it later. The values are not set here: they
// come when the dialog is shown.
void TSettingsForm::Build()
{
    setObjectName("SettingsForm");
    setWindowTitle(QString::fromUtf8("Настройки"));
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl1");
    pages->tabBar()->setUsesScrollButtons(false); // all four captions in view
    layout->addWidget(pages);

    const auto check = [this](QWidget* parent, const char* name) {
        const TSettingCheck& setting = CheckOf(name);
        auto* box = new QCheckBox(QString::fromUtf8(setting.Caption), parent);
        box->setObjectName(name);
        if (*setting.Hint)
            box->setToolTip(QString::fromUtf8(setting.Hint));
        // setChecked in Sync also emits toggled, hence the FSyncing test. The lambda keeps the
        // name as a bare pointer, so callers must pass string literals or other text that outlives
        // the box.
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
            if (FSyncing)
                return;
            FModel.SetChecked(name, on);
            Sync();
        });
        FControls[name] = box;
        return box;
    };
    const auto number = [this](QWidget* parent, QFormLayout* form, const char* name) {
        const TSettingNumber& setting = NumberOf(name);
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(name);
        edit->setMaximumWidth(120);
        // textEdited comes only from the user's editing, not from setText, so this handler needs
        // no FSyncing test.
        connect(edit, &QLineEdit::textEdited, this, [this, name](const QString& text) {
            FModel.SetText(name, text.toStdString());
            Sync();
        });
        FControls[name] = edit;
        auto* label = new QLabel(QString::fromUtf8(setting.Caption), parent);
        // Tests the first character, so an empty hint sets no tooltip. The property keeps the
        // usual hint so that Sync can put it back after a refused entry's reason has replaced it.
        if (*setting.Hint) {
            label->setToolTip(QString::fromUtf8(setting.Hint));
            edit->setProperty("hint", QString::fromUtf8(setting.Hint));
        }
        form->addRow(label, edit);
        // Why an entry is refused, readable without hovering over it.
        auto* reason = new QLabel(parent);
        reason->setObjectName(QString::fromUtf8(name) + "Reason");
        // No word wrap: see FormView (a form layout and a wrapping label).
        reason->setStyleSheet("QLabel { color: #c00000; }");
        reason->hide();
        form->addRow(QString(), reason);
        FReasons[name] = reason;
        return edit;
    };
    const auto combo = [this](QWidget* parent, const char* name, const std::vector<std::string>& items) {
        auto* box = new QComboBox(parent);
        box->setObjectName(name);
        for (const std::string& item : items)
            box->addItem(Q(item));
        // Connected after the items are added, because the first item added already moves the
        // current index from -1 to 0 and would reach the model as a choice.
        connect(box, &QComboBox::currentIndexChanged, this, [this, name](int index) {
            if (FSyncing)
                return;
            FModel.SetIndex(name, index);
            Sync();
        });
        FControls[name] = box;
        return box;
    };
    // Adds a tab holding one captioned group and returns the group, which the caller fills with
    // its own layout. The stretch keeps the group at the top of a taller page.
    const auto page = [pages](const char* caption, const char* groupCaption) {
        auto* tab = new QWidget(pages);
        auto* tabLayout = new QVBoxLayout(tab);
        auto* group = new QGroupBox(QString::fromUtf8(groupCaption), tab);
        tabLayout->addWidget(group);
        tabLayout->addStretch();
        pages->addTab(tab, QString::fromUtf8(caption));
        return group;
    };

    // Логи
    QGroupBox* logs = page("Логи", " Протокол ");
    auto* logsLayout = new QVBoxLayout(logs);
    logsLayout->addWidget(check(logs, "EnableLogsBox"));
    auto* sizes = new QFormLayout;
    number(logs, sizes, "LogsSizeEdit");
    number(logs, sizes, "DiskQuotaEdit");
    logsLayout->addLayout(sizes);
    for (const char* name : {"SaveDataBox", "DisableWriteTagInfoCheckBox", "SaveMQTTBox"})
        logsLayout->addWidget(check(logs, name));

    // Настройки программы
    QGroupBox* behaviour = page("Настройки программы", " Поведение программы ");
    auto* behaviourLayout = new QVBoxLayout(behaviour);
    auto* modes = new QGroupBox(QString::fromUtf8(" Режимы работы "), behaviour);
    auto* modesLayout = new QVBoxLayout(modes);
    // Both radio buttons have modes as their parent, which makes them exclude each other; under
    // different parents both could be checked.
    auto* gui = new QRadioButton(QString::fromUtf8("Оконное приложение"), modes);
    gui->setObjectName("GUIModeRadioButton");
    FControls["GUIModeRadioButton"] = gui;
    modesLayout->addWidget(gui);
    auto* guiControls = new QVBoxLayout;
    guiControls->setContentsMargins(20, 0, 0, 0);
    auto* autoStart = new QCheckBox(QString::fromUtf8("Запускать приложение при старте Windows"), modes);
    autoStart->setObjectName("AutoStartCheckBox");
    FControls["AutoStartCheckBox"] = autoStart;
    connect(autoStart, &QCheckBox::toggled, this, [this](bool on) {
        if (!FSyncing)
            FModel.SetChecked("AutoStartCheckBox", on);
    });
    guiControls->addWidget(autoStart);
    guiControls->addWidget(check(modes, "HideAppCheckBox"));
    auto* period = new QFormLayout;
    number(modes, period, "UpdatePeriodEdit");
    guiControls->addLayout(period);
    modesLayout->addLayout(guiControls);
    auto* service = new QRadioButton(QString::fromUtf8("Системная служба"), modes);
    service->setObjectName("ServiceModeRadioButton");
    FControls["ServiceModeRadioButton"] = service;
    modesLayout->addWidget(service);
    auto* serviceRow = new QHBoxLayout;
    serviceRow->setContentsMargins(20, 0, 0, 0);
    serviceRow->addWidget(new QLabel(QString::fromUtf8("Запуск"), modes));
    serviceRow->addWidget(combo(modes, "StartModeComboBox", kStartModeItems));
    auto* start = new QPushButton(QString::fromUtf8("Старт"), modes);
    start->setObjectName("ServiceStartButton");
    auto* stop = new QPushButton(QString::fromUtf8("Стоп"), modes);
    stop->setObjectName("ServiceStopButton");
    FControls["ServiceStartButton"] = start;
    FControls["ServiceStopButton"] = stop;
    serviceRow->addWidget(start);
    serviceRow->addWidget(stop);
    serviceRow->addStretch();
    modesLayout->addLayout(serviceRow);
    behaviourLayout->addWidget(modes);
    behaviourLayout->addWidget(check(behaviour, "EnableChannelSwitchBox"));
    behaviourLayout->addWidget(check(behaviour, "EnableSwitchDevicePollCheckBox"));
    // One click makes two toggled signals, one from the button switched off and one from the
    // button switched on. Testing on passes just the new mode to the model, and Sync then shows
    // what the model made of it.
    connect(gui, &QRadioButton::toggled, this, [this](bool on) {
        if (!FSyncing && on) {
            FModel.ChooseMode(TAppMode::amGUI);
            Sync();
        }
    });
    connect(service, &QRadioButton::toggled, this, [this](bool on) {
        if (!FSyncing && on) {
            FModel.ChooseMode(TAppMode::amService);
            Sync();
        }
    });
    connect(start, &QPushButton::clicked, this, [this] {
        FModel.ServiceCommand(true);
        Sync();
    });
    connect(stop, &QPushButton::clicked, this, [this] {
        FModel.ServiceCommand(false);
        Sync();
    });

    // Поведение устройств
    QGroupBox* values = page("Поведение устройств", " Значения тегов");
    auto* valuesLayout = new QVBoxLayout(values);
    valuesLayout->addWidget(check(values, "ZeroValuesCheckBox"));
    auto* failRow = new QFormLayout;
    failRow->addRow(QString::fromUtf8("Значения тегов при отказе"), combo(values, "FailActionComboBox", kFailActionItems));
    valuesLayout->addLayout(failRow);

    // Обновление и ошибки
    QGroupBox* updates = page("Обновление и ошибки", " Обновление программы  и ошибки");
    auto* updatesLayout = new QVBoxLayout(updates);
    updatesLayout->addWidget(check(updates, "CheckUpdatesBox"));
    updatesLayout->addWidget(check(updates, "SendErrorsBox"));
    auto* checkNow = new QPushButton(QString::fromUtf8("Проверить обновления"), updates);
    checkNow->setObjectName("Button3");
    connect(checkNow, &QPushButton::clicked, this, [this] { FModel.CheckForUpdates(); });
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(checkNow);
    checkRow->addStretch();
    updatesLayout->addLayout(checkRow);

    auto* apply = new QPushButton(QString::fromUtf8("Применить"), this);
    apply->setObjectName("Button2");
    apply->setDefault(true); // Enter applies
    FControls["Button2"] = apply;
    connect(apply, &QPushButton::clicked, this, [this] {
        FModel.Apply();
        Sync();
    });
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(apply);
    layout->addLayout(bottom);
}

// Looks a control up by its name and gives null for a name not registered, so callers must test
// the result.
QWidget* TSettingsForm::Named(const std::string& name) const
{
    const auto found = FControls.find(name);
    return found == FControls.end() ? nullptr : found->second;
}

void TSettingsForm::showEvent(QShowEvent* event)
{
    // Fill comes before Sync, or the controls would show the model's former values; both run
    // before the base class handles the event.
    FModel.Fill();
    Sync();
    QDialog::showEvent(event);
    // The pages take the keys first, as in the program's other dialogs.
    if (auto* pages = findChild<QTabWidget*>("PageControl1"))
        pages->setFocus();
}

void TSettingsForm::Sync()
{
    FSyncing = true;
    // Enabled first: a control that loses its enabling hands the focus on
    // to one that is usable already ("Старт" to "Стоп").
    for (const auto& [name, widget] : FControls)
        try {
            // Control raises out_of_range for a name the model does not know. Such a widget keeps
            // its present state, and the second loop skips it for the same reason.
            if (FModel.Control(name).Enabled)
                widget->setEnabled(true);
        } catch (const std::out_of_range&) {
        }
    for (const auto& [name, widget] : FControls) {
        const TSettingsControl* control = nullptr;
        try {
            control = &FModel.Control(name);
        } catch (const std::out_of_range&) {
            continue;
        }
        widget->setEnabled(control->Enabled);
        // The order of the two mode buttons does not matter here. The checked button of an
        // exclusive group ignores setChecked(false) and goes out when the other is set to true.
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            box->setChecked(control->Checked);
        else if (auto* radio = qobject_cast<QRadioButton*>(widget))
            radio->setChecked(control->Checked);
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setCurrentIndex(control->Index);
        else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // Setting the text moves the cursor to the end, so equal text is left alone; otherwise
            // each keystroke, which runs Sync, would throw the cursor out of the middle of a
            // number.
            if (edit->text().toStdString() != control->Text)
                edit->setText(Q(control->Text));
            // Red with a yellow font and the reason as the hint, as in the device windows.
            edit->setStyleSheet(control->Red ? "QLineEdit { background: red; color: yellow; }" : QString());
            edit->setToolTip(control->Red ? Q(control->Hint) : edit->property("hint").toString());
            if (const auto reason = FReasons.find(name); reason != FReasons.end()) {
                reason->second->setText(control->Red ? Q(control->Hint) : QString());
                reason->second->setVisible(control->Red);
            }
        }
    }
    FSyncing = false;
}

// Makes a new form on the stack for each call, so no control state is left from an earlier one,
// and the form is destroyed once ExecRegistered returns.
void ShowSettingsDialog(QWidget* owner)
{
    TSettingsForm form(owner);
    ExecRegistered(form);
}

} // namespace quarn
