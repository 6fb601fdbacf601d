#include "gui/main/WindowedApplication.h"

#include "foundation/AppLog.h"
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
#include <QDialog>
#include <QLibraryInfo>
#include <QTranslator>
#include <QPointer>
#include <atomic>
#include <memory>

namespace quarn {

namespace {

QPointer<TMainForm> gMainForm;
std::atomic<bool> gCloseRequested{false};

} // namespace

namespace {

// A window is given at least the width its title needs.
void FitTitle(QWidget& window)
{
    const int title = window.fontMetrics().horizontalAdvance(window.windowTitle()) * 11 / 10 + 110;
    if (window.minimumWidth() < title)
        window.setMinimumWidth(title);
}

} // namespace

// Qt allows one application object in a process: the windowed
// application makes it unless the process has one already.
std::unique_ptr<QApplication> MakeQtApplication(int& argc, char** argv)
{
    if (QCoreApplication::instance())
        return nullptr;
    return std::make_unique<QApplication>(argc, argv);
}

// A dialog is never narrower than its title, which the window manager
// would cut: the title's width, a little more for the title bar's font, and
// room for the bar's icon and buttons.
class TTitleFit : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                FitTitle(*dialog);
        return QObject::eventFilter(watched, event);
    }
};

struct TWindowedApplication::TImpl {
    // Qt sees only the program's name: the command line is ours.
    int Argc = 1;
    char Name[10] = "Quarnhost";
    char* Argv[2] = {Name, nullptr};
    std::unique_ptr<QApplication> Application = MakeQtApplication(Argc, Argv);
    TQueueDriver Driver;
    TMainThreadQueue& Queue;
    QTranslator QtTexts;
    TTitleFit TitleFit;

    explicit TImpl(TMainThreadQueue& queue) : Driver(queue), Queue(queue)
    {
        // Qt's own texts (file dialogs, the buttons of message boxes) speak
        // Russian like the program, whatever the machine's language.
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        if (QtTexts.load(QStringLiteral("qtbase_ru"), folder))
            QCoreApplication::installTranslator(&QtTexts);
        else
            AddAppLog("Не найдены русские тексты Qt (qtbase_ru.qm) в " + folder.toStdString());
        QCoreApplication::instance()->installEventFilter(&TitleFit);
    }
    ~TImpl()
    {
        QCoreApplication::instance()->removeEventFilter(&TitleFit);
        QCoreApplication::removeTranslator(&QtTexts);
    }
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
    // The columns are those of this data folder, over the defaults: not
    // what an earlier window of the process left in them.
    AppViewSettings().Assign(TAppViewSettings());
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
