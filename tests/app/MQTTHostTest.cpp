// Quarnhost at scale: started with more than a thousand descriptors already
// in use, so that its broker connection gets a descriptor above 1023; and
// started with the usual soft limit of open files, which it raises.
#include "engine/Configuration.h"
#include "engine/SimulationDevice.h"
#include "mqtt/MQTTBrokersList.h"
#include "mqtt/MQTTLibrary.h"
#include "platform/OpenFilesLimit.h"
#include "tests/app/HostProcess.h"
#include "tests/support/HeldDescriptors.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quarn {

namespace {

constexpr int kStartMs = 20000;
constexpr int kHeld = 1100;
const char kPrlimit[] = "/usr/bin/prlimit";

uint64_t HardOpenFilesLimit()
{
    RaiseOpenFilesLimit();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_max;
}

// The soft limit of open files of a running process, from /proc.
std::string SoftOpenFilesLimitOf(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(std::string("Max open files").size()));
            std::string soft;
            fields >> soft;
            return soft;
        }
    return {};
}

class MQTTHostTest : public ::testing::Test {
protected:
    MQTTHostTest()
    {
        std::filesystem::create_directories(FRoot.File("xdg"));
        chmod(FRoot.File("xdg").c_str(), 0700);
        std::filesystem::create_directories(Data());
        // The broker's lines also go to the program's log.
        test::WriteFile(Data() + "/settings.xml", "<root><savemqtt>true</savemqtt></root>");
    }

    std::string Data() const { return FRoot.File("data"); }

    // Quarnhost as the service, under prlimit with the given open-files limits.
    std::unique_ptr<test::THostProcess> StartService(const std::string& limits, const std::vector<std::string>& args,
                                                     test::TNotifyListener& notify)
    {
        std::vector<std::string> all = {"--nofile=" + limits, "--", QUARNHOST_PATH};
        all.insert(all.end(), args.begin(), args.end());
        const test::TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), notify.Path());
        return std::make_unique<test::THostProcess>(kPrlimit, all, env, FRoot.File("out" + std::to_string(++FRuns)));
    }

    // A simulation tag "Sim.G.T" that publishes and subscribes "e2e/t" as
    // text through the broker "Цех", which repeats unchanged values every 300 ms.
    std::string WritePlant(uint16_t port)
    {
        InitMQTTLibrary();
        TConfiguration config;
        auto* broker = new TMQTTBroker;
        broker->SetName("Цех");
        broker->SetHost("127.0.0.1");
        broker->SetPort(port);
        broker->SetID("quarn-host-" + std::to_string(getpid()));
        broker->SetReconnectPeriod(500);
        broker->SetPublishPeriod(300);
        dynamic_cast<TMQTTBrokersList&>(*config.MQTTBrokers()).AddBroker(broker);
        auto device = MakeDevice<TSimulationDevice>();
        device->SetName("Sim");
        auto* group = new TGroup;
        group->SetName("G");
        device->Groups().Add(group);
        std::unique_ptr<TTag> tag = device->CreateTag();
        tag->SetName("T");
        tag->SetGroup(group);
        tag->SetvType(VT_I4);
        tag->SetMQTTBroker("Цех");
        tag->SetMQTTTopic("e2e/t");
        tag->SetMQTTPublish(true);
        tag->SetMQTTSubscribe(true);
        tag->SetMQTTDataType(VT_BSTR);
        tag->SetMQTTStringType(stUTF8);
        device->AddTag(tag.release());
        config.Devices().Add(device.release());
        config.AssignMQTT(true);
        const std::string path = FRoot.File("plant.cfx");
        config.SaveConfig(path);
        return path;
    }

    test::TempDir FRoot;
    int FRuns = 0;
};

size_t CountOf(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

} // namespace

// The broker connection above descriptor 1023 connects, receives and
// publishes, and an unchanged value is published again every publish period.
TEST_F(MQTTHostTest, PublishesAndReceivesWithTheBrokerConnectionAboveDescriptor1023)
{
    const uint64_t hard = HardOpenFilesLimit();
    if (hard < 8192)
        GTEST_SKIP() << "the hard limit of open files (" << hard << ") is too low for this test";
    test::TMosquittoBroker server;
    test::TMqttTestClient watcher;
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Subscribe("e2e/t", 1));
    const std::string plant = WritePlant(server.Port());

    test::TNotifyListener notify(FRoot.File("notify"));
    std::unique_ptr<test::THostProcess> host;
    {
        // The child inherits them: everything it opens comes after them.
        test::THeldDescriptors held(kHeld, true);
        ASSERT_EQ(held.Count(), kHeld);
        ASSERT_GT(held.Highest(), 1023);
        host = StartService(std::to_string(hard) + ":" + std::to_string(hard), {"-CONFIG:" + plant}, notify);
        ASSERT_EQ(notify.Next(kStartMs), "READY=1") << host->Stderr();
        // Still open in the child: everything it opened came after them.
        EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(host->Pid()) + "/fd/" +
                                            std::to_string(held.Highest())));
    }
    ASSERT_TRUE(test::WaitForLogText(Data(), "Цех (127.0.0.1) - Успешное подключение к брокеру", kStartMs))
        << ::testing::PrintToString(test::AppLogTexts(Data()));

    // A value written through MQTT becomes the tag's value, which is then
    // published, and published again every 300 ms while it stays.
    ASSERT_TRUE(watcher.Publish("e2e/t", "7", 1));
    ASSERT_TRUE(watcher.WaitMessages("e2e/t", 1 + 4, 10000)) << ::testing::PrintToString(test::AppLogTexts(Data()));
    for (const auto& message : watcher.Messages())
        EXPECT_EQ(message.Payload, "7");
    // Three more while it stays; at the pace of the period (300 ms), not of
    // the passes (10 ms), with room for a busy machine's bunching.
    const size_t before = watcher.Messages().size();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(watcher.WaitMessages("e2e/t", before + 3, 30000));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const size_t came = watcher.Messages().size() - before;
    EXPECT_LE(came, static_cast<size_t>(2 * (elapsed / 300) + 4)) << came << " in " << elapsed << " ms";

    const std::vector<std::string> texts = test::AppLogTexts(Data());
    EXPECT_EQ(CountOf(texts, "Запись значения 7 в тег Sim.G.T, источник MQTT"), 1u)
        << ::testing::PrintToString(texts);
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(),
                             [](const std::string& t) { return t.starts_with("Предел числа открытых файлов"); }));
    EXPECT_TRUE(host->Signal(SIGTERM));
    EXPECT_EQ(host->Wait(kStartMs), 0) << host->Stderr();
}

// The soft limit goes up to the hard one; a hard limit below what a large
// plant needs is logged once.
TEST_F(MQTTHostTest, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne)
{
    const std::string hard = std::to_string(HardOpenFilesLimit());
    const std::string line =
        "Предел числа открытых файлов 512 меньше нужного 8192, соединений всех каналов может не хватить";
    struct Case {
        std::string Limits;
        std::string Soft;
        size_t Lines;
    };
    const bool roomy = HardOpenFilesLimit() >= 8192;
    for (const Case& c : {Case{"1024:" + hard, hard, roomy ? 0u : 1u}, Case{"256:512", "512", 1u}}) {
        SCOPED_TRACE(c.Limits);
        std::filesystem::remove_all(Data() + "/logs");
        test::TNotifyListener notify(FRoot.File("notify" + std::to_string(FRuns)));
        auto host = StartService(c.Limits, {}, notify);
        ASSERT_EQ(notify.Next(kStartMs), "READY=1") << host->Stderr();
        EXPECT_EQ(SoftOpenFilesLimitOf(host->Pid()), c.Soft);
        EXPECT_TRUE(host->Signal(SIGTERM));
        EXPECT_EQ(host->Wait(kStartMs), 0) << host->Stderr();
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        const size_t lines = static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
            return t.starts_with("Предел числа открытых файлов");
        }));
        EXPECT_EQ(lines, c.Lines) << ::testing::PrintToString(texts);
        if (c.Soft == "512") {
            EXPECT_EQ(CountOf(texts, line), 1u) << ::testing::PrintToString(texts);
        }
    }
}

} // namespace quarn
