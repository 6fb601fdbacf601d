// The windows at their default sizes, read as a user reads them: list
// captions, the run-mode quality and time and dialog titles whole, the
// tree's captions in view when a configuration opens whole up to 30% of
// the window and the longer ones in reach of its scroll bar; Qt's own texts
// in Russian; the update check tells why it cannot run.
#include "drivers/modbus/ModbusDriver.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "engine/Tag.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/main/ConfigFiles.h"
#include "gui/main/MainForm.h"
#include "gui/main/MainFormCommands.h"
#include "gui/main/RowsModel.h"
#include "gui/main/VersionCheck.h"
#include "gui/main/WindowedApplication.h"
#include "platform/opc/OpcConstants.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <gtest/gtest.h>

namespace quarn {

namespace {

// An offscreen screen of 1280x1024, the smallest the windows are made for.
std::string ScreenOf1280x1024(const test::TempDir& folder)
{
    const std::string path = folder.File("screen.json");
    std::ofstream(path) << R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 1280, "height": 1024,
        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    return "offscreen:configfile=" + path;
}

class ReadableWindowsTest : public ::testing::Test {
protected:
    ReadableWindowsTest()
        : FPlatform("QT_QPA_PLATFORM", ScreenOf1280x1024(FFolder)), FQueue(CreateMainThreadQueue()), FApplication(FQueue),
          FState(FQueue)
    {
        SetStartedByCOM(false);
        AppSettings().checkupdate = false;
        FState.SetEngine(&FConfig);
        auto* plant = new TDeviceGroup;
        plant->SetName("Котельная №1 и насосная станция");
        FConfig.GroupsList().Add(plant);
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName("Котёл водогрейный");
        device->SetDescription("газовый, 2 МВт, второй контур");
        device->SetOwner(plant);
        auto* group = new TGroup;
        group->SetName("Параметры");
        device->Groups().Add(group);
        for (const char* name : {"Температура", "Давление"}) {
            std::unique_ptr<TTag> tag = device->CreateTag();
            tag->SetName(name);
            tag->SetGroup(group);
            tag->SetvType(VT_R8);
            device->AddTag(tag.release());
        }
        FDevice = device.get();
        FConfig.Devices().Add(device.release());
        FDevice->UpdateTagsNames();
    }

    test::TAppLogCapture FLog;
    test::TempDir FFolder;
    test::ScopedEnv FPlatform;
    TMainThreadQueue& FQueue;
    TWindowedApplication FApplication;
    TConfiguration FConfig;
    TAppState FState;
    TDevice* FDevice = nullptr;
};

// How wide a text is in Widget's font.
int TextWidth(const QWidget& widget, const QString& text) { return widget.fontMetrics().horizontalAdvance(text); }

// Every column of the list lies in view and shows its entries whole or
// wrapped ("Тип", one word, whole), one with no entry is as wide as its
// caption and a device row takes Lines lines at most.
void ExpectEveryEntryReadable(TMainForm& form, int lines)
{
    QTableView* list = form.List();
    const TRowsModel& model = *form.Model();
    const int right = list->viewport()->width();
    int oneLine = 0; // a cell of one line: "1" in the ID column
    for (int column = 0; column < model.columnCount(); ++column) {
        const std::string caption = model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
        EXPECT_LE(list->columnViewportPosition(column) + list->columnWidth(column), right) << caption << " in view";
        bool empty = true;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString text = model.index(row, column).data().toString();
            empty = empty && text.isEmpty();
            const bool whole = TextWidth(*list, text) < list->columnWidth(column);
            const bool wrapped = list->rowHeight(row) >= 2 * list->fontMetrics().height();
            EXPECT_TRUE(whole || wrapped) << caption << ", row " << row << ": " << text.toStdString();
            if (caption == "Тип" && !text.contains(' ')) {
                EXPECT_TRUE(whole) << "a word cannot wrap: " << text.toStdString();
            }
        }
        if (empty) {
            EXPECT_EQ(list->columnWidth(column), list->horizontalHeader()->sectionSizeHint(column))
                << caption << " has no entry";
        }
        if (caption == "ID" && model.index(0, column).data().toString() == "1")
            oneLine = list->sizeHintForIndex(model.index(0, column)).height();
    }
    ASSERT_GT(oneLine, 0);
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_LT(list->rowHeight(row), oneLine + lines * list->fontMetrics().lineSpacing())
            << "row " << row << " takes more than " << lines << " lines";
}

// The user drags the handle between the splitter's panes until the first
// is Width wide.
void DragSplitter(QSplitter& splitter, int width)
{
    QSplitterHandle* handle = splitter.handle(1);
    const QPoint from = handle->mapToGlobal(handle->rect().center());
    const QPoint to = from + QPoint(width - splitter.sizes()[0], 0);
    const auto send = [handle](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, handle->mapFromGlobal(at), at, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace

TEST_F(ReadableWindowsTest, AtItsOwnSizeTheWindowShowsCaptionsQualityAndTimeWhole)
{
    TMainForm form(FState, &FConfig);
    form.show();
    form.Setup(false);
    QApplication::processEvents();
    // The captions in view as the configuration opens (the device group's
    // among them, not the device's in it) are whole: nothing to scroll.
    QTreeWidgetItem* item = form.ItemOf(FDevice);
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->parent()->isExpanded());
    EXPECT_EQ(form.Tree()->horizontalScrollBar()->maximum(), 0) << item->parent()->text(0).toStdString();
    // The deepest device caption, longer than the pane, is in reach of the
    // tree's scroll bar once its node is in view.
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        parent->setExpanded(true);
    QApplication::processEvents();
    const int deviceDepth = 2;
    EXPECT_GE(form.Tree()->viewport()->width() + form.Tree()->horizontalScrollBar()->maximum(),
              form.Tree()->indentation() * (deviceDepth + 1) + TextWidth(*form.Tree(), item->text(0)))
        << item->text(0).toStdString();

    form.SelectNode(item, true);
    form.Logic().StartCommand();
    FDevice->Tags().GetItem(0)->SetValue(Variant(74.5));
    FDevice->Tags().GetItem(0)->SetQuality(OPC_QUALITY_COMM_FAILURE);
    form.RefreshVisibleRows();
    QApplication::processEvents();
    QTableView* list = form.List();
    const int right = list->viewport()->width();
    for (int column = 0; column < form.Model()->columnCount(); ++column) {
        const std::string caption = form.Model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
        EXPECT_GE(list->columnWidth(column), list->horizontalHeader()->sectionSizeHint(column)) << caption;
        const std::string& property = form.Model()->ColumnAt(column)->PropertyName;
        if (property != "UpdateTimeAsString" && property != "QualityAsString")
            continue;
        const QString text = form.Model()->index(0, column).data().toString();
        ASSERT_FALSE(text.isEmpty()) << caption;
        EXPECT_GE(list->columnWidth(column), TextWidth(*list, text)) << caption << ": " << text.toStdString();
        // ...and it lies in view without scrolling.
        EXPECT_LE(list->columnViewportPosition(column) + list->columnWidth(column), right) << caption;
    }
    form.Logic().StopCommand();
    form.ForceClose();
}

// A configuration of many kinds of devices with long names opened after a
// small one: every column of the device list lies in view and shows its
// entries whole or wrapped, the empty ones no wider than their captions, so
// that a long name takes three lines at most. The tree's pane fits the
// captions in view as each configuration opens, from its start width to
// 30% of the window, unless the user dragged it: that width stays.
TEST_F(ReadableWindowsTest, TheDeviceListShowsEveryEntryAndThePaneFitsTheCaptionsInView)
{
    RegisterModbusDriver();
    const std::string small = FFolder.File("small.cfx");
    FConfig.SaveConfig(small);
    // The same devices in a closed folder and at the top, in view.
    std::string inFolder, atTop;
    const char* kinds[] = {"modbus", "simulation", "omni", "pr6100", "service"};
    for (int i = 0; i < 53; ++i) {
        std::string name = "Насосная станция второго подъёма номер " + std::to_string(i) + " резервный агрегат";
        while (name.size() < 120) // 80 letters, most of them two bytes
            name += " а";
        const std::string device = "<device type=\"" + std::string(kinds[i % 5]) + "\" name=\"" + name + "\"";
        inFolder += device + " owner=\"Цех\"/>";
        atTop += device + "/>";
    }
    const std::string large = FFolder.File("large.cfx");
    test::WriteFile(large, "<root><channels/><groups><group name=\"Цех\" parent=\"\"/></groups><devices>" + inFolder +
                               "</devices></root>");
    const std::string wide = FFolder.File("wide.cfx");
    test::WriteFile(wide, "<root><channels/><groups/><devices>" + atTop + "</devices></root>");

    TMainForm form(FState, &FConfig);
    form.show();
    form.Setup(false);
    QApplication::processEvents();
    auto* splitter = form.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    const int paneAtStart = splitter->sizes()[0];
    ASSERT_LT(paneAtStart, form.width() * 30 / 100) << "short captions";

    form.Commands().Files().OpenConfiguration(large, false);
    QApplication::processEvents();
    ASSERT_EQ(FConfig.Devices().Count(), 54);
    // From a short list (a device's tags: none), whose list has no scroll bar.
    QTableView* list = form.List();
    form.SelectNode(form.ItemOf(FConfig.Devices().GetDevice(0)), true);
    QApplication::processEvents();
    ASSERT_FALSE(list->verticalScrollBar()->isVisible());
    form.SelectNode(form.ItemOf(FConfig.GroupsList().GetItem(0)), true);
    QApplication::processEvents();
    ASSERT_EQ(form.Model()->rowCount(), 53);
    EXPECT_EQ(splitter->sizes()[0], TMainForm::kTreePaneWidth) << "80-letter captions in a closed folder";
    ExpectEveryEntryReadable(form, 3);

    // The same devices at the top: the pane widens as far as it may, and
    // the list, at the root, fits what is left to it, a line more to a name.
    form.Commands().Files().OpenConfiguration(wide, false);
    QApplication::processEvents();
    EXPECT_EQ(splitter->sizes()[0], form.width() * 30 / 100) << "80-letter captions in view: 30% of the window";
    ASSERT_EQ(form.Model()->rowCount(), 53);
    ExpectEveryEntryReadable(form, 4);

    form.Commands().Files().OpenConfiguration(small, false);
    QApplication::processEvents();
    EXPECT_EQ(splitter->sizes()[0], paneAtStart) << "the small one's width again";

    DragSplitter(*splitter, 360);
    ASSERT_EQ(splitter->sizes()[0], 360);
    for (const std::string* path : {&wide, &small}) {
        form.Commands().Files().OpenConfiguration(*path, false);
        QApplication::processEvents();
        EXPECT_EQ(splitter->sizes()[0], 360) << "the width the user dragged the pane to, with " << *path;
    }
    form.ForceClose();
}

// The window manager cuts a title the window is too narrow for.
TEST_F(ReadableWindowsTest, ADialogIsAtLeastAsWideAsItsTitle)
{
    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8("OPC сервер (Тегов: 100000) - очень длинный заголовок окна"));
    dialog.resize(120, 80);
    dialog.show();
    QApplication::processEvents();
    EXPECT_GT(dialog.width(), TextWidth(dialog, dialog.windowTitle()));
    dialog.close();
}

TEST_F(ReadableWindowsTest, QtsOwnTextsSpeakRussian)
{
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().toStdString(), "Отмена");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:").toStdString(), "&Имя файла:");
}

// "Проверить обновления" with no address set says so; the check at start
// (silent) says nothing.
TEST_F(ReadableWindowsTest, AnUpdateCheckWithoutAnAddressSaysSo)
{
    AppSettings().updateurl.set("");
    std::vector<std::string> shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.push_back(box->text().toStdString());
            box->accept();
        }
    });
    watch.start(20);
    CheckForUpdates(false, nullptr);
    ASSERT_EQ(shown, std::vector<std::string>{kNoUpdateUrlText});
    CheckForUpdates(true, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(shown.size(), 1u);
}

} // namespace quarn
