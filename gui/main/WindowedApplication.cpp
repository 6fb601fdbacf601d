#include "gui/main/WindowedApplication.h"

#include "foundation/ErrorBoxes.h"
#include "foundation/Progress.h"
#include "gui/main/ErrorBox.h"
#include "gui/main/MainForm.h"
#include "gui/main/ProgressForm.h"
#include "gui/main/QueueDriver.h"
#include "gui/main/ViewSettings.h"
#include "foundation/DataFolders.h"
#include "engine/AppState.h"

#include <QApplication>
#include <QPointer>
#include <atomic>
#include <memory>

namespace quarn {

namespace {

QPointer<TMainForm> gMainForm;
std::atomic<bool> gCloseRequested{false};

} // namespace

// Qt allows one application object in a process: the windowed
// application makes it unless the process has one already.
std::unique_ptr<QApplication> MakeQtApplication(int& argc, char** argv)
{
    if (QCoreApplication::instance())
        return nullptr;
    return std::make_unique<QApplication>(argc, argv);
}

struct TWindowedApplication::TImpl {
    // Qt sees only the program's name: the command line is ours.
    int Argc = 1;
    char Name[10] = "Quarnhost";
    char* Argv[2] = {Name, nullptr};
    std::unique_ptr<QApplication> Application = MakeQtApplication(Argc, Argv);
    TQueueDriver Driver;
    TMainThreadQueue& Queue;

    explicit TImpl(TMainThreadQueue& queue) : Driver(queue), Queue(queue) {}
};

TWindowedApplication::TWindowedApplication(TMainThreadQueue& queue) : FImpl(std::make_unique<TImpl>(queue))
{
    // A stop asked for before now is still in the queue, served only from
    // here on.
    gCloseRequested = false;
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    SetProgressViewFactory([] { return std::make_unique<TProgressForm>(); });
    SetErrorBoxView(ShowErrorMessageBox);
    AppViewSettings().LoadSettings(GetViewFileName());
}

TWindowedApplication::~TWindowedApplication()
{
    CloseProgress();
    SetProgressViewFactory(nullptr);
    SetErrorBoxView(nullptr);
}

int TWindowedApplication::Run(const TMainWindowContext& context)
{
    if (gCloseRequested)
        return 0;
    std::unique_ptr<TAppState> ownState;
    if (!context.State)
        ownState = std::make_unique<TAppState>(FImpl->Queue);
    TMainForm mainForm(context.State ? *context.State : *ownState, context.Configuration);
    gMainForm = &mainForm;
    mainForm.show();
    mainForm.Setup(context.AutoRun);
    const int result = gCloseRequested ? 0 : QApplication::exec();
    gMainForm = nullptr;
    return result;
}

void CloseMainWindow()
{
    gCloseRequested = true;
    if (gMainForm)
        gMainForm->ForceClose();
}

} // namespace quarn
