/*
 * Spawns a program with its output in a log, polls until the caller's check passes, and later ends
 * it by signal. FPid ties the methods together: it is positive from a successful spawn until the
 * child has been reaped with waitpid, and -1 otherwise, so each path that reaps also resets it. A
 * number kept after reaping could come to belong to an unrelated process.
 */
#include "tests/support/PeerProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quarn::test {

namespace {

// The result points into texts, so that vector must stay alive and unchanged while the pointers
// are in use. The closing null marks the end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

bool TPeerProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& logPath, bool truncateLog, const std::function<bool()>& ready)
{
    std::vector<std::string> argTexts = args;
    std::vector<std::string> envTexts = env;
    std::vector<char*> argv = Pointers(argTexts);
    std::vector<char*> envp = Pointers(envTexts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | (truncateLog ? O_TRUNC : O_APPEND), 0600);
    // Has to follow the open above: it duplicates the log's descriptor, so both streams share one
    // file position and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int status = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        throw std::runtime_error("cannot start " + args.front());
    FPid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int exitStatus = 0;
        if (waitpid(FPid, &exitStatus, WNOHANG) == FPid) {
            FPid = -1;
            return false;
        }
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Kill();
    return false;
}

void TPeerProcess::Stop(int graceMs)
{
    if (FPid <= 0)
        return;
    kill(FPid, SIGCONT); // a paused peer must be able to end
    kill(FPid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    // Zero means the child still runs; its id means it has ended and is now reaped.
    while (waitpid(FPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(FPid, SIGKILL);
            waitpid(FPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FPid = -1;
}

void TPeerProcess::Signal(int signalNumber) const
{
    if (FPid > 0)
        kill(FPid, signalNumber);
}

void TPeerProcess::Kill()
{
    if (FPid <= 0)
        return;
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
}

} // namespace quarn::test
