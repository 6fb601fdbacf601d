#pragma once
// A serial port on termios: opened exclusively, raw, non-blocking; reads and
// writes never wait longer than they are told to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

enum class TSerialParity : uint8_t { None, Odd, Even, Mark, Space };
enum class TSerialStopBits : uint8_t { One, OneAndHalf, Two };
enum class TRtsControl : uint8_t { Disable, Enable, Handshake, Toggle };
enum class TDtrControl : uint8_t { Disable, Enable, Handshake };

// What the line is set to. Data bits are always 8.
struct TSerialLineSettings {
    uint32_t BaudRate = 9600;
    TSerialParity Parity = TSerialParity::None;
    TSerialStopBits StopBits = TSerialStopBits::One;
    TRtsControl Rts = TRtsControl::Disable;
    TDtrControl Dtr = TDtrControl::Disable;
    bool CtsOutFlow = false; // output held while CTS is low
    bool DsrOutFlow = false; // output held while DSR is low
    friend bool operator==(const TSerialLineSettings&, const TSerialLineSettings&) = default;
};

// Why termios cannot express the settings (1.5 stop bits, DSR or DTR flow
// control, a speed of 0); empty when it can.
std::string UnsupportedLineSettings(const TSerialLineSettings& settings);

// The device path of a port name: a name without "/" lies under /dev/
// ("ttyUSB0" is /dev/ttyUSB0); a name with "/" is a path as it stands.
std::string SerialDevicePath(const std::string& portName);

class TSerialPort {
public:
    enum TConfigureResult {
        crApplied,     // the line has the settings
        crUnsupported, // termios cannot express them; the line is unchanged
        crFailed,      // the terminal refused them (LastError)
    };

    TSerialPort() = default;
    ~TSerialPort() { Close(); }
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens the device exclusively (later opens fail, except by root).
    // Refuses, without opening it, a path that is no character device or
    // that the system lists as a device other than a terminal; refuses a
    // device that is no terminal. False with LastError/LastErrorText set.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return FHandle >= 0; }
    int LastError() const { return FLastError; }
    const std::string& LastErrorText() const { return FLastErrorText; }

    // Raw 8-bit line, no echo, no line discipline. Modem-control calls that
    // the device does not support (a pty, some adapters) do not fail the
    // call: their texts are added to Unsupported.
    TConfigureResult Configure(const TSerialLineSettings& settings, std::vector<std::string>& unsupported);

    // Bytes received and not yet read; -1 when the line failed.
    int InputCount();
    // Reads at most Size bytes that are there, without waiting: the count,
    // 0 when none, -1 when the line failed.
    int Read(void* buffer, size_t size);
    // Waits at most TimeoutMs for input: 1 input waits, 0 none came, -1 the
    // line failed or hung up.
    int WaitInput(int timeoutMs);
    // Discards what was received and not read.
    void FlushInput();
    // Writes every byte, waiting at most TimeoutMs for the line to take
    // them; false when the line failed or the time ran out.
    bool Write(const void* data, size_t size, int timeoutMs);
    // Waits at most TimeoutMs until the written bytes have left the port.
    void WaitSent(int timeoutMs);

    // The descriptor, for tests that look at the terminal's settings.
    int Handle() const { return FHandle; }

private:
    bool Fail(int error, std::string text);
    bool SetModemLine(int line, bool on);

    int FHandle = -1;
    int FLastError = 0;
    std::string FLastErrorText;
    bool FRs485 = false;
};

} // namespace quarn
