/*
 * Uploads a file to an FTP server on the local machine and checks both what arrives and how
 * failures are told. The fixture provides a working target and a local file; tests either use them
 * as they are or change one thing, so that a failure has a single cause.
 */
#include "platform/FtpUpload.h"

#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

class FtpUploadTest : public ::testing::Test {
protected:
    FtpUploadTest() : FServer("reports", "s3cret", FHome.Path())
    {
        FTarget.Host = "127.0.0.1";
        FTarget.Port = static_cast<uint16_t>(FServer.Port());
        FTarget.User = "reports";
        FTarget.Password = "s3cret";
        FTarget.TimeoutMs = 10000;
        // The distinct ending after 100000 equal bytes makes a transfer cut short easy to tell
        // from a whole one.
        test::WriteFile(FLocal.File("crash_1.txt"), std::string(100000, 'x') + "end");
    }

    // Members are built in this order and destroyed in reverse: the server is given the path of
    // FHome, so that folder must exist before it and outlast it.
    test::TempDir FHome;
    test::TempDir FLocal;
    test::TFtpServer FServer;
    TFtpTarget FTarget;
};

TEST_F(FtpUploadTest, AFileArrivesWholeUnderItsName)
{
    std::string error;
    ASSERT_TRUE(FtpUpload(FTarget, FLocal.File("crash_1.txt"), "crash_1.txt", error)) << error;
    EXPECT_EQ(test::ReadFile(FHome.File("crash_1.txt")), test::ReadFile(FLocal.File("crash_1.txt")));
}

TEST_F(FtpUploadTest, EveryFailureIsReportedWithItsReason)
{
    struct TCase {
        const char* What;
        TFtpTarget Target;
        std::string Local;
        std::string Remote;
    };
    TFtpTarget wrongPassword = FTarget;
    wrongPassword.Password = "wrong";
    TFtpTarget noServer = FTarget;
    noServer.Port = 1; // nothing listens on a privileged port here
    TFtpTarget noHost = FTarget;
    noHost.Host = "";
    const TCase cases[] = {
        {"wrong password", wrongPassword, FLocal.File("crash_1.txt"), "crash_1.txt"},
        {"no server", noServer, FLocal.File("crash_1.txt"), "crash_1.txt"},
        {"no host", noHost, FLocal.File("crash_1.txt"), "crash_1.txt"},
        {"missing file", FTarget, FLocal.File("missing.txt"), "missing.txt"},
        {"a folder in the name", FTarget, FLocal.File("crash_1.txt"), "../crash_1.txt"},
        {"a query in the name", FTarget, FLocal.File("crash_1.txt"), "a?b"},
    };
    for (const TCase& c : cases) {
        std::string error;
        EXPECT_FALSE(FtpUpload(c.Target, c.Local, c.Remote, error)) << c.What;
        // A false result must come with a text that says why.
        EXPECT_FALSE(error.empty()) << c.What;
    }
    // No failed attempt may leave a file behind in the server's folder, not even an empty one.
    EXPECT_TRUE(std::filesystem::is_empty(FHome.Path()));
}

TEST_F(FtpUploadTest, AnAbortEndsTheTransfer)
{
    // The flag is already set before the call. Target and file are the ones that upload
    // successfully above, so only the flag can make this fail.
    std::atomic<bool> abort{true};
    std::string error;
    EXPECT_FALSE(FtpUpload(FTarget, FLocal.File("crash_1.txt"), "crash_1.txt", error, &abort));
}

} // namespace quarn
