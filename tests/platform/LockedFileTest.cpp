#include "platform/LockedFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quarn {

TEST(LockedFile, CreatesOnlyNewFilesAndShowsItselfLockedWhileOpen)
{
    test::TempDir dir;
    const std::string path = dir.File("a.txt");
    TLockedFile file;
    ASSERT_EQ(file.CreateExclusive(path), TLockedFile::TCreateResult::Created);
    EXPECT_TRUE(IsFileLockedByOther(path));

    TLockedFile second;
    EXPECT_EQ(second.CreateExclusive(path), TLockedFile::TCreateResult::Exists);
    EXPECT_EQ(second.CreateExclusive(dir.File("missing/a.txt")), TLockedFile::TCreateResult::Failed);

    ASSERT_TRUE(file.Append("line\r\n", 6));
    ASSERT_TRUE(file.Append("two\r\n", 5));
    file.Close();
    EXPECT_FALSE(IsFileLockedByOther(path));
    EXPECT_EQ(test::ReadFile(path), "line\r\ntwo\r\n");
    EXPECT_FALSE(IsFileLockedByOther(dir.File("never.txt")));
}

TEST(LockedFile, NoticesThatItsFileWasRemoved)
{
    test::TempDir dir;
    TLockedFile file;
    ASSERT_EQ(file.CreateExclusive(dir.File("a.txt")), TLockedFile::TCreateResult::Created);
    EXPECT_FALSE(file.Unlinked());
    unlink(dir.File("a.txt").c_str());
    EXPECT_TRUE(file.Unlinked());
}

} // namespace quarn
