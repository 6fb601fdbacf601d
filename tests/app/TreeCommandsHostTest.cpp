// The tree's commands on the real program's window, by the user's keys and
// clicks on a virtual X server: Ctrl+Up and Ctrl+Down move devices and tags
// (the saved order follows, never while polling runs), the popups expand
// and collapse, the Configuration menu offers the device's commands, and the
// DLMS device has its dialog.
#include "tests/app/WindowsOnBus.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace quarn {
namespace {

// The devices "A" (tag group "G" with "T1" and "T2"), "B" and the DLMS
// meter "Meter", in this polling order.
const std::string kConfiguration =
    "<root><channels/><groups/><devices>"
    "<device type=\"simulation\" name=\"A\"><groups><group name=\"G\" parent=\"\"/></groups><tags>"
    "<tag name=\"T1\" type=\"5\" group=\"G\"/><tag name=\"T2\" type=\"5\" group=\"G\"/></tags></device>"
    "<device type=\"simulation\" name=\"B\"/>"
    "<device type=\"dlms\" name=\"Meter\" clientid=\"48\" serverid=\"3\"/>"
    "</devices></root>";

class TreeCommandsHostTest : public test::TWindowsOnBusTest {
protected:
    bool Start() { return Launch(kConfiguration, "OPC сервер (Тегов: 2)"); }
    // What the saved file names by the first group of Pattern, in its order.
    std::vector<std::string> Saved(const std::string& pattern) const
    {
        const std::string text = test::ReadFile(Config);
        std::vector<std::string> found;
        const std::regex re(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
            found.push_back((*it)[1]);
        return found;
    }
    // Ctrl+S, and the file is written anew: its log line counted up, and
    // the file itself replaced (the line is logged before the writing).
    bool Save()
    {
        const size_t before = Saves();
        const std::string text = test::ReadFile(Config);
        return Keys(Main(), "ctrl+s") &&
               test::WaitForScreen([&] { return Saves() > before && test::ReadFile(Config) != text; }, kStepMs, 100);
    }
    size_t Saves() const
    {
        const auto texts = test::AppLogTexts(Window.Data());
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), "Сохранение конфигурации в файл: " + Config));
    }
    std::vector<std::string> Devices() const { return Saved(R"re(<device type="[^"]*" name="([^"]*)")re"); }
    // A name shows on the bus, or (Shown false) no longer does.
    bool OnBus(const std::string& name, bool shown = true)
    {
        return test::WaitForScreen(
            [&] {
                const std::vector<std::string> names = A11y.Names();
                return (std::find(names.begin(), names.end(), name) != names.end()) == shown;
            },
            kStepMs, 100);
    }
};

} // namespace

TEST_F(TreeCommandsHostTest, CtrlUpAndDownMoveDevicesAndTagsAndTheSavedOrderFollowsButNotWhilePolling)
{
    ASSERT_TRUE(Start()) << Why();
    // The tree has the keyboard: the first device, moved down twice, then
    // once more at the end, where nothing moves.
    ASSERT_TRUE(Keys(Main(), "Down ctrl+Down ctrl+Down ctrl+Down"));
    ASSERT_TRUE(Save()) << Why();
    EXPECT_EQ(Devices(), (std::vector<std::string>{"B", "Meter", "A"})) << test::ReadFile(Config);

    // Its tag group, the row "T1" clicked and moved below "T2".
    ASSERT_TRUE(Keys(Main(), "Right Right"));
    ASSERT_TRUE(SeenOnBus("T1")) << Shown();
    ASSERT_TRUE(Do(Main(), ClickArgs(A11y.CentreOf(Main(), "T1")))) << Shown();
    ASSERT_TRUE(Keys(Main(), "ctrl+Down"));
    ASSERT_TRUE(Save()) << Why();
    EXPECT_EQ(Saved(R"re(<tag name="(T[0-9])")re"), (std::vector<std::string>{"T2", "T1"})) << test::ReadFile(Config);

    // "Работа" > "Запуск опроса": the same keys move nothing now, in the
    // list ("T1" up) nor in the tree ("A" up).
    ASSERT_TRUE(OpenPopup(Main(), "key --delay 50 alt Right Right Right Right Down") && InPopup("Return"));
    ASSERT_TRUE(test::WaitForLogText(Window.Data(), "Запуск опроса устройств", kStepMs)) << Why();
    ASSERT_TRUE(Do(Main(), ClickArgs(A11y.CentreOf(Main(), "G")))) << Shown();
    ASSERT_TRUE(Do(Main(), ClickArgs(A11y.CentreOf(Main(), "T1")))) << Shown();
    ASSERT_TRUE(Keys(Main(), "ctrl+Up"));
    ASSERT_TRUE(Do(Main(), ClickArgs(A11y.CentreOf(Main(), "A (Симуляция)")))) << Shown();
    ASSERT_TRUE(Keys(Main(), "ctrl+Up"));
    // A click, not a press through the bus: it must come after the keys.
    ASSERT_TRUE(Do(Main(), ClickArgs(A11y.CentreOf(Main(), "Стоп")))) << Shown();
    ASSERT_TRUE(test::WaitForLogText(Window.Data(), "Останов опроса устройств", kStepMs)) << Why();
    // Stopped, "B" goes down one: had "A" gone up, "B" would pass "A", not "Meter".
    ASSERT_TRUE(Do(Main(), ClickArgs(A11y.CentreOf(Main(), "B (Симуляция)")))) << Shown();
    ASSERT_TRUE(Keys(Main(), "ctrl+Down"));
    ASSERT_TRUE(Save()) << Why();
    EXPECT_EQ(Devices(), (std::vector<std::string>{"Meter", "B", "A"})) << test::ReadFile(Config);
    EXPECT_EQ(Saved(R"re(<tag name="(T[0-9])")re"), (std::vector<std::string>{"T2", "T1"}));
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

TEST_F(TreeCommandsHostTest, ThePopupCollapsesAndExpandsTheDevice)
{
    ASSERT_TRUE(Start()) << Why();
    ASSERT_TRUE(Keys(Main(), "Down"));
    ASSERT_TRUE(OnBus("G", false)) << "collapsed at the start; " << Shown();
    // The device's popup ends with the item: the device opens, and again it closes.
    ASSERT_TRUE(OpenPopup(Main()) && InPopup("Up Return")) << Why();
    EXPECT_TRUE(OnBus("G")) << Shown();
    ASSERT_TRUE(OpenPopup(Main()) && InPopup("Up Return")) << Why();
    EXPECT_TRUE(OnBus("G", false)) << Shown();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

TEST_F(TreeCommandsHostTest, TheConfigurationMenuAddsATagGroupToTheSelectedDevice)
{
    ASSERT_TRUE(Start()) << Why();
    ASSERT_TRUE(Keys(Main(), "Down Down")); // "B"
    ASSERT_TRUE(OpenPopup(Main(), ClickArgs(A11y.CentreOf(Main(), "Конфигурация")))) << Shown();
    for (const char* item : {"Изменить устройство...", "Удалить устройство", "Сохранить устройство в шаблон...",
                             "Добавить группу...", "Удалить все группы и теги"})
        EXPECT_TRUE(SeenOnBus(item)) << item << ": " << Shown();
    // The fourth item: the group-name dialog, the name's field with the keyboard.
    ASSERT_TRUE(InPopup("Down Down Down Down Return"));
    ASSERT_TRUE(test::WaitForScreen([&] {
        const auto focused = A11y.Focused();
        return focused && focused->Name == "Введите название группы" && focused->Text == "Группа";
    })) << Shown();
    ASSERT_TRUE(Type(Main(), "Насосы")) << Shown();
    ASSERT_TRUE(Keys(Main(), "Return"));
    EXPECT_TRUE(OnBus("Насосы")) << Shown();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

TEST_F(TreeCommandsHostTest, TheDlmsDeviceOpensItsDialogFromTheChooserAndFromTheTree)
{
    ASSERT_TRUE(Start()) << Why();
    const std::string dialog = "Настройка DLMS устройства";
    // The root's popup: "Добавить устройство..."; the chooser's item before the last.
    ASSERT_TRUE(Keys(Main(), "Home") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
    ASSERT_TRUE(Active("Выбор устройства")) << Shown();
    ASSERT_TRUE(Keys("Выбор устройства", "End Up Return"));
    ASSERT_TRUE(Active(dialog)) << Shown();
    // The dialog opens with the keyboard in the name's field.
    ASSERT_TRUE(test::WaitForScreen([&] {
        const auto focused = A11y.Focused();
        return focused && focused->Name == "Имя устройства" && focused->Text == "Устройство";
    })) << Shown();
    ASSERT_TRUE(Type(dialog, "Ввод 1")) << Shown();
    ASSERT_TRUE(Keys(dialog, "Return"));
    ASSERT_TRUE(Window.Gone(dialog, kStepMs)) << Why();
    EXPECT_TRUE(OnBus("Ввод 1 (DLMS/СПОДЭС)")) << Shown();

    // The meter read from the file: a double click on its node opens its
    // dialog with its addresses.
    ASSERT_TRUE(SeenOnBus("Meter (DLMS/СПОДЭС)")) << Shown();
    const auto at = A11y.CentreOf(Main(), "Meter (DLMS/СПОДЭС)");
    ASSERT_TRUE(at) << Shown();
    ASSERT_TRUE(Do(Main(), "mousemove " + std::to_string(at->first) + " " + std::to_string(at->second) +
                               " click --repeat 2 --delay 80 1"));
    ASSERT_TRUE(Active(dialog)) << Shown();
    const auto client = A11y.TextsOf("Номер клиента");
    EXPECT_NE(std::find(client.begin(), client.end(), "48"), client.end()) << Shown();
    ASSERT_TRUE(Keys(dialog, "Escape"));
    EXPECT_TRUE(Window.Gone(dialog, kStepMs)) << Why();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
