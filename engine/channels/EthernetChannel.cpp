/*
 * Drives one client TCP connection through its states: idle, resolving the name, connecting,
 * connected. ConnectIfDue takes it from idle to a socket registered in the poller, SocketEvent
 * finishes the connect and brings in bytes, and ProcessQueue runs exchanges only while the line is
 * up. FWasTime, stamped at an attempt and at a loss, paces the attempts. Public getters and
 * setters go through ReadSetting and WriteSetting, while the code of the TCP thread reads
 * LoopSettings, so an edit takes effect only when CheckSettings reports it.
 */
#include "engine/channels/EthernetChannel.h"

#include "engine/channels/DescriptorShortage.h"
#include "foundation/AppLog.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"
#include "platform/Epoll.h"
#include "platform/SystemError.h"

#include <cerrno>

namespace quarn {

static_assert(sizeof(TEthernetChannel) <= 696, "a TCP channel outgrew its 704-byte heap chunk");

namespace {

// Signed, so a tick slightly ahead of the clock gives a small negative age, not a huge one that
// would pass for an elapsed period.
int64_t Since(uint64_t tick) { return static_cast<int64_t>(TickCount64() - tick); }

// Edge-triggered: a socket that was read is not polled once more by the
// next wait only to find it empty, a cost paid on every exchange.
constexpr TEpoll::TTrigger kTrigger = TEpoll::TTrigger::Edge;

} // namespace

std::unique_ptr<TChannelSettings> TEthernetChannel::CreateSettings() { return std::make_unique<TEthSettings>(); }

TEthernetChannel::TEthernetChannel()
    : TSocketChannel(ctEthernet, &TEthernetChannel::CreateSettings)
{
    auto& s = ConfigSettings<TEthSettings>();
    s.SetHost("localhost");
    s.SetPort(502);
    s.SetIPv4(true);
    s.SetReconnectPeriod(30000);
}

TEthernetChannel::~TEthernetChannel()
{
    TEthernetChannel::Stop();
    // The tracker knows channels by address. Left there, this one could still be counted as
    // failing, and a new object at the same address would inherit its last line time.
    DescriptorShortage().Forget(this);
}

std::string TEthernetChannel::Host() const
{
    // The lambda returns by value, so the caller gets its own copy of the string and no reference
    // into the settings.
    return ReadSetting<TEthSettings>([](const TEthSettings& s) { return s.Host(); });
}

void TEthernetChannel::SetHost(const std::string& value)
{
    WriteSetting<TEthSettings>([&value](TEthSettings& s) { s.SetHost(value); });
}

uint16_t TEthernetChannel::Port() const
{
    return ReadSetting<TEthSettings>([](const TEthSettings& s) { return s.Port(); });
}

void TEthernetChannel::SetPort(uint16_t value)
{
    WriteSetting<TEthSettings>([value](TEthSettings& s) { s.SetPort(value); });
}

bool TEthernetChannel::IPv4() const
{
    return ReadSetting<TEthSettings>([](const TEthSettings& s) { return s.IPv4(); });
}

void TEthernetChannel::SetIPv4(bool value)
{
    WriteSetting<TEthSettings>([value](TEthSettings& s) { s.SetIPv4(value); });
}

uint32_t TEthernetChannel::ReconnectPeriod() const
{
    return ReadSetting<TEthSettings>([](const TEthSettings& s) { return s.ReconnectPeriod(); });
}

void TEthernetChannel::SetReconnectPeriod(uint32_t value)
{
    WriteSetting<TEthSettings>([value](TEthSettings& s) { s.SetReconnectPeriod(value); });
}

std::unique_ptr<TUniqueObject> TEthernetChannel::CreateSameKind() const
{
    return std::make_unique<TEthernetChannel>();
}

void TEthernetChannel::Assign(const TUniqueObject& source)
{
    TChannel::Assign(source);
    const auto* other = dynamic_cast<const TEthernetChannel*>(&source);
    // A source of another kind gives only what the base copies; host, port and the rest stay as
    // they were.
    if (!other || other == this)
        return;
    SetHost(other->Host());
    SetPort(other->Port());
    SetIPv4(other->IPv4());
    SetReconnectPeriod(other->ReconnectPeriod());
}

std::string TEthernetChannel::ShortDescription() const
{
    return Name() + " (" + Host() + ":" + std::to_string(Port()) + ")";
}

std::string TEthernetChannel::AddressText() const { return Host() + ":" + std::to_string(Port()); }

void TEthernetChannel::SettingsChanged()
{
    // Built from the settings in force, not the edited ones, so log lines name the address the
    // socket really uses until the change is taken up.
    const auto& s = LoopSettings<TEthSettings>();
    FTrafficAddress = s.Host() + ":" + std::to_string(s.Port());
}

std::string TEthernetChannel::LineDescription() const { return Name() + " (" + TrafficAddress() + ")"; }

void TEthernetChannel::LoadSettings(TXmlNode node)
{
    TChannel::LoadSettings(node);
    SetHost(GetNodeAttribute(node, "host", std::string("localhost")));
    // The bounds are those of uint16_t, which the cast narrows to. The fallback values here equal
    // the constructor's defaults.
    SetPort(static_cast<uint16_t>(GetRangedAttribute(node, "port", 502, 0, 65535)));
    SetReconnectPeriod(GetUInt32Attribute(node, "recperiod", 30000));
    SetIPv4(GetNodeAttribute(node, "ipv4", true));
}

void TEthernetChannel::SaveSettings(TXmlNode node) const
{
    TChannel::SaveSettings(node);
    SetNodeAttribute(node, "type", "ethernet");
    SetNodeAttribute(node, "host", Host());
    SetNodeAttribute(node, "port", int{Port()});
    SetNodeAttribute(node, "recperiod", ReconnectPeriod());
    SetNodeAttribute(node, "ipv4", IPv4());
}

void TEthernetChannel::Start()
{
    // A restart does not wait out what is left of an earlier reconnect period.
    FWasTime = 0;
    TSocketChannel::Start();
    SettingsChanged();
}

void TEthernetChannel::Stop()
{
    // The TCP thread has ended: nothing else touches the socket now.
    DropAttempt();
    TChannel::Stop();
    SetConnected(false);
}

void TEthernetChannel::DropAttempt()
{
    // Also tears down an established connection, through Close. The unsent rest of a request goes
    // too: sent on the next connection, it would reach the peer as a fragment without its start.
    FLookup.reset();
    FSocket.Close(); // also takes it out of the poller
    FInterest = seNone;
    FConnecting = false;
    FPendingSend.clear();
    FPendingSent = 0;
}

void TEthernetChannel::Close()
{
    // The line is down before the tasks end: a device that finds its task
    // finished by the loss also finds the line closed.
    SetConnected(false);
    DropAttempt();
    TChannel::Close();
}

void TEthernetChannel::LoseConnection()
{
    // Stamped before closing, so the reconnect period counts from the loss and not from the
    // attempt that made the connection.
    FWasTime = TickCount64();
    Close();
}

void TEthernetChannel::ProcessQueue()
{
    // Checked even while the line is down, so that a new address also reaches an attempt under
    // way.
    const TSettingsCheck check = CheckSettings();
    if (!Connected()) {
        EmptyQueues();
        if (check == scReconnect) {
            // An attempt under way still goes to the old address.
            DropAttempt();
            // The new address is tried at the next ConnectIfDue instead of after the rest of the
            // period.
            FWasTime = 0;
        }
        return;
    }
    if (check == scReconnect) {
        // Close leaves FWasTime at the last attempt, unlike LoseConnection. A connection older
        // than the reconnect period is therefore remade at the next ConnectIfDue, a younger one
        // once the period is over.
        Close();
        return;
    }
    ExchangePass();
}

void TEthernetChannel::ConnectIfDue(TEpoll& poller)
{
    // An open socket without a connection is a connect still under way; SocketEvent will end it.
    if (Connected() || FSocket.IsOpen())
        return;
    const auto& s = LoopSettings<TEthSettings>();
    if (!FLookup) {
        if (Since(FWasTime) <= int64_t{s.ReconnectPeriod()})
            return;
        FLookup = std::make_unique<THostLookup>(s.Host(), !s.IPv4());
    }
    // The lookup is never waited for: it stays in FLookup, and a later call picks up the result.
    if (!FLookup->Done())
        return;
    // Both texts are copied out before the reset destroys the lookup that holds them.
    const std::string address = FLookup->Address();
    const std::string lookupError = FLookup->ErrorText();
    FLookup.reset();
    // Stamped before the outcome is known, so a failed lookup, socket or connect each waits a
    // whole period before the next try.
    FWasTime = TickCount64();
    if (address.empty()) {
        AddAppLog("Ошибка при получении IP адреса по каналу \"" + LineDescription() + "\": " + lookupError);
        return;
    }
    if (!FSocket.Create(!s.IPv4()) || !poller.Add(FSocket.Handle(), seWritable, PollKey(), kTrigger)) {
        // An open socket means that Create worked and the poller refused it, so the poller holds
        // the error; otherwise the socket does.
        const int error = FSocket.IsOpen() ? poller.ErrorCode() : FSocket.ErrorCode();
        FSocket.Close();
        LogSocketFailure(error);
        return;
    }
    DescriptorShortage().Forget(this);
    // Both fields must be set before Connect: it may succeed at once, and MarkConnected then calls
    // WantWritable, which needs the poller and the interest now registered.
    FInterest = seWritable;
    FPoller = &poller;
    switch (FSocket.Connect(address, s.Port())) {
    case TConnectStart::Connected:
        MarkConnected("Соединение \"%s\" успешно установлено");
        break;
    case TConnectStart::Pending:
        FConnecting = true;
        break;
    case TConnectStart::BadAddress:
        FSocket.Close();
        AddAppLog("Ошибка расшифровки IP адреса по каналу \"" + LineDescription() + "\": " + SysErrorMessage(EINVAL));
        break;
    case TConnectStart::Failed:
        FSocket.Close();
        AddAppLog("Ошибка при установке соединения по каналу \"" + LineDescription() +
                  "\": " + SysErrorMessage(FSocket.ErrorCode()));
        break;
    }
}

void TEthernetChannel::LogSocketFailure(int error)
{
    const std::string line = "Ошибка при создании сокета по каналу \"" + LineDescription() + "\": " + SysErrorMessage(error);
    if (!IsDescriptorLimitError(error)) {
        AddAppLog(line);
        return;
    }
    // ConnectIfDue has just stamped FWasTime for this attempt, so it serves as the present time.
    LogDescriptorShortage(this, line, FWasTime);
}

uint64_t TEthernetChannel::NextDue()
{
    if (Connected())
        return TSocketChannel::NextDue();
    if (FSocket.IsOpen())
        return 0; // connecting: the socket tells how it ended
    // A name being resolved is looked at now and then; it does not tell.
    if (FLookup)
        return TickCount64() + kLookupLook;
    // One more than the period, as ConnectIfDue wants more than the period to have passed: with
    // FWasTime 50000 and 30000 ms, a wake-up at 80000 would do nothing, one at 80001 tries.
    return FWasTime + LoopSettings<TEthSettings>().ReconnectPeriod() + 1;
}

void TEthernetChannel::MarkConnected(const char* line)
{
    FConnecting = false;
    std::string text = line;
    // The line must contain "%s"; without it find gives npos and replace throws.
    text.replace(text.find("%s"), 2, LineDescription());
    AddAppLog(text);
    SetConnected(true);
    // From waiting for the connect to waiting for data. Changing the registration also makes the
    // poller report bytes that have already come, despite the edge trigger.
    WantWritable(false);
}

void TEthernetChannel::WantWritable(bool on)
{
    const unsigned wanted = on ? seReadable | seWritable : seReadable;
    if (!FPoller || !FSocket.IsOpen() || wanted == FInterest)
        return;
    // FInterest follows only a change that was accepted, so a refused one is tried again at the
    // next call.
    if (FPoller->Modify(FSocket.Handle(), wanted, PollKey(), kTrigger))
        FInterest = wanted;
}

void TEthernetChannel::AskAgain()
{
    if (FPoller && FSocket.IsOpen())
        FPoller->Modify(FSocket.Handle(), FInterest, PollKey(), kTrigger);
}

bool TEthernetChannel::SocketEvent(unsigned events)
{
    if (!FSocket.IsOpen())
        return true;
    if (FConnecting) {
        if (!(events & (seWritable | seError | seHangup)))
            return true;
        // A failed connect makes the socket writable as well, so only the pending error tells
        // success (0) from failure.
        if (const int error = FSocket.PendingError()) {
            AddAppLog("Ошибка при установке соединения по каналу \"" + LineDescription() + "\": " +
                      SysErrorMessage(error) + " (EhternetWndProc)");
            LoseConnection();
            return true;
        }
        MarkConnected("Соединение по каналу \"%s\" успешно установлено");
        return true;
    }
    if (!Connected())
        return true;
    // An error event with no pending error is not a loss by itself; the read below then decides.
    if (events & seError) {
        if (const int error = FSocket.PendingError()) {
            AddAppLog("Ошибка операции чтения по каналу \"" + LineDescription() + "\": " + SysErrorMessage(error));
            LoseConnection();
            return true;
        }
    }
    bool received = false;
    if (events & seReadable) {
        // One read buffer for each thread that serves sockets, not one for
        // each of its thousands of channels; the bytes go on to the input.
        thread_local std::vector<uint8_t> buffer(kInputSize);
        size_t count = 0;
        switch (FSocket.Receive(buffer.data(), buffer.size(), count)) {
        case TSocketIo::Done:
            AddInput(buffer.data(), static_cast<uint32_t>(count));
            received = true;
            // A full read may have left bytes behind, and bytes that came
            // with the end of the stream hide it: the socket is looked at
            // again after this pass, as a level-triggered one would be.
            if (count == buffer.size() || (events & seHangup))
                AskAgain();
            break;
        case TSocketIo::Closed:
            AddAppLog("Разрыв соединения с сервером по каналу \"" + LineDescription() + "\"" +
                      ((events & seHangup) ? "" : " (WSARecv)"));
            LoseConnection();
            return true;
        case TSocketIo::Failed:
            AddAppLog("Ошибка вызова функции WSARecv, канал \"" + LineDescription() +
                      "\": " + SysErrorMessage(FSocket.ErrorCode()));
            LoseConnection();
            return true;
        // Nothing to read after all: no bytes were added and the connection stays.
        case TSocketIo::WouldBlock:
            break;
        }
    } else if (events & seHangup) {
        // Only without readable data. When both are reported, the bytes are read first, and a
        // later Receive finds the end of the stream.
        AddAppLog("Разрыв соединения с сервером по каналу \"" + LineDescription() + "\"");
        LoseConnection();
        return true;
    }
    if (events & seWritable) {
        if (!SendPending())
            LoseConnection();
        return true;
    }
    // A pass is spared only if the event was purely readable, brought bytes, left no request part
    // unsent and the answer is still incomplete. In every other case the thread is told to run
    // one.
    return events != seReadable || !received || !FPendingSend.empty() || !AnswerStillComing();
}

bool TEthernetChannel::SendPending()
{
    while (FPendingSent < FPendingSend.size()) {
        size_t sent = 0;
        const TSocketIo io =
            FSocket.Send(FPendingSend.data() + FPendingSent, FPendingSend.size() - FPendingSent, sent);
        // The rest stays where it is: of 12 bytes with 5 taken, FPendingSent is 5, and the next
        // writable event goes on from there with 7.
        if (io == TSocketIo::WouldBlock)
            return true;
        if (io != TSocketIo::Done) {
            AddAppLog("Ошибка при отправке запроса по каналу \"" + LineDescription() +
                      "\": " + SysErrorMessage(FSocket.ErrorCode()));
            return false;
        }
        FPendingSent += sent;
    }
    FPendingSend.clear();
    FPendingSent = 0;
    WantWritable(false);
    return true;
}

bool TEthernetChannel::SendRequest(const TExchange& exchange)
{
    StartRequest(exchange);
    // Bytes of an earlier request still on their way go first: a request
    // is never cut on the line. What the peer does not read is bounded.
    const size_t owed = FPendingSend.size() - FPendingSent;
    if (owed + exchange.Request.size() > kInputSize) {
        AddAppLog("Ошибка при отправке запроса по каналу \"" + LineDescription() + "\": " + SysErrorMessage(ENOBUFS));
        return false;
    }
    // The part already sent is cut off the front, so the new request follows the owed bytes
    // directly. With 260 bytes kept and 200 sent, 60 remain ahead of it.
    FPendingSend.erase(FPendingSend.begin(), FPendingSend.begin() + static_cast<std::ptrdiff_t>(FPendingSent));
    FPendingSent = 0;
    FPendingSend.insert(FPendingSend.end(), exchange.Request.begin(), exchange.Request.end());
    if (!SendPending())
        return false;
    // What the socket could not take now goes out as the peer reads.
    if (!FPendingSend.empty())
        WantWritable(true);
    // Taken even if part of the request still waits for room; ReceiveAnswer measures the time-out
    // for that part from here.
    SetSendTime(TickCount64());
    return true;
}

bool TEthernetChannel::ReceiveAnswer(uint32_t maxSize, std::vector<uint8_t>& answer)
{
    if (!FPendingSend.empty() && Since(SendTime()) >= int64_t{LoopSettings<TChannelSettings>().Timeout()}) {
        // A request that did not leave in time was not sent.
        AddAppLog("Ошибка при отправке запроса по каналу \"" + LineDescription() + "\": " + SysErrorMessage(ETIMEDOUT));
        return false;
    }
    // With bytes still unsent but time left, the base is asked as usual: at a time-out of 100 ms,
    // 99 ms gets here and 100 ms fails above.
    return TSocketChannel::ReceiveAnswer(maxSize, answer);
}

} // namespace quarn
