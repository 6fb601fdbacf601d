/*
 * Checks the text of a generated systemd unit and how it is put on disk and taken away.
 * ServiceUnitText builds the text from a service name, a description, a program path and an
 * optional bus name; InstallServiceUnit stores that same text, and RemoveServiceUnit deletes the
 * file. The tests that use the disk point QUARN_UNIT_DIR into a temporary folder first, so the
 * system's own units stay untouched.
 */
#include "platform/ServiceUnit.h"

#include "platform/Exception.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

TEST(ServiceUnit, TheUnitRunsTheProgramInTheForegroundAndWaitsForItsReadiness)
{
    const std::string text = ServiceUnitText({"quarnservice", "Quarn Server", "/opt/quarn/Quarnhost"});
    // The searches include the line breaks on both sides, so a setting is found only as a whole
    // line and not as part of another one.
    EXPECT_NE(text.find("\nDescription=Quarn Server\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=notify\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExecStart=\"/opt/quarn/Quarnhost\"\n"), std::string::npos) << text;
    // A service that polls many devices through many sockets, and comes
    // back by itself after a crash (a clean stop stays stopped).
    EXPECT_NE(text.find("\nLimitNOFILE=65536\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << text;
    // Without a bus name the line is left out altogether, not written with an empty value.
    EXPECT_EQ(text.find("BusName="), std::string::npos) << text;
    // The name it owns on the system bus: what the bus's activation file asks systemd for.
    const std::string named =
        ServiceUnitText({"quarnservice", "Quarn Server", "/opt/quarn/Quarnhost", "org.quarn.QuarnServer"});
    EXPECT_NE(named.find("\n[Service]\n"), std::string::npos) << named;
    // The search begins at the section header, so a BusName line in an earlier section would not
    // satisfy it.
    EXPECT_NE(named.find("\nBusName=org.quarn.QuarnServer\n", named.find("[Service]")), std::string::npos) << named;
}

TEST(ServiceUnit, AProgramPathIsOneArgumentWhateverItHolds)
{
    // The quotes keep a path with spaces together. systemd expands % and $ in ExecStart, so both
    // are doubled to stand for themselves, and a backslash or quote gets a backslash in front.
    // Letters outside ASCII pass unchanged.
    struct TCase {
        std::string Path;
        std::string ExecStart;
    } cases[] = {
        {"/opt/my quarn/Quarnhost", "ExecStart=\"/opt/my quarn/Quarnhost\"\n"},
        {"/opt/100%/Quarnhost", "ExecStart=\"/opt/100%%/Quarnhost\"\n"},
        {"/opt/$HOME/Quarnhost", "ExecStart=\"/opt/$$HOME/Quarnhost\"\n"},
        {"/opt/a\\b\"c/Quarnhost", "ExecStart=\"/opt/a\\\\b\\\"c/Quarnhost\"\n"},
        {"/opt/квант/Quarnhost", "ExecStart=\"/opt/квант/Quarnhost\"\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const std::string text = ServiceUnitText({"quarnservice", "Quarn Server", c.Path});
        EXPECT_NE(text.find(c.ExecStart), std::string::npos) << text;
    }
    // Relative and empty paths are refused, and so are control characters. A line break would end
    // ExecStart and let the rest of the path become a setting of its own.
    for (const std::string path : {"Quarnhost", "", "/opt/a\nExecStartPre=/bin/rm -rf /", "/opt/\x7f"})
        EXPECT_THROW(ServiceUnitText({"quarnservice", "Quarn Server", path}), Exception) << path;
}

TEST(ServiceUnit, InstallWritesTheFileAndRemoveTakesItAway)
{
    test::TempDir dir;
    // The units folder does not exist yet, so the install has to create it.
    test::ScopedEnv units("QUARN_UNIT_DIR", dir.File("units"));
    const std::string path = InstallServiceUnit({"quarnservice", "Quarn Server", "/usr/bin/Quarnhost"});
    EXPECT_EQ(path, dir.File("units/quarnservice.service"));
    EXPECT_EQ(test::ReadFile(path), ServiceUnitText({"quarnservice", "Quarn Server", "/usr/bin/Quarnhost"}));
    // A second install replaces the file.
    InstallServiceUnit({"quarnservice", "Quarn Server", "/usr/local/bin/Quarnhost"});
    EXPECT_NE(test::ReadFile(path).find("/usr/local/bin/Quarnhost"), std::string::npos);
    // One entry after two installs means that no second unit and no temporary file was left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("units")), {}), 1);

    EXPECT_TRUE(RemoveServiceUnit("quarnservice"));
    EXPECT_FALSE(std::filesystem::exists(path));
    // False says that there was nothing to remove; a folder that cannot be used throws instead.
    EXPECT_FALSE(RemoveServiceUnit("quarnservice"));
}

TEST(ServiceUnit, AFolderThatCannotBeUsedIsReportedWithItsReason)
{
    test::TempDir dir;
    test::WriteFile(dir.File("file"), "x");
    // A path below a regular file cannot be used by any user, so the test also holds for root,
    // whom folder permissions would not stop.
    test::ScopedEnv units("QUARN_UNIT_DIR", dir.File("file/units"));
    EXPECT_THROW(InstallServiceUnit({"quarnservice", "Quarn Server", "/usr/bin/Quarnhost"}), Exception);
    EXPECT_THROW(RemoveServiceUnit("quarnservice"), Exception);
}

TEST(ServiceUnit, TheFolderIsTheSystemsUnlessOverridden)
{
    test::ScopedEnv none("QUARN_UNIT_DIR", "");
    EXPECT_EQ(ResolveUnitFolder(), "/etc/systemd/system");
    test::ScopedEnv set("QUARN_UNIT_DIR", "/tmp/units");
    EXPECT_EQ(ServiceUnitPath("quarnservice"), "/tmp/units/quarnservice.service");
}

} // namespace quarn
