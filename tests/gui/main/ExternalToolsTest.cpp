// The manual and the log viewer of the menus: where they are missing the
// user is told, where the log viewer is there it starts.
#include "gui/main/ExternalTools.h"

#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {
namespace {

TEST(ExternalTools, AMissingManualOrLogViewerIsToldNotIgnored)
{
    test::TempDir folder;
    EXPECT_EQ(OpenManual(folder.Path()), "Руководство пользователя не входит в поставку программы: файла " +
                                             folder.File("Quarn.pdf") + " нет.");
    const std::string viewer = StartLogViewer(folder.Path(), "QuarnLogViewer");
    EXPECT_TRUE(viewer.starts_with("Программа просмотра журнала не входит в поставку программы: файла " +
                                   folder.File("QuarnLogViewer") + " нет.\n\rЖурналы программы находятся в папке "))
        << viewer;
    EXPECT_TRUE(StartLogViewer(folder.Path(), "").starts_with("Программа просмотра журнала не входит в поставку "
                                                               "программы.\n\r"));
    // A file that is no program is not started either.
    test::WriteFile(folder.File("QuarnLogViewer"), "not a program");
    EXPECT_FALSE(StartLogViewer(folder.Path(), "QuarnLogViewer").empty());
}

TEST(ExternalTools, TheLogViewerInTheProgramsFolderStartsWhateverFolderTheSettingNames)
{
    test::TempDir folder;
    const std::string marker = folder.File("started");
    test::WriteFile(folder.File("viewer.sh"), "#!/bin/sh\ntouch '" + marker + "'\n");
    std::filesystem::permissions(folder.File("viewer.sh"), std::filesystem::perms::owner_all);
    EXPECT_EQ(StartLogViewer(folder.Path(), "/elsewhere/viewer.sh"), "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

} // namespace
} // namespace quarn
