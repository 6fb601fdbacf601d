// The meter windows of the real program, driven with the keys a user
// presses (xdotool on a virtual X server): the device dialog and the
// predefined-group commands.
#include "drivers/electricity/Mercury230.h"
#include "engine/DeviceFactory.h"
#include "tests/app/WindowsOnBus.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

constexpr int kWaitMs = 30000;

const char kConfiguration[] = "<root><channels/><mqttbrokers/><groups/><devices>"
                              "<device type=\"mercury230\" name=\"Ввод\"><tags/></device></devices></root>";

} // namespace

class MeterWindowsHostTest : public test::TWindowsOnBusTest {};

// The device's popup adds the meter's whole configuration, then one group
// chosen in its dialog; the title counts the tags.
TEST_F(MeterWindowsHostTest, TheMeterPopupAddsTheWholeConfigurationAndOneGroup)
{
    auto meter = MakeDevice<TMercury230>();
    const size_t firstGroup = meter->GetParamsList(meter->ParamsGroups().front()).size();
    ASSERT_TRUE(Launch(kConfiguration, "OPC сервер (Тегов: 0)")) << Why();
    // The tree has the focus: down to the meter, its popup, the third item.
    ASSERT_TRUE(Keys(Main(), "Down") && OpenPopup(Main()) && InPopup("Down Down Down Return")) << Why();
    EXPECT_TRUE(Window.Titled("OPC сервер (Тегов: 1593)", kStepMs)) << Why();

    // The second item asks which group; OK takes the first.
    ASSERT_TRUE(OpenPopup(Main()) && InPopup("Down Down Return")) << Why();
    ASSERT_TRUE(Keys("Добавление группы", "Return")) << Why();
    EXPECT_TRUE(Window.Titled("OPC сервер (Тегов: " + std::to_string(1593 + firstGroup) + ")", kStepMs)) << Why();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

// The meter's dialog stays open while the network number is beyond 240 or
// the password has not 6 characters, and closes with OK once both are right.
TEST_F(MeterWindowsHostTest, TheMeterDialogRefusesANumberBeyond240AndAPasswordNotOfSixCharacters)
{
    ASSERT_TRUE(Launch(kConfiguration, "OPC сервер (Тегов: 0)")) << Why();
    ASSERT_TRUE(Keys(Main(), "Down") && OpenPopup(Main()) && InPopup("Down Return")) << Why();
    const std::string dialog = "Настройка Меркурий 230";
    const std::string kNumber = "Сетевой номер", kPassword = "Пароль";
    // A refused OK leaves the dialog open with the focus on the field refused.
    const auto refused = [&](const std::string& field) {
        const auto back = [&] {
            const auto focused = A11y.Focused();
            return A11y.Active(dialog) && focused && focused->Name == field;
        };
        return test::WaitForScreen(back, kStepMs, 100);
    };
    ASSERT_TRUE(ClickInto(dialog, kNumber)) << Shown();
    ASSERT_TRUE(Type(dialog, "241")) << Shown();
    ASSERT_TRUE(Keys(dialog, "Return"));
    EXPECT_TRUE(refused(kNumber)) << "OK must be refused; " << Shown();
    // The stored meter has no password, so OK goes on to refuse until one
    // of 6 characters is typed.
    ASSERT_TRUE(Type(dialog, "17")) << Shown();
    ASSERT_TRUE(Keys(dialog, "Return"));
    EXPECT_TRUE(refused(kPassword)) << "OK must be refused without a password; " << Shown();
    ASSERT_TRUE(Type(dialog, "12345", true)) << Shown();
    ASSERT_TRUE(Keys(dialog, "Return"));
    EXPECT_TRUE(refused(kPassword)) << "OK must be refused with 5 characters; " << Shown();
    ASSERT_TRUE(Type(dialog, "123456", true)) << Shown();
    ASSERT_TRUE(Keys(dialog, "Return"));
    EXPECT_TRUE(Window.Gone(dialog, kStepMs)) << Why();
    EXPECT_EQ(Window.Stop(), 0) << Why();
}

} // namespace quarn
