#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include "platform/Exception.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quarn {

TEST(FileSystem, AtomicSaveReplacesContentAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    const std::string path = dir.File("a.xml");
    SaveFileAtomically(path, "old");
    SaveFileAtomically(path, std::string("new\0bytes", 9));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, std::string("new\0bytes", 9));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(FileSystem, AFileOfManyReadChunksReadsWhole)
{
    test::TempDir dir;
    const std::string path = dir.File("large.cfx");
    std::string content;
    for (int i = 0; content.size() < 300000; ++i)
        content += std::to_string(i) + (i % 7 == 0 ? std::string(1, '\0') : std::string("\r\n"));
    SaveFileAtomically(path, content);
    std::string bytes = "left over";
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, content);
    SaveFileAtomically(dir.File("empty"), "");
    ASSERT_TRUE(ReadWholeFile(dir.File("empty"), bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(ReadWholeFile(dir.File("missing"), bytes));
    // A folder is no file: nothing to read, rather than an empty text.
    EXPECT_FALSE(ReadWholeFile(dir.Path(), bytes));
}

TEST(FileSystem, FailedSaveKeepsTheOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    test::TempDir dir;
    const std::string path = dir.File("a.xml");
    SaveFileAtomically(path, "old");
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(SaveFileAtomically(path, "new"), Exception);
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(test::ReadFile(path), "old");
}

TEST(FileSystem, FailedRenameRaisesAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    // A non-empty folder cannot be replaced by a file, whoever runs the test.
    const std::string path = dir.File("taken");
    std::filesystem::create_directories(path + "/inside");
    EXPECT_THROW(SaveFileAtomically(path, "new"), Exception);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(FileSystem, SaveIntoAMissingFolderRaises)
{
    test::TempDir dir;
    EXPECT_THROW(SaveFileAtomically(dir.File("missing/a.xml"), "x"), Exception);
}

TEST(Folders, EnvironmentOverridesTheDataAndRuntimeFolders)
{
    test::TempDir dir;
    test::ScopedEnv data("QUARN_DATA_DIR", dir.Path() + "/data/");
    test::ScopedEnv run("QUARN_RUN_DIR", dir.Path() + "/run");
    EXPECT_EQ(ResolveDataFolder(), dir.Path() + "/data");
    EXPECT_EQ(ResolveRuntimeFolder(), dir.Path() + "/run");
    EXPECT_TRUE(ForceFolder(dir.Path() + "/data/a/b"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/data/a/b"));
}

} // namespace quarn
