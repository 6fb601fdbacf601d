// The serial port on a pty pair: what it refuses to open, what the line gets,
// exclusive use, and reads and writes when the other side goes away.
#include "platform/SerialPort.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quarn {

namespace {

// The kernel's code for "a speed given as a number" (BOTHER); <termios.h> does not name it.
constexpr speed_t kOtherSpeed = 0010000;

// The first block device in /dev, empty when there is none.
std::string AnyBlockDevice()
{
    // The constructor and increment both take the error code, so an unreadable /dev or a failing
    // step ends the loop instead of throwing.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // stat follows symbolic links, so a link to a block device counts too, and an entry that
        // cannot be examined, such as a dangling link, is passed over.
        if (stat(it->path().c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            return it->path().string();
    }
    return {};
}

// Reads the settings through the peer's own handle and not through TSerialPort, so the checks see
// what the kernel holds for the terminal and not what the port believes it has set.
termios LineOf(const test::TPtyPeer& peer)
{
    termios tio{};
    EXPECT_EQ(tcgetattr(peer.TerminalHandle(), &tio), 0);
    return tio;
}

} // namespace

TEST(SerialPort, ANameWithoutASlashLiesUnderDev)
{
    // A slash anywhere in the name turns the prefix off, so ./ttyV0 stays relative to the current
    // folder. The empty name stays empty and does not become the folder /dev/ itself.
    const std::pair<const char*, const char*> cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"COM1", "/dev/COM1"},
        {"/dev/serial/by-id/usb-1", "/dev/serial/by-id/usb-1"},
        {"./ttyV0", "./ttyV0"},
        {"", ""},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(SerialDevicePath(name), path) << name;
}

TEST(SerialPort, SettingsTermiosCannotExpressAreNamed)
{
    struct TCase {
        const char* What;
        TSerialLineSettings Settings;
        bool Supported;
    };
    // Starts from the default settings and changes only the fields under test, so a wrong answer
    // points at those fields.
    auto with = [](auto change) {
        TSerialLineSettings s;
        change(s);
        return s;
    };
    const TCase cases[] = {
        {"defaults", {}, true},
        {"two stop bits, mark parity", with([](auto& s) { s.StopBits = TSerialStopBits::Two; s.Parity = TSerialParity::Mark; }), true},
        {"RTS toggle and CTS flow", with([](auto& s) { s.Rts = TRtsControl::Toggle; s.CtsOutFlow = true; }), true},
        {"a speed of its own", with([](auto& s) { s.BaudRate = 250000; }), true},
        {"1.5 stop bits", with([](auto& s) { s.StopBits = TSerialStopBits::OneAndHalf; }), false},
        {"DSR flow", with([](auto& s) { s.DsrOutFlow = true; }), false},
        {"DTR handshake", with([](auto& s) { s.Dtr = TDtrControl::Handshake; }), false},
        {"speed 0", with([](auto& s) { s.BaudRate = 0; }), false},
    };
    // An empty answer means the whole set can be applied. Only that is compared here, not the
    // wording of a refusal.
    for (const TCase& c : cases)
        EXPECT_EQ(UnsupportedLineSettings(c.Settings).empty(), c.Supported) << c.What;
}

TEST(SerialPort, WhatIsNoTerminalIsRefusedBeforeItIsOpened)
{
    test::TempDir dir;
    test::WriteFile(dir.File("file"), "data");
    // Opening a fifo can block until its other end is opened too, so the type of the path has to
    // be known before the open.
    mkfifo(dir.File("fifo").c_str(), 0600);
    std::vector<std::pair<std::string, int>> cases = {
        {dir.File("missing"), ENOENT},
        {dir.File("file"), ENOTTY},
        {dir.Path(), ENOTTY},
        {dir.File("fifo"), ENOTTY},
        {"/dev/null", ENOTTY},
        {"", ENOENT},
    };
    // The block device case joins the list only where /dev holds one; elsewhere the other cases
    // still run.
    if (const std::string block = AnyBlockDevice(); !block.empty())
        cases.emplace_back(block, ENOTTY);
    for (const auto& [path, error] : cases) {
        // A new port for each path keeps the error of one case from being taken for that of the
        // next.
        TSerialPort port;
        EXPECT_FALSE(port.Open(path)) << path;
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.LastError(), error) << path;
        EXPECT_FALSE(port.LastErrorText().empty());
    }
    // The refused file keeps its content, so the attempt has neither truncated it nor written to
    // it.
    EXPECT_EQ(test::ReadFile(dir.File("file")), "data");
}

TEST(SerialPort, ATerminalIsOpenedExclusivelyAndGetsARawLine)
{
    test::TempDir dir;
    test::TPtyPeer peer(dir.File("ttyV0"));
    TSerialPort port;
    ASSERT_TRUE(port.Open(peer.LinkPath())) << port.LastErrorText();
    int exclusive = 0;
    // The exclusive mark belongs to the terminal and not to one descriptor, so the peer's handle
    // can read what Open has set.
    ASSERT_EQ(ioctl(peer.TerminalHandle(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    if (geteuid() != 0) { // root passes the exclusive mark by design
        TSerialPort second;
        EXPECT_FALSE(second.Open(peer.LinkPath()));
        EXPECT_EQ(second.LastError(), EBUSY);
    }

    // After Configure, all bits in Set must be on and all bits in Clear off. Odd parity, for
    // example, needs PARODD without CMSPAR, and space parity needs CMSPAR without PARODD.
    struct TCase {
        const char* What;
        TSerialLineSettings Settings;
        speed_t Speed;
        tcflag_t Set;
        tcflag_t Clear;
    };
    auto with = [](auto change) {
        TSerialLineSettings s;
        change(s);
        return s;
    };
    // A pty keeps PARENB off whatever it is told, so parity shows by its kind bits only.
    const TCase cases[] = {
        {"9600 8N1", {}, B9600, CS8 | CREAD | CLOCAL, PARODD | CMSPAR | CSTOPB | CRTSCTS},
        {"19200 even, two stop bits", with([](auto& s) { s.BaudRate = 19200; s.Parity = TSerialParity::Even; s.StopBits = TSerialStopBits::Two; }),
         B19200, CS8 | CSTOPB, PARODD | CMSPAR},
        {"odd", with([](auto& s) { s.Parity = TSerialParity::Odd; }), B9600, PARODD, CMSPAR},
        {"space", with([](auto& s) { s.Parity = TSerialParity::Space; }), B9600, CMSPAR, PARODD},
        {"CTS flow", with([](auto& s) { s.CtsOutFlow = true; }), B9600, CRTSCTS, 0},
        {"a speed of its own", with([](auto& s) { s.BaudRate = 250000; }), kOtherSpeed, CS8, 0},
    };
    // The cases share one open port, so Configure must also switch off what an earlier case left
    // on: "space" follows "odd" and has to clear its PARODD.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> unsupported;
        ASSERT_EQ(port.Configure(c.Settings, unsupported), TSerialPort::crApplied) << port.LastErrorText();
        const termios tio = LineOf(peer);
        EXPECT_EQ(cfgetospeed(&tio), c.Speed);
        EXPECT_EQ(tio.c_cflag & c.Set, c.Set);
        EXPECT_EQ(tio.c_cflag & c.Clear, 0u);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // ICANON would hold input back until a line end, ECHO would send received bytes back to
        // the device, and ISIG would turn bytes such as 0x03 into signals.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    }

    // Settings termios cannot express leave the line as it was.
    std::vector<std::string> unsupported;
    // The speed of 2400 could be set on its own. It is here to show that nothing is applied in
    // part: the line must still report kOtherSpeed, left by the last case of the table.
    TSerialLineSettings odd;
    odd.StopBits = TSerialStopBits::OneAndHalf;
    odd.BaudRate = 2400;
    EXPECT_EQ(port.Configure(odd, unsupported), TSerialPort::crUnsupported);
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(LineOf(peer))), kOtherSpeed);

    // A pty has no modem lines: the call still succeeds and names what it could not do.
    TSerialLineSettings rts;
    rts.Rts = TRtsControl::Enable;
    EXPECT_EQ(port.Configure(rts, unsupported), TSerialPort::crApplied);
    // This has to stop the test when it fails, since the next check reads the first element.
    ASSERT_FALSE(unsupported.empty());
    EXPECT_NE(unsupported[0].find("RTS"), std::string::npos) << unsupported[0];
}

TEST(SerialPort, BytesPassBothWaysAndAPeerThatGoesAwayFailsTheLine)
{
    test::TempDir dir;
    test::TPtyPeer peer(dir.File("ttyV0"));
    TSerialPort port;
    ASSERT_TRUE(port.Open(peer.LinkPath()));
    std::vector<std::string> unsupported;
    ASSERT_EQ(port.Configure({}, unsupported), TSerialPort::crApplied);

    // A line that is not raw would take 0x03 as the interrupt character and could translate 0x0D
    // and 0x0A, so these bytes arrive intact only if Configure has switched that processing off.
    const uint8_t request[] = {0x01, 0x03, 0x0D, 0x0A};
    ASSERT_TRUE(port.Write(request, sizeof(request), 200));
    EXPECT_EQ(peer.ReadRequest(1000), std::vector<uint8_t>(std::begin(request), std::end(request)))
        << "a raw line passes CR and LF unchanged";

    // WaitInput has three answers, all seen in this test: 0 when the time runs out, 1 when input
    // is there, and -1 when the line has failed.
    EXPECT_EQ(port.WaitInput(20), 0);
    ASSERT_TRUE(peer.Write({0x11, 0x22, 0x33}));
    EXPECT_EQ(port.WaitInput(1000), 1);
    // Input being ready does not prove that all three bytes have arrived, so the count is polled
    // before anything is read.
    ASSERT_TRUE(test::WaitUntil([&] { return port.InputCount() == 3; }, 1000));
    uint8_t buffer[2];
    // Two of the three bytes are taken, which leaves one for FlushInput to discard. With nothing
    // left over, the count of 0 below would prove nothing.
    EXPECT_EQ(port.Read(buffer, sizeof(buffer)), 2);
    port.FlushInput();
    EXPECT_EQ(port.InputCount(), 0);
    EXPECT_EQ(port.Read(buffer, sizeof(buffer)), 0);

    peer.GoAway();
    // A lost peer must give -1 and not the 0 of a timeout, or a caller would go on waiting for a
    // device that has gone.
    EXPECT_EQ(port.WaitInput(1000), -1);
    EXPECT_FALSE(port.Write(request, sizeof(request), 200));
}

} // namespace quarn
