// The configuration as the real Quarnhost service reads it: files that are
// awkward, damaged or hostile reach the log with the reason, and the
// service keeps running.
#include "foundation/Crypter.h"
#include "tests/app/HostProcess.h"
#include "tests/support/NestedXml.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace quarn {

namespace {

constexpr int kStartMs = 20000; // generous: the machine may be busy with other tests
constexpr int kStopMs = 20000;

class ConfigurationHostTest : public ::testing::Test {
protected:
    ConfigurationHostTest()
    {
        std::filesystem::create_directories(FRoot.File("xdg"));
        chmod(FRoot.File("xdg").c_str(), 0700);
        std::filesystem::create_directories(Data());
    }

    std::string Data() const { return FRoot.File("data"); }

    // The service on Config, ready; PathDirs go before the system's folders.
    std::unique_ptr<test::THostProcess> StartService(const std::string& config, const std::string& pathDirs = "")
    {
        const std::string run = std::to_string(++FRuns);
        FNotify = std::make_unique<test::TNotifyListener>(FRoot.File("notify" + run));
        test::TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), FNotify->Path());
        env["PATH"] = pathDirs + env["PATH"];
        auto host = std::make_unique<test::THostProcess>(QUARNHOST_PATH, std::vector<std::string>{"-CONFIG:" + config},
                                                         env, FRoot.File("out" + run));
        EXPECT_EQ(FNotify->Next(kStartMs), "READY=1") << host->Stderr();
        return host;
    }
    static void Stop(test::THostProcess& host)
    {
        EXPECT_TRUE(host.Signal(SIGTERM));
        EXPECT_EQ(host.Wait(kStopMs), 0) << host.Stderr();
    }
    std::vector<std::string> Texts() const { return test::AppLogTexts(Data()); }
    size_t Count(const std::string& text) const
    {
        const std::vector<std::string> texts = Texts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }

    test::TempDir FRoot;
    std::unique_ptr<test::TNotifyListener> FNotify;
    int FRuns = 0;
};

} // namespace

TEST_F(ConfigurationHostTest, AHundredThousandNestedElementsLoadAndTheServiceRunsOn)
{
    constexpr int kDepth = 100000;
    const std::string nested = test::NestedElements(kDepth);
    const std::string path = FRoot.File("deep.cfx");
    test::WriteFile(path, "<root><channels/><groups/><devices>" + nested +
                              "<device type=\"nosuchkind\" name=\"Deep\">" + nested + "</device></devices></root>");
    ASSERT_GT(std::filesystem::file_size(path), 1000000u);
    auto service = StartService(path);
    Stop(*service);
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(Count("Конфигурация загружена"), 1u) << ::testing::PrintToString(texts);
    EXPECT_EQ(Count("неизвестный тип устройства: nosuchkind"), 1u);
    EXPECT_EQ(texts.back(), "Останов Quarn сервер");
}

TEST_F(ConfigurationHostTest, SilentFailuresOfAFileEachGetALine)
{
    // A settings file that does not parse says where.
    test::WriteFile(Data() + "/settings.xml", "<root><updateperiod>100</updateperiod>\n<oops></root>");
    // Bindings to a channel and a broker that do not exist; a broker password
    // stored under another key.
    TCipherKey other = DefaultCipherKey();
    other[0] ^= 0x01;
    SetCipherKey(other);
    const std::string foreignPassword = EncryptPassword("secret");
    SetCipherKey(DefaultCipherKey());
    const std::string good = FRoot.File("good.cfx");
    test::WriteFile(good, R"(<root><channels><channel type="modem" name="Dialup"/></channels>
<mqttbrokers><broker name="Main" host="127.0.0.1" port="1" password=")" + foreignPassword + R"("/></mqttbrokers>
<groups><group name="Plant" parent=""/></groups><devices>
<device type="simulation" name="Tank" owner="Plant" channel="Dialup" rchannel="COM9"/>
<device type="mqtt" name="Topics" broker="Gone"/>
</devices></root>)");
    auto service = StartService(good);
    Stop(*service);
    EXPECT_EQ(Count("Файл настроек " + Data() + "/settings.xml не прочитан (закрывающий тег не соответствует открывающему, смещение 47): "
                    "взяты настройки по умолчанию"),
              1u)
        << ::testing::PrintToString(Texts());
    EXPECT_EQ(Count("Устройство \"Plant.Tank\": основной канал \"Dialup\" не найден"), 1u);
    EXPECT_EQ(Count("Устройство \"Plant.Tank\": резервный канал \"COM9\" не найден"), 1u);
    EXPECT_EQ(Count("Устройство \"Topics\": MQTT брокер \"Gone\" не найден"), 1u);
    EXPECT_EQ(Count("Пароль брокера MQTT \"Main\" не расшифрован: он сохранён с другим ключом (cipherkey) или повреждён"),
              1u);
    EXPECT_EQ(Count("Конфигурация загружена"), 1u);

    // A configuration that does not parse says where, once both forms have failed.
    const std::string broken = FRoot.File("broken.cfx");
    test::WriteFile(broken, "<root><channels/>\n<groups></devices></root>");
    std::filesystem::remove(Data() + "/settings.xml");
    service = StartService(broken);
    Stop(*service);
    EXPECT_EQ(Count("Ошибка чтения файла конфигурации: закрывающий тег не соответствует открывающему, смещение 28"), 1u)
        << ::testing::PrintToString(Texts());
    EXPECT_EQ(Count("Не удалось открыть конфигурацию. Ошибка: файл не является конфигурацией"), 1u);
}

// A service manager that takes 10 s to answer for one service: the stand-in
// systemctl sleeps for that one and answers at once for the other.
TEST_F(ConfigurationHostTest, ASlowServiceManagerDoesNotHoldUpPolling)
{
    const std::string bin = FRoot.File("bin");
    std::filesystem::create_directories(bin);
    test::WriteFile(bin + "/systemctl", "#!/bin/sh\n"
                                        "case \"$*\" in *slow.service*) exec sleep 10 ;; esac\n"
                                        "echo LoadState=not-found\necho ActiveState=inactive\n");
    chmod((bin + "/systemctl").c_str(), 0755);
    const std::string config = FRoot.File("services.cfx");
    test::WriteFile(config, R"(<root><channels/><groups/><devices>
<device type="service" name="Slow" servicename="slow"/>
<device type="service" name="Fast" servicename="fast"/>
</devices></root>)");
    const auto started = std::chrono::steady_clock::now();
    auto service = StartService(config, bin + ":");
    const std::string slowLine = "Slow: systemctl не ответил вовремя";
    const std::string fastLine = "Fast: Служба fast.service не найдена";
    ASSERT_TRUE(test::WaitForLogText(Data(), slowLine, kStartMs)) << ::testing::PrintToString(Texts());
    Stop(*service);
    // The polling thread went past the slow device at once: the fast one
    // answered while the slow one was still waiting for its manager.
    const std::vector<std::string> texts = Texts();
    const auto fast = std::find(texts.begin(), texts.end(), fastLine);
    const auto slow = std::find(texts.begin(), texts.end(), slowLine);
    ASSERT_NE(fast, texts.end()) << ::testing::PrintToString(texts);
    EXPECT_LT(fast - texts.begin(), slow - texts.begin()) << ::testing::PrintToString(texts);
    EXPECT_EQ(Count(fastLine), 1u) << "once per period, not once per pass";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

} // namespace quarn
