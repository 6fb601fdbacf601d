/*
 * Turns picked tasks into SNMP requests on one UDP client and hands the replies back to the blocks
 * that asked. TaskPicked copies the bindings, PrepareLine rejects work that is not SNMP,
 * SendRequest adds version, security and community and waits for the outcome, and TaskAnswered
 * passes the reply on. This order matters because the steps share FQuery, FReply and FPickedSNMP,
 * and SendRequest needs the client that Open made. Stop reaches into a running exchange only
 * through FAbort.
 */
#include "engine/channels/SNMPChannel.h"

#include "engine/channels/ChannelThread.h"
#include "engine/channels/DescriptorShortage.h"
#include "engine/channels/SNMPCommunity.h"
#include "engine/channels/SNMPTask.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "foundation/Crypter.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Clock.h"
#include "platform/SystemError.h"
#include "platform/TextEncoding.h"

namespace quarn {

namespace {

// The refusals an agent sends back in a report.
std::string ReportText(const std::string& oid)
{
    static const std::pair<const char*, const char*> kReports[] = {
        {"1.3.6.1.6.3.15.1.1.1.0", "уровень защиты не поддерживается"},
        {"1.3.6.1.6.3.15.1.1.2.0", "время агента не совпадает"},
        {"1.3.6.1.6.3.15.1.1.3.0", "неизвестный пользователь"},
        {"1.3.6.1.6.3.15.1.1.4.0", "неизвестный идентификатор агента"},
        {"1.3.6.1.6.3.15.1.1.5.0", "неверный пароль"},
        {"1.3.6.1.6.3.15.1.1.6.0", "ошибка расшифровки"},
    };
    // The whole string must match, the trailing ".0" included.
    for (const auto& [reportOid, text] : kReports)
        if (oid == reportOid)
            return text;
    // An OID outside the table is shown as it came, so the log line still tells which report it
    // was.
    return "отчёт " + oid;
}

} // namespace

std::unique_ptr<TChannelSettings> TSNMPChannel::CreateSettings() { return std::make_unique<TSNMPSettings>(); }

TSNMPChannel::TSNMPChannel()
    : TChannel(ctSNMP, &TSNMPChannel::CreateSettings),
      FReadCommunity(AppSettings().snmpreadcommunity.get()),
      FWriteCommunity(AppSettings().snmpwritecommunity.get())
{
    ConfigSettings<TChannelSettings>().SetTimeout(5000);
}

TSNMPChannel::~TSNMPChannel()
{
    // The thread works with members of this class, so it must have ended before they are
    // destroyed. The qualified name says that it is this class's Stop that runs here.
    TSNMPChannel::Stop();
    // Comes after Stop: the thread reports shortages under this pointer and could otherwise do so
    // again once it was forgotten.
    DescriptorShortage().Forget(this);
}

std::unique_ptr<TUniqueObject> TSNMPChannel::CreateSameKind() const { return std::make_unique<TSNMPChannel>(); }

void TSNMPChannel::Assign(const TUniqueObject& source)
{
    TChannel::Assign(source);
    // A source of another channel kind gives only the common settings copied above; the SNMP ones
    // then keep their values.
    const auto* other = dynamic_cast<const TSNMPChannel*>(&source);
    if (!other || other == this)
        return;
    FHost = other->FHost;
    FPort = other->FPort;
    FReadCommunity = other->FReadCommunity;
    FWriteCommunity = other->FWriteCommunity;
    FAtrLevel = other->FAtrLevel;
    FAtrType = other->FAtrType;
    FPrivacyType = other->FPrivacyType;
    FVersion = other->FVersion;
    FUser = other->FUser;
    FPassword = other->FPassword;
}

std::string TSNMPChannel::ShortDescription() const
{
    return Name() + " (" + FHost + ":" + std::to_string(FPort) + ")";
}

std::string TSNMPChannel::AddressText() const { return FHost + ":" + std::to_string(FPort); }

void TSNMPChannel::LoadSettings(TXmlNode node)
{
    TChannel::LoadSettings(node);
    FHost = GetNodeAttribute(node, "host", std::string("localhost"));
    FPort = static_cast<uint16_t>(GetRangedAttribute(node, "port", 161, 0, 65535));
    const std::string whose = "канала \"" + Name() + "\"";
    FReadCommunity = FSecrets.Read(node, "readcomm", AppSettings().snmpreadcommunity.get(), whose);
    FWriteCommunity = FSecrets.Read(node, "writecomm", AppSettings().snmpwritecommunity.get(), whose);
    FAtrLevel = static_cast<TV3Flags>(GetRangedAttribute(node, "atrlevel", NoAuthNoPriv, NoAuthNoPriv, AuthPriv));
    FAtrType = static_cast<TV3Auth>(GetRangedAttribute(node, "atrtype", AuthMD5, AuthMD5, AuthSHA1));
    FPrivacyType = static_cast<TV3Priv>(GetRangedAttribute(node, "privtype", PrivDES, PrivDES, PrivAES));
    const int version = GetNodeAttribute(node, "snmpversion", SNMP_V1);
    // An unknown number falls back to version 1: 2 in the file is read as 0, while 3 stays version
    // 3. SetVersion makes no such check, which is why RefusedSettings looks at the version again.
    FVersion = version == SNMP_V1 || version == SNMP_V2C || version == SNMP_V3 ? version : SNMP_V1;
    FUser = GetNodeAttribute(node, "user", std::string());
    FPassword = FSecrets.Read(node, "password", std::string(), whose);
}

void TSNMPChannel::SaveSettings(TXmlNode node) const
{
    TChannel::SaveSettings(node);
    SetNodeAttribute(node, "type", "snmp");
    SetNodeAttribute(node, "host", FHost);
    SetNodeAttribute(node, "port", int{FPort});
    FSecrets.Write(node, "readcomm", FReadCommunity);
    FSecrets.Write(node, "writecomm", FWriteCommunity);
    SetNodeAttribute(node, "atrlevel", int{FAtrLevel});
    SetNodeAttribute(node, "atrtype", int{FAtrType});
    SetNodeAttribute(node, "privtype", int{FPrivacyType});
    SetNodeAttribute(node, "snmpversion", FVersion);
    SetNodeAttribute(node, "user", FUser);
    FSecrets.Write(node, "password", FPassword);
}

void TSNMPChannel::Start()
{
    TChannel::Start();
    // Stop may have left the signal set. It has to be cleared before the thread starts, or the
    // first request would end as aborted.
    FAbort.Clear();
    FLogged.Clear();
    StartThread();
}

void TSNMPChannel::Stop()
{
    // A request waiting for its reply returns at once; the client itself
    // stays the thread's, which closes the line as it ends.
    FAbort.Signal();
    StopThread();
    TChannel::Stop();
}

std::string TSNMPChannel::RefusedSettings() const
{
    if (FVersion != SNMP_V1 && FVersion != SNMP_V2C && FVersion != SNMP_V3)
        return "версия SNMP " + std::to_string(FVersion) + " не поддерживается";
    // Password and cipher matter only to version 3 with authentication, so a short password left
    // in the settings does not hold up a version 1 or 2c channel.
    if (FVersion != SNMP_V3 || FAtrLevel == NoAuthNoPriv)
        return std::string();
    if (FAtrLevel == AuthPriv && FPrivacyType == Priv3DES)
        return "шифрование 3DES не поддерживается";
    // Counts the bytes SendRequest will pass on, not the UTF-8 ones. Four Cyrillic letters take 8
    // bytes in UTF-8 but 4 in a single-byte code page, and are refused.
    if (Utf8ToAnsi(FPassword).size() < 8)
        return "пароль SNMP версии 3 короче 8 символов";
    return std::string();
}

bool TSNMPChannel::Open()
{
    // A client that exists is kept as it is; host, port, time-out and bandwidth are handed over
    // only when a new one is made below.
    if (FClient)
        return true;
    const std::string refused = RefusedSettings();
    if (!refused.empty()) {
        if (FLogged.First(refused))
            AddAppLog("Канал \"" + ShortDescription() + "\": " + refused + ", запросы не отправляются");
        SetConnected(false);
        return false;
    }
    try {
        const auto& s = LoopSettings<TChannelSettings>();
        auto client = std::make_unique<TSNMPSend>(&FAbort);
        client->SetTarget(FHost, std::to_string(FPort));
        client->SetTimeout(s.Timeout());
        // An interval of 20 gives 1000 / 20 = 50 bytes per second; 0 sets no limit.
        client->SetMaxBandwidth(BandwidthLimit(s.Interval()));
        // Kept only once every setter has succeeded: an exception above leaves FClient empty, and
        // the next Open starts afresh.
        FClient = std::move(client);
    } catch (const std::exception& e) {
        // Retried every second: one line until it works.
        if (FLogged.First(std::string("open: ") + e.what()))
            AddAppLog("Channel: " + Name() + ", Exception: " + e.what());
        SetConnected(false);
        return false;
    }
    SetConnected(true);
    return true;
}

void TSNMPChannel::Close()
{
    SetConnected(false);
    FClient.reset();
    TChannel::Close();
}

int TSNMPChannel::LoopPass()
{
    const int pause = TChannel::LoopPass();
    // Only the idle pause is lengthened, and only with no exchange due; any other pause from the
    // base class stands, so delays and intervals keep their timing. WorkArrived cuts the long
    // sleep short.
    return pause == kIdlePause && ExchangeDue() == 0 ? kQuietPause : pause;
}

void TSNMPChannel::WorkArrived()
{
    // Without a thread there is no sleep to end.
    if (TChannelThread* thread = Thread())
        thread->SignalEvent();
}

void TSNMPChannel::TaskPicked(TChannelTask& task)
{
    const auto* snmpTask = dynamic_cast<const TSNMPTask*>(&task);
    const TSNMPBlockRecords* block = snmpTask ? snmpTask->SNMPBlock() : nullptr;
    // Stays false for a task of another type and for an SNMP task whose block is gone. FQuery then
    // still holds the previous bindings, and PrepareLine keeps them from being sent.
    FPickedSNMP = block != nullptr;
    if (!block)
        return;
    FQuery.MIBs = block->Query().MIBs;
    FSetRequest = block->Writeable();
}

TChannel::TLineReady TSNMPChannel::PrepareLine(const TExchange&)
{
    if (FPickedSNMP)
        return lrReady;
    const std::string refused = "задача не является запросом SNMP";
    if (FLogged.First(refused))
        AddAppLog("Запрос по каналу \"" + ShortDescription() + "\" не отправлен: " + refused);
    return lrRefused;
}

void TSNMPChannel::TaskAnswered(TChannelTask& task)
{
    // The cast is unchecked because PrepareLine lets only tasks found to be TSNMPTask through. The
    // block is asked for again, as it may have gone during the exchange; the reply is then
    // dropped. Swapping avoids copying the bindings.
    if (TSNMPBlockRecords* block = static_cast<TSNMPTask&>(task).SNMPBlock())
        std::swap(block->Reply(), FReply); // FReply is cleared before the next send
}

void TSNMPChannel::LogDatagrams(const std::vector<TSNMPDatagram>& datagrams, bool sent,
                                const std::string& community)
{
    for (const TSNMPDatagram& datagram : datagrams) {
        std::vector<TSecretRange> secrets;
        // Versions 1 and 2c carry the community as plain text in each datagram, so its place is
        // looked up for masking; version 3 messages have none.
        if (FVersion != SNMP_V3)
            secrets = SNMPCommunityRanges(datagram.Bytes, community);
        LogTraffic(datagram.Bytes, datagram.Time, sent, secrets);
    }
}

bool TSNMPChannel::SendRequest(const TExchange&)
{
    // Everything but the bindings is set anew for each send, so nothing of an earlier get or set
    // carries over.
    TSNMPRec& query = FQuery;
    query.Version = FVersion;
    query.Flags = FAtrLevel;
    query.AuthMode = FAtrType;
    query.PrivMode = FPrivacyType;
    query.UserName = Utf8ToAnsi(FUser);
    query.Password = Utf8ToAnsi(FPassword);
    query.PDUType = FSetRequest ? PDUSetRequest : PDUGetRequest;
    query.Community = Utf8ToAnsi(FSetRequest ? FWriteCommunity : FReadCommunity);

    const TSNMPSend::TResult result = FClient->SendRequest(query, FReply);
    // Taken after the call returns, so it marks the end of the exchange, the wait for the reply
    // included.
    SetSendTime(TickCount64());
    // Logged before the result is examined, so datagrams that went out are recorded even when the
    // exchange then fails.
    LogDatagrams(FClient->Sent(), true, query.Community);
    if (result == TSNMPSend::srSocketError && IsDescriptorLimitError(FClient->LastSocketError())) {
        FShortOfDescriptors = true;
        LogDescriptorShortage(this,
                              "Ошибка при создании сокета по каналу \"" + ShortDescription() +
                                  "\": " + FClient->LastErrorText(),
                              TickCount64());
    } else if (FShortOfDescriptors && result != TSNMPSend::srSocketError && result != TSNMPSend::srAborted) {
        // Any result that gets here needed no new socket or had one, so the shortage is over. An
        // abort proves nothing either way and leaves the flag set.
        FShortOfDescriptors = false;
        DescriptorShortage().Forget(this);
    }
    // Only a socket error or an abort returns false. A refusal, a report or a missing reply
    // returns true, and the client is kept for the next request.
    switch (result) {
    case TSNMPSend::srSocketError:
    case TSNMPSend::srAborted:
        // The line is closed; the next pass makes a new client.
        return false;
    case TSNMPSend::srRefused:
        if (FLogged.First("refused: " + FClient->LastErrorText()))
            AddAppLog("Запрос по каналу \"" + ShortDescription() + "\" не отправлен: " + FClient->LastErrorText());
        break;
    case TSNMPSend::srReport: {
        const std::string text = ReportText(FClient->ReportOID());
        if (FLogged.First("report: " + text))
            AddAppLog("Агент SNMP канала \"" + ShortDescription() + "\" отклонил запрос: " + text);
        break;
    }
    case TSNMPSend::srReply:
        // After a good reply the same refusal or report counts as news and is logged again.
        FLogged.Clear();
        break;
    case TSNMPSend::srNoReply:
        break;
    }
    LogDatagrams(FClient->Received(), false, query.Community);
    return true;
}

} // namespace quarn
