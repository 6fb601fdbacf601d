// The Mercury 200-family device on the test engine against simulated
// meters: reading and decoding, writes block by block on the stored
// answers, repeats, faults and their qualities, the system-tag commands,
// the probe of the reserve line and the settings.
#include "engine/TagQuality.h"
#include "tests/drivers/electricity/Mercury20xRig.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TagXml;
using test::TBytes;
using test::TMercury20xRig;
using test::TMercury20xSimulator;

// Runs the device driver against simulated meters that answer, stay silent or spoil their answers
// on demand. Each test builds a rig from tag XML, sets the meters' data or faults, and moves the
// engine on by passes or by milliseconds. It then compares three views of the same exchange: the
// tags' values and qualities, the device's packet counters, and the requests the meters recorded.
// Order matters throughout: data and faults must be set before the pass that is to meet them, and
// most writes need an earlier read of their block.
const std::string kEnergy1 = "Тарифные аккумуляторы.Энергия тарифа 1";
const std::string kEnergy3 = "Тарифные аккумуляторы.Энергия тарифа 3";
const std::string kClock = "Календарь.Дата и время";
const std::string kHour = "Календарь.Часы";
const std::string kHoliday1 = "Первая половина таблицы празничных дней.Дата дня №1";
const std::string kRelay = "Общие параметры.Включение реле";

// The index is the position of the tag in the list given to the write. The tests ask only after
// the task is ready, when the result is final.
HRESULT ResultOf(const TDeviceWriteTask& task, int index) { return task.GetWriteTask(index)->Error; }

} // namespace

TEST(Mercury20xDeviceTest, ReadsFieldsWithTheirQualities)
{
    // Four tags but only two blocks: both energies come from one answer, and the hour and the full
    // date from another.
    TMercury20xRig rig("mercury200", TagXml("E1", 5, kEnergy1) + TagXml("E3", 5, kEnergy3) +
                                         TagXml("Clock", 7, kClock) + TagXml("Hour", 17, kHour));
    // Four bytes per tariff, as decimal digits. Tariff 1 holds 00 00 12 34, that is 1234, and
    // reads as 12340. Tariff 3, at bytes 8 to 11, is all FF, which stands for no value and gives
    // Null.
    rig.MainMeter.SetData(0x27, {0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    rig.Engine.Start();
    rig.Engine.Passes(6);
    EXPECT_DOUBLE_EQ(rig.Tag("E1").Value().AsDouble(), 12340.0);
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_GOOD);
    EXPECT_TRUE(rig.Tag("E3").Value().IsNull());
    EXPECT_EQ(rig.Tag("E3").Quality(), OPC_QUALITY_UNCERTAIN) << "a Null of a good answer";
    EXPECT_EQ(rig.Tag("Hour").Value().AsInteger(), 10);
    EXPECT_DOUBLE_EQ(rig.Tag("Clock").Value().AsDouble(), EncodeDateTime({2026, 12, 15, 10, 20, 30, 0}));
    EXPECT_TRUE(rig.Meter->Connected());
    // One request per block (energy, clock), each answered.
    EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 1u);
    // Still one request, although two tags read from the clock block.
    EXPECT_EQ(rig.MainMeter.CountRequests(0x21), 1u);
    EXPECT_EQ(rig.Counter("GoodPackets"), 2u);
    EXPECT_EQ(rig.Counter("ReceivedPackets"), 2u);
    EXPECT_EQ(rig.Counter("BadPackets"), 0u);
    // Due again after the tags' period, not before.
    rig.Engine.RunFor(900);
    // The period is one second: at 900 ms the block is not yet due, and the further 200 ms carry
    // it past the mark.
    EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 1u);
    rig.Engine.RunFor(200);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 2u);
}

// A block has one schedule for all its tags, so the fastest tag sets the pace; a block whose tag
// has pollonce leaves the schedule after its first good read.
TEST(Mercury20xDeviceTest, ABlockIsPolledAtItsTagsSmallestPeriodAndPollOnceBlocksOnce)
{
    TMercury20xRig rig("mercury200", TagXml("E1", 5, kEnergy1, 0, 10000) +
                                         TagXml("E2", 5, "Тарифные аккумуляторы.Энергия тарифа 2", 0, 5000) +
                                         "<tag name=\"Once\" type=\"19\" group=\"G\" pollonce=\"1\" "
                                         "intname=\"Общие параметры.C" "ерийный номер\" period=\"100\"/>");
    rig.Engine.Start();
    rig.Engine.RunFor(16000, 100);
    // At 0, 5000, 10000 and 15000 ms.
    EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 4u);
    // By its period of 100 ms alone, this block would have been due again many times within the 16
    // seconds.
    EXPECT_EQ(rig.MainMeter.CountRequests(0x2F), 1u) << "read once per run";
    rig.Engine.Stop();
    // A new start forgets that the block was read. The meter's count runs on across both runs, so
    // 2 is one read in each.
    rig.Engine.Start();
    rig.Engine.Passes(4);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x2F), 2u) << "and again after the next start";
}

TEST(Mercury20xDeviceTest, FaultyAnswersRepeatThenFailWithTheirQuality)
{
    // One kind of fault and all that must follow from it: the tag's quality, the number of
    // rejected packets and the log line for each of them.
    struct TCase {
        const char* Name;
        TMercury20xSimulator::TFault Fault;
        int Filler;
        uint16_t Quality;
        // Also the number of times the log line must appear, since each rejected frame is logged
        // once.
        uint32_t Bad;
        const char* Line;
    };
    // A rejected frame counts twice, for the request and its repeat. Silence brings no frame, so
    // nothing is counted as bad. A wrong length comes in a frame that passes the checks of
    // address, command and CRC: the device did answer, so the quality is a device failure and the
    // connection stays. Filler in front of a good answer must change nothing.
    const TCase cases[] = {
        {"silence", TMercury20xSimulator::sfSilent, 0, OPC_QUALITY_COMM_FAILURE, 0, nullptr},
        {"bad CRC", TMercury20xSimulator::sfBadCRC, 0, OPC_QUALITY_COMM_FAILURE, 2, "Несовпадение контрольной суммы!"},
        {"other address", TMercury20xSimulator::sfOtherAddress, 0, OPC_QUALITY_COMM_FAILURE, 2,
         "Пришел ответ от устройства с другим номером!"},
        {"wrong echo", TMercury20xSimulator::sfWrongEcho, 0, OPC_QUALITY_COMM_FAILURE, 2,
         "Несовпадение команды в ответе с клмандой в запросе!"},
        {"short frame", TMercury20xSimulator::sfShortFrame, 0, OPC_QUALITY_COMM_FAILURE, 2,
         "Несовпадение контрольной суммы!"},
        {"wrong length", TMercury20xSimulator::sfWrongLength, 0, OPC_QUALITY_DEVICE_FAILURE, 0, nullptr},
        {"filler only", TMercury20xSimulator::sfNone, 3, OPC_QUALITY_GOOD, 0, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TAppLogCapture log;
        TMercury20xRig rig("mercury200", TagXml("E1", 5, kEnergy1));
        // A rest far longer than the wait below keeps the failed block from being sent again, so
        // the number of requests can be checked exactly.
        rig.Meter->SetTryDelay(100000);
        rig.Engine.Start();
        rig.Engine.Passes(3);
        ASSERT_TRUE(rig.Meter->Connected());
        // The fault begins only after one good exchange. A failing case therefore ends at three
        // requests: the good one, the failed one and its repeat.
        rig.MainMeter.SetFault(c.Fault);
        rig.MainMeter.SetFiller(c.Filler);
        rig.Engine.Advance(1000); // due again
        // With filler only, the condition never comes true and the wait runs its full 3 seconds,
        // long enough for further polls.
        const bool failed = rig.RunUntil([&] { return rig.Tag("E1").Quality() != OPC_QUALITY_GOOD; }, 3000);
        EXPECT_EQ(failed, c.Quality != OPC_QUALITY_GOOD);
        // One request and, after a failure, its one repeat.
        if (c.Quality == OPC_QUALITY_GOOD)
            EXPECT_GE(rig.MainMeter.CountRequests(0x27), 3u);
        else
            EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 3u);
        EXPECT_EQ(rig.Tag("E1").Quality(), c.Quality);
        EXPECT_EQ(rig.Counter("BadPackets"), c.Bad);
        if (c.Line) {
            // The line must name the channel and the device, or a log of several meters could not
            // be told apart.
            EXPECT_EQ(log.Count(std::string("Канал: COM1; Устройство: Meter, ") + c.Line), c.Bad);
        }
        // Only silence and rejected frames count as a loss of the line.
        EXPECT_EQ(rig.Meter->Connected(), c.Quality != OPC_QUALITY_COMM_FAILURE);
    }
}

// About one answer in 256 has a CRC ending in 00h: a 206 at 12345678 with a
// power limit of 0.36 answers 00 BC 61 4E 22 00 36 8B 00. Such answers, and
// answers a line pads with zero bytes, are taken at once.
TEST(Mercury20xDeviceTest, AnswersEndingIn00hOrFollowedByZeroBytesAreTaken)
{
    // Zeros are bytes added behind the answer, Filler bytes in front of it. The receiver has to
    // find the frame between them.
    const struct {
        const char* Name;
        int Zeros;
        int Filler;
    } cases[] = {
        {"the answer alone", 0, 0},
        {"two zero bytes after it", 2, 0},
        {"filler in front, a zero byte after it", 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TAppLogCapture log;
        TMercury20xRig rig("mercury206",
                           TagXml("Limit", 5, "Общие параметры.Лимит мощности") + TagXml("E1", 5, kEnergy1),
                           "id=\"12345678\"");
        // The meter and the device's id must agree, since an answer from another address is
        // rejected. 12345678 is 00 BC 61 4E in the frame.
        rig.MainMeter.SetAddress(12345678);
        // The digits 00 36 read as 0.36. With this address the frame's last CRC byte is 00, so its
        // value alone cannot tell it from padding; cutting off all zeros at the end would spoil a
        // good answer.
        rig.MainMeter.SetData(0x22, {0x00, 0x36});
        // Here the data itself ends in twelve zero bytes, the other case in which zeros must not
        // be taken for padding.
        rig.MainMeter.SetData(0x27, {0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        rig.MainMeter.SetTrailingZeros(c.Zeros);
        rig.MainMeter.SetFiller(c.Filler);
        rig.Engine.Start();
        rig.Engine.Passes(6);
        EXPECT_DOUBLE_EQ(rig.Tag("Limit").Value().AsDouble(), 0.36);
        EXPECT_EQ(rig.Tag("Limit").Quality(), OPC_QUALITY_GOOD);
        EXPECT_DOUBLE_EQ(rig.Tag("E1").Value().AsDouble(), 12340.0);
        EXPECT_EQ(rig.MainMeter.CountRequests(0x22), 1u) << "taken at the first answer";
        EXPECT_EQ(rig.Counter("BadPackets"), 0u);
        // Both the checksum and the command messages begin with this word, so no frame was
        // rejected on either ground.
        EXPECT_EQ(log.Count("Несовпадение"), 0u);
    }
}

TEST(Mercury20xDeviceTest, AFailedBlockIsSentTryCountPlusOneTimesThenRests)
{
    // The period of 100 ms is much shorter than the rest, so only the rest can hold the block back
    // below.
    TMercury20xRig rig("mercury200", TagXml("E1", 5, kEnergy1, 0, 100));
    // Three repeats, a rest of 500 ms.
    rig.Meter->SetTryCount(3);
    rig.MainMeter.SetFault(TMercury20xSimulator::sfBadCRC);
    rig.Engine.Start();
    // Enough passes for the first request and its three repeats, 1 + 3 = 4.
    rig.Engine.Passes(12);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 4u);
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_COMM_FAILURE);
    rig.Engine.RunFor(450);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 4u) << "resting";
    // Cleared while the device still rests, so the fifth request, the first after the rest, meets
    // a sound meter. 450 + 100 ms is past the 500 ms.
    rig.MainMeter.SetFault(TMercury20xSimulator::sfNone);
    rig.Engine.RunFor(100);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x27), 5u);
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_GOOD);
}

// The meter takes its clock only as a whole block. The driver starts from the last answer,
// replaces the field being written and sends all seven bytes.
TEST(Mercury20xDeviceTest, WritingOnlyTheHourSendsTheOtherFieldsAsLastRead)
{
    TMercury20xRig rig("mercury200", TagXml("Hour", 17, kHour));
    rig.Engine.Start();
    // The clock must have been read by now; a write with nothing read fails, as a later test
    // shows.
    rig.Engine.Passes(3);
    TDeviceWriteTask* task = rig.Write({{&rig.Tag("Hour"), Variant(23)}});
    ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
    EXPECT_EQ(ResultOf(*task, 0), S_OK);
    // Only byte 1 differs from what was read: hour 23 goes out as 0x23, decimal digits in a byte.
    // The 20, 30, 15, 12 and 26 are the minute, second, day, month and year of the answer.
    EXPECT_EQ(rig.MainMeter.Data(0x21), (TBytes{0x02, 0x23, 0x20, 0x30, 0x15, 0x12, 0x26}));
    // The clock is read back at the next read step.
    rig.Engine.Passes(3);
    // One read at the start and one after the write, before the period alone would ask for it; the
    // tag then shows what the meter holds.
    EXPECT_EQ(rig.MainMeter.CountRequests(0x21), 2u);
    EXPECT_EQ(rig.Tag("Hour").Value().AsInteger(), 23);
}

// A write taken while the read of its block is still out goes out after that
// read's answer is taken, and keeps the fields that answer brought.
TEST(Mercury20xDeviceTest, AWriteTakenWhileItsBlockIsBeingReadKeepsWhatThatReadBrought)
{
    TMercury20xRig rig("mercury200", TagXml("Hour", 17, kHour));
    // The minute 41 and second 42 differ from the rig's usual 20 and 30, so the result shows which
    // answer the write was built on.
    rig.MainMeter.SetData(0x21, {0x02, 0x10, 0x41, 0x42, 0x15, 0x12, 0x26});
    rig.Engine.Start();
    rig.Engine.Pass(); // the clock read went out and was answered; the answer is not taken yet
    ASSERT_EQ(rig.MainMeter.CountRequests(0x21), 1u);
    // Confirms the moment the test is about: the request is out and answered, but the tag has no
    // value yet.
    ASSERT_TRUE(rig.Tag("Hour").Value().IsNull());
    TDeviceWriteTask* task = rig.Write({{&rig.Tag("Hour"), Variant(23)}});
    ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
    EXPECT_EQ(ResultOf(*task, 0), S_OK);
    // 41 and 42 survive beside the new hour. A write composed when it was taken would have had no
    // answer to build on.
    EXPECT_EQ(rig.MainMeter.Data(0x21), (TBytes{0x02, 0x23, 0x41, 0x42, 0x15, 0x12, 0x26}));
}

// A value that cannot be turned into a request must fail the task without touching the meter:
// either the rest of its block is unknown, or the value itself is refused.
TEST(Mercury20xDeviceTest, WritesThatCannotBeComposedFailWithoutSending)
{
    struct TCase {
        const char* Name;
        std::string IntName;
        int Type;
        Variant Value;
        bool Unread; // the meter is silent: nothing read yet
    };
    // The first three need the other bytes of a block that was never read. The rest have read data
    // where they need it but a bad value: an hour past 23, text that is no number, a day of 100,
    // and false for a command that only true triggers.
    const TCase cases[] = {
        {"the hour with nothing read", kHour, 17, Variant(5), true},
        {"a tariff zone with nothing read", "Тарифные зоны на март месяц.Номер тарифа среда-1", 17, Variant(2), true},
        {"a holiday with nothing read", kHoliday1, 17, Variant(9), true},
        {"hour 24", kHour, 17, Variant(24), false},
        {"text to a numeric tag", kHour, 17, Variant("пять"), false},
        {"a holiday day of 100", kHoliday1, 17, Variant(100), false},
        {"latch reset false", "Общие параметры.Сброс защёлки", 11, Variant(false), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The latch reset can only be written, so its tag is made with access 2; all the others
        // get 0.
        TMercury20xRig rig("mercury203", TagXml("T", c.Type, c.IntName, c.IntName.find("защёлки") == std::string::npos ? 0 : 2));
        if (c.Unread)
            rig.MainMeter.SetFault(TMercury20xSimulator::sfSilent);
        rig.Engine.Start();
        rig.Engine.Passes(3);
        // Polling goes on beside the write, so only requests after this point are looked at, and
        // reads among them are allowed.
        const size_t before = rig.MainMeter.Requests().size();
        const uint32_t sent = rig.Counter("SentPackets");
        TDeviceWriteTask* task = rig.Write({{&rig.Tag("T"), c.Value}});
        ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
        EXPECT_EQ(ResultOf(*task, 0), E_FAIL);
        for (size_t i = before; i < rig.MainMeter.Requests().size(); ++i) {
            // The command follows the four address bytes.
            const uint8_t cmd = rig.MainMeter.Requests()[i][4];
            // The writes in these cases would be 0x02, 0x0C, 0x10 or 0x11, all below the accepted
            // ranges, which cover the read commands such as 0x21, 0x30 and 0x85.
            EXPECT_TRUE((cmd >= 0x20 && cmd < 0x70) || cmd >= 0x80) << "no write request went out: " << int(cmd);
        }
        // The device's own counter must agree with the meter: a write counted as sent but never
        // seen there would show as a difference.
        EXPECT_EQ(rig.Counter("SentPackets") - sent, rig.MainMeter.Requests().size() - before);
        // A write block left enabled would go out at a later pass, after its client was told of
        // the failure.
        for (TBlock* block : rig.Meter->WriteBlocks())
            EXPECT_FALSE(block->Enable());
    }
}

// One task over three blocks, clock, holidays and a tariff zone. Each pass sends one block, and
// the task completes only when the last has been answered.
TEST(Mercury20xDeviceTest, AWriteOverTwoBlocksGoesOutInTwoPassesAndCompletesOnce)
{
    TMercury20xRig rig("mercury200", TagXml("Hour", 17, kHour) + TagXml("Day1", 17, kHoliday1) +
                                         TagXml("Zone", 17, "Тарифные зоны на март месяц.Номер тарифа среда-1"));
    // Zone 1 of a Wednesday in March starts at 07:00; the FF bytes after it hold no zone. The last
    // argument picks this table among those read by the same command.
    rig.MainMeter.SetData(0x31, {0x07, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x33);
    rig.Engine.Start();
    // All three blocks must be read first, because each write keeps the bytes it does not change.
    rig.Engine.Passes(8);
    // Drops the reads from the record, so that the counts below begin with the write.
    rig.MainMeter.ClearRequests();
    TDeviceWriteTask* task = rig.Write(
        {{&rig.Tag("Hour"), Variant(8)}, {&rig.Tag("Day1"), Variant(0)}, {&rig.Tag("Zone"), Variant(2)}});
    rig.Engine.Pass();
    EXPECT_EQ(rig.MainMeter.CountRequests(0x02), 1u);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x10), 0u) << "one block per pass";
    // The clock block alone must not complete the task while two blocks are waiting.
    EXPECT_FALSE(task->Ready());
    ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
    EXPECT_EQ(rig.MainMeter.CountRequests(0x02), 1u);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x10), 1u);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x11), 1u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ResultOf(*task, i), S_OK) << i;
    EXPECT_EQ(rig.MainMeter.Data(0x21)[1], 0x08);
    // Day 0 means no holiday, which the meter stores as FF, not as 00.
    EXPECT_EQ(rig.MainMeter.Data(0x30, 0)[0], 0xFF) << "a holiday written 0";
    // The hour 07 keeps its digits, and tariff 2 is carried in the upper bits: 0x07 becomes 0x47.
    EXPECT_EQ(rig.MainMeter.Data(0x31, 0x33)[0], 0x47) << "tariff 2 from 07:00";
}

// Once a client has been told that its write ended, the blocks not yet written must be dropped,
// whether the line failed or the client gave up. Otherwise the meter would change long after the
// reported failure.
TEST(Mercury20xDeviceTest, TheRestOfAWriteNeverGoesOutAfterItsTaskEnded)
{
    struct TCase {
        const char* Name;
        bool LoseLine; // else the client cancels
    };
    for (const TCase& c : {TCase{"line lost", true}, TCase{"cancelled", false}}) {
        SCOPED_TRACE(c.Name);
        TMercury20xRig rig("mercury200", TagXml("Hour", 17, kHour) + TagXml("Day1", 17, kHoliday1));
        rig.Engine.Start();
        rig.Engine.Passes(6);
        std::atomic<bool> cancel{false};
        // The task watches the flag by address, so the flag is declared before it and lives
        // through the whole case.
        TDeviceWriteTask* task = rig.Write({{&rig.Tag("Hour"), Variant(8)}, {&rig.Tag("Day1"), Variant(5)}}, &cancel);
        // The holiday's request is on its way, unanswered, when the task ends.
        rig.MainMeter.SetFault(TMercury20xSimulator::sfSilent);
        // Limits the silence to the holiday write. The clock write is still answered, which lets
        // the task reach its second block.
        rig.MainMeter.SetFaultCommand(0x10);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.MainMeter.CountRequests(0x10) == 1; }, 200));
        EXPECT_EQ(rig.MainMeter.CountRequests(0x02), 1u);
        if (c.LoseLine) {
            // Both lines go down, so that the device cannot carry the write on over the reserve.
            rig.Main->SetLineUp(false);
            rig.Reserve->SetLineUp(false);
        } else {
            cancel = true;
        }
        ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }, 3000));
        // Only the holiday is checked; the clock block had already gone out and been answered.
        EXPECT_EQ(ResultOf(*task, 1), E_FAIL);
        // Counted after the end of the task, since repeats before it are legitimate. From here on
        // the number must not grow.
        const size_t sent = rig.MainMeter.CountRequests(0x10);
        rig.MainMeter.SetFault(TMercury20xSimulator::sfNone);
        rig.Main->SetLineUp(true);
        rig.Reserve->SetLineUp(true);
        // With the meter and both lines working again, anything left over would now be sent; five
        // seconds cover many polls.
        rig.Engine.RunFor(5000, 50);
        EXPECT_EQ(rig.MainMeter.CountRequests(0x10), sent) << "nothing of the ended write went out later";
        // Shows that the device did come back, so the unchanged count above is not just the
        // silence of a dead line.
        EXPECT_GT(rig.MainMeter.CountRequests(0x21), 1u) << "polling goes on";
    }
}

TEST(Mercury20xDeviceTest, TheRelaySwitches)
{
    TMercury20xRig rig("mercury206", TagXml("Relay", 11, kRelay));
    rig.Engine.Start();
    rig.Engine.Passes(3);
    EXPECT_FALSE(rig.Tag("Relay").Value().AsBoolean());
    TDeviceWriteTask* on = rig.Write({{&rig.Tag("Relay"), Variant(true)}});
    ASSERT_TRUE(rig.RunUntil([&] { return on->Ready(); }));
    EXPECT_EQ(ResultOf(*on, 0), S_OK);
    // On is stored as 00, so the tag's true and the meter's byte run opposite ways.
    EXPECT_EQ(rig.MainMeter.Data(0x6D), TBytes{0x00});
    // Gives the block time to be read again; the tag must come out true from the meter's 00.
    rig.Engine.Passes(3);
    EXPECT_TRUE(rig.Tag("Relay").Value().AsBoolean());
}

// Enable is a system tag that halts the device without stopping the engine: tags lose their good
// quality, writes fail at once, and polling resumes when it is set again.
TEST(Mercury20xDeviceTest, EnableFalseMakesTagsUncertainAndFailsWrites)
{
    TMercury20xRig rig("mercury200", TagXml("E1", 5, kEnergy1) + TagXml("Hour", 17, kHour));
    rig.Engine.Start();
    rig.Engine.Passes(4);
    ASSERT_TRUE(rig.Meter->Connected());
    rig.WriteSystem("Enable", Variant(false));
    rig.Engine.Pass();
    EXPECT_FALSE(rig.Meter->Connected());
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_UNCERTAIN);
    // A client's write does not wait for polling to come back.
    TDeviceWriteTask* task = rig.Write({{&rig.Tag("Hour"), Variant(3)}});
    // Bounded in passes rather than time: the failure must come from the disabled state itself,
    // not from a timeout.
    ASSERT_TRUE(rig.Engine.PassUntil([&] { return task->Ready(); }, 5));
    EXPECT_EQ(ResultOf(*task, 0), E_FAIL);
    const size_t before = rig.MainMeter.Requests().size();
    // Three seconds are three periods of the energy tag, so an enabled device would have sent
    // several requests.
    rig.Engine.RunFor(3000);
    EXPECT_EQ(rig.MainMeter.Requests().size(), before) << "nothing polled while disabled";
    rig.WriteSystem("Enable", Variant(true));
    rig.Engine.Passes(4);
    EXPECT_GT(rig.MainMeter.Requests().size(), before);
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_GOOD);
    // The hour 3 would be stored as 0x03. Checked after polling has resumed, when a write kept
    // back would have had its chance to go out.
    EXPECT_NE(rig.MainMeter.Data(0x21)[1], 0x03) << "the failed write never reached the meter";
}

TEST(Mercury20xDeviceTest, ResetAndAddressCommands)
{
    TMercury20xRig rig("mercury200", TagXml("E1", 5, kEnergy1), "id=\"1\"");
    rig.Engine.Start();
    rig.Engine.Passes(4);
    EXPECT_GT(rig.Counter("SentPackets"), 0u);
    // The command tag reacts to true only, so writing false must leave the counters as they are.
    rig.WriteSystem("Reset", Variant(false));
    rig.Engine.Pass();
    EXPECT_GT(rig.Counter("SentPackets"), 0u) << "false changes nothing but the tag";
    rig.WriteSystem("Reset", Variant(true));
    rig.Engine.Pass();
    EXPECT_EQ(rig.Counter("GoodPackets"), 0u);

    // A new address: requests go there and answers must come from there.
    rig.MainMeter.SetAddress(0x00ABCDEF);
    // Changes the address in use, not the configured one. From the next request on, the device
    // addresses and accepts only the new number.
    rig.WriteSystem("ID", Variant(0x00ABCDEFu));
    // Longer than the one-second period, so at least one poll goes out with the new address.
    rig.Engine.RunFor(1200);
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_GOOD);
    const TBytes last = rig.MainMeter.Requests().back();
    // The address leads the frame, high byte first: 0x00ABCDEF goes out as 00 AB CD EF.
    EXPECT_EQ(TBytes(last.begin(), last.begin() + 4), (TBytes{0x00, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(rig.Meter->ID(), 1u) << "the setting stays";

    // A switch of channels on request.
    rig.ReserveMeter.SetAddress(0x00ABCDEF);
    rig.WriteSystem("ChangeChannel", Variant(true));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Meter->CurrChannel() == TDevice::kReserveChannel; }, 500));
    rig.Engine.RunFor(1100);
    EXPECT_GT(rig.ReserveMeter.CountRequests(0x27), 0u) << "polled on the reserve now";
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_GOOD);
}

// A tag whose name finds no parameter must neither cause traffic nor hinder its neighbours. Of the
// three tags only the one with the Latin letter binds.
TEST(Mercury20xDeviceTest, NamesThatMatchNoParameterBindNothing)
{
    // A 203's maximum on a 200; the Cyrillic С where a Latin C stands.
    TMercury20xRig rig("mercury200", TagXml("Max", 5, "Максимумы.Ток несбр") +
                                         TagXml("Serial", 19, "Общие параметры.Серийный номер") +
                                         TagXml("Latin", 19, "Общие параметры.C" "ерийный номер"));
    rig.Engine.Start();
    rig.Engine.Passes(4);
    // Starting keeps only the blocks that some tag reads from, so one of the 200's 128 read blocks
    // is left, and one request is sent.
    EXPECT_EQ(rig.Meter->ReadBlocks().Count(), 1);
    EXPECT_EQ(rig.MainMeter.Requests().size(), 1u);
    EXPECT_EQ(rig.MainMeter.CountRequests(0x2F), 1u);
    EXPECT_EQ(rig.Tag("Latin").Value().AsInt64(), 1234567);
    // Nothing ever answers for an unbound tag, so it stays uncertain rather than failed.
    EXPECT_EQ(rig.Tag("Max").Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_EQ(rig.Tag("Serial").Quality(), OPC_QUALITY_UNCERTAIN);
    // Written, they are dropped from the write with E_FAIL.
    TDeviceWriteTask* task = rig.Write({{&rig.Tag("Serial"), Variant(5u)}});
    ASSERT_TRUE(rig.RunUntil([&] { return task->Ready(); }));
    EXPECT_EQ(ResultOf(*task, 0), E_FAIL);
}

// While the main line is in use, the reserve is probed with an ordinary read request once a
// minute, and the result decides whether the reserve counts as connected. Losing the main line
// then moves polling there.
TEST(Mercury20xDeviceTest, ProbeOfTheReserveLineAndSwitchOnLoss)
{
    TMercury20xRig rig("mercury200", TagXml("E1", 5, kEnergy1), "chswitch=\"1\"");
    // The reserve answers with a CRC-valid frame too short to hold an address.
    rig.ReserveMeter.SetFault(TMercury20xSimulator::sfShortFrame);
    rig.Engine.Start();
    rig.Engine.Passes(4);
    EXPECT_EQ(rig.ReserveMeter.CountRequests(0x27), 1u) << "the first read block probes the reserve";
    // An answer alone is not enough: a frame without an address cannot prove that the right meter
    // is on the line.
    EXPECT_FALSE(rig.Meter->ChannelConnected(TDevice::kReserveChannel));
    // The next probe waits 60 s.
    rig.ReserveMeter.SetFault(TMercury20xSimulator::sfNone);
    // Half of the probe interval; the next call brings the total to 61 seconds, just past it.
    rig.Engine.RunFor(30000, 500);
    EXPECT_EQ(rig.ReserveMeter.CountRequests(0x27), 1u);
    rig.Engine.RunFor(31000, 500);
    EXPECT_EQ(rig.ReserveMeter.CountRequests(0x27), 2u);
    EXPECT_TRUE(rig.Meter->ChannelConnected(TDevice::kReserveChannel));
    // The main meter falls silent: after the repeats the device moves to the reserve.
    rig.MainMeter.SetFault(TMercury20xSimulator::sfSilent);
    rig.Engine.RunFor(5000, 100);
    // The switch comes after the repeats on the main line have failed, well within the five
    // seconds.
    EXPECT_EQ(rig.Meter->CurrChannel(), TDevice::kReserveChannel);
    // Probes use the same command, so only growth after the switch shows that the reserve is now
    // polled.
    const size_t onReserve = rig.ReserveMeter.CountRequests(0x27);
    rig.Engine.RunFor(2000, 100);
    EXPECT_GT(rig.ReserveMeter.CountRequests(0x27), onReserve);
    EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_GOOD);
}

TEST(Mercury20xDeviceTest, SettingsDefaultsAndRoundTrip)
{
    RegisterMercury20xDrivers();
    // A device made in code has a repeat delay of 30000 ms, while one loaded from a file without
    // that setting gets 1000 ms, as checked below.
    auto fresh = MakeDevice<TMercury203>();
    EXPECT_EQ(fresh->TryDelay(), 30000u);
    EXPECT_EQ(fresh->TryCount(), 3u);
    EXPECT_EQ(fresh->ID(), 1u);
    // The seven system tags after the base ones.
    const std::vector<std::string> own = {"SentPackets", "ReceivedPackets", "BadPackets", "GoodPackets",
                                          "Reset",       "Enable",          "ID"};
    const int count = fresh->SystemTags().Count();
    ASSERT_GE(count, 7);
    // Counted from the end, so base tags may be added in front without touching this test; the
    // order of the last seven is fixed.
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(fresh->SystemTags().GetItem(count - 7 + static_cast<int>(i))->Name(), own[i]);
    // The address needs the unsigned type: 4000000000, used below, is beyond the signed 32-bit
    // maximum of 2147483647.
    EXPECT_EQ(fresh->AddressTag()->vType(), VT_UI4);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<device type=\"mercury203\" name=\"M\" id=\"4000000000\"><groups><group name=\"G\" "
                                "parent=\"\"/></groups><tags><tag name=\"A\" type=\"17\" group=\"G\" "
                                "intname=\"Календарь.Часы\"/><tag name=\"Lost\" type=\"17\" group=\"Нет\" "
                                "intname=\"Календарь.Часы\"/></tags></device>"));
    auto loaded = MakeDevice<TMercury203>();
    loaded->LoadSettings(doc.child("device"));
    EXPECT_EQ(loaded->TryDelay(), 1000u) << "missing in the file";
    EXPECT_EQ(loaded->ID(), 4000000000u);
    ASSERT_EQ(loaded->Tags().Count(), 1) << "a tag of a missing group is skipped";
    // The file gives no period, so the tag falls back to 10 seconds.
    EXPECT_EQ(loaded->Tags().GetItem(0)->GetPeriod(0), 10000u);

    // 700 and 5 differ from the defaults of both a new and a loaded device, so a setting lost on
    // the way to the file and back cannot go unnoticed.
    loaded->SetTryDelay(700);
    loaded->SetTryCount(5);
    pugi::xml_document saved;
    loaded->SaveSettings(saved.append_child("device"));
    auto again = MakeDevice<TMercury203>();
    again->LoadSettings(saved.child("device"));
    EXPECT_EQ(again->TryDelay(), 700u);
    EXPECT_EQ(again->TryCount(), 5u);
    EXPECT_EQ(again->ID(), 4000000000u);
    ASSERT_EQ(again->Tags().Count(), 1);
    EXPECT_EQ(dynamic_cast<TMerc200Tag*>(again->Tags().GetItem(0))->IntName(), "Календарь.Часы");
    // A copy made by the configuration window keeps settings and tags.
    std::unique_ptr<TDevice> copy = again->CloneSelf();
    // The pointer only views the copy, which stays owned by the base pointer. The cast also proves
    // that the copy has the same model class.
    auto* meter = dynamic_cast<TMercury203*>(copy.get());
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->TryCount(), 5u);
    ASSERT_EQ(meter->Tags().Count(), 1);
    EXPECT_EQ(dynamic_cast<TMerc200Tag*>(meter->Tags().GetItem(0))->IntName(), "Календарь.Часы");
}

// Starting cuts the full tables down to the blocks in use, and stopping rebuilds them. The second
// round shows that binding works from the rebuilt tables just as from the first.
TEST(Mercury20xDeviceTest, StartStopStartBindsFreshBlocks)
{
    TMercury20xRig rig("mercury206", TagXml("E1", 5, kEnergy1) + TagXml("Hour", 17, kHour));
    for (int round = 0; round < 2; ++round) {
        rig.Engine.Start();
        // The energies and the clock, each with a read block; only the clock can be written, hence
        // one write block below.
        EXPECT_EQ(rig.Meter->ReadBlocks().Count(), 2);
        EXPECT_EQ(rig.Meter->WriteBlocks().Count(), 1);
        rig.Engine.Passes(4);
        EXPECT_EQ(rig.Tag("E1").Quality(), OPC_QUALITY_GOOD);
        rig.Engine.Stop();
        // 290 is the full number of read blocks in a 206, the same as before its first start.
        EXPECT_EQ(rig.Meter->ReadBlocks().Count(), 290) << "the tables are made anew";
    }
}

} // namespace quarn
