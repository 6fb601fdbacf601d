#include "gui/main/VersionCheck.h"

#include "foundation/AppSettings.h"
#include "foundation/VersionInfo.h"
#include "gui/main/WindowedApplication.h"
#include "tests/support/AppLogCapture.h"

#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

namespace quarn {

namespace {

// An HTTP server on a loopback port that answers every request with one
// status and body, or not at all.
class THttpPeer {
public:
    THttpPeer()
    {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = FServer.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                FRequest += socket->readAll().toStdString();
                if (FRequest.find("\r\n\r\n") == std::string::npos || Silent)
                    return;
                const std::string answer = "HTTP/1.1 " + std::to_string(Status) + " X\r\nContent-Length: " +
                                           std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
                socket->write(answer.data(), static_cast<qint64>(answer.size()));
                socket->disconnectFromHost();
            });
        });
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FServer.serverPort()) + "/"; }
    std::string Request() const { return FRequest; }

    int Status = 200;
    std::string Body;
    bool Silent = false;

private:
    QTcpServer FServer;
    std::string FRequest;
};

class VersionCheckTest : public ::testing::Test {
protected:
    VersionCheckTest() : FPlatform("QT_QPA_PLATFORM", "offscreen"), FApplication(CreateMainThreadQueue()) {}
    ~VersionCheckTest() override { AppSettings().updateurl.set(""); }

    std::optional<TVersionOutcome> Check(int timeoutMs = 10000)
    {
        std::optional<TVersionOutcome> outcome;
        CheckForUpdates(true, nullptr, [&](TVersionOutcome o) { outcome = o; }, timeoutMs);
        for (int i = 0; i < 1500 && !outcome; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return outcome;
    }

    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    TWindowedApplication FApplication;
    THttpPeer FPeer;
};

} // namespace

TEST_F(VersionCheckTest, OnlyAHigherVersionIsOffered)
{
    const std::string running = VersionInfo().FileVersion();
    ASSERT_FALSE(running.empty());
    AppSettings().updateurl.set(FPeer.Base());
    struct TCase {
        int Status;
        std::string Body;
        TVersionOutcome Outcome;
    };
    const std::vector<TCase> cases = {
        {200, "<ver major=\"9999\" minor=\"0\"/>", TVersionOutcome::Newer},
        {200, "<ver major=\"0\" minor=\"0\" release=\"0\" build=\"1\"/>", TVersionOutcome::NotNewer},
        {404, "<ver major=\"9999\"/>", TVersionOutcome::Failed},
        {200, "<html>oops", TVersionOutcome::Failed},
        {200, "<ver major=\"nine\"/>", TVersionOutcome::Failed},
    };
    for (const TCase& c : cases) {
        FPeer.Status = c.Status;
        FPeer.Body = c.Body;
        EXPECT_EQ(Check(), c.Outcome) << c.Status << " " << c.Body;
    }
    EXPECT_NE(FPeer.Request().find("GET /quarnver2.php?serial="), std::string::npos) << FPeer.Request();
    EXPECT_EQ(FLog.Count("Проверка обновлений: некорректный ответ сервера"), 2u) << "malformed answers are logged";
    EXPECT_EQ(FLog.Count("Проверка обновлений"), cases.size() + 2);
}

TEST_F(VersionCheckTest, NoAddressNoRequestAndASilentServerTimesOut)
{
    EXPECT_EQ(Check(), TVersionOutcome::NoRequest);
    EXPECT_EQ(FLog.Count("Проверка обновлений"), 0u);
    AppSettings().updateurl.set(FPeer.Base());
    FPeer.Silent = true;
    EXPECT_EQ(Check(300), TVersionOutcome::Failed);
}

} // namespace quarn
