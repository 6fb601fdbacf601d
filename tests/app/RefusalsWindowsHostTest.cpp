// What the real program's windows refuse, driven with keys on a virtual X
// server: a CSV file of another device kind changes nothing and says why,
// and a port out of range is not stored and not let through OK.
#include "tests/app/WindowsOnBus.h"

#include <gtest/gtest.h>
#include <regex>

namespace quarn {

namespace {

// A Modbus device of two groups, six tags and a fixed block on channel "A".
const char kConfiguration[] =
    "<root><channels><channel type=\"ethernet\" name=\"A\" host=\"127.0.0.1\" port=\"5020\" recperiod=\"200\" "
    "timeout=\"500\" interval=\"5\" delay=\"0\"/></channels><groups/><devices>"
    "<device type=\"modbus\" name=\"PLC\" channel=\"A\" id=\"1\">"
    "<groups><group name=\"Насосы\" parent=\"\"/><group name=\"Клапаны\" parent=\"\"/></groups>"
    "<blocks><block name=\"Fixed\" period=\"1000\" rperiod=\"1000\" trycount=\"3\" trydelay=\"100\" startreg=\"0\" "
    "count=\"10\" cmd=\"3\" fixed=\"-1\"/></blocks><tags>"
    "<tag name=\"P1\" type=\"18\" group=\"Насосы\" addr=\"1\" space=\"2\"/>"
    "<tag name=\"P2\" type=\"18\" group=\"Насосы\" addr=\"2\" space=\"2\"/>"
    "<tag name=\"P3\" type=\"18\" group=\"Насосы\" addr=\"3\" space=\"2\"/>"
    "<tag name=\"K1\" type=\"18\" group=\"Клапаны\" addr=\"5\" space=\"2\"/>"
    "<tag name=\"K2\" type=\"18\" group=\"Клапаны\" addr=\"6\" space=\"2\"/>"
    "<tag name=\"K3\" type=\"18\" group=\"Клапаны\" addr=\"7\" space=\"2\"/></tags></device></devices></root>";

const std::string kTitle = "OPC сервер (Тегов: 6)";

// The device element of a saved configuration.
std::string DeviceElement(const std::string& text)
{
    std::smatch match;
    return std::regex_search(text, match, std::regex("<device type=\"modbus\"[\\s\\S]*?</device>")) ? match.str()
                                                                                                     : std::string();
}

class RefusalsWindowsHostTest : public test::TWindowsOnBusTest {
protected:
    // "Файл" > "Сохранить как..." into Path (the dialog adds ".cfx").
    bool SaveAs(const std::string& path)
    {
        const std::string dialog = "Сохранить как";
        return Keys(Main(), "ctrl+shift+s") && Type(dialog, path) &&
               test::WaitForScreen([&] { return !Window.X.PopupShown(); }, kStepMs) && Keys(dialog, "Return") &&
               test::WaitForScreen([&] { return !DeviceElement(test::ReadFile(path + ".cfx")).empty(); }, kStepMs);
    }
};

} // namespace

TEST_F(RefusalsWindowsHostTest, ACsvFileOfAnotherKindLeavesTheDeviceAsItWasAndSaysWhy)
{
    ASSERT_TRUE(Launch(kConfiguration, kTitle)) << Why();
    const std::string csv = Window.Root.File("other.csv");
    test::WriteFile(csv, "groups\r\nname;parent\r\nG1;\r\nG2;\r\n\r\ntags\r\nname;group;param;channel\r\n"
                         "A;G1;P;1\r\nB;G2;Q;2\r\n");
    const std::string before = Window.Root.File("before");
    ASSERT_TRUE(Keys(Main(), "Down")); // the device
    ASSERT_TRUE(SaveAs(before)) << Shown();

    // "Конфигурация", its last item "Импорт тегов из CSV...", the file typed.
    ASSERT_TRUE(OpenPopup(Main(), "key --delay 50 alt Right Down") && InPopup("Up Return")) << Why();
    ASSERT_TRUE(Type("Открыть", csv)) << Shown();
    // The file exists: its name may be offered as a completion, which the
    // first Return takes; then a Return opens the file.
    const std::string box = "Импорт настроек из CSV файла";
    ASSERT_TRUE(Keys("Открыть", "Return"));
    if (!Window.Titled(box, 5000) && Window.Shown("Открыть"))
        ASSERT_TRUE(Keys("Открыть", "Return"));
    ASSERT_TRUE(Window.Titled(box)) << Shown();
    const std::string said = A11y.NameStartingWith("Файл " + csv + " не подходит для этого устройства");
    EXPECT_NE(said.find("в разделе \"tags\" нет столбцов addr, неизвестные столбцы param, channel"),
              std::string::npos)
        << Shown();
    ASSERT_TRUE(Keys(box, "Return"));
    ASSERT_TRUE(Window.Gone(box));
    EXPECT_EQ(Main(), kTitle) << "the title counts six tags still";

    const std::string after = Window.Root.File("after");
    ASSERT_TRUE(SaveAs(after)) << Shown();
    EXPECT_EQ(DeviceElement(test::ReadFile(after + ".cfx")), DeviceElement(test::ReadFile(before + ".cfx")));
    EXPECT_TRUE(test::WaitForLogText(Window.Data(),
                                     "Файл " + csv + " не подходит для этого устройства: в разделе \"tags\" нет "
                                     "столбцов addr, неизвестные столбцы param, channel. Настройки устройства не "
                                     "изменены.",
                                     kStepMs));
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

TEST_F(RefusalsWindowsHostTest, APortOutOfRangeIsNeitherStoredNorLetThroughOk)
{
    ASSERT_TRUE(Launch(kConfiguration, kTitle)) << Why();
    const std::string channels = "Каналы связи";
    ASSERT_TRUE(OpenPopup(Main(), "key --delay 50 alt Right Down") && InPopup("Up Up Return")) << Why();
    ASSERT_TRUE(ClickInto(channels, "Порт")) << Shown();
    ASSERT_TRUE(Type(channels, "70000")) << Shown();
    EXPECT_TRUE(SeenOnBus("Значение вне диапазона 1..65535")) << "the reason beside the field; " << Shown();
    ASSERT_TRUE(Keys(channels, "Return")); // OK
    // Refused: the dialog stays (only a wait can show that nothing closes it).
    EXPECT_FALSE(Window.Gone(channels, 3000)) << Shown();
    ASSERT_TRUE(Keys(channels, "Escape"));
    ASSERT_TRUE(Window.Gone(channels, kStepMs));

    const std::string saved = Window.Root.File("saved");
    ASSERT_TRUE(SaveAs(saved)) << Shown();
    EXPECT_NE(test::ReadFile(saved + ".cfx").find("port=\"5020\""), std::string::npos) << test::ReadFile(saved + ".cfx");
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
