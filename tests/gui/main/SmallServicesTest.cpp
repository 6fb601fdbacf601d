// The main window's small services: the autostart entry, the recent files
// and the version answer.
#include "gui/main/AutoRun.h"
#include "gui/main/RecentFiles.h"
#include "gui/main/VersionAnswer.h"

#include "platform/Exception.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {

// Goes through the autostart entry's life in a private configuration folder: absent, written,
// removed, written by hand in several forms, and at last unreadable.
TEST(AutoRunTest, TheEntryTurnsAutostartOnAndOff)
{
    test::TAppLogCapture log;
    test::TempDir dir;
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.Path());
    EXPECT_FALSE(IsAutoRunSet("QUARN"));
    // The temporary folder has no "autostart" in it yet, so turning the entry on has to create it.
    // The path holds blanks and "&" and must come out quoted but otherwise unchanged.
    SetAutoRun(true, "QUARN", "/opt/quarn & co/Quarnhost");
    EXPECT_EQ(AutoRunFileName("QUARN"), dir.Path() + "/autostart/quarn.desktop");
    EXPECT_TRUE(IsAutoRunSet("QUARN"));
    EXPECT_NE(test::ReadFile(AutoRunFileName("QUARN")).find("Exec=\"/opt/quarn & co/Quarnhost\"\n"), std::string::npos);
    SetAutoRun(false, "QUARN", "");
    EXPECT_FALSE(IsAutoRunSet("QUARN"));

    struct TCase {
        const char* Text;
        bool Set;
    };
    // Autostart counts as on only with a non-empty Exec. Hidden=true or
    // X-GNOME-Autostart-enabled=false turns it off even though Exec is there.
    for (const TCase& c : {TCase{"[Desktop Entry]\nExec=/usr/bin/x\n", true}, TCase{"[Desktop Entry]\nExec=\n", false},
                           TCase{"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
                           TCase{"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
                           TCase{"garbage", false}}) {
        std::filesystem::create_directories(dir.Path() + "/autostart");
        test::WriteFile(AutoRunFileName("QUARN"), c.Text);
        EXPECT_EQ(IsAutoRunSet("QUARN"), c.Set) << c.Text;
    }
    // An entry that cannot be read counts as off and says so.
    std::filesystem::remove(AutoRunFileName("QUARN"));
    // A folder now stands where the file should be, and the folder inside it keeps it from being
    // empty. It can neither be read as an entry nor removed as a file, which serves both checks
    // below.
    std::filesystem::create_directories(AutoRunFileName("QUARN") + "/in-the-way");
    EXPECT_FALSE(IsAutoRunSet("QUARN"));
    EXPECT_EQ(log.Count("Нет доступа к реестру. Не удалось прочитать настройки автозапуска."), 1u);
    // Reading only logs the failure and answers off, but changing the entry must tell its caller,
    // so it throws.
    EXPECT_THROW(SetAutoRun(false, "QUARN", ""), Exception);
}

TEST(AutoRunTest, ProgramPathsAreQuotedForTheDesktopEntry)
{
    // Two layers of escaping meet here. Quoting puts a backslash before the dollar, the quote, the
    // backtick and the backslash, and the string value then doubles each backslash. So "$" gets
    // two in front, one backslash becomes four, and "%" is doubled because a single one starts a
    // field code.
    const std::string entry = AutoRunEntry("/a b/$x\"`%/c\\d");
    EXPECT_NE(entry.find("Exec=\"/a b/\\\\$x\\\\\"\\\\`%%/c\\\\\\\\d\"\n"), std::string::npos) << entry;
}

TEST(RecentFilesTest, MostRecentFirstFiveKeptExactComparison)
{
    test::TAppLogCapture log;
    test::TempDir dir;
    const std::string store = dir.File("registry.xml");
    TRecentFiles files(store);
    int changes = 0;
    files.OnChanged = [&] { ++changes; };
    // The second "B" moves to the front instead of being added: B C A. After D and E the list is E
    // D B C A, and F pushes out A as the sixth. The move counts as a change too, hence 7.
    for (const char* path : {"A", "B", "C", "B", "D", "E", "F"})
        files.AddRecentFile(path);
    EXPECT_EQ(files.Files(), (std::vector<std::string>{"F", "E", "D", "B", "C"}));
    EXPECT_EQ(changes, 7);
    // The next two paths differ only in case and must both stay; the third holds "&", which has to
    // survive the way through the XML store.
    files.AddRecentFile("/x/y.cfx");
    files.AddRecentFile("/X/Y.CFX");
    files.AddRecentFile("/a&b.cfx");

    // A second object on the same file shows that each change was saved without a separate call.
    // Five new and old entries remain: the last three and then F and E.
    TRecentFiles again(store);
    again.LoadRecentFile();
    EXPECT_EQ(again.Files(), (std::vector<std::string>{"/a&b.cfx", "/X/Y.CFX", "/x/y.cfx", "F", "E"}));
    EXPECT_EQ(again.GetFilePath(0), "/a&b.cfx");
    // An index past the end gives an empty path, not an error.
    EXPECT_EQ(again.GetFilePath(7), "");

    // A broken store: logged, the list is empty and the window goes on.
    test::WriteFile(store, "<not a store");
    TRecentFiles broken(store);
    broken.LoadRecentFile();
    EXPECT_TRUE(broken.Files().empty());
    broken.AddRecentFile("/z.cfx");
    // The entry is kept in memory although writing it fails, so the list still works for the
    // session.
    EXPECT_EQ(broken.Files(), std::vector<std::string>{"/z.cfx"});
    EXPECT_EQ(log.Count("Ошибка чтения списка последних файлов: "), 1u);
    EXPECT_EQ(log.Count("Ошибка записи списка последних файлов: "), 1u);
    EXPECT_EQ(test::ReadFile(store), "<not a store") << "a store that is not ours is never overwritten";
}

// Each answer must give either a version or a reason for the user. Missing parts count as 0, while
// the root element has to be "ver" and a given part has to be a non-negative number that fits;
// 99999999999 is beyond 32 bits.
TEST(VersionAnswerTest, AnswersGiveAVersionOrAReason)
{
    struct TCase {
        const char* Body;
        const char* Version; // nullptr: refused
    };
    for (const TCase& c : {TCase{"<ver major=\"1\" minor=\"2\" release=\"3\" build=\"4\"/>", "1.2.3.4"},
                           TCase{"<ver major=\"2\" minor=\"7\"/>", "2.7.0.0"},
                           TCase{"<?xml version=\"1.0\"?><ver build=\"9\"></ver>", "0.0.0.9"},
                           TCase{"<ver major=\"x\"/>", nullptr},
                           TCase{"<ver major=\"-1\"/>", nullptr},
                           TCase{"<ver major=\"99999999999\"/>", nullptr},
                           TCase{"<root><ver major=\"1\"/></root>", nullptr},
                           TCase{"<html>Not found</html>", nullptr},
                           TCase{"not xml", nullptr},
                           TCase{"", nullptr}}) {
        std::string error;
        const auto version = ParseVersionAnswer(c.Body, &error);
        if (c.Version) {
            // Ends the test on a refusal, because the next line dereferences the result.
            ASSERT_TRUE(version) << c.Body << ": " << error;
            EXPECT_EQ(VersionText(*version), c.Version);
        } else {
            EXPECT_FALSE(version) << c.Body;
            EXPECT_FALSE(error.empty()) << c.Body;
        }
    }
    // The parts are compared as numbers, so 10 is above 9; as text "1.10" would come before "1.9".
    // The second text also shows that fewer than four parts are accepted.
    EXPECT_LT(*ParseVersionText("1.9.0.0"), *ParseVersionText("1.10"));
    EXPECT_FALSE(ParseVersionText("1.2.3.4.5"));
    EXPECT_FALSE(ParseVersionText("1..2"));
    // The blank becomes %20 and "&" becomes %26; a bare "&" would end the version and start
    // another parameter.
    EXPECT_EQ(VersionRequestUrl("http://127.0.0.1:8/", 77, "1.0 beta&x"),
              "http://127.0.0.1:8/quarnver2.php?serial=77&version=1.0%20beta%26x");
}

} // namespace quarn
