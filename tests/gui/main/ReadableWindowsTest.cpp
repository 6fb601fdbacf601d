// The windows at their default sizes, read as a user reads them: list
// captions, the run-mode quality and time, the tree's device captions and
// dialog titles whole; Qt's own texts in Russian; the update check tells
// why it cannot run.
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
#include <QPushButton>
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

} // namespace

TEST_F(ReadableWindowsTest, AtItsOwnSizeTheWindowShowsCaptionsQualityAndTimeWhole)
{
    TMainForm form(FState, &FConfig);
    form.show();
    form.Setup(false);
    QApplication::processEvents();
    // The tree's pane holds the deepest device caption whole.
    QTreeWidgetItem* item = form.ItemOf(FDevice);
    ASSERT_NE(item, nullptr);
    const int deviceDepth = 2;
    EXPECT_GE(form.Tree()->viewport()->width(),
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
// entries whole or wrapped, the tree's pane leaves the list its room, and
// it is back at its width when the small configuration opens again.
TEST_F(ReadableWindowsTest, TheDeviceListShowsEveryEntryAndThePaneReturnsAfterLongCaptions)
{
    RegisterModbusDriver();
    const std::string small = FFolder.File("small.cfx");
    FConfig.SaveConfig(small);
    std::string devices;
    const char* kinds[] = {"modbus", "simulation", "omni", "pr6100", "service"};
    for (int i = 0; i < 53; ++i) {
        std::string name = "Насосная станция второго подъёма номер " + std::to_string(i) + " резервный агрегат";
        while (name.size() < 120) // 80 letters, most of them two bytes
            name += " а";
        devices += "<device type=\"" + std::string(kinds[i % 5]) + "\" name=\"" + name + "\" owner=\"Цех\"/>";
    }
    const std::string large = FFolder.File("large.cfx");
    test::WriteFile(large, "<root><channels/><groups><group name=\"Цех\" parent=\"\"/></groups><devices>" + devices +
                               "</devices></root>");

    TMainForm form(FState, &FConfig);
    form.show();
    form.Setup(false);
    QApplication::processEvents();
    auto* splitter = form.findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    const int paneAtStart = splitter->sizes()[0];

    form.Commands().Files().OpenConfiguration(large, false);
    QApplication::processEvents();
    ASSERT_EQ(FConfig.Devices().Count(), 54);
    form.SelectNode(form.ItemOf(FConfig.GroupsList().GetItem(0)), true);
    QApplication::processEvents();
    QTableView* list = form.List();
    ASSERT_EQ(form.Model()->rowCount(), 53);
    const int right = list->viewport()->width();
    for (int column = 0; column < form.Model()->columnCount(); ++column) {
        const std::string caption =
            form.Model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
        EXPECT_LE(list->columnViewportPosition(column) + list->columnWidth(column), right) << caption << " in view";
        for (int row = 0; row < form.Model()->rowCount(); ++row) {
            const QString text = form.Model()->index(row, column).data().toString();
            const bool whole = TextWidth(*list, text) < list->columnWidth(column);
            const bool wrapped = list->rowHeight(row) >= 2 * list->fontMetrics().height();
            EXPECT_TRUE(whole || wrapped) << caption << ", row " << row << ": " << text.toStdString();
            if (caption == "Тип" && !text.contains(' '))
                EXPECT_TRUE(whole) << "a word cannot wrap: " << text.toStdString();
        }
    }

    form.Commands().Files().OpenConfiguration(small, false);
    QApplication::processEvents();
    EXPECT_EQ(splitter->sizes()[0], paneAtStart) << "the pane is back at its width";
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
