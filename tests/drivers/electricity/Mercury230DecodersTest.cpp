// The answers to parameter, clock and energy reads turned into tag values,
// over the worked examples of the protocol.
#include "engine/TagQuality.h"
#include "tests/drivers/electricity/Mercury230Rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn::test {
namespace {

// The decoders' result for an answer they accept. It says nothing about the values: an accepted
// answer can still leave a tag Null.
constexpr uint16_t kTaken = 0xC0;
constexpr uint16_t kRejected = 0x18;

// A started device with one tag per parameter name; answers are handed to
// the decoders directly.
struct TDecodeRig : TMercury230Rig {
    // Tags[i] belongs to names[i]. These are plain pointers to the tags that AddTag returned by
    // reference.
    std::vector<TMercuryTag*> Tags;

    explicit TDecodeRig(const std::vector<std::string>& names, TMerc230KoeffType koef = ktNone, double ki = 1,
                        double ku = 1)
    {
        Device->SetUseKoef(koef);
        Device->SetKi(ki);
        Device->SetKu(ku);
        for (size_t i = 0; i < names.size(); ++i)
            Tags.push_back(&AddTag("T" + std::to_string(i), names[i]));
        // Comes last, once the ratios and tags are set. Answer dereferences the tag's block, and a
        // stopped device holds no read blocks.
        Engine.Start();
    }

    // Takes the answer's data without address or CRC and hands it to the decoder that fits the
    // tag's block. Other tags of the same block get their values from the same call.
    uint16_t Answer(TMercuryTag& tag, const TBytes& data)
    {
        // A single byte stands in the address position, so the length passed on is one more than
        // the data size.
        TBytes frame{1};
        frame.insert(frame.end(), data.begin(), data.end());
        TMercuryBlock& block = *tag.Block();
        switch (block.Cmd()) {
        case 0x04:
            return Device->DecodeTimeAnswer(block, frame, frame.size());
        case 0x05:
            return Device->DecodeEnergy(block, frame, frame.size());
        // Parameter reads, command 08h in the catalogue, come this way.
        default:
            return Device->DecodeParamsAnswer(block, frame, frame.size());
        }
    }
};

// One answer and the value it must give. The defaults mean no scaling, so only cases about
// transformer ratios name the last three fields.
struct TValueCase {
    const char* Name;
    std::string Param;
    TBytes Data;
    std::optional<double> Expected; // nullopt: Null
    TMerc230KoeffType Koef = ktNone;
    double Ki = 1, Ku = 1;
};

TEST(Mercury230Decoders, NumericValuesFromTheirAnswers)
{
    // In three-byte 11h values the first byte carries the signs and the other two are the number,
    // low byte first. 80h 34h 12h gives 1234h = 4660, in hundredths 46.60, and bit 7 makes it
    // negative. Reactive power takes its sign from bit 6 instead, and apparent power ignores it.
    // Four-byte values hold two 16-bit words, high word first, each low byte first: 00h 00h 39h
    // 30h is 3039h = 12345, in thousandths 12.345. Manual ratios multiply it by Ki times Ku, here
    // 40 times 1, giving 493.8.
    const TValueCase cases[] = {
        {"11h active power, negative", "Текущие значения.Мощность P по сумме фаз", {0x80, 0x34, 0x12}, -46.6},
        {"11h active power times both ratios", "Текущие значения.Мощность P по сумме фаз", {0x80, 0x34, 0x12}, -46.6 * 6,
         ktManual, 2, 3},
        {"11h reactive power, bit 6", "Текущие значения.Мощность Q по сумме фаз", {0x40, 0x00, 0x01}, -2.56},
        {"11h apparent power never negative", "Текущие значения.Мощность S по сумме фаз", {0x40, 0x00, 0x01}, 2.56},
        {"11h voltage", "Текущие значения.Напряжение по фазе 1", {0x00, 0x5C, 0x59}, 228.76},
        {"11h voltage times Ku", "Текущие значения.Напряжение по фазе 1", {0x00, 0x5C, 0x59}, 457.52, ktManual, 5, 2},
        {"11h current times Ki", "Текущие значения.Ток по фазе 2", {0x00, 0xE8, 0x03}, 5.0, ktManual, 5, 2},
        {"11h power factor, negative", "Текущие значения.Коэффициент мощности по сумме фаз", {0x80, 0xE8, 0x03}, -1.0},
        {"11h frequency", "Текущие значения.Частота сети", {0x00, 0x88, 0x13}, 50.0},
        {"14h phase-1 power, bit 31", "Фиксированные значения.Мощность P по фазе 1",
         {0, 0, 0, 0, 0x00, 0x80, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0}, -100.0},
        {"14h voltage, no ratio", "Фиксированные значения.Напряжение по фазе 2", {0, 0, 0, 0x00, 0x5C, 0x59, 0, 0, 0},
         228.76, ktManual, 5, 2},
        {"14h frequency", "Фиксированные значения.Частота", {0x00, 0x88, 0x13}, 50.0},
        {"14h tariff energy", "Фиксированные значения.Энергия по тарифу 1 A-",
         {0, 0, 0, 0, 0x00, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}, 12.345},
        {"02h ratio, big endian", "Параметры счетчика.Коэффициент трансформации по току", {0x00, 0x01, 0x01, 0x2C}, 300},
        {"12h meter constant code 5 is 250", "Параметры счетчика.Постоянная счетчика, имп/квт*ч",
         {0, 0x05, 0, 0, 0, 0}, 250},
        {"12h meter constant code 6 is none", "Параметры счетчика.Постоянная счетчика, имп/квт*ч",
         {0, 0x06, 0, 0, 0, 0}, std::nullopt},
        {"12h nominal current code 2", "Параметры счетчика.Номинальный ток, А", {0x02, 0, 0, 0, 0, 0}, 10},
        {"12h memory 3 size", "Параметры счетчика.Память №3", {0, 0, 0, 0x80, 0, 0}, 1048},
        {"12h temperature range", "Параметры счетчика.Температурный диапазон, °C", {0, 0x40, 0, 0, 0, 0}, -40},
        {"1Fh losses, little endian", "Параметры счетчика.Активная номинальная мощность потерь в линии передач, Вт",
         {0, 0, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0}, 100.0},
        {"13h integration period", "Состояние вычислителя.Длительность периода интегрирования, мин",
         {0, 0, 0, 0, 0, 0, 0, 0, 30}, 30},
        {"17h current tariff", "Параметры счетчика.Текущий тариф", {0, 0x06}, 4},
        {"05h energy", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч",
         {0x00, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}, 12.345},
        {"05h energy, manual ratios", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч",
         {0x00, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}, 493.8, ktManual, 40, 1},
        {"05h energy, device ratios not read", "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч",
         {0x00, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, ktDevice},
        {"11h power, device ratios not read", "Текущие значения.Мощность P по сумме фаз", {0x80, 0x34, 0x12},
         std::nullopt, ktDevice},
        {"11h frequency needs no ratio", "Текущие значения.Частота сети", {0x00, 0x88, 0x13}, 50.0, ktDevice},
        {"05h energy FFFFFFFFh", "Накопленная энергия от сброса.A- по сумме тарифов, кВт*ч",
         {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"05h phase energy at byte 8", "Накопленная активная энергия прямого направления.A+ по фазе №3 по сумме тарифов, "
                                       "кВт*ч",
         {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0xE8, 0x03}, 1.0},
    };
    for (const TValueCase& c : cases) {
        // A new rig for each case, since the ratios are set before the engine starts and no value
        // may carry over from the case before.
        TDecodeRig rig({c.Param}, c.Koef, c.Ki, c.Ku);
        // Holds for the Null cases too: an unknown code, energy FFFFFFFFh or ratios not yet read
        // from the device empty the value but do not make the answer bad.
        EXPECT_EQ(rig.Answer(*rig.Tags[0], c.Data), kTaken) << c.Name;
        const Variant value = rig.Tags[0]->Value();
        if (!c.Expected)
            EXPECT_TRUE(value.IsNull()) << c.Name << ": " << value.AsString();
        else
            EXPECT_NEAR(value.AsDouble(), *c.Expected, 1e-9) << c.Name;
    }
}

TEST(Mercury230Decoders, FlagsTextsAndTimes)
{
    // The tags are addressed by position below, so the order of the names matters.
    TDecodeRig rig({"Состояние вычислителя.Ошибка КС ПО", "Состояние вычислителя.Низкое напряжение батарейки",
                    "Параметры счетчика.Тип счетчика", "Параметры счетчика.Интерфейс", "Параметры счетчика.Версия ПО",
                    "Параметры счетчика.Серийный номер", "Параметры счетчика.Дата выпуска",
                    "Параметры счетчика.Местоположение прибора", "Журналы.Время №1 выключения прибора",
                    "Параметры счетчика.Флаг разрешения ведения профиля мощности потерь"});
    std::vector<TMercuryTag*>& t = rig.Tags;
    // The data starts after the address, so the sixth byte is index 5 here.
    EXPECT_EQ(rig.Answer(*t[0], {0, 0, 0, 0, 0, 0x01}), kTaken); // bit 0 of the sixth byte
    EXPECT_TRUE(t[0]->Value().AsBoolean());
    EXPECT_EQ(rig.Answer(*t[1], {0, 0, 0, 0, 0x01, 0}), kTaken);
    EXPECT_TRUE(t[1]->Value().AsBoolean());
    EXPECT_EQ(rig.Answer(*t[2], {0, 0, 0x10, 0x0C, 0, 0}), kTaken);
    EXPECT_EQ(t[2]->Value().AsString(), "A");
    EXPECT_EQ(t[3]->Value().AsString(), "нет") << "same block, decoded with it";
    EXPECT_FALSE(t[2]->Block()->Enable()) << "read once";
    EXPECT_EQ(rig.Answer(*t[4], {0x07, 0x01, 0x00}), kTaken);
    EXPECT_EQ(t[4]->Value().AsString(), "7.1.0");
    // The same three bytes packed into one number, major version highest; the profile pointer
    // depends on it.
    EXPECT_EQ(rig.Device->Version(), 0x070100u);
    EXPECT_EQ(rig.Answer(*t[5], {1, 2, 3, 45, 31, 12, 23}), kTaken);
    // Each serial byte gives two decimal digits: 1, 2, 3, 45 becomes 01020345, and as an integer
    // it loses the leading zero.
    EXPECT_EQ(t[5]->Value().AsInteger(), 1020345) << "the text taken as the parameter's number";
    // Filled by the same answer as the serial number. Its last three bytes are day, month and year
    // as plain binary numbers, unlike the BCD times of the journals.
    EXPECT_EQ(DecodeDateTime(t[6]->Value().AsDateTime()), (TDateTimeParts{2023, 12, 31, 0, 0, 0, 0}));
    // The text ends at the first zero byte, so the C after it is dropped.
    EXPECT_EQ(rig.Answer(*t[7], {'A', 'B', 0, 'C'}), kTaken);
    EXPECT_EQ(t[7]->Value().AsString(), "AB");
    // A journal answer holds two BCD times of six bytes: second, minute, hour, day, month, year.
    // The switch-off time is the second one, 59 59 23 31 02 22. An impossible date gives Null, yet
    // the answer is accepted.
    EXPECT_EQ(rig.Answer(*t[8], {0x00, 0x30, 0x12, 0x15, 0x06, 0x22, 0x59, 0x59, 0x23, 0x31, 0x02, 0x22}), kTaken);
    EXPECT_TRUE(t[8]->Value().IsNull()) << "31 February is no date";
    EXPECT_EQ(rig.Answer(*t[8], {0x00, 0x30, 0x12, 0x15, 0x06, 0x22, 0x59, 0x59, 0x23, 0x30, 0x06, 0x22}), kTaken);
    EXPECT_EQ(DecodeDateTime(t[8]->Value().AsDateTime()), (TDateTimeParts{2022, 6, 30, 23, 59, 59, 0}));
    EXPECT_EQ(rig.Answer(*t[9], {0x80, 0x00}), kTaken);
    EXPECT_TRUE(t[9]->Value().AsBoolean());
    // Decoding the flag also updates the device's own state, not just the tag.
    EXPECT_TRUE(rig.Device->PowerLoss());
}

TEST(Mercury230Decoders, ProfilePointerFollowsTheFirmwareVersion)
{
    // Both versions get the same pointer bytes, 01h 02h and then 10h. Under 7.1.0 the number 0102h
    // is multiplied by 16 to 1020h, under 7.0.9 it is taken as it is. In both, the 10h in the
    // third byte adds 10000h, giving 11020h and 10102h.
    const struct {
        TBytes Version;
        uint32_t Pointer;
    } cases[] = {{{0x07, 0x01, 0x00}, 0x11020}, {{0x07, 0x00, 0x09}, 0x10102}};
    for (const auto& c : cases) {
        TDecodeRig rig({"Параметры счетчика.Версия ПО", "Состояние вычислителя.Указатель массива средних мошностей",
                        "Состояние вычислителя.Время последней записи средних мощностей"});
        // The version must be decoded first, because the pointer is worked out from the version
        // the device has stored.
        ASSERT_EQ(rig.Answer(*rig.Tags[0], c.Version), kTaken);
        // After the pointer come hour, minute, day, month and year in BCD, then the period in
        // minutes. One answer fills both remaining tags.
        ASSERT_EQ(rig.Answer(*rig.Tags[1], {0x01, 0x02, 0x10, 0x23, 0x45, 0x31, 0x12, 0x23, 30}), kTaken);
        EXPECT_EQ(rig.Tags[1]->Value().AsUInt64(), c.Pointer);
        ASSERT_FALSE(rig.Tags[2]->Value().IsNull());
        EXPECT_EQ(DecodeDateTime(rig.Tags[2]->Value().AsDateTime()), (TDateTimeParts{2023, 12, 31, 23, 45, 0, 0}));
        EXPECT_FALSE(rig.Device->EnergyMistake());
    }
    TDecodeRig rig({"Состояние вычислителя.Время последней записи средних мощностей"});
    ASSERT_EQ(rig.Answer(*rig.Tags[0], {0x01, 0x02, 0x00, 0x25, 0x00, 0x01, 0x01, 0x23, 30}), kTaken);
    EXPECT_TRUE(rig.Tags[0]->Value().IsNull()) << "hour 25";
    // A bad time also raises this flag on the device, which the valid answers above left clear.
    EXPECT_TRUE(rig.Device->EnergyMistake());
}

TEST(Mercury230Decoders, WrongLengthsAreBadAndTouchNothing)
{
    // The lengths in the remarks are data bytes without the address.
    const std::vector<std::string> names = {
        "Параметры счетчика.Серийный номер",           // 00h: 7
        "Параметры счетчика.Коэффициент трансформации по току", // 02h: 4
        "Параметры счетчика.Версия ПО",                // 03h: 3
        "Параметры счетчика.Сетевой адрес",            // 05h: 2
        "Параметры счетчика.Месяц перехода на летнее время",    // 07h: 6
        "Параметры счетчика.Режим телеметрии",         // 09h: 2
        "Состояние вычислителя.Ошибка КС ПО",          // 0Ah: 6
        "Параметры счетчика.Местоположение прибора",   // 0Bh: 4
        "Текущие значения.Частота сети",               // 11h: 3
        "Параметры счетчика.Число фаз",                // 12h: 6
        "Состояние вычислителя.Флаг переполнения массива срезов", // 13h: 9
        "Фиксированные значения.Мощность P по фазе 1", // 14h 00h: 16
        "Фиксированные значения.Ток по фазе 1",        // 14h 20h: 9
        "Фиксированные значения.Коэффициент мощности по фазе 1", // 14h 30h: 12
        "Параметры счетчика.Однотарифный",             // 17h: 2
        "Параметры счетчика.Режим импульсного выхода", // 18h: 2
        "Параметры счетчика.Флаг разрешения ведения профиля мощности потерь", // 1Eh: 2
        "Параметры счетчика.Активная номинальная мощность потерь в линии передач, Вт", // 1Fh: 12
        "Дата, время.Зима",                            // clock: 8
        "Журналы.Время №1 включения прибора",          // journal: 6 or 12
        "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч", // energy: 12 or 16
    };
    // Runs parallel to names, so a new entry must go into both at the same position. Where two
    // lengths are valid the longer one is listed, and one byte either side of it does not hit the
    // shorter.
    const size_t lengths[] = {7, 4, 3, 2, 6, 2, 6, 4, 3, 6, 9, 16, 9, 12, 2, 2, 2, 12, 8, 12, 16};
    TDecodeRig rig(names);
    for (size_t i = 0; i < names.size(); ++i) {
        TMercuryTag& tag = *rig.Tags[i];
        for (const size_t length : {lengths[i] - 1, lengths[i] + 1}) {
            // Read again before each answer because one rig serves the whole test and the counter
            // keeps growing.
            const uint64_t bad = rig.Counter("BadPackets");
            EXPECT_EQ(rig.Answer(tag, TBytes(length, 0x01)), kRejected) << names[i] << " " << length;
            EXPECT_EQ(rig.Counter("BadPackets"), bad + 1) << names[i];
            // Still Null because no tag here ever gets a valid answer; a decoder that stored
            // something before checking the length would show up.
            EXPECT_TRUE(tag.Value().IsNull()) << names[i];
        }
    }
}

TEST(Mercury230Decoders, FixedValuesOfUnknownKindAreRefusedWithoutCounting)
{
    TDecodeRig rig({"Фиксированные значения.Частота"});
    // The high digit of the sub-parameter is the kind of fixed value. F0h is not in the list,
    // since codes such as F3h are tariff energies.
    for (const uint8_t kind : {0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0}) {
        TMercuryBlock block(0, TMercuryBlockRow{0x08, 0x14, kind, false, false});
        // Three data bytes, the length that a frequency answer has, so the refusal comes from the
        // kind and not from the size.
        const TBytes frame{1, 0, 0, 0};
        EXPECT_EQ(rig.Device->DecodeParamsAnswer(block, frame, frame.size()), kRejected) << int(kind);
    }
    // Unlike a wrong length, an unknown kind is not counted as a bad packet.
    EXPECT_EQ(rig.Counter("BadPackets"), 0u);
    // An unknown parameter code, in contrast to an unknown kind under 14h, is accepted.
    TMercuryBlock unknown(0, TMercuryBlockRow{0x08, 0x40, 0xFFFF, false, false});
    const TBytes frame{1, 9, 9};
    EXPECT_EQ(rig.Device->DecodeParamsAnswer(unknown, frame, frame.size()), kTaken);
}

} // namespace
} // namespace quarn::test
