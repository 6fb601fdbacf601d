/*
 * Serves devices that connect to this channel by themselves, through a TTCPServer shared with the
 * servers list. Start makes the server, sets its handlers and hands it over; from then on the
 * handlers feed received bytes into the channel's input and nudge it, while ProcessQueue decides
 * from the clients whether the line is up and runs the exchanges. Stop cuts the handlers off
 * before the channel lets go of the server, since they hold a bare pointer to the channel.
 */
#include "engine/channels/EthernetServerChannel.h"

#include "engine/channels/DescriptorShortage.h"
#include "engine/channels/TCPServersList.h"
#include "foundation/AppLog.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"
#include "platform/SystemError.h"

#include <algorithm>

namespace quarn {

std::unique_ptr<TChannelSettings> TEthernetServerChannel::CreateSettings()
{
    return std::make_unique<TEthServerSettings>();
}

TEthernetServerChannel::TEthernetServerChannel()
    : TSocketChannel(ctEthernetServer, &TEthernetServerChannel::CreateSettings)
{
    auto& s = ConfigSettings<TEthServerSettings>();
    s.SetPort(502);
    s.SetInactivePeriod(0);
}

TEthernetServerChannel::~TEthernetServerChannel()
{
    TEthernetServerChannel::Stop();
    // The tracker knows channels by address, so an entry left behind could pass to a new object in
    // the same place.
    DescriptorShortage().Forget(this);
}

uint16_t TEthernetServerChannel::Port() const
{
    return ReadSetting<TEthServerSettings>([](const TEthServerSettings& s) { return s.Port(); });
}

void TEthernetServerChannel::SetPort(uint16_t value)
{
    WriteSetting<TEthServerSettings>([value](TEthServerSettings& s) { s.SetPort(value); });
}

uint32_t TEthernetServerChannel::InactivityPeriod() const
{
    return ReadSetting<TEthServerSettings>([](const TEthServerSettings& s) { return s.InactivePeriod(); });
}

void TEthernetServerChannel::SetInactivityPeriod(uint32_t value)
{
    WriteSetting<TEthServerSettings>([value](TEthServerSettings& s) { s.SetInactivePeriod(value); });
}

std::unique_ptr<TUniqueObject> TEthernetServerChannel::CreateSameKind() const
{
    return std::make_unique<TEthernetServerChannel>();
}

void TEthernetServerChannel::Assign(const TUniqueObject& source)
{
    TChannel::Assign(source);
    const auto* other = dynamic_cast<const TEthernetServerChannel*>(&source);
    // A source of another kind gives only what the base copies.
    if (!other || other == this)
        return;
    SetPort(other->Port());
    SetInactivityPeriod(other->InactivityPeriod());
}

std::string TEthernetServerChannel::ShortDescription() const
{
    return Name() + " (" + std::to_string(Port()) + ")";
}

std::string TEthernetServerChannel::AddressText() const { return "*:" + std::to_string(Port()); }

std::string TEthernetServerChannel::TrafficAddress() const
{
    // The port in force, which may differ from the edited one that AddressText shows until
    // ProcessQueue takes up the change.
    return "*:" + std::to_string(LoopSettings<TEthServerSettings>().Port());
}

void TEthernetServerChannel::LoadSettings(TXmlNode node)
{
    TChannel::LoadSettings(node);
    SetPort(static_cast<uint16_t>(GetRangedAttribute(node, "port", 502, 0, 65535)));
    // A node without the attribute gives 600, while a newly made channel starts with 0.
    SetInactivityPeriod(GetUInt32Attribute(node, "inactivity", 600));
}

void TEthernetServerChannel::SaveSettings(TXmlNode node) const
{
    TChannel::SaveSettings(node);
    SetNodeAttribute(node, "type", "tcpserver");
    SetNodeAttribute(node, "port", int{Port()});
    SetNodeAttribute(node, "inactivity", InactivityPeriod());
}

void TEthernetServerChannel::Start()
{
    TSocketChannel::Start();
    const auto& s = LoopSettings<TEthServerSettings>();
    // Widened before multiplying: from 4294968 up, the product would no longer fit in 32 bits.
    FServer = std::make_shared<TTCPServer>(s.Port(), int64_t{s.InactivePeriod()} * 1000);
    {
        auto lock = FServer->Lock();
        // A new run writes its first error even if the last run ended with the same text.
        FLastServerText.clear();
    }
    // Made before the handlers are set, because they use it without a check.
    FClientsLog = std::make_unique<TTcpClientsLog>(Name());
    FClientsLogDue = 0;
    FServer->SetOnClientConnect([this](TTCPServer&, TTCPServerClient& client) {
        // An accepted client proves that a descriptor was to be had, so the shortage is over for
        // this channel.
        if (FShortOfDescriptors) {
            FShortOfDescriptors = false;
            DescriptorShortage().Forget(this);
        }
        FClientsLog->Connected(client.Key(), client.IP());
        client.SetOnDataCame([this](TTCPServerClient&, const uint8_t* data, int size) {
            AddInput(data, static_cast<uint32_t>(size));
            Nudge();
        });
    });
    FServer->SetOnClientDisconnect(
        [this](TTCPServer&, TTCPServerClient& client) { FClientsLog->Disconnected(client.Key()); });
    FServer->SetOnServerError([this](TTCPServer&, const std::string& text, int code) { ServerError(text, code); });
    // Whether the line is up follows the clients.
    FServer->SetOnChange([this] { Nudge(); });
    // Handed over last, with every handler in place, so that no client or error of the running
    // server goes unnoticed.
    if (FServersList)
        FServersList->Add(FServer);
}

void TEthernetServerChannel::ServerError(const std::string& text, int code)
{
    const std::string line = "Канал \"" + Name() + "\": " + text;
    if (IsDescriptorLimitError(code)) {
        // Said again now and then while it lasts, and counted with the other
        // channels the open-files limit shuts out.
        FShortOfDescriptors = true;
        // Kept here too, so that the text that ends the shortage is compared with the latest one
        // and not with one from before it.
        FLastServerText = text;
        LogDescriptorShortage(this, line, TickCount64());
        return;
    }
    if (code == 0 && FShortOfDescriptors) { // listening again
        FShortOfDescriptors = false;
        DescriptorShortage().Forget(this);
    }
    // A port that stays taken must not fill the log.
    if (text == FLastServerText)
        return;
    FLastServerText = text;
    AddAppLog(line);
}

void TEthernetServerChannel::Stop()
{
    TChannel::Stop();
    SetConnected(false);
    if (FServer) {
        // The list stops and frees the server; from here on it never calls back.
        FServer->DetachHandlers();
        FServer.reset();
    }
    // Only after the handlers are detached, since a client leaving would still write to this log.
    // FlushAll puts out what is held back before the log goes.
    if (FClientsLog) {
        FClientsLog->FlushAll();
        FClientsLog.reset();
    }
}

bool TEthernetServerChannel::Open()
{
    // Holds only until the next ProcessQueue, which sets the state anew from the listening socket
    // and the number of clients.
    SetConnected(true);
    return true;
}

void TEthernetServerChannel::Close()
{
    SetConnected(false);
    if (FServer)
        FServer->Disconnect();
    TChannel::Close();
}

int TEthernetServerChannel::Socket() const { return FServer ? FServer->ListenSocket() : -1; }

void TEthernetServerChannel::ProcessQueue()
{
    // Flushed on every pass, even with the line down. The tick it returns is kept for NextDue, so
    // the thread wakes for the log when nothing else is due.
    FClientsLogDue = FClientsLog ? FClientsLog->Flush() : 0;
    const TSettingsCheck check = CheckSettings();
    if (check != scSame) {
        // A new inactivity period applies to the clients at once.
        if (FServer)
            FServer->SetInactivityPeriod(int64_t{LoopSettings<TEthServerSettings>().InactivePeriod()} * 1000);
        // A changed port also ends the present connections. The pass stops here either way, and
        // exchanges go on with a later one.
        if (check == scReconnect && FServer) {
            FServer->SetPort(LoopSettings<TEthServerSettings>().Port());
            Close();
        }
        return;
    }
    if (!FServer) {
        SetConnected(false);
        EmptyQueues();
        return;
    }
    // Comes before the count, so that a client dropped for inactivity no longer keeps the line up.
    FServer->CheckClientsActivity();
    // Listening alone is not enough: without a client there is nobody to ask, and the queued tasks
    // are ended instead of waiting.
    SetConnected(FServer->ListenSocket() >= 0 && FServer->ClientsCount() > 0);
    if (!Connected()) {
        EmptyQueues();
        return;
    }
    ExchangePass();
}

uint64_t TEthernetServerChannel::NextDue()
{
    uint64_t due = 0;
    // Takes the earliest of the three, where 0 means nothing is due: 0, 5000 and 4200 give 4200,
    // and three zeros give 0. The base is asked only while the line is up.
    for (const uint64_t tick :
         {Connected() ? TSocketChannel::NextDue() : 0, FServer ? FServer->NextActivityCheck() : 0, FClientsLogDue})
        if (tick && (!due || tick < due))
            due = tick;
    return due;
}

bool TEthernetServerChannel::SendRequest(const TExchange& exchange)
{
    StartRequest(exchange);
    const bool sent = FServer && FServer->SendData(exchange.Request.data(), exchange.Request.size(),
                                                   LoopSettings<TChannelSettings>().Timeout());
    // Taken after SendData returns, so time spent sending does not shorten the wait for the
    // answer. It is set even when the send failed or there is no server.
    SetSendTime(TickCount64());
    return sent;
}

} // namespace quarn
