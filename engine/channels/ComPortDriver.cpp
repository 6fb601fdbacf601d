/*
 * Turns port settings into line settings and time-outs, then writes requests and reads answers
 * within them. SetSettings works out the time-outs that Send, Receive and SendReceive use, so it
 * comes before an exchange; OpenPort calls it with the driver's own settings. Receive gathers an
 * answer in repeated timed reads until silence, while SendReceive does a single one, both through
 * ReadWithTimeouts.
 */
#include "engine/channels/ComPortDriver.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace quarn {

namespace {

int64_t Since(uint64_t tick) { return static_cast<int64_t>(TickCount64() - tick); }

int ClampMs(uint64_t ms) { return ms > INT_MAX ? INT_MAX : static_cast<int>(ms); }

// SendReceive is given no buffer size, so the caller's buffer must have room for this many bytes.
constexpr uint32_t kSendReceiveSize = 255;

} // namespace

// Parity and stop bits codes are positions in the tables, so they are checked before use: parity 2
// gives Even, parity 5 is refused. An unknown RTS or DTR code is not refused but means Disable.
// UnsupportedLineSettings then decides, an empty text meaning success.
bool ToLineSettings(const TComPortSettings& settings, TSerialLineSettings& line, std::string& why)
{
    static constexpr TSerialParity kParities[] = {TSerialParity::None, TSerialParity::Odd, TSerialParity::Even,
                                                  TSerialParity::Mark, TSerialParity::Space};
    static constexpr TSerialStopBits kStopBits[] = {TSerialStopBits::One, TSerialStopBits::OneAndHalf,
                                                    TSerialStopBits::Two};
    if (settings.Parity() >= std::size(kParities)) {
        why = "недопустимый код чётности " + std::to_string(settings.Parity());
        return false;
    }
    if (settings.StopBits() >= std::size(kStopBits)) {
        why = "недопустимый код стоповых битов " + std::to_string(settings.StopBits());
        return false;
    }
    line.BaudRate = settings.BaudRate();
    line.Parity = kParities[settings.Parity()];
    line.StopBits = kStopBits[settings.StopBits()];
    switch (settings.RTSMode()) {
    case 1:
        line.Rts = TRtsControl::Enable;
        break;
    case 2:
        line.Rts = TRtsControl::Handshake;
        break;
    case 3:
        line.Rts = TRtsControl::Toggle;
        break;
    default:
        line.Rts = TRtsControl::Disable;
    }
    switch (settings.DTRMode()) {
    case 1:
        line.Dtr = TDtrControl::Enable;
        break;
    case 2:
        line.Dtr = TDtrControl::Handshake;
        break;
    default:
        line.Dtr = TDtrControl::Disable;
    }
    line.CtsOutFlow = settings.CTSEnable();
    line.DsrOutFlow = settings.DSREnable();
    why = UnsupportedLineSettings(line);
    return why.empty();
}

void TComPortDriver::SetError(int code, const std::string& text)
{
    FLastError = code;
    FLastErrorText = text;
}

bool TComPortDriver::OpenPort()
{
    ClosePort();
    if (!FPort.Open(SerialDevicePath(FSettings.PortName()))) {
        SetError(FPort.LastError(), FPort.LastErrorText());
        return false;
    }
    if (SetSettings(nullptr) != srApplied) {
        // Unsupported settings leave the port open, so it is closed here.
        ClosePort();
        return false;
    }
    return true;
}

void TComPortDriver::ClosePort() { FPort.Close(); }

TComPortDriver::TSetResult TComPortDriver::SetSettings(const TComPortSettings* sett)
{
    const TComPortSettings& s = sett ? *sett : FSettings;
    TSerialLineSettings line;
    std::string why;
    if (!ToLineSettings(s, line, why)) {
        SetError(EINVAL, why);
        return srUnsupported;
    }
    switch (FPort.Configure(line, FUnsupported)) {
    case TSerialPort::crApplied:
        break;
    case TSerialPort::crUnsupported:
        SetError(FPort.LastError(), FPort.LastErrorText());
        return srUnsupported;
    case TSerialPort::crFailed:
        SetError(FPort.LastError(), FPort.LastErrorText());
        FPort.Close();
        return srFailed;
    }
    // Reached only once the port took the settings, so refused ones leave the old time-outs in
    // force. With Interval 20 and Timeout 500 a read of 255 bytes may take 20 x 255 + 500 = 5600
    // ms, a write of 8 bytes 40 x 8 + 200 = 520 ms.
    FReadInterval = s.Interval();
    FReadTotalMultiplier = s.Interval();
    FReadTotalConstant = s.Timeout();
    FWriteTotalMultiplier = 2 * s.Interval();
    FWriteTotalConstant = 200;
    return srApplied;
}

std::vector<std::string> TComPortDriver::TakeUnsupported()
{
    std::vector<std::string> texts;
    texts.swap(FUnsupported);
    return texts;
}

bool TComPortDriver::Send(const void* data, uint32_t size)
{
    if (!FPort.IsOpen())
        return false;
    // Drops late bytes of an earlier answer, which would otherwise be read as the start of this
    // one.
    FPort.FlushInput();
    const int timeout = ClampMs(uint64_t{FWriteTotalMultiplier} * size + FWriteTotalConstant);
    if (!FPort.Write(data, size, timeout))
        return false;
    // The request has left when the last byte is on the line, as the time-out counts from there.
    FPort.WaitSent(timeout);
    return true;
}

// Returns true on a full buffer, when the total time is over or on silence, so true may come with
// no bytes at all. Count is added to, not set, and keeps the bytes read before a failure.
bool TComPortDriver::ReadWithTimeouts(uint8_t* buffer, uint32_t size, uint32_t& count, bool firstByteWait)
{
    const uint64_t start = TickCount64();
    const int64_t total = static_cast<int64_t>(uint64_t{FReadTotalMultiplier} * size + FReadTotalConstant);
    uint32_t got = 0;
    uint64_t lastByte = start;
    for (;;) {
        const int n = FPort.Read(buffer + got, size - got);
        if (n < 0)
            return false;
        if (n > 0) {
            got += static_cast<uint32_t>(n);
            count += static_cast<uint32_t>(n);
            lastByte = TickCount64();
            if (got == size)
                return true;
        }
        const int64_t elapsed = Since(start);
        if (elapsed >= total)
            return true;
        int64_t wait = total - elapsed;
        // With FirstByteWait set the silence rule starts at the first byte; until then only the
        // total time counts.
        if (FReadInterval > 0 && (got > 0 || !firstByteWait)) {
            const int64_t silence = Since(lastByte);
            if (silence > FReadInterval)
                return true;
            // One more than the rest of the interval, as silence must exceed it: at Interval 20
            // and 5 ms of silence the wait is 16, ending at 21.
            wait = std::min<int64_t>(wait, FReadInterval - silence + 1);
        }
        if (FPort.WaitInput(static_cast<int>(std::clamp<int64_t>(wait, 1, INT_MAX))) < 0)
            return false;
    }
}

uint32_t TComPortDriver::Receive(uint32_t maxSize, uint8_t* buffer, bool& success)
{
    // Silence is counted from the call, so 0 comes back when nothing arrives within Interval.
    uint64_t last = TickCount64();
    uint32_t count = 0;
    success = true;
    if (maxSize == 0)
        return 0;
    for (;;) {
        const int waiting = FPort.InputCount();
        if (waiting < 0) {
            success = false;
            return count;
        }
        if (waiting > 0) {
            // Position and room are passed by value, so the growing count does not shift them
            // during the read.
            if (!ReadWithTimeouts(buffer + count, maxSize - count, count, false)) {
                success = false;
                return count;
            }
            last = TickCount64();
            if (count == maxSize)
                return count;
        }
        if (Since(last) > FSettings.Interval())
            return count;
        if (FPort.WaitInput(1) < 0) {
            success = false;
            return count;
        }
    }
}

uint32_t TComPortDriver::SendReceive(const void* data, uint32_t size, uint8_t* buffer)
{
    if (!FPort.IsOpen())
        return 0;
    FPort.FlushInput();
    const int timeout = ClampMs(uint64_t{FWriteTotalMultiplier} * size + FWriteTotalConstant);
    if (FPort.Write(data, size, timeout))
        FPort.WaitSent(timeout);
    uint32_t count = 0;
    // A failed line gives 0 even when some bytes had arrived.
    if (!ReadWithTimeouts(buffer, kSendReceiveSize, count, true))
        return 0;
    return count;
}

} // namespace quarn
