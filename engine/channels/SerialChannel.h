#pragma once
// A channel on a serial port (RS-232, or RS-485 through a converter),
// served by its own thread. A task may bring port settings of its own (a
// device that talks at another speed); they are applied to the port just
// before its request goes out.
#include "engine/channels/Channel.h"
#include "engine/channels/ComPortDriver.h"
#include "engine/channels/LogOnce.h"

#include <optional>

namespace quarn {

class TSerialChannel : public TChannel {
public:
    // Port "COM1", 9600 baud, 8 data bits, no parity, one stop bit, RTS and
    // DTR off, no flow control, time-out 1000 ms, interval 4 ms, delay 0.
    TSerialChannel();
    ~TSerialChannel() override;

    // The port: a name without "/" lies under /dev/ ("ttyUSB0"); a name
    // with "/" is a path as it stands.
    std::string PortName() const;
    void SetPortName(const std::string& value);
    uint32_t BaudRate() const;
    void SetBaudRate(uint32_t value);
    uint8_t ByteSize() const;
    void SetByteSize(uint8_t value);
    uint8_t Parity() const;
    void SetParity(uint8_t value);
    uint8_t StopBits() const;
    void SetStopBits(uint8_t value);
    uint8_t RTSMode() const;
    void SetRTSMode(uint8_t value);
    uint8_t DTRMode() const;
    void SetDTRMode(uint8_t value);
    bool CTSEnable() const;
    void SetCTSEnable(bool value);
    bool DSREnable() const;
    void SetDSREnable(bool value);

    std::unique_ptr<TUniqueObject> CreateSameKind() const override;
    void Assign(const TUniqueObject& source) override;
    std::string ShortDescription() const override;
    std::string AddressText() const override;
    std::string ChannelTypeString() const override { return "SERIAL"; }
    void LoadSettings(TXmlNode node) override;
    void SaveSettings(TXmlNode node) const override;

    void Start() override;
    void Stop() override;
    void ProcessQueue() override { RunLoop(); }
    bool Open() override;
    void Close() override;

    // The settings in force copied into the port driver; they reach the
    // port with the next request. Channel thread only.
    void ApplyPortSettings();
    TComPortDriver& ComPort() { return FComPort; }

protected:
    void ClearInput() override {} // the driver empties the receive side before each write
    bool SendRequest(const TExchange& exchange) override;
    bool ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer) override;
    TLineReady PrepareLine(const TExchange& exchange) override;
    std::string TrafficAddress() const override { return LoopSettings<TSerialSettings>().PortName(); }
    void SettingsChanged() override { ApplyPortSettings(); }
    void TaskPicked(TChannelTask& task) override;

private:
    static std::unique_ptr<TChannelSettings> CreateSettings();
    void LogUnsupportedCalls();

    TComPortDriver FComPort;
    // The port settings of the task being served, copied when it was
    // picked (only a serial line has them, so no other channel keeps room).
    std::optional<TComPortSettings> FTaskSettings;
    std::vector<uint8_t> FReceiveBuffer;
    TLogOnce FOpenFailures;    // cleared once the port opens
    TLogOnce FRefusedSettings; // cleared at start
    TLogOnce FUnsupportedCalls;
    bool FCutLogged = false;
};

} // namespace quarn
