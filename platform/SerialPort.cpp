/*
 * Drives a serial device through termios and ioctl calls on one non-blocking descriptor. Open
 * checks the path and claims the device, Configure builds the line state from the settings, and
 * the read, wait and write calls then work on that descriptor until Close gives it up. A negative
 * FHandle means closed, and the public calls test for it before they touch the device. Open,
 * Configure and Write record their errors through Fail, while Read, InputCount and WaitInput
 * answer only with -1 and leave the last error as it was.
 */
#include "platform/SerialPort.h"

#include "platform/SerialCustomBaud.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace quarn {

namespace {

struct TSpeed {
    uint32_t Rate;
    speed_t Code;
};

constexpr TSpeed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Writes code only on a match, so the caller's preset value survives a miss. Configure relies on
// this: 250000 is not in the table, so code stays B9600 there and the rate is set by the custom
// path.
bool FindSpeed(uint32_t rate, speed_t& code)
{
    for (const TSpeed& speed : kSpeeds)
        if (speed.Rate == rate) {
            code = speed.Code;
            return true;
        }
    return false;
}

// The subsystem the system lists the character device under ("tty",
// "mem", "misc"...); empty when it does not list it (ptys are not listed).
std::string CharDeviceSubsystem(dev_t device)
{
    namespace fs = std::filesystem;
    // Device 4:64 gives /sys/dev/char/4:64/subsystem, a symbolic link whose target ends in the
    // subsystem's name.
    const std::string link =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The steady clock keeps the deadlines of Write and WaitSent in place when the system time is
// changed.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// The first hit is returned, so one reason is reported even when several settings are unsupported.
std::string UnsupportedLineSettings(const TSerialLineSettings& settings)
{
    if (settings.BaudRate == 0)
        return "скорость 0 бод недопустима";
    if (settings.StopBits == TSerialStopBits::OneAndHalf)
        return "1,5 стоповых бита не поддерживаются";
    if (settings.DsrOutFlow)
        return "управление потоком по DSR не поддерживается";
    if (settings.Dtr == TDtrControl::Handshake)
        return "режим DTR \"handshake\" не поддерживается";
    return {};
}

std::string SerialDevicePath(const std::string& portName)
{
    // An empty name stays empty, so Open reports a missing name instead of trying "/dev/" itself.
    if (portName.empty() || portName.find('/') != std::string::npos)
        return portName;
    return "/dev/" + portName;
}

// The constant false lets a caller record the error and leave in one return statement.
bool TSerialPort::Fail(int error, std::string text)
{
    FLastError = error;
    FLastErrorText = std::move(text);
    return false;
}

bool TSerialPort::Open(const std::string& path)
{
    // Closing first means that a failed Open leaves the object closed, even if it held a working
    // port before.
    Close();
    if (path.empty())
        return Fail(ENOENT, "не задано имя порта");
    // Looked at before opening: opening some devices already acts.
    struct stat before {};
    if (stat(path.c_str(), &before) != 0)
        return Fail(errno, path + ": " + SysErrorMessage(errno));
    if (!S_ISCHR(before.st_mode))
        return Fail(ENOTTY, path + ": не является последовательным портом");
    const std::string subsystem = CharDeviceSubsystem(before.st_rdev);
    // An empty subsystem passes, because ptys are not listed; for them tcgetattr decides after the
    // open.
    if (!subsystem.empty() && subsystem != "tty")
        return Fail(ENOTTY, path + ": не является последовательным портом");

    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_CLOEXEC keeps the
    // descriptor out of programs started later. O_NONBLOCK stops open from waiting for a carrier
    // and makes a full line answer EAGAIN, which the deadline in Write depends on.
    const int handle = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return Fail(errno, path + ": " + SysErrorMessage(errno));
    struct stat after {};
    struct termios tio {};
    // The path may lead to another device by now, so the opened device number must equal the one
    // checked before. A successful tcgetattr shows that the device is a terminal.
    if (fstat(handle, &after) != 0 || !S_ISCHR(after.st_mode) || after.st_rdev != before.st_rdev ||
        tcgetattr(handle, &tio) != 0) {
        close(handle);
        return Fail(ENOTTY, path + ": не является последовательным портом");
    }
    if (ioctl(handle, TIOCEXCL) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        close(handle);
        return Fail(error, path + ": " + SysErrorMessage(error));
    }
    // Set only after every check has passed; until here the descriptor is local and each failing
    // branch closes it itself.
    FHandle = handle;
    FRs485 = false;
    FLastError = 0;
    FLastErrorText.clear();
    return true;
}

void TSerialPort::Close()
{
    if (FHandle < 0)
        return;
    // The exclusive mark sits on the terminal, not on the descriptor, so it would outlive this
    // close while another process still holds the terminal open.
    ioctl(FHandle, TIOCNXCL);
    close(FHandle);
    FHandle = -1;
}

// Both requests change only the bits in the mask, so setting DTR leaves RTS alone. Errno is still
// valid after a false result, and Configure reads it for its text.
bool TSerialPort::SetModemLine(int line, bool on)
{
    return ioctl(FHandle, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

// Unsupported settings are refused before the line is touched. After that the steps build on each
// other: termios, custom speed, RS-485, then the modem lines. A failure at the custom speed comes
// after tcsetattr, so the new parity, stop bits and flow control may already be in force.
TSerialPort::TConfigureResult TSerialPort::Configure(const TSerialLineSettings& settings,
                                                     std::vector<std::string>& unsupported)
{
    if (FHandle < 0) {
        Fail(EBADF, "порт закрыт");
        return crFailed;
    }
    if (const std::string why = UnsupportedLineSettings(settings); !why.empty()) {
        Fail(EINVAL, why);
        return crUnsupported;
    }

    struct termios tio {};
    if (tcgetattr(FHandle, &tio) != 0) {
        Fail(errno, SysErrorMessage(errno));
        return crFailed;
    }
    cfmakeraw(&tio);
    // The flags start from the device's current state, so whatever an earlier configuration set
    // must be cleared before the new choice is added.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL makes the line ignore the carrier signal, and CREAD switches the receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    switch (settings.Parity) {
    case TSerialParity::None:
        break;
    case TSerialParity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case TSerialParity::Even:
        tio.c_cflag |= PARENB;
        break;
    case TSerialParity::Mark:
        // CMSPAR makes the parity bit constant: 1 with PARODD (mark), 0 without it (space).
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case TSerialParity::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (settings.StopBits == TSerialStopBits::Two)
        tio.c_cflag |= CSTOPB;
    // One flag covers both: the kernel drives RTS for input and honours CTS for output.
    const bool hardwareFlow = settings.CtsOutFlow || settings.Rts == TRtsControl::Handshake;
    if (hardwareFlow)
        tio.c_cflag |= CRTSCTS;
    // With both at 0 a read returns at once with whatever has arrived, even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // For a rate outside the table this is a placeholder that lets the other settings go through
    // tcsetattr.
    speed_t code = B9600;
    const bool standard = FindSpeed(settings.BaudRate, code);
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    if (tcsetattr(FHandle, TCSANOW, &tio) != 0) {
        Fail(errno, SysErrorMessage(errno));
        return crFailed;
    }
    // Has to follow tcsetattr, which would put the line back to the placeholder speed.
    if (!standard) {
        if (const int error = detail::SetCustomBaudRate(FHandle, settings.BaudRate); error != 0) {
            Fail(error, "скорость " + std::to_string(settings.BaudRate) + ": " + SysErrorMessage(error));
            return crFailed;
        }
    }

    // RS-485 direction by RTS is a mode of the driver; only switched off when we switched it on.
    const bool toggle = settings.Rts == TRtsControl::Toggle;
    // With toggle off and FRs485 set, the zeroed struct lacks SER_RS485_ENABLED and so ends the
    // mode. If that call fails, FRs485 stays true and the next Configure tries again.
    if (toggle || FRs485) {
        struct serial_rs485 rs485 {};
        if (toggle)
            rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        if (ioctl(FHandle, TIOCSRS485, &rs485) == 0)
            FRs485 = toggle;
        else if (toggle)
            unsupported.push_back("режим RTS \"toggle\" (RS-485): " + SysErrorMessage(errno));
    }
    // RTS is set by hand only when neither flow control nor RS-485 drives it. With CtsOutFlow on,
    // for example, the Enable or Disable choice for RTS is not applied.
    if (!hardwareFlow && !toggle && !SetModemLine(TIOCM_RTS, settings.Rts == TRtsControl::Enable))
        unsupported.push_back("управление линией RTS: " + SysErrorMessage(errno));
    // Handshake was refused at the top, so Dtr is Enable or Disable here.
    if (!SetModemLine(TIOCM_DTR, settings.Dtr == TDtrControl::Enable))
        unsupported.push_back("управление линией DTR: " + SysErrorMessage(errno));
    return crApplied;
}

int TSerialPort::InputCount()
{
    int count = 0;
    if (FHandle < 0 || ioctl(FHandle, FIONREAD, &count) != 0)
        return -1;
    return count;
}

int TSerialPort::Read(void* buffer, size_t size)
{
    if (FHandle < 0)
        return -1;
    for (;;) {
        const ssize_t n = read(FHandle, buffer, size);
        if (n >= 0)
            return static_cast<int>(n);
        // A signal is no line failure, so the read is repeated; an empty line gives 0 below.
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int TSerialPort::WaitInput(int timeoutMs)
{
    if (FHandle < 0)
        return -1;
    pollfd item{FHandle, POLLIN, 0};
    // Poll takes a negative timeout as "wait forever", so it is raised to 0.
    const int n = poll(&item, 1, timeoutMs < 0 ? 0 : timeoutMs);
    // A signal counts as "none came", so 0 can be returned before the timeout is over.
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    if (n == 0)
        return 0;
    // Hung up: what came before the hang-up can still be read, then the line is gone.
    if (item.revents & (POLLHUP | POLLERR | POLLNVAL))
        return InputCount() > 0 ? 1 : -1;
    return 1;
}

void TSerialPort::FlushInput()
{
    if (FHandle >= 0)
        tcflush(FHandle, TCIFLUSH);
}

bool TSerialPort::Write(const void* data, size_t size, int timeoutMs)
{
    if (FHandle < 0)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // One deadline covers the whole buffer, not each chunk.
    const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(FHandle, bytes + done, size - done);
        // The line may take only part: if it takes 4 of 10 bytes, the next write starts at offset
        // 4 with 6 left. The deadline is looked at only when the line takes nothing.
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(errno, SysErrorMessage(errno));
        const uint64_t now = NowMs();
        // Also keeps deadline - now above zero, so the unsigned subtraction for poll cannot wrap.
        if (now >= deadline)
            return Fail(ETIMEDOUT, SysErrorMessage(ETIMEDOUT));
        pollfd item{FHandle, POLLOUT, 0};
        // After a signal or a timeout revents is 0, so the loop tries the write once more and then
        // checks the deadline again.
        if (poll(&item, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR)
            return Fail(errno, SysErrorMessage(errno));
        if (item.revents & (POLLERR | POLLHUP | POLLNVAL))
            return Fail(EIO, SysErrorMessage(EIO));
    }
    return true;
}

void TSerialPort::WaitSent(int timeoutMs)
{
    if (FHandle < 0)
        return;
    const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int pending = 0;
        // TIOCOUTQ gives the bytes still queued for output. Asking every millisecond keeps the
        // wait bounded, where tcdrain has no timeout and could hang on a line held by flow
        // control. An ioctl error ends the wait without a report.
        if (ioctl(FHandle, TIOCOUTQ, &pending) != 0 || pending <= 0 || NowMs() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace quarn
