// The IVTM-7M and VSE meters on a stepped engine against a scripted line,
// and the DLMS device's settings.
#include "drivers/field/dlms/DLMSDevice.h"
#include "drivers/field/ivtm/IVTM7Device.h"
#include "drivers/field/vse/VSEDevice.h"
#include "engine/TagQuality.h"
#include "platform/com/HResult.h"
#include "tests/drivers/field/FieldSimulators.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {

namespace {

using test::TBytes;
using test::TEngineFixture;
using test::TScriptedChannel;

// A line as the device sends it: text, its byte sum in hex, CR.
TBytes IvtmLine(const std::string& text)
{
    // Serves for requests as well as answers, since both directions use the same framing.
    const std::string line = text + test::SumDigits(text) + "\r";
    return {line.begin(), line.end()};
}

// A VSE reply: five leading bytes, the values, the check byte.
TBytes VseReply(float expense, uint32_t volume, const float* running)
{
    // Running may be null, which gives the short reply of 5 + 8 + 1 = 14 bytes instead of 18. The
    // fifth byte stays 0x0C in both forms.
    TBytes reply{0x06, 0xE6, 0x01, 0x00, 0x0C};
    auto put = [&](uint32_t bits) {
        // Shifting puts the low byte first whatever the byte order of the host.
        for (int i = 0; i < 4; ++i)
            reply.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    };
    uint32_t bits = 0;
    // Copies the bit pattern; a conversion would turn 3.25 into the integer 3.
    std::memcpy(&bits, &expense, 4);
    put(bits);
    put(volume);
    if (running) {
        std::memcpy(&bits, running, 4);
        put(bits);
    }
    unsigned sum = 0;
    for (uint8_t b : reply)
        sum += b;
    reply.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    return reply;
}

// Looks through the device's own tags first and then the system tags, and throws when neither list
// has the name. The throw lets a test prove that a tag does not exist.
TTag& Tag(TDevice& device, const std::string& name)
{
    for (const TTagsList* list : {&device.Tags(), &device.SystemTags()})
        for (int i = 0; i < list->Count(); ++i)
            if (list->GetItem(i)->Name() == name)
                return *list->GetItem(i);
    throw std::runtime_error("no tag " + name);
}

// The four groups are little-endian: 0x41C80000 is 25.0, 0x42480000 is 50.0, 0x40A00000 is 5.0,
// and 0x02F6 is the integer 758.
const std::string kIvtmAnswer = "!0001RR0000C84100004842" "0000A040" "F6020000";

TBytes Corrupted(TBytes line)
{
    // Index 8 is the second digit of the first group, after "!", four address digits, "RR" and one
    // digit. Turning '0' into 'D' moves the byte sum by 0x14 while the length and the header stay
    // valid.
    line[8] = 'D'; // a digit of the first value: the checksum no longer matches
    return line;
}

} // namespace

TEST(IVTMDeviceTest, RequestAndTheFourValues)
{
    TEngineFixture engine;
    TScriptedChannel& line = engine.AddChannel("TCP1");
    auto& meter = engine.AddDevice<TIVTM7Device>("Hygrometer", &line);
    line.SetReply(IvtmLine("$0001RR000010"), IvtmLine(kIvtmAnswer));
    engine.Start();
    // Two passes are enough for the request to go out and its answer to be taken, yet too few for
    // a second request.
    engine.Passes(2);
    ASSERT_EQ(line.Requests().size(), 1u);
    EXPECT_DOUBLE_EQ(Tag(meter, "Temperature").Value().AsDouble(), 25.0);
    EXPECT_DOUBLE_EQ(Tag(meter, "Humidity").Value().AsDouble(), 50.0);
    EXPECT_DOUBLE_EQ(Tag(meter, "Voltage").Value().AsDouble(), 5.0);
    EXPECT_DOUBLE_EQ(Tag(meter, "Pressure").Value().AsDouble(), 758.0);
    EXPECT_EQ(Tag(meter, "Pressure").Quality(), OPC_QUALITY_GOOD);
    EXPECT_TRUE(Tag(meter, "MainConnected").Value().AsBoolean());
    EXPECT_EQ(Tag(meter, "ID").vType(), VT_UI2);
    EXPECT_THROW(Tag(meter, "Enable"), std::runtime_error) << "the meter has no Enable tag";

    // The new ID must show in the next request as the four hex digits "000A". The reply set below
    // carries only two value groups, so Voltage and Pressure are left without fresh data.
    Tag(meter, "ID").SetWriteValue(Variant(10));
    meter.SystemTagTouched();
    line.SetReply(IvtmLine("$000ARR000010"), IvtmLine("!000ARR0000C841" "00004842"));
    engine.RunFor(1200, 100);
    EXPECT_EQ(line.Requests().back(), IvtmLine("$000ARR000010"));
    EXPECT_EQ(Tag(meter, "Humidity").Quality(), OPC_QUALITY_GOOD);
    // 12 is OPC_QUALITY_DEVICE_FAILURE: the meter did answer, but without this value.
    EXPECT_EQ(Tag(meter, "Voltage").Quality(), 12) << "a value the short answer did not deliver";
    EXPECT_DOUBLE_EQ(Tag(meter, "Voltage").Value().AsDouble(), 5.0) << "keeps its value";
}

TEST(IVTMDeviceTest, FailuresRepeatThenOneRequestPerTryDelay)
{
    // Quality 24 is OPC_QUALITY_COMM_FAILURE and 12 is OPC_QUALITY_DEVICE_FAILURE. The last case
    // has a right checksum and only its first character is wrong, so it ends as a device failure.
    // Silence adds nothing to BadPackets, because no packet came.
    const struct {
        const char* Name;
        bool Silent;
        TBytes Answer;
        uint16_t Quality;
        uint32_t Bad;
    } cases[] = {
        {"silent", true, {}, 24, 0},
        {"wrong checksum", false, Corrupted(IvtmLine(kIvtmAnswer)), 24, 4},
        {"three characters", false, {'0', '0', '\r'}, 24, 4},
        {"wrong first character", false, IvtmLine("?0001RR00"), 12, 4},
    };
    for (const auto& c : cases) {
        TEngineFixture engine;
        TScriptedChannel& line = engine.AddChannel("TCP1");
        auto& meter = engine.AddDevice<TIVTM7Device>("Hygrometer", &line);
        // The delay is longer than the first window of 4500 ms, so the requests counted there are
        // the first one and its quick repeats.
        meter.ReadBlock().SetTryDelay(5000);
        TBytes request = IvtmLine("$0001RR000010");
        if (c.Silent)
            line.SetSilent(request);
        else
            line.SetReply(request, c.Answer);
        engine.Start();
        engine.RunFor(4500, 100);
        EXPECT_EQ(line.Requests().size(), 4u) << c.Name;
        EXPECT_EQ(Tag(meter, "Temperature").Quality(), c.Quality) << c.Name;
        EXPECT_EQ(Tag(meter, "BadPackets").Value().AsInteger(), c.Bad) << c.Name;
        // The clock now stands at 10.5 s. One more request fits the 5 s delay; a block that went
        // through its repeats again would send several.
        engine.RunFor(6000, 100);
        EXPECT_EQ(line.Requests().size(), 5u) << c.Name << ": once failed, one request per try delay";
    }
}

// A probe under way when its line drops is not forgotten: once the line is
// back it counts as failed, and the next probe waits the try delay.
TEST(IVTMDeviceTest, AProbeCutOffByItsLineCountsAsFailed)
{
    TEngineFixture engine;
    TScriptedChannel& main = engine.AddChannel("TCP1");
    TScriptedChannel& reserve = engine.AddChannel("TCP2");
    auto& meter = engine.AddDevice<TIVTM7Device>("Hygrometer", &main, &reserve);
    // Long enough to tell the delay after a failed probe from the ordinary probe interval, which
    // the wait below expects to be under 3 s.
    meter.ReadBlock().SetTryDelay(30000);
    const TBytes request = IvtmLine("$0001RR000010");
    main.SetReply(request, IvtmLine(kIvtmAnswer));
    reserve.SetReply(request, IvtmLine(kIvtmAnswer));
    engine.Start();
    // Main answers the read and reserve answers one probe, which is the connected state the test
    // starts from.
    engine.Passes(3);
    ASSERT_TRUE(Tag(meter, "ResConnected").Value().AsBoolean());
    ASSERT_EQ(reserve.Requests().size(), 1u);

    reserve.LoseLineOn(request); // the next probe
    ASSERT_TRUE(engine.RunUntil([&] { return !reserve.LineUp(); }, 3000));
    // The line stays down for a while, so the device sees the loss before the line returns.
    engine.RunFor(500, 100);
    reserve.SetLineUp(true);
    // Forgets the good probe and the cut one, so that any request found later is a new probe.
    reserve.ClearRequests();
    engine.RunFor(20000, 100);
    EXPECT_TRUE(reserve.Requests().empty()) << "the failed probe delays the next one";
    EXPECT_FALSE(Tag(meter, "ResConnected").Value().AsBoolean());
    // The 20 s already waited plus up to 11 s here reach past the 30 s delay. The scripted answer
    // is still in place, so that probe succeeds and the reserve line counts as connected again.
    EXPECT_TRUE(engine.RunUntil([&] { return !reserve.Requests().empty(); }, 11000)) << "after the try delay";
    EXPECT_TRUE(engine.RunUntil([&] { return Tag(meter, "ResConnected").Value().AsBoolean(); }, 3000));
}

TEST(VSEDeviceTest, RequestAndReplies)
{
    TEngineFixture engine;
    TScriptedChannel& line = engine.AddChannel("TCP1");
    auto& meter = engine.AddDevice<TVSEDevice>("Flow", &line);
    // 258 is 0x0102 and travels low byte first as 02 01. The five bytes then add up to 0xF5, which
    // makes the check byte 0x0B.
    meter.SetID(258);
    const TBytes request{0x06, 0xE6, 0x02, 0x01, 0x06, 0x0B};
    const float running = 12.5f;
    // The first request gets the full reply and later ones the 14-byte reply, so Running has a
    // good value before it goes missing. The values are exact in binary, so single and double
    // compare equal.
    line.ReplyOnce(request, VseReply(3.25f, 1000, &running));
    line.SetReply(request, VseReply(4.5f, 1001, nullptr));
    engine.Start();
    engine.Passes(2);
    ASSERT_EQ(line.Requests().size(), 1u);
    EXPECT_DOUBLE_EQ(Tag(meter, "Expense").Value().AsDouble(), 3.25);
    EXPECT_EQ(Tag(meter, "Volume").Value().AsInteger(), 1000);
    EXPECT_DOUBLE_EQ(Tag(meter, "Running").Value().AsDouble(), 12.5);
    EXPECT_EQ(Tag(meter, "Running").Quality(), OPC_QUALITY_GOOD);
    engine.RunFor(1200, 100);
    EXPECT_DOUBLE_EQ(Tag(meter, "Expense").Value().AsDouble(), 4.5);
    EXPECT_EQ(Tag(meter, "Running").Quality(), 12) << "a 14-byte reply does not deliver Running";
    EXPECT_DOUBLE_EQ(Tag(meter, "Running").Value().AsDouble(), 12.5);
    EXPECT_EQ(TVSEDevice::CalcCheckByte(TBytes{0x06, 0xE6, 0x01, 0x00, 0x06}), 0x0D);
}

TEST(VSEDeviceTest, BadRepliesAreLoggedAndCounted)
{
    // Takes one byte out of the 14-byte reply and computes the check byte again, so the length is
    // the only fault left.
    TBytes thirteen = VseReply(1.0f, 1, nullptr);
    thirteen.erase(thirteen.begin() + 5);
    thirteen.back() = 0;
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < thirteen.size(); ++i)
        sum += thirteen[i];
    thirteen.back() = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    TBytes corrupted = VseReply(1.0f, 1, nullptr);
    // Flips a bit inside the expense value after the check byte was made: 1.0 is 00 00 80 3F, so
    // byte 7 goes from 0x80 to 0xC0.
    corrupted[7] ^= 0x40;
    const struct {
        const char* Name;
        TBytes Reply;
        const char* Line;
    } cases[] = {
        {"13 bytes", thirteen, "Размер пакета недостатоен для разбора!"},
        {"check byte", corrupted, "Несовпадение контрольной суммы!"},
    };
    for (const auto& c : cases) {
        // Declared before the engine and so destroyed after it, which keeps the capture in place
        // while the engine shuts down.
        test::TAppLogCapture log;
        TEngineFixture engine;
        TScriptedChannel& line = engine.AddChannel("TCP1");
        auto& meter = engine.AddDevice<TVSEDevice>("Flow", &line);
        // Without repeats the bad reply arrives once, so the packet count and the log count can be
        // exactly 1.
        meter.ReadBlock().SetTryCount(0);
        line.SetReply({0x06, 0xE6, 0x01, 0x00, 0x06, 0x0D}, c.Reply);
        engine.Start();
        engine.Passes(2);
        EXPECT_EQ(Tag(meter, "BadPackets").Value().AsInteger(), 1) << c.Name;
        EXPECT_EQ(Tag(meter, "Expense").Quality(), 24) << c.Name;
        EXPECT_EQ(log.Count(c.Line), 1u) << c.Name;
    }
}

TEST(MeterDeviceTest, WritesEndWithFailure)
{
    TEngineFixture engine;
    TScriptedChannel& line = engine.AddChannel("TCP1");
    auto& vse = engine.AddDevice<TVSEDevice>("Flow", &line);
    auto& ivtm = engine.AddDevice<TIVTM7Device>("Hygrometer", &line);
    auto& dlms = engine.AddDevice<TDLMSDevice>("Meter", &line);
    auto* dlmsTag = new TSimpleTag;
    dlmsTag->SetName("Energy");
    dlmsTag->SetvType(VT_R8);
    dlmsTag->SetOwner(&dlms);
    dlms.AddTag(dlmsTag);
    engine.Start();
    for (TTag* tag : {&Tag(vse, "Volume"), &Tag(ivtm, "Temperature"), static_cast<TTag*>(dlmsTag)}) {
        auto task = engine.Write(*tag, Variant(1));
        // Bounds the wait to 40 steps of 200 ms, 8 s of engine time, so a write that does not
        // finish fails the test instead of hanging it.
        for (int i = 0; i < 40 && !task->Ready(); ++i) {
            engine.Pass();
            engine.Advance(200);
        }
        ASSERT_TRUE(task->Ready()) << tag->Name();
        EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL) << tag->Name();
    }
}

TEST(DLMSDeviceTest, SettingsAndAddressesOutsideAByte)
{
    auto device = MakeDevice<TDLMSDevice>();
    EXPECT_EQ(device->ClientID(), 16);
    EXPECT_EQ(device->ServerID(), 1);
    EXPECT_EQ(device->TryCount(), 3u);
    EXPECT_EQ(device->TryDelay(), 10000u);
    EXPECT_EQ(device->GetDeviceTypeString(), "DLMS/СПОДЭС");
    EXPECT_TRUE(device->SetClientID(32));
    {
        test::TAppLogCapture log;
        // 300 is 0x12C; the setter must refuse it and log the number, leaving the old ID in place.
        EXPECT_FALSE(device->SetServerID(300));
        EXPECT_EQ(device->ServerID(), 1) << "not cut to its low byte (44)";
        EXPECT_EQ(log.Count("300"), 1u);
    }
    device->SetTryDelay(500);
    device->SetEnableOPC(true);
    pugi::xml_document doc;
    device->SaveSettings(doc.append_child("device"));
    auto loaded = MakeDevice<TDLMSDevice>();
    loaded->LoadSettings(doc.child("device"));
    EXPECT_EQ(loaded->ClientID(), 32);
    EXPECT_EQ(loaded->TryDelay(), 500u);
    EXPECT_TRUE(loaded->EnableOPC());

    // Spoils the saved settings in two ways, one ID out of range and one missing, and both must
    // end at the defaults.
    doc.child("device").attribute("clientid").set_value(300);
    doc.child("device").remove_attribute("serverid");
    // The earlier capture ended with its block, so this one counts only the message from loading.
    test::TAppLogCapture log;
    auto odd = MakeDevice<TDLMSDevice>();
    odd->LoadSettings(doc.child("device"));
    EXPECT_EQ(odd->ClientID(), 16) << "refused, the default stays";
    EXPECT_EQ(odd->ServerID(), 1);
    EXPECT_EQ(log.Count("300"), 1u);
    EXPECT_EQ(odd->CloneSelf()->GetDeviceTypeString(), "DLMS/СПОДЭС");
}

} // namespace quarn
