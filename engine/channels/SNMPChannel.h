#pragma once
// A channel to one SNMP agent over UDP, served by its own thread. Only SNMP
// devices queue tasks on it (TSNMPTask); one exchange is one request and its
// reply, or the time-out. Version 1 and 2c requests carry the read community
// (get) or the write community (set); version 3 requests the user and the
// one password, which makes both keys.
//
// Traffic records show the datagrams as they went and came, with their own
// times and the community masked. Stop ends a request waiting for its reply
// at once.
#include "engine/channels/Channel.h"
#include "engine/channels/LogOnce.h"
#include "foundation/Crypter.h"
#include "platform/SNMPSend.h"
#include "platform/Wakeup.h"

#include <memory>

namespace quarn {

class TSNMPChannel : public TChannel {
public:
    // The longest sleep of an idle thread; arriving work ends it at once.
    static constexpr int kQuietPause = 1000;

    // Host "localhost", port 161, version 1, the communities of the program
    // settings, no version 3 security (MD5, DES when chosen), time-out
    // 5000 ms, interval 0, delay 0.
    TSNMPChannel();
    ~TSNMPChannel() override;

    // Plain settings, changed only while the engine is stopped; they take
    // effect at the next Start.
    const std::string& Host() const { return FHost; }
    void SetHost(std::string value) { FHost = std::move(value); }
    uint16_t Port() const { return FPort; }
    void SetPort(uint16_t value) { FPort = value; }
    const std::string& ReadCommunity() const { return FReadCommunity; }
    void SetReadCommunity(std::string value) { FReadCommunity = std::move(value); }
    const std::string& WriteCommunity() const { return FWriteCommunity; }
    void SetWriteCommunity(std::string value) { FWriteCommunity = std::move(value); }
    TV3Flags AtrLevel() const { return FAtrLevel; }
    void SetAtrLevel(TV3Flags value) { FAtrLevel = value; }
    TV3Auth AtrType() const { return FAtrType; }
    void SetAtrType(TV3Auth value) { FAtrType = value; }
    TV3Priv PrivacyType() const { return FPrivacyType; }
    void SetPrivacyType(TV3Priv value) { FPrivacyType = value; }
    // 0 version 1, 1 version 2c, 3 version 3.
    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t value) { FVersion = value; }
    const std::string& User() const { return FUser; }
    void SetUser(std::string value) { FUser = std::move(value); }
    const std::string& Password() const { return FPassword; }
    void SetPassword(std::string value) { FPassword = std::move(value); }

    // The client's limit for an interval: 1000 / Interval bytes per second; 0 none.
    static uint32_t BandwidthLimit(uint32_t interval) { return interval ? 1000 / interval : 0; }

    std::unique_ptr<TUniqueObject> CreateSameKind() const override;
    void Assign(const TUniqueObject& source) override;
    std::string ShortDescription() const override;
    std::string AddressText() const override;
    std::string ChannelTypeString() const override { return "SNMP"; }
    // Communities and the password are stored enciphered; plain values of
    // older files are read as they stand.
    void LoadSettings(TXmlNode node) override;
    void SaveSettings(TXmlNode node) const override;

    void Start() override;
    void Stop() override;
    void ProcessQueue() override { RunLoop(); }
    // Makes the client when there is none; settings no request can be made
    // with are refused with a log line.
    bool Open() override;
    void Close() override;

protected:
    void ClearInput() override {}
    bool SendRequest(const TExchange& exchange) override;
    bool ReceiveAnswer(uint32_t, std::vector<uint8_t>&) override { return false; }
    TLineReady PrepareLine(const TExchange& exchange) override;
    void TaskPicked(TChannelTask& task) override;
    void TaskAnswered(TChannelTask& task) override;
    bool AnswerComesWithRequest() const override { return true; }
    // With nothing queued the thread sleeps until a task or a setting
    // arrives, instead of looking again every millisecond.
    int LoopPass() override;
    void WorkArrived() override;

private:
    static std::unique_ptr<TChannelSettings> CreateSettings();
    // Why no request can be made with these settings; empty when one can.
    std::string RefusedSettings() const;
    void LogDatagrams(const std::vector<TSNMPDatagram>& datagrams, bool sent, const std::string& community);

    std::string FHost = "localhost";
    uint16_t FPort = 161;
    std::string FReadCommunity;
    std::string FWriteCommunity;
    TV3Flags FAtrLevel = NoAuthNoPriv;
    TV3Auth FAtrType = AuthMD5;
    TV3Priv FPrivacyType = PrivDES;
    int32_t FVersion = SNMP_V1;
    std::string FUser;
    std::string FPassword;
    TStoredSecrets FSecrets; // the stored forms of the three secrets as read

    // Ends a request's wait from the stopping thread; lives as long as the
    // channel, so the client is never touched from outside its thread.
    TWakeup FAbort;
    std::unique_ptr<TSNMPSend> FClient;
    // The task being served: its bindings copied when it was picked (its
    // device may drop the block meanwhile), the rest filled at each send.
    bool FPickedSNMP = false;
    bool FSetRequest = false;
    TSNMPRec FQuery;
    TSNMPRec FReply;
    TLogOnce FLogged; // refusals, cleared at start and by a good reply
    bool FShortOfDescriptors = false; // its socket could not be made for the open-files limit
};

} // namespace quarn
