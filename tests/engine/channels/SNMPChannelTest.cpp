// The SNMP channel end to end: its own thread serves SNMP tasks queued the
// way the SNMP device queues them, against a real agent (snmpd started by
// the fixture) and against scripted UDP peers.
#include "engine/channels/ChannelsList.h"
#include "engine/channels/DescriptorShortage.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SNMPCommunity.h"
#include "engine/channels/SNMPTask.h"
#include "foundation/AppLog.h"
#include "foundation/HexText.h"
#include "platform/Clock.h"
#include "platform/TextEncoding.h"
#include "tests/engine/channels/ChannelTestSupport.h"
#include "tests/engine/channels/DescriptorsTaken.h"
#include "tests/support/NetPeers.h"
#include "tests/support/SnmpAgent.h"

#include <gtest/gtest.h>
#include <thread>

#include <cstring>

namespace quarn {

namespace {

using test::TBytes;
using test::TSnmpAgent;

// The last 0 names the single instance of a scalar object; a get needs it to reach a value.
// Replies are looked up by the same text.
const std::string kSysUpTime = "1.3.6.1.2.1.1.3.0";
const std::string kSysContact = "1.3.6.1.2.1.1.4.0";
const std::string kSysName = "1.3.6.1.2.1.1.5.0";
// One millisecond as a fraction of a day of 86400000 ms, so that 290 * kMs can be added to a
// TDateTime.
constexpr double kMs = 1.0 / 86400000;

// Whether the block may be written is a plain flag, so one block can serve gets and sets in turn.
class TTestBlock : public TSNMPBlockRecords {
public:
    bool Set = false;
    bool Writeable() const override { return Set; }
};

// One block and its task, queued as the SNMP device queues them.
class TSNMPRequester {
public:
    // The task is given the address of the block in the same object, so a requester must stay
    // where it was made. The tests keep it on the stack or behind a unique_ptr.
    explicit TSNMPRequester(TChannel& channel) : FChannel(channel) { Task.SetSNMPBlock(&Block); }

    // Rebuilds the query from nothing: a get carries only the names, each with an empty value of
    // type ASN1_NULL. Call it when the task before is done, since the channel's thread works on
    // the same block until then.
    void Get(const std::vector<std::string>& oids)
    {
        Block.Set = false;
        Block.Query().Clear();
        for (const std::string& oid : oids)
            Block.Query().MIBAdd(oid, "", ASN1_NULL);
        Queue();
    }
    void Set(const std::string& oid, const std::string& value, int type)
    {
        Block.Set = true;
        Block.Query().Clear();
        Block.Query().MIBAdd(oid, value, type);
        Queue();
    }
    // Done means only that the channel has let go of the task. A request that timed out or was
    // refused ends the same way, so the reply has to be looked at to tell whether an answer came.
    // False means that the wait itself ran out.
    bool WaitDone(int timeoutMs = 5000)
    {
        return test::WaitUntil([this] { return !Task.Active(); }, timeoutMs);
    }
    // The placeholder tells an object missing from the reply from one whose value is empty.
    std::string Value(const std::string& oid) const
    {
        const TSNMPMib* mib = Block.Reply().FindMIB(oid);
        return mib ? mib->Value : "<none>";
    }

    TTestBlock Block;
    TSNMPTask Task;

private:
    void Queue()
    {
        // An old answer is removed first, so an empty reply afterwards means that this request got
        // nothing. Adding the task to the queue comes last, because from then on the channel's
        // thread may take it.
        Block.Reply().Clear();
        Task.SetWriteable(Block.Set);
        (Block.Set ? FChannel.WriteQueue() : FChannel.ReadQueue()).Add(&Task);
    }

    TChannel& FChannel;
};

// Answers yes for each channel List.Start asks about.
bool InUse(const TChannel&) { return true; }

// The traffic texts show messages as hexadecimal bytes, so a community has to be spelled that way
// before it can be searched for in them.
std::string HexOf(const std::string& text)
{
    return BytesToHex(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// The v2c answer to a request: the same message with a response PDU tag.
TBytes AnswerOf(TBytes request)
{
    const auto community = FindSNMPCommunity(request);
    // In a v1 or v2c message the PDU follows the community directly, so the byte at Offset + Size
    // is its tag. Changing it to 0xA2 turns a get (0xA0) into a response, while the request id and
    // the names stay and still match the question. A message in which no community is found, or
    // that ends with it, is returned unchanged.
    if (community && community->Offset + community->Size < request.size())
        request[community->Offset + community->Size] = 0xA2;
    return request;
}

// One agent is shared by the whole suite, while the channels and their list are new for each test.
class SNMPChannelTest : public ::testing::Test, public test::TChannelLogFixture {
protected:
    static void SetUpTestSuite() { Agent = new TSnmpAgent; }
    static void TearDownTestSuite()
    {
        delete Agent;
        Agent = nullptr;
    }
    // Stops the channels before the members are destroyed, also when an ASSERT has left the test
    // early.
    ~SNMPChannelTest() override { List.Stop(); }

    // The list gets a plain pointer and Channels keeps the ownership. The settings may still be
    // changed through the returned reference before the list is started.
    TSNMPChannel& Add(const std::string& name, uint16_t port, int version)
    {
        auto channel = std::make_unique<TSNMPChannel>();
        channel->SetName(name);
        channel->SetHost("127.0.0.1");
        channel->SetPort(port);
        channel->SetVersion(version);
        channel->SetReadCommunity(TSnmpAgent::kReadCommunity);
        channel->SetWriteCommunity(TSnmpAgent::kWriteCommunity);
        channel->SetTimeout(2000);
        // With no interval and no delay nothing holds requests back, so the tests that measure
        // time see the exchange alone.
        channel->SetInterval(0);
        channel->SetDelay(0);
        Channels.push_back(std::move(channel));
        List.Add(Channels.back().get());
        // The reference stays good when more channels are added, because the vector moves the
        // pointers and not the channels.
        return *Channels.back();
    }
    TSNMPChannel& AddV3(const std::string& name, const std::string& user, TV3Flags level, TV3Auth auth,
                        TV3Priv priv, const std::string& password = TSnmpAgent::kPassword)
    {
        TSNMPChannel& channel = Add(name, Agent->Port(), SNMP_V3);
        channel.SetUser(user);
        channel.SetAtrLevel(level);
        channel.SetAtrType(auth);
        channel.SetPrivacyType(priv);
        channel.SetPassword(password);
        return channel;
    }

    static TSnmpAgent* Agent;
    std::vector<std::unique_ptr<TSNMPChannel>> Channels;
    // Declared after Channels and so destroyed before them, as it holds plain pointers to them.
    TChannelsList List{false};
};

TSnmpAgent* SNMPChannelTest::Agent = nullptr;

} // namespace

TEST_F(SNMPChannelTest, ReadsSysUpTimeAndSysNameFromTheAgentWithEveryVersion)
{
    TSNMPChannel& v1 = Add("Версия 1", Agent->Port(), SNMP_V1);
    TSNMPChannel& v2c = Add("Версия 2c", Agent->Port(), SNMP_V2C);
    TSNMPChannel& v3 = AddV3("Версия 3", TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES);
    List.Start(InUse);
    for (TSNMPChannel* channel : {&v1, &v2c, &v3}) {
        SCOPED_TRACE(channel->Name());
        test::TTrafficCapture traffic;
        // Attached before the request is queued, so the first text is the SEND that the checks
        // below expect at the front.
        traffic.Attach(*channel);
        TSNMPRequester requester(*channel);
        requester.Get({kSysUpTime, kSysName});
        ASSERT_TRUE(requester.WaitDone());
        EXPECT_TRUE(channel->Connected());
        EXPECT_EQ(requester.Value(kSysName), TSnmpAgent::kSysName);
        EXPECT_EQ(requester.Block.Reply().FindMIB(kSysName)->ValueType, ASN1_OCTSTR);
        const std::string upTime = requester.Value(kSysUpTime);
        EXPECT_FALSE(upTime.empty());
        // The uptime must be a bare decimal number. An empty text would pass this search, which is
        // why it is ruled out on the line before.
        EXPECT_EQ(upTime.find_first_not_of("0123456789"), std::string::npos) << upTime;
        EXPECT_EQ(requester.Task.RecSize(), 0u) << "the answer is in the block";
        // A task finished without being sent has a SendTime of 1, as
        // ATaskThatIsNoSNMPRequestIsFinishedUnsent expects, so only a greater value shows that the
        // request went out.
        EXPECT_GT(requester.Task.SendTime(), 1u);

        const std::vector<std::string> texts = traffic.Texts();
        const std::string address = "127.0.0.1:" + std::to_string(Agent->Port());
        // At least two and not exactly two, because a v3 exchange may begin with the discovery of
        // the agent's engine.
        ASSERT_GE(texts.size(), 2u);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(texts.front().rfind(address + ";SEND;", 0), 0u) << texts.front();
        EXPECT_EQ(texts.back().rfind(address + ";REC;", 0), 0u) << texts.back();
        for (const std::string& text : texts)
            EXPECT_EQ(text.find(HexOf(TSnmpAgent::kReadCommunity)), std::string::npos) << "community in " << text;
        // A v3 message carries no community. In the other versions each of its characters appears
        // as an asterisk, so the mask is as long as the community and the message keeps its
        // length.
        if (channel->Version() != SNMP_V3) {
            const std::string masked = HexOf(std::string(std::strlen(TSnmpAgent::kReadCommunity), '*'));
            EXPECT_NE(texts.front().find(masked), std::string::npos) << texts.front();
            EXPECT_NE(texts.back().find(masked), std::string::npos) << texts.back();
        }
    }
    List.Stop();
    for (const std::string& line : FinishLogs()) {
        EXPECT_EQ(line.find(TSnmpAgent::kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find(TSnmpAgent::kReadCommunity), std::string::npos) << line;
    }
}

TEST_F(SNMPChannelTest, SetRequestsGoWithTheWriteCommunityAndGetsWithTheReadOne)
{
    // The default communities of a new channel, seen by a scripted agent.
    std::mutex lock;
    // Filled by the peer's handler and read by the test, hence the lock. Both are declared before
    // the peer and so outlive it.
    std::vector<std::pair<int, std::string>> seen; // PDU tag, community
    test::TUdpPeer agent([&](test::TUdpPeer& peer, const TBytes& request, const sockaddr_in& from) {
        const auto community = FindSNMPCommunity(request);
        if (!community)
            return;
        std::lock_guard guard(lock);
        seen.emplace_back(request[community->Offset + community->Size],
                          std::string(request.begin() + community->Offset,
                                      request.begin() + community->Offset + community->Size));
        peer.SendTo(AnswerOf(request), from);
    });
    // Built by hand because Add would put the agent's communities in place of the defaults that
    // this test is about.
    auto defaults = std::make_unique<TSNMPChannel>();
    defaults->SetName("По умолчанию");
    defaults->SetHost("127.0.0.1");
    defaults->SetPort(agent.Port());
    defaults->SetVersion(SNMP_V2C);
    defaults->SetTimeout(2000);
    TSNMPChannel& scripted = *defaults;
    Channels.push_back(std::move(defaults));
    List.Add(&scripted);
    TSNMPChannel& real = Add("Запись", Agent->Port(), SNMP_V2C);
    List.Start(InUse);

    TSNMPRequester toScripted(scripted);
    toScripted.Get({kSysName});
    ASSERT_TRUE(toScripted.WaitDone());
    toScripted.Set(kSysContact, "x", ASN1_OCTSTR);
    ASSERT_TRUE(toScripted.WaitDone());
    {
        std::lock_guard guard(lock);
        // The comparison covers order and number: a request sent twice would leave a third entry
        // and fail.
        EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{PDUGetRequest, "tundra"}, {PDUSetRequest, "glacier"}}));
    }

    TSNMPRequester requester(real);
    // The text goes out as bytes of the ANSI code page and is compared in that form, so letters
    // outside ASCII have to come through the set and the get unchanged.
    const std::string contact = Utf8ToAnsi("Диспетчер");
    requester.Set(kSysContact, contact, ASN1_OCTSTR);
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Block.Reply().ErrorStatus, 0);
    EXPECT_EQ(requester.Block.Reply().PDUType, PDUGetResponse);
    // Reads the contact back, since a response without an error does not by itself show that the
    // agent took the value.
    requester.Get({kSysContact});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Value(kSysContact), contact);
}

// An idle channel's thread sleeps until work arrives, and work wakes it at once.
TEST_F(SNMPChannelTest, AnIdleChannelTakesANewRequestAtOnce)
{
    TSNMPChannel& channel = Add("Ожидание", Agent->Port(), SNMP_V2C);
    List.Start(InUse);
    TSNMPRequester requester(channel);
    // This first exchange is not timed, so whatever the channel does only once, on its first
    // request, stays out of the rounds below.
    requester.Get({kSysName});
    ASSERT_TRUE(requester.WaitDone());
    for (int round = 0; round < 3; ++round) {
        // Gives the channel time to run out of work and settle into its idle wait before the next
        // request.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto queued = std::chrono::steady_clock::now();
        requester.Get({kSysName});
        ASSERT_TRUE(requester.WaitDone());
        // The limit covers the whole exchange with the agent and not only the wake-up, and it
        // moves with kQuietPause.
        EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::milliseconds(TSNMPChannel::kQuietPause / 2))
            << "round " << round;
        EXPECT_EQ(requester.Value(kSysName), TSnmpAgent::kSysName);
    }
}

TEST_F(SNMPChannelTest, ASilentAgentTimesOutAndAStopEndsAPendingRequestAtOnce)
{
    // A peer without a handler takes the datagrams and answers none.
    test::TUdpPeer silent;
    TSNMPChannel& channel = Add("Молчун", silent.Port(), SNMP_V2C);
    channel.SetTimeout(300);
    List.Start(InUse);
    test::TTrafficCapture traffic;
    traffic.Attach(channel);
    TSNMPRequester requester(channel);
    const TDateTime queued = Now();
    requester.Get({kSysName});
    ASSERT_TRUE(requester.WaitDone());
    const TDateTime done = Now();
    EXPECT_EQ(requester.Block.Reply().MIBCount(), 0);
    EXPECT_TRUE(channel.Connected()) << "silence is no lost line";
    const std::vector<std::string> texts = traffic.Texts();
    ASSERT_EQ(texts.size(), 1u) << "SEND only";
    EXPECT_NE(texts[0].find(";SEND;"), std::string::npos);
    // Timed when the datagram left, a whole time-out before the exchange
    // ended (however late a busy machine sent it).
    EXPECT_LE(traffic.Times()[0], done - 290 * kMs);
    // The lower bound for the same send time: together with the check above it places the SEND
    // between queueing and 290 ms before the end. The 290 leaves 10 ms of slack under the time-out
    // of 300.
    EXPECT_GE(traffic.Times()[0], queued);
    EXPECT_GE(done, queued + 290 * kMs);

    // A stop cannot wait for the time-out of a pending request.
    channel.Stop();
    // With a minute to wait for the answer, a stop that sat out the time-out would be far beyond
    // the limit checked below.
    channel.SetTimeout(60000);
    channel.Start();
    requester.Get({kSysName});
    // The peer has one datagram from the first exchange, so the second shows that the new request
    // has left and is waiting for its answer. Stopping earlier would not test a pending request.
    ASSERT_TRUE(test::WaitUntil([&] { return silent.Received().size() == 2; }, 5000));
    const uint64_t start = TickCount64();
    channel.Stop();
    const uint64_t took = TickCount64() - start;
    EXPECT_LT(took, 100u);
    // The stop has to finish the task it interrupts as well, or whoever queued it would go on
    // waiting.
    EXPECT_FALSE(requester.Task.Active());
    EXPECT_FALSE(channel.Connected());
}

TEST_F(SNMPChannelTest, RefusedRequestsAndSettingsLeaveTheReplyEmptyWithOneLogLine)
{
    struct TCase {
        TSNMPChannel* Channel;
        const char* Line; // nullptr: silence, no line
        bool Connected;
    };
    TSNMPChannel& community = Add("Чужое сообщество", Agent->Port(), SNMP_V2C);
    // The agent drops a request with an unknown community without a word, so to the channel this
    // is plain silence: a time-out, no log line, and still connected.
    community.SetReadCommunity("not-the-community");
    community.SetTimeout(200);
    TSNMPChannel& password = AddV3("Чужой пароль", TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES,
                                   "not-the-password");
    // Seven characters, one short of the minimum of 8 that the log line names. These settings and
    // the 3DES ones are refused by the channel itself, so it does not connect; the wrong password
    // above is found out only from the agent's reply, over a working socket.
    TSNMPChannel& shortPassword =
        AddV3("Короткий пароль", TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, PrivAES, "1234567");
    TSNMPChannel& des3 = AddV3("Тройной DES", TSnmpAgent::kUserShaAes, AuthPriv, AuthSHA1, Priv3DES);
    // The expected texts stop right before the port, which is known only at run time.
    const TCase cases[] = {
        {&community, nullptr, true},
        {&password, "Агент SNMP канала \"Чужой пароль (127.0.0.1:", true},
        {&shortPassword, "Канал \"Короткий пароль (127.0.0.1:", false},
        {&des3, "Канал \"Тройной DES (127.0.0.1:", false},
    };
    List.Start(InUse);
    std::vector<std::unique_ptr<TSNMPRequester>> requesters;
    for (const TCase& c : cases)
        requesters.push_back(std::make_unique<TSNMPRequester>(*c.Channel));
    // Two rounds: the refused settings are tried again a second later, without a new line.
    for (int round = 0; round < 2; ++round) {
        // All requests are queued before any is waited for, so the channels are at work at the
        // same time.
        for (auto& requester : requesters)
            requester->Get({kSysName});
        for (size_t i = 0; i < requesters.size(); ++i) {
            SCOPED_TRACE(cases[i].Channel->Name());
            ASSERT_TRUE(requesters[i]->WaitDone());
            EXPECT_EQ(requesters[i]->Block.Reply().MIBCount(), 0);
            EXPECT_EQ(cases[i].Channel->Connected(), cases[i].Connected);
        }
    }
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Channel->Name());
        // One line over two rounds shows that the repeated refusal is not logged again. For the
        // silent channel every line with its name is counted instead.
        if (c.Line)
            EXPECT_EQ(CountContaining(lines, c.Line), 1u);
        else
            EXPECT_EQ(CountContaining(lines, c.Channel->Name()), 2u) << "only the thread's start and stop";
    }
    EXPECT_EQ(CountContaining(lines, "неверный пароль"), 1u);
    EXPECT_EQ(CountContaining(lines, "короче 8 символов"), 1u);
    EXPECT_EQ(CountContaining(lines, "шифрование 3DES не поддерживается"), 1u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
}

TEST_F(SNMPChannelTest, MalformedRepliesAndRepliesFromAnotherAddressAreNotTaken)
{
    // Read by the peer's handler while the test changes it, hence atomic. It changes only between
    // exchanges.
    std::atomic<int> mode{0};
    test::TUdpPeer agent([&](test::TUdpPeer& peer, const TBytes& request, const sockaddr_in& from) {
        // The header announces 3 bytes of content, but 10 follow, and the last 9 are the channel's
        // community. The message cannot be parsed, yet it contains text that must not reach the
        // traffic window.
        TBytes garbage = {0x30, 0x03, 0x02};
        garbage.insert(garbage.end(), {'s', 'e', 'c', 'r', 'e', 't', '-', 'r', 'o'});
        switch (mode.load()) {
        case 0: // garbage that carries the community, then the answer
            // The garbage goes first, so the channel must drop it and keep waiting within the same
            // request to get the answer behind it.
            peer.SendTo(garbage, from);
            peer.SendTo(AnswerOf(request), from);
            break;
        case 1: // the answer from another port only
            peer.SendFromOtherPort(AnswerOf(request), from);
            break;
        }
    });
    TSNMPChannel& channel = Add("Подделка", agent.Port(), SNMP_V2C);
    channel.SetReadCommunity("secret-ro");
    channel.SetTimeout(300);
    List.Start(InUse);
    test::TTrafficCapture traffic;
    traffic.Attach(channel);
    TSNMPRequester requester(channel);
    requester.Get({kSysName});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Block.Reply().MIBCount(), 1);

    mode = 1;
    requester.Get({kSysName});
    ASSERT_TRUE(requester.WaitDone());
    // The answer was well formed; only its source port was wrong. The request therefore ends as if
    // nothing had come.
    EXPECT_EQ(requester.Block.Reply().MIBCount(), 0);
    EXPECT_TRUE(channel.Connected());

    const std::vector<std::string> texts = traffic.Texts();
    // The answer from the other port leaves no text: the second SEND is the last one.
    ASSERT_EQ(texts.size(), 4u); // SEND, REC garbage, REC answer, SEND
    // The 12 bytes are the 3 of the broken header and 9 asterisks (2A), so the community is masked
    // even in a message that does not parse.
    EXPECT_NE(texts[1].find(";REC;12;30 03 02 2A 2A 2A 2A 2A 2A 2A 2A 2A"), std::string::npos) << texts[1];
    for (const std::string& text : texts)
        EXPECT_EQ(text.find(HexOf("secret-ro")), std::string::npos) << text;
}

TEST_F(SNMPChannelTest, AnIntervalLimitsTheClientsBandwidth)
{
    // The run with interval 0 is the counterpart: it shows that the gap in the other run comes
    // from the interval and not from a slow agent.
    for (const uint32_t interval : {0u, 4u}) {
        SCOPED_TRACE(interval);
        TSNMPChannel channel;
        channel.SetName("Полоса");
        channel.SetHost("127.0.0.1");
        channel.SetPort(Agent->Port());
        channel.SetVersion(SNMP_V2C);
        channel.SetReadCommunity(TSnmpAgent::kReadCommunity);
        channel.SetInterval(interval);
        channel.SetTimeout(3000);
        channel.Start();
        TSNMPRequester requester(channel);
        requester.Get({kSysName});
        ASSERT_TRUE(requester.WaitDone());
        const uint64_t first = requester.Task.SendTime();
        requester.Get({kSysName});
        ASSERT_TRUE(requester.WaitDone());
        // From one sending to the next, so it takes in the first answer and the pause after it. At
        // 4 ms per byte, 50 bytes alone account for 200 ms.
        const uint64_t apart = requester.Task.SendTime() - first;
        channel.Stop();
        // 1000 / 4 = 250 bytes per second: a request of some 50 bytes and
        // its answer hold the next one back by 200 ms and more.
        if (interval)
            EXPECT_GE(apart, 200u);
        else
            EXPECT_LT(apart, 200u);
    }
}

TEST_F(SNMPChannelTest, ATaskThatIsNoSNMPRequestIsFinishedUnsent)
{
    TSNMPChannel& channel = Add("Не SNMP", Agent->Port(), SNMP_V2C);
    List.Start(InUse);
    // Queues raw bytes in a task that has no SNMP block behind it.
    test::TTestRequester plain(channel);
    // Two such tasks, while the log may complain only once, as the count at the end checks.
    for (int i = 0; i < 2; ++i) {
        plain.Queue(test::Bytes({0x01, 0x02}));
        ASSERT_TRUE(plain.WaitDone());
        EXPECT_EQ(plain.Task().SendTime(), 1u);
    }
    TSNMPRequester requester(channel);
    requester.Get({kSysName});
    ASSERT_TRUE(requester.WaitDone());
    EXPECT_EQ(requester.Value(kSysName), TSnmpAgent::kSysName) << "the channel goes on";
    List.Stop();
    EXPECT_EQ(CountContaining(FinishLogs(), "не является запросом SNMP"), 1u);
}

// Channels whose socket cannot be made because the process is out of
// descriptors: each says so once a minute, not at every request, and one
// line counts them with the channels of other kinds.
TEST_F(SNMPChannelTest, ChannelsOutOfDescriptorsSpeakOnceAndOneLineCountsThem)
{
    std::vector<std::unique_ptr<TSNMPRequester>> requesters;
    for (const char* name : {"Без дескриптора 1", "Без дескриптора 2"})
        requesters.push_back(std::make_unique<TSNMPRequester>(Add(name, Agent->Port(), SNMP_V2C)));
    AddAppLog("Начало"); // the log file is open before the descriptors run out
    // Waits until the line is in the log, since the next statement takes the last log file and
    // needs one to exist.
    ASSERT_TRUE(WaitFor([&] { return !AllLines().empty(); }));
    // Opened now, because opening a file needs a descriptor and soon there will be none.
    const test::TLogFileWatch log(LogsDir() + "/" + LogFiles().back());
    ASSERT_TRUE(log.IsOpen());
    // The channels start while descriptors are still free; no request is queued yet.
    List.Start(InUse);
    std::string summary;
    {
        // Holds the descriptors until the end of this block, so stopping the channels and reading
        // the logs below can open files again.
        const test::TDescriptorsTaken taken;
        // The 2 stands for the two channels above. The text is kept outside the block because the
        // lines are counted after the descriptors are released.
        summary = DescriptorShortageLine(2, taken.Limit);
        // The devices ask again and again, as they do at their period.
        EXPECT_TRUE(WaitFor(
            [&] {
                // The condition does the asking itself: each try sends both channels a request,
                // waits until it has ended with an empty reply, and then looks for the line. How
                // many requests are made depends on the time this takes, and the counts below must
                // be 1 all the same.
                for (auto& requester : requesters) {
                    requester->Get({kSysName});
                    EXPECT_TRUE(requester->WaitDone());
                    EXPECT_EQ(requester->Block.Reply().MIBCount(), 0);
                }
                return log.Contains(summary);
            },
            10000))
            << summary;
    }
    List.Stop();
    const std::vector<std::string> lines = FinishLogs();
    EXPECT_EQ(CountContaining(lines, summary), 1u);
    for (const char* name : {"Без дескриптора 1", "Без дескриптора 2"})
        EXPECT_EQ(CountContaining(lines, std::string("Ошибка при создании сокета по каналу \"") + name), 1u) << name;
}

} // namespace quarn
