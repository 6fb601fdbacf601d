#pragma once
// The settings of a serial port for one exchange: a channel's own, or a
// device's that talks to its port differently (speed, parity, time-outs).
// Codes are those of the stored files: parity 0 none, 1 odd, 2 even (3 mark,
// 4 space); stop bits 0 one, 1 one and a half, 2 two; RTS mode 0 off, 1 on,
// 2 handshake, 3 toggle; DTR mode 0 off, 1 on, 2 handshake.
#include <cstdint>
#include <string>

namespace quarn {

class TComPortSettings {
public:
    // Copies every field but the port name; nothing for nullptr.
    void Assign(const TComPortSettings* source);
    // Every field equal, the port name included.
    bool Compare(const TComPortSettings& other) const;

    const std::string& PortName() const { return FPortName; }
    void SetPortName(std::string value) { FPortName = std::move(value); }
    uint32_t BaudRate() const { return FBaudRate; }
    void SetBaudRate(uint32_t value) { FBaudRate = value; }
    // Kept and copied with the rest; the line always gets 8 data bits.
    uint8_t ByteSize() const { return FByteSize; }
    void SetByteSize(uint8_t value) { FByteSize = value; }
    uint8_t Parity() const { return FParity; }
    void SetParity(uint8_t value) { FParity = value; }
    uint8_t StopBits() const { return FStopBits; }
    void SetStopBits(uint8_t value) { FStopBits = value; }
    // ms: how long a read waits in all (with Interval per byte).
    uint32_t Timeout() const { return FTimeout; }
    void SetTimeout(uint32_t value) { FTimeout = value; }
    // ms of silence between bytes that end an answer; 0 means none.
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value) { FInterval = value; }
    uint8_t RTSMode() const { return FRTSMode; }
    void SetRTSMode(uint8_t value) { FRTSMode = value; }
    uint8_t DTRMode() const { return FDTRMode; }
    void SetDTRMode(uint8_t value) { FDTRMode = value; }
    bool CTSEnable() const { return FCTSEnable; }
    void SetCTSEnable(bool value) { FCTSEnable = value; }
    bool DSREnable() const { return FDSREnable; }
    void SetDSREnable(bool value) { FDSREnable = value; }

private:
    std::string FPortName;
    uint32_t FBaudRate = 9600;
    uint8_t FByteSize = 8;
    uint8_t FParity = 0;
    uint8_t FStopBits = 0;
    uint32_t FTimeout = 100;
    uint32_t FInterval = 4;
    uint8_t FRTSMode = 0;
    uint8_t FDTRMode = 0;
    bool FCTSEnable = false;
    bool FDSREnable = false;
};

} // namespace quarn
