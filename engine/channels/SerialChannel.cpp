/*
 * Runs a channel over a serial port through FComPort. Settings live in a TSerialSettings object,
 * and ApplyPortSettings copies them into the driver when the port opens or a setting changes. For
 * a request, TaskPicked keeps the task's own port settings, PrepareLine hands them to the driver,
 * SendRequest writes the bytes and ReceiveAnswer collects the reply. Repeated faults are logged
 * once, through the TLogOnce members and FCutLogged, which Start resets.
 */
#include "engine/channels/SerialChannel.h"

#include "engine/channels/DescriptorShortage.h"
#include "foundation/AppLog.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"
#include "platform/SystemError.h"

namespace quarn {

namespace {

uint8_t GetByteAttribute(TXmlNode node, const char* name, uint8_t defaultValue)
{
    return static_cast<uint8_t>(GetRangedAttribute(node, name, defaultValue, 0, 255));
}

} // namespace

std::unique_ptr<TChannelSettings> TSerialChannel::CreateSettings() { return std::make_unique<TSerialSettings>(); }

TSerialChannel::TSerialChannel() : TChannel(ctSerial, &TSerialChannel::CreateSettings)
{
    auto& s = ConfigSettings<TSerialSettings>();
    s.SetPortName("COM1");
    s.SetBaudRate(9600);
    s.SetParity(0);
    s.SetByteSize(8);
    s.SetStopBits(0);
    s.SetTimeout(1000);
    s.SetInterval(4);
}

// The thread has to end before the members it works with are destroyed. DescriptorShortage knows
// the channel by its address, so the entry must go before that address becomes invalid.
TSerialChannel::~TSerialChannel()
{
    TSerialChannel::Stop();
    DescriptorShortage().Forget(this);
}

// Defines a getter and setter pair that go through ReadSetting and WriteSetting. The setter's
// lambda holds the value by reference, so it has to run before the setter returns.
#define QUARN_SERIAL_PROPERTY(Type, Name)                                                             \
    Type TSerialChannel::Name() const                                                                 \
    {                                                                                                 \
        return ReadSetting<TSerialSettings>([](const TSerialSettings& s) { return s.Name(); });       \
    }                                                                                                 \
    void TSerialChannel::Set##Name(Type value)                                                        \
    {                                                                                                 \
        WriteSetting<TSerialSettings>([&value](TSerialSettings& s) { s.Set##Name(value); });          \
    }

QUARN_SERIAL_PROPERTY(uint32_t, BaudRate)
QUARN_SERIAL_PROPERTY(uint8_t, ByteSize)
QUARN_SERIAL_PROPERTY(uint8_t, Parity)
QUARN_SERIAL_PROPERTY(uint8_t, StopBits)
QUARN_SERIAL_PROPERTY(uint8_t, RTSMode)
QUARN_SERIAL_PROPERTY(uint8_t, DTRMode)
QUARN_SERIAL_PROPERTY(bool, CTSEnable)
QUARN_SERIAL_PROPERTY(bool, DSREnable)

#undef QUARN_SERIAL_PROPERTY

std::string TSerialChannel::PortName() const
{
    return ReadSetting<TSerialSettings>([](const TSerialSettings& s) { return s.PortName(); });
}

void TSerialChannel::SetPortName(const std::string& value)
{
    WriteSetting<TSerialSettings>([&value](TSerialSettings& s) { s.SetPortName(value); });
}

std::unique_ptr<TUniqueObject> TSerialChannel::CreateSameKind() const { return std::make_unique<TSerialChannel>(); }

// A source of another kind hands over only what TChannel::Assign copies. A new serial setting has
// to be added here as well as in LoadSettings, SaveSettings and ApplyPortSettings.
void TSerialChannel::Assign(const TUniqueObject& source)
{
    TChannel::Assign(source);
    const auto* serial = dynamic_cast<const TSerialChannel*>(&source);
    if (!serial || serial == this)
        return;
    SetPortName(serial->PortName());
    SetBaudRate(serial->BaudRate());
    SetByteSize(serial->ByteSize());
    SetParity(serial->Parity());
    SetStopBits(serial->StopBits());
    SetRTSMode(serial->RTSMode());
    SetDTRMode(serial->DTRMode());
    SetCTSEnable(serial->CTSEnable());
    SetDSREnable(serial->DSREnable());
}

std::string TSerialChannel::ShortDescription() const { return Name() + " (" + PortName() + ")"; }

std::string TSerialChannel::AddressText() const { return PortName(); }

// An absent attribute sets its default rather than keeping the present value: a node without
// "baud" puts a channel that ran at 19200 back to 9600.
void TSerialChannel::LoadSettings(TXmlNode node)
{
    TChannel::LoadSettings(node);
    SetPortName(GetNodeAttribute(node, "port", std::string("COM1")));
    SetBaudRate(GetUInt32Attribute(node, "baud", 9600));
    SetByteSize(GetByteAttribute(node, "byte", 8));
    SetParity(GetByteAttribute(node, "parity", 0));
    SetStopBits(GetByteAttribute(node, "bits", 0));
    SetRTSMode(GetByteAttribute(node, "rts", 0));
    SetDTRMode(GetByteAttribute(node, "dtr", 0));
    SetCTSEnable(GetNodeAttribute(node, "cts", false));
    SetDSREnable(GetNodeAttribute(node, "dsr", false));
}

void TSerialChannel::SaveSettings(TXmlNode node) const
{
    TChannel::SaveSettings(node);
    SetNodeAttribute(node, "type", "serial");
    SetNodeAttribute(node, "port", PortName());
    SetNodeAttribute(node, "baud", BaudRate());
    // Widened to int because uint8_t is a character type: 8 data bits should be written as a
    // number, not as the character with code 8.
    SetNodeAttribute(node, "byte", int{ByteSize()});
    SetNodeAttribute(node, "parity", int{Parity()});
    SetNodeAttribute(node, "bits", int{StopBits()});
    SetNodeAttribute(node, "rts", int{RTSMode()});
    SetNodeAttribute(node, "dtr", int{DTRMode()});
    SetNodeAttribute(node, "cts", CTSEnable());
    SetNodeAttribute(node, "dsr", DSREnable());
}

void TSerialChannel::Start()
{
    TChannel::Start();
    // The log memories are reset before the thread starts, because the channel thread uses them. A
    // restarted channel therefore reports a lasting fault again.
    FOpenFailures.Clear();
    FRefusedSettings.Clear();
    FUnsupportedCalls.Clear();
    FCutLogged = false;
    StartThread();
}

void TSerialChannel::Stop()
{
    // The reverse of Start: the thread goes first, then the base class is stopped.
    StopThread();
    TChannel::Stop();
}

void TSerialChannel::ApplyPortSettings()
{
    const auto& s = LoopSettings<TSerialSettings>();
    TComPortSettings& port = FComPort.Settings();
    port.SetPortName(s.PortName());
    port.SetBaudRate(s.BaudRate());
    port.SetParity(s.Parity());
    port.SetByteSize(s.ByteSize());
    port.SetStopBits(s.StopBits());
    port.SetTimeout(s.Timeout());
    port.SetInterval(s.Interval());
    port.SetRTSMode(s.RTSMode());
    port.SetDTRMode(s.DTRMode());
    port.SetCTSEnable(s.CTSEnable());
    port.SetDSREnable(s.DSREnable());
}

// Takes the driver's list of calls the port did not support and logs each text once until the next
// Start. It runs after OpenPort and after SetSettings, as both can add to the list.
void TSerialChannel::LogUnsupportedCalls()
{
    for (const std::string& text : FComPort.TakeUnsupported())
        if (FUnsupportedCalls.First(text))
            AddAppLog("Порт канала \"" + ShortDescription() + "\" не поддерживает " + text);
}

// Does nothing on a line that is already connected. A failure is logged once per error text until
// the port opens, so repeated attempts on a missing port give one line, while a different error
// gives another.
bool TSerialChannel::Open()
{
    if (Connected())
        return true;
    ApplyPortSettings();
    const bool opened = FComPort.OpenPort();
    LogUnsupportedCalls();
    // A lambda, so the text is put together only in a branch that logs it.
    const auto line = [this] {
        return "Не удалось открыть порт канала \"" + ShortDescription() + "\": " + FComPort.LastErrorText();
    };
    if (opened) {
        // Success ends the run of failures: the next one is logged even if its text is the same as
        // before.
        FOpenFailures.Clear();
        DescriptorShortage().Forget(this);
    } else if (IsDescriptorLimitError(FComPort.LastError())) {
        // Counted with the other channels the open-files limit shuts out.
        LogDescriptorShortage(this, line(), TickCount64());
    } else if (FOpenFailures.First(FComPort.LastErrorText())) {
        AddAppLog(line());
    }
    SetConnected(opened);
    return opened;
}

void TSerialChannel::Close()
{
    // The line is down before the tasks end: a device that finds its task
    // finished by the loss also finds the line closed.
    SetConnected(false);
    FComPort.ClosePort();
    TChannel::Close();
}

// Keeps a copy, so PrepareLine does not need the task itself. The reset matters: without it, a
// task with no settings of its own would go out with those of the task before it.
void TSerialChannel::TaskPicked(TChannelTask& task)
{
    if (task.ConnectionSettings())
        FTaskSettings = *task.ConnectionSettings();
    else
        FTaskSettings.reset();
}

// Hands the driver the task's own settings, or nullptr when it brought none, and turns the outcome
// into the line state. Unsupported settings refuse this request, while a port that failed to take
// them is reported as a failed line.
TChannel::TLineReady TSerialChannel::PrepareLine(const TExchange& /*exchange*/)
{
    const TComPortSettings* own = FTaskSettings ? &*FTaskSettings : nullptr;
    const TComPortDriver::TSetResult result = FComPort.SetSettings(own);
    LogUnsupportedCalls();
    switch (result) {
    case TComPortDriver::srApplied:
        return lrReady;
    case TComPortDriver::srUnsupported:
        if (FRefusedSettings.First(FComPort.LastErrorText()))
            AddAppLog("Запрос по каналу \"" + ShortDescription() +
                      "\" не отправлен, настройки порта не поддерживаются: " + FComPort.LastErrorText());
        return lrRefused;
    case TComPortDriver::srFailed:
        // The prefix keeps the two kinds of trouble apart in the shared FRefusedSettings: the same
        // error text can be logged once as unsupported and once as failed.
        if (FRefusedSettings.First("failed: " + FComPort.LastErrorText()))
            AddAppLog("Ошибка настройки порта канала \"" + ShortDescription() + "\": " + FComPort.LastErrorText());
        return lrFailed;
    }
    return lrFailed;
}

// The request is logged before the write, so the record exists even if the write fails. The send
// time is taken once Send has returned, whatever its result.
bool TSerialChannel::SendRequest(const TExchange& exchange)
{
    LogTraffic(exchange.Request, 0, true, exchange.Secrets);
    const bool sent = FComPort.Send(exchange.Request.data(), static_cast<uint32_t>(exchange.Request.size()));
    SetSendTime(TickCount64());
    return sent;
}

bool TSerialChannel::ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer)
{
    // The buffer only grows and is kept between answers, so repeated requests of the same size
    // allocate it once.
    if (FReceiveBuffer.size() < maxSize)
        FReceiveBuffer.resize(maxSize);
    bool success = false;
    const uint32_t count = FComPort.Receive(maxSize, FReceiveBuffer.data(), success);
    answer.assign(FReceiveBuffer.begin(), FReceiveBuffer.begin() + count);
    LogAnswer(answer);
    // A full buffer alone does not mean a cut. With maxSize 256, an answer of exactly 256 bytes is
    // whole if nothing is left in the port, and cut if more bytes are waiting.
    if (count > 0 && count == maxSize && success && FComPort.PendingInput() > 0) {
        // More came than the task takes: the rest is dropped before the next request.
        if (!FCutLogged)
            AddAppLog("Ответ по каналу \"" + ShortDescription() + "\" длиннее " + std::to_string(maxSize) +
                      " байт и обрезан");
        FCutLogged = true;
    } else if (count > 0) {
        // An answer that was not cut lets the next cut be logged again; an empty one leaves the
        // flag as it is.
        FCutLogged = false;
    }
    return success;
}

} // namespace quarn
