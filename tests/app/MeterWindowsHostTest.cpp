// The meter windows of the real program, driven with the keys a user
// presses (xdotool on a virtual X server): the device dialog and the
// predefined-group commands.
#include "drivers/electricity/Mercury230.h"
#include "engine/DeviceFactory.h"
#include "tests/app/WindowedHostSupport.h"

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

// The device's popup adds the meter's whole configuration, then one group
// chosen in its dialog; the title counts the tags.
TEST(MeterWindowsHostTest, TheMeterPopupAddsTheWholeConfigurationAndOneGroup)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    auto meter = MakeDevice<TMercury230>();
    const size_t firstGroup = meter->GetParamsList(meter->ParamsGroups().front()).size();
    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started());
    window.Launch(kConfiguration);
    test::THostProcess& host = *window.Host;
    const auto titled = [&](const std::string& title) { return window.Titled(title, kWaitMs); };
    ASSERT_TRUE(titled("OPC сервер (Тегов: 0)")) << host.Stderr();
    ASSERT_TRUE(host.Running()) << host.Stderr();
    const auto run = [&](const std::string& args) { return window.Keys(args); };
    // The tree has the focus: down to the meter, its popup, the third item.
    ASSERT_TRUE(run("search --sync --onlyvisible --name '^OPC' windowfocus --sync"));
    ASSERT_TRUE(run("key --delay 100 Down"));
    ASSERT_TRUE(run("key Menu"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Down Down Down Return"));
    EXPECT_TRUE(titled("OPC сервер (Тегов: 1593)")) << host.Stderr();

    // The second item asks which group; OK takes the first.
    ASSERT_TRUE(run("key Menu"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Down Down Return"));
    ASSERT_TRUE(titled("Добавление группы")) << host.Stderr();
    ASSERT_TRUE(run("sleep 0.5 key Return"));
    EXPECT_TRUE(titled("OPC сервер (Тегов: " + std::to_string(1593 + firstGroup) + ")")) << host.Stderr();

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

// The meter's dialog stays open while the network number is beyond 240 or
// the password has not 6 characters, and closes with OK once both are right.
TEST(MeterWindowsHostTest, TheMeterDialogRefusesANumberBeyond240AndAPasswordNotOfSixCharacters)
{
    if (test::XdotoolMissing())
        GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
    test::TWindowedHost window;
    ASSERT_TRUE(window.X.Started());
    window.Launch(kConfiguration);
    test::THostProcess& host = *window.Host;
    const auto shown = [&](const std::string& title) { return window.Shown(title); };
    ASSERT_TRUE(test::WaitForScreen([&] { return shown("OPC сервер (Тегов: 0)") || !host.Running(); }, kWaitMs))
        << host.Stderr();
    ASSERT_TRUE(host.Running()) << host.Stderr();
    const auto run = [&](const std::string& args) { return window.Keys(args); };
    ASSERT_TRUE(run("search --sync --onlyvisible --name '^OPC' windowfocus --sync"));
    ASSERT_TRUE(run("key --delay 100 Down"));
    ASSERT_TRUE(run("key Menu"));
    ASSERT_TRUE(run("sleep 1 key --delay 100 Down Return"));
    const std::string dialog = "Настройка Меркурий 230";
    ASSERT_TRUE(test::WaitForScreen([&] { return shown(dialog); }, kWaitMs)) << host.Stderr();
    // The name has the focus; the network number is next.
    ASSERT_TRUE(run("sleep 0.5 key Tab ctrl+a type --delay 30 241"));
    ASSERT_TRUE(run("key Return"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(shown(dialog)) << "OK must be refused";
    // The refusal put the focus back on the number. The stored meter has no
    // password, so OK goes on to refuse until one of 6 characters is typed.
    ASSERT_TRUE(run("key ctrl+a type --delay 30 17"));
    ASSERT_TRUE(run("key Return"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(shown(dialog)) << "OK must be refused without a password";
    ASSERT_TRUE(run("key ctrl+a type --delay 30 12345"));
    ASSERT_TRUE(run("key Return"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(shown(dialog)) << "OK must be refused with 5 characters";
    ASSERT_TRUE(run("key ctrl+a type --delay 30 123456"));
    ASSERT_TRUE(run("key Return"));
    EXPECT_TRUE(test::WaitForScreen([&] { return !shown(dialog); }, kWaitMs)) << host.Stderr();

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(kWaitMs), 0) << host.Stderr();
}

} // namespace quarn
