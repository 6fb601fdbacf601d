// The Abak+ parameter picker in the real program, driven with the keys a
// user presses (xdotool on a virtual X server): tags and tag groups added
// from the controller's parameter base in the data folder, and what the
// saved configuration holds of them.
#include "tests/app/WindowsOnBus.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace quarn {

namespace {

constexpr int kWaitMs = 30000;

const char kConfiguration[] = "<root><channels/><mqttbrokers/><groups/><devices>"
                              "<device type=\"abakplus\" name=\"Абак\" basenum=\"45\">"
                              "<groups><group name=\"Узел\" parent=\"\"/></groups><tags/></device></devices></root>";

// The tag count in the main window's title; -1 while there is none.
int TitleTags(const test::TXServer& x)
{
    static const std::regex title("OPC сервер \\(Тегов: (\\d+)\\)\\*?");
    for (const std::string& name : x.WindowNames()) {
        std::smatch match;
        if (std::regex_match(name, match, title))
            return std::stoi(match[1]);
    }
    return -1;
}

// The saved tags as "group/name=parameter".
std::vector<std::string> SavedTags(const std::string& text)
{
    static const std::regex tag("<tag [^>]*>");
    static const std::regex name(" name=\"([^\"]*)\"");
    static const std::regex group(" group=\"([^\"]*)\"");
    static const std::regex param(" abaktagname=\"([^\"]*)\"");
    std::vector<std::string> tags;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::string element = it->str();
        std::smatch n, g, p;
        std::regex_search(element, n, name);
        std::regex_search(element, g, group);
        std::regex_search(element, p, param);
        tags.push_back((g.empty() ? "" : g[1].str()) + "/" + (n.empty() ? "" : n[1].str()) + "=" +
                       (p.empty() ? "" : p[1].str()));
    }
    return tags;
}

} // namespace

// "Добавить тег..." on the device's tag group opens the picker over base 45:
// the clock's first parameter, added by the button, becomes a tag named
// after it; "Добавить группу с параметрами" then adds the clock group with
// its sub-group and every parameter; Ctrl+S writes them all.
class AbakPickerHostTest : public test::TWindowsOnBusTest {};

TEST_F(AbakPickerHostTest, TagsAndGroupsPickedFromTheBaseTakeTheParametersNames)
{
    std::filesystem::create_directories(Window.Data() + "/xparams");
    test::WriteFile(Window.Data() + "/xparams/xparams_45.xml", test::AbakTestBaseXml(45));
    Config = Window.Launch(kConfiguration, "plant.cfx", A11y.ProgramEnvironment());
    int tags = -1;
    ASSERT_TRUE(test::WaitForScreen([&] { return (tags = TitleTags(Window.X)) >= 0 || !Window.Host->Running(); }, kWaitMs))
        << Why();
    ASSERT_GE(tags, 0) << Why();
    const auto counted = [&](int expected) {
        return test::WaitForScreen([&] { return TitleTags(Window.X) == expected; }, kWaitMs);
    };

    // Device, open it, its tag group; the popup's first item.
    const std::string picker = "Выбор тегов ИВК Абак+";
    ASSERT_TRUE(Keys(Main(), "Down Right Right") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
    // The tree: the first group, opened, its sub-group; the parameter list:
    // the first row; "Добавить"; Return is OK.
    ASSERT_TRUE(Keys(picker, "Down Up Right Down Tab Down Up Tab space")) << testing::PrintToString(Window.X.WindowNames());
    ASSERT_TRUE(Keys(picker, "Return"));
    ASSERT_TRUE(Window.Gone(picker, kWaitMs));
    EXPECT_TRUE(counted(tags + 1)) << testing::PrintToString(Window.X.WindowNames()) << Why();

    // The popup's second item: whole groups; the first group, OK.
    ASSERT_TRUE(OpenPopup(Main()) && InPopup("Down Down Return")) << Why();
    ASSERT_TRUE(Keys("Выбор группы с параметрами ИВК Абак+", "Down Up Return"))
        << testing::PrintToString(Window.X.WindowNames());
    EXPECT_TRUE(counted(tags + 1 + 7)) << testing::PrintToString(Window.X.WindowNames()) << Why();

    ASSERT_TRUE(Keys(Main(), "ctrl+s"));
    const std::vector<std::string> expected = {
        "Узел/HOUR=HOUR",
        "Узел.Часы.Время/HOUR=HOUR",
        "Узел.Часы.Время/MINUTE=MINUTE",
        "Узел.Часы.Время/SECOND=SECOND",
        "Узел.Часы.Время/DAY=DAY",
        "Узел.Часы.Время/MONTH=MONTH",
        "Узел.Часы.Время/YEAR=YEAR",
        "Узел.Часы.Время/CONTRACTHOUR=CONTRACTHOUR",
    };
    EXPECT_TRUE(test::WaitForScreen([&] {
        std::vector<std::string> saved = SavedTags(test::ReadFile(Config));
        std::erase_if(saved, [](const std::string& tag) { return tag.ends_with("="); }); // the device's own tags
        return saved == expected;
    }, kWaitMs)) << test::ReadFile(Config);
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
