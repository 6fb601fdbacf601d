#include "platform/Process.h"

#include "platform/Clock.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quarn {

namespace {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool searchPath = program.find('/') == std::string::npos;
    const int rc = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                              : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    return rc == 0 ? pid : -1;
}

int StatusToCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

bool ShellExecuteWait(const std::string& program, const std::vector<std::string>& args, bool wait)
{
    if (!wait) {
        const pid_t pid = Spawn(program, args);
        if (pid < 0)
            return false;
        // Reap it in the background so that it leaves no zombie.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
    return RunProcess(program, args, -1).Outcome == TProcessOutcome::Exited;
}

TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, int timeoutMs)
{
    TProcessResult result;
    const pid_t pid = Spawn(program, args);
    if (pid < 0)
        return result;
    const uint64_t deadline = SystemClock::Instance().TickCount64() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == pid) {
            result.Outcome = TProcessOutcome::Exited;
            result.ExitCode = StatusToCode(status);
            return result;
        }
        if (done < 0 && errno != EINTR)
            return result;
        if (timeoutMs >= 0 && SystemClock::Instance().TickCount64() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.Outcome = TProcessOutcome::TimedOut;
            return result;
        }
        if (timeoutMs >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ExecutablePath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

} // namespace quarn
