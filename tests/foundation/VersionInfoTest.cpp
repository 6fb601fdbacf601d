/*
 * Checks that version details are read from the running program by default, and from whichever
 * file SetFileName names after that.
 */
#include "foundation/VersionInfo.h"

#include "QuarnVersion.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

TEST(VersionInfo, OwnVersionComesFromTheProjectVersion)
{
    TVersionInfo info;
    EXPECT_EQ(info.FileVersion(), QUARN_VERSION_TEXT);
    EXPECT_EQ(info.ProductName(), "Quarn");
    EXPECT_EQ(info.LangCharSet(), "041904e3");
    // An unknown value name gives an empty text, where a file with no version at all raises.
    EXPECT_EQ(info.GetLocalValue("NoSuchValue"), "");
}

TEST(VersionInfo, AnotherFileGivesThatFilesVersion)
{
    test::TempDir dir;
    const std::string other = dir.File("other.bin");
    // Assembled at run time so that this test program holds no second marker.
    test::WriteFile(other, std::string("junk\x01QUARN-") + "VERSIONINFO\x01"
                                                        "FileVersion=7.6.5.4\x01ProductName=Quarn\x01\x01tail");
    TVersionInfo info;
    info.SetFileName(other);
    // The block sits between junk and tail, so it has to be found inside the file rather than at
    // its start.
    EXPECT_EQ(info.FileVersion(), "7.6.5.4");

    // Reading the executable's own file gives the compiled-in block too.
    info.SetFileName((std::filesystem::path(ExecutablePath()).parent_path() / "." / "quarn_foundation_tests").string());
    EXPECT_EQ(info.FileVersion(), QUARN_VERSION_TEXT);
}

TEST(VersionInfo, AFileWithoutVersionRaises)
{
    test::TempDir dir;
    test::WriteFile(dir.File("plain.bin"), "no version here");
    TVersionInfo info;
    info.SetFileName(dir.File("plain.bin"));
    EXPECT_THROW(info.FileVersion(), Exception);
    // SetFileName stands outside the expectation, so a missing file must raise when the version is
    // asked for, not when the name is set.
    info.SetFileName(dir.File("missing.bin"));
    EXPECT_THROW(info.FileVersion(), Exception);
}

} // namespace quarn
