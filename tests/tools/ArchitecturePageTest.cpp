// ARCHITECTURE.md stays true to the tree: every path it names exists, every
// name it gives in code form is declared somewhere in the sources, and no
// source file includes from a floor above its own in the page's list.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quarn {

namespace {

namespace fs = std::filesystem;

// The source root comes in as a macro from the build, so the checks don't depend on the folder the
// test is run from.
const fs::path kSource = QUARN_SOURCE_DIR;
// Each folder must exist, since the walk over it throws otherwise. The tests folder is not in the
// list, so a name that occurs only in tests counts as missing.
const char* const kSourceFolders[] = {"platform", "foundation", "engine", "opc", "drivers", "mqtt", "gui", "app", "tools"};

// A file that cannot be opened gives an empty text and no error; the tests' minimum counts are
// what catch an unreadable page.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string& Page()
{
    static const std::string text = ReadText(kSource / "ARCHITECTURE.md");
    return text;
}

// The texts between backticks, outside fenced blocks.
std::vector<std::string> CodeSpans(const std::string& page)
{
    std::vector<std::string> spans;
    bool fenced = false;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        // Only a fence at the very start of a line counts. The fence line itself is skipped too,
        // so its backticks are never taken for spans.
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced)
            continue;
        // Backticks are paired within one line: "`a` or `b`" gives a and b, and an opening one
        // without a partner ends the line's search.
        for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
            const size_t close = line.find('`', open + 1);
            if (close == std::string::npos)
                break;
            spans.push_back(line.substr(open + 1, close - open - 1));
            open = close + 1;
        }
    }
    return spans;
}

// Any slash makes a path, so folders count as well; without one, the whole span must be a file
// name such as "Device.h".
bool LooksLikePath(const std::string& span)
{
    return span.find('/') != std::string::npos || std::regex_match(span, std::regex(R"([\w.-]+\.(h|cpp|md))"));
}

// The whole span must match: "TDevice::Wake" is a name, while "Wake()" or a command with spaces is
// not and goes unchecked.
bool LooksLikeName(const std::string& span) { return std::regex_match(span, std::regex(R"([A-Za-z_]\w*(::\w+)*)")); }

std::vector<fs::path> SourceFiles()
{
    std::vector<fs::path> files;
    for (const char* folder : kSourceFolders)
        for (const auto& entry : fs::recursive_directory_iterator(kSource / folder))
            if (entry.is_regular_file() && (entry.path().extension() == ".h" || entry.path().extension() == ".cpp"))
                files.push_back(entry.path());
    return files;
}

// Read once and kept, because the path test searches it for bare file names and SourceNames splits
// it into words.
const std::string& AllSources()
{
    static const std::string text = [] {
        std::string all;
        for (const fs::path& file : SourceFiles())
            all += ReadText(file);
        return all;
    }();
    return text;
}

// Every identifier of the sources, and every "Owner::Member" written out.
const std::set<std::string>& SourceNames()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> found;
        const std::string& text = AllSources();
        const auto isStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
        const auto isPart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        std::string previous;
        // Words in comments and strings are collected too, as the text is not parsed as C++.
        for (size_t i = 0; i < text.size();) {
            if (!isStart(text[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < text.size() && isPart(text[end]))
                ++end;
            const std::string name = text.substr(i, end - i);
            found.insert(name);
            if (!previous.empty())
                found.insert(previous + "::" + name);
            // The owner is kept only when "::" follows at once. "A::B::C" therefore records A, B,
            // A::B, C and B::C, but not the three together.
            previous = text.compare(end, 2, "::") == 0 ? name : std::string();
            i = end + (previous.empty() ? 0 : 2);
        }
        return found;
    }();
    return names;
}

// The floors of the page's "floors" block, lowest first.
std::vector<std::string> Floors(const std::string& page)
{
    std::vector<std::string> floors;
    const size_t start = page.find("```floors\n");
    if (start == std::string::npos)
        return floors;
    // 10 is the length of the opening marker with its line break; the block runs up to the next
    // fence.
    std::istringstream lines(page.substr(start + 10, page.find("```", start + 10) - start - 10));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            floors.push_back(line);
    return floors;
}

// The index of the floor a source path (relative to the tree) lies on: the
// longest floor that is a folder prefix of it; -1 when none is.
int FloorOf(const std::vector<std::string>& floors, const std::string& path)
{
    int best = -1;
    size_t bestLength = 0;
    // The added slash keeps a floor "engine" from claiming "engine2/X.h". With floors "engine" and
    // "engine/io", "engine/io/X.h" lies on the second, whatever their order.
    for (size_t i = 0; i < floors.size(); ++i)
        if (path.rfind(floors[i] + "/", 0) == 0 && floors[i].size() > bestLength) {
            best = static_cast<int>(i);
            bestLength = floors[i].size();
        }
    return best;
}

} // namespace

TEST(ArchitecturePage, EveryPathItNamesExists)
{
    std::vector<std::string> missing;
    size_t paths = 0;
    for (const std::string& span : CodeSpans(Page())) {
        if (!LooksLikePath(span))
            continue;
        ++paths;
        // A span with a slash must exist from the root; a bare file name may instead just occur in
        // the sources, for example in an include line.
        const bool found = span.find('/') != std::string::npos ? fs::exists(kSource / span)
                                                               : AllSources().find(span) != std::string::npos ||
                                                                     fs::exists(kSource / span);
        if (!found)
            missing.push_back(span);
    }
    // Without a minimum, a page that yields no spans would pass with nothing checked.
    EXPECT_GT(paths, 20u);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST(ArchitecturePage, EveryNameItGivesIsInTheSources)
{
    std::vector<std::string> missing;
    size_t names = 0;
    for (const std::string& span : CodeSpans(Page())) {
        if (LooksLikePath(span) || !LooksLikeName(span))
            continue;
        ++names;
        // A member is looked for as written ("TDevice::Wake"), a name alone as a word.
        if (!SourceNames().count(span))
            missing.push_back(span);
    }
    EXPECT_GT(names, 20u);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST(ArchitecturePage, NoFileIncludesFromAFloorAboveItsOwn)
{
    const std::vector<std::string> floors = Floors(Page());
    // Must stop the test here: with no floors every path gets -1 and no include could be reported.
    ASSERT_GE(floors.size(), 10u) << "the page lists its floors in a block marked floors";
    for (const std::string& floor : floors)
        EXPECT_TRUE(fs::is_directory(kSource / floor)) << floor;

    // Only quoted includes are matched; system headers in angle brackets belong to no floor.
    const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::vector<std::string> upward;
    for (const fs::path& file : SourceFiles()) {
        // Forward slashes are needed, as FloorOf compares with the floor plus "/".
        const std::string relative = fs::relative(file, kSource).generic_string();
        const int own = FloorOf(floors, relative);
        std::istringstream lines(ReadText(file));
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (!std::regex_search(line, match, include))
                continue;
            const int target = FloorOf(floors, match[1].str());
            // A file on floor 2 may include from floors 0 to 2, and floor 3 is reported. A target
            // on no floor is -1 and passes; a file on no floor is not judged.
            if (own >= 0 && target > own)
                upward.push_back(relative + " -> " + match[1].str());
        }
    }
    EXPECT_TRUE(upward.empty()) << ::testing::PrintToString(upward);
}

} // namespace quarn
