// The Omni flow computer on a scripted RTU line: its point map, the read
// blocks it makes from the tags, point and Modicon requests, the answer
// step, composed writes, the probe of the reserve line, its file and CSV forms.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/omni/OmniDevice.h"
#include "foundation/Xml.h"
#include "platform/FileSystem.h"
#include "platform/com/HResult.h"
#include "platform/opc/OpcConstants.h"
#include "tests/drivers/modbus/ModbusDeviceRig.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace quarn {

namespace {

using test::Concat;
using test::RTUBits;
using test::RTUException;
using test::RTUFrame;
using test::RTURead;
using test::RTURegisters;
using test::TBytes;
using test::Word;

// Copies the bytes with memcpy, because reading a float through an integer pointer is undefined
// behaviour in C++. 1.5f gives 0x3FC00000.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// A float as the device sends it in point mode: high word first.
std::vector<uint16_t> FloatWords(float value)
{
    // The second cast keeps just the low 16 bits: 1.5f becomes {0x3FC0, 0x0000}. Tests for Modicon
    // mode take the two words in the opposite order, [1] before [0].
    return {static_cast<uint16_t>(FloatBits(value) >> 16), static_cast<uint16_t>(FloatBits(value))};
}

// Builds a function 16 request. The quantity is passed apart from the values because the two
// differ in point mode: two floats are quantity 2 but four registers.
TBytes RTUWriteRegisters(uint16_t address, uint16_t quantity, const std::vector<uint16_t>& values)
{
    TBytes body = Concat(Concat({1, 16}, Word(address)), Word(quantity));
    // The byte count follows the registers actually carried, not the quantity: four values give 8
    // even when the quantity field says 2.
    body.push_back(static_cast<uint8_t>(values.size() * 2));
    for (uint16_t value : values)
        body = Concat(body, Word(value));
    return RTUFrame(body);
}

// Functions 5 and 6 are answered with a copy of the request, so this builds both sides of the
// exchange. With function 16 it builds the answer alone, where the last word is the quantity
// written.
TBytes RTUWriteEcho(uint8_t function, uint16_t address, uint16_t value)
{
    return RTUFrame(Concat(Concat({1, function}, Word(address)), Word(value)));
}

// A fresh engine with two serial lines and one Omni device on the first. Engine is declared ahead
// of the references because members are initialised in declaration order and the others are made
// by it.
struct TOmniRig {
    test::TEngineFixture Engine;
    test::TScriptedChannel& Line;
    test::TScriptedChannel& Reserve;
    TOmniDevice& Device;
    TGroup* Values = nullptr;

    // The comma expression registers the driver before the first channel or device is created,
    // while still initialising a reference member.
    TOmniRig()
        : Line((RegisterModbusDriver(), Engine.AddChannel("COM1", ctSerial))),
          Reserve(Engine.AddChannel("COM2", ctSerial)),
          Device(Engine.AddDevice<TOmniDevice>("Omni", &Line))
    {
        Values = new TGroup;
        Values->SetName("Values");
        Device.Groups().Add(Values);
        // Keeps a write from being followed by a read of its own, so a test sees just the traffic
        // it asks for. The write poll test turns this back on.
        Device.SetPollAfterWrite(false);
    }

    // Makes a tag the way the point map dictates: type and register count come from the point, and
    // defaultType matters just where the range sets no type. Point 7001 becomes VT_R4 although the
    // default is VT_UI2. A test that wants another type or size must set it on the returned tag.
    TEnronTag& AddTag(const std::string& name, uint16_t point, VARTYPE defaultType = VT_UI2,
                      TTagAccessType access = atFull)
    {
        auto* tag = new TEnronTag;
        tag->SetName(name);
        tag->SetGroup(Values);
        tag->SetvType(TOmniDevice::TypeByAddress(point, defaultType));
        tag->SetRegsCount(TOmniDevice::RegsByAddress(point, tag->RegsCount()));
        // Both bounds count as coils here, so point 1000 gets msRC although it lies in no range of
        // the device.
        tag->SetSpaceType(point >= 1000 && point <= 3000 ? msRC : msRHR);
        tag->SetAddr(point);
        tag->SetWriteAddr(point);
        tag->SetAccessType(access);
        tag->SetPeriod(0, 1000);
        Device.AddTag(tag);
        return *tag;
    }

    // The cast is unchecked, so the index must be below ReadBlocks().Count(); tests assert the
    // count first.
    TEnronBlock& Block(int index) { return *static_cast<TEnronBlock*>(Device.ReadBlocks().GetItem(index)); }
    // A name that is not found gives UINT32_MAX, so a misspelt counter fails its comparison
    // instead of passing as 0.
    uint32_t Counter(const std::string& name)
    {
        for (int i = 0; i < Device.SystemTags().Count(); ++i)
            if (Device.SystemTags().GetItem(i)->Name() == name)
                return static_cast<uint32_t>(Device.SystemTags().GetItem(i)->Value().AsUInt64());
        return UINT32_MAX;
    }
    // Queues one task with all the values and runs the engine until it is ready, for at most 80
    // passes. Results keep the order of the list, so GetWriteTask(i) belongs to the i-th pair. The
    // caller owns the task.
    std::unique_ptr<TDeviceWriteTask> Write(const std::vector<std::pair<TTag*, Variant>>& values)
    {
        auto task = std::make_unique<TDeviceWriteTask>();
        for (const auto& [tag, value] : values) {
            tag->SetWriteValue(value);
            task->AddTag(tag, 0);
        }
        // The device gets a plain pointer, so the task has to stay alive until it is ready.
        Device.AddWriteTask(task.get());
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(Engine.PassUntil([&] { return task->Ready(); }, 80));
        return task;
    }
    // Picks out writes by the function code in byte 1, after the unit number: reads use 1 to 4,
    // the writes here 5, 6 and 16.
    std::vector<TBytes> Writes() const
    {
        std::vector<TBytes> writes;
        for (const TBytes& request : Line.Requests())
            if (request[1] >= 5)
                writes.push_back(request);
        return writes;
    }
};

// Log stands before Rig, so capture begins before the rig is built and ends after it is destroyed.
class OmniDevice : public ::testing::Test {
protected:
    test::TAppLogCapture Log;
    TOmniRig Rig;
};

// Within a range the image address moves by the point's size. Floats start at 7001 in image
// register 12001, so 8999 lands on 12001 + 1998 * 2 = 15997; text point 4002 lies one step of four
// registers past 4001, at 4005.
TEST(OmniPointMap, PointsMapOntoTheImageThroughTheirRanges)
{
    test::TEngineFixture engine;
    auto& omni = engine.AddDevice<TOmniDevice>("Omni");
    struct Case {
        uint16_t Point, Image, Size;
        VARTYPE Type;
    } cases[] = {
        {1, 1, 1, VT_EMPTY},      {200, 200, 1, VT_EMPTY},   {1500, 1500, 1, VT_BOOL}, {3005, 3005, 1, VT_UI2},
        {4002, 4005, 4, VT_BSTR}, {5003, 8005, 2, VT_UI4},   {7001, 12001, 2, VT_R4},  {8999, 15997, 2, VT_R4},
        {13001, 16001, 1, VT_UI2}, {14002, 17009, 8, VT_BSTR}, {15001, 21001, 2, VT_UI4}, {18999, 26997, 2, VT_R4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(omni.ImageAddress(c.Point), c.Image) << c.Point;
        EXPECT_EQ(omni.PointSizeOf(c.Point), c.Size) << c.Point;
        // VT_EMPTY is passed as the default, so a row that expects VT_EMPTY shows a range with no
        // type of its own.
        EXPECT_EQ(TOmniDevice::TypeByAddress(c.Point, VT_EMPTY), c.Type) << c.Point;
        EXPECT_NE(omni.FindSpace(c.Point), nullptr) << c.Point;
    }
    for (uint16_t outside : {0, 1000, 14501, 9001, 65535})
        EXPECT_EQ(omni.FindSpace(outside), nullptr) << outside;
    EXPECT_EQ(TOmniDevice::TypeByAddress(14501, VT_I4), VT_BSTR); // typed, yet in no range
    // Text ranges override the count passed in: 1 becomes 4 or 8.
    EXPECT_EQ(TOmniDevice::RegsByAddress(4001, 1), 4);
    EXPECT_EQ(TOmniDevice::RegsByAddress(14001, 1), 8);
    EXPECT_EQ(TOmniDevice::RegsByAddress(7001, 2), 2);

    // The last point is 5001 + 1000 - 1 = 6000, still inside the range; one point more would be
    // 6001.
    EXPECT_TRUE(omni.FitsOneSpace(5001, 1000));
    EXPECT_FALSE(omni.FitsOneSpace(5001, 1001)); // runs into the next range
    EXPECT_FALSE(omni.FitsOneSpace(990, 20));    // starts in no range
    EXPECT_FALSE(omni.FitsOneSpace(3001, 0));

    // A tag covers all its points; write-only tags count too.
    TOmniRig rig;
    auto& name = rig.AddTag("Name", 4001, VT_UI2, atWrite); // text of four registers: one point
    auto& pair = rig.AddTag("Pair", 3010);
    // Set after AddTag, which has just derived VT_UI2 and one register from point 3010. Two
    // registers in a range of one-register points make the tag cover 3010 and 3011.
    pair.SetvType(VT_UI4);
    pair.SetRegsCount(2); // two points of one register
    EXPECT_EQ(rig.Device.FindReadableTag(4001, msRHR), &name);
    EXPECT_EQ(rig.Device.FindReadableTag(4002, msRHR), nullptr);
    EXPECT_EQ(rig.Device.FindReadableTag(3011, msRHR), &pair);
    EXPECT_EQ(rig.Device.FindReadableTag(3012, msRHR), nullptr);
    // The address alone is not enough; the register space has to match too.
    EXPECT_EQ(rig.Device.FindReadableTag(3010, msRC), nullptr);
    EXPECT_EQ(omni.Spaces().Count(), 12);
    // The valid indexes are 0 to 11. Outside them the list answers null instead of failing.
    EXPECT_EQ(omni.Spaces().GetItem(12), nullptr);
    EXPECT_EQ(omni.Spaces().GetItem(-1), nullptr);

    TEnronTag text;
    text.SetvType(VT_BSTR);
    text.SetAddr(14001);
    text.SetRegsCount(8);
    // The step is counted in points: eight registers at eight per point make one, so 14001 leads
    // to 14002. A point in no range has no size to step by, and its own address comes back.
    EXPECT_EQ(omni.GetNextAddress(text), 14002);
    text.SetAddr(14501);
    EXPECT_EQ(omni.GetNextAddress(text), 14501);
}

// Two neighbouring floats must share one request. Modicon mode asks for 7001 - 1 = 7000 and 2
// points * 2 registers = 4, where point mode asks for 7001 and 2.
TEST_F(OmniDevice, AdjacentFloatsReadAsOneRequestInBothModes)
{
    struct Case {
        bool Modicon;
        TBytes Request;
        std::vector<uint16_t> Answer;
    } cases[] = {
        // Point mode: quantity in points, high word first; Modicon: registers from 0, low word first.
        {false, RTURead(1, 3, 7001, 2), {FloatWords(1.5f)[0], FloatWords(1.5f)[1], FloatWords(-2.0f)[0], FloatWords(-2.0f)[1]}},
        {true, RTURead(1, 3, 7000, 4), {FloatWords(1.5f)[1], FloatWords(1.5f)[0], FloatWords(-2.0f)[1], FloatWords(-2.0f)[0]}},
    };
    for (const Case& c : cases) {
        TOmniRig rig;
        rig.Device.SetModicon(c.Modicon);
        auto& a = rig.AddTag("A", 7001);
        auto& b = rig.AddTag("B", 7002);
        // The reply is tied to the exact request bytes, so the tags turn good just when address,
        // quantity and checksum are as expected.
        rig.Line.SetReply(c.Request, RTURegisters(1, 3, c.Answer));
        rig.Engine.Start();
        ASSERT_EQ(rig.Device.ReadBlocks().Count(), 1);
        EXPECT_EQ(rig.Block(0).Count(), 2);
        EXPECT_EQ(rig.Block(0).PointSize(), 2);
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return b.Quality() == OPC_QUALITY_GOOD; }, 20)) << c.Modicon;
        EXPECT_EQ(a.Value(), Variant(1.5f)) << c.Modicon;
        EXPECT_EQ(b.Value(), Variant(-2.0f)) << c.Modicon;
        // The image keeps the words in the order they arrived in both modes, so the word order is
        // resolved when a tag's value is made. 12004 is the second register of point 7002.
        EXPECT_EQ(rig.Device.ModbusSpace().WordFromSpace(12001, msRHR, mf_10), c.Answer[0]);
        EXPECT_EQ(rig.Device.ModbusSpace().WordFromSpace(12004, msRHR, mf_10), c.Answer[3]);
        EXPECT_EQ(rig.Line.Requests().at(0), c.Request);
        EXPECT_TRUE(rig.Device.Connected());
    }
}

TEST_F(OmniDevice, BlocksGrowWithinOneRangeAndTheirLimits)
{
    // 64 floats need 128 registers, more than the 125 one read may carry. 62 points use 124 of
    // them, and the last two go into a block that starts at 7001 + 62 = 7063.
    for (int i = 0; i < 64; ++i)
        Rig.AddTag("R" + std::to_string(i), static_cast<uint16_t>(7001 + i));
    Rig.AddTag("Last", 8999);   // another block: too far for either
    Rig.AddTag("Coil", 1500);   // coils read apart
    Rig.AddTag("Next", 13001);  // in the next range
    Rig.AddTag("Before", 13000, VT_UI2, atWrite); // write-only: no block
    Rig.Device.BuildBlocks();
    ASSERT_EQ(Rig.Device.ReadBlocks().Count(), 5);
    EXPECT_EQ(Rig.Block(0).StartReg(), 7001);
    EXPECT_EQ(Rig.Block(0).Count(), 62); // 125 / 2 points
    EXPECT_EQ(Rig.Block(1).StartReg(), 7063);
    EXPECT_EQ(Rig.Block(1).Count(), 2);
    EXPECT_EQ(Rig.Block(2).StartReg(), 8999);
    // Command 1 reads coils, so the coil cannot share a block with holding registers.
    EXPECT_EQ(Rig.Block(3).Cmd(), 1);
    EXPECT_EQ(Rig.Block(4).StartReg(), 13001);
    EXPECT_EQ(Rig.Block(4).PointSize(), 1);

    // A tag that ends where a block starts moves the block's start back.
    TOmniRig rig;
    // The later point is added first, so the block starts at 3010 and has to grow downwards. The
    // four points between the tags are read along with them: 3005 to 3010 makes six.
    rig.AddTag("Late", 3010);
    rig.AddTag("Early", 3005);
    rig.Device.BuildBlocks();
    ASSERT_EQ(rig.Device.ReadBlocks().Count(), 1);
    EXPECT_EQ(rig.Block(0).StartReg(), 3005);
    EXPECT_EQ(rig.Block(0).Count(), 6);
}

// In the low ranges a block does not follow its tags: it starts at the first point of the range
// and asks for quantity 1, and the answer is the whole packet. Tags 20 and 100 therefore share
// block 1, while 300 belongs to the packet at 201.
TEST_F(OmniDevice, PointModeReadsTheLowRangesAsPackets)
{
    auto& low = Rig.AddTag("Low", 100);
    auto& other = Rig.AddTag("Other", 20);
    auto& mid = Rig.AddTag("Mid", 300);
    Rig.Device.BuildBlocks();
    ASSERT_EQ(Rig.Device.ReadBlocks().Count(), 2);
    EXPECT_EQ(Rig.Block(0).StartReg(), 1);
    EXPECT_EQ(Rig.Block(0).Count(), 1);
    EXPECT_EQ(Rig.Block(0).Tags().Count(), 2);
    EXPECT_EQ(Rig.Block(1).StartReg(), 201);

    // The packet carries the range's registers from its first point.
    std::vector<uint16_t> packet(100, 0);
    // The index is the point less the range's first point: 100 - 1 = 99, and 20 - 1 = 19 below.
    packet[99] = 0x1234;
    packet[19] = 7;
    Rig.Line.SetReply(RTURead(1, 3, 1, 1), RTURegisters(1, 3, packet));
    // Point 300 is at index 300 - 201 = 99, within the 125 registers. All hold 9, so this part
    // does not depend on the exact offset.
    Rig.Line.SetReply(RTURead(1, 3, 201, 1), RTURegisters(1, 3, std::vector<uint16_t>(125, 9)));
    Rig.Engine.Start();
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return low.Quality() == OPC_QUALITY_GOOD; }, 20));
    EXPECT_EQ(low.Value(), Variant(static_cast<unsigned short>(0x1234)));
    EXPECT_EQ(other.Value(), Variant(static_cast<unsigned short>(7)));
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return mid.Quality() == OPC_QUALITY_GOOD; }, 20));
    EXPECT_EQ(mid.Value(), Variant(static_cast<unsigned short>(9)));
}

// Such tags must not disturb the rest: the good tag still gets its block and its value, the others
// get a configuration error, and writes to them fail without reaching the line.
TEST_F(OmniDevice, PointsInNoRangeAreLeftOutWithAConfigurationError)
{
    auto& good = Rig.AddTag("Good", 3001);
    std::vector<TEnronTag*> outside = {&Rig.AddTag("Zero", 0), &Rig.AddTag("Gap", 1000, VT_UI2),
                                       &Rig.AddTag("Text", 14501)};
    // AddTag has made point 1000 a coil; this tests it as a holding register.
    outside[1]->SetSpaceType(msRHR);
    Rig.Line.SetReply(RTURead(1, 3, 3001, 1), RTURegisters(1, 3, {5}));
    Rig.Engine.Start();
    ASSERT_EQ(Rig.Device.ReadBlocks().Count(), 1);
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return good.Quality() == OPC_QUALITY_GOOD; }, 20));
    // More passes give the error a chance to be logged again; the count of 1 below shows that it
    // is reported once per tag.
    Rig.Engine.Passes(3);
    for (TEnronTag* tag : outside) {
        EXPECT_EQ(tag->Quality(), OPC_QUALITY_CONFIG_ERROR) << tag->Name();
        EXPECT_EQ(Log.Count("тег \"" + std::string(tag->Name()) + "\": точка"), 1u) << tag->Name();
    }
    auto task = Rig.Write({{outside[0], Variant(1)}, {outside[1], Variant(1)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(task->GetWriteTask(1)->Error, E_FAIL);
    EXPECT_TRUE(Rig.Writes().empty());
}

// An exception is a final answer and is sent once, while the other faults use up the retries. A
// whole frame with the wrong unit or function gives device failure; a damaged frame or one of
// impossible length gives communication failure.
TEST_F(OmniDevice, AnswerFaultsGiveTheirQualitiesAndLines)
{
    struct Case {
        const char* Name;
        TBytes Answer;
        uint16_t Quality;
        uint32_t Sent; // the try count is 3: a fault retried sends four times
        const char* Line;
    } cases[] = {
        {"exception", RTUException(1, 3, 2), OPC_QUALITY_DEVICE_FAILURE, 1, nullptr},
        {"other unit", RTURegisters(12, 3, {1}), OPC_QUALITY_DEVICE_FAILURE, 4, "Пришел ответ от устройства с другим номером"},
        {"other function", RTURegisters(1, 4, {1}), OPC_QUALITY_DEVICE_FAILURE, 4, "Несовпадение команд в запросе и ответе"},
        {"crc", [] { TBytes b = RTURegisters(1, 3, {1}); b.back() ^= 1; return b; }(), OPC_QUALITY_COMM_FAILURE, 4, "Несовпадение контрольной суммы!"},
        {"byte count past the frame", RTUFrame({1, 3, 4, 0, 1}), OPC_QUALITY_COMM_FAILURE, 4, nullptr},
        {"past the range", RTURegisters(1, 3, std::vector<uint16_t>(3, 0)), OPC_QUALITY_COMM_FAILURE, 4, nullptr},
    };
    for (const Case& c : cases) {
        // A capture for each case, so that lines logged by an earlier case are not counted.
        test::TAppLogCapture log;
        TOmniRig rig;
        // The read asks for one point, but the last case answers with three registers. They would
        // cover 3999, 4000 and 4001, and 4001 belongs to the next range, so the answer is refused.
        auto& tag = rig.AddTag("T", 3999); // two registers left in its range
        rig.Line.SetReply(RTURead(1, 3, 3999, 1), c.Answer);
        rig.Engine.Start();
        // A tag is uncertain until its first poll has ended, retries included, so leaving that
        // state marks the final result.
        ASSERT_TRUE(rig.Engine.PassUntil([&] { return tag.Quality() != OPC_QUALITY_UNCERTAIN; }, 40)) << c.Name;
        EXPECT_EQ(tag.Quality(), c.Quality) << c.Name;
        EXPECT_EQ(rig.Counter("SentPackets"), c.Sent) << c.Name;
        // The counter goes up for each failed try, not once per poll, and an exception counts as
        // bad too.
        EXPECT_EQ(rig.Counter("BadPackets"), c.Sent) << c.Name;
        EXPECT_EQ(rig.Counter("GoodPackets"), 0u) << c.Name;
        // A case without a line of its own must log nothing under the device's name.
        const size_t lines = c.Line ? log.Count(c.Line) : log.Count("Устройство: Omni");
        EXPECT_EQ(lines, c.Line ? c.Sent : 0u) << c.Name;
    }
}

// Six tags in one task become four requests. A lone register uses function 6 and a lone coil
// function 5, while neighbours of the same kind join in a function 16 request. 3005 and 3010 are
// not joined, since that would write the points between them.
TEST_F(OmniDevice, WritesComposeAdjacentPointsIntoOneRequest)
{
    auto& single = Rig.AddTag("Single", 3005, VT_UI2, atWrite);
    auto& a = Rig.AddTag("A", 3010, VT_UI2, atWrite);
    auto& b = Rig.AddTag("B", 3011, VT_UI2, atWrite);
    auto& f1 = Rig.AddTag("F1", 7001, VT_R4, atWrite);
    auto& f2 = Rig.AddTag("F2", 7002, VT_R4, atWrite);
    auto& coil = Rig.AddTag("Coil", 1500, VT_BOOL, atWrite);
    Rig.Line.SetReply(RTUWriteEcho(6, 3005, 42), RTUWriteEcho(6, 3005, 42));
    Rig.Line.SetReply(RTUWriteRegisters(3010, 2, {1, 2}), RTUWriteEcho(16, 3010, 2));
    const std::vector<uint16_t> floats = {FloatWords(2.5f)[0], FloatWords(2.5f)[1], FloatWords(-1.0f)[0],
                                          FloatWords(-1.0f)[1]};
    // Quantity 2 counts points, yet the request carries four registers and a byte count of 8.
    Rig.Line.SetReply(RTUWriteRegisters(7001, 2, floats), RTUWriteEcho(16, 7001, 2));
    Rig.Line.SetReply(RTUWriteEcho(5, 1500, 0xFF00), RTUWriteEcho(5, 1500, 0xFF00));
    Rig.Engine.Start();
    Rig.Engine.Passes(2);
    auto task = Rig.Write({{&single, Variant(42)}, {&a, Variant(1)}, {&b, Variant(2)}, {&f1, Variant(2.5)},
                           {&f2, Variant(-1.0)}, {&coil, Variant(true)}});
    for (int i = 0; i < task->ResultsCount(); ++i)
        EXPECT_EQ(task->GetWriteTask(i)->Error, S_OK) << i;
    const std::vector<TBytes> expected = {RTUWriteEcho(6, 3005, 42), RTUWriteRegisters(3010, 2, {1, 2}),
                                          RTUWriteRegisters(7001, 2, floats), RTUWriteEcho(5, 1500, 0xFF00)};
    // Comparing whole lists also checks the order of the requests and that nothing was sent twice.
    EXPECT_EQ(Rig.Writes(), expected);
    // The echo put the written data into the image.
    EXPECT_EQ(Rig.Device.ModbusSpace().WordFromSpace(12001, msRHR, mf_10), floats[0]);
}

// The same values as in point mode, but addresses start from 0 and the quantity is in registers:
// 7001 becomes 7000 with quantity 4, and coil 1500 becomes 1499.
TEST_F(OmniDevice, ModiconWritesCountRegisters)
{
    Rig.Device.SetModicon(true);
    auto& f1 = Rig.AddTag("F1", 7001, VT_R4, atWrite);
    auto& f2 = Rig.AddTag("F2", 7002, VT_R4, atWrite);
    auto& coil = Rig.AddTag("Coil", 1500, VT_BOOL, atWrite);
    const std::vector<uint16_t> floats = {FloatWords(2.5f)[1], FloatWords(2.5f)[0], FloatWords(-1.0f)[1],
                                          FloatWords(-1.0f)[0]};
    Rig.Line.SetReply(RTUWriteRegisters(7000, 4, floats), RTUWriteEcho(16, 7000, 4));
    Rig.Line.SetReply(RTUWriteEcho(5, 1499, 0x0000), RTUWriteEcho(5, 1499, 0x0000));
    Rig.Engine.Start();
    Rig.Engine.Passes(2);
    auto task = Rig.Write({{&f1, Variant(2.5)}, {&f2, Variant(-1.0)}, {&coil, Variant(false)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(task->GetWriteTask(2)->Error, S_OK);
    EXPECT_EQ(Rig.Writes(), (std::vector<TBytes>{RTUWriteRegisters(7000, 4, floats), RTUWriteEcho(5, 1499, 0)}));
}

TEST_F(OmniDevice, CoilWriteIsReadBackWithWritePoll)
{
    Rig.Device.SetPollAfterWrite(true);
    auto& coil = Rig.AddTag("Coil", 1500);
    Rig.Line.SetReply(RTUWriteEcho(5, 1500, 0xFF00), RTUWriteEcho(5, 1500, 0xFF00));
    Rig.Line.SetReply(RTURead(1, 1, 1500, 1), RTUBits(1, 1, {true}));
    Rig.Engine.Start();
    auto task = Rig.Write({{&coil, Variant(true)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    // The scripted read answers true at any time, so the value alone does not prove a read after
    // the write; the order of requests below does.
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return coil.Value() == Variant(true); }, 20));
    // Kept in a local copy so that begin() and end() belong to the same vector.
    const std::vector<TBytes> sent = Rig.Line.Requests();
    const auto write = std::find(sent.begin(), sent.end(), RTUWriteEcho(5, 1500, 0xFF00));
    ASSERT_NE(write, sent.end());
    ASSERT_NE(write + 1, sent.end());
    EXPECT_EQ(*(write + 1), RTURead(1, 1, 1500, 1));
}

// A request holds at most 246 data bytes, that is 123 registers or 1968 coils. 61 floats take 244
// bytes and a 62nd would need 248, so the second request starts at 7001 + 61 = 7062 with 3 points.
// For coils 246 * 8 = 1968, which leaves 2 from 2969.
TEST_F(OmniDevice, LongWriteRunsAreSplitToFitOneRequest)
{
    struct Case {
        uint16_t First;
        int Count;
        VARTYPE Type;
        uint16_t FirstQuantity; // of the first request
        uint8_t FirstByteCount;
        uint16_t SecondStart, SecondQuantity;
    } cases[] = {
        {7001, 64, VT_R4, 61, 244, 7062, 3},        // 61 points of two registers
        {1001, 1970, VT_BOOL, 1968, 246, 2969, 2}, // coils
    };
    for (const Case& c : cases) {
        TOmniRig rig;
        // Built by hand because the rig's Write() waits 80 passes at most, and these retries are
        // given a longer run.
        auto task = std::make_unique<TDeviceWriteTask>();
        for (int i = 0; i < c.Count; ++i) {
            TEnronTag& tag = rig.AddTag("T" + std::to_string(i), static_cast<uint16_t>(c.First + i), c.Type, atWrite);
            tag.SetWriteValue(Variant(1.0));
            task->AddTag(&tag, 0);
        }
        rig.Engine.Start();
        rig.Device.AddWriteTask(task.get());
        rig.Engine.RunFor(20000, 100); // nobody answers: each block is tried four times
        ASSERT_TRUE(task->Ready()) << c.First;
        const std::vector<TBytes> writes = rig.Line.Requests();
        // Two blocks, each sent four times. The second is not tried until the first has given up,
        // so writes[0] and writes[4] are the first tries of each.
        ASSERT_EQ(writes.size(), 2u * 4) << c.First;
        // Request layout: address in bytes 2 and 3, quantity in 4 and 5, byte count in 6, then the
        // data and two bytes of checksum.
        EXPECT_EQ(writes[0][2] << 8 | writes[0][3], c.First);
        EXPECT_EQ(writes[0][4] << 8 | writes[0][5], c.FirstQuantity);
        EXPECT_EQ(writes[0][6], c.FirstByteCount);
        EXPECT_EQ(writes[0].size(), 7u + c.FirstByteCount + 2);
        EXPECT_EQ(writes[4][2] << 8 | writes[4][3], c.SecondStart);
        EXPECT_EQ(writes[4][4] << 8 | writes[4][5], c.SecondQuantity);
        for (int i = 0; i < task->ResultsCount(); ++i)
            EXPECT_EQ(task->GetWriteTask(i)->Error, E_FAIL) << i;
    }
}

// Reading point 100 means reading the packet from point 1, but writing it touches one register.
// The echo must change that register in the image and leave its neighbour as the last read left
// it.
TEST_F(OmniDevice, AWriteEchoStoresOnlyWhatTheBlockHolds)
{
    // In point mode a packet point's echo is not taken as a whole packet.
    auto& written = Rig.AddTag("Written", 100);
    auto& next = Rig.AddTag("Next", 101);
    std::vector<uint16_t> packet(110, 0);
    packet[100] = 77; // point 101
    Rig.Line.SetReply(RTURead(1, 3, 1, 1), RTURegisters(1, 3, packet));
    Rig.Line.SetReply(RTUWriteEcho(6, 100, 5), RTUWriteEcho(6, 100, 5));
    Rig.Engine.Start();
    ASSERT_TRUE(Rig.Engine.PassUntil([&] { return next.Quality() == OPC_QUALITY_GOOD; }, 20));
    auto task = Rig.Write({{&written, Variant(5)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(Rig.Device.ModbusSpace().WordFromSpace(100, msRHR, mf_10), 5);
    EXPECT_EQ(Rig.Device.ModbusSpace().WordFromSpace(101, msRHR, mf_10), 77);
    // The packet always holds 0 for point 100, so the 5 can only have come from the echo.
    EXPECT_EQ(written.Value(), Variant(static_cast<unsigned short>(5)));
}

// An exception to a write is final, as it is for a read: one request goes out, where a silent line
// would be tried four times.
TEST_F(OmniDevice, WriteExceptionFailsAtOnce)
{
    auto& tag = Rig.AddTag("T", 3005, VT_UI2, atWrite);
    Rig.Line.SetReply(RTUWriteEcho(6, 3005, 1), RTUException(1, 6, 3));
    Rig.Engine.Start();
    auto task = Rig.Write({{&tag, Variant(1)}});
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(Rig.Writes().size(), 1u);
}

// The probe uses point 3001 although the tag is at 3002, so it cannot be mistaken for a tag's
// read. While the reserve is silent the try delay of 5000 sets the pace; once it answers, the
// tag's reserve period of 2000 does.
TEST_F(OmniDevice, TheReserveLineIsProbedAtPoint3001NoMoreOftenThanItsPeriod)
{
    TOmniRig rig;
    rig.Device.SetChannel(TDevice::kReserveChannel, &rig.Reserve);
    rig.Device.SetTryDelay(5000);
    auto& tag = rig.AddTag("T", 3002);
    tag.SetPeriod(TDevice::kReserveChannel, 2000);
    rig.Line.SetReply(RTURead(1, 3, 3002, 1), RTURegisters(1, 3, {1}));
    rig.Engine.Start();
    rig.Engine.RunFor(2500, 100);
    // Silent reserve: probed at once, then only after the try delay.
    std::vector<TBytes> probes = rig.Reserve.Requests();
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0], RTURead(1, 3, 3001, 1));
    // This brings the run to 5500, just past the try delay, so exactly one more probe is due.
    rig.Engine.RunFor(3000, 100);
    EXPECT_EQ(rig.Reserve.Requests().size(), 2u);
    // Answering: probed again after the reserve period only.
    rig.Reserve.SetReply(RTURead(1, 3, 3001, 1), RTURegisters(1, 3, {0}));
    rig.Engine.RunFor(5000, 100);
    const size_t count = rig.Reserve.Requests().size();
    EXPECT_GE(count, 3u);
    rig.Engine.RunFor(1500, 100);
    // 1500 is shorter than the period of 2000, so at most one probe can fall into it.
    EXPECT_LE(rig.Reserve.Requests().size(), count + 1);
    EXPECT_EQ(rig.Device.ChannelConnected(TDevice::kReserveChannel), true);
}

// Disabling turns a good quality into uncertain, but a communication failure already says the
// device is not connected and stays as it is.
TEST_F(OmniDevice, DisablingLeavesQualitiesOfADeviceNotConnected)
{
    struct Case {
        bool Answering;
        uint16_t Before, After;
    } cases[] = {
        {true, OPC_QUALITY_GOOD, OPC_QUALITY_UNCERTAIN},
        {false, OPC_QUALITY_COMM_FAILURE, OPC_QUALITY_COMM_FAILURE},
    };
    for (const Case& c : cases) {
        TOmniRig rig;
        auto& tag = rig.AddTag("T", 3001);
        if (c.Answering)
            rig.Line.SetReply(RTURead(1, 3, 3001, 1), RTURegisters(1, 3, {5}));
        rig.Engine.Start();
        // Long enough for the silent case to use up its retries and reach communication failure.
        rig.Engine.RunFor(5000, 100);
        ASSERT_EQ(tag.Quality(), c.Before) << c.Answering;
        for (int i = 0; i < rig.Device.SystemTags().Count(); ++i)
            if (rig.Device.SystemTags().GetItem(i)->Name() == "Enable")
                rig.Device.SystemTags().GetItem(i)->SetWriteValue(Variant(false));
        // The engine does not run between the switch and this count, so any later request would
        // have been sent by a disabled device.
        const size_t sent = rig.Line.Requests().size();
        rig.Engine.RunFor(5000, 100);
        EXPECT_EQ(tag.Quality(), c.After) << c.Answering;
        EXPECT_EQ(rig.Line.Requests().size(), sent) << c.Answering; // polling stopped either way
    }
}

// Blocks are derived from the tags, so they are built here on purpose to show that saving leaves
// them out.
TEST_F(OmniDevice, SettingsAreStoredWithoutBlocks)
{
    Rig.Device.SetModicon(true);
    Rig.Device.SetTryDelay(2500);
    Rig.Device.SetTryCount(7);
    Rig.AddTag("T", 7001);
    Rig.Device.BuildBlocks();
    pugi::xml_document doc;
    TXmlNode node = doc.append_child("device");
    Rig.Device.SaveSettings(node);
    EXPECT_STREQ(node.attribute("trydelay").value(), "2500");
    EXPECT_STREQ(node.attribute("trycount").value(), "7");
    // pugixml gives an empty handle for a missing child, so this holds whether "blocks" is absent
    // or just empty.
    EXPECT_FALSE(node.child("blocks").first_child());

    TOmniRig other;
    other.Device.LoadSettings(node);
    EXPECT_TRUE(other.Device.Modicon());
    EXPECT_EQ(other.Device.TryDelay(), 2500u);
    EXPECT_EQ(other.Device.TryCount(), 7u);
    ASSERT_EQ(other.Device.Tags().Count(), 1);
    // Loading has to create the Enron kind of tag, since other code casts to it without a check.
    EXPECT_NE(dynamic_cast<TEnronTag*>(other.Device.Tags().GetItem(0)), nullptr);

    // Blocks in a file (an older one, or edited by hand) are dropped with their settings tags.
    TXmlNode stored = node.child("blocks").append_child("block");
    stored.append_attribute("enableopc") = "1";
    stored.append_attribute("startreg") = "7001";
    TOmniRig edited;
    edited.Device.LoadSettings(node);
    EXPECT_EQ(edited.Device.ReadBlocks().Count(), 0);
    EXPECT_EQ(edited.Device.BlocksTags().Count(), 0);

    // Missing attributes read as their defaults.
    pugi::xml_document bare;
    TOmniRig defaults;
    defaults.Device.LoadSettings(bare.append_child("device"));
    EXPECT_FALSE(defaults.Device.Modicon());
    EXPECT_EQ(defaults.Device.TryDelay(), 1000u);
    EXPECT_EQ(defaults.Device.TryCount(), 3u);

    // A block's point size travels as "regsize"; missing, it reads 0.
    TEnronBlock block;
    block.SetPointSize(4);
    pugi::xml_document blockDoc;
    block.SaveSettings(blockDoc.append_child("block"));
    TEnronBlock loaded;
    loaded.LoadSettings(blockDoc.child("block"));
    EXPECT_EQ(loaded.PointSize(), 4);
    // The object still holds 4 from the first load, so the 0 shows that a missing attribute
    // overwrites the old value.
    blockDoc.child("block").remove_attribute("regsize");
    loaded.LoadSettings(blockDoc.child("block"));
    EXPECT_EQ(loaded.PointSize(), 0);
}

TEST_F(OmniDevice, CsvExportImportGivesTheSameDevice)
{
    test::TempDir dir;
    auto* nested = new TGroup;
    nested->SetName("Inner");
    nested->SetParent(Rig.Values);
    Rig.Device.Groups().Add(nested);
    auto& f = Rig.AddTag("Flow", 7001);
    // The text contains the separator, quotes and a line break, so it survives only if the export
    // quotes it and the import reads a quoted field across lines.
    f.SetDescription("расход; \"м3/ч\"\nстрока");
    auto& coil = Rig.AddTag("Coil", 1500, VT_BOOL, atWrite);
    coil.SetGroup(nested);
    Rig.Device.UpdateTagsNames();
    const std::string file = dir.File("omni.csv");
    Rig.Device.ExportToCSV(file);
    std::string written;
    ASSERT_TRUE(ReadWholeFile(file, written));
    EXPECT_NE(written.find("\r\ntags\r\nname;addr;baddr;type;size;group;desc;period;rperiod;scale;bounds;minraw;maxraw;"
                           "mineu;maxeu;access;pollonce;topic;publich;subscribe;mqtttype;mqttformat;broker\r\n"),
              std::string::npos);

    TOmniRig copy;
    copy.Device.ImportFromCSV(file);
    ASSERT_EQ(copy.Device.Tags().Count(), 2);
    const auto& flow = static_cast<const TEnronTag&>(*copy.Device.Tags().GetItem(0));
    EXPECT_EQ(flow.Name(), "Flow");
    EXPECT_EQ(flow.Addr(), 7001);
    EXPECT_EQ(flow.vType(), VT_R4);
    EXPECT_EQ(flow.Description(), f.Description());
    // No CSV column holds the register space, so the import has to work it out from the other
    // fields.
    EXPECT_EQ(flow.SpaceType(), msRHR);
    const auto& copied = static_cast<const TEnronTag&>(*copy.Device.Tags().GetItem(1));
    EXPECT_EQ(copied.SpaceType(), msRC);
    EXPECT_EQ(copied.AccessType(), atWrite);
    // The full path shows that the nested group was recreated under its parent.
    EXPECT_EQ(copied.FullName(), "Omni.Values.Inner.Coil");

    // Unknown groups add nothing, duplicates are logged by full name, short lines keep the defaults.
    std::ofstream(dir.File("bad.csv")) << "groups\r\nname;parent\r\nG;\r\n\r\ntags\r\nname;addr;type;group\r\n"
                                          "A;3001;18;Nowhere\r\nB;3002;18;G\r\nB;3003;18;G\r\nC;7001\r\nD;3004;18;G\r\n";
    // The temporary stream closes at the end of its statement, so the file is complete here. The
    // import replaces the old tags: Flow is gone, and B and D, which name the known group G, make
    // up the two.
    copy.Device.ImportFromCSV(dir.File("bad.csv"));
    ASSERT_EQ(copy.Device.Tags().Count(), 2);
    EXPECT_EQ(copy.Device.Tags().GetItem(0)->Name(), "B");
    EXPECT_EQ(Log.Count("Тег с именем \"Omni.G.B\" уже существует"), 1u);

    // A file that cannot be read leaves the device as it was.
    EXPECT_THROW(copy.Device.ImportFromCSV(dir.File("missing.csv")), Exception);
    // Since an import replaces the tags, the file has to be read before the old ones are dropped.
    EXPECT_EQ(copy.Device.Tags().Count(), 2);
}

} // namespace

} // namespace quarn
