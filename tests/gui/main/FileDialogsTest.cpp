// The file dialogs of the main window's commands: they start where the user
// works, and their columns read in the program's language and formats.
#include "gui/main/FileDialogFolders.h"
#include "gui/main/FileDialogTexts.h"
#include "gui/main/QtWindowPorts.h"

#include "tests/support/TempDir.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>
#include <QHeaderView>
#include <QTreeView>
#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// A folder is remembered under the whole filter string. The order checked here is the remembered
// folder if it still exists, then the folder of the configuration file, then home.
TEST(FileDialogFolders, ADialogStartsWhereTheLastOfItsKindEndedElseAtTheConfiguration)
{
    test::TempDir root;
    std::filesystem::create_directories(root.File("plant"));
    std::filesystem::create_directories(root.File("exports"));
    // Home is the last resort, so it is pointed at the temporary root to make the first
    // expectation the same on every machine.
    const test::ScopedEnv home("HOME", root.Path());
    TFileDialogFolders folders;
    EXPECT_EQ(folders.StartFolder("csv|*.csv", ""), root.Path()) << "nothing open yet: home";
    EXPECT_EQ(folders.StartFolder("csv|*.csv", root.File("plant/a.cfx")), root.File("plant"));
    folders.Chosen("csv|*.csv", root.File("exports/plc.csv"));
    EXPECT_EQ(folders.StartFolder("csv|*.csv", root.File("plant/a.cfx")), root.File("exports"))
        << "the import starts where the export wrote";
    // Another filter string has no folder of its own yet, so the choice made for csv must not leak
    // into it and the configuration's folder is used.
    EXPECT_EQ(folders.StartFolder("Шаблон устройства (*.tmpl)|*.tmpl", root.File("plant/a.cfx")), root.File("plant"));
    // The remembered folder has to be checked at each question, not only when it is stored.
    std::filesystem::remove_all(root.File("exports"));
    EXPECT_EQ(folders.StartFolder("csv|*.csv", root.File("plant/a.cfx")), root.File("plant")) << "a folder gone";
}

// Qt allows one application object per process, so one is made only where none exists. The member
// order matters: the platform variable must be set before the application is built, and members
// die in reverse order, so the application goes first.
class FileDialogsTest : public testing::Test {
protected:
    FileDialogsTest() : FPlatform("QT_QPA_PLATFORM", "offscreen")
    {
        if (!QApplication::instance())
            FApplication = std::make_unique<QApplication>(FArgc, FArgv);
    }
    test::ScopedEnv FPlatform;
    // QApplication keeps a reference to the count and uses the argument array for its whole life,
    // so these are members declared ahead of it and not locals of the constructor.
    int FArgc = 1;
    char FName[8] = "quarn";
    char* FArgv[2] = {FName, nullptr};
    std::unique_ptr<QApplication> FApplication;
};

// AskOpenFile blocks until its dialog closes. What the dialog shows is therefore copied into
// locals by a callback running inside it, and most checks follow after the return.
TEST_F(FileDialogsTest, TheOpenDialogStartsInTheConfigurationsFolderWithRussianColumns)
{
    test::TempDir root;
    std::filesystem::create_directories(root.File("plant/sub"));
    // 3000 bytes are 2.93 units of 1024, which is the 2.9 expected below.
    test::WriteFile(root.File("plant/plc.csv"), std::string(3000, 'x'));
    QWidget owner;
    TQtWindowPorts ports(&owner);
    ports.ConfigPath = [&root] { return root.File("plant/a.cfx"); };
    std::string folder;
    std::map<std::string, std::vector<std::string>> rows;
    // Stays negative if the dialog has no tree view, so the width check fails instead of passing
    // unnoticed.
    int dateWidth = -1;
    // Has to be queued before the call below; a zero timer fires once the dialog's own event loop
    // is running.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        folder = dialog->directory().absolutePath().toStdString();
        auto* proxy = dynamic_cast<TFileDialogTexts*>(dialog->proxyModel());
        ASSERT_NE(proxy, nullptr);
        auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
        const QModelIndex parent = proxy->mapFromSource(files->index(dialog->directory().absolutePath()));
        // The model reads the folder in the background.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Two rows are awaited, the folder sub and plc.csv. Events must be processed meanwhile, or
        // the results of the background read would never reach the model.
        while (proxy->rowCount(parent) < 2 && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        for (int row = 0; row < proxy->rowCount(parent); ++row) {
            // Column 0 becomes the key, so cells 0, 1 and 2 are size, type and date.
            std::vector<std::string> cells;
            for (int column = 1; column < 4; ++column)
                cells.push_back(proxy->index(row, column, parent).data().toString().toStdString());
            rows[proxy->index(row, 0, parent).data().toString().toStdString()] = cells;
        }
        for (int column = 0; column < 4; ++column)
            rows["header"].push_back(proxy->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
        // The date column holds a date and time whole.
        if (auto* view = dialog->findChild<QTreeView*>("treeView"))
            dateWidth = view->header()->sectionSize(3) - view->fontMetrics().horizontalAdvance("00.00.0000 00:00:00");
        // Ends the modal loop; the cancelled dialog then yields the empty path.
        dialog->reject();
    });
    EXPECT_EQ(ports.AskOpenFile({"csv|*.csv", ""}), "");
    EXPECT_EQ(folder, root.File("plant"));
    EXPECT_GT(dateWidth, 0) << "room for the date and time";
    EXPECT_EQ(rows["header"], (std::vector<std::string>{"Имя", "Размер", "Тип", "Изменён"}));
    ASSERT_EQ(rows["plc.csv"].size(), 3u);
    EXPECT_EQ(rows["plc.csv"][0], "2.9 КБ");
    EXPECT_EQ(rows["plc.csv"][1], "Файл csv");
    // The file is written during the run, so only the form of its date can be checked.
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(rows["plc.csv"][2]), "dd.MM.yyyy H:mm:ss").isValid())
        << rows["plc.csv"][2];
    ASSERT_EQ(rows["sub"].size(), 3u);
    EXPECT_EQ(rows["sub"][1], "Папка");
}

// The unit is 1024, with one decimal from the first larger unit on: 1023 stays in bytes, and 1536
// / 1024 gives 1.5.
TEST(FileDialogTexts, SizesReadAsTheProgramWritesNumbers)
{
    EXPECT_EQ(FileSizeText(0).toStdString(), "0 байт");
    EXPECT_EQ(FileSizeText(1023).toStdString(), "1023 байт");
    EXPECT_EQ(FileSizeText(1536).toStdString(), "1.5 КБ");
    EXPECT_EQ(FileSizeText(5LL * 1024 * 1024).toStdString(), "5.0 МБ");
}

} // namespace
} // namespace quarn
