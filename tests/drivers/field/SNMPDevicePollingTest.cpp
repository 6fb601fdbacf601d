// An SNMP device polled pass by pass against an agent in memory: how its
// tags become requests, how replies, silence and refusals reach the tags,
// the write requests and their results, and the system tags.
#include "drivers/field/snmp/SNMPDevice.h"
#include "engine/TagQuality.h"
#include "platform/com/HResult.h"
#include "tests/drivers/field/FakeSNMPAgent.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn {

namespace {

using test::TFakeSNMPAgent;

const char kSysName[] = "1.3.6.1.2.1.1.5.0";
const char kUpTime[] = "1.3.6.1.2.1.1.3.0";

// Each test gets an engine, an agent registered as a channel and one device with one group. The
// agent is not yet the device's channel, so a test picks the channel, settings and tags before
// Start; passes then move requests out and replies in.
class SNMPDevicePolling : public ::testing::Test {
protected:
    SNMPDevicePolling()
    {
        Agent = new TFakeSNMPAgent;
        Agent->SetName("SNMP");
        Engine.Configuration().Channels().Add(Agent);
        Device.SetTryDelay(500);
        Group = new TGroup;
        Group->SetName("G");
        Device.Groups().Add(Group);
    }
    // The engine stops before the members are destroyed, also when an ASSERT has left the test
    // early.
    ~SNMPDevicePolling() override { Engine.Stop(); }

    // A tag can be read and written unless the test changes that, and both period slots get the
    // same value. Tags of different periods go into different requests, so the period argument
    // also decides how a test's tags are split.
    TSNMPTag& AddTag(const std::string& name, const std::string& oid, uint8_t asnType, VARTYPE type,
                     uint8_t decodeIndex = 0, uint32_t period = 1000)
    {
        auto* tag = new TSNMPTag;
        tag->SetName(name);
        tag->SetOID(oid);
        tag->SetASNType(asnType);
        tag->SetDecodeIndex(decodeIndex);
        tag->SetvType(type);
        tag->SetAccessType(atFull);
        tag->SetPeriod(0, period);
        tag->SetPeriod(1, period);
        tag->SetGroup(Group);
        Device.AddTag(tag);
        return *tag;
    }

    // Looks at the first binding alone, so it counts an OID only where that OID leads its request.
    // The silence test meets this by giving its two tags different periods.
    size_t RequestsFor(const std::string& oid) const
    {
        size_t count = 0;
        for (const auto& request : Agent->Requests())
            count += !request.Bindings.empty() && request.Bindings[0].OID == oid;
        return count;
    }

    // One entry per logged request in log order, reads and writes alike, so the log has to be
    // cleared first when only writes matter.
    std::vector<size_t> RequestSizes() const
    {
        std::vector<size_t> sizes;
        for (const auto& request : Agent->Requests())
            sizes.push_back(request.Bindings.size());
        return sizes;
    }

    // The value is converted to an unsigned 32-bit number, so tests can compare it whatever its
    // stored type. An unknown name fails the test yet returns 0, so a wrong name cannot pass as a
    // counter at zero.
    uint32_t SystemValue(const char* name) const
    {
        for (int i = 0; i < Device.SystemTags().Count(); ++i)
            if (Device.SystemTags().GetItem(i)->Name() == name)
                return Device.SystemTags().GetItem(i)->Value().ChangeType(VT_UI4).AsUInt64();
        ADD_FAILURE() << "no system tag " << name;
        return 0;
    }

    // Write values go onto the tags before the task is queued, and results are read back by the
    // index of each pair. The device gets a raw pointer while the caller keeps the task, so the
    // task has to live until it is ready. EXPECT is used because ASSERT needs a function returning
    // void.
    std::unique_ptr<TDeviceWriteTask> WriteAll(const std::vector<std::pair<TTag*, Variant>>& values)
    {
        auto task = std::make_unique<TDeviceWriteTask>();
        for (const auto& [tag, value] : values) {
            tag->SetWriteValue(value);
            task->AddTag(tag, 0);
        }
        Device.AddWriteTask(task.get());
        EXPECT_TRUE(Engine.PassUntil([&] { return task->Ready(); }, 60));
        return task;
    }

    // Declared first because Device's initializer calls Engine; members are initialized in this
    // order, before the constructor body fills in Agent and Group.
    test::TEngineFixture Engine;
    TFakeSNMPAgent* Agent = nullptr;
    TSNMPDevice& Device = Engine.AddDevice<TSNMPDevice>("UPS");
    TGroup* Group = nullptr;
};

} // namespace

// 25 tags in blocks of at most ten give 10 + 10 + 5, hence three requests. MaxBlockSize is not set
// here, so this also pins its default.
TEST_F(SNMPDevicePolling, TagsOfEqualPeriodsShareRequestsOfAtMostMaxBlockSizeOIDs)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    for (int i = 0; i < 25; ++i) {
        const std::string oid = "1.3.6.1.4.1.9." + std::to_string(i);
        Agent->SetObject(oid, std::to_string(i), ASN1_INT);
        AddTag("T" + std::to_string(i), oid, ASN1_INT, VT_I4);
    }
    Engine.Start();
    Engine.Passes(8);
    EXPECT_EQ(RequestSizes(), (std::vector<size_t>{10, 10, 5}));
    for (int i = 0; i < 25; ++i) {
        const TTag* tag = Device.Tags().GetItem(i);
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_GOOD) << tag->Name();
        EXPECT_EQ(tag->Value(), Variant(i)) << tag->Name();
    }
    EXPECT_EQ(SystemValue("SentPackets"), 3u);
    // Only the sent count moves here: the other two are expected to stay 0 although three replies
    // reached the tags.
    EXPECT_EQ(SystemValue("ReceivedPackets"), 0u);
    EXPECT_EQ(SystemValue("GoodPackets"), 0u);
    EXPECT_TRUE(Device.Connected());
}

TEST_F(SNMPDevicePolling, OtherPeriodsStartTheirOwnBlocksAndWriteOnlyTagsAreNeverRead)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Agent->SetObject(kSysName, "ups", ASN1_OCTSTR);
    Agent->SetObject(kUpTime, "100", ASN1_TIMETICKS);
    AddTag("A", kSysName, ASN1_OCTSTR, VT_BSTR, 0, 1000);
    AddTag("B", kUpTime, ASN1_TIMETICKS, VT_BSTR, 0, 5000);
    AddTag("C", kUpTime, ASN1_TIMETICKS, VT_BSTR, 0, 1000);
    TSNMPTag& sameOid = AddTag("D", kSysName, ASN1_OCTSTR, VT_BSTR, 0, 1000);
    TSNMPTag& writeOnly = AddTag("W", "1.3.6.1.4.1.9.9", ASN1_INT, VT_I4);
    // AddTag gave this tag full access, so it is narrowed before the start. With its period of
    // 1000 it would otherwise be a third binding in the first request.
    writeOnly.SetAccessType(atWrite);
    Engine.Start();
    Engine.Passes(6);
    const auto requests = Agent->Requests();
    ASSERT_EQ(requests.size(), 2u);
    // A, C and D in one request, the OID of A and D once; B alone.
    ASSERT_EQ(requests[0].Bindings.size(), 2u);
    EXPECT_EQ(requests[0].Bindings[0].OID, kSysName);
    EXPECT_EQ(requests[0].Bindings[0].ValueType, ASN1_NULL);
    EXPECT_EQ(requests[0].Bindings[1].OID, kUpTime);
    ASSERT_EQ(requests[1].Bindings.size(), 1u);
    EXPECT_EQ(requests[1].Bindings[0].OID, kUpTime);
    EXPECT_EQ(sameOid.Value(), Variant("ups"));
    EXPECT_EQ(Device.Tags().GetItem(0)->Value(), Variant("ups"));

    // The period of each block: at 1 s only the first goes again.
    Agent->ClearRequests();
    // 1100 is past the first block's 1000 and short of the second's 5000.
    Engine.RunFor(1100, 50);
    ASSERT_EQ(Agent->Requests().size(), 1u);
    EXPECT_EQ(Agent->Requests()[0].Bindings.size(), 2u);
}

// Values of each form, and replies that carry none: the one tag of a
// missing object gets 16; an error status makes every tag of the block 16
// while the line still counts as answering.
TEST_F(SNMPDevicePolling, RepliesIntoTagsAndRepliesWithoutValues)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Agent->SetObject(kUpTime, "8640000", ASN1_TIMETICKS);
    // The length is passed because the first octet is zero; without it the string would end there
    // and be empty.
    Agent->SetObject("1.3.6.1.4.1.9.1", std::string("\x00\x1A\x2B", 3), ASN1_OCTSTR);
    // Year 07E4h is 2020, then month 12, day 31, 23:59:59 and 9 tenths of a second, which the
    // expected date below gives as 900 ms.
    Agent->SetObject("1.3.6.1.4.1.9.2", std::string("\x07\xE4\x0C\x1F\x17\x3B\x3B\x09", 8), ASN1_OCTSTR);
    Agent->SetObject("1.3.6.1.4.1.9.3", "17", ASN1_INT);
    TSNMPTag& ticks = AddTag("Ticks", kUpTime, ASN1_TIMETICKS, VT_BSTR, 1);
    TSNMPTag& mac = AddTag("MAC", "1.3.6.1.4.1.9.1", ASN1_OCTSTR, VT_BSTR, 1);
    TSNMPTag& date = AddTag("Date", "1.3.6.1.4.1.9.2", ASN1_OCTSTR, VT_DATE, 2);
    TSNMPTag& number = AddTag("Number", "1.3.6.1.4.1.9.3", ASN1_INT, VT_I4);
    TSNMPTag& missing = AddTag("Missing", "1.3.6.1.4.1.9.4", ASN1_INT, VT_I4);
    // Reads the same octets as MAC but as an Integer, so one object yields a good tag and a failed
    // one.
    TSNMPTag& text = AddTag("NotANumber", "1.3.6.1.4.1.9.1", ASN1_INT, VT_I4);
    Engine.Start();
    Engine.Passes(3);
    // TimeTicks are hundredths of a second: 8640000 / 100 = 86400 s, shown as 24 hours and not as
    // one day.
    EXPECT_EQ(ticks.Value(), Variant("24 ч. 0 мин. 0 сек. (8640000)"));
    EXPECT_EQ(mac.Value(), Variant("00-1A-2B"));
    EXPECT_EQ(date.Value(), Variant::FromDateTime(EncodeDateTime({2020, 12, 31, 23, 59, 59, 900})));
    EXPECT_EQ(number.Value(), Variant(17));
    for (const TSNMPTag* tag : {&ticks, &mac, &date, &number})
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_GOOD) << tag->Name();
    EXPECT_EQ(missing.Quality(), OPC_QUALITY_SENSOR_FAILURE) << "noSuchObject is no value";
    EXPECT_TRUE(missing.Value().IsNull());
    EXPECT_EQ(text.Quality(), OPC_QUALITY_SENSOR_FAILURE) << "octets that are no number for an Integer tag";

    // Version 1: the missing object makes the agent answer noSuchName for the request.
    Agent->SetVersion1(true);
    Engine.RunFor(1100, 50);
    for (const TSNMPTag* tag : {&ticks, &mac, &date, &number, &missing})
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_SENSOR_FAILURE) << tag->Name();
    EXPECT_EQ(number.Value(), Variant(17)) << "the echoed bindings are no values";
    EXPECT_TRUE(Device.Connected());
    EXPECT_TRUE(Device.ChannelConnected(TDevice::kMainChannel));
}

TEST_F(SNMPDevicePolling, SilenceIsRetriedThenTheLineIsLostAndAReturningAgentIsReadAgain)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Device.SetTryCount(2);
    Agent->SetObject(kSysName, "ups", ASN1_OCTSTR);
    TSNMPTag& name = AddTag("Name", kSysName, ASN1_OCTSTR, VT_BSTR);
    // The period of 7000 puts this tag in a block of its own, apart from Name.
    TSNMPTag& once = AddTag("Once", kUpTime, ASN1_TIMETICKS, VT_UI4, 0, 7000);
    once.SetPollOnce(true);
    Agent->SetObject(kUpTime, "5", ASN1_TIMETICKS);
    Engine.Start();
    Engine.Passes(4);
    ASSERT_TRUE(Device.Connected());
    ASSERT_EQ(once.Value(), Variant(5u));
    // Changed after the first read, so a later 6 proves a new read; a kept value would still be 5.
    Agent->SetObject(kUpTime, "6", ASN1_TIMETICKS);

    Agent->SetSilent(true);
    Agent->ClearRequests();
    Engine.RunFor(1000, 50);
    Engine.Passes(4);
    EXPECT_EQ(RequestsFor(kSysName), 3u) << "1 + TryCount sends";
    EXPECT_EQ(name.Quality(), OPC_QUALITY_COMM_FAILURE) << "the block's quality, not 16";
    EXPECT_EQ(once.Quality(), OPC_QUALITY_COMM_FAILURE);
    EXPECT_FALSE(Device.Connected());
    EXPECT_FALSE(Device.ChannelConnected(TDevice::kMainChannel));
    EXPECT_GE(RequestsFor(kUpTime), 1u) << "the poll-once block is read again at once";

    // A failed block waits its try delay and its period, then goes once without retries.
    Agent->ClearRequests();
    Engine.RunFor(1100, 50);
    EXPECT_EQ(RequestsFor(kSysName), 1u);

    Agent->SetSilent(false);
    // 7100 covers the poll-once block's period of 7000 as well as the shorter one of Name.
    Engine.RunFor(7100, 50);
    EXPECT_EQ(name.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(once.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(once.Value(), Variant(6u)) << "the poll-once value is read again after the loss";
    EXPECT_TRUE(Device.Connected());
}

// With AllTagsBad off one block lost for the line takes every block with it.
TEST_F(SNMPDevicePolling, WithoutAllTagsBadOneLostBlockMakesTheDeviceDisconnected)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Device.SetAllTagsBad(false);
    // No retries, so the first unanswered request already loses the block.
    Device.SetTryCount(0);
    Agent->SetObject(kSysName, "ups", ASN1_OCTSTR);
    TSNMPTag& a = AddTag("A", kSysName, ASN1_OCTSTR, VT_BSTR, 0, 1000);
    // With a period of 60000 this block is not due again during the test. It shares A's OID but
    // not its request, so its failure can come only from the loss of A's block.
    TSNMPTag& b = AddTag("B", kSysName, ASN1_OCTSTR, VT_BSTR, 0, 60000);
    Engine.Start();
    Engine.Passes(4);
    ASSERT_TRUE(Device.Connected());
    Agent->SetSilent(true);
    Engine.RunFor(1100, 50);
    EXPECT_FALSE(Device.Connected());
    EXPECT_EQ(a.Quality(), OPC_QUALITY_COMM_FAILURE);
    EXPECT_EQ(b.Quality(), OPC_QUALITY_COMM_FAILURE) << "every read block fails";
}

TEST_F(SNMPDevicePolling, WritesGoInSetRequestsOfMaxBlockSizeAndReportEachTag)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Device.SetMaxBlockSize(2);
    for (const char* oid : {"1.3.6.1.4.1.9.1", "1.3.6.1.4.1.9.2", "1.3.6.1.4.1.9.3"})
        Agent->SetObject(oid, "0", ASN1_INT, true);
    Agent->SetObject("1.3.6.1.4.1.9.5", "0", ASN1_GAUGE, true);
    // The long periods keep polling quiet after the first reads, so the requests counted below are
    // writes, and C can get its 3 only from the reply to the write.
    TSNMPTag& a = AddTag("A", "1.3.6.1.4.1.9.1", ASN1_INT, VT_I4, 0, 60000);
    TSNMPTag& b = AddTag("B", "1.3.6.1.4.1.9.2", ASN1_INT, VT_I4, 0, 60000);
    TSNMPTag& c = AddTag("C", "1.3.6.1.4.1.9.3", ASN1_INT, VT_I4, 0, 60000);
    // The tag's value is text but its object is an Integer, so a write has to be converted first
    // and can fail before anything is sent.
    TSNMPTag& notANumber = AddTag("D", "1.3.6.1.4.1.9.3", ASN1_INT, VT_BSTR, 0, 60000);
    // The agent holds this object as a Gauge while the tag writes a Counter, which the agent
    // refuses by type.
    TSNMPTag& wrongType = AddTag("E", "1.3.6.1.4.1.9.5", ASN1_COUNTER, VT_UI4, 0, 60000);
    TSNMPTag& readOnly = AddTag("F", kSysName, ASN1_OCTSTR, VT_BSTR, 0, 60000);
    Engine.Start();
    Engine.Passes(6);
    Agent->ClearRequests();

    auto task = WriteAll({{&a, Variant(1)}, {&b, Variant(2)}, {&c, Variant(3)}});
    ASSERT_EQ(Agent->Requests().size(), 2u);
    EXPECT_TRUE(Agent->Requests()[0].Set);
    EXPECT_EQ(RequestSizes(), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(Agent->Requests()[0].Bindings[1], (TSNMPMib{"1.3.6.1.4.1.9.2", "2", ASN1_INT}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(task->GetWriteTask(i)->Error, S_OK) << i;
    EXPECT_EQ(Agent->Value("1.3.6.1.4.1.9.3"), "3");
    EXPECT_EQ(c.Value(), Variant(3)) << "the SetResponse is read into the tag";

    // Refused before sending: nothing goes out for it; the others are written.
    Agent->ClearRequests();
    // The refused tag comes first, so this also shows that it does not hold up the one behind it.
    task = WriteAll({{&notANumber, Variant("три")}, {&a, Variant(10)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(task->GetWriteTask(1)->Error, S_OK);
    ASSERT_EQ(Agent->Requests().size(), 1u);
    ASSERT_EQ(Agent->Requests()[0].Bindings.size(), 1u);
    EXPECT_EQ(Agent->Requests()[0].Bindings[0].OID, "1.3.6.1.4.1.9.1");

    // Refused by the agent (wrongType, notWritable): E_FAIL at once, no retry.
    for (TSNMPTag* tag : {&wrongType, &readOnly}) {
        Agent->ClearRequests();
        task = WriteAll({{tag, Variant(tag == &wrongType ? Variant(5u) : Variant("x"))}});
        EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL) << tag->Name();
        EXPECT_EQ(Agent->Requests().size(), 1u) << tag->Name();
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_SENSOR_FAILURE) << tag->Name();
    }
    EXPECT_EQ(Agent->Value("1.3.6.1.4.1.9.5"), "0");
    EXPECT_TRUE(Device.Connected());

    // Silence: E_FAIL after every try.
    Agent->SetSilent(true);
    Agent->ClearRequests();
    task = WriteAll({{&a, Variant(11)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    // TryCount is left at its default in this test, so the number is taken from the device.
    EXPECT_EQ(Agent->Requests().size(), 1u + Device.TryCount());
}

TEST_F(SNMPDevicePolling, TheOtherChannelIsProbedWithTheFirstTagAndADeviceWithoutTagsSendsNothing)
{
    auto* reserve = new TFakeSNMPAgent;
    reserve->SetName("Резерв");
    Engine.Configuration().Channels().Add(reserve);
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Device.SetChannel(TDevice::kReserveChannel, reserve);
    reserve->SetObject(kSysName, "ups", ASN1_OCTSTR);
    Agent->SetObject(kSysName, "ups", ASN1_OCTSTR);
    // The order matters: the probe takes the first tag, so A must be added before B.
    AddTag("A", kSysName, ASN1_OCTSTR, VT_BSTR);
    AddTag("B", kUpTime, ASN1_TIMETICKS, VT_BSTR);
    Engine.Start();
    Engine.Passes(3);
    ASSERT_GE(reserve->Requests().size(), 1u);
    EXPECT_EQ(reserve->Requests()[0].Bindings, (std::vector<TSNMPMib>{{kSysName, "", ASN1_NULL}}));
    EXPECT_TRUE(Device.ChannelConnected(TDevice::kReserveChannel));
    reserve->SetSilent(true);
    Engine.RunFor(1100, 50);
    EXPECT_FALSE(Device.ChannelConnected(TDevice::kReserveChannel));
    Engine.Stop();

    // Goes from the end so that a removal does not shift the indexes still to be visited. The
    // engine is stopped meanwhile.
    for (int i = Device.Tags().Count() - 1; i >= 0; --i)
        Device.RemoveTag(Device.Tags().GetItem(i));
    Agent->ClearRequests();
    reserve->ClearRequests();
    Engine.Start();
    Engine.RunFor(3000, 100);
    EXPECT_EQ(Device.CheckBlock(), nullptr);
    EXPECT_TRUE(Agent->Requests().empty());
    EXPECT_TRUE(reserve->Requests().empty());
}

// With period 0 the agent is asked again as soon as its reply is in: the
// pass after the reply sends the next request, without waiting for a
// regular pass.
TEST_F(SNMPDevicePolling, PeriodZeroAsksAgainInThePassAfterTheReply)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Agent->SetObject(kSysName, "ups", ASN1_OCTSTR);
    TSNMPTag& name = AddTag("Name", kSysName, ASN1_OCTSTR, VT_BSTR, 0, 0);
    Engine.Start();
    // Stops as soon as the first reply has reached the tag, which fixes where in the send and
    // reply cycle the count begins.
    ASSERT_TRUE(Engine.PassUntil([&] { return name.Quality() == OPC_QUALITY_GOOD; }, 10));
    const size_t before = Agent->Requests().size();
    // The clock stands still: only the replies and the device's own due time bring steps.
    Engine.SetEventPasses(true);
    // Each request takes two passes, one to send it and one to take its reply, so ten passes make
    // five.
    Engine.Passes(10);
    EXPECT_EQ(Agent->Requests().size(), before + 5) << "one request for every reply taken";
    EXPECT_EQ(name.Quality(), OPC_QUALITY_GOOD);
}

TEST_F(SNMPDevicePolling, EnableOffStopsPollingAndMakesTheTagsUncertainAndResetClearsTheCount)
{
    Device.SetChannel(TDevice::kMainChannel, Agent);
    Agent->SetObject(kSysName, "ups", ASN1_OCTSTR, true);
    TSNMPTag& name = AddTag("Name", kSysName, ASN1_OCTSTR, VT_BSTR);
    Engine.Start();
    Engine.Passes(3);
    ASSERT_EQ(name.Quality(), OPC_QUALITY_GOOD);
    ASSERT_EQ(SystemValue("SentPackets"), 1u);

    // The write to the tag is acted on in the next pass. No read falls due in that pass, so the
    // counter can be seen at 0.
    Device.ResetTag()->SetWriteValue(Variant(true));
    Engine.Passes(1);
    EXPECT_EQ(SystemValue("SentPackets"), 0u);

    Device.EnableTag()->SetWriteValue(Variant(false));
    Engine.Passes(1);
    EXPECT_EQ(name.Quality(), OPC_QUALITY_UNCERTAIN);
    Agent->ClearRequests();
    Engine.RunFor(3000, 100);
    EXPECT_TRUE(Agent->Requests().empty());
    // The object was made writable on the agent, so this failure comes from the device being off,
    // as the empty log confirms.
    auto task = WriteAll({{&name, Variant("new")}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_TRUE(Agent->Requests().empty());

    Device.EnableTag()->SetWriteValue(Variant(true));
    Engine.Passes(3);
    EXPECT_EQ(name.Quality(), OPC_QUALITY_GOOD);
}

// Many agents read every second over one channel: between the reads a pass
// steps none of them; each is stepped when its request is due and when its
// reply comes (and to report its counter), and it is read once a period,
// counted from its reply, as when every pass visited it.
TEST(SNMPDeviceSchedule, DevicesAreSteppedOnlyWhenARequestIsDueOrAReplyCame)
{
    // Built without the fixture, as it needs many devices on one channel; the engine is therefore
    // stopped by hand at the end.
    test::TEngineFixture engine;
    auto* agent = new TFakeSNMPAgent;
    agent->SetName("SNMP");
    engine.Configuration().Channels().Add(agent);
    agent->SetObject(kSysName, "ups", ASN1_OCTSTR);
    constexpr int kDevices = 20;
    std::vector<TTag*> tags;
    for (int i = 0; i < kDevices; ++i) {
        auto& device = engine.AddDevice<TSNMPDevice>("UPS" + std::to_string(i), agent);
        auto* group = new TGroup;
        group->SetName("G");
        device.Groups().Add(group);
        auto* tag = new TSNMPTag;
        tag->SetName("Name");
        tag->SetOID(kSysName);
        tag->SetASNType(ASN1_OCTSTR);
        tag->SetvType(VT_BSTR);
        tag->SetPeriod(0, 1000);
        tag->SetPeriod(1, 1000);
        tag->SetGroup(group);
        device.AddTag(tag);
        tags.push_back(tag);
    }
    const auto sent = [&] { return agent->Requests().size(); };
    engine.Start();
    ASSERT_TRUE(engine.PassUntil(
        [&] { return std::all_of(tags.begin(), tags.end(), [](TTag* t) { return t->Quality() == OPC_QUALITY_GOOD; }); },
        20));
    ASSERT_EQ(sent(), static_cast<size_t>(kDevices));
    engine.RunFor(100); // the counters reported
    // "_System", whose date follows the clock, is stepped in every pass.
    const uint64_t settled = engine.Poller().Steps();
    // 100 + 800 stays short of the period of 1000, so no read falls due. The 80 steps are those of
    // "_System", one in each pass of 10.
    engine.RunFor(800);
    EXPECT_EQ(engine.Poller().Steps() - settled, 80u) << "nothing else was due";
    EXPECT_EQ(sent(), static_cast<size_t>(kDevices));

    const uint64_t before = engine.Poller().Steps();
    // Brings the time to 1100 since the counters' wait began, so each device reads once more: 40
    // requests.
    engine.RunFor(200); // past a period from the replies
    EXPECT_EQ(sent(), static_cast<size_t>(2 * kDevices));
    // 20 passes step "_System" 20 times, and the devices may average four steps each for request,
    // reply and counter: at most 20 + 80 = 100.
    EXPECT_LE(engine.Poller().Steps() - before, 20u + 4 * kDevices);
    engine.RunFor(5000);
    // Five more rounds make 2 + 5 = 7 reads a device, 140 in all. The period runs from the reply,
    // so a round may take a little over 1000; the time left over from the run before makes up for
    // it.
    EXPECT_EQ(sent(), static_cast<size_t>(7 * kDevices));
    for (const TTag* tag : tags)
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_GOOD) << tag->Name();
    engine.Stop();
}

} // namespace quarn
