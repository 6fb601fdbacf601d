// The VKT-7 device on the test engine against a simulated meter: the whole
// session in every address mode, repeats and new sessions, the skips of
// blocks not due, the probe of the reserve line and the settings.
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "engine/TagQuality.h"
#include "tests/drivers/field/VKT7Simulator.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/DeviceElement.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/SimulatorLine.h"
#include "tests/support/TagByName.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {

namespace {

using test::TBytes;
using test::TVKT7Simulator;

// Builds one tag element with the same period for the main and the reserve line. The type numbers
// used in this file are read back as a double for 5, a date for 7, a string for 8 and a Boolean
// for 11. The texts go into the XML as they are, without escaping.
std::string TagXml(const std::string& name, int type, const std::string& intName, int period = 1000)
{
    return "<tag name=\"" + name + "\" type=\"" + std::to_string(type) + "\" group=\"G\" intname=\"" + intName +
           "\" period=\"" + std::to_string(period) + "\" rperiod=\"" + std::to_string(period) + "\"/>";
}

// Every kind of tag the meter fills.
std::string AllKindsTags()
{
    return TagXml("T1", 5, "Текущие значения.t1_1") + TagXml("NS", 11, "Текущие значения.NS_1") +
           TagXml("G1", 5, "Текущие значения.G1_1") + TagXml("Count", 5, "Интегральные текущие значения.QntType_1HIP") +
           TagXml("V1", 5, "Интегральные текущие значения.V1_1") + TagXml("Ver", 8, "Параметры вычислителя.Версия") +
           TagXml("Clock", 7, "Дата и время.Дата") + TagXml("Hourly", 7, "Дата и время.Дата часового архива");
}

// Gives the simulated meter one answer for each tag of AllKindsTags. Elements not set here are
// missing from the meter, which a later test relies on.
void FillMeter(TVKT7Simulator& meter)
{
    // The places belong to a property and not to the element itself: without the 2 here, the four
    // bytes of t1 would be read as a float.
    meter.SetProperty(57, 2); // t1: 2 places
    meter.SetProperty(58, 0); // G1: none, a float
    meter.SetProperty(59, 3);
    meter.SetElement(0, {{0x39, 0x30, 0x00, 0x00}, 0xC0, 0x00});      // 12345
    meter.SetElement(19, {{0x00, 0x00, 0x20, 0x40}, 0xC0, 0x00});     // 2.5f
    // S1 18h together with S2 1 is the pair for which NS keeps 18h as its quality, so the tag is
    // true but not good.
    meter.SetElement(77, {{0x2A}, 0x18, 0x01});                       // NS_1
    meter.SetElement(17, {{0xFF, 0xFF, 0xFF, 0xFF}, 0xC0, 0x00});     // a count
    // With the 3 places of property 59 this becomes 123.456.
    meter.SetElement(3, {{0x40, 0xE2, 0x01, 0x00}, 0xC0, 0x00});      // 123456
    // The first byte, 23h, becomes the version "2.3".
    meter.SetDeviceInfo({0x23, 0, 1, 0, 2, 'K', 0, 0, 0, 0, 0, 0, 0, 1, 25, 3});
    meter.SetDateInterval({15, 12, 26, 10, 0, 0, 0, 0, 1, 12, 26, 0});
    meter.SetClock({15, 12, 26, 10, 20, 30, 0, 0});
}

// A VKT-7 device on a test engine with two simulated meters, one behind the main line and one
// behind the reserve line. Tests change the meters, run the engine and then look at tags, at
// system tags or at the requests that arrived.
class TVKT7Rig {
public:
    TVKT7Rig(const std::string& tags, const std::string& attributes, int addrType = 0)
        : MainMeter(1, 7, addrType), ReserveMeter(1, 7, addrType)
    {
        // Comes before the device is loaded, which needs the driver to be known under "vkt7".
        RegisterFieldDrivers();
        Main = new test::TSimulatorLine<TVKT7Simulator>(MainMeter);
        // The lines are named and added before the device element is loaded, because the element
        // refers to them as COM1 and COM2.
        Main->SetName("COM1");
        Engine.Configuration().Channels().Add(Main);
        Reserve = new test::TSimulatorLine<TVKT7Simulator>(ReserveMeter);
        Reserve->SetName("COM2");
        Engine.Configuration().Channels().Add(Reserve);
        // The extended number 7 matches the 7 both meters are built with. The id is left out so
        // that a test can pass its own among the attributes, which are pasted in as written.
        const std::string xml = "<device type=\"vkt7\" name=\"Meter\" channel=\"COM1\" rchannel=\"COM2\" extid=\"7\" "
                                "addrtype=\"" + std::to_string(addrType) + "\" " + attributes +
                                "><groups><group name=\"G\" parent=\"\"/></groups><tags>" + tags + "</tags></device>";
        Meter = dynamic_cast<TVKT7Device*>(&test::LoadDeviceElement(Engine.Configuration(), "vkt7", xml));
    }

    TTag& Tag(const std::string& name) const { return test::TagByName(Meter->Tags(), name); }
    TTag& System(const std::string& name) const { return test::TagByName(Meter->SystemTags(), name, "system tag"); }
    // Counters are system tags and read as 64-bit integers; they are cut to 32 bits to compare
    // easily with unsigned literals.
    uint32_t Counter(const std::string& name) const { return static_cast<uint32_t>(System(name).Value().AsInt64()); }
    // Runs the engine until the condition holds and returns false when the time runs out first, so
    // callers assert on the result.
    bool RunUntil(const std::function<bool()>& done, uint64_t ms = 10000)
    {
        return Engine.RunUntil(done, ms);
    }

    // The meters are declared before Engine and so destroyed after it; the lines built on them are
    // in the engine's configuration.
    TVKT7Simulator MainMeter;
    TVKT7Simulator ReserveMeter;
    test::TEngineFixture Engine;
    test::TSimulatorLine<TVKT7Simulator>* Main = nullptr;
    test::TSimulatorLine<TVKT7Simulator>* Reserve = nullptr;
    TVKT7Device* Meter = nullptr;
};

} // namespace

// Follows one complete session from its opening to the clock, once for each address mode, and
// checks both the exact first frames and the value of every kind of tag.
TEST(VKT7DeviceTest, TheWholeSessionReadsEveryKindInEveryAddressMode)
{
    for (int addrType : {0, 1, 2}) {
        SCOPED_TRACE(addrType);
        // A new rig for each mode, so that counters, requests and tag values start from nothing.
        TVKT7Rig rig(AllKindsTags(), "trycount=\"1\" trydelay=\"500\"", addrType);
        FillMeter(rig.MainMeter);
        rig.Engine.Start();
        // The hourly archive date arrives after the measured values and the version, so once it is
        // there those can be checked without waiting again.
        ASSERT_TRUE(rig.RunUntil([&] { return !rig.Tag("Hourly").Value().IsNull(); }))
            << "state " << static_cast<int>(rig.Meter->CurrentState());
        // The line records whole frames as sent, with prefix and checksum. The meter's own list,
        // used in other tests, has neither.
        const std::vector<TBytes> sent = rig.Main->Requests();
        ASSERT_GE(sent.size(), 2u);
        // Mode 1 puts FF FF before the frame, mode 2 the extended number, here 7, and mode 0
        // nothing. The rest of the frame is the same in every mode, its last two checksum bytes
        // included, so the checksum does not cover the prefix.
        const TBytes prefix = addrType == 1 ? TBytes{0xFF, 0xFF} : addrType == 2 ? TBytes{7} : TBytes{};
        TBytes open = prefix, version = prefix;
        for (uint8_t b : {0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00, 0x60, 0xA8})
            open.push_back(b);
        for (uint8_t b : {0x01, 0x03, 0x3F, 0xFE, 0x00, 0x00, 0x28, 0x2E})
            version.push_back(b);
        EXPECT_EQ(sent[0], open);
        EXPECT_EQ(sent[1], version);
        EXPECT_DOUBLE_EQ(rig.Tag("T1").Value().AsDouble(), 123.45);
        EXPECT_EQ(rig.Tag("T1").Quality(), OPC_QUALITY_GOOD);
        EXPECT_DOUBLE_EQ(rig.Tag("G1").Value().AsDouble(), 2.5) << "no places: a float";
        EXPECT_TRUE(rig.Tag("NS").Value().AsBoolean());
        // The quality is the meter's own status 18h passed through, not one chosen by the driver.
        EXPECT_EQ(rig.Tag("NS").Quality(), 0x18);
        EXPECT_DOUBLE_EQ(rig.Tag("Count").Value().AsDouble(), 4294967295.0);
        EXPECT_DOUBLE_EQ(rig.Tag("V1").Value().AsDouble(), 123.456);
        EXPECT_EQ(rig.Tag("Ver").Value().AsString(), "2.3");
        EXPECT_DOUBLE_EQ(rig.Tag("Hourly").Value().AsDateTime(), EncodeDateTime({2026, 12, 15, 10, 0, 0, 0}));
        // The clock is waited for on its own: the arrival of the archive date does not mean that
        // it has been read.
        ASSERT_TRUE(rig.RunUntil([&] { return !rig.Tag("Clock").Value().IsNull(); }));
        EXPECT_DOUBLE_EQ(rig.Tag("Clock").Value().AsDateTime(), EncodeDateTime({2026, 12, 15, 10, 20, 30, 0}));
        EXPECT_TRUE(rig.Meter->Connected());
        EXPECT_EQ(rig.Counter("BadPackets"), 0u);
        // Each packet received must have been counted as good; a packet that was received but not
        // classed would show up as a difference.
        EXPECT_EQ(rig.Counter("GoodPackets"), rig.Counter("ReceivedPackets"));
    }
}

// With trycount 3 a request is sent once and repeated three times, so four sends in all before the
// tags fail.
TEST(VKT7DeviceTest, ASilentMeterGetsFourSendsThenEveryTagFailsAndTheDeviceWaits)
{
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1"), "trycount=\"3\" trydelay=\"5000\"");
    rig.MainMeter.SetSilent(true);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Quality() == OPC_QUALITY_COMM_FAILURE; }));
    EXPECT_EQ(rig.MainMeter.CountRequests(), 4u);
    // The repeats are of the opening itself: without an answer to it the session does not go on to
    // any other request.
    EXPECT_EQ(rig.MainMeter.CountRegister(0x3FFF, 0x10), 4u) << "all of them session openings";
    EXPECT_FALSE(rig.Meter->Connected());
    // 4000 ms stays inside the try delay of 5000 ms; the 1500 ms below bring the total to 5500 ms
    // and past it.
    rig.Engine.RunFor(4000);
    EXPECT_EQ(rig.MainMeter.CountRequests(), 4u) << "nothing during the try delay";
    rig.Engine.RunFor(1500);
    EXPECT_GT(rig.MainMeter.CountRequests(), 4u) << "a new session after it";
}

// A meter that refuses is told apart from one that is silent: the quality is a device failure
// rather than a communication failure, and the device still counts as connected.
TEST(VKT7DeviceTest, AnExceptionIsADeviceFailureCountedButNotLogged)
{
    test::TAppLogCapture log;
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1"), "trycount=\"2\" trydelay=\"5000\"");
    rig.MainMeter.SetRefusing(true);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Quality() == OPC_QUALITY_DEVICE_FAILURE; }));
    // One send and two repeats. An exception is repeated like a missing answer, and each one adds
    // to the bad packets.
    EXPECT_EQ(rig.MainMeter.CountRequests(), 3u);
    EXPECT_EQ(rig.Counter("BadPackets"), 3u);
    EXPECT_EQ(log.Count("Устройство: Meter"), 0u);
    EXPECT_TRUE(rig.Meter->Connected()) << "the meter did answer";
}

// Uses address mode 2, because only there does the extended number appear in the frame, where the
// test can see it change.
TEST(VKT7DeviceTest, WrittenNumbersReaddressAndDisablingStopsPolling)
{
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1"), "trycount=\"1\" trydelay=\"500\"", 2);
    FillMeter(rig.MainMeter);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Quality() == OPC_QUALITY_GOOD; }));
    EXPECT_EQ(rig.System("ExtID").Value().AsInt64(), 7);
    rig.System("ExtID").SetWriteValue(Variant(static_cast<unsigned char>(8)));
    rig.System("ID").SetWriteValue(Variant(static_cast<unsigned char>(5)));
    // Both numbers are written first and then announced together; this call makes the device look
    // at its written system tags.
    rig.Meter->SystemTagTouched();
    rig.Main->ClearRequests();
    // The tag's period is 1000 ms, so within 1200 ms the device has to send again, now with the
    // new numbers.
    rig.Engine.RunFor(1200); // the values are due again
    const std::vector<TBytes> sent = rig.Main->Requests();
    ASSERT_FALSE(sent.empty());
    // The prefix comes first, so the extended number is byte 0 and the id is byte 1. The last
    // request is checked, since by then both numbers have been taken over.
    EXPECT_EQ(sent.back()[0], 8);
    EXPECT_EQ(sent.back()[1], 5);
    rig.System("Enable").SetWriteValue(Variant(false));
    rig.Meter->SystemTagTouched();
    // Gives the device a moment to act on the change before the list is cleared, so that a request
    // already under way is not taken for polling.
    rig.Engine.RunFor(100);
    rig.Main->ClearRequests();
    rig.Engine.RunFor(1000);
    EXPECT_TRUE(rig.Main->Requests().empty()) << "a disabled meter is not asked";
    EXPECT_FALSE(rig.Meter->Connected());
    // Disabling makes the last value uncertain rather than failed: nothing went wrong with the
    // meter.
    EXPECT_EQ(rig.Tag("T1").Quality(), OPC_QUALITY_UNCERTAIN);
}

// An answer one byte longer than 179 must fail just like one that is a byte shorter, so the length
// has to match exactly.
TEST(VKT7DeviceTest, AVersionAnswerOfAnotherLengthFails)
{
    for (size_t size : {178u, 180u}) {
        SCOPED_TRACE(size);
        test::TAppLogCapture log;
        // With trycount 0 there are no repeats, and the try delay of 5000 ms keeps a new session
        // away, hence exactly one log line and one bad packet.
        TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1"), "trycount=\"0\" trydelay=\"5000\"");
        rig.MainMeter.SetVersionSize(size);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Quality() == OPC_QUALITY_DEVICE_FAILURE; }));
        EXPECT_EQ(log.Count("Устройство: Meter, Некорректный ответ на запрос получения версии!"), 1u);
        EXPECT_EQ(rig.Counter("BadPackets"), 1u);
        // Register 3FFDh takes the selections for reading; no request to it means the session
        // stopped at the version.
        EXPECT_EQ(rig.MainMeter.CountRegister(0x3FFD), 0u) << "the session went no further";
    }
}

// Shows the two savings in a running session: a block is read only when its period has passed, and
// an unchanged selection is not sent again.
TEST(VKT7DeviceTest, BlocksNotDueAreSkippedAndASecondReadKeepsItsSelection)
{
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1", 1000), "trycount=\"1\" trydelay=\"500\"");
    FillMeter(rig.MainMeter);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Quality() == OPC_QUALITY_GOOD; }));
    // Reads of 3FFEh so far include those of the version and the properties, so only the growth
    // after this point tells about value reads.
    const size_t reads = rig.MainMeter.CountRegister(0x3FFE, 0x03);
    const size_t selections = rig.MainMeter.CountRegister(0x3FFD, 0x10);
    rig.Engine.RunFor(500);
    EXPECT_EQ(rig.MainMeter.CountRegister(0x3FFE, 0x03), reads) << "not due yet";
    // 500 and 700 ms make 1200 ms, past one period of 1000 ms but short of two, so exactly one
    // more read is expected.
    rig.Engine.RunFor(700);
    EXPECT_EQ(rig.MainMeter.CountRegister(0x3FFE, 0x03), reads + 1) << "due again";
    EXPECT_EQ(rig.MainMeter.CountRegister(0x3FFD, 0x10), selections) << "no new data type nor element list";
}

// The two value groups are read from the same register, so the device has to switch its selection
// back and forth in every cycle. If it did not, a tag would keep its old value or take bytes meant
// for the other group.
TEST(VKT7DeviceTest, EachCycleReadsCurrentAndIntegralValuesAgain)
{
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1") + TagXml("V1", 5, "Интегральные текущие значения.V1_1"),
                 "trycount=\"1\" trydelay=\"500\"");
    FillMeter(rig.MainMeter);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("V1").Quality() == OPC_QUALITY_GOOD; }));
    EXPECT_DOUBLE_EQ(rig.Tag("T1").Value().AsDouble(), 123.45);
    // The raw values each rise by one: 0x303A is 12346, so 123.46, and 0x1E241 is 123457, so
    // 123.457. New numbers are needed to tell a fresh read from the old value.
    rig.MainMeter.SetElement(0, {{0x3A, 0x30, 0x00, 0x00}, 0xC0, 0x00});
    rig.MainMeter.SetElement(3, {{0x41, 0xE2, 0x01, 0x00}, 0xC0, 0x00});
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Value().AsDouble() == 123.46; }, 3000))
        << rig.Tag("T1").Value().AsDouble();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("V1").Value().AsDouble() == 123.457; }, 3000));
    EXPECT_EQ(rig.Counter("BadPackets"), 0u);
}

// Nothing to read: a session is opened once a second (the session block's
// period), not at every pass.
TEST(VKT7DeviceTest, ADeviceWithoutTagsOnlyOpensSessionsOnceAPeriod)
{
    TVKT7Rig rig("", "trycount=\"1\" trydelay=\"500\"");
    rig.Engine.Start();
    // Ends halfway between the openings at 3 s and 4 s, so a small shift in timing does not change
    // the count.
    rig.Engine.RunFor(3500);
    EXPECT_EQ(rig.MainMeter.CountRegister(0x3FFF, 0x10), 4u) << "at 0, 1, 2 and 3 s";
    EXPECT_EQ(rig.MainMeter.CountRequests(), 4u + rig.MainMeter.CountRegister(0x3FFE, 0x03))
        << "each opening followed by its version read at most";
    // An answered session is enough to be connected; no tag has to be read.
    EXPECT_TRUE(rig.Meter->Connected());
}

// Tags of elements the meter does not list (here of both value groups)
// leave nothing to select for their group; the group they share a data
// block with is still read at every cycle without a new session.
TEST(VKT7DeviceTest, TagsOfElementsTheMeterLacksLeaveTheOthersReadEveryCycle)
{
    test::TAppLogCapture log;
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1") + TagXml("T2", 5, "Текущие значения.t2_1") +
                     TagXml("V2", 5, "Интегральные текущие значения.V2_1"),
                 "trycount=\"1\" trydelay=\"500\"");
    FillMeter(rig.MainMeter); // no element 1 (t2_1) nor 4 (V2_1)
    // Counts real session openings. A write to 3FFFh is counted only if its first data byte is
    // CCh, so another write to the same register does not pass for an opening. The length is
    // checked first, because the test looks at byte 6.
    const auto openings = [&] {
        size_t count = 0;
        for (const TBytes& request : rig.MainMeter.Requests())
            if (request.size() > 6 && request[1] == 0x10 && request[2] == 0x3F && request[3] == 0xFF && request[6] == 0xCC)
                ++count;
        return count;
    };
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Quality() == OPC_QUALITY_GOOD; }));
    // Five cycles in a row, each with a different raw value from 0x303A to 0x303E, so that every
    // read can be told from the one before.
    for (uint8_t raw = 0x3A; raw < 0x3F; ++raw) {
        SCOPED_TRACE(raw);
        rig.MainMeter.SetElement(0, {{raw, 0x30, 0x00, 0x00}, 0xC0, 0x00});
        // The low byte is sent first, so the raw number is 0x3000 plus the changing byte: 0x303A
        // is 12346 and gives 123.46.
        const double expected = (0x3000 + raw) / 100.0;
        // 1500 ms leaves room for one period of 1000 ms but not for two, so a cycle that skipped
        // the read fails here.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Value().AsDouble() == expected; }, 1500))
            << "read in the next cycle: " << rig.Tag("T1").Value().AsDouble();
    }
    // One opening for the whole run: the groups with nothing to select must not make the device
    // start its session over.
    EXPECT_EQ(openings(), 1u);
    EXPECT_EQ(rig.Counter("BadPackets"), 0u);
    EXPECT_EQ(log.Count("Ошибка при разборе пакета с данными от вычислителя!"), 0u);
    EXPECT_EQ(rig.Tag("T1").Quality(), OPC_QUALITY_GOOD);
}

// The meter is not filled, so it lists no elements. The value blocks then have nothing to select,
// and the session has to pass them by without an error and still reach the clock.
TEST(VKT7DeviceTest, AMeterWithoutActiveElementsLeavesValuesAlone)
{
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1") + TagXml("Clock", 7, "Дата и время.Дата"),
                 "trycount=\"1\" trydelay=\"500\"");
    rig.MainMeter.SetClock({15, 12, 26, 10, 20, 30, 0, 0});
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Tag("Clock").Value().IsNull(); }));
    // A third read of this register would be a read of values that were never selected.
    EXPECT_EQ(rig.MainMeter.CountRegister(0x3FFE, 0x03), 2u) << "the version and the properties only";
    EXPECT_EQ(rig.Counter("BadPackets"), 0u);
}

// Checks that the probe of the reserve line and the main session do not disturb each other,
// although one device drives both.
TEST(VKT7DeviceTest, TheReserveLineIsProbedWithItsOwnSessionOpeningInEveryAddressMode)
{
    for (int addrType : {0, 1, 2}) {
        SCOPED_TRACE(addrType);
        TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1"), "trycount=\"1\" trydelay=\"500\"", addrType);
        // Only the main meter is filled. For the reserve line to count as connected, its meter
        // just has to answer the opening.
        FillMeter(rig.MainMeter);
        // The reserve meter answers with another extended number: one matching byte is enough.
        if (addrType == 2)
            rig.ReserveMeter.SetAnswerExtId(9);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.System("ResConnected").Value().AsBoolean(); }, 3000))
            << rig.ReserveMeter.CountRequests();
        const std::vector<TBytes> probes = rig.ReserveMeter.Requests();
        ASSERT_EQ(probes.size(), 1u);
        // The meter's list holds the frame without prefix and checksum, so the same bytes are
        // expected in all three modes.
        EXPECT_EQ(probes[0], (TBytes{0x01, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00}));
        // The main session went on undisturbed.
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Tag("T1").Quality() == OPC_QUALITY_GOOD; }));
        // A minute later the main session is mid-cycle; the probe still opens a session of its own.
        const uint32_t goodBefore = rig.Counter("GoodPackets");
        // A minute brings exactly one more probe, while the main line goes through many cycles of
        // its own.
        rig.Engine.RunFor(60000, 50);
        ASSERT_EQ(rig.ReserveMeter.Requests().size(), 2u);
        EXPECT_EQ(rig.ReserveMeter.Requests()[1], probes[0]);
        EXPECT_TRUE(rig.System("ResConnected").Value().AsBoolean());
        // More good packets and no bad ones: the main session kept reading while the reserve line
        // was probed.
        EXPECT_GT(rig.Counter("GoodPackets"), goodBefore);
        EXPECT_EQ(rig.Counter("BadPackets"), 0u);
    }
}

// Takes the settings through three steps, saving, loading and cloning, with each one starting from
// the result of the step before, so a loss in any of them reaches the checks at the end.
TEST(VKT7DeviceTest, SettingsSurviveSavingAndCopying)
{
    // The values differ from those the other tests use, and mode 2 is the one that reads back as
    // vatExt. The tag "Gone" names a parameter that does not exist.
    TVKT7Rig rig(TagXml("T1", 5, "Текущие значения.t1_1") + TagXml("Gone", 5, "Текущие значения.nothing"),
                 "id=\"12\" trycount=\"5\" trydelay=\"700\"", 2);
    EXPECT_EQ(rig.Meter->Tags().Count(), 1) << "a tag naming no parameter is removed at load";
    pugi::xml_document doc;
    rig.Meter->SaveSettings(doc.append_child("device"));
    // This device is made apart from the rig's configuration, so what it knows comes from the
    // saved element alone.
    auto copy = MakeDevice<TVKT7Device>();
    copy->LoadSettings(doc.child("device"));
    EXPECT_EQ(copy->ID(), 12);
    EXPECT_EQ(copy->ExtID(), 7);
    EXPECT_EQ(copy->TryCount(), 5u);
    EXPECT_EQ(copy->TryDelay(), 700u);
    EXPECT_EQ(copy->AddrType(), vatExt);
    ASSERT_EQ(copy->Tags().Count(), 1);
    // The internal name is what links a tag to its parameter. If it were not saved, the tag would
    // be removed at load like "Gone" and the count above would be 0.
    EXPECT_EQ(dynamic_cast<TVKT7Tag*>(copy->Tags().GetItem(0))->InternalName(), "Текущие значения.t1_1");
    // The clone is taken from the loaded copy, not from the rig's device, and has to be a VKT-7
    // device with its address mode and its tag.
    auto clone = copy->CloneSelf();
    auto* meter = dynamic_cast<TVKT7Device*>(clone.get());
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->AddrType(), vatExt);
    EXPECT_EQ(meter->Tags().Count(), 1);
    EXPECT_EQ(meter->GetDeviceTypeString(), "Теплосчётчик ВКТ-7");
}

} // namespace quarn
