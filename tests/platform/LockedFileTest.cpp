/*
 * Covers two uses of file locks: a log file that stays locked while it is open, and a lock file
 * that running instances take exclusively or share. Both are checked from within one process, with
 * a second object or IsFileLockedByOther acting as the other side. Locks end with Close or
 * Release, while the files stay on disk, so a file's existence says nothing about whether it is
 * locked.
 */
#include "platform/LockedFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

TEST(LockedFile, CreatesOnlyNewFilesAndShowsItselfLockedWhileOpen)
{
    test::TempDir dir;
    const std::string path = dir.File("a.txt");
    TLockedFile file;
    ASSERT_EQ(file.CreateExclusive(path), TLockedFile::TCreateResult::Created);
    // The question comes from the same process and is still answered with yes, so the lock must
    // belong to the open file and not to the process.
    EXPECT_TRUE(IsFileLockedByOther(path));

    TLockedFile second;
    // A name already taken and a path that cannot be created give different results, so a caller
    // can tell when another name might help.
    EXPECT_EQ(second.CreateExclusive(path), TLockedFile::TCreateResult::Exists);
    EXPECT_EQ(second.CreateExclusive(dir.File("missing/a.txt")), TLockedFile::TCreateResult::Failed);

    ASSERT_TRUE(file.Append("line\r\n", 6));
    ASSERT_TRUE(file.Append("two\r\n", 5));
    file.Close();
    EXPECT_FALSE(IsFileLockedByOther(path));
    EXPECT_EQ(test::ReadFile(path), "line\r\ntwo\r\n");
    // A file that does not exist counts as not locked.
    EXPECT_FALSE(IsFileLockedByOther(dir.File("never.txt")));
}

TEST(LockedFile, ALogFileIsReadableByOwnerAndGroupOnlyWhateverTheUmask)
{
    test::TempDir dir;
    // The mask 077 would cut 0640 down to 0600, and 0 would take nothing away; the mode has to be
    // the same under each.
    for (const unsigned mask : {0u, 022u, 077u}) {
        test::ScopedUmask scoped(mask);
        const std::string path = dir.File("log" + std::to_string(mask) + ".txt");
        TLockedFile file;
        ASSERT_EQ(file.CreateExclusive(path), TLockedFile::TCreateResult::Created);
        EXPECT_EQ(test::FileMode(path), 0640) << mask;
    }
}

TEST(LockedFile, NoticesThatItsFileWasRemoved)
{
    test::TempDir dir;
    TLockedFile file;
    ASSERT_EQ(file.CreateExclusive(dir.File("a.txt")), TLockedFile::TCreateResult::Created);
    EXPECT_FALSE(file.Unlinked());
    // Removing the name leaves the open file usable, so appending would go on into a file nobody
    // can find. Unlinked is how the holder notices.
    unlink(dir.File("a.txt").c_str());
    EXPECT_TRUE(file.Unlinked());
}

TEST(InstanceLock, AnExclusiveLockShutsOutEveryOtherHolderUntilReleased)
{
    test::TempDir dir;
    const std::string path = dir.File("quarn.lock");
    using M = TInstanceLock::TLockMode;
    using R = TInstanceLock::TResult;
    struct TCase {
        M First;
        M Second;
        R SecondResult;
    } cases[] = {
        {M::Exclusive, M::Exclusive, R::HeldByOther},
        {M::Exclusive, M::Shared, R::HeldByOther},
        {M::Shared, M::Exclusive, R::HeldByOther},
        {M::Shared, M::Shared, R::Acquired},
    };
    // Only two shared holders get along. The second lock is released even where it was never
    // acquired, and only after both releases must the file show as free.
    for (const TCase& c : cases) {
        TInstanceLock first;
        TInstanceLock second;
        ASSERT_EQ(first.Acquire(path, c.First), R::Acquired);
        EXPECT_TRUE(first.Held());
        EXPECT_TRUE(IsFileLockedByOther(path));
        EXPECT_EQ(second.Acquire(path, c.Second), c.SecondResult);
        EXPECT_EQ(second.Held(), c.SecondResult == R::Acquired);
        first.Release();
        second.Release();
        EXPECT_FALSE(IsFileLockedByOther(path));
        // The file stays; taking it again works.
        EXPECT_EQ(second.Acquire(path, M::Exclusive), R::Acquired);
    }
}

TEST(InstanceLock, ALockFileCanBeTakenByTheUsersOfItsGroupWhateverTheUmask)
{
    test::TempDir dir;
    const std::string path = dir.File("quarn.lock");
    // The first round creates the file, where 0660 under 022 would become 0640. It is then
    // narrowed to 0600, so the second round has to widen a file that already exists.
    for (const unsigned mask : {022u, 077u}) {
        test::ScopedUmask scoped(mask);
        TInstanceLock lock;
        ASSERT_EQ(lock.Acquire(path, TInstanceLock::TLockMode::Exclusive), TInstanceLock::TResult::Acquired);
        EXPECT_EQ(test::FileMode(path), 0660) << mask;
        chmod(path.c_str(), 0600); // one left by an older run
    }
}

TEST(InstanceLock, AFileLeftBehindHoldsNoLock)
{
    test::TempDir dir;
    const std::string path = dir.File("quarn_service.lock");
    // Only a lock held by an open file counts; neither the presence of the file nor its content
    // does.
    test::WriteFile(path, "left by a killed process");
    EXPECT_FALSE(IsFileLockedByOther(path));
    TInstanceLock lock;
    EXPECT_EQ(lock.Acquire(path, TInstanceLock::TLockMode::Exclusive), TInstanceLock::TResult::Acquired);
}

TEST(InstanceLock, APathThatCannotHoldALockFileFails)
{
    test::TempDir dir;
    test::WriteFile(dir.File("target"), "");
    // The link's target is an ordinary file that could be locked, so the failure comes from the
    // link itself.
    ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link.lock").c_str()), 0);
    for (const std::string& path : {dir.File("missing/quarn.lock"), dir.File("link.lock")}) {
        TInstanceLock lock;
        EXPECT_EQ(lock.Acquire(path, TInstanceLock::TLockMode::Exclusive), TInstanceLock::TResult::Failed) << path;
        EXPECT_NE(lock.ErrorCode(), 0);
        EXPECT_FALSE(lock.Held());
    }
}

} // namespace quarn
