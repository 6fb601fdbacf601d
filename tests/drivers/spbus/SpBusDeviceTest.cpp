// The SPBus device on a stepped engine against the test instrument: read
// blocks, answers into tags, failures and their qualities, writes, and the
// command tags.
#include "engine/TagQuality.h"
#include "foundation/HexText.h"
#include "platform/com/HResult.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/spbus/SpBusDeviceRig.h"

#include <gtest/gtest.h>


namespace quarn {

namespace {

using test::SpFrame;
using test::SpGroups;
using test::TSpBusDeviceRig;
using test::TSpBusInstrument;
using test::TSpBytes;

TSpBytes Hex(const std::string& text) { return HexToBytes(text); }

// Frames that the tests compare byte for byte: kExample1 asks for parameters 60 and 61
// point-to-point, kExample2 asks for the same with addresses, kExample3 asks for three elements of
// 32 on channel 1, and kExample4 writes 12.5 to parameter 20. A test matches them only with the
// same tags, SelfID and value.
const TSpBytes kExample1 = Hex("10 01 10 1F 1D 10 02 09 30 09 36 30 0C 09 30 09 36 31 0C 10 03 57 A2");
const TSpBytes kExample2 = Hex("10 01 01 00 10 1F 1D 51 75 61 72 6E 10 02 09 30 09 36 30 0C 09 30 09 36 31 0C 10 03 E9 0F");
const TSpBytes kExample3 = Hex("10 01 10 1F 0C 10 02 09 31 09 33 32 09 30 09 33 0C 10 03 E3 4E");
const TSpBytes kExample4 = Hex("10 01 10 1F 03 10 02 09 30 09 32 30 0C 09 31 32 2E 35 0C 10 03 65 71");

// A tag without a value gives a text of its own, so a missing answer cannot pass for an empty
// string.
std::string Text(const TTag& tag) { return tag.Value().IsNull() ? "<null>" : tag.Value().AsString(); }

std::vector<int> BlockSizes(const TSpBusDevice& device)
{
    std::vector<int> sizes;
    for (const TBlock* block : device.ReadBlocks())
        sizes.push_back(block->Tags().Count());
    return sizes;
}

uint32_t Counter(const TSpBusDevice& device, const char* name)
{
    for (int i = 0; i < device.SystemTags().Count(); ++i)
        if (device.SystemTags().GetItem(i)->Name() == name)
            return static_cast<uint32_t>(device.SystemTags().GetItem(i)->Value().AsInteger());
    ADD_FAILURE() << name;
    return 0;
}

// Returns null for an unknown name, and the callers use the result at once, so pass only names the
// device has.
TSystemTag* SystemTag(const TSpBusDevice& device, const char* name)
{
    for (int i = 0; i < device.SystemTags().Count(); ++i)
        if (device.SystemTags().GetItem(i)->Name() == name)
            return static_cast<TSystemTag*>(device.SystemTags().GetItem(i));
    return nullptr;
}

// Stands for a client's write to a command tag. Setting the value is not enough: SystemTagTouched
// has to follow it, and the device acts during a pass, so the tests step the engine before they
// check the effect.
void Command(TSpBusDevice& device, const char* name, const Variant& value)
{
    SystemTag(device, name)->SetWriteValue(value);
    device.SystemTagTouched();
}

// Two answering lines: parameter 60 reads "main" on the main line and
// "standby" on the standby one. Started and polled for three passes.
struct TTwoLines {
    explicit TTwoLines(TChannelSwitch mode) : Rig(&Standby)
    {
        Rig.Device->SetChanelSwitch(mode);
        Tag = &Rig.Tag(60);
        Rig.Instrument.SetValue(0, 60, -1, "main");
        Standby.SetValue(0, 60, -1, "standby");
        Rig.Engine.Start();
        Rig.Engine.Passes(3);
    }

    // Must stay above Rig: members are built in the order of declaration, and Rig's constructor
    // takes the address of this one and makes a channel on it.
    TSpBusInstrument Standby{1};
    TSpBusDeviceRig Rig;
    TSpBusParamTag* Tag = nullptr;
};

} // namespace

// ---- read blocks ----

TEST(SpBusBlocksTest, GroupingByKindPeriodNeighbourAndSize)
{
    {
        // One row on 250 channels gives 250 tags with one period. The default limit of 100 tags
        // cuts them into 100, 100 and 50, and parameter 157 stays alone because its period is 5000
        // and not 1000.
        TSpBusDeviceRig rig;
        for (int channel = 1; channel <= 250; ++channel)
            rig.Tag(156, -1, channel);
        rig.Tag(157, -1, 1).SetPeriod(TDevice::kMainChannel, 5000);
        rig.Device->BuildReadBlocks();
        EXPECT_EQ(BlockSizes(*rig.Device), (std::vector<int>{100, 100, 50, 1})) << "periods that differ never share";
    }
    // Element -1 marks a plain tag. Elements of one number share a block while the index stays
    // equal or grows by one: 0, 1, 2 make a block of 3 and 1, 1 a block of 2, but 0, 2 split.
    // Plain tags do not join elements, even of the same number.
    const struct {
        const char* Name;
        std::vector<std::pair<int, int>> Tags; // param, element
        std::vector<int> Blocks;
    } cases[] = {
        {"elements 0, 1, 2", {{32, 0}, {32, 1}, {32, 2}}, {3}},
        {"elements 0 and 2", {{32, 0}, {32, 2}}, {1, 1}},
        {"elements 1 and 1", {{32, 1}, {32, 1}}, {2}},
        {"plain and elements of one number", {{32, -1}, {32, 0}, {32, 1}}, {1, 2}},
        {"elements of two numbers", {{32, 0}, {33, 1}}, {1, 1}},
    };
    for (const auto& c : cases) {
        TSpBusDeviceRig rig;
        for (const auto& [param, element] : c.Tags)
            rig.Tag(param, element, 1);
        rig.Device->BuildReadBlocks();
        EXPECT_EQ(BlockSizes(*rig.Device), c.Blocks) << c.Name;
        for (const TBlock* block : rig.Device->ReadBlocks()) {
            const auto* spbus = static_cast<const TSpBusBlock*>(block);
            for (int i = 0; i < block->Tags().Count(); ++i)
                EXPECT_EQ(spbus->IndexParams(), static_cast<TSpBusParamTag*>(block->Tags().GetItem(i))->IsElement())
                    << c.Name;
        }
    }
}

TEST(SpBusBlocksTest, ElementRunsFollowTheirIndexWhateverTheirChannel)
{
    // The tags are added out of order. Sorting by channel alone inside number 32 would put index 1
    // (b, channel 1) before index 0 (z, channel 2), and a block needs its indexes rising.
    TSpBusDeviceRig rig;
    rig.Tag(33, 2, 2, "c");
    rig.Tag(33, -1, 1, "plain1");
    rig.Tag(32, 1, 1, "b");
    rig.Tag(33, 0, 1, "a");
    rig.Tag(32, 0, 2, "z");
    std::vector<std::string> order;
    for (const TSpBusParamTag* tag : rig.Device->SortTags())
        order.emplace_back(tag->Name());
    // By number, then channel; a run of adjacent elements of one number by
    // index alone (z of channel 2 before b of channel 1); a plain tag ends a run.
    EXPECT_EQ(order, (std::vector<std::string>{"z", "b", "plain1", "a", "c"}));
}

TEST(SpBusBlocksTest, RequestsStayWithinTheBuffersWhateverTheLimit)
{
    // The two ends of the 16-bit setting. At 0 a block still takes one tag, so 20 tags give 20
    // blocks; at 65535 the setting no longer limits 5000 tags, and the buffer size alone must
    // split them.
    for (const uint16_t limit : {uint16_t{0}, uint16_t{65535}}) {
        TSpBusDeviceRig rig;
        rig.Device->SetMaxParamsCount(limit);
        const int count = limit == 0 ? 20 : 5000;
        for (int channel = 1; channel <= count; ++channel)
            rig.Tag(156, -1, channel);
        rig.Instrument.SetFault(TSpBusInstrument::fSilent);
        rig.Engine.Start();
        const int blocks = rig.Device->ReadBlocks().Count();
        if (limit == 0)
            EXPECT_EQ(blocks, count) << "one tag per block";
        else
            EXPECT_GE(blocks, 2);
        // The sum of the block sizes must give back the number of tags, so a tag dropped or
        // doubled at a split shows up.
        int held = 0;
        for (const TBlock* block : rig.Device->ReadBlocks())
            held += block->Tags().Count();
        EXPECT_EQ(held, count);
        rig.Engine.Pass();
        ASSERT_FALSE(rig.Sent().empty());
        for (const auto& request : rig.Sent())
            EXPECT_LE(request.size(), kSpBusBufferSize);
        rig.Engine.Stop();
    }
}

// ---- reading ----

TEST(SpBusReadTest, WorkedExamplesGoOutAndTheAnswersLandInTheTags)
{
    // Three blocks come out of six tags: 32/0-2, then 60 with 61, then 156. They go out in the
    // order of parameter number, which is why the element request is sent[0] though its tags were
    // added last. Without the period of 2000, 156 would share the block of 60 and 61, and that
    // request would no longer equal kExample1.
    TSpBusDeviceRig rig;
    TSpBusParamTag& date = rig.Tag(60);
    TSpBusParamTag& time = rig.Tag(61);
    TSpBusParamTag& temperature = rig.Tag(156, -1, 1);
    temperature.SetPeriod(TDevice::kMainChannel, 2000); // a block of its own
    TSpBusParamTag& e0 = rig.Tag(32, 0, 1);
    TSpBusParamTag& e1 = rig.Tag(32, 1, 1);
    TSpBusParamTag& e2 = rig.Tag(32, 2, 1);
    rig.Instrument.SetValue(0, 60, -1, "15-12-26");
    rig.Instrument.SetValue(0, 61, -1, "01:02:03");
    rig.Instrument.SetValue(1, 156, -1, "12.5");
    rig.Instrument.SetValue(1, 32, 0, "1");
    rig.Instrument.SetValue(1, 32, 1, "2.25");
    rig.Instrument.SetValue(1, 32, 2, "-3.5");
    rig.Engine.Start();
    EXPECT_EQ(date.Quality(), OPC_QUALITY_UNCERTAIN);
    rig.Engine.Passes(4);

    const auto sent = rig.Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], kExample3) << "elements 0-2 of 032 on channel 1 in one request of count 3";
    EXPECT_EQ(sent[1], kExample1);
    EXPECT_EQ(Text(date), "15-12-26");
    EXPECT_EQ(Text(time), "01:02:03");
    EXPECT_DOUBLE_EQ(temperature.Value().AsDouble(), 12.5);
    EXPECT_EQ(temperature.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(Text(e0), "1");
    EXPECT_DOUBLE_EQ(e1.Value().AsDouble(), 2.25);
    EXPECT_DOUBLE_EQ(e2.Value().AsDouble(), -3.5);
    EXPECT_TRUE(rig.Device->Connected());
    EXPECT_EQ(Counter(*rig.Device, "GoodPackets"), 3u);
    EXPECT_EQ(Counter(*rig.Device, "SentPackets"), 3u);
}

TEST(SpBusReadTest, AddressedFormAndTheSerialNumberRow)
{
    TSpBusDeviceRig rig;
    // SelfID 0 is a real address and selects the addressed form; -1, the rig's setting, selects
    // point-to-point.
    rig.Device->SetSelfID(0);
    rig.Tag(60);
    rig.Tag(61);
    TSpBusParamTag& serial = rig.Tag(-2);
    rig.Instrument.SetValue(0, -2, -1, "00412");
    rig.Engine.Start();
    rig.Engine.Passes(2);
    const auto sent = rig.Sent();
    // The first 14 bytes of kExample2 end before its first parameter group. Only they are
    // compared, because the third tag adds a group and so changes the rest of the frame.
    ASSERT_GE(sent.size(), 1u);
    // -2 sorts first and goes in the same block: its own group comes first.
    const TSpBytes head(kExample2.begin(), kExample2.begin() + 14);
    EXPECT_EQ(TSpBytes(sent[0].begin(), sent[0].begin() + 14), head);
    const TSpBytes serialGroup = Hex("09 30 09 2D 32 0C");
    EXPECT_TRUE(std::search(sent[0].begin(), sent[0].end(), serialGroup.begin(), serialGroup.end()) != sent[0].end());
    EXPECT_EQ(Text(serial), "00412");
}

TEST(SpBusReadTest, APlainAnswerAlsoSetsTheElementTagsOfItsNumber)
{
    // An answer for plain parameter 22 carries no index, and its value goes to the element tag of
    // 22 as well. The element reads 7 after two passes and 8 after the third, when its own block
    // is answered: the later answer wins.
    TSpBusDeviceRig rig;
    TSpBusParamTag& plain = rig.Tag(22);
    TSpBusParamTag& element = rig.Tag(22, 1);
    rig.Instrument.SetValue(0, 22, -1, "7");
    rig.Instrument.SetValue(0, 22, 1, "8");
    rig.Engine.Start();
    rig.Engine.Passes(2); // the plain block's answer is in
    EXPECT_EQ(Text(plain), "7");
    EXPECT_EQ(Text(element), "7");
    rig.Engine.Pass(); // then the element's own block
    EXPECT_EQ(Text(element), "8");
}

TEST(SpBusReadTest, ValueFieldsAndNumberFields)
{
    TSpBusDeviceRig rig;
    TSpBusParamTag& pressure = rig.Tag(154, -1, 1);
    TSpBusParamTag& temperature = rig.Tag(156, -1, 1);
    TSpBusParamTag& name = rig.Tag(99, 2);
    rig.Engine.Start();
    const std::string longText(150, 'x');
    // A unit after the value; a text a double cannot take; a field over 100 characters.
    rig.Instrument.AnswerNextWith(SpFrame(0, 0, 0x03,
                                          SpGroups({{"1", "154"}, {"12.5", "МПа"}, {"1", "156"}, {"abc"}}), true));
    // The hand-set value gives the tag something to lose. "abc" cannot become a double, so 4.0
    // stays and the quality drops to last known, while 154 in the same frame is still taken.
    temperature.SetValue(Variant(4.0));
    rig.Engine.Passes(2);
    EXPECT_DOUBLE_EQ(pressure.Value().AsDouble(), 12.5);
    EXPECT_EQ(pressure.Quality(), OPC_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(temperature.Value().AsDouble(), 4.0) << "the old value stays";
    EXPECT_EQ(temperature.Quality(), OPC_QUALITY_LAST_KNOWN);

    // A header whose numbers are not numbers: logged, read as 0, decoding goes on.
    rig.Instrument.AnswerNextWith(SpFrame(0, 0, 0x14, SpGroups({{"0", "99", "2"}, {longText}}), true));
    rig.Instrument.AnswerNextWith(SpFrame(0, 0, 0x03, SpGroups({{"x", "y"}, {"1"}}), true));
    // 1500 ms is more than the period of 1000 and less than two, so each block is polled once and
    // each queued answer is used once. Hence exactly one log line for the bad channel number and
    // one for the bad parameter number.
    rig.Engine.RunFor(1500, 100); // one poll of each block
    EXPECT_EQ(Text(name), std::string(100, 'x'));
    EXPECT_EQ(rig.Log.Count("Не удалось расшифровать номер канала!"), 1u);
    EXPECT_EQ(rig.Log.Count("Не удалось расшифровать номер параметра"), 1u);
}

TEST(SpBusReadTest, ArrayAnswersWithMoreOrFewerValues)
{
    for (const auto fault : {TSpBusInstrument::fExtraElement, TSpBusInstrument::fFewerElements}) {
        TSpBusDeviceRig rig;
        TSpBusParamTag& e0 = rig.Tag(32, 0, 1);
        TSpBusParamTag& e1 = rig.Tag(32, 1, 1);
        // The instrument holds 5, 6 and 7 while the device asks for two elements. An extra value
        // has no tag and is ignored; when values run short, the tags served first get theirs and
        // the rest stay as they were.
        for (int i = 0; i < 3; ++i)
            rig.Instrument.SetValue(1, 32, i, std::to_string(i + 5));
        rig.Instrument.SetFault(fault);
        rig.Engine.Start();
        rig.Engine.Passes(2);
        EXPECT_EQ(Text(e0), "5");
        if (fault == TSpBusInstrument::fExtraElement) {
            EXPECT_EQ(Text(e1), "6");
        } else {
            EXPECT_EQ(e1.Quality(), OPC_QUALITY_UNCERTAIN) << "left untouched";
        }
    }
}

TEST(SpBusReadTest, AnswersTakenAsGood)
{
    const struct {
        const char* Name;
        TSpBusInstrument::TFault Fault;
        bool Value; // the value arrives
    } cases[] = {
        {"plain", TSpBusInstrument::fNone, true},
        {"FFh in front", TSpBusInstrument::fFFPrefix, true},
        {"a unit after the value", TSpBusInstrument::fUnit, true},
        {"7Fh to a read: good, nothing to decode", TSpBusInstrument::fAcknowledgeRead, false},
    };
    for (const auto& c : cases) {
        TSpBusDeviceRig rig;
        TSpBusParamTag& tag = rig.Tag(156, -1, 1);
        rig.Instrument.SetValue(1, 156, -1, "12.5");
        rig.Instrument.SetFault(c.Fault);
        rig.Engine.Start();
        // A run of 500 ms is shorter than both the period and the time-out of 1000, so one request
        // is expected and a second would be a retry.
        rig.Engine.RunFor(500, 50);
        EXPECT_EQ(rig.Sent().size(), 1u) << c.Name << ": no retries";
        EXPECT_EQ(Counter(*rig.Device, "GoodPackets"), 1u) << c.Name;
        EXPECT_EQ(Counter(*rig.Device, "BadPackets"), 0u) << c.Name;
        if (c.Value) {
            EXPECT_DOUBLE_EQ(tag.Value().AsDouble(), 12.5) << c.Name;
            EXPECT_EQ(tag.Quality(), OPC_QUALITY_GOOD) << c.Name;
        } else {
            // The acknowledgement counts as a good packet but brings no data, so the tag keeps the
            // quality it had at the start.
            EXPECT_EQ(tag.Quality(), OPC_QUALITY_UNCERTAIN) << c.Name;
        }
    }
}

// ---- failures ----

TEST(SpBusFailureTest, RatingsRetriesAndLogLines)
{
    // SelfID is 0 for the answer from another instrument, since the check of the sender needs the
    // addressed form. Sends is 4 throughout: the first try and three repeats. Bad is a lower
    // bound, left at 0 where the fault is rated like silence, as with an unknown function or a
    // lone DLE.
    const struct {
        const char* Name;
        TSpBusInstrument::TFault Fault;
        int SelfID;
        size_t Sends;
        uint16_t Quality; // of the tags of both blocks
        uint16_t OtherBlock;
        const char* Line;
        uint32_t Bad;
    } cases[] = {
        {"silence", TSpBusInstrument::fSilent, -1, 4, OPC_QUALITY_NOT_CONNECTED, OPC_QUALITY_UNCERTAIN, nullptr, 0},
        {"bad CRC", TSpBusInstrument::fBadCRC, -1, 4, OPC_QUALITY_COMM_FAILURE, OPC_QUALITY_COMM_FAILURE,
         "Несовпадение контрольной суммы!", 4},
        {"other instrument", TSpBusInstrument::fOtherSender, 0, 4, OPC_QUALITY_DEVICE_FAILURE, OPC_QUALITY_UNCERTAIN,
         "Пришел ответ от устройства с другим номером (2)", 4},
        {"unknown function", TSpBusInstrument::fUnknownFunction, -1, 4, OPC_QUALITY_NOT_CONNECTED,
         OPC_QUALITY_UNCERTAIN, nullptr, 0},
        {"lone DLE", TSpBusInstrument::fLoneDLE, -1, 4, OPC_QUALITY_NOT_CONNECTED, OPC_QUALITY_UNCERTAIN, nullptr, 0},
    };
    for (const auto& c : cases) {
        TSpBusDeviceRig rig;
        rig.Device->SetSelfID(c.SelfID);
        TSpBusParamTag& first = rig.Tag(60);
        TSpBusParamTag& other = rig.Tag(32, 0, 1);
        rig.Instrument.SetFault(c.Fault);
        rig.Engine.Start();
        // Silence takes a time-out per send; other faults are answered at once.
        rig.Engine.RunFor(c.Fault == TSpBusInstrument::fSilent ? 4500 : 500, 50);
        // The element block goes first and fails; the other one is still waiting or failed too.
        EXPECT_EQ(other.Quality(), c.Quality) << c.Name;
        EXPECT_EQ(rig.Line->Requests().size() >= c.Sends, true) << c.Name;
        size_t firstSends = 0;
        // The requests equal to the first one are counted, because the other block's requests may
        // follow within the run and would inflate the total.
        for (const auto& request : rig.Sent())
            firstSends += request == rig.Sent().front();
        EXPECT_EQ(firstSends, c.Sends) << c.Name << ": TryCount 3 is four sends";
        if (c.Line) {
            EXPECT_GE(rig.Log.Count(c.Line), c.Sends) << c.Name;
        }
        if (c.Quality == OPC_QUALITY_COMM_FAILURE) {
            EXPECT_EQ(first.Quality(), OPC_QUALITY_COMM_FAILURE) << c.Name << ": the loss of the line fails every block";
        }
        EXPECT_GE(Counter(*rig.Device, "BadPackets"), c.Bad) << c.Name;
        EXPECT_FALSE(rig.Device->Connected()) << c.Name;
    }
}

TEST(SpBusFailureTest, AFailedBlockWaitsItsDelayThenGetsOneTry)
{
    // With a time-out of 1000 ms the sends fall near 0, 1000, 2000 and 3000, and the block fails
    // near 4000. The error delay of 1000 then holds it until about 5000, so nothing new is sent by
    // then. By 6500 exactly one more request is out: a repeat would have followed near 6000.
    TSpBusDeviceRig rig;
    rig.Tag(60);
    rig.Instrument.SetFault(TSpBusInstrument::fSilent);
    rig.Engine.Start();
    rig.Engine.RunFor(4200, 50); // four sends of 1000 ms each
    ASSERT_EQ(rig.Sent().size(), 4u);
    rig.Engine.RunFor(800, 50);
    EXPECT_EQ(rig.Sent().size(), 4u) << "not before the delay";
    rig.Engine.RunFor(1500, 50);
    EXPECT_EQ(rig.Sent().size(), 5u) << "one attempt after it";
}

TEST(SpBusFailureTest, LostLineWithAnAnsweringStandbyChannelSwitchesInsteadOfFailing)
{
    TSpBusInstrument standby(1);
    TSpBusDeviceRig rig(&standby);
    rig.Device->SetChanelSwitch(csAuto);
    TSpBusParamTag& tag = rig.Tag(60);
    standby.SetValue(0, 60, -1, Utf8ToAnsi("по резерву")); // the instrument speaks windows-1251
    rig.Instrument.SetFault(TSpBusInstrument::fBadCRC);
    rig.Engine.Start();
    rig.Engine.Passes(2);
    EXPECT_TRUE(SystemTag(*rig.Device, "ResConnected")->Value().AsBoolean()) << "the probe found it";
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return rig.Device->CurrChannel() == TDevice::kReserveChannel; }, 200));
    EXPECT_NE(tag.Quality(), OPC_QUALITY_COMM_FAILURE) << "no quality change on the switch";
    // The clock moves inside the condition, 100 ms for each check, since passes alone do not make
    // a waiting block due.
    ASSERT_TRUE(rig.Engine.PassUntil(
        [&] {
            rig.Engine.Advance(100);
            return Text(tag) == "по резерву";
        },
        50));
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_GOOD);
}

// A cut cable: the main line falls silent while the standby answers. After
// the block's tries the device moves to the standby with the engine's log
// line, and the probe brings it back once the main line answers again.
TEST(SpBusFailureTest, ASilentLineHandsOverToTheStandbyAndTheProbeBringsItBack)
{
    TTwoLines lines(csAutoBack);
    TSpBusDeviceRig& rig = lines.Rig;
    TSpBusParamTag& tag = *lines.Tag;
    ASSERT_EQ(Text(tag), "main");
    ASSERT_TRUE(SystemTag(*rig.Device, "ResConnected")->Value().AsBoolean()) << "the probe found it";

    rig.Instrument.SetFault(TSpBusInstrument::fSilent);
    // Cleared here so that the count below starts with the fault; Sent() looks at the main line
    // only, so requests on the standby do not disturb it.
    rig.Line->ClearRequests();
    ASSERT_TRUE(rig.Engine.RunUntil([&] { return rig.Device->CurrChannel() == TDevice::kReserveChannel; }, 15000));
    EXPECT_EQ(rig.Sent().size(), 4u) << "TryCount 3: four unanswered sends, then the switch";
    ASSERT_TRUE(rig.Engine.RunUntil([&] { return Text(tag) == "standby"; }, 3000));
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(rig.Log.Count("Устройство SPT - смена канала связи"), 1u);

    rig.Instrument.SetFault(TSpBusInstrument::fNone);
    ASSERT_TRUE(rig.Engine.RunUntil([&] { return rig.Device->CurrChannel() == TDevice::kMainChannel; }, 15000));
    EXPECT_TRUE(rig.Engine.RunUntil([&] { return Text(tag) == "main"; }, 3000));
    EXPECT_EQ(rig.Log.Count("Устройство SPT - смена канала связи"), 2u);
}

TEST(SpBusFailureTest, ASingleLateAnswerDoesNotSwitch)
{
    TTwoLines lines(csAuto);
    TSpBusDeviceRig& rig = lines.Rig;
    TSpBusParamTag& tag = *lines.Tag;
    ASSERT_EQ(Text(tag), "main");
    // The next request is answered 1500 ms later, past the 1000 ms time-out.
    const TSpBytes request = rig.Sent().front();
    // The order of these steps matters. The late answer is made while the instrument still holds
    // "main", then the prompt answer is replaced by nothing, and only then does the value become
    // "again". A tag reading "again" was therefore filled by the answer to a repeat and not by the
    // late frame.
    const TSpBytes late = rig.Instrument.Answer(request);
    rig.Instrument.AnswerNextWith({});
    rig.Line->ReplyOnce(request, late, 1500);
    rig.Instrument.SetValue(0, 60, -1, "again");
    rig.Engine.RunFor(10000, 100);
    EXPECT_EQ(rig.Device->CurrChannel(), TDevice::kMainChannel);
    EXPECT_TRUE(SystemTag(*rig.Device, "MainConnected")->Value().AsBoolean());
    EXPECT_EQ(Text(tag), "again") << "the repeat was answered";
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(rig.Log.Count("смена канала связи"), 0u);
}

// Both lines silent: the device stays where it is, lost, and says so once;
// it does not move back and forth between two dead lines.
TEST(SpBusFailureTest, BothLinesSilentLeaveTheDeviceLostWhereItIs)
{
    // The expected channel is whichever the device was on when the second line died. With both
    // silenced together it stays on the main line with 0 switches; if it had already moved, it
    // stays on the standby with 1.
    for (const bool standbyFirst : {false, true}) {
        TTwoLines lines(csAutoBack);
        TSpBusDeviceRig& rig = lines.Rig;
        const TSpBusParamTag& tag = *lines.Tag;
        ASSERT_TRUE(rig.Device->Connected());
        rig.Instrument.SetFault(TSpBusInstrument::fSilent);
        int expected = TDevice::kMainChannel;
        size_t switches = 0;
        if (standbyFirst) {
            // The standby falls silent only once the device has moved to it.
            ASSERT_TRUE(
                rig.Engine.RunUntil([&] { return rig.Device->CurrChannel() == TDevice::kReserveChannel; }, 15000));
            expected = TDevice::kReserveChannel;
            switches = 1;
        }
        lines.Standby.SetFault(TSpBusInstrument::fSilent);
        rig.Engine.RunFor(60000, 100);
        EXPECT_EQ(rig.Device->CurrChannel(), expected) << standbyFirst;
        EXPECT_FALSE(rig.Device->Connected()) << standbyFirst;
        EXPECT_EQ(tag.Quality(), OPC_QUALITY_NOT_CONNECTED) << standbyFirst << ": silence keeps its rating";
        EXPECT_EQ(rig.Log.Count("Устройство \"SPT\" не отвечает."), 1u) << standbyFirst;
        EXPECT_EQ(rig.Log.Count("смена канала связи"), switches) << standbyFirst << ": no flapping";
    }
}

// ---- writes ----

TEST(SpBusWriteTest, WritesOfParametersAndElements)
{
    TSpBusDeviceRig rig;
    TSpBusParamTag& interval = rig.Tag(20);
    TSpBusParamTag& element = rig.Tag(22, 1);
    TSpBusParamTag& saturation = rig.Tag(104, -1, 2);
    rig.Engine.Start();
    rig.Engine.Passes(3);
    rig.Line->ClearRequests();

    auto task = rig.Engine.Write(interval, Variant(12.5));
    // Ready means finished, not successful, so the error code is checked each time. A finished
    // write leaves no block behind in WriteBlocks().
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    ASSERT_FALSE(rig.Sent().empty());
    EXPECT_EQ(rig.Sent().front(), kExample4);
    EXPECT_EQ(rig.Instrument.Value(0, 20), "12.5");
    EXPECT_EQ(rig.Device->WriteBlocks().Count(), 0);

    auto second = rig.Engine.Write(element, Variant(std::string("Пуск")));
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return second->Ready(); }));
    EXPECT_EQ(second->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(rig.Instrument.Value(0, 22, 1), "\xCF\xF3\xF1\xEA") << "sent in windows-1251";
    // Elements are written with function 14h, plain parameters with 03h.
    EXPECT_EQ(rig.Instrument.Seen().back().Function, 0x14);

    // A double goes as its text with a decimal point.
    ASSERT_EQ(saturation.vType(), VT_R8);
    auto third = rig.Engine.Write(saturation, Variant(0.125));
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return third->Ready(); }));
    EXPECT_EQ(third->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(rig.Instrument.Value(2, 104), "0.125");
}

TEST(SpBusWriteTest, RefusedAndFailedWrites)
{
    // Tab and form feed divide the fields and groups of a frame, so a text that holds one is
    // refused before anything is sent: 0 sends and one log line. The other two rows reach the
    // line, use up four sends and then fail.
    const struct {
        const char* Name;
        Variant Value;
        TSpBusInstrument::TFault Fault;
        size_t Sends;
    } cases[] = {
        {"a tab in the text", Variant(std::string("1\t2")), TSpBusInstrument::fNone, 0},
        {"a form feed in the text", Variant(std::string("1\f2")), TSpBusInstrument::fNone, 0},
        {"no acknowledgement ever", Variant(1.5), TSpBusInstrument::fUnknownFunction, 4},
        {"silence", Variant(1.5), TSpBusInstrument::fSilent, 4},
    };
    for (const auto& c : cases) {
        TSpBusDeviceRig rig;
        TSpBusParamTag& tag = rig.Tag(20);
        rig.Engine.Start();
        rig.Engine.Passes(3);
        rig.Instrument.SetFault(c.Fault);
        rig.Line->ClearRequests();
        rig.Engine.Advance(100000); // the read block waits its period after the write
        auto task = rig.Engine.Write(tag, c.Value);
        for (int i = 0; i < 400 && !task->Ready(); ++i) {
            rig.Engine.Pass();
            rig.Engine.Advance(20);
        }
        ASSERT_TRUE(task->Ready()) << c.Name;
        EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL) << c.Name;
        size_t writes = 0;
        // The instrument has seen the reads too; function 03h picks out the writes of plain
        // parameters.
        for (const auto& seen : rig.Instrument.Seen())
            writes += seen.Function == 0x03;
        EXPECT_EQ(writes, c.Sends) << c.Name;
        if (c.Sends == 0) {
            EXPECT_EQ(rig.Log.Count("запись в тег"), 1u) << c.Name;
        }
    }
}

TEST(SpBusWriteTest, NoWriteGoesOutWhilePollingIsOffConnectedOrNot)
{
    // The write must end with E_FAIL in both states; otherwise the client would wait until polling
    // is switched on again.
    for (const bool answering : {true, false}) {
        TSpBusDeviceRig rig;
        TSpBusParamTag& tag = rig.Tag(20);
        if (!answering)
            rig.Instrument.SetFault(TSpBusInstrument::fSilent);
        rig.Engine.Start();
        rig.Engine.Passes(3);
        EXPECT_EQ(rig.Device->Connected(), answering);
        Command(*rig.Device, "Enable", Variant(false));
        rig.Engine.Pass();
        auto task = rig.Engine.Write(tag, Variant(3.0));
        rig.Engine.RunFor(5000, 100);
        EXPECT_TRUE(task->Ready()) << answering;
        if (task->Ready()) {
            EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
        }
        for (const auto& seen : rig.Instrument.Seen())
            EXPECT_NE(seen.Function, 0x03) << "no write went out";
        if (answering) {
            EXPECT_EQ(tag.Quality(), OPC_QUALITY_UNCERTAIN);
        }
    }
}

TEST(SpBusWriteTest, TheLineLostDuringAWriteEndsItWithFailure)
{
    TSpBusDeviceRig rig;
    TSpBusParamTag& tag = rig.Tag(20);
    rig.Engine.Start();
    rig.Engine.Passes(3);
    // The channel drops the line when it meets exactly this request, so the write has to be 12.5
    // to parameter 20 in point-to-point form. The later write of 13.5 makes a different frame and
    // cannot trigger it again.
    rig.Line->LoseLineOn(kExample4);
    auto task = rig.Engine.Write(tag, Variant(12.5));
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(rig.Device->WriteBlocks().Count(), 0);
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_NOT_CONNECTED);

    // The line comes back: the device reads again, and a new write goes through.
    rig.Line->SetLineUp(true);
    rig.Engine.RunFor(3000, 100);
    auto again = rig.Engine.Write(tag, Variant(13.5));
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return again->Ready(); }));
    EXPECT_EQ(again->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(rig.Instrument.Value(0, 20), "13.5");
}

TEST(SpBusWriteTest, StartStopStartWithAWriteInFlight)
{
    TSpBusDeviceRig rig;
    TSpBusParamTag& tag = rig.Tag(20);
    rig.Tag(32, 0, 1);
    rig.Instrument.SetFault(TSpBusInstrument::fSilent);
    rig.Engine.Start();
    rig.Engine.Pass();
    auto task = rig.Engine.Write(tag, Variant(1.0));
    rig.Engine.Passes(3);
    // Stopping ends a write in flight with E_FAIL, so nobody is left waiting on the task, and
    // removes the read blocks. Start builds them anew from the tags: one for 20 and one for
    // element 32/0.
    rig.Engine.Stop();
    EXPECT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(rig.Device->ReadBlocks().Count(), 0);
    rig.Instrument.SetFault(TSpBusInstrument::fNone);
    rig.Engine.Start();
    EXPECT_EQ(rig.Device->ReadBlocks().Count(), 2);
    auto second = rig.Engine.Write(tag, Variant(2.0));
    ASSERT_TRUE(rig.Engine.PassUntil([&] {
        rig.Engine.Advance(100);
        return second->Ready();
    }));
    EXPECT_EQ(second->GetWriteTask(0)->Error, S_OK);
}

// ---- command tags ----

TEST(SpBusCommandTest, ResetEnableAndSelfID)
{
    TSpBusDeviceRig rig;
    rig.Device->SetSelfID(0);
    TSpBusParamTag& date = rig.Tag(60);
    rig.Tag(61);
    rig.Engine.Start();
    rig.Engine.Passes(2);
    ASSERT_EQ(Counter(*rig.Device, "GoodPackets"), 1u);

    // The command is followed over two passes: after the first the counters are zero, and by the
    // end of the second the command tag is false again, ready for another reset.
    Command(*rig.Device, "Reset", Variant(true));
    rig.Engine.Pass();
    EXPECT_EQ(Counter(*rig.Device, "GoodPackets"), 0u);
    EXPECT_EQ(Counter(*rig.Device, "SentPackets"), 0u);
    rig.Engine.Pass();
    EXPECT_FALSE(SystemTag(*rig.Device, "Reset")->Value().AsBoolean());

    // SelfID -1 at run time: the next request is point-to-point; the setting stays.
    Command(*rig.Device, "SelfID", Variant(-1));
    // The clear drops the addressed requests sent before, and one period is then let pass so that
    // the block is due. SelfID() still returns 0: the command changes the form of the requests but
    // not the setting, which is why the restart at the end goes back to addressed frames.
    rig.Line->ClearRequests();
    rig.Engine.Advance(1000);
    rig.Engine.Passes(2);
    ASSERT_FALSE(rig.Sent().empty());
    EXPECT_EQ(rig.Sent().front(), kExample1);
    EXPECT_EQ(rig.Device->SelfID(), 0);
    EXPECT_EQ(date.Quality(), OPC_QUALITY_GOOD);

    // Enable false on a connected device: values uncertain, nothing polled.
    Command(*rig.Device, "Enable", Variant(false));
    rig.Engine.Pass();
    // Cleared after the pass that carries out the command, so what follows is judged on requests
    // made with polling off; the 3000 ms below would be three periods.
    rig.Line->ClearRequests();
    EXPECT_EQ(date.Quality(), OPC_QUALITY_UNCERTAIN);
    rig.Engine.RunFor(3000, 100);
    EXPECT_TRUE(rig.Sent().empty());
    Command(*rig.Device, "Enable", Variant(true));
    rig.Engine.Passes(3);
    EXPECT_FALSE(rig.Sent().empty());
    EXPECT_EQ(date.Quality(), OPC_QUALITY_GOOD);

    // Start restores the tags from the settings.
    rig.Engine.Stop();
    rig.Line->ClearRequests();
    rig.Engine.Start();
    rig.Engine.Pass();
    ASSERT_FALSE(rig.Sent().empty());
    // The fourth byte tells the forms apart: kExample2, addressed, has 00 there and kExample1,
    // point-to-point, has 1F.
    EXPECT_EQ(rig.Sent().front()[3], 0x00) << "addressed again, SAD 0";
}

TEST(SpBusCommandTest, ADeviceWithoutTagsSendsNothingAndIsConnected)
{
    TSpBusDeviceRig rig;
    rig.Engine.Start();
    // 2000 ms go by without a request: read blocks are built from tags, and with none there is
    // nothing to send.
    rig.Engine.RunFor(2000, 100);
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_EQ(rig.Device->ReadBlocks().Count(), 0);
}

} // namespace quarn
