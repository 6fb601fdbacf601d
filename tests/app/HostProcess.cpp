/*
 * Runs a program as a child process and gathers what it leaves behind: exit status, output files,
 * readiness messages and log lines. The constructor starts the child by fork and exec when it must
 * change its user, otherwise by posix_spawn; after that the object works through the pid and a
 * stored exit status. Wait is the one place that collects the child, and Running and the
 * destructor go through it. A listener has to be made before the child that reports to it, as a
 * datagram to a socket not yet bound is lost. The log helpers read the files anew on each call.
 */
#include "tests/app/HostProcess.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quarn::test {

namespace {

// Folds both ways of ending into one number, as shells do: exit code 3 stays 3, and an end by
// SIGKILL (9) becomes 137.
int StatusToCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

} // namespace

THostProcess::THostProcess(const std::string& program, const std::vector<std::string>& args, const TEnvironment& env,
                           const std::string& outputPrefix, const std::optional<TRunAs>& runAs)
    : FOutputPrefix(outputPrefix)
{
    // argv and envp will point into these strings, so both string lists are completed before the
    // first pointer is taken; growing them later would move the strings.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = getenv(keep))
            envStrings.push_back(std::string(keep) + "=" + value);
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = outputPrefix + ".out";
    const std::string err = outputPrefix + ".err";
    // posix_spawn cannot switch to another user and group list, hence the fork. The parent opens
    // the output files first, so the child needs no rights of its own to create them.
    if (runAs) {
        // Only async-signal-safe calls between fork and exec.
        const int outHandle = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errHandle = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int nullHandle = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // A failed fork leaves -1 in FPid, which Signal and Wait take as "not started".
        FPid = fork();
        if (FPid == 0) {
            sigset_t none;
            sigemptyset(&none);
            // Exec keeps ignored signals ignored, so they are reset by hand. The mask is lifted
            // only afterwards, so no handler of the test can run in the child.
            for (int n = 1; n < NSIG; ++n)
                signal(n, SIG_DFL);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // The order matters: setgroups and setgid need the rights that setuid gives up. dup2
            // makes 0, 1 and 2 without close-on-exec, while the handles they come from vanish at
            // the exec.
            if (dup2(nullHandle, 0) < 0 || dup2(outHandle, 1) < 0 || dup2(errHandle, 2) < 0 ||
                setgroups(runAs->Groups.size(), runAs->Groups.data()) != 0 || setgid(runAs->Gid) != 0 ||
                setuid(runAs->Uid) != 0)
                _exit(126);
            // Returns only on failure. Exit code 127 then tells a program that did not start from
            // 126, a failed preparation.
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        for (const int handle : {outHandle, errHandle, nullHandle})
            if (handle >= 0)
                close(handle);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child starts with default signal actions and nothing blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The error comes back as the return value; the pid is reset so that later calls see a child
    // that did not start.
    if (posix_spawn(&FPid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        FPid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

THostProcess::~THostProcess()
{
    // With a status stored the child was collected already and its pid may belong to another
    // process, so no signal is sent.
    if (FPid > 0 && !FStatus) {
        kill(FPid, SIGKILL);
        // Collects the killed child, so that no zombie remains.
        Wait(10000);
    }
}

bool THostProcess::Signal(int signalNumber) const { return FPid > 0 && !FStatus && kill(FPid, signalNumber) == 0; }

std::optional<int> THostProcess::Wait(int timeoutMs)
{
    // Gives -1, not an empty result, for a child that did not start: Running then says false and
    // loops that wait for the end finish.
    if (FPid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asks every 5 ms and looks at the deadline only after asking, so Wait(0) is one check without
    // a pause. Once stored, the status is returned at once on later calls.
    while (!FStatus) {
        int status = 0;
        const pid_t done = waitpid(FPid, &status, WNOHANG);
        if (done == FPid) {
            FStatus = StatusToCode(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return FStatus;
}

bool THostProcess::Running() { return !Wait(0).has_value(); }

std::string THostProcess::Stdout() const { return ReadFile(FOutputPrefix + ".out"); }

std::string THostProcess::Stderr() const { return ReadFile(FOutputPrefix + ".err"); }

TNotifyListener::TNotifyListener(const std::string& path) : FPath(path)
{
    FHandle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed structure supplies the
    // terminator. The path must fit, or the socket gets a shortened name.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bind(FHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

TNotifyListener::~TNotifyListener() { close(FHandle); }

std::optional<std::string> TNotifyListener::Next(int timeoutMs)
{
    pollfd p{FHandle, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return std::nullopt;
    // One recv takes one datagram whole; whatever exceeds 512 bytes of a message is dropped.
    char buffer[512];
    const ssize_t n = recv(FHandle, buffer, sizeof(buffer), 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code forms do not throw: a folder that is missing or unreadable gives an empty
    // list, which tests use to show that no logs were made.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix))
            names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> AppLogTexts(const std::string& dataFolder)
{
    constexpr std::string_view kMark = ";APPLICATION;";
    std::vector<std::string> texts;
    const std::string logs = dataFolder + "/logs";
    for (const std::string& name : FilesStartingWith(logs, "quarn_")) {
        const std::string text = ReadFile(logs + "/" + name);
        size_t start = 0;
        // Only lines ended by CR LF count, so a line still being written is left for a later call.
        // Lines without the mark are skipped; "x;APPLICATION;Text" yields "Text".
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            const size_t mark = line.find(kMark);
            if (mark != std::string::npos)
                texts.push_back(line.substr(mark + kMark.size()));
        }
    }
    return texts;
}

bool WaitForLogText(const std::string& dataFolder, const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<std::string> texts = AppLogTexts(dataFolder);
        // The whole text must match, not a part of it. The search comes before the deadline check,
        // so a timeout of 0 still looks once.
        if (std::find(texts.begin(), texts.end(), text) != texts.end())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEnvironment ServiceEnvironment(const std::string& root, const std::string& dataFolder, const std::string& notifyPath)
{
    return {{"PATH", "/usr/bin:/bin"},          {"HOME", root},
            {"QUARN_DATA_DIR", dataFolder},     {"QUARN_RUN_DIR", root + "/run"},
            {"QUARN_UNIT_DIR", root + "/units"}, {"XDG_RUNTIME_DIR", root + "/xdg"},
            {"QUARN_DBUS_POLICY_DIR", root + "/system.d"}, {"QUARN_DBUS_INTERFACES_DIR", root + "/interfaces"},
            {"NOTIFY_SOCKET", notifyPath}};
}

} // namespace quarn::test
