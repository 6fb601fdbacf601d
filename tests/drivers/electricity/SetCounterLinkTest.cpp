// A SET-family meter on a simulated meter: test and log-on in both address
// forms, the meter's refusals, silence, commands and the settings' effects.
#include "engine/TagQuality.h"
#include "engine/WriteTask.h"
#include "tests/drivers/electricity/SetFamilyRig.h"
#include "tests/drivers/modbus/ReferenceFrames.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

// The password goes out as character codes, so '4' is sent as 34h and not as 4.
const TBytes kDefaultPassword{'4', '7', '1', '6', '3', '8'};

// Builds the log-on body as Meter.Requests() reports it, without address and CRC: code 01h and
// then the password.
TBytes LogOn(const TBytes& password)
{
    TBytes body{0x01};
    body.insert(body.end(), password.begin(), password.end());
    return body;
}

TEST(SetCounterLink, TestsThenLogsOnWithTheUserPasswordMarkedSecret)
{
    TSetFamilyRig rig;
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    EXPECT_TRUE(rig.Meter.SessionOpen());
    const std::vector<TBytes> requests = rig.Meter.Requests();
    ASSERT_GE(requests.size(), 2u);
    // The order is part of the check: the line test must come first and the log-on only after it
    // has been answered.
    EXPECT_EQ(requests[0], TBytes{0x00});
    EXPECT_EQ(requests[1], LogOn(kDefaultPassword));
    EXPECT_EQ(rig.Device->State(), ssPoll);
    EXPECT_TRUE(rig.Flag("Connected"));
    EXPECT_GE(rig.Counter("GoodPackets"), 2u);
    const auto secrets = rig.Line->Secrets();
    ASSERT_GE(secrets.size(), 2u);
    EXPECT_TRUE(secrets[0].empty()) << "the test request hides nothing";
    // With a one-byte address the password starts at offset 2, after address and code, and is six
    // bytes long. The mark has to cover exactly these bytes for them to be hidden.
    EXPECT_EQ(secrets[1], (std::vector<TSecretRange>{{2, 6}}));
}

TEST(SetCounterLink, ExtendedAddressFramesAndHidesThePasswordAtSix)
{
    TSetFamilyRig<dtSet4TM03M> rig;
    // Meter and device must agree on both the number and the address form, hence the flag here and
    // SetExtendedID below.
    rig.Meter.SetAddress(0x01020304, true);
    rig.Device->SetID(0x01020304);
    rig.Device->SetExtendedID(true);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    EXPECT_EQ(rig.System("ID").Value().AsInteger(), 0x01020304);
    const auto secrets = rig.Line->Secrets();
    ASSERT_GE(secrets.size(), 2u);
    // The password starts four bytes later than in the short form, since the extended address
    // takes five bytes instead of one.
    EXPECT_EQ(secrets[1], (std::vector<TSecretRange>{{6, 6}}));
}

TEST(SetCounterLink, IdZeroTakesTheAnswerOfAnyAddress)
{
    TSetFamilyRig rig;
    // The meter answers as 42, which a device with a non-zero ID would reject as another device's
    // answer. ID 0 turns that comparison off.
    rig.Meter.SetOtherAddress(42);
    rig.Device->SetID(0);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
}

TEST(SetCounterLink, AdministratorPasswordIsNeverSent)
{
    TSetFamilyRig rig;
    rig.Device->SetUserPassword("111111");
    rig.Device->SetAdminPassword("222222");
    rig.Meter.SetPassword({'1', '1', '1', '1', '1', '1'});
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    // Besides the administrator password checked below, the default one must not appear anywhere
    // in a request once a user password has been set.
    for (const TBytes& request : rig.Meter.Requests())
        EXPECT_EQ(std::search(request.begin(), request.end(), kDefaultPassword.begin(), kDefaultPassword.end()),
                  request.end());
    EXPECT_EQ(rig.CountRequests(LogOn({'2', '2', '2', '2', '2', '2'})), 0u);
}

TEST(SetCounterLink, WrongPasswordIsRefusedAndTheTestComesFirstAgain)
{
    TAppLogCapture log;
    TSetFamilyRig rig;
    rig.Meter.SetPassword({'0', '0', '0', '0', '0', '0'});
    rig.Engine.Start();
    // Waiting for the second log-on guarantees that a full cycle of refusal, test and new log-on
    // has passed before the counts are checked.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests(LogOn(kDefaultPassword)) >= 2; }, 1000));
    EXPECT_FALSE(rig.Flag("SessionOpened"));
    EXPECT_GE(rig.CountRequests({0x00}), 2u) << "each refused log-on is followed by a test";
    EXPECT_GE(log.Count("Устройство: Meter, Не достаточен уровень доступа"), 1u);
    // The refusal is logged, but no line of the log may carry the password in clear.
    for (const std::string& line : log.Texts())
        EXPECT_EQ(line.find("471638"), std::string::npos) << line;
}

TEST(SetCounterLink, ClosedChannelAnswerForgetsTheLogOnAndLogsOnAgain)
{
    TAppLogCapture log;
    TSetFamilyRig rig;
    // Sets how soon the line is tested again after the log-on, since it is that next test which
    // meets the refusal set below.
    rig.Device->SetTestPeriod(1000);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    // Only test requests are refused with 05h. The device has to conclude from this answer alone
    // that its log-on no longer holds.
    rig.Meter.SetStatusFor(0x00, 0x05);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Flag("SessionOpened"); }, 400));
    EXPECT_GE(log.Count("Устройство: Meter, Не открыт канал связи"), 1u);
    rig.Meter.ClearStatuses();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }, 400));
    // One log-on from the start and one after the refusal; a third would mean that the device had
    // logged on again without need.
    EXPECT_EQ(rig.CountRequests(LogOn(kDefaultPassword)), 2u);
}

TEST(SetCounterLink, EveryRefusalCodeIsLoggedAndNotRetried)
{
    // Codes with a known meaning have their own text, while 9 and 15 fall through to the general
    // one that shows the number. Code 05h is left to the test above because it also ends a
    // session.
    const struct {
        uint8_t Code;
        const char* Text;
    } cases[] = {{1, "Недопустимая команда или параметр"}, {2, "Внутренняя ошибка счетчика"},
                 {4, "Часы уже корректировались"},        {6, "Повторить запрос"},
                 {7, "Не готов результат измерения"},      {8, "Счетчик занят аналогичным процессом"},
                 {9, "Неизвестная ошибка, код: 9"},        {15, "Неизвестная ошибка, код: 15"}};
    for (const auto& c : cases) {
        TAppLogCapture log;
        TSetFamilyRig rig;
        // Three tries would allow resends, so a single request in the end shows that a refusal
        // counts as an answer and is not repeated.
        rig.Device->SetTryCount(3);
        rig.Meter.SetStatusFor(0x00, c.Code);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Counter("BadPackets") >= 1; })) << int(c.Code);
        // A few more passes give a wrong resend the chance to appear before the requests are
        // counted.
        rig.Engine.Passes(3);
        EXPECT_EQ(rig.CountRequests({0x00}), 1u) << "no resend after a refusal, code " << int(c.Code);
        EXPECT_EQ(log.Count(std::string("Устройство: Meter, ") + c.Text), 1u) << int(c.Code);
        EXPECT_FALSE(rig.Flag("SessionOpened"));
    }
}

TEST(SetCounterLink, SilenceFailsAfterOneRequestAndThreeResends)
{
    TSetFamilyRig rig;
    rig.Device->SetTryCount(3);
    // Longer than the 2000 run after the fourth request, so that the next series of tests cannot
    // start and blur the count.
    rig.Device->SetTryDelay(5000);
    rig.Meter.SetSilent(true);
    rig.Engine.Start();
    // A try count of 3 means three resends on top of the first request, 4 in all, and each of them
    // adds to SentPackets.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests({0x00}) >= 4; }, 2000));
    rig.Engine.RunFor(2000);
    EXPECT_EQ(rig.CountRequests({0x00}), 4u) << "then the try delay holds the next test back";
    EXPECT_FALSE(rig.Flag("Connected"));
    EXPECT_EQ(rig.Counter("SentPackets"), 4u);
}

TEST(SetCounterLink, BadAnswersAreCountedAndRetried)
{
    // Unlike a refusal by the meter, an answer that fails the frame checks is asked for again.
    // With a try count of 2 that makes three requests, three bad packets and three log lines.
    const struct {
        const char* Name;
        std::function<void(TSetFamilySimulator&)> Spoil;
        const char* Logged;
    } cases[] = {
        {"bad CRC", [](TSetFamilySimulator& m) { m.SetBadCRC(true); }, "Несовпадение контрольной суммы!"},
        {"other address", [](TSetFamilySimulator& m) { m.SetOtherAddress(9); },
         "Пришел ответ от устройства с другим номером!"},
    };
    for (const auto& c : cases) {
        TAppLogCapture log;
        TSetFamilyRig rig;
        rig.Device->SetTryCount(2);
        // Keeps the next series away, so that the exact counts below hold.
        rig.Device->SetTryDelay(5000);
        c.Spoil(rig.Meter);
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Counter("BadPackets") >= 3; }, 1000)) << c.Name;
        EXPECT_EQ(rig.CountRequests({0x00}), 3u) << c.Name;
        EXPECT_FALSE(rig.Flag("SessionOpened")) << c.Name;
        EXPECT_EQ(log.Count(std::string("Устройство: Meter, ") + c.Logged), 3u) << c.Name;
    }
}

TEST(SetCounterLink, CommandedFixAndClockCorrectionReachTheMeter)
{
    TAppLogCapture log;
    TSetFamilyRig rig;
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    rig.Write("Fix", Variant(true));
    // The time parts are written before Correct, because the correction sends the values these
    // tags hold when it starts.
    rig.Write("Hour", Variant(static_cast<unsigned char>(12)));
    rig.Write("Minute", Variant(static_cast<unsigned char>(34)));
    rig.Write("Second", Variant(static_cast<unsigned char>(56)));
    // The fix must reach the meter exactly once. FixTime is awaited separately, since it is set
    // only after the command has gone through.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests({0x03, 0x08}) == 1; }));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.System("FixTime").Value().AsDateTime() > 0.0; }));
    rig.Write("Correct", Variant(true));
    // The text has to begin with the success word, so a search result of 0 is asked for and not
    // just any match.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.System("Status").Value().AsString().find("Успешно") == 0; }));
    // The parts go out as BCD in the order second, minute, hour: 12:34:56 becomes 56h 34h 12h.
    EXPECT_EQ(rig.CountRequests({0x03, 0x0D, 0x56, 0x34, 0x12}), 1u);
    // The command tag falls back by itself, ready for the next correction.
    EXPECT_FALSE(rig.Flag("Correct"));
    EXPECT_EQ(log.Count("Запуск процедуры корректировки времени устройства \"Meter\""), 1u);
    EXPECT_EQ(log.Count("Запуск процедуры фиксации данных устройства \"Meter\""), 1u);
    EXPECT_EQ(log.Count("Устройство: Meter, Успешно выполнена операция коррекции времени"), 1u);
}

TEST(SetCounterLink, RefusedCorrectionShowsItsTextInStatus)
{
    TSetFamilyRig rig;
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    // Forcing the status on code 03h alone leaves the test and the log-on working, so that only
    // the correction is refused.
    rig.Meter.SetStatusFor(0x03, 0x04);
    rig.Write("Correct", Variant(true));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.System("Status").Value().AsString() == "Часы уже корректировались"; }));
    // After the refused command the device goes back to testing the line instead of going on with
    // polling.
    EXPECT_EQ(rig.Device->State(), ssTest);
}

TEST(SetCounterLink, CorrectionTimeTagsRefuseOutOfRangeValues)
{
    TSetFamilyRig rig;
    rig.Engine.Start();
    // The rows run in order on one rig, and a refused value leaves the earlier one in place. That
    // is why Hour 24 comes before 23 and Minute 60 before 7: the expected 0 is the value from
    // before any write.
    const struct {
        const char* Tag;
        int Written;
        int Expected;
    } cases[] = {{"Hour", 24, 0}, {"Hour", 23, 23}, {"Second", 59, 59}, {"Minute", 60, 0}, {"Minute", 7, 7}};
    for (const auto& c : cases) {
        rig.Write(c.Tag, Variant(static_cast<unsigned char>(c.Written)));
        rig.Engine.Passes(2);
        EXPECT_EQ(rig.System(c.Tag).Value().AsInteger(), c.Expected) << c.Tag << " " << c.Written;
    }
}

TEST(SetCounterLink, ExpiryOnlyTestsAgainWhileConnected)
{
    TSetFamilyRig rig;
    rig.Device->SetTestPeriod(1000);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    // Covers three test periods of 1000, so with the first test at least three are due, with some
    // slack for the answers.
    rig.Engine.RunFor(3500);
    EXPECT_GE(rig.CountRequests({0x00}), 3u);
    EXPECT_EQ(rig.CountRequests(LogOn(kDefaultPassword)), 1u) << "no new log-on without a refusal";
}

TEST(SetCounterLink, DisabledDeviceSendsNothing)
{
    TSetFamilyRig rig;
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    rig.Write("Enable", Variant(false));
    // Lets the disabling take effect before the requests are counted, or one already under way
    // could spoil the comparison.
    rig.Engine.Passes(3);
    EXPECT_FALSE(rig.Flag("Connected"));
    const size_t sent = rig.Meter.Requests().size();
    // The run must be long enough for the log-on to expire, since a disabled device sends no test
    // to renew it.
    rig.Engine.RunFor(25000, 100);
    EXPECT_EQ(rig.Meter.Requests().size(), sent);
    EXPECT_FALSE(rig.Flag("SessionOpened")) << "the log-on expired while disabled";
}

TEST(SetCounterLink, ClientWriteEndsAtOnceWithFailureAndSendsNothing)
{
    TSetFamilyRig rig;
    auto* group = new TGroup;
    group->SetName("G");
    rig.Device->Groups().Add(group);
    auto* tag = new TMercuryTag;
    tag->SetName("T");
    tag->SetGroup(group);
    // The name matches no parameter, so the tag is bound to nothing in the meter; a write to it
    // must still come to an end.
    tag->SetIntName("Нет такой группы.Нет такого параметра");
    tag->SetvType(VT_R8);
    rig.Device->AddTag(tag);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    // Only requests from here on are judged, as the log-on before it is legitimate traffic.
    const size_t sent = rig.Meter.Requests().size();
    std::unique_ptr<TDeviceWriteTask> task = rig.Engine.Write(*tag, Variant(1.0));
    rig.Engine.Passes(3);
    // The task has to be ready after a few passes, so a client is not kept waiting for a write
    // that cannot happen.
    ASSERT_TRUE(task->Ready());
    EXPECT_EQ(task->GetWriteTask(0)->Error, E_FAIL);
    const std::vector<TBytes> requests = rig.Meter.Requests();
    for (size_t i = sent; i < requests.size(); ++i)
        EXPECT_TRUE(requests[i][0] == 0x00 || requests[i][0] == 0x08) << "only the line test and polling went out";
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

// The group part of an internal name, with the dot that separates it from the parameter.
const std::string kGroup = "Параметры счетчика.";

struct TParamsRig : TSetFamilyRig<dtSet4TM01> {
    TGroup* Values = nullptr;

    // Stores answers whose decoded values the tests expect. 00BC614Eh is the serial number
    // 12345678, 01h 02h 13h reads as version 1.2.13, and 000Ah and 0028h are the voltage and
    // current ratios 10 and 40.
    TParamsRig()
    {
        Values = new TGroup;
        Values->SetName("G");
        Device->Groups().Add(Values);
        Meter.SetRegister({0x08, 0x00}, {0x00, 0xBC, 0x61, 0x4E, 0x15, 0x06, 0x21});
        Meter.SetRegister({0x08, 0x03}, {0x01, 0x02, 0x13});
        Meter.SetRegister({0x08, 0x02}, {0x00, 0x0A, 0x00, 0x28, 0, 0, 0, 0, 0, 0});
        Meter.SetRegister({0x08, 0x12}, {0x00, 0x03, 0x00}); // constant 6250
    }

    // Adds a tag even if the parameter is unknown; it then keeps its default type. Tests use this
    // to show that such a tag does no harm to the others.
    TMercuryTag& AddTag(const std::string& name, const std::string& param, uint32_t period = 200)
    {
        auto* tag = new TMercuryTag;
        tag->SetName(name);
        tag->SetGroup(Values);
        tag->SetIntName(kGroup + param);
        if (const TMercuryParam* found = Device->FindParam(kGroup + param))
            tag->SetvType(found->vType);
        tag->SetPeriod(0, period);
        tag->SetPeriod(1, period);
        Device->AddTag(tag);
        return *tag;
    }
};

bool Good(const TTag& tag) { return tag.Quality() == OPC_QUALITY_GOOD; }

TEST(SetCounterParams, MeterParametersReachTheirTags)
{
    TParamsRig rig;
    TMercuryTag& serial = rig.AddTag("Serial", "Серийный номер");
    TMercuryTag& version = rig.AddTag("Version", "Номер версии ПО");
    TMercuryTag& kn = rig.AddTag("Kn", "Коэффициент трансформации по напряжению");
    TMercuryTag& ki = rig.AddTag("Ki", "Коэффициент трансформации по току");
    TMercuryTag& constant = rig.AddTag("A", "Постоянная счетчика, имп/кВт*ч");
    TMercuryTag& unknown = rig.AddTag("Lost", "Нет такого параметра");
    rig.Engine.Start();
    // The voltage ratio is not waited for: it comes in the same answer as the current ratio, so
    // both are good together.
    ASSERT_TRUE(rig.RunUntil([&] { return Good(serial) && Good(version) && Good(ki) && Good(constant); }));
    EXPECT_EQ(serial.Value().AsInteger(), 12345678);
    EXPECT_EQ(version.Value().AsString(), "1.2.13");
    EXPECT_EQ(kn.Value().AsInteger(), 10);
    EXPECT_EQ(ki.Value().AsInteger(), 40);
    EXPECT_DOUBLE_EQ(constant.Value().AsDouble(), 6250.0);
    // An unknown name leaves the tag without a parameter while the others are still read.
    EXPECT_EQ(unknown.Param(), nullptr);
    // Serial number, version and variant are read once per start.
    rig.Engine.RunFor(2000);
    EXPECT_EQ(rig.CountRequests({0x08, 0x00}), 1u);
    EXPECT_EQ(rig.CountRequests({0x08, 0x03}), 1u);
    EXPECT_EQ(rig.CountRequests({0x08, 0x12}), 1u);
    // A period of 200 allows about ten reads in 2000; half of that is asked for, leaving room for
    // the other requests.
    EXPECT_GE(rig.CountRequests({0x08, 0x02}), 5u) << "the ratios follow their tags' period";
}

// A line that pads answers with zero bytes, and data answers whose CRC ends
// in 00h (closing the running CRC a byte early): the frame ends where the
// answer's length and its CRC say. (A status of 00h never ends in 00h at a
// one-byte address; the frame checks cover refusals that do.)
TEST(SetCounterParams, ZeroBytesAfterAnswersAndCRCsEndingIn00hAreTakenRight)
{
    // A version whose answer at address 1 has a CRC ending in 00h.
    const TBytes version = RTUFrameEndingIn00({1, 0x01, 0x02, 0x13}, 3);
    // Four bytes of body and two of CRC. The helper varies the byte at index 3, the last version
    // byte, until the CRC ends in 00h.
    ASSERT_EQ(version.size(), 6u);
    const uint8_t minor = version[3];
    // The byte is read as two decimal digits without a leading zero: 13h gives "13" and 05h gives
    // "5".
    const std::string minorText = std::to_string((minor >> 4) * 10 + (minor & 0x0F));
    const struct {
        const char* Name;
        uint8_t Address;
        size_t Padding;
        TBytes Version;
        std::string VersionText;
    } cases[] = {
        {"plain", 1, 0, {0x01, 0x02, 0x13}, "1.2.13"},
        {"two zero bytes after every answer", 1, 2, {0x01, 0x02, 0x13}, "1.2.13"},
        {"five zero bytes after every answer", 1, 5, {0x01, 0x02, 0x13}, "1.2.13"},
        {"a data answer ending in 00h", 1, 0, {0x01, 0x02, minor}, "1.2." + minorText},
        {"a data answer ending in 00h, padded", 1, 1, {0x01, 0x02, minor}, "1.2." + minorText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TParamsRig rig;
        rig.Meter.SetAddress(c.Address, false);
        rig.Device->SetID(c.Address);
        // Set before the start, so that the test and log-on answers are padded as well.
        rig.Meter.SetZeroPadding(c.Padding);
        rig.Meter.SetRegister({0x08, 0x03}, c.Version);
        TMercuryTag& serial = rig.AddTag("Serial", "Серийный номер");
        TMercuryTag& versionTag = rig.AddTag("Version", "Номер версии ПО");
        TMercuryTag& ki = rig.AddTag("Ki", "Коэффициент трансформации по току");
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return Good(serial) && Good(versionTag) && Good(ki); }));
        EXPECT_EQ(serial.Value().AsInteger(), 12345678);
        EXPECT_EQ(versionTag.Value().AsString(), c.VersionText);
        EXPECT_EQ(ki.Value().AsInteger(), 40);
        EXPECT_TRUE(rig.Flag("SessionOpened"));
        // Wrongly cut frames could be hidden by a successful retry, so the absence of bad packets
        // is what shows that each answer was taken at the first attempt.
        EXPECT_EQ(rig.Counter("BadPackets"), 0u);
    }
}

TEST(SetCounterParams, WrongLengthIsABadPacketAndRetried)
{
    TParamsRig rig;
    rig.Device->SetTryCount(2);
    rig.Meter.SetRegister({0x08, 0x03}, {0x01, 0x02}); // one byte short
    TMercuryTag& version = rig.AddTag("Version", "Номер версии ПО");
    rig.Engine.Start();
    // One request and two retries, as the try count is 2. The passes that follow let the last
    // answer be handled and would show a fourth request.
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests({0x08, 0x03}) >= 3; }));
    rig.Engine.Passes(3);
    EXPECT_EQ(rig.CountRequests({0x08, 0x03}), 3u);
    EXPECT_EQ(rig.Counter("BadPackets"), 3u);
    // A failed read leaves quality 18h, unlike a parameter the meter refuses, which ends at 0Ch in
    // the next test.
    EXPECT_EQ(version.Quality(), 0x18);
    EXPECT_TRUE(rig.Flag("SessionOpened")) << "a refused length is no refusal of the meter";
}

TEST(SetCounterParams, InvalidParameterDisablesItsBlockUntilTheNextStart)
{
    TAppLogCapture log;
    TParamsRig rig;
    TMercuryTag& name = rig.AddTag("Name", "Наименование точки учета"); // not set: the meter answers 01h
    TMercuryTag& serial = rig.AddTag("Serial", "Серийный номер");
    rig.Engine.Start();
    // The serial number must become good as well, which shows that the refusal stops only the
    // block of the refused parameter.
    ASSERT_TRUE(rig.RunUntil([&] { return name.Quality() == 0x0C && Good(serial); }));
    rig.Engine.RunFor(2000);
    // At a period of 200 the block would have come up again many times in this run if it were
    // still enabled.
    EXPECT_EQ(rig.CountRequests({0x08, 0x0B}), 1u);
    EXPECT_EQ(log.Count("Устройство: Meter, Недопустимая команда или параметр"), 1u);
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

TEST(SetCounterParams, StatusWordLengthDependsOnTheModel)
{
    const struct {
        // For this model the status word is exactly 4 bytes: 5 bytes and 2 bytes are both refused,
        // so neither a longer nor a shorter answer is partly used.
        TBytes Data;
        bool Taken;
    } cases[] = {{{0x01, 0x02, 0x00, 0x00}, true}, {{0x01, 0x02, 0x00, 0x00, 0x00}, false}, {{0x01, 0x02}, false}};
    for (const auto& c : cases) {
        TParamsRig rig;
        rig.Meter.SetRegister({0x08, 0x0A}, c.Data);
        TMercuryTag& battery = rig.AddTag("Battery", "Низкое напряжение батареи (Е-01)");
        TMercuryTag& phases = rig.AddTag("Phases", "Ошибка КС фазовых множителей (E-10)");
        rig.Engine.Start();
        // Waits for either outcome, so that a wrong one fails in the comparison below and not by
        // running out of passes.
        ASSERT_TRUE(rig.RunUntil([&] { return battery.Quality() == OPC_QUALITY_GOOD || battery.Quality() == 0x18; }))
            << c.Data.size();
        EXPECT_EQ(battery.Quality() == OPC_QUALITY_GOOD, c.Taken) << c.Data.size();
        if (c.Taken) {
            // Counted from the low bit of the first byte, 01h 02h sets bits 0 and 9, the places of
            // E-01 and E-10.
            EXPECT_TRUE(battery.Value().AsBoolean());
            EXPECT_TRUE(phases.Value().AsBoolean());
        }
    }
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

TEST(SetCounterLink, ReserveLineIsProbedWithTheTestRequest)
{
    TSetFamilyRig<dtSet4TM03M> rig;
    // A second meter with the same address stands at the end of the reserve line, so its request
    // list shows what went over that line alone.
    TSetFamilySimulator spare;
    spare.SetAddress(0x01020304, true);
    rig.Meter.SetAddress(0x01020304, true);
    rig.Device->SetID(0x01020304);
    rig.Device->SetExtendedID(true);
    auto* reserve = new TSetSimulatedChannel(spare);
    reserve->SetName("COM2");
    rig.Engine.Configuration().Channels().Add(reserve);
    rig.Device->SetChannel(TDevice::kReserveChannel, reserve);
    rig.Device->SetTestPeriod(1000);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened") && rig.Flag("ResConnected"); }));
    // Being equal to the bare test also means that no log-on, and so no password, went over the
    // reserve line.
    for (const TBytes& request : spare.Requests())
        EXPECT_EQ(request, TBytes{0x00}) << "only tests go to the other line, whatever the state";
    spare.SetStatusFor(0x00, 0x05);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Flag("ResConnected"); }, 2000)) << "a refusal fails the probe";
    spare.ClearStatuses();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("ResConnected"); }, 2000));
    // Silence is the second way to fail the probe. The main line keeps its own flag and must stay
    // connected through both.
    spare.SetSilent(true);
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.Flag("ResConnected"); }, 2000));
    EXPECT_TRUE(rig.Flag("MainConnected"));
}

TEST(SetCounterLink, AutomaticCorrectionFiresOnceInItsSecond)
{
    TSetFamilyRig rig;
    // Times are in days, so 3.0 / 86400.0 is three seconds ahead: late enough for the log-on to
    // finish first, and well inside the 6000 run below.
    const TDateTimeParts soon = DecodeDateTime(Now() + 3.0 / 86400.0);
    rig.Device->SetCorrectionTime(static_cast<uint8_t>(soon.Hour), static_cast<uint8_t>(soon.Minute),
                                  static_cast<uint8_t>(soon.Second));
    rig.Device->SetAutoCorrectTime(true);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Flag("SessionOpened"); }));
    rig.Engine.RunFor(6000);
    const auto bcd = [](int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); };
    // Many passes fall within the chosen second, yet the correction may go out only once.
    EXPECT_EQ(rig.CountRequests({0x03, 0x0D, bcd(soon.Second), bcd(soon.Minute), bcd(soon.Hour)}), 1u);
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

TEST(SetCounterParams, CurrentTimeIsReadAsAJournalRecord)
{
    TParamsRig rig;
    // BCD from the low end: second 30, minute 59, hour 23, then 07h, day 31, month 12, year 23.
    // The 07h and the closing 00h have no part in the expected time.
    rig.Meter.SetRegister({0x09, 0x00, 0x00}, {0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x23, 0x00});
    TMercuryTag& now = rig.AddTag("Now", "Текущее время");
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return now.Quality() == OPC_QUALITY_GOOD; }));
    EXPECT_EQ(DecodeDateTime(now.Value().AsDateTime()), (TDateTimeParts{2023, 12, 31, 23, 59, 30, 0}));
    rig.Meter.SetRegister({0x09, 0x00, 0x00}, {0x30, 0x59, 0x23, 0x07, 0x31, 0x12, 0x23}); // one short
    // The tag was good before, so reaching 18h shows that the short record was rejected and the
    // old value did not stay good.
    ASSERT_TRUE(rig.RunUntil([&] { return now.Quality() == 0x18; }, 1000));
    EXPECT_GE(rig.Counter("BadPackets"), 1u);
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

TEST(SetCounterParams, ThresholdWaitsForTheConstantAndIntegrationTime)
{
    TSetFamilyRig<dtSet4TM03M> rig;
    auto* group = new TGroup;
    group->SetName("G");
    rig.Device->Groups().Add(group);
    auto* threshold = new TMercuryTag;
    threshold->SetName("Threshold");
    threshold->SetGroup(group);
    threshold->SetIntName("Параметры качества электричества.Порог мощности A(+)");
    threshold->SetvType(VT_R8);
    threshold->SetPeriod(0, 200);
    threshold->SetPeriod(1, 200);
    rig.Device->AddTag(threshold);
    // The raw threshold 000064h is 100. Both ratios are 1 and the integration time is 30 below, so
    // the result depends only on these and the constant.
    rig.Meter.SetRegister({0x08, 0x15, 0x08}, {0x00, 0x00, 0x64});
    rig.Meter.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0});
    rig.Meter.SetRegister({0x08, 0x06, 0x00}, {0x00, 30});
    // No answer to the variant request yet: the constant stays Null.
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.CountRequests({0x08, 0x12}) >= 1; }));
    // Several periods of 200 go by, so the missing request is due to the missing constant and not
    // to a lack of time.
    rig.Engine.RunFor(1500);
    EXPECT_EQ(rig.CountRequests({0x08, 0x15, 0x08}), 0u) << "never asked while the constant is Null";
    EXPECT_NE(threshold->Quality(), OPC_QUALITY_GOOD);

    // With the constant (5000) the threshold is 100 × 60000 / (2 × 5000 × 30) = 20.
    rig.Engine.Stop();
    // The refused variant request stays disabled until the next start, so the answer is supplied
    // between stop and start, where it is asked for again.
    rig.Meter.SetRegister({0x08, 0x12}, {0x00, 0x00, 0x00});
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return threshold->Quality() == OPC_QUALITY_GOOD; }, 1000));
    EXPECT_DOUBLE_EQ(threshold->Value().AsDouble(), 20.0);
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

TEST(SetCounterParams, RestartRebindsTagsAndLogsOnAgain)
{
    TParamsRig rig;
    TMercuryTag& version = rig.AddTag("Version", "Номер версии ПО");
    TMercuryTag& lost = rig.AddTag("Lost", "Нет такого параметра");
    // The meter keeps its request list over all three runs, so the counts grow by one per run:
    // three log-ons and three version reads after the third. More would mean repeated reads, fewer
    // that something survived the stop.
    for (int run = 1; run <= 3; ++run) {
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return version.Quality() == OPC_QUALITY_GOOD; })) << run;
        EXPECT_EQ(version.Value().AsString(), "1.2.13");
        EXPECT_EQ(lost.Param(), nullptr);
        EXPECT_EQ(rig.CountRequests(LogOn(kDefaultPassword)), static_cast<size_t>(run));
        EXPECT_EQ(rig.CountRequests({0x08, 0x03}), static_cast<size_t>(run)) << "read once per start";
        rig.Engine.Stop();
        // Blocks belong to one run, so a tag still pointing to one after the stop could reach into
        // a block that is gone by the next start.
        EXPECT_EQ(version.Block(), nullptr) << "no tag stays bound after a stop";
    }
}

} // namespace
} // namespace quarn::test
