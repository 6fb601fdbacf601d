/*
 * Drives the windowed application on the test's own thread, with an offscreen platform and a queue
 * that carries work to the main thread. Tests create the application, post work or start threads,
 * then let Run or WaitServing serve the queue, and look at the visible top-level widgets to see
 * what happened. The started-by-COM flag and the column settings outlive a single application, so
 * the tests reset the flag and check that the columns do not leak into the next window.
 */
#include "gui/main/WindowedApplication.h"

#include "foundation/AppSettingsStore.h"
#include "foundation/ErrorBoxes.h"
#include "foundation/Progress.h"
#include "gui/main/ProgressForm.h"
#include "gui/main/ViewSettings.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QProgressBar>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

// Hidden widgets are skipped, so an empty result means nothing of that type is on screen, even if
// the object still exists.
template <class T>
std::vector<T*> TopLevel()
{
    std::vector<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* w = dynamic_cast<T*>(widget); w && w->isVisible())
            found.push_back(w);
    return found;
}

class WindowedApplicationTest : public ::testing::Test {
protected:
    WindowedApplicationTest()
        : FPlatform("QT_QPA_PLATFORM", "offscreen"), FInvocation("INVOCATION_ID", ""), FNotify("NOTIFY_SOCKET", ""),
          FRuntime("XDG_RUNTIME_DIR", FTemp.Path()), FQueue(CreateMainThreadQueue())
    {
        // The flag is not part of the fixture, so each test starts by clearing it; while it is
        // set, error boxes are suppressed.
        SetStartedByCOM(false);
    }

    // Declared before FRuntime, whose value is this folder's path, so the folder is created first
    // and destroyed after it.
    test::TempDir FTemp;
    test::ScopedEnv FPlatform;
    test::ScopedEnv FInvocation;
    test::ScopedEnv FNotify;
    test::ScopedEnv FRuntime;
    TMainThreadQueue& FQueue;
};

} // namespace

TEST_F(WindowedApplicationTest, TheMainWindowRunsUntilItIsClosed)
{
    TWindowedApplication application(FQueue);
    std::string title;
    std::vector<std::string> captions;
    // Posted before Run, the lambda waits in the queue until Run serves it, when the main window
    // is already up. It closes that window itself, since Run would otherwise not return.
    FQueue.Post([&] {
        for (QMainWindow* window : TopLevel<QMainWindow>())
            captions.push_back(window->windowTitle().toStdString());
        title = QApplication::applicationName().toStdString();
        CloseMainWindow();
    });
    EXPECT_EQ(application.Run(), 0);
    // Comparing the whole vector also proves that exactly one main window was visible; had the
    // lambda not run, it would be empty.
    EXPECT_EQ(captions, (std::vector<std::string>{"OPC сервер (Тегов: 0)"}));
    EXPECT_EQ(title, "Quarn сервер");
    EXPECT_TRUE(TopLevel<QMainWindow>().empty());
}

TEST_F(WindowedApplicationTest, AStopAskedForBeforeTheWindowEndsTheRunAtOnce)
{
    TWindowedApplication application(FQueue);
    // There is no window to close yet, so the request has to be remembered until Run.
    CloseMainWindow();
    EXPECT_EQ(application.Run(), 0);
}

TEST_F(WindowedApplicationTest, TheProgressWindowFollowsWorkersAndOnlyTheProgramClosesIt)
{
    TWindowedApplication application(FQueue);
    ShowProgress("Чтение конфигурации", 10);
    std::vector<TProgressForm*> forms = TopLevel<TProgressForm>();
    ASSERT_EQ(forms.size(), 1u);
    TProgressForm* form = forms[0];
    EXPECT_EQ(form->windowTitle().toStdString(), "Статус операции");
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // The hint combines the minimize and maximize bits, so a false result means that neither is
    // set.
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(form->StatusLabel()->text().toStdString(), "Чтение конфигурации");
    EXPECT_EQ(form->Gauge()->maximum(), 10);

    // Neither the close button nor Esc closes it.
    form->close();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so visibility can be checked straight away.
    QApplication::sendEvent(form, &escape);
    EXPECT_TRUE(form->isVisible());

    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                StepProgress();
            // The count goes up before the wake, so the main thread finds the new value when it
            // checks its condition again.
            ++finished;
            FQueue.Wake();
        });
    // The main thread keeps serving its queue while the workers step, and joins them only after
    // all three have counted themselves finished.
    EXPECT_TRUE(FQueue.WaitServing([&] { return finished == 3; }, 10000));
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(form->Gauge()->value(), 10); // fifteen steps leave it full

    // A maximum of 0 is an empty gauge, not Qt's busy animation.
    SetProgressStatus("Чтение конфигурации: инициализация. Пожалуйста подождите...", 0);
    EXPECT_GT(form->Gauge()->maximum(), 0);

    CloseProgress();
    EXPECT_TRUE(TopLevel<TProgressForm>().empty());
}

TEST_F(WindowedApplicationTest, AnErrorBoxFromAnyThreadAppearsOnTheMainThreadUntilClosed)
{
    TWindowedApplication application(FQueue);
    struct TSeen {
        std::string Title;
        std::string Text;
        bool Critical = false;
        bool OnMainThread = false;
    };
    // Declared before the timer whose handler fills it, so it is still alive when the timer is
    // destroyed.
    std::vector<TSeen> seen;
    // Closes each box as the user would, once it is up.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QMessageBox* box : TopLevel<QMessageBox>()) {
            seen.push_back({box->windowTitle().toStdString(), box->text().toStdString(),
                            box->icon() == QMessageBox::Critical, FQueue.IsMainThread()});
            // Accepting hides the box, and TopLevel returns visible ones only, so the next tick 10
            // ms later does not record it again.
            box->accept();
        }
    });
    closer.start(10);

    ShowErrorBox("Quarn сервер", "Файл \"a.cfx\" не существует");
    std::atomic<bool> done{false};
    std::thread worker([&] {
        ShowErrorBox("Quarn сервер", "Не удалось сохранить конфигурацию! Ошибка: диск полон");
        done = true;
        FQueue.Wake();
    });
    EXPECT_TRUE(FQueue.WaitServing([&] { return done.load(); }, 10000));
    worker.join();
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Title, "Quarn сервер");
    EXPECT_EQ(seen[0].Text, "Файл \"a.cfx\" не существует");
    EXPECT_EQ(seen[1].Text, "Не удалось сохранить конфигурацию! Ошибка: диск полон");
    for (const TSeen& box : seen)
        EXPECT_TRUE(box.Critical && box.OnMainThread);

    // Started by an OPC client: nobody sees the window, so no box.
    SetStartedByCOM(true);
    // The closing timer is still running, so a box that did appear would be recorded as a third
    // entry.
    ShowErrorBox("Quarn сервер", "никто не увидит");
    SetStartedByCOM(false);
    EXPECT_EQ(seen.size(), 2u);
}

// Each window's list columns are those of its data folder over the
// defaults: a width dragged in an earlier window of the process (a test
// program's earlier test) does not narrow the next window's tree pane.
TEST_F(WindowedApplicationTest, TheColumnsComeFromTheDataFolderNotFromAnEarlierWindow)
{
    // Never loaded from a file, so it supplies the expected widths without fixing their numbers
    // here.
    const TAppViewSettings defaults;
    const auto width = [](const TAppViewSettings& view, const char* property) {
        return static_cast<int>(view.FindSection("simulation")->FindByPropertyName(property)->Width);
    };
    const struct {
        const char* Name;
        const char* ViewXml; // nullptr: the folder has none
        int NameWidth;
    } cases[] = {
        {"no view.xml", nullptr, width(defaults, "Name")},
        {"view.xml naming another column", "<root><columns><simulation><Name width=\"333\"/></simulation></columns></root>",
         333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            test::ScopedEnv data("QUARN_DATA_DIR", FTemp.File("earlier"));
            TWindowedApplication earlier(FQueue);
            TDeviceColumnsList& simulation = *AppViewSettings().FindSection("simulation");
            simulation.FindByPropertyName("vTypeString")->Width = 321;
            simulation.Exchange(0, 1);
        }
        test::TempDir folder;
        if (c.ViewXml)
            test::WriteFile(folder.File("view.xml"), c.ViewXml);
        // Set before the next application is constructed, so that it finds this case's folder.
        test::ScopedEnv data("QUARN_DATA_DIR", folder.Path());
        TWindowedApplication next(FQueue);
        // Neither case's file mentions vTypeString, so the default must be back instead of 321,
        // while Name takes 333 only in the second case.
        EXPECT_EQ(width(AppViewSettings(), "vTypeString"), width(defaults, "vTypeString"));
        EXPECT_EQ(width(AppViewSettings(), "Name"), c.NameWidth);
        EXPECT_EQ(AppViewSettings().FindSection("simulation")->GetItem(0)->PropertyName, "Name");
    }
}

} // namespace quarn
