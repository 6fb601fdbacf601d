// A Modbus device's block and tags made in the real program's dialogs on a
// virtual X server, driven with keys and clicks; after Start the window
// shows what a libmodbus server holds (read through the accessibility bus),
// and a far tag with a recalculation of the blocks gives a second block.
#include "tests/app/WindowsOnBus.h"
#include "tests/drivers/modbus/LoopbackPeers.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>

namespace quarn {
namespace {

constexpr int kWaitMs = 60000;
const std::string kDeviceDialog = "Настройка Modbus устройства";
const std::string kTagDialog = "Настройки тега";

// The channel "Сеть" to the server at Port and the device "PLC" on it with
// its group "G": no blocks and no tags yet.
std::string Configuration(uint16_t port)
{
    return "<root><channels><channel type=\"ethernet\" name=\"Сеть\" host=\"127.0.0.1\" port=\"" +
           std::to_string(port) +
           "\" recperiod=\"100\" timeout=\"1000\" interval=\"5\" delay=\"0\"/></channels>"
           "<groups/><devices><device type=\"modbus\" name=\"PLC\" channel=\"Сеть\" id=\"1\" writepoll=\"0\">"
           "<groups><group name=\"G\" parent=\"\"/></groups><tags/></device></devices></root>";
}

class ModbusWindowsHostTest : public test::TWindowsOnBusTest {
protected:
    bool Launch(const std::string& configuration)
    {
        return TWindowsOnBusTest::Launch(configuration, "OPC сервер (Тегов: 0)");
    }
    // A click into the field labelled Label of Dialog, its text replaced by Text.
    bool TypeInto(const std::string& dialog, const std::string& label, const std::string& text)
    {
        return ClickInto(dialog, label) && Type(dialog, text);
    }
    // What the box after the field labelled Label shows (the bus names a
    // box by its current item, then lists its items).
    std::string After(const std::string& label) const
    {
        std::vector<std::string> names = A11y.Names();
        std::erase(names, std::string());
        auto at = std::find(names.begin(), names.end(), label);
        while (at != names.end() && *at == label)
            ++at;
        return at == names.end() ? std::string() : *at;
    }
    // The box showing Current, after the field labelled Label, takes Item
    // from the keyboard (its list opened by the click is closed first).
    bool Choose(const std::string& dialog, const std::string& label, const std::string& current, const std::string& item)
    {
        return After(label) == current && OpenPopup(dialog, ClickArgs(A11y.CentreOf(dialog, current))) &&
               InPopup("Escape") && Do(dialog, "type --delay 30 '" + item + "'") &&
               test::WaitForScreen([&] { return After(label) == item; }, kStepMs, 200);
    }
    // The list's row of the tag Name: its type, value and quality.
    std::vector<std::string> Row(const std::string& name) const
    {
        std::vector<std::string> names = A11y.Names();
        const auto at = std::find(names.begin(), names.end(), name);
        if (names.end() - at < 4)
            return {};
        std::string quality = at[3];
        return {at[1], at[2], quality.substr(0, quality.find(' '))};
    }
};

} // namespace

TEST_F(ModbusWindowsHostTest, ABlockAndTagsMadeInTheDialogsPollTheServerAndARecalculationAddsASecondBlock)
{
    test::TLibmodbusTCPServer server(1, 0, 100);
    // 1234.5 in the order "1032": the low word first; bit 3 of register 5.
    const float level = 1234.5f;
    uint32_t bits = 0;
    std::memcpy(&bits, &level, sizeof bits);
    server.Mapping()->tab_registers[2] = static_cast<uint16_t>(bits & 0xFFFF);
    server.Mapping()->tab_registers[3] = static_cast<uint16_t>(bits >> 16);
    server.Mapping()->tab_registers[5] = 1 << 3;
    ASSERT_TRUE(Launch(Configuration(server.Port()))) << Why();

    // The device's popup, first item: its dialog; a fixed block 0-9 added there.
    ASSERT_TRUE(Keys(Main(), "Down") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
    ASSERT_TRUE(Active(kDeviceDialog)) << Why();
    ASSERT_TRUE(SeenOnBus("Блоки опроса")) << Shown();
    ASSERT_TRUE(A11y.Press(kDeviceDialog, "Блоки опроса")) << Shown();
    ASSERT_TRUE(SeenOnBus("Добавить")) << Shown();
    ASSERT_TRUE(A11y.Press(kDeviceDialog, "Добавить")) << Shown();
    ASSERT_TRUE(test::WaitForScreen([&] { return !A11y.NameStartingWith("Блок №1 (0 - ").empty(); }, kWaitMs, 200))
        << Shown();
    ASSERT_TRUE(TypeInto(kDeviceDialog, "Конечный адрес", "9")) << Shown();
    ASSERT_TRUE(Keys(kDeviceDialog, "Tab"));
    EXPECT_TRUE(SeenOnBus("Блок №1 (0 - 9)")) << Shown();
    EXPECT_TRUE(SeenOnBus("READ HOLDING REGS (0x03)")) << Shown();
    const auto count = A11y.TextsOf("Количество");
    EXPECT_NE(std::find(count.begin(), count.end(), "10"), count.end()) << ::testing::PrintToString(count);
    ASSERT_TRUE(A11y.Press(kDeviceDialog, "OK"));
    ASSERT_TRUE(Window.Gone(kDeviceDialog, kWaitMs)) << Why();

    // Two tags made in the editor, each from the group's popup.
    const auto addTag = [&](const std::string& name, const std::string& type, const std::string& address) {
        ASSERT_TRUE(Keys(Main(), "Home Down Right Down") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
        ASSERT_TRUE(Active(kTagDialog)) << Why();
        ASSERT_TRUE(SeenOnBus("Word")) << Shown();
        ASSERT_TRUE(TypeInto(kTagDialog, "Имя тега", name)) << Shown();
        ASSERT_TRUE(Choose(kTagDialog, "Адрес записи", "Word", type)) << Shown();
        ASSERT_TRUE(TypeInto(kTagDialog, "Адрес чтения", address)) << Shown();
        if (type == "Float") {
            EXPECT_EQ(After("Команда чтения"), "1032") << "a Float's default order; " << Shown();
        }
        ASSERT_TRUE(A11y.Press(kTagDialog, "OK"));
        ASSERT_TRUE(Window.Gone(kTagDialog, kWaitMs)) << Why() << Shown();
    };
    addTag("Level", "Float", "2");
    addTag("Alarm", "Bool", "5.3");
    ASSERT_TRUE(Window.Titled("OPC сервер (Тегов: 2)", kWaitMs)) << Why();

    // "Работа" > "Запуск опроса".
    ASSERT_TRUE(OpenPopup(Main(), "key --delay 50 alt Right Right Right Right Down") && InPopup("Return"));
    EXPECT_TRUE(test::WaitForLogText(Window.Data(), "Запуск опроса устройств", kWaitMs)) << Why();
    const std::vector<std::string> levelRow = {"Float", "1234.5", "Good"};
    const std::vector<std::string> alarmRow = {"Boolean", "True", "Good"};
    EXPECT_TRUE(test::WaitForScreen([&] { return Row("Level") == levelRow && Row("Alarm") == alarmRow; }, kWaitMs, 200))
        << Shown();
    EXPECT_GT(server.Served(), 0);

    // The panel's "Стоп", then saved: the block as made in the
    // dialog, the tags as typed.
    ASSERT_TRUE(A11y.Press("", "Стоп")) << Shown();
    ASSERT_TRUE(test::WaitForLogText(Window.Data(), "Останов опроса устройств", kWaitMs)) << Why();
    ASSERT_TRUE(Keys(Main(), "ctrl+s"));
    EXPECT_TRUE(test::WaitForLogText(Window.Data(), "Сохранение конфигурации в файл: " + Config, kWaitMs)) << Why();
    const auto saved = [&](const std::string& pattern) {
        return std::regex_search(test::ReadFile(Config), std::regex(pattern));
    };
    EXPECT_TRUE(test::WaitForScreen([&] { return saved(R"(<block [^>]*startreg="0" endreg="9" count="10" cmd="3" fixed="-1")"); },
                                    kWaitMs, 200))
        << test::ReadFile(Config);
    EXPECT_TRUE(saved(R"(<tag name="Level" type="4" [^>]* addr="2" )")) << test::ReadFile(Config);
    EXPECT_TRUE(saved(R"(<tag name="Alarm" type="11" [^>]* addr="5" baddr="3" )")) << test::ReadFile(Config);

    // A tag far away and "Пересчитать блоки опроса" in the device's dialog:
    // a second block beside the fixed one.
    addTag("Far", "Word", "200");
    ASSERT_TRUE(Keys(Main(), "Home Down") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
    ASSERT_TRUE(Active(kDeviceDialog)) << Why();
    ASSERT_TRUE(SeenOnBus("Блоки опроса")) << Shown();
    ASSERT_TRUE(A11y.Press(kDeviceDialog, "Блоки опроса")) << Shown();
    ASSERT_TRUE(SeenOnBus("Пересчитать блоки опроса")) << Shown();
    ASSERT_TRUE(A11y.Press(kDeviceDialog, "Пересчитать блоки опроса")) << Shown();
    EXPECT_TRUE(test::WaitForScreen([&] { return !A11y.NameStartingWith("Блок №2 (200 - 200)").empty(); }, kWaitMs, 200))
        << Shown();
    EXPECT_TRUE(SeenOnBus("Блок №1 (0 - 9)")) << Shown();
    ASSERT_TRUE(A11y.Press(kDeviceDialog, "OK"));
    ASSERT_TRUE(Window.Gone(kDeviceDialog, kWaitMs)) << Why();
    ASSERT_TRUE(Keys(Main(), "ctrl+s"));
    EXPECT_TRUE(test::WaitForScreen([&] { return saved(R"(<block [^>]*startreg="200" endreg="200" count="1" cmd="3")"); },
                                    kWaitMs, 200))
        << test::ReadFile(Config);
    EXPECT_TRUE(saved(R"(<block [^>]*startreg="0" endreg="9" count="10" cmd="3" fixed="-1")")) << test::ReadFile(Config);
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
