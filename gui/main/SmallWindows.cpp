/*
 * Builds several small dialogs in code: program statistics, product version and links, a frequency
 * control for one device, devices grouped by channel, and a list of found tags. Text and state
 * logic sits in free functions and in TPR6100Control and TDevicesByChannelModel; the forms lay out
 * widgets, pass user input on and redraw. In the channel dialog the model has to be loaded or
 * changed first and shown afterwards, because the rows on screen are matched to its vectors by
 * index.
 */
#include "gui/main/SmallWindows.h"

#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/Tag.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AboutLinks.h"
#include "foundation/VersionInfo.h"
#include "gui/main/WindowedApplication.h"
#include "opc/BaseOpcServer.h"
#include "platform/Clock.h"
#include "platform/Formats.h"
#include "platform/TextCase.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace quarn {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::string Format(const char* format, int64_t value)
{
    // The format must hold exactly one %lld, which the cast below matches whatever type int64_t
    // is. snprintf cuts a longer text at 159 bytes, and a Cyrillic letter takes two bytes in
    // UTF-8, so a long caption uses the buffer up twice as fast as it looks.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, static_cast<long long>(value));
    return buffer;
}

uint64_t NowMs() { return SystemClock::Instance().TickCount64(); }

// "Порт" sorts by number; an empty or non-numeric text counts as 0.
int64_t PortNumber(const std::string& text)
{
    int64_t value = 0;
    return TryStrToInt64(text, value) ? value : 0;
}

} // namespace

// Splits by remainders: 93784 seconds are 1 day with 7384 left, which gives 2 hours, 3 minutes and
// 4 seconds, "1 д. 2 ч. 3 м. 4 с.". A negative time counts as 0.
std::string FormatWorkTime(int64_t seconds)
{
    seconds = std::max<int64_t>(0, seconds);
    const int64_t days = seconds / 86400;
    const int64_t hours = seconds % 86400 / 3600;
    const int64_t minutes = seconds % 3600 / 60;
    return std::to_string(days) + " д. " + std::to_string(hours) + " ч. " + std::to_string(minutes) + " м. " +
           std::to_string(seconds % 60) + " с.";
}

// Without a configuration the three counts are 0 and the other lines stay as they are. The number
// of lines must not exceed the labels of TStatisticForm, which GetStatistic indexes without a
// check.
std::vector<std::string> StatisticLines(TConfiguration* configuration, int32_t clients, TDateTime startTime,
                                        int64_t workSeconds)
{
    const int64_t devices = configuration ? configuration->Devices().UnhiddenDeviceCount() : 0;
    const int64_t channels = configuration ? configuration->Channels().Count() : 0;
    const int64_t tags = configuration ? configuration->Devices().AllTAgsCount() : 0;
    return {Format("Количество устройств: %lld", devices),
            Format("Количество каналов: %lld", channels),
            Format("Количество тегов (включая системные): %lld", tags),
            "Время запуска: " + DateTimeToStr(startTime),
            "Время работы: " + FormatWorkTime(workSeconds),
            Format("Количество подключенных OPC клиентов: %lld", clients)};
}

// The start time and the work time both count from the construction of the form, not from the
// moment it is shown.
TStatisticForm::TStatisticForm(QWidget* parent, TConfiguration* configuration)
    : QDialog(parent), FConfiguration(configuration), FAppStartTime(Now()), FStartWorkTime(NowMs())
{
    setObjectName("StatisticForm");
    setWindowTitle(QString::fromUtf8("Статистика"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 6; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QString("Label%1").arg(i + 1));
        layout->addWidget(label);
        FLabels.push_back(label);
    }
    FTimer = new QTimer(this);
    FTimer->setObjectName("UpdateTimer");
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, [this] { GetStatistic(); });
    // The labels need their texts before sizeHint is asked, or the minimum width would be measured
    // on empty ones. The extra 60 pixels leave room for values that grow.
    GetStatistic();
    setMinimumWidth(sizeHint().width() + 60);
}

void TStatisticForm::GetStatistic()
{
    const int64_t seconds = static_cast<int64_t>((NowMs() - FStartWorkTime) / 1000);
    const std::vector<std::string> lines = StatisticLines(FConfiguration, ConnectedClientsCount(), FAppStartTime, seconds);
    for (size_t i = 0; i < lines.size(); ++i)
        FLabels[i]->setText(Q(lines[i]));
}

void TStatisticForm::showEvent(QShowEvent* event)
{
    // Refreshes before the window appears, since the timer fires for the first time only a second
    // later. hideEvent stops the timer, so nothing is counted while the form is hidden.
    GetStatistic();
    FTimer->start();
    QDialog::showEvent(event);
}

void TStatisticForm::hideEvent(QHideEvent* event)
{
    FTimer->stop();
    QDialog::hideEvent(event);
}

// Version data that is missing or raises an error must not keep the dialog from opening: both
// cases end in kApplicationTitle.
std::string AboutCaption()
{
    try {
        const std::string name = VersionInfo().ProductName();
        if (!name.empty())
            return name;
    } catch (const std::exception&) {
    }
    return kApplicationTitle;
}

std::string AboutVersionLine()
{
    try {
        const std::string version = VersionInfo().FileVersion();
        if (!version.empty())
            return "Версия продукта: " + version;
    } catch (const std::exception&) {
    }
    return "Версия продукта: неизвестна";
}

std::string LinkText(const std::string& text, const std::string& address)
{
    // The label shows rich text, so the text is escaped even without a link. toHtmlEscaped also
    // replaces double quotes, which keeps an address from ending the href attribute early.
    const std::string shown = Q(text).toHtmlEscaped().toStdString();
    if (address.empty())
        return shown;
    return "<a href=\"" + Q(address).toHtmlEscaped().toStdString() + "\">" + shown + "</a>";
}

TVersionForm::TVersionForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("VersionForm");
    setWindowTitle(Q(AboutCaption()));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("Image1");
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    top->addWidget(icon);
    auto* version = new QLabel(Q(AboutVersionLine()), this);
    version->setObjectName("Label1");
    top->addWidget(version, 1);
    layout->addLayout(top);
    // Addresses are settings; the shell (xdg-open) opens a link.
    const auto link = [this, layout](const char* name, const std::string& text, const std::string& address) {
        auto* label = new QLabel(Q(LinkText(text, address)), this);
        label->setObjectName(name);
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(!address.empty());
        label->setTextInteractionFlags(address.empty() ? Qt::NoTextInteraction : Qt::TextBrowserInteraction);
        // Nothing to show: no empty line in the box either.
        label->setVisible(!text.empty());
        layout->addWidget(label);
    };
    const std::string mail = AboutLinks().supportemail.get();
    // An empty address has to stay empty: "mailto:" alone would count as an address in LinkText
    // and make a link.
    link("Label3", mail.empty() ? "" : mail, mail.empty() ? "" : "mailto:" + mail);
    const std::string site = AboutLinks().supportsite.get();
    link("Label4", site, site);
    auto* mqtt = new QLabel(QString::fromUtf8("Домашняя страница библиотеки MQTT протокола:"), this);
    mqtt->setObjectName("Label5");
    layout->addWidget(mqtt);
    const std::string library = AboutLinks().mqttlibrarysite.get();
    mqtt->setVisible(!library.empty()); // it introduces the link below
    link("Label6", library, library);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("BitBtn1");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ok);
    layout->addLayout(bottom);
}

// Gives the text the edit starts with. A missing tag, or a value that raises an error when read as
// a number, gives an empty text instead of an exception.
std::string TPR6100Control::FrequencyText() const
{
    const TTag* tag = FDevice.FreqTag();
    if (!tag)
        return {};
    try {
        return FloatToStr(tag->Value().AsDouble(), 8);
    } catch (const std::exception&) {
        return {};
    }
}

// Used both for the red mark in the form and by Start, so the two agree on what is a frequency. A
// comma is refused before parsing, so "50,5" fails whatever TryStrToFloat makes of it; isfinite
// drops infinity and NaN.
bool TPR6100Control::FrequencyValid(const std::string& text)
{
    double value = 0;
    return text.find(',') == std::string::npos && TryStrToFloat(text, value) && std::isfinite(value);
}

bool TPR6100Control::Start(const std::string& frequency)
{
    double value = 0;
    // Text and tags are checked before the first write, so a missing start tag cannot leave a new
    // frequency written without the start command.
    if (!FrequencyValid(frequency) || !TryStrToFloat(frequency, value) || !FDevice.FreqTag() || !FDevice.StartTag())
        return false;
    // The frequency first: the converter starts at the new one.
    FDevice.FreqTag()->SetWriteValue(Variant(static_cast<float>(value)));
    FDevice.StartTag()->SetWriteValue(Variant(true));
    return true;
}

void TPR6100Control::Stop()
{
    if (FDevice.StartTag())
        FDevice.StartTag()->SetWriteValue(Variant(false));
}

TPR6100ControlForm::TPR6100ControlForm(QWidget* parent, TProstarPR6100& device) : QDialog(parent), FControl(device)
{
    setObjectName("PR6100ControlForm");
    setWindowTitle("PR6100");
    setMinimumWidth(300);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QString::fromUtf8("Частота, гц"), this));
    FFreqEdit = new QLineEdit(Q(FControl.FrequencyText()), this);
    FFreqEdit->setObjectName("FreqEdit");
    row->addWidget(FFreqEdit);
    layout->addLayout(row);
    // Start refuses a frequency that is no number: the reason stands under it.
    auto* reason = new QLabel(this);
    reason->setObjectName("FreqEditReason");
    reason->setStyleSheet("QLabel { color: #c00000; }");
    reason->hide();
    layout->addWidget(reason);
    // The edit got its text before this connection, so an empty starting text is not marked red
    // until the text changes.
    connect(FFreqEdit, &QLineEdit::textChanged, this, [this, reason](const QString& text) {
        const bool valid = TPR6100Control::FrequencyValid(text.toStdString());
        FFreqEdit->setStyleSheet(valid ? QString() : "QLineEdit { background: red; }");
        reason->setText(valid ? QString() : "'" + text + "' is not a valid floating point value");
        reason->setVisible(!valid);
    });
    auto* buttons = new QHBoxLayout;
    auto* start = new QPushButton(QString::fromUtf8("Старт"), this);
    start->setObjectName("StartButton");
    auto* stop = new QPushButton(QString::fromUtf8("Стоп"), this);
    stop->setObjectName("StopButton");
    buttons->addWidget(start);
    buttons->addWidget(stop);
    layout->addLayout(buttons);
    // The button stays enabled with an invalid text; Start checks it again and writes nothing
    // then.
    connect(start, &QPushButton::clicked, this, [this] { FControl.Start(FFreqEdit->text().toStdString()); });
    connect(stop, &QPushButton::clicked, this, [this] { FControl.Stop(); });
}

// The order name, address, port is that of the columns in ChannelsView and of the indexes used in
// Sort, so the three must change together. Each cast relies on ChannelType naming the real class.
// A serial channel has no port, a server channel no address, and other types leave both empty.
std::vector<std::string> ChannelRowTexts(const TChannel& channel)
{
    std::string address, port;
    switch (channel.ChannelType()) {
    case ctSerial:
        address = static_cast<const TSerialChannel&>(channel).PortName();
        break;
    case ctEthernet:
        address = static_cast<const TEthernetChannel&>(channel).Host();
        port = std::to_string(static_cast<const TEthernetChannel&>(channel).Port());
        break;
    case ctSNMP:
        address = static_cast<const TSNMPChannel&>(channel).Host();
        port = std::to_string(static_cast<const TSNMPChannel&>(channel).Port());
        break;
    case ctEthernetServer:
        port = std::to_string(static_cast<const TEthernetServerChannel&>(channel).Port());
        break;
    default:
        break;
    }
    return {channel.Name(), address, port};
}

std::vector<std::string> DeviceRowTexts(const TDevice& device)
{
    return {device.Name(), device.GetDeviceTypeString(), device.Description(), device.FullName()};
}

// The selection is kept as a unique number and not as a row, so it survives a reload or a new sort
// order. The answer is -1 if that channel is not in the list.
int TDevicesByChannelModel::ChosenRow() const
{
    for (size_t i = 0; i < FChannels.size(); ++i)
        if (FChannels[i]->UniqueNumber() == FSelectedChannel)
            return static_cast<int>(i);
    return -1;
}

// Takes the channels in configuration order each time and sorts that fresh list. FDevices is left
// alone, so callers that change the selection fill it themselves.
void TDevicesByChannelModel::Reload()
{
    FChannels.clear();
    if (FConfiguration)
        for (int i = 0; i < FConfiguration->Channels().Count(); ++i)
            FChannels.push_back(FConfiguration->Channels().GetChannel(i));
    if (FSorted)
        Sort();
}

void TDevicesByChannelModel::FillChannels()
{
    Reload();
    // A chosen channel that has gone from the configuration clears the selection and its devices,
    // which would otherwise stay listed.
    if (ChosenRow() < 0) {
        FSelectedChannel = TGUID{};
        FDevices.clear();
    } else
        FillDevices();
}

void TDevicesByChannelModel::ChooseChannel(int row)
{
    // The channels as they are now: a list replaced without a notice
    // leaves no stale channel behind.
    Reload();
    // A row outside the reloaded list, such as -1, keeps the earlier selection and its devices.
    if (row < 0 || row >= static_cast<int>(FChannels.size()))
        return;
    FSelectedChannel = FChannels[static_cast<size_t>(row)]->UniqueNumber();
    FillDevices();
}

void TDevicesByChannelModel::FillDevices()
{
    FDevices.clear();
    if (!FConfiguration || ChosenRow() < 0)
        return;
    // This list ends with the function while FDevices keeps the pointers taken from it, so it must
    // not delete the devices.
    TDevicesList devices(false);
    FConfiguration->GetDevicesByChannel(FSelectedChannel, devices);
    for (int i = 0; i < devices.Count(); ++i)
        FDevices.push_back(devices.GetDevice(i));
}

void TDevicesByChannelModel::SortBy(int column)
{
    FEditColIndex = column;
    // The direction flips at each call, also when the column is a different one. FSorted then
    // makes each later Reload sort as well.
    FDescOrder = !FDescOrder;
    FSorted = true;
    Reload();
}

void TDevicesByChannelModel::Sort()
{
    const int column = FEditColIndex;
    const auto less = [column](TChannel* a, TChannel* b) {
        const std::vector<std::string> x = ChannelRowTexts(*a), y = ChannelRowTexts(*b);
        // Ports compare as numbers: 502 comes before 1024, while as text "1024" would be first.
        // Names and addresses ignore case. For another column nothing is less than anything else,
        // so the order stays as it was.
        if (column == 2)
            return PortNumber(x[2]) < PortNumber(y[2]);
        if (column == 0 || column == 1)
            return FoldCase(x[static_cast<size_t>(column)]) < FoldCase(y[static_cast<size_t>(column)]);
        return false;
    };
    // Descending order swaps the arguments instead of negating the result: a negated less would
    // call equal rows less than each other, which stable_sort does not allow. Equal rows keep
    // their configuration order in both directions.
    std::stable_sort(FChannels.begin(), FChannels.end(),
                     [&](TChannel* a, TChannel* b) { return FDescOrder ? less(b, a) : less(a, b); });
}

TDevicesToChannelsBindsForm::TDevicesToChannelsBindsForm(QWidget* parent, TConfiguration* configuration)
    : QDialog(parent), FModel(configuration)
{
    setObjectName("DevicesToChannelsBindsForm");
    setWindowTitle(QString::fromUtf8("Устройства по каналам"));
    setModal(false);
    resize(760, 420);
    auto* layout = new QHBoxLayout(this);
    FChannelsView = new QTreeWidget(this);
    FChannelsView->setObjectName("ChannelsView");
    FChannelsView->setRootIsDecorated(false);
    FChannelsView->setHeaderLabels({QString::fromUtf8("Название"), QString::fromUtf8("IP адрес (COM)"),
                                    QString::fromUtf8("Порт")});
    // The header reports sectionClicked only for clickable sections, and the sorting below depends
    // on that signal.
    FChannelsView->header()->setSectionsClickable(true);
    FDevicesView = new QTreeWidget(this);
    FDevicesView->setObjectName("DevicesListView");
    FDevicesView->setRootIsDecorated(false);
    FDevicesView->setHeaderLabels({QString::fromUtf8("Устройство"), QString::fromUtf8("Тип"),
                                   QString::fromUtf8("Описание"), "FullName"});
    layout->addWidget(FChannelsView, 2);
    layout->addWidget(FDevicesView, 3);
    connect(FChannelsView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        FModel.ChooseChannel(FChannelsView->indexOfTopLevelItem(item));
        ShowDevices();
    });
    connect(FChannelsView->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        FModel.SortBy(column);
        ShowChannels();
    });
    connect(FDevicesView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const int row = FDevicesView->indexOfTopLevelItem(item);
        // ShowObject may be unset, and the row is checked against the model because it comes from
        // the view.
        if (ShowObject && row >= 0 && row < static_cast<int>(FModel.Devices().size()))
            ShowObject(FModel.Devices()[static_cast<size_t>(row)]);
    });
    FModel.FillChannels();
    ShowChannels();
}

void TDevicesToChannelsBindsForm::ShowChannels()
{
    FChannelsView->clear();
    for (TChannel* channel : FModel.Channels()) {
        QStringList texts;
        for (const std::string& text : ChannelRowTexts(*channel))
            texts << Q(text);
        new QTreeWidgetItem(FChannelsView, texts);
    }
    // Clearing the view dropped its current item, so it is set again from the model. This does not
    // emit itemClicked, hence ChooseChannel is not entered from here.
    if (const int row = FModel.ChosenRow(); row >= 0)
        FChannelsView->setCurrentItem(FChannelsView->topLevelItem(row));
    ShowDevices();
}

void TDevicesToChannelsBindsForm::ShowDevices()
{
    FDevicesView->clear();
    for (TDevice* device : FModel.Devices()) {
        QStringList texts;
        for (const std::string& text : DeviceRowTexts(*device))
            texts << Q(text);
        new QTreeWidgetItem(FDevicesView, texts);
    }
}

TTagsListForm::TTagsListForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("TagsListForm");
    setWindowTitle(QString::fromUtf8("Список тегов"));
    setModal(false);
    resize(560, 360);
    auto* layout = new QVBoxLayout(this);
    FView = new QTreeWidget(this);
    FView->setObjectName("TagsListView");
    FView->setRootIsDecorated(false);
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->setHeaderLabels({QString::fromUtf8("Тег"), QString::fromUtf8("Полный путь")});
    FView->setColumnWidth(0, 150);
    FView->header()->setStretchLastSection(true);
    FView->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* go = new QAction(QString::fromUtf8("Перейти к тегу"), FView);
    go->setObjectName("N1");
    go->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    // Ctrl+G works while the list or a child of it has the focus, not in the whole application.
    go->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FView->addAction(go);
    connect(go, &QAction::triggered, this, [this] { GoToTag(); });
    connect(FView, &QTreeWidget::itemDoubleClicked, this, [this] { GoToTag(); });
    layout->addWidget(FView);
}

void TTagsListForm::Fill(const std::vector<std::pair<std::string, std::string>>& hits)
{
    FView->clear();
    for (const auto& [name, fullName] : hits)
        new QTreeWidgetItem(FView, {Q(name), Q(fullName)});
    // With the first hit current, the action has a tag to go to before the user selects a row.
    if (FView->topLevelItemCount() > 0)
        FView->setCurrentItem(FView->topLevelItem(0));
}

void TTagsListForm::GoToTag()
{
    const QTreeWidgetItem* item = FView->currentItem();
    // The tag is looked up at the moment of use by the full path in column 1, as the rows hold
    // texts and no pointers. A tag no longer found gives null, and the form stays open without
    // doing anything.
    TTag* tag = item && FindTag ? FindTag(item->text(1).toStdString()) : nullptr;
    if (!tag || !ShowTag)
        return;
    ShowTag(tag);
    close();
}

// Walks the tags of each device in turn and returns the first whose full name matches exactly,
// letter case included; null if there is none or no configuration.
TTag* FindTagByFullName(TConfiguration* configuration, const std::string& fullName)
{
    if (!configuration)
        return nullptr;
    for (int d = 0; d < configuration->Devices().Count(); ++d) {
        const TTagsList& tags = configuration->Devices().GetDevice(d)->Tags();
        for (int i = 0; i < tags.Count(); ++i)
            if (tags.GetItem(i)->FullName() == fullName)
                return tags.GetItem(i);
    }
    return nullptr;
}

} // namespace quarn
