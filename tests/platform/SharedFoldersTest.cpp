/*
 * Checks the tmpfiles.d entry for the two shared folders: its exact text, the paths and group
 * names it refuses, and where it is stored.
 */
#include "platform/SharedFolders.h"

#include "platform/Exception.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(SharedFolders, TheBootEntryMakesBothFoldersForTheGroup)
{
    // In mode 2770 the leading 2 makes new files take the folder's group, and the final 0 shuts
    // out everyone else. The closing dash means no clean-up by age.
    EXPECT_EQ(TmpfilesEntryText("/run/quarn", "/var/lib/quarn", "quarn"),
              "# Quarn: the run-time folder (instance locks, the log socket) and the data folder,\n"
              "# shared by the service and the windowed programs of the group's users.\n"
              "d /run/quarn 2770 root quarn -\n"
              "d /var/lib/quarn 2770 root quarn -\n");
}

TEST(SharedFolders, APathOrGroupTheEntryCannotCarryIsRefused)
{
    // Each would make another line, another field or an escape of tmpfiles.d.
    const char* bad[] = {"run/quarn", "/run/qu arn", "/run/quarn\nd /etc", "/run/\"q\"", "/run/q\\x20", "/run/q\t", ""};
    // Each bad path is tried in both positions beside a good one, so neither check can hide the
    // lack of the other.
    for (const char* path : bad) {
        EXPECT_THROW(TmpfilesEntryText(path, "/var/lib/quarn", "quarn"), Exception) << path;
        EXPECT_THROW(TmpfilesEntryText("/run/quarn", path, "quarn"), Exception) << path;
    }
    EXPECT_THROW(TmpfilesEntryText("/run/quarn", "/var/lib/quarn", "qu arn"), Exception);
}

TEST(SharedFolders, TheEntryFolderIsTheSystemsUnlessOverridden)
{
    {
        test::ScopedEnv folder("QUARN_TMPFILES_DIR", "");
        EXPECT_EQ(TmpfilesEntryPath(), "/etc/tmpfiles.d/quarn.conf");
    }
    test::ScopedEnv folder("QUARN_TMPFILES_DIR", "/tmp/t");
    EXPECT_EQ(TmpfilesEntryPath(), "/tmp/t/quarn.conf");
}

} // namespace quarn
