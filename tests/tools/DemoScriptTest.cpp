// scripts/run-demo as a user runs it, the setup and the build left out: the
// values the server polls from the demo device reach the broker and are
// printed within seconds, as the service and with the window; the README's
// lines read a value over the demo's bus; and Ctrl+C leaves no process and
// no file behind.
#include "tests/support/TempDir.h"
#include "tests/support/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace quarn {

namespace {

using TClock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kValuesWithinMs = 45000; // the sanitizers slow the server's start
#else
constexpr int kValuesWithinMs = 15000; // what the README promises a user
#endif
constexpr int kStopWithinMs = 20000;

int RemainingMs(TClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A program in a process group of its own, as a shell starts a job, so that
// Ctrl+C can be sent to the group; its output is read line by line.
class TScriptRun {
public:
    TScriptRun(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> envp;
        for (const std::string& entry : env)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            setpgid(0, 0);
            dup2(pipeEnds[1], STDOUT_FILENO);
            dup2(pipeEnds[1], STDERR_FILENO);
            if (chdir(QUARN_SOURCE_DIR) == 0)
                execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        setpgid(FPid, FPid);
        close(pipeEnds[1]);
        FOutput = pipeEnds[0];
        FPidFd = static_cast<int>(syscall(SYS_pidfd_open, FPid, 0));
    }
    ~TScriptRun()
    {
        if (!FStatus) {
            kill(-FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOutput);
        close(FPidFd);
    }
    TScriptRun(const TScriptRun&) = delete;
    TScriptRun& operator=(const TScriptRun&) = delete;

    pid_t Group() const { return FPid; }
    const std::string& Transcript() const { return FTranscript; }

    // The next whole line; nothing at the deadline or at the end of the output.
    std::optional<std::string> NextLine(TClock::time_point deadline)
    {
        for (;;) {
            if (const size_t end = FPending.find('\n'); end != std::string::npos) {
                std::string line = FPending.substr(0, end);
                FPending.erase(0, end + 1);
                return line;
            }
            pollfd fd{FOutput, POLLIN, 0};
            if (poll(&fd, 1, RemainingMs(deadline)) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = read(FOutput, buffer, sizeof(buffer));
            if (n <= 0)
                return std::nullopt;
            FPending.append(buffer, static_cast<size_t>(n));
            FTranscript.append(buffer, static_cast<size_t>(n));
        }
    }

    // What a terminal's Ctrl+C does: SIGINT to every process of the job.
    void Interrupt() const { kill(-FPid, SIGINT); }

    // The script's exit status, or nothing while it still runs after TimeoutMs.
    std::optional<int> Wait(int timeoutMs)
    {
        pollfd fd{FPidFd, POLLIN, 0};
        if (!FStatus && poll(&fd, 1, timeoutMs) == 1) {
            int status = 0;
            waitpid(FPid, &status, 0);
            FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        while (NextLine(TClock::now())) {
        }
        return FStatus;
    }

private:
    pid_t FPid = -1;
    int FOutput = -1;
    int FPidFd = -1;
    std::string FPending;
    std::string FTranscript;
    std::optional<int> FStatus;
};

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The Python lines of the README's opening, before its first section.
std::string ReadmeDemoScript()
{
    std::istringstream readme(ReadFile(QUARN_SOURCE_DIR "/README.md"));
    std::string script;
    bool inScript = false;
    for (std::string line; std::getline(readme, line) && !line.starts_with("## ");) {
        if (line == "```python")
            inScript = true;
        else if (inScript && line == "```")
            break;
        else if (inScript)
            script += line + "\n";
    }
    return script;
}

struct TDemoCase {
    const char* Name;
    bool Windowed;
};

// A failing case names its mode instead of printing the struct's bytes.
void PrintTo(const TDemoCase& demoCase, std::ostream* out) { *out << demoCase.Name; }

class DemoScriptTest : public ::testing::TestWithParam<TDemoCase> {
protected:
    DemoScriptTest()
    {
        for (const char* folder : {"home", "tmp", "logs", "data"})
            std::filesystem::create_directory(FRoot.File(folder));
    }

    std::vector<std::string> Environment(const std::string& display) const
    {
        std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                        "HOME=" + FRoot.File("home"),
                                        "TMPDIR=" + FRoot.File("tmp"),
                                        "QUARN_DEMO_BUILD_DIR=" QUARN_BINARY_DIR,
                                        "QUARN_DEMO_LOG_DIR=" + FRoot.File("logs"),
                                        "QUARN_DATA_DIR=" + FRoot.File("data")};
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        return env;
    }

    std::string ServerLog() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(FRoot.File("data") + "/logs"))
            text += ReadFile(entry.path());
        return text;
    }

    test::TempDir FRoot;
};

} // namespace

TEST_P(DemoScriptTest, ValuesArriveAndCtrlCLeavesNothingBehind)
{
    std::optional<test::TXServer> x;
    if (GetParam().Windowed) {
        x.emplace(FRoot.File("xvfb.log"));
        ASSERT_TRUE(x->Started());
    }
    TScriptRun run({"/bin/bash", "scripts/run-demo"}, Environment(x ? x->Display() : ""));

    // What the broker got, by topic; the temporary folder, from the bus address.
    std::map<std::string, std::vector<std::string>> values;
    std::string tempFolder;
    const std::regex published(R"(^\d\d:\d\d:\d\d  (quarn-demo/\S+)  (\S+)$)");
    const std::regex bus(R"(QUARN_DBUS_ADDRESS=unix:path=(\S+)/bus)");
    std::optional<TClock::time_point> deadline;
    const auto enough = [&] {
        const auto& seconds = values["quarn-demo/meter/seconds"];
        return std::set<std::string>(seconds.begin(), seconds.end()).size() >= 2 &&
               !values["quarn-demo/boiler1/temperature"].empty() && !values["quarn-demo/boiler1/pressure"].empty();
    };
    while (!enough()) {
        const std::optional<std::string> line = run.NextLine(deadline.value_or(TClock::now() + std::chrono::minutes(5)));
        ASSERT_TRUE(line) << "values did not arrive in time:\n" << run.Transcript();
        std::smatch match;
        if (std::regex_search(*line, match, bus))
            tempFolder = match[1];
        else if (line->find("starting Quarnhost") != std::string::npos)
            deadline = TClock::now() + std::chrono::milliseconds(kValuesWithinMs);
        else if (std::regex_match(*line, match, published))
            values[match[1]].push_back(match[2]);
        ASSERT_EQ(line->find("Quarnhost ended"), std::string::npos) << run.Transcript();
    }
    ASSERT_FALSE(tempFolder.empty()) << run.Transcript();
    EXPECT_TRUE(std::filesystem::exists(tempFolder + "/demo.cfx"));

    // The device's registers decoded as the configuration says: a wrong
    // word or byte order would give absurd numbers.
    for (const std::string& text : values["quarn-demo/boiler1/temperature"])
        EXPECT_TRUE(std::stod(text) >= 66.0 && std::stod(text) <= 78.0) << text;
    for (const std::string& text : values["quarn-demo/boiler1/pressure"])
        EXPECT_TRUE(std::stod(text) >= 0.4 && std::stod(text) <= 0.5) << text;

    // The README's lines read the temperature over the demo's bus, as a
    // user pastes them with the address the script printed.
    {
        TScriptRun python({"/usr/bin/python3", "-c", ReadmeDemoScript()},
                          {"PATH=/usr/bin:/bin", "QUARN_DBUS_ADDRESS=unix:path=" + tempFolder + "/bus"});
        const std::optional<int> exit = python.Wait(kStopWithinMs);
        ASSERT_EQ(exit, 0) << python.Transcript();
        const std::regex printed(R"(^(\d+\.\d) 192\n$)");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(python.Transcript(), match, printed)) << python.Transcript();
        EXPECT_TRUE(std::stod(match[1]) >= 66.0 && std::stod(match[1]) <= 78.0) << python.Transcript();
    }

    run.Interrupt();
    const std::optional<int> status = run.Wait(kStopWithinMs);
    ASSERT_TRUE(status) << "the script did not end after Ctrl+C:\n" << run.Transcript();
    EXPECT_EQ(*status, 130) << run.Transcript();
    EXPECT_NE(run.Transcript().find("run-demo: stopped"), std::string::npos) << run.Transcript();
    // No process of the job is left: not the server, the device, the broker,
    // the bus or the subscriber.
    errno = 0;
    EXPECT_EQ(kill(-run.Group(), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "a process of the demo still runs";
    // Nothing stays outside the log folders: the temporary folder is gone,
    // and the home and temporary folders the script saw are empty.
    EXPECT_FALSE(std::filesystem::exists(tempFolder)) << tempFolder;
    EXPECT_EQ(Entries(FRoot.File("tmp")), std::vector<std::string>{});
    EXPECT_EQ(Entries(FRoot.File("home")), std::vector<std::string>{});
    for (const char* log : {"device.log", "mosquitto.log", "dbus.log"})
        EXPECT_TRUE(std::filesystem::exists(FRoot.File("logs") + "/" + log)) << log;

    // The bundled configuration loaded without a word of complaint (a value
    // it could not take, a channel not found: a line while it loads), and
    // the server reached the device.
    const std::string serverLog = ServerLog();
    const size_t loading = serverLog.find("Загрузка конфигурации из файла: " + tempFolder + "/demo.cfx");
    const size_t loaded = serverLog.find("Конфигурация загружена");
    ASSERT_NE(loading, std::string::npos) << serverLog;
    ASSERT_NE(loaded, std::string::npos) << serverLog;
    const size_t lineAfterLoading = serverLog.find('\n', loading) + 1;
    EXPECT_EQ(serverLog.rfind('\n', loaded) + 1, lineAfterLoading) << serverLog.substr(loading, loaded - loading);
    EXPECT_NE(serverLog.find("Есть связь с устройством \"Демо.Котельная\""), std::string::npos) << serverLog;
    EXPECT_EQ(serverLog.find("Ошибка"), std::string::npos) << serverLog;
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoScriptTest,
                         ::testing::Values(TDemoCase{"Service", false}, TDemoCase{"Windowed", true}),
                         [](const ::testing::TestParamInfo<TDemoCase>& info) { return info.param.Name; });

} // namespace quarn
