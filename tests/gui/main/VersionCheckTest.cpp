/*
 * Runs the update check against a local HTTP peer and compares the outcome with what each answer
 * should give. The fixture brings up an offscreen application, and Check turns the asynchronous
 * callback into a return value by pumping Qt events. A test sets the peer's answer first, then
 * calls Check, then reads the request and the captured log.
 */
#include "gui/main/VersionCheck.h"

#include "foundation/AppSettings.h"
#include "foundation/VersionInfo.h"
#include "gui/main/WindowedApplication.h"
#include "tests/gui/main/HttpPeer.h"
#include "tests/support/AppLogCapture.h"

#include <QApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>

namespace quarn {

namespace {

class VersionCheckTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the platform variable is set before the
    // application that reads it exists.
    VersionCheckTest() : FPlatform("QT_QPA_PLATFORM", "offscreen"), FApplication(CreateMainThreadQueue()) {}
    ~VersionCheckTest() override { AppSettings().updateurl.set(""); }

    std::optional<TVersionOutcome> Check(int timeoutMs = 10000)
    {
        std::optional<TVersionOutcome> outcome;
        CheckForUpdates(true, nullptr, [&](TVersionOutcome o) { outcome = o; }, timeoutMs);
        // Sleeping 5 ms a pass, 1500 passes last at least 7.5 seconds; if no callback has come by
        // then, the empty optional matches no expected outcome.
        for (int i = 0; i < 1500 && !outcome; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return outcome;
    }

    test::TAppLogCapture FLog;
    test::ScopedEnv FPlatform;
    TWindowedApplication FApplication;
    test::THttpPeer FPeer;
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
    // The 404 carries a higher version, so the case passes only if the status outweighs the body.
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
