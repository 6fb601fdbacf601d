/*
 * Exercises whole-file reading and saving, and the finding, making and checking of folders,
 * against the real file system. Tests set up files, links or pipes in a temporary folder, call the
 * function and compare content, mode bits, errno or the Russian message text. Reading comes in two
 * forms, one filling a string and one filling memory from the caller's allocator; the second is
 * watched through a global count of live buffers, which has to return to zero before the next
 * case. A few checks depend on the user: one is skipped for root, another goes on only as root.
 */
#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include "platform/Exception.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quarn {

TEST(FileSystem, AtomicSaveReplacesContentAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    const std::string path = dir.File("a.xml");
    SaveFileAtomically(path, "old");
    // The zero byte inside the text shows that the length decides what is saved, not a terminator:
    // 3 + 1 + 5 = 9 bytes, where a C string would end after "new".
    SaveFileAtomically(path, std::string("new\0bytes", 9));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, std::string("new\0bytes", 9));
    // One entry means a.xml alone; a temporary file left beside it would make two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(FileSystem, ASavedFileHasItsModeWhateverTheUmask)
{
    test::TempDir dir;
    struct TCase {
        unsigned Umask;
        mode_t Mode;
    } cases[] = {{0, kPrivateFileMode}, {022, kPrivateFileMode}, {077, kPrivateFileMode}, {077, 0644}};
    // A umask normally takes bits away at creation: 0644 under 077 comes out as 0600. The last
    // case therefore passes only if the save sets the mode regardless of the umask.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Umask) + " " + std::to_string(c.Mode));
        test::ScopedUmask mask(c.Umask);
        // Both numbers go into the name in decimal, so 077 and 0644 give a63_420.xml. No two cases
        // share a file, and the first save of each one really creates it.
        const std::string path = dir.File("a" + std::to_string(c.Umask) + "_" + std::to_string(c.Mode) + ".xml");
        SaveFileAtomically(path, "first"); // a new file
        EXPECT_EQ(test::FileMode(path), static_cast<int>(kPrivateFileMode));
        SaveFileAtomically(path, "second", c.Mode); // and one replaced
        EXPECT_EQ(test::FileMode(path), static_cast<int>(c.Mode));
    }
}

TEST(FileSystem, ASaveRemovesTheTemporaryFilesOfAnInterruptedEarlierSave)
{
    test::TempDir dir;
    // A process id that is certainly gone: a child that has been reaped.
    const pid_t child = fork();
    // The child leaves through _exit so that it runs none of the exit handlers or test code it
    // inherited from the parent.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child stays as a zombie and its id still counts as
    // existing.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    // The parent process serves as the other process that is still running.
    const std::string living = std::to_string(getppid());

    const std::string path = dir.File("a.xml");
    // A temporary name is the target's name, ".tmp", a process id, a dash and a number. The 17
    // shows that leftovers are matched by that form and not just by the first number.
    const std::vector<std::string> removed = {"a.xml.tmp" + dead + "-0", "a.xml.tmp" + dead + "-17"};
    const std::vector<std::string> kept = {
        "a.xml.tmp" + living + "-0", // a save still running in another process
        "b.xml.tmp" + dead + "-0",   // another file's
        "a.xml.tmp" + dead,          // not a name a save makes
        "a.xml.tmpx-1",
        "a.xml.tmp" + dead + "-1-2",
        "a.xml.bak",
    };
    for (const std::string& name : removed)
        test::WriteFile(dir.File(name), "left");
    for (const std::string& name : kept)
        test::WriteFile(dir.File(name), "other");
    SaveFileAtomically(path, "new");
    EXPECT_EQ(test::ReadFile(path), "new");
    for (const std::string& name : removed)
        EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
}

TEST(FileSystem, AFileOfManyReadChunksReadsWhole)
{
    test::TempDir dir;
    const std::string path = dir.File("large.cfx");
    std::string content;
    // Every seventh number is followed by a zero byte and the others by CR LF, so the text starts
    // 0, zero byte, 1, CR LF. A read that stopped at zero bytes or translated line ends would not
    // give the same content.
    for (int i = 0; content.size() < 300000; ++i)
        content += std::to_string(i) + (i % 7 == 0 ? std::string(1, '\0') : std::string("\r\n"));
    SaveFileAtomically(path, content);
    // Old text in the result shows that a successful read replaces it instead of appending.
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

namespace {

// Buffers handed out and not yet given back, for the reading into memory a
// parser takes over.
int gLiveBuffers = 0;

void* CountedAllocate(size_t size)
{
    ++gLiveBuffers;
    return std::malloc(size);
}

// The count goes down whatever the pointer is, so releasing something that was never handed out
// shows as a wrong count too.
void CountedRelease(void* data)
{
    --gLiveBuffers;
    std::free(data);
}

} // namespace

TEST(FileSystem, AFileReadIntoTakenOverMemoryIsWholeAndLeavesOnlyThatBuffer)
{
    test::TempDir dir;
    std::string large;
    for (int i = 0; large.size() < 300000; ++i)
        large += std::to_string(i) + (i % 7 == 0 ? std::string(1, '\0') : std::string("\r\n"));
    SaveFileAtomically(dir.File("large.cfx"), large);
    SaveFileAtomically(dir.File("empty"), "");
    // A file of the proc filesystem says it is empty and is not: the buffer grows.
    std::string stated;
    // The string form of the read supplies the expected text here, since the command line differs
    // from run to run. More than one byte proves that the stated size of zero was not believed.
    ASSERT_TRUE(ReadWholeFile("/proc/self/cmdline", stated));
    ASSERT_GT(stated.size(), 1u);
    struct TCase {
        std::string Path;
        bool Read;
        std::string Content;
    } cases[] = {
        {dir.File("large.cfx"), true, large},
        {dir.File("empty"), true, ""},
        {"/proc/self/cmdline", true, stated},
        {dir.File("missing"), false, ""},
        {dir.Path(), false, ""}, // a folder is no file
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        char* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(ReadWholeFile(c.Path, CountedAllocate, CountedRelease, data, size), c.Read);
        if (!c.Read) {
            // A failed read hands nothing over, so whatever it allocated on the way must already
            // be released.
            EXPECT_EQ(gLiveBuffers, 0);
            continue;
        }
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data, size), c.Content);
        // The terminator lies just past the stated size and is not counted in it, so the buffer
        // needs at least size + 1 bytes.
        EXPECT_EQ(data[size], '\0') << "terminated";
        // Buffers outgrown during the read must have gone back through the release function; only
        // the one handed over is still live.
        EXPECT_EQ(gLiveBuffers, 1);
        // The caller owns the buffer after a successful read. Giving it back brings the count to
        // zero for the next case.
        CountedRelease(data);
    }
}

TEST(FileSystem, AWholeFileReadHoldsItsBoundWhateverTheFileSaysItsSizeIs)
{
    test::TempDir dir;
    // 1 MiB, 1048576 bytes. Files of exactly this size and of one byte more pin down that the
    // bound itself is still allowed.
    constexpr size_t kBound = size_t{1} << 20;
    test::WriteFile(dir.File("bound"), std::string(kBound, 'x'));
    test::WriteFile(dir.File("bound+1"), std::string(kBound + 1, 'x'));
    // Says a gigabyte and holds none of it: only the bound and a byte are read.
    test::WriteFile(dir.File("sparse"), "");
    std::filesystem::resize_file(dir.File("sparse"), size_t{1} << 30);
    std::filesystem::create_symlink("/dev/zero", dir.File("zero-link"));
    // Says it is empty and does not end.
    std::filesystem::create_symlink("/proc/self/pagemap", dir.File("endless-link"));
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("fed-fifo").c_str(), 0600), 0);
    // A writer that holds its end open for the whole test.
    const int feeder = open(dir.File("fed-fifo").c_str(), O_RDWR | O_NONBLOCK);
    // Opening a pipe for both reading and writing succeeds on Linux without a partner, whereas a
    // non-blocking open for writing alone would fail while nobody reads.
    ASSERT_GE(feeder, 0);
    // With data waiting, the pipe could be read; it must be refused for its kind, not for being
    // empty.
    ASSERT_EQ(write(feeder, "<root/>", 7), 7);

    struct TCase {
        std::string Path;
        int Error; // 0: read whole
        std::string Reason;
    } cases[] = {
        {dir.File("bound"), 0, ""},
        {dir.File("bound+1"), EFBIG, "файл больше 1 МБ"},
        {dir.File("sparse"), EFBIG, "файл больше 1 МБ"},
        {dir.File("endless-link"), EFBIG, "файл больше 1 МБ"},
        {dir.File("zero-link"), EINVAL, "не обычный файл"},
        {dir.File("fifo"), EINVAL, "не обычный файл"}, // no writer: not waited for
        {dir.File("fed-fifo"), EINVAL, "не обычный файл"},
        {dir.Path(), EINVAL, "не обычный файл"},
        {dir.File("missing"), ENOENT, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        std::string bytes = "left over";
        std::string reason;
        // Cleared so that a value left by the previous case cannot pass for this one's error.
        errno = 0;
        EXPECT_EQ(ReadWholeFile(c.Path, bytes, kBound, &reason), c.Error == 0);
        if (c.Error == 0) {
            EXPECT_EQ(bytes.size(), kBound);
        } else {
            EXPECT_EQ(errno, c.Error);
            // A refused read leaves the caller's string as it was, even where the bound was
            // exceeded only after reading had begun.
            EXPECT_EQ(bytes, "left over");
            // An empty Reason means the text is not compared with a fixed one, as for the missing
            // file. The two forms of the read must still agree on it below.
            if (!c.Reason.empty())
                EXPECT_EQ(reason, c.Reason);
        }

        char* data = nullptr;
        size_t size = 0;
        std::string reasonToo;
        ASSERT_EQ(ReadWholeFile(c.Path, CountedAllocate, CountedRelease, data, size, kBound, &reasonToo), c.Error == 0);
        EXPECT_EQ(reasonToo, reason);
        if (c.Error == 0) {
            EXPECT_EQ(size, kBound);
            EXPECT_EQ(data[size], '\0');
            CountedRelease(data);
        }
        EXPECT_EQ(gLiveBuffers, 0);
    }
    close(feeder);
}

TEST(FileSystem, SizesAreNamedInWholeMebibytesWhereTheyAreSo)
{
    // 64 << 20 is 67108864, a whole number of mebibytes; one byte more falls back to the exact
    // count. Zero divides evenly as well, yet is given in bytes.
    EXPECT_EQ(FileSizeText(64u << 20), "64 МБ");
    EXPECT_EQ(FileSizeText((64u << 20) + 1), "67108865 байт");
    EXPECT_EQ(FileSizeText(1000), "1000 байт");
    EXPECT_EQ(FileSizeText(0), "0 байт");
}

TEST(FileSystem, FailedSaveKeepsTheOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    test::TempDir dir;
    const std::string path = dir.File("a.xml");
    SaveFileAtomically(path, "old");
    // Without write permission on the folder no temporary file can be created in it. The file
    // a.xml itself stays writable, so a save that fell back to writing in place would succeed and
    // fail this test.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(SaveFileAtomically(path, "new"), Exception);
    // Write permission has to come back before the folder's contents can be deleted.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(test::ReadFile(path), "old");
}

TEST(FileSystem, FailedRenameRaisesAndLeavesNoTemporaryFile)
{
    test::TempDir dir;
    // A non-empty folder cannot be replaced by a file, whoever runs the test.
    const std::string path = dir.File("taken");
    std::filesystem::create_directories(path + "/inside");
    // The folder is writable, so here it is the final step, putting the new file in the place of
    // "taken", that fails, and the temporary file has to be removed after it.
    EXPECT_THROW(SaveFileAtomically(path, "new"), Exception);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(FileSystem, SaveIntoAMissingFolderRaises)
{
    test::TempDir dir;
    // A save does not create the folders on the way to its file.
    EXPECT_THROW(SaveFileAtomically(dir.File("missing/a.xml"), "x"), Exception);
}

TEST(Folders, EnvironmentOverridesTheDataAndRuntimeFolders)
{
    test::TempDir dir;
    // The trailing slash is deliberate: the resolved folder comes back without it.
    test::ScopedEnv data("QUARN_DATA_DIR", dir.Path() + "/data/");
    test::ScopedEnv run("QUARN_RUN_DIR", dir.Path() + "/run");
    EXPECT_EQ(ResolveDataFolder(), dir.Path() + "/data");
    EXPECT_EQ(ResolveRuntimeFolder(), dir.Path() + "/run");
    EXPECT_TRUE(ForceFolder(dir.Path() + "/data/a/b"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/data/a/b"));
}

TEST(Folders, ASharedFolderMustBeARealFolderOfItsGroupThatThisProcessMayWriteIn)
{
    test::TempDir dir;
    if (!getgrnam("users") || !getgrnam("nogroup"))
        GTEST_SKIP() << "needs the groups users and nogroup";
    const gid_t users = getgrnam("users")->gr_gid;
    const std::string shared = dir.File("shared");
    std::filesystem::create_directories(shared);
    // An owner of -1 leaves the owner unchanged and sets only the group.
    ASSERT_EQ(chown(shared.c_str(), static_cast<uid_t>(-1), users), 0);
    chmod(shared.c_str(), 02770);
    test::WriteFile(dir.File("file"), "");
    // The link leads to the valid shared folder, so its refusal shows that the path itself is
    // examined and links are not followed.
    std::filesystem::create_directory_symlink(shared, dir.File("link"));
    struct TCase {
        std::string Path;
        std::string Group;
        // Empty when the folder can be used.
        std::string Problem;
    } cases[] = {
        {shared, "users", ""},
        {dir.File("missing"), "users", "папка " + dir.File("missing") + " не существует"},
        {dir.File("file"), "users", dir.File("file") + " не папка"},
        {dir.File("link"), "users", dir.File("link") + " не папка"},
        {shared, "nogroup", "папка " + shared + " не принадлежит группе nogroup"},
        {shared, "quarn-test-absent", "нет группы quarn-test-absent"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SharedFolderProblem(c.Path, c.Group), c.Problem) << c.Path << " " << c.Group;

    if (geteuid() != 0)
        return;
    // A user outside the group may not write there; one inside may.
    chmod(dir.Path().c_str(), 0711);
    for (const bool member : {false, true}) {
        // Each check runs in a child because giving up root cannot be undone, and the test process
        // needs it for the next round.
        const pid_t child = fork();
        if (child == 0) {
            const gid_t groups[] = {users};
            // The order matters: once the user id is given up, the process may no longer change
            // its groups. Status 2 marks a failure to switch user, status 1 a wrong answer.
            if (setgroups(member ? 1 : 0, groups) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const std::string expected = member ? "" : "нет права записи в папку " + shared;
            _exit(SharedFolderProblem(shared, "users") == expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "member " << member;
    }
}

TEST(Folders, FoldersMadeInASharedFolderAreSharedToo)
{
    test::TempDir dir;
    // Under this mask a plainly made folder gets 0777 less 022, that is 0755, and the group could
    // not write there. The expected 02770 has to come from the shared parent; own/logs, outside
    // it, keeps 0755.
    test::ScopedUmask mask(022);
    const std::string shared = dir.File("shared");
    std::filesystem::create_directories(shared);
    chmod(shared.c_str(), 02770);
    ASSERT_TRUE(ForceFolder(shared + "/logs/old"));
    EXPECT_EQ(test::FileMode(shared + "/logs"), 02770);
    EXPECT_EQ(test::FileMode(shared + "/logs/old"), 02770);
    ASSERT_TRUE(ForceFolder(dir.File("own/logs")));
    EXPECT_EQ(test::FileMode(dir.File("own/logs")), 0755);
}

} // namespace quarn
