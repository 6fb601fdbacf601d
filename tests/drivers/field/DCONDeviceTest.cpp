// The DCON module drivers on a stepped engine against a scripted line:
// requests, answers into tags with their qualities, repeats, writes from
// the last output state, and the settings.
#include "drivers/field/dcon/DCONModules.h"
#include "engine/TagQuality.h"
#include "platform/com/HResult.h"
#include "tests/drivers/field/FieldSimulators.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {

namespace {

using test::TBytes;
using test::TEngineFixture;
using test::TScriptedChannel;

// A line as the device sends it: text, its byte sum in hex, CR.
TBytes Line(const std::string& text)
{
    // For "#01" the sum is 0x23 + 0x30 + 0x31 = 0x84, which gives "#0184" and CR. Requests and
    // answers are framed alike, so the tests use this for both sides of the script.
    const std::string line = text + test::SumDigits(text) + "\r";
    return {line.begin(), line.end()};
}

std::string Text(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Searches the device's own tags first and its system tags after them, so on equal names the
// device's own tag wins. The reference is to the live tag: a test can keep it and watch it change
// over passes. Throwing on an unknown name ends the test with that name in the message.
TTag& Tag(TDevice& device, const std::string& name)
{
    for (int i = 0; i < device.Tags().Count(); ++i)
        if (device.Tags().GetItem(i)->Name() == name)
            return *device.Tags().GetItem(i);
    for (int i = 0; i < device.SystemTags().Count(); ++i)
        if (device.SystemTags().GetItem(i)->Name() == name)
            return *device.SystemTags().GetItem(i);
    throw std::runtime_error("no tag " + name);
}

std::vector<std::string> Names(const TDevice& device)
{
    std::vector<std::string> names;
    for (int i = 0; i < device.Tags().Count(); ++i)
        names.emplace_back(device.Tags().GetItem(i)->Name());
    return names;
}

// One module of type T on one serial line. Bus and Module are references obtained from Engine, so
// Engine has to stay declared before them: members are initialised in the order of declaration.
template <class T>
struct TRig {
    TEngineFixture Engine;
    TScriptedChannel& Bus = Engine.AddChannel("COM1", ctSerial);
    T& Module = Engine.AddDevice<T>("Module", &Bus);

    // The requests the line has recorded, oldest first, as text with checksum and CR.
    // ClearRequests on the line starts the record afresh.
    std::vector<std::string> Sent() const
    {
        std::vector<std::string> sent;
        for (const TBytes& request : Bus.Requests())
            sent.push_back(Text(request));
        return sent;
    }
};

} // namespace

TEST(DCONModuleTest, AnalogInputsInEngineeringUnitsAndHex)
{
    TRig<TI7017Device> rig;
    // The request is "#" and the address in two hex digits. The answer holds three signed values
    // of seven characters, so AI01 to AI03 are filled and AI04 is left without one.
    rig.Bus.SetReply(Line("#01"), Line(">+01.500-02.250+00.000"));
    rig.Engine.Start();
    rig.Engine.Passes(2);
    ASSERT_EQ(rig.Sent(), (std::vector<std::string>{"#0184\r"}));
    EXPECT_DOUBLE_EQ(Tag(rig.Module, "AI01").Value().AsDouble(), 1.5);
    EXPECT_DOUBLE_EQ(Tag(rig.Module, "AI02").Value().AsDouble(), -2.25);
    EXPECT_DOUBLE_EQ(Tag(rig.Module, "AI03").Value().AsDouble(), 0.0);
    EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(Tag(rig.Module, "AI03").Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(Tag(rig.Module, "AI04").Quality(), 12) << "a value the short answer did not deliver";
    EXPECT_TRUE(Tag(rig.Module, "Connected").Value().AsBoolean());

    // In hex: FF9C is -100, 7FFF 32767; a group that is no hex keeps its value.
    TRig<TI7017Device> hex;
    hex.Module.SetDataFormat(dconHex);
    // The one-off answer serves the first read and gives AI03 the value 7. The standing answer
    // serves the read after it, whose third group "ZZ00" cannot be decoded, so the 7 must survive.
    hex.Bus.ReplyOnce(Line("#01"), Line(">FF9C7FFF0007"));
    hex.Bus.SetReply(Line("#01"), Line(">FF9C7FFFZZ00"));
    hex.Engine.Start();
    hex.Engine.Passes(2);
    EXPECT_EQ(Tag(hex.Module, "AI03").Value().AsInteger(), 7);
    // Long enough for one more read to fall due and be answered, but not for a third, as the count
    // of two requests confirms.
    hex.Engine.RunFor(1200, 100);
    ASSERT_EQ(hex.Sent().size(), 2u);
    // Four hex digits are taken as a signed 16-bit number: FF9C is 65436, and 65436 - 65536 =
    // -100.
    EXPECT_EQ(Tag(hex.Module, "AI01").Value().AsInteger(), -100);
    EXPECT_EQ(Tag(hex.Module, "AI02").Value().AsInteger(), 32767);
    EXPECT_EQ(Tag(hex.Module, "AI03").Quality(), 12);
    EXPECT_EQ(Tag(hex.Module, "AI03").Value().AsInteger(), 7) << "kept";
    EXPECT_EQ(Tag(hex.Module, "AI02").Quality(), OPC_QUALITY_GOOD) << "the other values are taken";
}

TEST(DCONModuleTest, InputWordsByVariantByteOrder)
{
    // The place of the inputs in the four digits depends on the variant. For tI7041 and tI7053
    // they form one word with DI01 in bit 0: 8001 has bits 0 and 15 set, so DI01 and DI16 are on.
    // For tI7052 the first two digits hold the eight inputs: 05 has bits 0 and 2 set, so DI01 and
    // DI03 are on.
    const struct {
        TI7041Type Variant;
        const char* Data;
        std::vector<int> On; // channel numbers
        int Channels;
    } cases[] = {
        {tI7041, "3FFF", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 14},
        {tI7052, "0500", {1, 3}, 8},
        {tI7053, "8001", {1, 16}, 16},
    };
    for (const auto& c : cases) {
        TRig<TI7041Device> rig;
        rig.Module.SetI7041(c.Variant);
        // Two tags to a channel: the input and its counter.
        ASSERT_EQ(rig.Module.Tags().Count(), 2 * c.Channels);
        rig.Bus.SetReply(Line("$016"), Line(std::string("!") + c.Data + "00"));
        rig.Engine.Start();
        rig.Engine.Passes(2);
        for (int n = 1; n <= c.Channels; ++n) {
            const bool on = std::find(c.On.begin(), c.On.end(), n) != c.On.end();
            TTag& tag = Tag(rig.Module, DCONNumbered("DI", n));
            EXPECT_EQ(tag.Value().AsBoolean(), on) << c.Data << " DI" << n;
            EXPECT_EQ(tag.Quality(), OPC_QUALITY_GOOD);
        }
    }
}

TEST(DCONModuleTest, BlocksServedInTurnWithAnEmptyPassAfterTheLast)
{
    TRig<TI7050Device> rig; // tI7044: "DI/DO" and four counters
    // The first two digits are the outputs and the next two the inputs. 0F switches on DO01 to
    // DO04, and 03 switches on DI01 and DI02.
    rig.Bus.SetReply(Line("$016"), Line("!0F0300"));
    // Counters are asked for by an index from zero, so "#012" belongs to COUNTER03 and its answer
    // "!01102" gives 102 after the address.
    for (int k = 0; k < 4; ++k)
        rig.Bus.SetReply(Line("#01" + std::to_string(k)), Line("!01" + std::to_string(100 + k)));
    rig.Engine.Start();
    // Six passes cover five blocks: "$016" and then "#010" to "#013", one request for each.
    rig.Engine.Passes(6);
    EXPECT_EQ(rig.Sent().size(), 5u);
    rig.Engine.Pass();
    EXPECT_EQ(rig.Sent().size(), 5u) << "the pass after the last block sends nothing";
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(Tag(rig.Module, DCONNumbered("DO", n)).Value().AsBoolean(), true) << n;
    for (int n = 5; n <= 8; ++n)
        EXPECT_EQ(Tag(rig.Module, DCONNumbered("DO", n)).Value().AsBoolean(), false) << n;
    EXPECT_TRUE(Tag(rig.Module, "DI01").Value().AsBoolean());
    EXPECT_TRUE(Tag(rig.Module, "DI02").Value().AsBoolean());
    EXPECT_FALSE(Tag(rig.Module, "DI03").Value().AsBoolean());
    EXPECT_EQ(Tag(rig.Module, "COUNTER03").Value().AsInteger(), 102);
    EXPECT_EQ(Tag(rig.Module, "COUNTER03").Quality(), OPC_QUALITY_GOOD);
}

TEST(DCONModuleTest, SilentModuleGetsFourSendsThenEightAndTheTryDelay)
{
    TRig<TI7017Device> rig;
    // Four sends with a time-out of 1000 ms take about 4 s, and the delay of 5 s puts the next
    // round at about 9 s. The loop below covers 40 x 200 = 8000 ms and so ends inside the delay.
    rig.Module.ReadBlocks().GetItem(0)->SetTryDelay(5000);
    rig.Engine.Start();
    for (int i = 0; i < 40; ++i) {
        rig.Engine.Pass();
        rig.Engine.Advance(200);
    }
    EXPECT_EQ(rig.Sent().size(), 4u);
    EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), 8);
    EXPECT_EQ(Tag(rig.Module, "SentPackets").Value().AsInteger(), 4);
    // Silence is not a bad packet: the four sends are counted as sent and nothing else.
    EXPECT_EQ(Tag(rig.Module, "BadPackets").Value().AsInteger(), 0);
    // Carries the clock from 8 s to 18 s, which takes in the second round of four sends but not a
    // third.
    rig.Engine.RunFor(10000, 100);
    EXPECT_EQ(rig.Sent().size(), 8u) << "after the try delay the block gets its full repeats again";
}

TEST(DCONModuleTest, ASilentModuleMarksItsLineLostButItsTagsShowEight)
{
    TRig<TI7017Device> rig;
    // A delay far longer than the 6 s run below keeps a second round of tries out of the count.
    rig.Module.ReadBlocks().GetItem(0)->SetTryDelay(60000);
    // The one-off answer is used up by the first read; the reads after it meet silence.
    rig.Bus.ReplyOnce(Line("#01"), Line(">+01.000"));
    rig.Bus.SetSilent(Line("#01"));
    rig.Engine.Start();
    rig.Engine.Passes(2);
    ASSERT_TRUE(Tag(rig.Module, "MainConnected").Value().AsBoolean());
    rig.Engine.RunFor(6000, 100);
    // One answered read, then one send and three repeats without an answer.
    EXPECT_EQ(rig.Sent().size(), 5u);
    EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), 8);
    EXPECT_FALSE(Tag(rig.Module, "MainConnected").Value().AsBoolean()) << "silent through every try: lost";
    EXPECT_FALSE(Tag(rig.Module, "Connected").Value().AsBoolean());
}

namespace {

// A module on a main and a reserve line, each line's module answering with
// its own value; the log is captured before the engine starts.
struct TReserveRig {
    test::TAppLogCapture Log;
    TEngineFixture Engine;
    TScriptedChannel& Main = Engine.AddChannel("COM1", ctSerial);
    TScriptedChannel& Reserve = Engine.AddChannel("COM2", ctSerial);
    TI7017Device& Module = Engine.AddDevice<TI7017Device>("Module", &Main, &Reserve);

    explicit TReserveRig(TChannelSwitch mode)
    {
        // The mode is set before the test starts the engine. The tests use csAuto and csAutoBack;
        // the return to the main line is tested with csAutoBack.
        Module.SetChanelSwitch(mode);
        Main.SetReply(Line("#01"), Line(">+01.000"));
        Reserve.SetReply(Line("#01"), Line(">+02.000"));
    }
    double Value() { return Tag(Module, "AI01").Value().AsDouble(); }
    bool Flag(const char* name) { return Tag(Module, name).Value().AsBoolean(); }
};

} // namespace

// A cut cable: the main line falls silent while the reserve answers. After
// the block's tries the device moves to the reserve with the engine's log
// line, and the probe brings it back once the main line answers again.
TEST(DCONModuleTest, ASilentMainLineHandsOverToTheReserveAndTheProbeBringsItBack)
{
    TReserveRig rig(csAutoBack);
    rig.Engine.Start();
    // Three passes are enough for the first read over the main line and the first probe of the
    // reserve.
    rig.Engine.Passes(3);
    ASSERT_DOUBLE_EQ(rig.Value(), 1.0);
    ASSERT_TRUE(rig.Flag("ResConnected")) << "the probe found the reserve answering";

    rig.Main.SetSilent(Line("#01"));
    // Clears the answered reads away, so that the count of four below holds just the sends that
    // met silence.
    rig.Main.ClearRequests();
    // Four time-outs of 1000 ms come before the switch, so the limit of 15000 ms leaves ample
    // room.
    ASSERT_TRUE(rig.Engine.RunUntil([&] { return rig.Module.CurrChannel() == TDevice::kReserveChannel; }, 15000));
    EXPECT_EQ(rig.Main.Requests().size(), 4u) << "TryCount 3: four unanswered sends, then the switch";
    // The channel number changes before a read over the new line has been answered, so the value
    // needs a wait of its own.
    ASSERT_TRUE(rig.Engine.RunUntil([&] { return rig.Value() == 2.0; }, 3000)) << "read over the reserve";
    EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(rig.Log.Count("Устройство Module - смена канала связи"), 1u);
    EXPECT_EQ(rig.Log.Count("не отвечает"), 0u) << "the device never lost its values";

    // The probe of the main line answers again: back to it.
    rig.Main.SetReply(Line("#01"), Line(">+01.000"));
    ASSERT_TRUE(rig.Engine.RunUntil([&] { return rig.Module.CurrChannel() == TDevice::kMainChannel; }, 15000));
    EXPECT_TRUE(rig.Engine.RunUntil([&] { return rig.Value() == 1.0; }, 3000));
    // The log is counted from the start of the test: one line for the move to the reserve and one
    // for the way back.
    EXPECT_EQ(rig.Log.Count("Устройство Module - смена канала связи"), 2u);
}

TEST(DCONModuleTest, ASingleLateAnswerDoesNotSwitch)
{
    TReserveRig rig(csAuto);
    rig.Main.ReplyOnce(Line("#01"), Line(">+01.000"));
    // The second read times out 500 ms before this answer arrives. Its repeat gets the standing
    // answer of 1.0, so one try out of four has failed, and a switch takes four.
    rig.Main.ReplyOnce(Line("#01"), Line(">+03.000"), 1500); // after the 1000 ms time-out
    rig.Engine.Start();
    rig.Engine.RunFor(10000, 100);
    EXPECT_EQ(rig.Module.CurrChannel(), TDevice::kMainChannel);
    EXPECT_TRUE(rig.Flag("MainConnected"));
    EXPECT_DOUBLE_EQ(rig.Value(), 1.0) << "the repeat was answered";
    EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(rig.Log.Count("смена канала связи"), 0u);
}

// Both lines silent: the device stays where it is, lost, and says so once;
// it does not move back and forth between two dead lines.
TEST(DCONModuleTest, BothLinesSilentLeaveTheDeviceLostWhereItIs)
{
    // Two ways to lose both lines: together, while the device is on the main one, or one after the
    // other, with a switch in between. In both the device has to stay on the line it was using
    // last.
    for (const bool reserveLater : {false, true}) {
        TReserveRig rig(csAutoBack);
        rig.Engine.Start();
        rig.Engine.Passes(3);
        ASSERT_TRUE(rig.Flag("Connected"));
        rig.Main.SetSilent(Line("#01"));
        // Right for both lines falling silent together: no move and no log line about one. The
        // other case overwrites both values after its switch.
        int expected = TDevice::kMainChannel;
        size_t switches = 0;
        if (reserveLater) {
            // The reserve falls silent only once the device has moved to it.
            ASSERT_TRUE(
                rig.Engine.RunUntil([&] { return rig.Module.CurrChannel() == TDevice::kReserveChannel; }, 15000));
            expected = TDevice::kReserveChannel;
            switches = 1;
        }
        rig.Reserve.SetSilent(Line("#01"));
        // A minute is long enough for a device that went on changing lines to add more log lines
        // than the expected count.
        rig.Engine.RunFor(60000, 100);
        EXPECT_EQ(rig.Module.CurrChannel(), expected) << reserveLater;
        EXPECT_FALSE(rig.Flag("Connected")) << reserveLater;
        EXPECT_FALSE(rig.Flag("MainConnected")) << reserveLater;
        EXPECT_FALSE(rig.Flag("ResConnected")) << reserveLater;
        EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), 8) << reserveLater << ": silence keeps its quality";
        // The message has to appear once in the whole minute, not again with later failed tries.
        EXPECT_EQ(rig.Log.Count("Устройство \"Module\" не отвечает."), 1u) << reserveLater;
        EXPECT_EQ(rig.Log.Count("смена канала связи"), switches) << reserveLater << ": no flapping";
    }
}

// A probe under way when its line drops is not forgotten: once the line is
// back it counts as failed, and the next probe waits the try delay.
TEST(DCONModuleTest, AProbeCutOffByItsLineCountsAsFailed)
{
    TEngineFixture engine;
    TScriptedChannel& main = engine.AddChannel("COM1", ctSerial);
    TScriptedChannel& reserve = engine.AddChannel("COM2", ctSerial);
    auto& module = engine.AddDevice<TI7017Device>("Module", &main, &reserve);
    // The delay sets the two waits below: no probe may come in the first 20 s after the line is
    // back, and one must come within the next 11 s, since 20 + 11 = 31 s is just past the delay of
    // 30 s.
    module.ReadBlocks().GetItem(0)->SetTryDelay(30000);
    main.SetReply(Line("#01"), Line(">+01.000"));
    reserve.SetReply(Line("#01"), Line(">+02.000"));
    engine.Start();
    engine.Passes(3);
    ASSERT_TRUE(Tag(module, "ResConnected").Value().AsBoolean());
    // The first probe has been sent and answered, so the next request on this line is the probe to
    // be cut off.
    ASSERT_EQ(reserve.Requests().size(), 1u);

    // Arms the line to drop on the next "#01", which leaves that probe sent but without a result.
    reserve.LoseLineOn(Line("#01")); // the next probe
    ASSERT_TRUE(engine.RunUntil([&] { return !reserve.LineUp(); }, 3000));
    engine.RunFor(500, 100);
    reserve.SetLineUp(true);
    // What is recorded from here on is a new probe, not the one that was cut off.
    reserve.ClearRequests();
    engine.RunFor(20000, 100);
    EXPECT_TRUE(reserve.Requests().empty()) << "the failed probe delays the next one";
    EXPECT_FALSE(Tag(module, "ResConnected").Value().AsBoolean());
    EXPECT_TRUE(engine.RunUntil([&] { return !reserve.Requests().empty(); }, 11000)) << "after the try delay";
    // The answer scripted at the start still stands, so the delayed probe succeeds and the flag
    // comes back.
    EXPECT_TRUE(engine.RunUntil([&] { return Tag(module, "ResConnected").Value().AsBoolean(); }, 3000));
}

TEST(DCONModuleTest, BlockTagsTuneTheBlockWhileItRuns)
{
    TRig<TI7017Device> rig;
    // Opening the block to OPC is not enough to make its tags: the count below is still 0 until
    // the settings have been saved and loaded again. One open block then has six tags.
    rig.Module.ReadBlocks().GetItem(0)->SetEnableOPC(true);
    pugi::xml_document doc; // the block tags are made when the settings are read
    ASSERT_EQ(rig.Module.BlocksTags().Count(), 0);
    rig.Module.SaveSettings(doc.append_child("device"));
    rig.Module.LoadSettings(doc.child("device"));
    ASSERT_EQ(rig.Module.BlocksTags().Count(), 6);
    // Block tags are kept in a list of their own, which Tag() does not search.
    auto blockTag = [&](const std::string& name) -> TTag& {
        for (int i = 0; i < rig.Module.BlocksTags().Count(); ++i)
            if (rig.Module.BlocksTags().GetItem(i)->Name() == name)
                return *rig.Module.BlocksTags().GetItem(i);
        throw std::runtime_error(name);
    };
    rig.Bus.SetReply(Line("#01"), Line(">+01.000"));
    rig.Engine.Start();
    rig.Engine.Passes(2);
    ASSERT_EQ(Tag(rig.Module, "AI01").Quality(), OPC_QUALITY_GOOD);

    // Both writes are waiting when the next pass runs, and that single pass carries out both.
    blockTag("Period").SetWriteValue(Variant(5000u));
    blockTag("Enable").SetWriteValue(Variant(false));
    rig.Engine.Pass();
    EXPECT_EQ(rig.Module.ReadBlocks().GetItem(0)->GetPeriod(TDevice::kMainChannel), 5000u);
    EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), 64) << "a block switched off shows 64";
    // Longer than the new period of 5000 ms, so a block still being polled would have sent a
    // second request by now.
    rig.Engine.RunFor(6000, 100);
    EXPECT_EQ(rig.Sent().size(), 1u) << "and is not polled";
    blockTag("Enable").SetWriteValue(Variant(true));
    rig.Engine.Passes(3);
    EXPECT_EQ(rig.Sent().size(), 2u) << "polled at once when switched on again";
    EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), OPC_QUALITY_GOOD);
}

TEST(DCONModuleTest, ReserveProbeAndTheEnableTag)
{
    TEngineFixture engine;
    TScriptedChannel& main = engine.AddChannel("COM1", ctSerial);
    TScriptedChannel& reserve = engine.AddChannel("COM2", ctSerial);
    auto& module = engine.AddDevice<TI7043Device>("Module", &main, &reserve);
    main.SetReply(Line("@01"), Line(">0000"));
    main.SetReply(Line("@010001"), Line(">"));
    // Shorter than the main line's answer on purpose: two digits instead of four are still enough
    // for the probe to count the line as connected.
    reserve.SetReply(Line("@01"), Line(">00"));
    engine.Start();
    engine.Passes(3);
    EXPECT_TRUE(Tag(module, "MainConnected").Value().AsBoolean());
    EXPECT_TRUE(Tag(module, "ResConnected").Value().AsBoolean()) << "a probe answered with a good checksum";
    // Two answers have come in, one on each line, but the counter holds just the read over the
    // main one.
    EXPECT_EQ(Tag(module, "ReceivedPackets").Value().AsInteger(), 1) << "the probe counts nothing";

    // "Enable" off: no reads and no probes, but a pending write still goes.
    TTag& enable = Tag(module, "Enable");
    enable.SetWriteValue(Variant(false));
    // Tells the device that one of its system tags has a value waiting; the pass after it takes
    // the value in.
    module.SystemTagTouched();
    engine.Pass();
    // Both records are emptied after the device is disabled, so a read or a probe sent from now on
    // would show beside the write.
    main.ClearRequests();
    reserve.ClearRequests();
    auto task = engine.Write(Tag(module, "DO01"), Variant(true));
    // Moves the clock by 500 ms a pass, up to 15 s in all, and stops as soon as the write is done.
    for (int i = 0; i < 30 && !task->Ready(); ++i) {
        engine.Pass();
        engine.Advance(500);
    }
    ASSERT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    std::vector<TBytes> sent = main.Requests();
    // Exactly one request: the write itself, with no read before or after it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Line("@010001"));
    EXPECT_TRUE(reserve.Requests().empty());
}

TEST(DCONModuleTest, BadAnswersGiveTheirQualities)
{
    // Logged is the number of checksum messages expected. An answer that fails the frame check
    // gives 24 and one message. The last case has a correct checksum and passes that check, but
    // starts with the wrong character: it gives 12 and no message. All four count as bad packets.
    const struct {
        const char* Name;
        TBytes Answer;
        uint16_t Quality;
        size_t Logged;
    } cases[] = {
        {"wrong checksum", {'>', '1', '0', '0', '\r'}, 24, 1},
        {"lower-case checksum", {'>', '3', 'e', '\r'}, 24, 1},
        {"too short", {'>', '\r'}, 24, 1},
        {"wrong first character", Line("!+01.000"), 12, 0},
    };
    for (const auto& c : cases) {
        test::TAppLogCapture log;
        TRig<TI7017Device> rig;
        // No repeats, so one bad answer gives exactly one bad packet and at most one log line.
        rig.Module.ReadBlocks().GetItem(0)->SetTryCount(0);
        rig.Bus.SetReply(Line("#01"), c.Answer);
        rig.Engine.Start();
        rig.Engine.Passes(2);
        EXPECT_EQ(Tag(rig.Module, "AI01").Quality(), c.Quality) << c.Name;
        EXPECT_EQ(Tag(rig.Module, "BadPackets").Value().AsInteger(), 1) << c.Name;
        EXPECT_EQ(log.Count("Несовпадение контрольной суммы!"), c.Logged) << c.Name;
    }
}

TEST(DCONModuleTest, OutputsAreWrittenFromTheLastState)
{
    TRig<TI7043Device> rig;
    rig.Bus.SetReply(Line("@01"), Line(">0000"));
    // The write sends the whole output word, not a single channel: DO03 is bit 2, so from the
    // state 0000 the word becomes 0004.
    rig.Bus.SetReply(Line("@010004"), Line(">"));
    rig.Engine.Start();
    rig.Engine.Passes(2);
    TTag& do3 = Tag(rig.Module, "DO03");
    // Offered read-only until the user opens it; a write that reaches the
    // module (once opened) goes out from the last state.
    EXPECT_EQ(do3.AccessType(), atRead);
    auto task = rig.Engine.Write(do3, Variant(true));
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(rig.Sent().back(), "@01000465\r");
    EXPECT_TRUE(do3.Value().AsBoolean());
    // The state takes the new word along with the tag once the module has answered; the next write
    // is built from it.
    EXPECT_EQ(rig.Module.DOState(), 4);

    TRig<TI7012Device> i7012;
    i7012.Bus.SetReply(Line("#01"), Line(">+02.000"));
    i7012.Bus.SetReply(Line("@01RE"), Line("!0100012"));
    // After the address and one more digit come two digits of outputs and two of inputs. 03 means
    // that DO01 and DO02 are on.
    i7012.Bus.SetReply(Line("@01DI"), Line("!0100300"));
    i7012.Bus.SetReply(Line("@01DO01"), Line(">"));
    i7012.Engine.Start();
    i7012.Engine.Passes(4);
    ASSERT_TRUE(Tag(i7012.Module, "DO02").Value().AsBoolean());
    // Clearing bit 1 of the state 03 leaves 01, hence "@01DO01". DO01 has to stay on, though the
    // write names DO02 alone.
    auto off = i7012.Engine.Write(Tag(i7012.Module, "DO02"), Variant(false));
    ASSERT_TRUE(i7012.Engine.PassUntil([&] { return off->Ready(); }));
    EXPECT_EQ(off->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(i7012.Sent().back(), Text(Line("@01DO01")));
    EXPECT_FALSE(Tag(i7012.Module, "DO02").Value().AsBoolean());
    EXPECT_TRUE(Tag(i7012.Module, "DO01").Value().AsBoolean());
}

TEST(DCONModuleTest, AnyValueWrittenToACounterClearsIt)
{
    TRig<TI7041Device> rig;
    // The channel in the command counts from zero, so COUNTER03 is cleared with "C2".
    rig.Bus.SetReply(Line("$01C2"), Line("!01"));
    TTag& counter = Tag(rig.Module, "COUNTER03");
    // Starts from a value other than zero, so that the 0 at the end proves the clearing.
    counter.SetValue(Variant(static_cast<unsigned short>(77)));
    rig.Engine.Start();
    auto task = rig.Engine.Write(counter, Variant(5));
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_NE(std::find(rig.Sent().begin(), rig.Sent().end(), Text(Line("$01C2"))), rig.Sent().end());
    // The written 5 neither goes into the command nor shows in the tag: the counter reads zero.
    EXPECT_EQ(counter.Value().AsInteger(), 0);
}

TEST(DCONModuleTest, WritesTheModuleCannotServeEndWithFailure)
{
    TRig<TI7017Device> rig;
    rig.Bus.SetReply(Line("#01"), Line(">+01.000"));
    rig.Engine.Start();
    // An analog input has no write command, so the task has to finish with an error and not stay
    // pending.
    auto task = rig.Engine.Write(Tag(rig.Module, "AI01"), Variant(3.0));
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }, 20));
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);

    TRig<TI7043Device> silent;
    // One repeat in place of three shortens the time spent on unanswered reads; the loop below
    // gives the write up to 40 x 300 = 12000 ms to fail.
    silent.Module.ReadBlocks().GetItem(0)->SetTryCount(1);
    silent.Engine.Start();
    auto write = silent.Engine.Write(Tag(silent.Module, "DO01"), Variant(true));
    for (int i = 0; i < 40 && !write->Ready(); ++i) {
        silent.Engine.Pass();
        silent.Engine.Advance(300);
    }
    ASSERT_TRUE(write->Ready());
    EXPECT_EQ(write->GetWriteTask(0)->Error, E_FAIL);
    // A write without an answer must not change the state, or the next write would carry a bit the
    // module never confirmed.
    EXPECT_EQ(silent.Module.DOState(), 0) << "the output state stays the old one";
}

TEST(DCONModuleTest, AddressComesFromTheIDTagAndRestartRestoresIt)
{
    TRig<TI7017Device> rig;
    // The address goes out as two upper-case hex digits, so 10 becomes "0A".
    rig.Module.SetID(10);
    rig.Bus.SetReply(Line("#0A"), Line(">+01.000"));
    rig.Bus.SetReply(Line("#01"), Line(">+01.000"));
    rig.Engine.Start();
    rig.Engine.Pass();
    EXPECT_EQ(rig.Sent().back(), "#0A94\r");
    TTag& id = Tag(rig.Module, "ID");
    for (const Variant& refused : {Variant(300), Variant(-1)}) {
        id.SetWriteValue(refused);
        rig.Module.SystemTagTouched();
        // Leaves time for further reads, which show the address in use after the refused value.
        rig.Engine.RunFor(3000, 100);
        EXPECT_EQ(rig.Sent().back(), "#0A94\r") << "an address outside a byte is refused";
    }
    id.SetWriteValue(Variant(1));
    rig.Module.SystemTagTouched();
    rig.Bus.ClearRequests();
    rig.Engine.RunFor(3000, 100);
    EXPECT_EQ(id.Value().AsInteger(), 1);
    ASSERT_FALSE(rig.Sent().empty());
    EXPECT_EQ(rig.Sent().back(), "#0184\r");
    // The address written through the tag holds for this run. Starting again brings back the 10
    // given to SetID.
    rig.Engine.Stop();
    rig.Engine.Start();
    rig.Bus.ClearRequests();
    rig.Engine.Pass();
    EXPECT_EQ(rig.Sent().back(), "#0A94\r");
}

TEST(DCONModuleTest, VariantsChangeTagsAndBlocks)
{
    TRig<TI7041Device> rig;
    // The change is made in both directions, since tags and blocks have to shrink and grow with
    // the variant: eight channels give 8 + 8 = 16 tags and 1 + 8 = 9 blocks, fourteen give 1 + 14
    // = 15 blocks.
    rig.Module.SetI7041(tI7052);
    EXPECT_EQ(rig.Module.Tags().Count(), 16);
    EXPECT_EQ(rig.Module.ReadBlocks().Count(), 9);
    rig.Module.SetI7041(tI7041);
    EXPECT_EQ(Names(rig.Module).back(), "COUNTER14");
    EXPECT_EQ(rig.Module.ReadBlocks().Count(), 15);

    TRig<TI7050Device> io;
    io.Module.SetI7050(tI7055);
    EXPECT_EQ(io.Module.Tags().Count(), 24);
    EXPECT_EQ(Names(io.Module).back(), "COUNTER08");
    io.Module.SetI7050(tI7044);
    // Eight outputs, four inputs and four counters make 16 tags; the five blocks are the shared
    // read of inputs and outputs and one for each counter.
    EXPECT_EQ(io.Module.Tags().Count(), 16);
    EXPECT_EQ(io.Module.ReadBlocks().Count(), 5);

    TRig<TI7043Device> outputs;
    outputs.Module.SetI7043(tI7042);
    EXPECT_EQ(outputs.Module.Tags().Count(), 13);
    outputs.Module.SetI7043(tI7043);
    EXPECT_EQ(Names(outputs.Module).back(), "DO16");
    // DO16 comes back with the change from 13 to 16 tags and has full rights, unlike the outputs
    // of a newly made device.
    EXPECT_EQ(outputs.Module.Tags().GetItem(15)->AccessType(), atFull);
}

// The outputs of an I-7043 made anew are shown, not switched, until the
// user opens them; a file keeps the rights it holds, whatever they are.
TEST(DCONModuleTest, ANewI7043ShowsItsOutputsReadOnlyAndAFileKeepsItsRights)
{
    auto made = MakeDevice<TI7043Device>();
    ASSERT_EQ(made->Tags().Count(), 16);
    for (int i = 0; i < made->Tags().Count(); ++i)
        EXPECT_EQ(made->Tags().GetItem(i)->AccessType(), atRead) << made->Tags().GetItem(i)->Name();
    pugi::xml_document doc;
    // The first round trip shows that read-only is saved and loaded like other rights, without the
    // constructor's default having to change.
    made->SaveSettings(doc.append_child("device"));
    auto reloaded = MakeDevice<TI7043Device>();
    reloaded->LoadSettings(doc.child("device"));
    EXPECT_EQ(reloaded->Tags().GetItem(0)->AccessType(), atRead);

    // A file whose outputs were opened for writing (or written before they were read-only).
    for (pugi::xml_node tag : doc.child("device").child("tags").children())
        tag.attribute("access").set_value("0");
    auto opened = MakeDevice<TI7043Device>();
    opened->LoadSettings(doc.child("device"));
    for (int i = 0; i < opened->Tags().Count(); ++i)
        EXPECT_EQ(opened->Tags().GetItem(i)->AccessType(), atFull) << opened->Tags().GetItem(i)->Name();
}

TEST(DCONModuleTest, SettingsSurviveTheFileAndUnknownVariantsFallBack)
{
    auto made = MakeDevice<TI7050Device>();
    made->SetI7050(tI7055);
    made->SetID(0x21);
    made->ReadBlocks().GetItem(2)->SetTryCount(7);
    // Opens one block out of many; its six tags are made when the file is loaded, and the closed
    // blocks add none.
    made->ReadBlocks().GetItem(0)->SetEnableOPC(true);
    pugi::xml_document doc;
    made->SaveSettings(doc.append_child("device"));
    auto loaded = MakeDevice<TI7050Device>();
    loaded->LoadSettings(doc.child("device"));
    EXPECT_EQ(loaded->I7050(), tI7055);
    EXPECT_EQ(loaded->ID(), 0x21);
    EXPECT_EQ(loaded->Tags().Count(), 24);
    EXPECT_EQ(loaded->ReadBlocks().GetItem(2)->TryCount(), 7u);
    EXPECT_EQ(loaded->BlocksTags().Count(), 6) << "one block open to OPC, the next closed";

    // An element without a type leaves the tag's type as the module made it.
    doc.child("device").child("tags").first_child().remove_attribute("type");
    auto typed = MakeDevice<TI7050Device>();
    typed->LoadSettings(doc.child("device"));
    EXPECT_EQ(typed->Tags().GetItem(0)->vType(), VT_BOOL);

    // 7 is no known variant, so the module falls back to tI7044. The file still lists the 24 tags
    // of tI7055, but the tags follow the variant and stay at 16.
    doc.child("device").attribute("moduletype").set_value(7);
    auto odd = MakeDevice<TI7050Device>();
    odd->LoadSettings(doc.child("device"));
    EXPECT_EQ(odd->I7050(), tI7044);
    EXPECT_EQ(odd->Tags().Count(), 16);

    // The clone is taken from the device loaded before the file was altered. It has to carry the
    // variant, with the type name and tags that follow from it, and the settings of single blocks.
    auto copy = loaded->CloneSelf();
    EXPECT_EQ(copy->GetDeviceTypeString(), "I7055");
    EXPECT_EQ(copy->Tags().Count(), 24);
    EXPECT_EQ(copy->ReadBlocks().GetItem(2)->TryCount(), 7u);
}

} // namespace quarn
