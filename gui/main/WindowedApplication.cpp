#include "gui/main/WindowedApplication.h"

#include "foundation/ErrorBoxes.h"
#include "foundation/Progress.h"
#include "gui/main/ErrorBox.h"
#include "gui/main/MainForm.h"
#include "gui/main/ProgressForm.h"
#include "gui/main/QueueDriver.h"

#include <QApplication>
#include <QPointer>
#include <atomic>

namespace quarn {

namespace {

QPointer<TMainForm> gMainForm;
std::atomic<bool> gCloseRequested{false};

} // namespace

struct TWindowedApplication::TImpl {
    // Qt sees only the program's name: the command line is ours.
    int Argc = 1;
    char Name[10] = "Quarnhost";
    char* Argv[2] = {Name, nullptr};
    QApplication Application{Argc, Argv};
    TQueueDriver Driver;

    explicit TImpl(TMainThreadQueue& queue) : Driver(queue) {}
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
}

TWindowedApplication::~TWindowedApplication()
{
    CloseProgress();
    SetProgressViewFactory(nullptr);
    SetErrorBoxView(nullptr);
}

int TWindowedApplication::Run()
{
    if (gCloseRequested)
        return 0;
    TMainForm mainForm;
    gMainForm = &mainForm;
    mainForm.show();
    const int result = gCloseRequested ? 0 : QApplication::exec();
    gMainForm = nullptr;
    return result;
}

void CloseMainWindow()
{
    gCloseRequested = true;
    if (gMainForm)
        gMainForm->close();
}

} // namespace quarn
