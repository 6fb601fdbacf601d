// The SNMP client against a real agent (snmpd started by the fixture) and
// against scripted UDP peers for what an agent does not do on request:
// silence, garbage, answers from another port.
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/SNMPSend.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/SnmpAgent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace quarn {

namespace {

using test::TSnmpAgent;

// The trailing .0 names the single instance of a scalar object; a get request for the object
// without it finds no value.
const std::string kSysUpTime = "1.3.6.1.2.1.1.3.0";
const std::string kSysContact = "1.3.6.1.2.1.1.4.0";
const std::string kSysName = "1.3.6.1.2.1.1.5.0";
// Counters of the version 3 user security model. An agent that refuses a message names one of them
// in its report, which tells the client the reason.
const std::string kWrongDigests = "1.3.6.1.6.3.15.1.1.5.0";
const std::string kUnknownUserNames = "1.3.6.1.6.3.15.1.1.3.0";

// The base of the builders below. It makes a get request unless told otherwise; the write tests
// change PDUType afterwards.
TSNMPRec Query(int version, int pdu = PDUGetRequest)
{
    TSNMPRec query;
    query.Version = version;
    query.PDUType = pdu;
    return query;
}

TSNMPRec Community(int version, const std::string& community)
{
    TSNMPRec query = Query(version);
    query.Community = community;
    return query;
}

// The flags choose the security level, while the two modes name the algorithms, so a mode can be
// given that its level does not use, such as PrivDES with AuthNoPriv. The default is the password
// the agent knows; only tests about wrong passwords pass their own.
TSNMPRec User(const std::string& name, TV3Flags flags, TV3Auth auth, TV3Priv priv,
              const std::string& password = TSnmpAgent::kPassword)
{
    TSNMPRec query = Query(SNMP_V3);
    query.UserName = name;
    query.Flags = flags;
    query.AuthMode = auth;
    query.PrivMode = priv;
    query.Password = password;
    return query;
}

// A get request carries names without values, hence the empty text and the NULL type.
void AskSysNameAndUpTime(TSNMPRec& query)
{
    query.MIBAdd(kSysName, "", ASN1_NULL);
    query.MIBAdd(kSysUpTime, "", ASN1_NULL);
}

// One agent serves the whole suite, started before its first test and deleted after its last. What
// a test changes in it therefore stays for the tests that follow, such as the contact written by
// the set requests.
class SNMPSendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Agent = new TSnmpAgent; }
    static void TearDownTestSuite()
    {
        delete Agent;
        Agent = nullptr;
    }

    // The timeout is in milliseconds. Tests that expect silence pass a short one, as they have to
    // sit it out.
    void Target(TSNMPSend& client, uint16_t port, uint32_t timeout = 3000)
    {
        client.SetTarget("127.0.0.1", std::to_string(port));
        client.SetTimeout(timeout);
    }

    static TSnmpAgent* Agent;
};

TSnmpAgent* SNMPSendTest::Agent = nullptr;

// The v2c reply to a request: the same message with the PDU tag of a response.
test::TBytes AnswerOf(test::TBytes request)
{
    // Looks for the first 0xA0, the tag of a get request, and turns it into 0xA2, that of a
    // response. The tag stays one byte, so the encoded lengths remain right, and the request id
    // and community are kept, so the client can match the answer. This relies on no 0xA0 coming
    // earlier, which holds for the short requests used here: only small lengths, the version and
    // an ASCII community precede the tag. Without a match the bytes go back unchanged.
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        if (request[i] == 0xA0) {
            request[i] = 0xA2;
            break;
        }
    }
    return request;
}

} // namespace

TEST_F(SNMPSendTest, ReadsFromTheAgentWithEveryVersionAndSecurityLevel)
{
    struct TCase {
        const char* Name;
        TSNMPRec Query;
        size_t MinSent; // version 3 first learns the agent's engine
    };
    // A plain request takes one datagram. Version 3 needs at least two, because the agent's engine
    // has to be asked for before the real request can be built.
    const TCase cases[] = {
        {"v1", Community(SNMP_V1, TSnmpAgent::kReadCommunity), 1},
        {"v2c", Community(SNMP_V2C, TSnmpAgent::kReadCommunity), 1},
        {"v3 SHA AES", User(TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES), 2},
        {"v3 MD5 DES", User(TSnmpAgent::kUserMd5Des, AuthPriv, AuthMD5, PrivDES), 2},
        {"v3 SHA, no privacy", User(TSnmpAgent::kUserAuthOnly, AuthNoPriv, AuthSHA1, PrivDES), 2},
        {"v3 no authentication", User(TSnmpAgent::kUserNoAuth, NoAuthNoPriv, AuthMD5, PrivDES), 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSNMPSend client;
        Target(client, Agent->Port());
        TSNMPRec query = c.Query;
        AskSysNameAndUpTime(query);
        TSNMPRec reply;
        // Taken before sending, as the lower bound for the datagram times checked below.
        const TDateTime before = Now();
        ASSERT_EQ(client.SendRequest(query, reply), TSNMPSend::srReply) << client.LastErrorText();
        EXPECT_EQ(reply.PDUType, PDUGetResponse);
        EXPECT_EQ(reply.Version, query.Version);
        ASSERT_EQ(reply.MIBCount(), 2);
        ASSERT_NE(reply.FindMIB(kSysName), nullptr);
        EXPECT_EQ(*reply.FindMIB(kSysName), (TSNMPMib{kSysName, TSnmpAgent::kSysName, ASN1_OCTSTR}));
        const TSNMPMib* upTime = reply.FindMIB(kSysUpTime);
        ASSERT_NE(upTime, nullptr);
        EXPECT_EQ(upTime->ValueType, ASN1_TIMETICKS);
        // Checked apart, because an empty text would also pass the digit test that follows.
        EXPECT_FALSE(upTime->Value.empty());
        EXPECT_EQ(upTime->Value.find_first_not_of("0123456789"), std::string::npos) << upTime->Value;

        ASSERT_GE(client.Sent().size(), c.MinSent);
        // The agent answers each datagram, the engine discovery included, so the two logs have the
        // same length.
        ASSERT_EQ(client.Received().size(), client.Sent().size());
        for (const TSNMPDatagram& datagram : client.Received()) {
            // TDateTime counts days, so 1.0 / 86400 is one second, allowed on either side for
            // rounding.
            EXPECT_GE(datagram.Time, before - 1.0 / 86400);
            EXPECT_LE(datagram.Time, Now() + 1.0 / 86400);
        }
        EXPECT_LE(client.Sent().back().Time, client.Received().back().Time);
    }
}

TEST_F(SNMPSendTest, SetRequestsWriteWithTheWriteCommunityAndTheReadWriteUser)
{
    struct TCase {
        const char* Name;
        TSNMPRec Query;
        std::string Contact;
    };
    // Each case writes a different text, so the second cannot pass on the value the first left in
    // the agent.
    const TCase cases[] = {
        {"v2c", Community(SNMP_V2C, TSnmpAgent::kWriteCommunity), "dispatcher-2c"},
        {"v3", User(TSnmpAgent::kUserMd5Des, AuthPriv, AuthMD5, PrivDES), "dispatcher-v3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSNMPSend client;
        Target(client, Agent->Port());
        TSNMPRec set = c.Query;
        set.PDUType = PDUSetRequest;
        set.MIBAdd(kSysContact, c.Contact, ASN1_OCTSTR);
        TSNMPRec reply;
        ASSERT_EQ(client.SendRequest(set, reply), TSNMPSend::srReply) << client.LastErrorText();
        // A response can carry an error status, so getting one does not yet prove that the write
        // was accepted.
        EXPECT_EQ(reply.ErrorStatus, 0);

        // Starts again from the case's own record, since set already holds the contact entry and
        // the set type. Reading the value back shows that it reached the agent.
        TSNMPRec get = c.Query;
        get.MIBAdd(kSysContact, "", ASN1_NULL);
        ASSERT_EQ(client.SendRequest(get, reply), TSNMPSend::srReply) << client.LastErrorText();
        ASSERT_NE(reply.FindMIB(kSysContact), nullptr);
        EXPECT_EQ(reply.FindMIB(kSysContact)->Value, c.Contact);
    }
}

TEST_F(SNMPSendTest, TheAgentsRefusalsAndRequestsThatCannotBeMade)
{
    struct TCase {
        const char* Name;
        TSNMPRec Query;
        TSNMPSend::TResult Result;
        // Empty where no report is expected, which also checks that the client makes none up.
        std::string ReportOID;
        bool Sent;
    };
    TSNMPRec badOid = Community(SNMP_V2C, TSnmpAgent::kReadCommunity);
    badOid.MIBAdd("1.3.6.x.1", "", ASN1_NULL);
    // A set request with the write community, so the malformed address is the only thing left to
    // refuse.
    TSNMPRec badIp = Community(SNMP_V2C, TSnmpAgent::kWriteCommunity);
    badIp.PDUType = PDUSetRequest;
    badIp.MIBAdd(kSysContact, "300.1.1.1", ASN1_IPADDR);
    // The first two cases go out and are answered by a report; the others must be refused before
    // anything is sent. "short7!" has seven characters, one under the limit.
    const TCase cases[] = {
        {"wrong password", User(TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES, "not-the-password"),
         TSNMPSend::srReport, kWrongDigests, true},
        {"unknown user", User("stranger", AuthNoPriv, AuthSHA1, PrivAES), TSNMPSend::srReport, kUnknownUserNames,
         true},
        {"password under 8 characters", User(TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES, "short7!"),
         TSNMPSend::srRefused, "", false},
        {"3DES privacy", User(TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, Priv3DES), TSNMPSend::srRefused, "",
         false},
        {"unknown version", Community(2, TSnmpAgent::kReadCommunity), TSNMPSend::srRefused, "", false},
        {"OID that is no OID", badOid, TSNMPSend::srRefused, "", false},
        {"IpAddress that is no address", badIp, TSNMPSend::srRefused, "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSNMPSend client;
        Target(client, Agent->Port());
        TSNMPRec query = c.Query;
        // The two records with a malformed entry bring their own list; the others get the usual
        // two names.
        if (query.MIBs.empty())
            AskSysNameAndUpTime(query);
        TSNMPRec reply;
        // An old entry in the reply shows that a failed request empties it, so a caller cannot
        // take earlier values for new ones.
        reply.MIBAdd("1.3.6.1", "stale", ASN1_OCTSTR);
        EXPECT_EQ(client.SendRequest(query, reply), c.Result);
        EXPECT_EQ(client.ReportOID(), c.ReportOID);
        EXPECT_EQ(reply.MIBCount(), 0) << "no reply is handed over";
        EXPECT_EQ(!client.Sent().empty(), c.Sent);
        if (c.Result == TSNMPSend::srRefused) {
            EXPECT_FALSE(client.LastErrorText().empty());
        }
    }
}

TEST_F(SNMPSendTest, AUserIsNeverServedWithTheKeysOfAnEarlierPassword)
{
    // The library keeps its users for the whole process; an agent that
    // refused a wrong password must not accept it later, nor refuse the
    // right one.
    const std::pair<const char*, TSNMPSend::TResult> steps[] = {
        {TSnmpAgent::kPassword, TSNMPSend::srReply},
        {"wrong-password", TSNMPSend::srReport},
        {TSnmpAgent::kPassword, TSNMPSend::srReply},
        {"wrong-password", TSNMPSend::srReport},
    };
    // The order matters. Keys kept from the first step would let the wrong password through in the
    // second, and keys kept from the second would spoil the right one in the third. Each step has
    // a new client, so whatever carries over comes from state shared by the process.
    for (const auto& [password, result] : steps) {
        SCOPED_TRACE(password);
        TSNMPSend client;
        Target(client, Agent->Port());
        TSNMPRec query = User(TSnmpAgent::kUserAuthOnly, AuthNoPriv, AuthSHA1, PrivDES, password);
        AskSysNameAndUpTime(query);
        TSNMPRec reply;
        EXPECT_EQ(client.SendRequest(query, reply), result);
    }
}

TEST_F(SNMPSendTest, AWrongCommunityIsAnsweredBySilence)
{
    TSNMPSend client;
    Target(client, Agent->Port(), 300);
    TSNMPRec query = Community(SNMP_V2C, "not-a-community");
    AskSysNameAndUpTime(query);
    TSNMPRec reply;
    const uint64_t start = TickCount64();
    EXPECT_EQ(client.SendRequest(query, reply), TSNMPSend::srNoReply);
    // Five milliseconds less than the timeout, to allow for the coarseness of the tick count.
    EXPECT_GE(TickCount64() - start, 295u);
    // The client does not repeat an unanswered request by itself.
    EXPECT_EQ(client.Sent().size(), 1u);
    EXPECT_TRUE(client.Received().empty());
    EXPECT_EQ(client.LastSocketError(), 0) << "silence is no socket error";
}

TEST_F(SNMPSendTest, ASilentPortTimesOutAndAnAbortEndsTheWaitAtOnce)
{
    // Without a handler the peer records what arrives and answers nothing.
    test::TUdpPeer silent;
    // Has to outlive the client, which is given its address.
    TWakeup abort;
    TSNMPSend client(&abort);
    Target(client, silent.Port(), 200);
    TSNMPRec query = Community(SNMP_V1, "public");
    AskSysNameAndUpTime(query);
    TSNMPRec reply;
    uint64_t start = TickCount64();
    EXPECT_EQ(client.SendRequest(query, reply), TSNMPSend::srNoReply);
    EXPECT_GE(TickCount64() - start, 195u);
    // The peer's own thread records the datagram; on a busy machine it may lag.
    EXPECT_TRUE(test::WaitUntil([&] { return silent.Received().size() == 1; }, 5000));

    // Long enough that an end within 100 ms can only come from the abort.
    client.SetTimeout(30000);
    // The call blocks, so it runs on another thread. Until pending.get() returns, client, query
    // and reply belong to that thread and are left alone here.
    auto pending = std::async(std::launch::async, [&] { return client.SendRequest(query, reply); });
    // The second datagram proves that the request is out and not merely about to start when the
    // abort is signalled.
    ASSERT_TRUE(test::WaitUntil([&] { return silent.Received().size() == 2; }, 5000));
    start = TickCount64();
    abort.Signal();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(pending.get(), TSNMPSend::srAborted);
    EXPECT_LT(TickCount64() - start, 100u);
    EXPECT_EQ(client.SendRequest(query, reply), TSNMPSend::srAborted) << "the abort holds until it is cleared";
    // Still two: while the abort is signalled, a request ends before it sends anything.
    EXPECT_EQ(silent.Received().size(), 2u);
    abort.Clear();
    client.SetTimeout(100);
    EXPECT_EQ(client.SendRequest(query, reply), TSNMPSend::srNoReply) << "cleared, requests go out again";
    EXPECT_TRUE(test::WaitUntil([&] { return silent.Received().size() == 3; }, 5000));
}

TEST_F(SNMPSendTest, GarbageAndAnswersFromAnotherPortAreNotTakenForTheReply)
{
    // Atomic, because the peer's thread reads it while the test changes it between requests.
    std::atomic<int> mode{0};
    test::TUdpPeer agent([&](test::TUdpPeer& peer, const test::TBytes& request, const sockaddr_in& from) {
        switch (mode.load()) {
        case 0: // garbage first, then the answer
            // The header announces 0xFFFF bytes of content, but a single one follows.
            peer.SendTo({0x30, 0x82, 0xFF, 0xFF, 0x02}, from);
            // A response tag with no content, and without the message that should surround it.
            peer.SendTo({0xA2, 0x00}, from);
            peer.SendTo(AnswerOf(request), from);
            break;
        case 1: // the answer, but from another port
            peer.SendFromOtherPort(AnswerOf(request), from);
            break;
        case 2: // garbage only
            // The first half of a well-formed message, whose encoded lengths now reach past its
            // end.
            peer.SendTo(test::TBytes(request.begin(), request.begin() + request.size() / 2), from);
            break;
        }
    });
    TSNMPSend client;
    Target(client, agent.Port(), 300);
    TSNMPRec query = Community(SNMP_V2C, "public");
    query.MIBAdd(kSysName, "", ASN1_NULL);
    TSNMPRec reply;

    ASSERT_EQ(client.SendRequest(query, reply), TSNMPSend::srReply);
    EXPECT_EQ(reply.MIBCount(), 1);
    // Two pieces of garbage and the answer. The garbage must neither end the wait nor be lost from
    // the log.
    EXPECT_EQ(client.Received().size(), 3u) << "every datagram that came is kept";

    mode = 1;
    EXPECT_EQ(client.SendRequest(query, reply), TSNMPSend::srNoReply);
    // An answer from another port is not even logged, unlike garbage from the right one, which
    // mode 2 shows to be counted.
    EXPECT_TRUE(client.Received().empty());

    mode = 2;
    EXPECT_EQ(client.SendRequest(query, reply), TSNMPSend::srNoReply);
    EXPECT_EQ(client.Received().size(), 1u);
    EXPECT_EQ(reply.MIBCount(), 0);
}

TEST_F(SNMPSendTest, AClosedPortIsASocketError)
{
    TSNMPSend client;
    // Over loopback a datagram to a port nobody has open draws an ICMP port unreachable, which the
    // sender sees as a socket error instead of waiting out the 2000 ms.
    Target(client, test::FreeUdpPort(), 2000);
    TSNMPRec query = Community(SNMP_V2C, "public");
    AskSysNameAndUpTime(query);
    TSNMPRec reply;
    EXPECT_EQ(client.SendRequest(query, reply), TSNMPSend::srSocketError);
    EXPECT_NE(client.LastSocketError(), 0);
}

TEST_F(SNMPSendTest, TheBandwidthLimitHoldsTheNextDatagramBack)
{
    // 0 means no limit, otherwise the figure is in bytes per second.
    for (const uint32_t limit : {0u, 500u}) {
        SCOPED_TRACE(limit);
        TSNMPSend client;
        Target(client, Agent->Port());
        client.SetMaxBandwidth(limit);
        TSNMPRec query = Community(SNMP_V2C, TSnmpAgent::kReadCommunity);
        query.MIBAdd(kSysName, "", ASN1_NULL);
        TSNMPRec reply;
        ASSERT_EQ(client.SendRequest(query, reply), TSNMPSend::srReply);
        // The first request sets the debt that the second has to wait for, so its size gives the
        // expected delay.
        const size_t size = client.Sent().front().Bytes.size();
        const uint64_t start = TickCount64();
        ASSERT_EQ(client.SendRequest(query, reply), TSNMPSend::srReply);
        const uint64_t took = TickCount64() - start;
        // At 500 bytes per second a datagram of 50 bytes would hold the next one back for 50 *
        // 1000 / 500 = 100 ms. The 2 added to the measured time makes up for rounding to whole
        // milliseconds.
        if (limit) {
            // The reply came before the second request and holds its next read back as well.
            EXPECT_GE(took + 2, size * 1000 / limit);
        } else {
            EXPECT_LT(took, 1000u);
        }
    }
}

TEST_F(SNMPSendTest, TargetsThatCannotBeUsedAreRefusedWhenSet)
{
    TSNMPSend client;
    // 65536 is one more than 16 bits can hold. "16x" starts with digits, so a parser that stops at
    // the first other character would take it for 16.
    for (const char* port : {"", "0", "65536", "16x", "-1"})
        EXPECT_THROW(client.SetTarget("127.0.0.1", port), Exception) << port;
    EXPECT_THROW(client.SetTarget("", "161"), Exception);
    // The name is resolved when the target is set, so the address can be read back without sending
    // anything.
    client.SetTarget("localhost", "161");
    EXPECT_EQ(client.TargetAddress(), "127.0.0.1");
    // An IPv6 address is given without brackets, as the port is a separate argument.
    client.SetTarget("::1", "1161");
    EXPECT_EQ(client.TargetAddress(), "::1");
    EXPECT_EQ(client.TargetPort(), 1161);
}

} // namespace quarn
