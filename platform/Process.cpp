/*
 * Starts child programs with posix_spawn and turns the way they end into an outcome and an exit
 * code. Each start goes through Spawn, which builds the argument vector and limits what the child
 * inherits; the caller then reaps the pid with waitpid, blocking, polling against a deadline or
 * from a detached thread. RunProcessOutput also drains two pipes under the same deadline as the
 * wait. The remaining functions look at this process itself: its executable path and its open
 * descriptors.
 */
#include "platform/Process.h"

#include "platform/Clock.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quarn {

namespace {

// The child gets standard input, output and error and nothing else of
// ours: a descriptor a library opened without close-on-exec (a broker's
// socket, say) must not live on in systemctl or a viewer.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            posix_spawn_file_actions_t* actions = nullptr)
{
    posix_spawn_file_actions_t own;
    if (!actions) {
        posix_spawn_file_actions_init(&own);
        actions = &own;
    }
    // File actions run in the child in the order they were added, so this one comes after the
    // caller's dup2 actions. Added earlier, it would close the pipe ends before they are copied
    // onto standard output and error.
    posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    std::vector<char*> argv;
    // Two more than the arguments: the program's name in front and the null pointer that ends the
    // vector.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool searchPath = program.find('/') == std::string::npos;
    // posix_spawn and posix_spawnp return the error number instead of setting errno, hence the
    // comparison of rc with 0.
    const int rc = searchPath ? posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), environ)
                              : posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
    if (actions == &own)
        posix_spawn_file_actions_destroy(&own);
    return rc == 0 ? pid : -1;
}

int StatusToCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL (signal 9) gives 128 + 9 = 137, as shells report it.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Both ends close on exec; the child gets its end through dup2.
struct TPipe {
    int Read = -1;
    int Write = -1;

    bool Open()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        Read = fds[0];
        Write = fds[1];
        return true;
    }
    void CloseWrite()
    {
        if (Write >= 0)
            close(Write);
        // Forgetting the number keeps the destructor from closing it a second time, when it may
        // already belong to another file.
        Write = -1;
    }
    ~TPipe()
    {
        if (Read >= 0)
            close(Read);
        CloseWrite();
    }
};

} // namespace

bool ShellExecuteWait(const std::string& program, const std::vector<std::string>& args, bool wait)
{
    if (!wait) {
        const pid_t pid = Spawn(program, args);
        if (pid < 0)
            return false;
        // Reap it in the background so that it leaves no zombie.
        StartThread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
    // The exit code plays no part: a program that runs and ends with status 1 still gives true.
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
        // Without a limit waitpid blocks until the child ends. With one, WNOHANG returns 0 while
        // the child runs, and the loop looks again every 5 ms until the deadline.
        const pid_t done = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done == pid) {
            result.Outcome = TProcessOutcome::Exited;
            result.ExitCode = StatusToCode(status);
            return result;
        }
        if (done < 0 && errno != EINTR)
            return result;
        if (timeoutMs >= 0 && SystemClock::Instance().TickCount64() >= deadline) {
            // SIGKILL cannot be caught, so the blocking waitpid that follows ends soon; it is
            // still needed to collect the killed child, which would otherwise stay a zombie.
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

TProcessOutput RunProcessOutput(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                                size_t maxBytes)
{
    TProcessOutput result;
    TPipe out, err;
    if (!out.Open() || !err.Open())
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.Write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.Write, STDERR_FILENO);
    const pid_t pid = Spawn(program, args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go before reading: while any writer is open, read never reports
    // the end of the stream, and the loop would run to the deadline.
    out.CloseWrite();
    err.CloseWrite();
    if (pid < 0)
        return result;

    // A negative timeout counts as 0 here, so the loop's first check already finds the deadline
    // reached and the program is killed.
    const uint64_t deadline = SystemClock::Instance().TickCount64() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    bool outOpen = true, errOpen = true, timedOut = false;
    char buffer[4096];
    while (outOpen || errOpen) {
        const uint64_t now = SystemClock::Instance().TickCount64();
        if (now >= deadline) {
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{out.Read, static_cast<short>(outOpen ? POLLIN : 0), 0},
                         {err.Read, static_cast<short>(errOpen ? POLLIN : 0), 0}};
        const int ready = poll(fds, 2, static_cast<int>(deadline - now));
        if (ready < 0 && errno != EINTR)
            break;
        struct Stream {
            pollfd& Fd;
            bool& Open;
            std::string& Text;
        };
        for (Stream s : {Stream{fds[0], outOpen, result.Output}, Stream{fds[1], errOpen, result.Errors}}) {
            if (!s.Open || !(s.Fd.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // A hang-up is read as well, since the pipe may still hold data; only a read of 0
            // bytes, or an error other than EINTR, closes the stream.
            const ssize_t n = read(s.Fd.fd, buffer, sizeof(buffer));
            // The append is cut to the room left: with maxBytes 65536, 65000 bytes held and 4096
            // read, 536 are kept. Reading goes on once the text is full, so that the child does
            // not block on a full pipe.
            if (n > 0)
                s.Text.append(buffer, std::min(static_cast<size_t>(n), maxBytes - std::min(maxBytes, s.Text.size())));
            else if (n == 0 || errno != EINTR)
                s.Open = false;
        }
    }
    int status = 0;
    if (timedOut) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.Result.Outcome = TProcessOutcome::TimedOut;
        return result;
    }
    // Both streams are closed: the program has ended or is about to.
    for (;;) {
        // A program may close its output and keep running, so the wait still polls and still obeys
        // the deadline.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.Result.Outcome = TProcessOutcome::Exited;
            result.Result.ExitCode = StatusToCode(status);
            return result;
        }
        if (done < 0 && errno != EINTR)
            return result;
        if (SystemClock::Instance().TickCount64() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.Result.Outcome = TProcessOutcome::TimedOut;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string ExecutablePath()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void SetCloseOnExec(int handle)
{
    const int flags = fcntl(handle, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        fcntl(handle, F_SETFD, flags | FD_CLOEXEC);
}

void CloseInheritedOnExec()
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long handle = std::strtol(entry->d_name, &end, 10);
        // The entries "." and ".." have no digits and fail the first test. The listing's own
        // descriptor is left out because closedir closes it just below.
        if (end != entry->d_name && *end == 0 && handle > STDERR_FILENO && handle != own)
            SetCloseOnExec(static_cast<int>(handle));
    }
    closedir(folder);
}

} // namespace quarn
