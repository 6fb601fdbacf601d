// The Mercury 230 on a simulated meter: log-on, polling, the meter's
// refusals, faults of the line, retries, commands and restarts.
#include "engine/TagQuality.h"
#include "engine/WriteTask.h"
#include "tests/drivers/electricity/Mercury230Rig.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

// Group and parameter are joined by a dot, as the catalogue names them.
const std::string kEnergyAPlus = "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч";
const std::string kEnergyRMinus = "Накопленная энергия от сброса.R- по сумме тарифов, кВар*ч";
// The request without address and CRC. It also serves as the key under which the simulated meter
// stores its answer.
const TBytes kEnergyRequest{0x05, 0x00, 0x00};
// A+ 00 00 39 30 (12345 Wh), A- and R+ zero, R- FFFFFFFFh.
const TBytes kEnergyData{0x00, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

bool Good(const TTag& tag) { return tag.Quality() == OPC_QUALITY_GOOD; }

// Returns the first block with the command code, or null. The pointer holds only while the engine
// runs, because stopping it empties the list of blocks.
TMercuryBlock* BlockWithCode(TMercury230& device, uint8_t cmd)
{
    for (TBlock* block : device.ReadBlocks())
        if (static_cast<TMercuryBlock*>(block)->Cmd() == cmd)
            return static_cast<TMercuryBlock*>(block);
    return nullptr;
}

// User level 1 is sent as level byte 2 and needs the meter's second password. The first password
// is made different, so a log-on at the wrong level would be refused.
TEST(Mercury230Link, OpensAtTheAdministratorLevelAndReadsEnergy)
{
    TMercury230Rig rig;
    rig.Device->SetUserLevel(1);
    rig.Meter.SetPassword(2, kDefaultPasswordBytes);
    rig.Meter.SetPassword(1, {9, 9, 9, 9, 9, 9});
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    TMercuryTag& rMinus = rig.AddTag("RM", kEnergyRMinus);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    EXPECT_DOUBLE_EQ(aPlus.Value().AsDouble(), 12.345);
    EXPECT_TRUE(rMinus.Value().IsNull()) << "FFFFFFFFh is no value";
    // A missing value is uncertain, not bad: the answer itself was received and accepted.
    EXPECT_EQ(rMinus.Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_EQ(rig.Meter.SessionLevel(), 2);
    const std::vector<TBytes> requests = rig.Meter.Requests();
    // Guards the indexes below. The link test comes first, then the log-on, and only then the
    // reads.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], RTUFrame({1, 0x00}));
    EXPECT_EQ(requests[1], RTUFrame({1, 0x01, 0x02, 6, 4, 7, 3, 9, 5}));
    EXPECT_TRUE(rig.System("SessionOpened").Value().AsBoolean());
    EXPECT_TRUE(rig.Device->Connected());
    EXPECT_EQ(rig.Device->State(), msPoll);
    // The password bytes, and only they, are secret on the line's records.
    const auto secrets = rig.Line->Secrets();
    ASSERT_GE(secrets.size(), 2u);
    EXPECT_TRUE(secrets[0].empty());
    // The password starts at byte 3, after address, command and level, and is six bytes long. The
    // test request before it has nothing to hide.
    EXPECT_EQ(secrets[1], (std::vector<TSecretRange>{{3, 6}}));
}

// With ktNone the ratios that are set have no effect. With ktManual the energy is multiplied by
// both: 12.345 * 40 = 493.8, and times 100 gives 49380.
TEST(Mercury230Link, RatiosScaleEnergies)
{
    const struct {
        TMerc230KoeffType Type;
        double Ki, Ku, Expected;
    } cases[] = {{ktNone, 40, 100, 12.345}, {ktManual, 40, 1, 493.8}, {ktManual, 40, 100, 49380.0}};
    for (const auto& c : cases) {
        TMercury230Rig rig;
        rig.Device->SetUseKoef(c.Type);
        rig.Device->SetKi(c.Ki);
        rig.Device->SetKu(c.Ku);
        rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
        TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
        // Compared with a tolerance, because the product of binary fractions need not be exact.
        EXPECT_NEAR(aPlus.Value().AsDouble(), c.Expected, 1e-9) << int(c.Type) << " " << c.Ki << " " << c.Ku;
    }
}

// Energies scaled by the meter's own ratios are right only if the ratios are known first, so the
// order of the two reads matters as much as the value.
TEST(Mercury230Link, DeviceRatiosAreReadBeforeEnergies)
{
    TMercury230Rig rig;
    rig.Device->SetUseKoef(ktDevice);
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    rig.Meter.SetRegister({0x08, 0x02}, {0x00, 0x64, 0x00, 0x28}); // Ku 100, Ki 40
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    EXPECT_NEAR(aPlus.Value().AsDouble(), 49380.0, 1e-9);
    const std::vector<TBytes> requests = rig.Meter.Requests();
    // Gives the position of the first matching request, or the length of the list if there is
    // none. A ratio read that never happened would therefore fail the comparison below.
    const auto at = [&](const TBytes& body) {
        return std::find(requests.begin(), requests.end(), RTUFrame(body)) - requests.begin();
    };
    EXPECT_LT(at({1, 0x08, 0x02}), at({1, 0x05, 0x00, 0x00}));
}

TEST(Mercury230Link, ClockAnswerGivesTimeWeekdayAndWinter)
{
    TMercury230Rig rig;
    // BCD fields in the order second, minute, hour, weekday, day, month, year, winter flag.
    // Weekday 7 is Sunday, so the week is counted from Monday.
    rig.Meter.SetRegister({0x04, 0x00}, {0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x23, 0x01});
    TMercuryTag& time = rig.AddTag("Time", "Дата, время.Текущие дата и время");
    TMercuryTag& day = rig.AddTag("Day", "Дата, время.День");
    TMercuryTag& winter = rig.AddTag("Winter", "Дата, время.Зима");
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(time); }));
    EXPECT_EQ(DecodeDateTime(time.Value().AsDateTime()), (TDateTimeParts{2023, 12, 31, 23, 59, 30, 0}));
    EXPECT_EQ(day.Value().AsString(), "Воскресенье");
    EXPECT_TRUE(winter.Value().AsBoolean());
}

// The try count is the number of resends after the first request, so 3 means four sends. Only when
// they are used up does the block get quality 0x18 and the device count as disconnected.
TEST(Mercury230Link, SilenceFailsTheBlockAfterFourSends)
{
    TMercury230Rig rig;
    rig.Device->SetTryCount(3);
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus, 500);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    // Taken before the meter goes silent, so the earlier successful polls do not enter the
    // difference.
    const size_t before = rig.CountRequests(0x05);
    rig.Meter.SetSilent(true);
    ASSERT_TRUE(rig.RunUntil([&] { return aPlus.Quality() == 0x18; }, 2000));
    EXPECT_EQ(rig.CountRequests(0x05) - before, 4u) << "one request and three resends";
    EXPECT_FALSE(rig.Device->Connected());
    EXPECT_FALSE(rig.System("Connected").Value().AsBoolean());
}

// The device uses its default level here, which checks the meter's first password. Without a
// session no energy may be asked for, however often the log-on is repeated.
TEST(Mercury230Link, RefusedLogOnLogsItsTextAndIsRetriedFromTheTest)
{
    TAppLogCapture log;
    TMercury230Rig rig;
    rig.Meter.SetPassword(1, {0, 0, 0, 0, 0, 0}); // the device sends 647395
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests(0x01) >= 2; }, 1000));
    // 0x0C is the quality of a block that the meter refused, as against 0x18 for one without a
    // usable answer.
    EXPECT_EQ(BlockWithCode(*rig.Device, 0x01)->Quality(), 0x0C);
    EXPECT_FALSE(rig.System("SessionOpened").Value().AsBoolean());
    EXPECT_FALSE(Good(aPlus));
    EXPECT_EQ(rig.CountRequests(0x05), 0u);
    EXPECT_GE(rig.Counter("BadPackets"), 1u);
    EXPECT_GE(log.Count("Устройство: Meter, Не достаточен уровень доступа"), 1u);
    rig.Engine.Stop();
    // The password must not show up in any log line, not even when the meter rejects it.
    for (const std::string& line : log.Texts())
        EXPECT_EQ(line.find("647395"), std::string::npos) << line;
}

// The device learns of the lost session only from the refusal of its next poll, so the tag has a
// short period. That refusal has to lead to a second log-on instead of a lasting failure of the
// block.
TEST(Mercury230Link, ClosedSessionIsOpenedAgain)
{
    TAppLogCapture log;
    TMercury230Rig rig;
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus, 100);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    EXPECT_EQ(rig.CountRequests(0x01), 1u);
    rig.Meter.DropSession();
    // Both conditions are needed: the count shows that a request went out, the meter's own state
    // that it was accepted.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests(0x01) == 2 && rig.Meter.SessionOpen(); }, 1000));
    EXPECT_GE(log.Count("Устройство: Meter, Не открыт канал связи"), 1u);
}

// Asking again for something the meter does not know is pointless, so the block stays out of
// polling for the rest of the run. A new start builds the blocks afresh and gives it another
// chance.
TEST(Mercury230Link, InvalidCommandDisablesTheBlockUntilTheNextStart)
{
    TMercury230Rig rig;
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus, 100); // no such register: status 1
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return aPlus.Quality() == 0x0C; }));
    const size_t asked = rig.CountRequests(0x05);
    EXPECT_EQ(asked, 1u) << "a refusal is not resent";
    // Long enough for many periods of the tag, so a block still being polled would show in the
    // count.
    rig.Engine.RunFor(5000);
    EXPECT_EQ(rig.CountRequests(0x05), asked);
    rig.Engine.Stop();
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
}

// Each kind of damage is treated like silence, with resends and then quality 0x18, but every
// answer also counts as a bad packet. A try count of 2 gives three sends and three bad packets.
TEST(Mercury230Link, BadAnswersAreCountedRetriedAndNeverDecoded)
{
    const struct {
        const char* Name;
        std::function<void(TMercury230Simulator&)> Spoil;
        // False means only that no log text is checked for the case.
        bool Logged;
        const char* Text;
    } cases[] = {
        {"bad CRC", [](TMercury230Simulator& m) { m.SetBadCRC(true); }, true, "Несовпадение контрольной суммы!"},
        {"other address", [](TMercury230Simulator& m) { m.SetOtherAddress(5); }, true,
         "Пришел ответ от устройства с другим номером!"},
        {"one byte short", [](TMercury230Simulator& m) { m.SetLengthDelta(-1); }, false, ""},
        {"one byte long", [](TMercury230Simulator& m) { m.SetLengthDelta(1); }, false, ""},
        {"FFh noise", [](TMercury230Simulator& m) { m.SetNoise(true); }, true, "Несовпадение контрольной суммы!"},
        {"CRC-valid answer of 512 bytes", [](TMercury230Simulator& m) { m.SetHugeAnswer(512); }, false, ""},
        {"CRC-valid answer of 505 bytes", [](TMercury230Simulator& m) { m.SetHugeAnswer(505); }, false, ""},
    };
    for (const auto& c : cases) {
        TAppLogCapture log;
        TMercury230Rig rig;
        rig.Device->SetTryCount(2);
        rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
        TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus, 100);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); })) << c.Name;
        const uint64_t bad = rig.Counter("BadPackets");
        const size_t asked = rig.CountRequests(0x05);
        // The meter is spoilt only after a good read, so there is an old value that a wrongly
        // accepted answer would overwrite.
        c.Spoil(rig.Meter);
        ASSERT_TRUE(rig.RunUntil([&] { return aPlus.Quality() == 0x18; }, 2000)) << c.Name;
        EXPECT_EQ(rig.CountRequests(0x05) - asked, 3u) << c.Name;
        EXPECT_EQ(rig.Counter("BadPackets") - bad, 3u) << c.Name;
        EXPECT_DOUBLE_EQ(aPlus.Value().AsDouble(), 12.345) << c.Name << ": the old value stays";
        if (c.Logged)
            EXPECT_GE(log.Count(std::string("Устройство: Meter, ") + c.Text), 1u) << c.Name;
    }
}

// A refusal is a valid answer, so resending would not help: one request goes out even though three
// resends are allowed. The quality turns to 0x0C and the last value stays.
TEST(Mercury230Link, EveryRefusalCodeFailsTheBlockWithoutResend)
{
    for (uint8_t code = 1; code <= 15; ++code) {
        TAppLogCapture log;
        TMercury230Rig rig;
        rig.Device->SetTryCount(3);
        rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
        // The ratios are read along with the energies, and an unknown register is refused with
        // status 1. Without this line the text for code 1 could be logged twice and break the
        // exact count below.
        rig.Meter.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01});
        TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus, 100);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); })) << int(code);
        const size_t asked = rig.CountRequests(0x05);
        rig.Meter.SetStatusFor(0x05, code);
        ASSERT_TRUE(rig.RunUntil([&] { return aPlus.Quality() == 0x0C; })) << int(code);
        EXPECT_EQ(rig.CountRequests(0x05) - asked, 1u) << int(code);
        EXPECT_EQ(log.Count("Устройство: Meter, " + MercuryErrorText(code)), 1u) << int(code);
        EXPECT_DOUBLE_EQ(aPlus.Value().AsDouble(), 12.345) << int(code);
    }
}

// The CRC starts at FFFFh, so two FFh bytes with nothing before them pass as a correct checksum.
// At address 255 the address byte fits too, which leaves only the length to tell noise from a
// frame. The device must stay in its test state.
TEST(Mercury230Link, NoiseAtTheHighestAddressIsNoFrame)
{
    TMercury230Rig rig;
    rig.Device->SetID(255);
    rig.Meter.SetAddress(255);
    rig.Meter.SetNoise(true); // FFh bytes: a lone FF FF closes the CRC
    rig.Engine.Start();
    rig.Engine.RunFor(3000);
    EXPECT_GE(rig.Counter("BadPackets"), 1u);
    EXPECT_EQ(rig.Counter("GoodPackets"), 0u);
    EXPECT_EQ(rig.Device->State(), msTest);
}

// The loss of the line has a quality of its own, apart from 0x18 for a silent meter. It also ends
// the session, and the device must recover without a restart of the engine.
TEST(Mercury230Link, LostLineMarksEverythingNotConnected)
{
    TMercury230Rig rig;
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    rig.Line->SetLineUp(false);
    ASSERT_TRUE(rig.RunUntil([&] { return aPlus.Quality() == OPC_QUALITY_NOT_CONNECTED; }));
    EXPECT_FALSE(rig.System("SessionOpened").Value().AsBoolean());
    EXPECT_FALSE(rig.Device->Connected());
    rig.Line->SetLineUp(true);
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }, 2000)) << "polling goes on when the line is back";
    EXPECT_TRUE(rig.Device->Connected());
}

TEST(Mercury230Link, ReserveLineIsProbedWithTheTestRequest)
{
    TMercury230Rig rig;
    // A separate meter for the second line, so its request list holds only what went over that
    // line.
    TMercury230Simulator spare;
    auto* reserve = new TSimulatedChannel(spare);
    reserve->SetName("COM2");
    rig.Engine.Configuration().Channels().Add(reserve);
    rig.Device->SetChannel(TDevice::kReserveChannel, reserve);
    rig.Device->SetTestPeriod(1000);
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    rig.Engine.Start();
    // Waits for both, so that polling on the main line and probing on the reserve are seen to work
    // side by side.
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus) && rig.System("ResConnected").Value().AsBoolean(); }));
    for (const TBytes& request : spare.Requests())
        EXPECT_EQ(request, RTUFrame({1, 0x00})) << "only tests go to the other line";
    // Only the state of the reserve line may change; the main line has to stay connected.
    spare.SetSilent(true);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.System("ResConnected").Value().AsBoolean(); }, 2000));
    EXPECT_TRUE(rig.System("MainConnected").Value().AsBoolean());
}

// Switching the device off goes through its system tag, as a client would do it. The value is no
// longer refreshed, so the tag turns uncertain.
TEST(Mercury230Link, DisabledDeviceSendsNothingAndItsTagsTurnUncertain)
{
    TMercury230Rig rig;
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus, 100);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    rig.System("Enable").SetWriteValue(Variant(false));
    rig.Device->SystemTagTouched();
    // Gives an exchange already under way the chance to finish before the requests are counted.
    rig.Engine.Passes(3);
    const size_t sent = rig.Meter.Requests().size();
    EXPECT_EQ(aPlus.Quality(), OPC_QUALITY_UNCERTAIN);
    EXPECT_FALSE(rig.Device->Connected());
    // Nothing is sent in this time, so the session can only end because its lifetime runs out on
    // the device's own clock.
    rig.Engine.RunFor(25000, 100);
    EXPECT_EQ(rig.Meter.Requests().size(), sent);
    EXPECT_FALSE(rig.System("SessionOpened").Value().AsBoolean()) << "the link expired while disabled";
}

// Bytes that follow a complete frame must not spoil it: the answer is taken by its expected length
// and the rest is dropped.
TEST(Mercury230Link, GarbageAfterTheFrameIsIgnored)
{
    TMercury230Rig rig;
    rig.Meter.SetGarbage({0x12, 0x34, 0x56});
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    // Refusals count as bad packets, so without this register the count of zero below would not
    // hold.
    rig.Meter.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01}); // the ratios are read with energies
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    EXPECT_DOUBLE_EQ(aPlus.Value().AsDouble(), 12.345);
    EXPECT_EQ(rig.Counter("BadPackets"), 0u);
}

// The meter's tags cannot be written. The task has to be completed all the same, with E_FAIL, or
// the client would wait for it.
TEST(Mercury230Link, ClientWriteEndsAtOnceWithFailureAndSendsNothing)
{
    TMercury230Rig rig;
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    const size_t sent = rig.Meter.Requests().size();
    std::unique_ptr<TDeviceWriteTask> task = rig.Engine.Write(aPlus, Variant(1.0));
    rig.Engine.Passes(3);
    ASSERT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    // Only requests after the write are checked, since the log-on before it is legitimate traffic.
    for (size_t i = sent; i < rig.Meter.Requests().size(); ++i)
        EXPECT_EQ(rig.Meter.Requests()[i], RTUFrame({1, 0x05, 0x00, 0x00})) << "only polling went out";
}

// The same command is given at both levels. At level 0 neither the request nor the log line about
// its start may appear.
TEST(Mercury230Link, LoadSwitchingOnlyAtTheAdministratorLevel)
{
    for (const uint8_t level : {0, 1}) {
        TAppLogCapture log;
        TMercury230Rig rig;
        rig.Device->SetUserLevel(level);
        // The meter numbers its passwords from 1 and the device its levels from 0.
        rig.Meter.SetPassword(level + 1, kDefaultPasswordBytes);
        rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
        TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
        rig.System("PowerMode").SetWriteValue(Variant(static_cast<unsigned char>(1)));
        rig.Device->SystemTagTouched();
        rig.Engine.RunFor(500);
        // The tag returns to 0 whether or not the command was sent, so it does not tell if the
        // load was switched.
        EXPECT_EQ(rig.System("PowerMode").Value().AsInteger(), 0);
        const std::vector<TBytes> requests = rig.Meter.Requests();
        // Counting over the whole list shows that one write leads to one request and not to a
        // repeated one.
        const auto switched = static_cast<size_t>(std::count(requests.begin(), requests.end(), RTUFrame({1, 0x03, 0x31, 0x00})));
        EXPECT_EQ(switched, level == 1 ? 1u : 0u) << int(level);
        EXPECT_EQ(log.Count("Запуск процедуры включения нагрузки устройства \"Meter\""), level == 1 ? 1u : 0u);
    }
}

TEST(Mercury230Link, CorrectionTimeTagsRefuseOutOfRangeValues)
{
    TMercury230Rig rig;
    rig.Engine.Start();
    // The order of the rows matters, because all share one rig: hour 24 is tried while the tag
    // still holds 0, and the accepted 23 comes after it. The highest valid values, 23 and 59, must
    // pass.
    const struct {
        const char* Tag;
        int Written;
        int Expected;
    } cases[] = {{"Hour", 24, 0}, {"Hour", 23, 23}, {"Second", 59, 59}, {"Minute", 60, 0}, {"Minute", 0, 0}};
    for (const auto& c : cases) {
        TTag& tag = rig.System(c.Tag);
        tag.SetWriteValue(Variant(static_cast<unsigned char>(c.Written)));
        rig.Device->SystemTagTouched();
        rig.Engine.Passes(2);
        EXPECT_EQ(tag.Value().AsInteger(), c.Expected) << c.Tag << " " << c.Written;
    }
}

// The fix and the correction share command code 03h, so they are told apart by the byte after it.
TEST(Mercury230Link, CommandedFixAndClockCorrectionReachTheMeter)
{
    TAppLogCapture log;
    TMercury230Rig rig;
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    rig.System("Fix").SetWriteValue(Variant(true));
    rig.System("Hour").SetWriteValue(Variant(static_cast<unsigned char>(12)));
    rig.System("Minute").SetWriteValue(Variant(static_cast<unsigned char>(34)));
    rig.System("Second").SetWriteValue(Variant(static_cast<unsigned char>(56)));
    rig.Device->SystemTagTouched();
    // Waits until the fix is on the line before the correction is ordered, so the two commands do
    // not compete.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests(0x03) >= 1; }));
    rig.System("Correct").SetWriteValue(Variant(true));
    rig.Device->SystemTagTouched();
    // The status text has to begin with the word for success; what follows it is left open.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.System("Status").Value().AsString().find("Успешно") == 0; }));
    const std::vector<TBytes> requests = rig.Meter.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), RTUFrame({1, 0x03, 0x08})), 1);
    // The time travels in BCD as second, minute, hour, so 12:34:56 goes out as 56h 34h 12h.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), RTUFrame({1, 0x03, 0x0D, 0x56, 0x34, 0x12})), 1);
    EXPECT_GT(rig.System("FixTime").Value().AsDateTime(), 0.0);
    // The command tag resets itself, which makes a second correction possible by writing true
    // again.
    EXPECT_FALSE(rig.System("Correct").Value().AsBoolean());
    EXPECT_EQ(log.Count("Запуск процедуры корректировки времени устройства \"Meter\""), 1u);
    EXPECT_EQ(log.Count("Запуск процедуры фиксации данных устройства \"Meter\""), 1u);
}

TEST(Mercury230Link, AutomaticCorrectionFiresOnceInItsSecond)
{
    TMercury230Rig rig;
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    // Three seconds ahead, as a fraction of a day, leaves time for the start and the log-on before
    // the chosen second comes.
    const TDateTimeParts soon = DecodeDateTime(Now() + 3.0 / 86400.0);
    rig.Device->SetCorrectionTime(static_cast<uint8_t>(soon.Hour), static_cast<uint8_t>(soon.Minute),
                                  static_cast<uint8_t>(soon.Second));
    rig.Device->SetAutoCorrectTime(true);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); }));
    // Runs past the chosen second, so a correction that fired repeatedly within it or after it
    // would be counted too.
    rig.Engine.RunFor(6000);
    const std::vector<TBytes> requests = rig.Meter.Requests();
    // The configured time itself is sent, in BCD: second 47 becomes 47h.
    const TBytes expected =
        RTUFrame({1, 0x03, 0x0D, static_cast<uint8_t>((soon.Second / 10) << 4 | soon.Second % 10),
                  static_cast<uint8_t>((soon.Minute / 10) << 4 | soon.Minute % 10),
                  static_cast<uint8_t>((soon.Hour / 10) << 4 | soon.Hour % 10)});
    EXPECT_EQ(std::count(requests.begin(), requests.end(), expected), 1);
}

// Blocks live from start to stop, while tags live on. Each start must therefore build the same set
// again, and each stop must clear the tags' pointers to the blocks that are gone.
TEST(Mercury230Link, RestartRebindsTheSameCatalogueRows)
{
    TMercury230Rig rig;
    rig.Meter.SetRegister(kEnergyRequest, kEnergyData);
    TMercuryTag& aPlus = rig.AddTag("AP", kEnergyAPlus);
    // No catalogue row has this name, so the tag gets no block and must not add to the 14 or
    // disturb the other tag.
    rig.AddTag("Lost", "Нет такой группы.Нет такого параметра");
    for (int run = 0; run < 3; ++run) {
        rig.Engine.Start();
        EXPECT_EQ(rig.Device->ReadBlocks().Count(), 14) << "6 commands, 6 auxiliary, 1 archive, 1 energy";
        ASSERT_TRUE(rig.RunUntil([&] { return Good(aPlus); })) << run;
        rig.Engine.Stop();
        EXPECT_EQ(rig.Device->ReadBlocks().Count(), 0);
        EXPECT_EQ(aPlus.Block(), nullptr);
    }
}

} // namespace
} // namespace quarn::test
