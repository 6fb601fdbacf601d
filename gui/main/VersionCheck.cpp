/*
 * Asks the update server for a version and offers it to the user when it is higher than the
 * running one. CheckForUpdates sends the request and returns; when the reply finishes, Decide
 * turns it into an outcome, which goes either to the caller's function or to a window, not to
 * both. The server address, the download page and the state of the dialog's check box are
 * application settings.
 */
#include "gui/main/VersionCheck.h"

#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/VersionInfo.h"
#include "gui/main/VersionAnswer.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn {

namespace {

constexpr qint64 kMaxAnswerBytes = 64 * 1024;

QNetworkAccessManager& Network()
{
    // Created at the first request and never destroyed, so all requests share one manager until
    // the process ends.
    static QNetworkAccessManager* manager = new QNetworkAccessManager();
    return *manager;
}

TVersionOutcome Decide(QNetworkReply& reply)
{
    // Status 0 means that no HTTP answer came at all, as with a refused connection. Qt also
    // reports an error for statuses such as 404; those go on to the status test below, which does
    // not log.
    if (reply.error() != QNetworkReply::NoError &&
        reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0) {
        AddAppLog("Проверка обновлений: " + reply.errorString().toStdString());
        return TVersionOutcome::Failed;
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        return TVersionOutcome::Failed; // ends silently
    // Only the first 64 KiB are read, so a longer body is cut there and has to parse in its cut
    // form.
    const QByteArray body = reply.read(kMaxAnswerBytes);
    std::string error;
    const auto offered = ParseVersionAnswer(std::string_view(body.constData(), static_cast<size_t>(body.size())), &error);
    if (!offered) {
        AddAppLog("Проверка обновлений: некорректный ответ сервера: " + error);
        return TVersionOutcome::Failed;
    }
    const auto running = ParseVersionText(VersionInfo().FileVersion());
    if (running && *offered <= *running)
        return TVersionOutcome::NotNewer;
    return TVersionOutcome::Newer;
}

} // namespace

TCheckVer::TCheckVer(QWidget* parent) : QDialog(parent)
{
    setObjectName("CheckVer");
    setWindowTitle(QString::fromUtf8("OPC сервер"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromUtf8("Доступна новая версия программы!"), this);
    label->setObjectName("Label1");
    auto* download = new QPushButton(QString::fromUtf8("Скачать обновление"), this);
    download->setObjectName("Button1");
    FCheckProgram = new QCheckBox(QString::fromUtf8("проверять обновления автоматически"), this);
    FCheckProgram->setObjectName("CheckProgram");
    layout->addWidget(label);
    layout->addWidget(download);
    layout->addWidget(FCheckProgram);
    connect(download, &QPushButton::clicked, this, [this] {
        // Without a download address the button only closes the dialog.
        if (const std::string page = AppSettings().downloadurl.get(); !page.empty())
            ShellExecuteWait("xdg-open", {page}, false);
        accept();
    });
}

void NewVersionAvailable(QWidget* parent)
{
    TCheckVer dialog(parent);
    dialog.CheckProgram()->setChecked(AppSettings().checkupdate);
    dialog.exec();
    // The box is read however the dialog was closed, so dismissing it without the download still
    // saves the choice.
    AppSettings().checkupdate = dialog.CheckProgram()->isChecked();
    SaveAppSettings();
}

void CheckForUpdates(bool silent, QWidget* parent, std::function<void(TVersionOutcome)> done, int timeoutMs)
{
    const std::string base = AppSettings().updateurl.get();
    if (base.empty()) {
        // Here Done runs before CheckForUpdates returns, unlike the outcome of a request.
        if (done)
            done(TVersionOutcome::NoRequest);
        else if (!silent)
            QMessageBox::information(parent, QString::fromUtf8("OPC сервер"), QString::fromUtf8(kNoUpdateUrlText));
        return;
    }
    AddAppLog("Проверка обновлений");
    try {
        QNetworkRequest request(QUrl(QString::fromStdString(
            VersionRequestUrl(base, GetVolumeSerial(), VersionInfo().FileVersion()))));
        request.setTransferTimeout(timeoutMs);
        QNetworkReply* reply = Network().get(request);
        // The window may be destroyed before the answer comes; the QPointer is then null and the
        // dialog opens without a parent.
        QPointer<QWidget> owner(parent);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, silent, owner, done = std::move(done)] {
            // The deletion waits for the event loop, so Decide can still read the reply.
            reply->deleteLater();
            const TVersionOutcome outcome = Decide(*reply);
            if (done) {
                done(outcome);
                return;
            }
            if (outcome == TVersionOutcome::Newer)
                NewVersionAvailable(owner);
            else if (outcome == TVersionOutcome::NotNewer && !silent)
                QMessageBox::information(nullptr, QString::fromUtf8("OPC сервер"),
                                         QString::fromUtf8("Вы используете последнюю версию приложения"));
        });
    } catch (const std::exception& e) {
        AddAppLog(std::string("Проверка обновлений: ") + e.what());
    }
}

} // namespace quarn
