#pragma once
// An SNMP client for one agent over UDP: versions 1 and 2c with a community,
// version 3 with user-based security (MD5 or SHA authentication, DES or AES
// privacy, one password for both keys). One request at a time: SendRequest
// sends the query and waits for its reply at most the time-out; the abort
// wake-up given at construction ends that wait at once from another thread.
//
// Every datagram that goes out or comes in is kept with its local time, for
// the caller's traffic records. The socket is connected to the agent, so a
// datagram from any other address never reaches the client.
#include "platform/DateTime.h"
#include "platform/SNMPRec.h"
#include "platform/Wakeup.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

struct TSNMPDatagram {
    std::vector<uint8_t> Bytes;
    TDateTime Time = 0; // local time it left or came
};

class TSNMPSend {
public:
    enum TResult {
        srReply,       // a reply was decoded into the reply record
        srNoReply,     // none came in time, or none that could be decoded
        srReport,      // the agent refused the request with a report (see ReportOID)
        srSocketError, // a network call failed (see LastSocketError)
        srAborted,     // the abort wake-up ended the wait
        srRefused,     // the request could not be made (see LastErrorText); nothing left
    };

    // Abort, when given, must outlive the client; it ends waits while signalled.
    explicit TSNMPSend(const TWakeup* abort = nullptr);
    ~TSNMPSend();
    TSNMPSend(const TSNMPSend&) = delete;
    TSNMPSend& operator=(const TSNMPSend&) = delete;

    // The agent: a name or numeric address (IPv4 tried first, then IPv6) and
    // the port as decimal text. Raises Exception when either is unusable.
    void SetTarget(const std::string& host, const std::string& port);
    const std::string& TargetAddress() const { return FAddress; }
    uint16_t TargetPort() const { return FPort; }
    // How long a request waits for its reply, in ms.
    void SetTimeout(uint32_t ms) { FTimeout = ms; }
    uint32_t Timeout() const { return FTimeout; }
    // Bytes per second for sending and for reading; 0 means no limit. A
    // datagram of N bytes holds the next one in its direction back by
    // N / limit seconds.
    void SetMaxBandwidth(uint32_t bytesPerSecond) { FMaxBandwidth = bytesPerSecond; }
    uint32_t MaxBandwidth() const { return FMaxBandwidth; }

    // Sends Query (its version, PDU type, community or version 3 settings
    // and bindings) and fills Reply from the answer; Reply is cleared first.
    TResult SendRequest(const TSNMPRec& query, TSNMPRec& reply);

    // The datagrams of the last request, in order.
    const std::vector<TSNMPDatagram>& Sent() const { return FSent; }
    const std::vector<TSNMPDatagram>& Received() const { return FReceived; }
    // The error of the last failed network call (errno); 0 when none.
    int LastSocketError() const { return FSocketError; }
    // Why the last request was refused or failed.
    const std::string& LastErrorText() const { return FErrorText; }
    // The first OID of the agent's report (usmStatsWrongDigests...).
    const std::string& ReportOID() const { return FReportOID; }

    struct TSession;

private:
    TResult Exchange(const TSNMPRec& query, TSNMPRec& reply);
    bool WaitAbortable(uint64_t untilTick);
    void CloseSession();

    const TWakeup* FAbort;
    std::string FAddress;
    bool FIPv6 = false;
    uint16_t FPort = 0;
    uint32_t FTimeout = 5000;
    uint32_t FMaxBandwidth = 0;
    uint64_t FNextSend = 0;
    uint64_t FNextReceive = 0;
    std::unique_ptr<TSession> FSession;
    std::vector<TSNMPDatagram> FSent;
    std::vector<TSNMPDatagram> FReceived;
    int FSocketError = 0;
    std::string FErrorText;
    std::string FReportOID;
};

} // namespace quarn
