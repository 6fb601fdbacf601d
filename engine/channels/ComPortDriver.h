#pragma once
// A serial port as the channels use it: the settings of each exchange
// applied just before its request, the receive side emptied before every
// write, and an answer read until the line falls silent.
//
// The port's time-outs follow the settings applied last: a read waits at
// most Interval ms between two bytes (none when Interval is 0) and at most
// Interval ms per byte asked for plus Timeout ms in all; a write may take
// 2 x Interval ms per byte plus 200 ms. The end of an answer in Receive uses
// the driver's own Interval.
#include "engine/channels/ComPortSettings.h"
#include "platform/SerialPort.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

class TComPortDriver {
public:
    enum TSetResult {
        srApplied,
        srUnsupported, // the settings cannot be expressed; the port stays open as it was
        srFailed,      // the port refused them and is closed
    };

    TComPortDriver() = default;
    ~TComPortDriver() { ClosePort(); }
    TComPortDriver(const TComPortDriver&) = delete;
    TComPortDriver& operator=(const TComPortDriver&) = delete;

    // The driver's own settings: the port name, and what applies when an
    // exchange brings none. They reach an open port at the next SetSettings.
    TComPortSettings& Settings() { return FSettings; }
    const TComPortSettings& Settings() const { return FSettings; }

    // Closes first, opens the port named by the settings, then applies the
    // driver's own settings; false leaves it closed (LastError tells why).
    bool OpenPort();
    void ClosePort();
    bool IsOpen() const { return FPort.IsOpen(); }
    // Applies Sett, or the driver's own settings when nullptr.
    TSetResult SetSettings(const TComPortSettings* sett);
    // Empties the receive side, then writes the bytes; false when the write failed.
    bool Send(const void* data, uint32_t size);
    // Reads one answer of at most MaxSize bytes into Buffer: it ends at the
    // first silence longer than Interval or when the buffer is full. Success
    // is false when the line failed. Returns the byte count, 0 when nothing came.
    uint32_t Receive(uint32_t maxSize, uint8_t* buffer, bool& success);
    // One exchange for a caller of its own: 0 when the port is closed; else
    // the receive side emptied, the bytes written, and one read of at most
    // 255 bytes into Buffer within the port's time-outs; the bytes read.
    uint32_t SendReceive(const void* data, uint32_t size, uint8_t* buffer);

    // The system error of the last failed open or settings call.
    int LastError() const { return FLastError; }
    const std::string& LastErrorText() const { return FLastErrorText; }
    // Modem-control calls the port did not support since the last call.
    std::vector<std::string> TakeUnsupported();
    // Bytes still waiting in the port (an answer cut at its size leaves some).
    int PendingInput() { return FPort.InputCount(); }

    // The port, for tests that look at the terminal's settings.
    const TSerialPort& Port() const { return FPort; }

private:
    // One read bounded by the port's time-outs; it waits for the first byte
    // when FirstByteWait is set. False when the line failed.
    bool ReadWithTimeouts(uint8_t* buffer, uint32_t size, uint32_t& count, bool firstByteWait);
    void SetError(int code, const std::string& text);

    TSerialPort FPort;
    TComPortSettings FSettings;
    int FLastError = 0;
    std::string FLastErrorText;
    std::vector<std::string> FUnsupported;
    // The port's time-outs, from the settings applied last.
    uint32_t FReadInterval = 0;
    uint32_t FReadTotalMultiplier = 0;
    uint32_t FReadTotalConstant = 0;
    uint32_t FWriteTotalMultiplier = 0;
    uint32_t FWriteTotalConstant = 200;
};

// The line settings a set of port settings means; false with Why set when a
// code has no meaning (parity above 4, stop bits above 2).
bool ToLineSettings(const TComPortSettings& settings, TSerialLineSettings& line, std::string& why);

} // namespace quarn
