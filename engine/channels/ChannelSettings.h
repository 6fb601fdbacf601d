#pragma once
// The timing and line settings of a channel. Every channel keeps three sets
// of its kind: the configured ones, the ones in force while it runs, and the
// ones its loop last acted on; comparing the last two shows a change made
// at run time.
#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

enum TChannelType {
    ctNone = 0,
    ctSerial = 1,
    ctEthernet = 2, // TCP client
    ctSNMP = 3,
    ctEthernetServer = 4, // TCP server
};

class TChannelSettings {
public:
    TChannelSettings() = default;
    virtual ~TChannelSettings() = default;
    TChannelSettings(const TChannelSettings&) = delete;
    TChannelSettings& operator=(const TChannelSettings&) = delete;

    // Copies every field of this class and its bases that Source has;
    // NeedReconect stays as it is.
    virtual void Assign(const TChannelSettings& source);
    // Whether the two sets are equal; sets NeedReconect when the difference
    // needs the line opened again. EnableDevices is not compared.
    virtual bool IsSame(const TChannelSettings& other);
    bool NeedReconect() const { return FNeedReconect; }

    uint32_t Timeout() const { return FTimeout; }
    void SetTimeout(uint32_t value) { FTimeout = value; }
    uint32_t Delay() const { return FDelay; }
    void SetDelay(uint32_t value) { FDelay = value; }
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value) { FInterval = value; }
    bool EnableDevices() const { return FEnableDevices; }
    void SetEnableDevices(bool value) { FEnableDevices = value; }

protected:
    bool FNeedReconect = false;

private:
    // Beside the flag above: a channel keeps three sets, and a kind's own
    // fields then start right after these 24 bytes.
    bool FEnableDevices = true;
    uint32_t FTimeout = 0;  // ms without an answer before the request is given up
    uint32_t FDelay = 0;    // ms from the last data before the next request
    uint32_t FInterval = 0; // ms of silence that end an answer
};

class TSerialSettings : public TChannelSettings {
public:
    void Assign(const TChannelSettings& source) override;
    // A different port name needs the port opened again (compared exactly).
    bool IsSame(const TChannelSettings& other) override;

    const std::string& PortName() const { return FPortName; }
    void SetPortName(std::string value) { FPortName = std::move(value); }
    uint32_t BaudRate() const { return FBaudRate; }
    void SetBaudRate(uint32_t value) { FBaudRate = value; }
    uint8_t ByteSize() const { return FByteSize; }
    void SetByteSize(uint8_t value) { FByteSize = value; }
    uint8_t Parity() const { return FParity; }
    void SetParity(uint8_t value) { FParity = value; }
    uint8_t StopBits() const { return FStopBits; }
    void SetStopBits(uint8_t value) { FStopBits = value; }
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
    uint32_t FBaudRate = 0;
    uint8_t FByteSize = 0;
    uint8_t FParity = 0;
    uint8_t FStopBits = 0;
    uint8_t FRTSMode = 0;
    uint8_t FDTRMode = 0;
    bool FCTSEnable = false;
    bool FDSREnable = false;
};

class TEthSettings : public TChannelSettings {
public:
    void Assign(const TChannelSettings& source) override;
    // A different host (compared exactly), port or address family needs a
    // new connection.
    bool IsSame(const TChannelSettings& other) override;

    const std::string& Host() const { return FHost; }
    void SetHost(std::string value) { FHost = std::move(value); }
    uint16_t Port() const { return FPort; }
    void SetPort(uint16_t value) { FPort = value; }
    uint32_t ReconnectPeriod() const { return FReconnectPeriod; }
    void SetReconnectPeriod(uint32_t value) { FReconnectPeriod = value; }
    bool IPv4() const { return FIPv4; }
    void SetIPv4(bool value) { FIPv4 = value; }

private:
    std::string FHost;
    uint16_t FPort = 0;
    bool FIPv4 = false;
    uint32_t FReconnectPeriod = 0; // ms between connection attempts
};

// The SNMP channel uses only the timing of the base; its agent address is
// kept by the channel itself.
class TSNMPSettings : public TEthSettings {};

class TEthServerSettings : public TChannelSettings {
public:
    void Assign(const TChannelSettings& source) override;
    // A different port needs the listening socket made again.
    bool IsSame(const TChannelSettings& other) override;

    uint16_t Port() const { return FPort; }
    void SetPort(uint16_t value) { FPort = value; }
    uint32_t InactivePeriod() const { return FInactivePeriod; }
    void SetInactivePeriod(uint32_t value) { FInactivePeriod = value; }

private:
    uint16_t FPort = 0;
    uint32_t FInactivePeriod = 0; // seconds of silence before a client is dropped; 0 never
};

} // namespace quarn
