#include "platform/CrashHandler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kHeaderSize = 2048;
constexpr int kMaxFrames = 128;

// Everything the handler touches is made before a crash can happen.
std::atomic<int> gFolderHandle{-1};
char gHeader[kHeaderSize];
std::atomic<size_t> gHeaderLength{0};
std::atomic<bool> gInHandler{false};
alignas(16) char gAltStack[1 << 16];

// The attachments' paths, for a handler that may interrupt a change of them
// (even on the changing thread): written under a sequence number that is
// odd while a change is under way, read again when it moved meanwhile.
constexpr size_t kPathSize = 4096;
struct TAttachmentSlot {
    const char* Label;
    size_t MaxBytes;
    bool Tail; // the end of a longer file, else nothing of it
    std::atomic<uint32_t> Sequence{0};
    std::atomic<uint32_t> Length{0};
    std::atomic<char> Path[kPathSize];
};
TAttachmentSlot gAttachments[] = {{"конфигурация", kMaxCrashConfiguration, false},
                                  {"файл журнала", kMaxCrashLogTail, true}};
std::mutex gAttachmentsLock; // between changers; the handler never takes it
char gAttachmentPath[kPathSize + 1];
char gCopyBuffer[1 << 16];

// Async-signal-safe text building: digits and fixed texts only.
class TReportText {
public:
    void Add(const char* text) { Add(text, std::strlen(text)); }
    void Add(const char* text, size_t length)
    {
        length = std::min(length, sizeof(FBuffer) - FLength);
        std::memcpy(FBuffer + FLength, text, length);
        FLength += length;
    }
    void AddNumber(unsigned long long value, unsigned base = 10, int minDigits = 1)
    {
        char digits[32];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0 && n < 32);
        while (n < minDigits && n < 32)
            digits[n++] = '0';
        while (n > 0)
            Add(&digits[--n], 1);
    }
    // UTC date and time from seconds since 1970, without the C library's
    // time conversions (they may take locks).
    void AddUtcTime(long long seconds, char dateSeparator, char between, char timeSeparator)
    {
        long long days = seconds / 86400;
        long long rest = seconds % 86400;
        // Days to a civil date (proleptic Gregorian calendar).
        days += 719468;
        const long long era = days / 146097;
        const long long dayOfEra = days - era * 146097;
        const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const long long mp = (5 * dayOfYear + 2) / 153;
        const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
        const long long month = mp < 10 ? mp + 3 : mp - 9;
        const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        AddNumber(static_cast<unsigned long long>(year), 10, 4);
        Add(&dateSeparator, 1);
        AddNumber(static_cast<unsigned long long>(month), 10, 2);
        Add(&dateSeparator, 1);
        AddNumber(static_cast<unsigned long long>(day), 10, 2);
        Add(&between, 1);
        AddNumber(static_cast<unsigned long long>(rest / 3600), 10, 2);
        Add(&timeSeparator, 1);
        AddNumber(static_cast<unsigned long long>(rest / 60 % 60), 10, 2);
        Add(&timeSeparator, 1);
        AddNumber(static_cast<unsigned long long>(rest % 60), 10, 2);
    }
    const char* Data() const { return FBuffer; }
    size_t Length() const { return FLength; }

private:
    char FBuffer[1024];
    size_t FLength = 0;
};

const char* SignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

void WriteAll(int handle, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(handle, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteText(int handle, const TReportText& text) { WriteAll(handle, text.Data(), text.Length()); }

// The slot's path into gAttachmentPath; false when it kept changing.
bool ReadAttachmentPath(const TAttachmentSlot& slot, size_t& length)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint32_t before = slot.Sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        length = std::min<size_t>(slot.Length.load(std::memory_order_relaxed), kPathSize);
        for (size_t i = 0; i < length; ++i)
            gAttachmentPath[i] = slot.Path[i].load(std::memory_order_relaxed);
        gAttachmentPath[length] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.Sequence.load(std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

// Copies up to Count bytes from one descriptor to the other; the number copied.
uint64_t CopyBytes(int from, int to, uint64_t count)
{
    uint64_t copied = 0;
    while (copied < count) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(sizeof(gCopyBuffer), count - copied));
        const ssize_t n = read(from, gCopyBuffer, chunk);
        if (n <= 0)
            break;
        WriteAll(to, gCopyBuffer, static_cast<size_t>(n));
        copied += static_cast<uint64_t>(n);
    }
    return copied;
}

// One attachment: a line that names it (or says why it is not there), its
// bytes, and a line that ends them with their count. System calls only.
void WriteAttachment(int report, const TAttachmentSlot& slot)
{
    TReportText head;
    head.Add("\nВложение (");
    head.Add(slot.Label);
    head.Add("): ");
    size_t length = 0;
    if (!ReadAttachmentPath(slot, length)) {
        head.Add("путь не прочитан\n");
        WriteText(report, head);
        return;
    }
    if (length == 0) {
        head.Add("нет\n");
        WriteText(report, head);
        return;
    }
    WriteText(report, head);
    WriteAll(report, gAttachmentPath, length);
    TReportText state;
    // Not waiting for a writer: a fifo must not hold the report.
    const int file = open(gAttachmentPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info{};
    if (file < 0) {
        state.Add(", не открывается (ошибка ");
        state.AddNumber(static_cast<unsigned long long>(errno));
        state.Add(")\n");
    } else if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        state.Add(", не обычный файл\n");
    } else {
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        state.Add(", ");
        state.AddNumber(size);
        state.Add(" байт");
        if (size > slot.MaxBytes && !slot.Tail) {
            state.Add(", больше ");
            state.AddNumber(slot.MaxBytes);
            state.Add(" байт: не приложен\n");
        } else {
            const uint64_t count = std::min<uint64_t>(size, slot.MaxBytes);
            if (count < size) {
                state.Add(", приложены последние ");
                state.AddNumber(count);
                state.Add(" байт");
                lseek(file, static_cast<off_t>(size - count), SEEK_SET);
            }
            state.Add("\n");
            WriteText(report, state);
            const uint64_t copied = CopyBytes(file, report, count);
            TReportText tail;
            tail.Add("\nКонец вложения (");
            tail.Add(slot.Label);
            tail.Add("): ");
            tail.AddNumber(copied);
            tail.Add(" байт\n");
            WriteText(report, tail);
            close(file);
            return;
        }
    }
    if (file >= 0)
        close(file);
    WriteText(report, state);
}

volatile int gDepthLimit = 0; // never set: the compiler must not see an endless loop

[[gnu::noinline]] int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (gDepthLimit != 0 && depth >= gDepthLimit)
        return frame[0];
    return Recurse(depth + 1) + frame[0];
}

void OnFatalSignal(int signalNumber, siginfo_t* info, void*)
{
    // A second fault inside the report ends the process at once.
    if (!gInHandler.exchange(true)) {
        const int folder = gFolderHandle.load();
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        TReportText name;
        name.Add(kCrashReportPrefix);
        name.AddUtcTime(now.tv_sec, '-', '_', '-');
        name.Add("_");
        name.AddNumber(static_cast<unsigned long long>(getpid()));
        name.Add(kCrashReportExtension);
        name.Add("\0", 1);
        const int report = folder < 0 ? -1 : openat(folder, name.Data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (report >= 0) {
            fchmod(report, 0640); // the umask may have left more
            WriteAll(report, gHeader, gHeaderLength.load());
            TReportText text;
            text.Add("Время (UTC): ");
            text.AddUtcTime(now.tv_sec, '-', ' ', ':');
            text.Add("\nПроцесс: ");
            text.AddNumber(static_cast<unsigned long long>(getpid()));
            text.Add("\nСигнал: ");
            text.AddNumber(static_cast<unsigned long long>(signalNumber));
            text.Add(" (");
            text.Add(SignalName(signalNumber));
            if (info && info->si_code <= 0) { // sent, not a fault of this process
                text.Add(")\nПослан процессом: ");
                text.AddNumber(static_cast<unsigned long long>(info->si_pid));
            } else {
                text.Add(")\nАдрес: 0x");
                text.AddNumber(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
            }
            text.Add("\nСтек вызовов:\n");
            WriteAll(report, text.Data(), text.Length());
            void* frames[kMaxFrames];
            const int count = backtrace(frames, kMaxFrames);
            backtrace_symbols_fd(frames, count, report);
            // After the backtrace: a fault while copying leaves the report as far as it got.
            for (const TAttachmentSlot& slot : gAttachments)
                WriteAttachment(report, slot);
            fsync(report);
            close(report);
        }
    }
    // The action is back to the default (SA_RESETHAND): the signal, raised
    // again, ends the process once this handler returns.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

} // namespace

void OverflowStack() { Recurse(0); }

void SetCrashAttachment(TCrashAttachment which, const std::string& path)
{
    TAttachmentSlot& slot = gAttachments[static_cast<size_t>(which)];
    // A path that does not fit is left out rather than cut.
    const size_t length = path.size() < kPathSize ? path.size() : 0;
    std::lock_guard guard(gAttachmentsLock);
    slot.Sequence.fetch_add(1, std::memory_order_acq_rel);
    for (size_t i = 0; i < length; ++i)
        slot.Path[i].store(path[i], std::memory_order_relaxed);
    slot.Length.store(static_cast<uint32_t>(length), std::memory_order_relaxed);
    slot.Sequence.fetch_add(1, std::memory_order_release);
}

bool InstallCrashHandler(const std::string& folder, const std::string& header)
{
    static std::atomic<bool> installed{false};
    const size_t length = std::min(header.size(), kHeaderSize);
    gHeaderLength.store(0);
    std::memcpy(gHeader, header.data(), length);
    gHeaderLength.store(length);

    const int handle = open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC);
    const int previous = gFolderHandle.exchange(handle);
    if (previous >= 0)
        close(previous);

    if (!installed.exchange(true)) {
        // The first backtrace loads what it needs; inside the handler no
        // loading may happen.
        void* frames[4];
        backtrace(frames, 4);
        // A stack of its own lets the report be written after a stack
        // overflow of this thread; one set up already (by a sanitizer) stays.
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
            stack_t stack{};
            stack.ss_sp = gAltStack;
            stack.ss_size = sizeof(gAltStack);
            sigaltstack(&stack, nullptr);
        }
        struct sigaction action{};
        action.sa_sigaction = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        for (int signalNumber : kFatalSignals)
            sigaction(signalNumber, &action, nullptr);
    }
    return handle >= 0;
}

} // namespace quarn
