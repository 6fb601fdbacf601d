// The SET family's dictionary, in the order the tag editor lists it and the
// read step sweeps it.
#include "drivers/electricity/SetFamilyCatalogue.h"

#include "drivers/electricity/SetFamilyStatusTexts.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn {

namespace {

// SetFamilyTables subtracts this value from a device type to get a slot number, so it has to be
// the lowest type of the family.
constexpr int kFirstType = dtPSCh405;
// The number of slots in the table cache. The model strings below run from 25 to 40, which is
// sixteen types; a type added beyond them needs a larger count, or the bounds check in
// SetFamilyTables throws.
constexpr size_t kModelCount = 16;
// Short names for the value types, to keep the tables narrow. The number in each name is the
// numeric value of the VARTYPE: VT_R4 is 4, VT_DATE is 7, VT_UI4 is 19.
constexpr VARTYPE T4 = VT_R4, T5 = VT_R8, T7 = VT_DATE, T8 = VT_BSTR, T11 = VT_BOOL, T17 = VT_UI1, T18 = VT_UI2, T19 = VT_UI4;

// Fills the tables of one model in a single pass. Blocks and parameters are appended as the
// methods run, so the order of calls is the order of the catalogue. The current group caption is
// shared state: Param files each parameter under whichever group was opened last.
class TBuilder {
public:
    // The builder keeps references to the three parts of the caller's tables and writes straight
    // into them, so the tables must outlive it. SetFamilyTables uses a temporary that is gone once
    // Build returns.
    TBuilder(TSetFamilyTables& tables, int type) : C(tables.Catalogue), R(tables.Rows), N(tables.Names), FType(type) {}

    // Must run once on empty tables, since every step appends. MeterParameters has to come before
    // anything that calls Group, because it relies on the initial value of FGroup.
    void Build()
    {
        // These service blocks get no parameters, so nothing in the parameter list leads to them;
        // their rows are kept in R to be found again. A third argument of -1 is not the same as
        // 0x00: ProfileArrays picks between the two by model for the same request.
        R.Test = C.AddBlock(0x00, 0x00, -1);
        R.Open = C.AddBlock(0x01, 0x00, -1);
        R.Close = C.AddBlock(0x02, 0x00, -1);
        R.Fix = C.AddBlock(0x03, 0x08, -1);
        R.CorrectTime = C.AddBlock(0x03, 0x0D, -1);
        MeterParameters();
        Flags();
        // This model gets neither the current nor the fixed values. QualityJournals and
        // PowerThresholdJournals make the same exception themselves, so a change to what it
        // supports has to be made in all three places.
        if (FType != dtSet4TM01) {
            Values(false);
            Values(true);
        }
        QualityParameters();
        EnergyArrays();
        EventJournals();
        QualityJournals();
        PowerThresholdJournals();
        R.ArchiveRead = C.AddBlock(0x06, 0x00, -1);
    }

private:
    // Compares with enumerators by name, while In compares with the numeric values of the types.
    // Both test the same FType.
    bool Is(std::initializer_list<int> types) const
    {
        for (int type : types)
            if (type == FType)
                return true;
        return false;
    }

    // Adds one parameter to the block at the given row and returns its full name, the group
    // caption and the parameter name joined by a dot, such as "Параметры счетчика.Серийный номер".
    // Callers that must find the parameter again keep this string in N. The caption is taken at
    // the moment of the call, so the right group must already be open.
    std::string Param(uint8_t index, uint8_t sub, const std::string& name, int row, VARTYPE type)
    {
        C.AddParam(index, sub, name, FGroup, row, type, name);
        return FGroup + "." + name;
    }

    // Opens a group for all the Param calls that follow, until the next Group. FGroup and the
    // catalogue are updated together; if they differed, the names Param returns would not match
    // the groups listed.
    void Group(const std::string& caption)
    {
        FGroup = caption;
        C.AddParamsGroup(caption);
    }

    // Models as device types and ranges: "25-28,31".
    bool In(const char* models) const
    {
        // For "25-28,31" and type 31 the first pass reads 25 to 28 and finds no match, the comma
        // is skipped, and the second pass reads 31 as a range of one and returns true. Only
        // digits, '-' and ',' may appear: at any other character strtol converts nothing and the
        // walk would not move on. An empty string matches no model.
        const char* at = models;
        while (*at) {
            char* end = nullptr;
            const long first = std::strtol(at, &end, 10);
            // A number without a dash is a range whose ends are equal. When a dash follows, the
            // second strtol also moves end past the upper bound, so that the step below finds the
            // comma or the end of the string.
            long last = first;
            if (*end == '-')
                last = std::strtol(end + 1, &end, 10);
            if (FType >= first && FType <= last)
                return true;
            // Steps over the comma only; at the end of the string the pointer stays on the
            // terminating zero, which ends the loop.
            at = *end == ',' ? end + 1 : end;
        }
        return false;
    }

    // One parameter of a block whose set depends on the model. Index and Bit go to Param as its
    // first two arguments: for flags, the byte in the answer and the bit within it. Models is a
    // string in the form In reads.
    struct TRow {
        uint8_t Index;
        uint8_t Bit;
        VARTYPE Type;
        const char* Text;
        const char* Models;
    };

    // Filters parameters, not blocks: callers pass the result of AddBlock, so the block is already
    // in the catalogue even if no row suits the model. Where a whole block does not apply, the
    // caller has to leave before calling this.
    void Rows(int row, std::initializer_list<TRow> rows)
    {
        for (const TRow& each : rows)
            if (In(each.Models))
                Param(each.Index, each.Bit, each.Text, row, each.Type);
    }

    // Three flag words, requested as sub-parameters 0, 1 and 2. The first goes to every model,
    // because its first row covers 25-40; the other two are added only for the models named in the
    // check between them.
    void Flags()
    {
        Group("Программируемые флаги");
        Rows(C.AddBlock(0x08, 0x09, 0x00),
             {{1, 0, T11, "Автоматический переход на зимнее/летнее время", "25-40"},
              {1, 1, T11, "Неполные срезы в массиве профиля мощности", "25-30,32-35,37-40"},
              {1, 2, T11, "Восстановление прерванного режима индикации после включения питания", "25-30,32-40"},
              {1, 3, T11, "Автоматическое закрытие первого канала связи", "25-30,32-40"},
              {1, 6, T11, "Однотарифный режим учета", "25-30,32-40"},
              {0, 0, T11, "Автоматическое закрытие второго канала связи", "33,35"},
              {0, 1, T11, "Однонаправленный режим учета энергии", "25-30,33,35"},
              {0, 2, T17, "Порог чувствительности в мА", "28-30,33,35"},
              {0, 3, T17, "Коррекция погрешности измерительного тракта", "33,35"},
              {0, 4, T11, "Использовать 1-й массив для ведения профиля мощности с учетом потерь", "26,28-30,35"},
              {0, 5, T11, "Использовать 2-й массив для ведения профиля мощности с учетом потерь", "26,28-30,35"},
              {0, 6, T11, "Использовать 3-й массив для ведения профиля мощности с учетом потерь", "35"},
              {0, 7, T11, "Блокировка записи до конца суток", "26"}});
        // Without this return a model such as 28, which no row of the two blocks below names,
        // would still get both blocks, empty, and they would be swept for nothing. The list has to
        // cover every model named in those rows; a model added to a row must be added here as
        // well.
        if (!In("26,27,29,34,35,37-40"))
            return;
        Rows(C.AddBlock(0x08, 0x09, 0x01),
             {{1, 0, T11, "Расчетный период с 1-го числа месяца", "26,27,29,34,35,37-40"},
              {1, 7, T11, "Управление нагрузкой при превышении суточного лимита энергии", "29"},
              {1, 3, T11, "Включен режим предоплаты", "37-40"},
              {0, 3, T11, "Управление нагрузкой при перегреве счетчика", "29,37-40"},
              {0, 4, T11, "Управление нагрузкой при превышении лимита мощности", "29,37-40"},
              {0, 5, T11, "Включение нагрузки минуя нажатие кнопки", "29"},
              {0, 6, T11, "Управление нагрузкой по расписанию", "29"},
              {0, 7, T11, "Управление нагрузкой в режиме контроля напряжения", "29"}});
        Rows(C.AddBlock(0x08, 0x09, 0x02),
             {{1, 0, T11, "Коррекция времени по оптопорту", "29,34,35"},
              {1, 1, T11, "Коррекция времени по первому каналу RS-485", "29,34,35"},
              {1, 2, T11, "Коррекция времени по второму каналу RS-485", "34,35"},
              {1, 3, T11, "Ручная коррекция времени", "29,34,35"},
              {1, 4, T11, "Ответ коротким адресом", "37-40"},
              {1, 5, T17, "Номер алгоритма формирования сигнала индикации превышения порога мощности", "26,27,29,34,35"},
              {0, 0, T11, "Управление нагрузкой при превышении суточного лимита энергии по сумме тарифов", "29"},
              {0, 1, T11, "Управление нагрузкой при превышении лимита энергии за расчетный период", "29"},
              {0, 2, T11, "Управление нагрузкой при превышении лимита энергии за расчетный период по сумме тарифов",
               "29"}});
    }

    void QualityParameters()
    {
        Group("Параметры качества электричества");
        // Sub is the sub-parameter requested, and consecutive rows with the same Sub share one
        // block. Rows of one Sub must therefore stay together: if another Sub came between them,
        // the loop below would add a second block for the same request.
        const struct {
            int Sub;
            uint8_t Index;
            VARTYPE Type;
            const char* Text;
            const char* Models;
        } rows[] = {
            {0, 0, T17, "Частота, время усреднения, сек", "25-40"},
            {0, 1, T4, "Частота, нижняя граница НДЗ, Гц", "25-40"},
            {0, 2, T4, "Частота, верхняя граница НДЗ, Гц", "25-40"},
            {1, 0, T17, "Фазное напряжение, время усреднения, сек", "25-40"},
            {1, 1, T4, "Фазное напряжение, нижняя граница НДЗ, %", "25-40"},
            {1, 2, T4, "Фазное напряжение, верхняя граница НДЗ, %", "25-40"},
            {2, 1, T4, "Номинальное фазное напряжение, В", "25-40"},
            {3, 1, T4, "Частота, нижняя граница ПДЗ, Гц", "25-40"},
            {3, 2, T4, "Частота, верхняя граница ПДЗ, Гц", "25-40"},
            {4, 1, T4, "Фазное напряжение, нижняя граница ПДЗ, %", "25-40"},
            {4, 2, T4, "Фазное напряжение, верхняя граница ПДЗ, %", "25-40"},
            {5, 0, T17, "Искажение синусоидальности, сек", "28-30,32-35"},
            {5, 1, T4, "Искажение синусоидальности НДЗ, %", "28-30,32-35"},
            {5, 2, T4, "Искажение синусоидальности ПДЗ, %", "28-30,32-35"},
            {6, 0, T17, "Коэф нессиметрии по обратной и 0-й последовательности, сек", "28-30,32-35"},
            {6, 1, T4, "Коэф нессиметрии по обратной и 0-й последовательности НДЗ, %", "28-30,32-35"},
            {6, 2, T4, "Коэф нессиметрии по обратной и 0-й последовательности ПДЗ, %", "28-30,32-35"},
            {7, 1, T18, "Порог мощности", "32,34,36-40"},
            {8, 1, T5, "Порог мощности A(+)", "25-30,33,35"},
            {9, 1, T5, "Порог мощности A(-)", "25-30,33,35"},
            {10, 1, T5, "Порог мощности R(+)", "25-30,33,35"},
            {11, 1, T5, "Порог мощности R(-)", "25-30,33,35"},
            {16, 2, T17, "Пороговое значение напряжения мощности провала, %", "28"},
            {17, 2, T17, "Пороговое значение перенапряжения, %", "28"},
        };
        // No row has a Sub of -1, so the first row that suits the model always opens a block and
        // row is set before Param uses it.
        int sub = -1;
        int row = -1;
        for (const auto& each : rows) {
            // Models are checked before Sub is compared, so a sub-parameter with no suitable row
            // adds no block. Type 25 gets subs 0 to 4 and 8 to 11, nine blocks; type 28 also gets
            // 5, 6, 16 and 17, thirteen in all.
            if (!In(each.Models))
                continue;
            if (each.Sub != sub) {
                sub = each.Sub;
                // A(+)..R(-) are thresholds of power: they need the constant,
                // the ratios and the integration time.
                const bool threshold = sub >= 8 && sub <= 11;
                // The threshold blocks set both optional flags, while the energy blocks further
                // down set only the first. Sub 7 is a power threshold by its text too, but it is a
                // plain two-byte value and stays outside the range.
                row = C.AddBlock(0x08, 0x15, sub, threshold, threshold);
            }
            Param(each.Index, 0, each.Text, row, each.Type);
        }
    }

    // Request 08h 1Bh: the sub-parameter's high byte says single or four
    // values, current or fixed; the low byte is the quantity.
    int ValueBlock(bool fixed, bool four, int quantity)
    {
        // The kind is 0 for a current single value, 1 for a fixed single one, 2 for four current
        // values and 3 for four fixed ones. Fixed phase voltages, quantity 0x10, give 0x0310. The
        // quantity must fit in one byte, or it would change the kind.
        const int kind = (four ? 2 : 0) + (fixed ? 1 : 0);
        return C.AddBlock(0x08, 0x1B, kind << 8 | quantity);
    }

    // One block for one four-byte value at the start of the answer. Each call costs a request of
    // its own, unlike Phases, which gets up to four values from one.
    void Single(bool fixed, int quantity, const char* text)
    {
        Param(0, 0, text, ValueBlock(fixed, false, quantity), T4);
    }

    // Four values: the sum of phases (when there is one) at byte 0, phase n at 4n.
    void Phases(bool fixed, int quantity, const std::string& text, bool sum)
    {
        // All the parameters share one block, so a single answer fills them. The phases keep bytes
        // 4, 8 and 12 even when sum is false; byte 0 is then left without a parameter rather than
        // the phases moving down.
        const int row = ValueBlock(fixed, true, quantity);
        if (sum)
            Param(0, 0, text + " по сумме фаз", row, T4);
        for (int phase = 1; phase <= 3; ++phase)
            Param(static_cast<uint8_t>(phase * 4), 0, text + " по фазе " + std::to_string(phase), row, T4);
    }

    // Three rows at bytes 4, 8, 12 named by the phase pairs.
    void PhasePairs(bool fixed, int quantity, const std::string& text)
    {
        // The pair is joined directly to the text, so the text has to end with a space; Phases
        // puts in its own separator and takes texts without one. Byte 0 of the answer gets no
        // parameter here.
        const int row = ValueBlock(fixed, true, quantity);
        const char* pairs[] = {"12", "23", "31"};
        for (int i = 0; i < 3; ++i)
            Param(static_cast<uint8_t>((i + 1) * 4), 0, text + pairs[i], row, T4);
    }

    // Builds the same list twice, for current and for fixed values, with the fixed flag carried
    // into the sub-parameter by ValueBlock. Averages are added only to the current set; the time
    // of fixing and the energy stored with it only to the fixed set.
    void Values(bool fixed)
    {
        // This model uses other request codes and other sub-parameters throughout, so it leaves
        // before the common group is opened; its own method opens the group with the same caption.
        if (FType == dtSeb1TM02D) {
            Seb02DValues(fixed);
            return;
        }
        Group(fixed ? "Фиксированные значения" : "Текущие значения");
        // These models are asked for single values where the others are asked for the four-value
        // form, so the choice changes the request itself and not only the number of rows.
        const bool seb = In("36-40");
        if (seb) {
            Single(fixed, 0x00, "Активная мощность");
            Single(fixed, 0x04, "Реактивная мощность");
            Single(fixed, 0x08, "Полная мощность");
            Single(fixed, 0x10, "Фазное напряжение");
        } else {
            Phases(fixed, 0x00, "Активная мощность", true);
            Phases(fixed, 0x04, "Реактивная мощность", true);
            Phases(fixed, 0x08, "Полная мощность", true);
            Phases(fixed, 0x10, "Напряжение", false);
        }
        if (In("32-35")) {
            PhasePairs(fixed, 0x14, "Межфазное напряжение ");
            Single(fixed, 0x18, "Напряжение прямой последовательности");
        }
        if (seb) {
            Single(fixed, 0x1C, "Напряжение встроенной батареи");
            Single(fixed, 0x20, "Ток");
        } else {
            // Written out rather than passed to Phases because byte 0 does not hold a sum here:
            // for one model it is the zero-sequence current, and for the others it gets no
            // parameter.
            const int row = ValueBlock(fixed, true, 0x20);
            if (FType == dtPSCh405MK)
                Param(0, 0, "Ток нулевой последовательности", row, T4);
            for (int phase = 1; phase <= 3; ++phase)
                Param(static_cast<uint8_t>(phase * 4), 0, "Ток по фазе " + std::to_string(phase), row, T4);
        }
        if (In("33,35")) {
            Phases(fixed, 0x24, "Коэфф искажения синусоидальности тока", false);
            Single(fixed, 0x28, "Коэфф нессиметрии тока по обратной последовательности");
            Single(fixed, 0x2C, "Коэфф нессиметрии тока по нулевой последовательности");
        }
        if (seb) {
            Single(fixed, 0x30, "Коэфф активной мощности cos");
            Single(fixed, 0x34, "Коэфф реактивной мощности sin");
            Single(fixed, 0x38, "Коэфф реактивной мощности tg");
        } else {
            Phases(fixed, 0x30, "Коэфф активной мощности cos", true);
            Phases(fixed, 0x34, "Коэфф реактивной мощности sin", true);
            Phases(fixed, 0x38, "Коэфф реактивной мощности tg", true);
        }
        Single(fixed, 0x40, "Частота сети, Гц");
        if (In("25-30,33-35"))
            Single(fixed, 0x70, "Температура внутри счетчика");
        if (In("32-35")) {
            Phases(fixed, 0x80, "Коэфф искажения синусоидальности фазного напряжения", false);
            PhasePairs(fixed, 0x84, "Коэфф искажения синусоидальности межфазного напряжения фаз ");
            Single(fixed, 0x88, "Коэфф нессиметрии напряжения по обратной последовательности");
            Single(fixed, 0x8C, "Коэфф нессиметрии напряжения нулевой последовательности");
        }
        // The quantities from 0x90 to 0xBC are averages, and are listed among the current values
        // only.
        if (!fixed) {
            Single(fixed, 0x90, "Усредненное значение частоты");
            if (seb)
                Single(fixed, 0xA0, "Усредненное значение фазного напряжения");
            else
                Phases(fixed, 0xA0, "Усредненное значение напряжения", false);
            if (In("32-35")) {
                PhasePairs(fixed, 0xA4, "Усредненное значение межфазного напряжения ");
                Single(fixed, 0xA8, "Усредненное значение напряжения прямой последовательности");
                Phases(fixed, 0xB0, "Средний коэфф искажения синусоидальности фазного напряжения", false);
                PhasePairs(fixed, 0xB4, "Средний коэфф искажения синусоидальности межфазного напряжения фаз ");
                Single(fixed, 0xB8, "Средний коэфф нессиметрии напряжения по обратной последовательности");
                Single(fixed, 0xBC, "Средний коэфф нессиметрии напряжения нулевой последовательности");
            }
        }
        Phases(fixed, 0xE0, "Мощность активных потерь", true);
        if (In("25-30,32-35"))
            Phases(fixed, 0xE4, "Мощность реактивных потерь", true);
        // Both extras use request 08h 14h, not 1Bh. The energy offsets do not close up when a
        // direction is missing: type 39 gets A+ at byte 0, R+ at 8 and R- at 12, with nothing at
        // 4, while type 36 gets A+ alone.
        if (fixed) {
            Param(0, 0, "Время фиксации параметров", C.AddBlock(0x08, 0x14, 0x50), T7);
            const int row = C.AddBlock(0x08, 0x14, 0xF0, true);
            const std::string text = "Значение энергии от сброса по сумме тарифов ";
            Param(0, 0, text + "A+", row, T5);
            if (In("25-35"))
                Param(4, 0, text + "A-", row, T5);
            if (In("25-35,39,40")) {
                Param(8, 0, text + "R+", row, T5);
                Param(12, 0, text + "R-", row, T5);
            }
        }
    }

    // This model answers one value per block, in three bytes.
    void Seb02DValues(bool fixed)
    {
        Group(fixed ? "Фиксированные значения" : "Текущие значения");
        // Current and fixed values differ here by the request code, while the sub-parameter stays
        // the same; in ValueBlock it is the other way round. The sub-parameters also differ from
        // the common ones: active power is 0x01 here and 0x00 there.
        const uint8_t code = fixed ? 0x14 : 0x11;
        auto value = [&](int sub, const char* text) { Param(0, 0, text, C.AddBlock(0x08, code, sub), T4); };
        value(0x01, "Активная мощность");
        value(0x05, "Реактивная мощность");
        value(0x09, "Полная мощность");
        value(0x11, "Фазное напряжение");
        if (!fixed) {
            value(0xA1, "Усредненное фазное напряжение");
            value(0x1C, "Напряжение встроенной батареи");
        }
        value(0x31, "Коэфф активной мощности cos");
        value(0x35, "Коэфф реактивной мощности sin");
        value(0x39, "Коэфф реактивной мощности tg");
        value(0x21, "Ток");
        value(0x40, "Частота сети, Гц");
        if (!fixed) {
            value(0x90, "Усредненная частота сети, Гц");
            // The temperature has a request code of its own and no sub-parameter, so it cannot go
            // through the lambda, which always sends the code chosen above.
            Param(0, 0, "Температура внутри счетчика", C.AddBlock(0x08, 0x01, -1), T4);
        }
    }

    // Direction rows at 4-byte steps; how many depends on the model.
    std::vector<std::string> Directions() const
    {
        // The order of the list is the layout of the answer: DirectionRows puts entry i at byte
        // 4i. A new direction can only go where the meter sends it, not wherever it reads best.
        if (In("36-38"))
            return {"A+"};
        if (In("33-35"))
            return {"A+", "A-", "R+", "R-", "R1", "R2", "R3", "R4"};
        return {"A+", "A-", "R+", "R-"};
    }

    // Eight directions take bytes 0 to 28, so R4, the last, is at 28. The text gets a separating
    // space here, so callers pass it without one.
    void DirectionRows(int row, const std::string& text, const std::vector<std::string>& directions)
    {
        for (size_t i = 0; i < directions.size(); ++i)
            Param(static_cast<uint8_t>(i * 4), 0, text + " " + directions[i], row, T5);
    }

    // Goes through the periods in listing order. Arrays 1 to 6 hold the energy used in a period;
    // the same numbers with 0x80 added hold the reading at its start, so 3 is a month's energy and
    // 0x83 the reading at the start of that month.
    void EnergyArrays()
    {
        static const char* const kMonths[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                              "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
        static const char* const kOfMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                                "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
        const bool seb02D = FType == dtSeb1TM02D;
        Energy("Энергия от сброса", 0, 0);
        Energy("Энергия за текущий год", 1, 0);
        Energy("Энергия за предыдущий год", 2, 0);
        for (int month = 1; month <= 12; ++month)
            Energy(std::string("Энергия за ") + kMonths[month - 1], 3, month);
        // Month 13 follows the twelve calendar months and means the current month of last year. It
        // is asked for only on the models listed, both here and for the start-of-month readings
        // further down.
        if (In("26-30,34,35") || seb02D)
            Energy("Энергия за текущий месяц прошлого года", 3, 13);
        Energy("Энергия за текущие сутки", 4, 0);
        Energy("Энергия за предыдущие сутки", 5, 0);
        // These models end here, with no daily energy and no start-of-period readings. Their
        // sub-parameter is array * 16 + month, which has no room for a day: array 6 with day 31
        // would give 127, the same as array 7 with month 15.
        if (In("31,32") || seb02D) {
            Group("Энергия текущего тарифа");
            DirectionRows(C.AddBlock(0x08, 0x0D, -1, true), "Энергия текущего тарифа", {"A+", "A-", "R+", "R-"});
            return;
        }
        // The list is not simply Directions(): for types 36-38 that would give A+ alone, while the
        // current tariff is listed with all four directions. Only 33-35 get the longer list.
        Group("Энергия текущего тарифа");
        DirectionRows(C.AddBlock(0x0A, 0x00, 0xFF00, true), "Энергия текущего тарифа",
                      In("33-35") ? Directions() : std::vector<std::string>{"A+", "A-", "R+", "R-"});
        // Used twice, for the energy of each day and for the reading at its start. Each adds 31
        // groups with the full set of blocks, so one more model in this list makes its catalogue
        // much longer.
        const bool daily = In("28-30,33-35,40");
        if (daily)
            for (int day = 1; day <= 31; ++day)
                Energy("Энергия за " + std::to_string(day) + " число", 6, day);
        if (FType == dtPSCh405)
            Energy("Энергия активных потерь от сброса", 16, 0);
        Energy("Энергия на начало текущего года", 0x81, 0);
        Energy("Энергия на начало предыдущего года", 0x82, 0);
        for (int month = 1; month <= 12; ++month)
            Energy(std::string("Энергия на начало ") + kOfMonths[month - 1], 0x83, month);
        if (In("26-30,34,35"))
            Energy("Энергия на начало текущего месяца прошлого года", 0x83, 13);
        Energy("Энергия на начало текущих суток", 0x84, 0);
        Energy("Энергия на начало предыдущих суток", 0x85, 0);
        if (daily)
            for (int day = 1; day <= 31; ++day)
                Energy("Энергия на начало " + std::to_string(day) + " числа", 0x86, day);
    }

    // Opens a group for one period and adds its blocks: the sum of tariffs, each tariff, then
    // whatever else the model keeps. Month also carries the day for the daily arrays and is 0
    // where a period has no number. Two models go to methods of their own before the common layout
    // starts.
    void Energy(const std::string& caption, int array, int month)
    {
        Group(caption);
        if (FType == dtSeb1TM02D) {
            Seb02DEnergy(array * 16 + month);
            return;
        }
        if (FType == dtSeb1TM02) {
            SebLimitEnergy(array * 256 + month);
            return;
        }
        // The short form packs array and month into one byte, the long form gives each a byte.
        // March, array 3 and month 3, is 0x33 in the short form and 0x0303 in the long one; the
        // reading at the start of December is 0x830C.
        const bool shortCode = In("31,32");
        const uint8_t code = shortCode ? 0x05 : 0x0A;
        const int sub = shortCode ? array * 16 + month : array * 256 + month;
        const std::vector<std::string> directions = Directions();
        // The second byte of the request selects the part of the energy: 0 is the sum and 1 to 8
        // are tariffs, 9 is energy with losses, 0x0A and 0x0B are the pulse inputs, and 0x10, 0x20
        // and 0x30 start the phases.
        DirectionRows(C.AddBlock(code, 0x00, sub, true), "Энергия по сумме тарифов", directions);
        const int tariffs = In("31-35") ? 8 : 4;
        for (int tariff = 1; tariff <= tariffs; ++tariff)
            DirectionRows(C.AddBlock(code, static_cast<uint8_t>(tariff), sub, true),
                          "Энергия по тарифу " + std::to_string(tariff), directions);
        const std::vector<std::string> four{"A+", "A-", "R+", "R-"};
        if (In("26-30,34,35"))
            DirectionRows(C.AddBlock(0x0A, 0x09, sub, true), "Энергия с учетом потерь",
                          In("34,35") ? Directions() : four);
        if (In("26-30,34,35,39"))
            Param(0, 0, "Число импульсов по импульсному входу 1", C.AddBlock(0x0A, 0x0A, sub, true), T19);
        if (In("26,30,34,35"))
            Param(0, 0, "Число импульсов по импульсному входу 2", C.AddBlock(0x0A, 0x0B, sub, true), T19);
        // Only these models keep energy by phase. For type 28 a period comes to 22 blocks: five
        // for the sum and tariffs, one for losses, one for pulses and fifteen for the phases.
        if (!In("28-30"))
            return;
        for (int phase = 1; phase <= 3; ++phase) {
            const std::string p = std::to_string(phase);
            DirectionRows(C.AddBlock(0x0A, static_cast<uint8_t>(phase * 16), sub, true),
                          "Энергия по фазе " + p + " по сумме тарифов", four);
            // Type 29 has the phase sums but no tariffs within a phase. For the others the phase
            // is the high half of the byte and the tariff the low half, so phase 2, tariff 3 is
            // 0x23.
            if (!In("28,30"))
                continue;
            for (int tariff = 1; tariff <= 4; ++tariff)
                DirectionRows(C.AddBlock(0x0A, static_cast<uint8_t>(phase * 16 + tariff), sub, true),
                              "Энергия по фазе " + p + " по тарифу " + std::to_string(tariff), four);
        }
    }

    // Each block carries a single A+ value, so DirectionRows is not used. The pulse counter is
    // read with code 0x0A but takes the same short sub-parameter as the energy; the current month
    // of last year is 3 * 16 + 13, or 0x3D.
    void Seb02DEnergy(int sub)
    {
        Param(0, 0, "Энергия по сумме тарифов A+", C.AddBlock(0x05, 0x00, sub, true), T5);
        for (int tariff = 1; tariff <= 4; ++tariff)
            Param(0, 0, "Энергия по тарифу " + std::to_string(tariff) + " A+",
                  C.AddBlock(0x05, static_cast<uint8_t>(tariff), sub, true), T5);
        Param(0, 0, "Число импульсов по импульсному входу 1", C.AddBlock(0x0A, 0x0A, sub, true), T19);
    }

    // This model keeps energy apart by the state of its energy limit.
    void SebLimitEnergy(int sub)
    {
        // The limit state is carried in the two top bits of the tariff byte: tariff 3 after the
        // limit is 0x83, and before it 0x43. The same bits, 6 for before and 7 for after, flag the
        // state in the current tariff's answer. Three states with a sum and four tariffs each make
        // fifteen blocks per period.
        const struct {
            const char* Text;
            uint8_t Bits;
        } kinds[] = {{"без учёта лимита", 0x00}, {"после превышения лимита", 0x80}, {"до превышения лимита", 0x40}};
        for (const auto& kind : kinds) {
            Param(0, 0, std::string("Энергия по сумме тарифов ") + kind.Text + " A+",
                  C.AddBlock(0x0A, kind.Bits, sub, true), T5);
            for (int tariff = 1; tariff <= 4; ++tariff)
                Param(0, 0, "Энергия по тарифу " + std::to_string(tariff) + " " + kind.Text + " A+",
                      C.AddBlock(0x0A, static_cast<uint8_t>(kind.Bits + tariff), sub, true), T5);
        }
    }

    // Record k of journal Code is block 09h Code (k - 1); Rows fill it for k.
    template <typename TRows>
    void Journal(uint8_t code, int records, TRows rows)
    {
        // Each record is a block of its own, so a journal of ten costs ten requests. The request
        // counts from 0 and the caption from 1. The callback has to put the number into every
        // name, or the records of one journal would share names within the group.
        for (int record = 1; record <= records; ++record)
            rows(C.AddBlock(0x09, code, record - 1), " №" + std::to_string(record));
    }

    // Adds records with one or two times, the second at byte 7, directly after the first. A null
    // second text leaves just the time at byte 0. The callback runs inside this call, so the text
    // pointers need to last no longer than that.
    void TimePair(uint8_t code, const char* first, const char* second, int records, const char* models)
    {
        if (!In(models))
            return;
        Journal(code, records, [&](int row, const std::string& number) {
            Param(0, 0, first + number, row, T7);
            if (second)
                Param(7, 0, second + number, row, T7);
        });
    }

    // The record layout is fixed: time at byte 0, cause at 7, channel at 8, and the day's event
    // counter at 10 where the journal has one. The text is set in the middle of each name, so it
    // has to be in the genitive form to read well after "Время" and "Причина".
    void Cause(uint8_t code, const std::string& text, bool counter, const char* models)
    {
        if (!In(models))
            return;
        Journal(code, 10, [&](int row, const std::string& number) {
            Param(0, 0, "Время " + text + number, row, T7);
            Param(7, 0, "Причина " + text + number, row, T17);
            Param(8, 0, "Канал " + text + number, row, T17);
            if (counter)
                Param(10, 0, "Счетчик событий " + text + " за сутки" + number, row, T19);
        });
    }

    // Opens its own group and leaves it open. Whatever is added after this call lands in that
    // group unless another is opened, which is why its uses come last in EventJournals.
    void CounterJournal(const char* group, uint8_t code, const std::string& text)
    {
        Group(group);
        Journal(code, 10, [&](int row, const std::string& number) {
            Param(0, 0, "Время" + number, row, T7);
            Param(10, 0, text + number, row, T19);
        });
    }

    void EventJournals()
    {
        Group("Журналы событий");
        // The longer journals apply only to switching off and on and to clock correction; the
        // others in this method keep their own counts, whatever the model.
        const int many = FType == dtSeb1TM03 ? 50 : 10;
        TimePair(0x01, "Время выключения счетчика", "Время включения счетчика", many, "25-40");
        TimePair(0x02, "Время до коррекции", "Время после коррекции", many, "25-40");
        TimePair(0x03, "Время коррекции расписания праздничных дней", nullptr, 10, "25-40");
        TimePair(0x04, "Время коррекции тарифного расписания", nullptr, 10, "25-40");
        TimePair(0x05, "Время сброса показаний", nullptr, 10, "25-40");
        TimePair(0x06, "Время инициализации 1-го массива профиля мощности", nullptr, 10, "25-35,37-40");
        // The digit is both the caption and the offset of the journal code: phases 1, 2 and 3 give
        // 0x07, 0x08 and 0x09. The two strings live until the end of the pass, longer than
        // TimePair needs their pointers.
        for (const char* phase : {"1", "2", "3"}) {
            const std::string off = std::string("Время выключения напряжения фазы ") + phase;
            const std::string on = std::string("Время включения напряжения фазы ") + phase;
            TimePair(static_cast<uint8_t>(0x06 + (*phase - '0')), off.c_str(), on.c_str(), 10, "25-35");
        }
        TimePair(0x0A, "Время открытия защитной крышки", "Время закрытия защитной крышки", 10, "25-40");
        TimePair(0x52, "Время открытия защитной крышки интерфейсных цепей",
                 "Время закрытия защитной крышки интерфейсных цепей", 10, "27,28,38");
        TimePair(0x53, "Время вкрытия счётчика", "Время закрытия счётчика", 10, "28-30,39,40");
        TimePair(0x3D, "Время инициализации 2-го массива профиля мощности", nullptr, 10, "25-30,33-35,40");
        TimePair(0x3E, "Время коррекции списка перенесенных дней", nullptr, 10, "25-30,33-40");
        TimePair(0x3F, "Время коррекции расписания максимумов мощности", nullptr, 10, "25-30,33-35");
        Cause(0x40, "сброса макс мощности по 1-му массиву", false, "25-30,33-35");
        Cause(0x41, "сброса макс мощности по 2-му массиву", false, "25-30,33-35");
        TimePair(0x45, "Время включения резервного источника питания", "Время выключения резервного источника питания",
                 10, "25,26,29");
        Cause(0x46, "несанкционированного доступа к счетчику", true, "25-30,33-40");
        Cause(0x47, "перепрограммирования счетчика", true, "25-30,33-40");
        TimePair(0x54, "Время коррекции расписания управления нагрузкой", nullptr, 10, "28-30,39,40");
        TimePair(0x56, "Время начала воздействия повышеной магнитной индукции",
                 "Время окончания воздействия повышеной магнитной индукции", 10, "28,30,40");
        TimePair(0x4B, "Время инициализации 3-го массива профиля мощности", nullptr, 10, "28,30,34,35,40");
        // Two digital inputs share byte 8 of a record, as bits 0 and 1, next to the time of the
        // change. Journal has no filter by model, so the check has to stand in front of it.
        if (In("26-30,34,35,38-40"))
            Journal(0x4C, 20, [&](int row, const std::string& number) {
                Param(0, 0, "Время изменения входов телесигнализации" + number, row, T7);
                Param(8, 0, "Состояние цифрового входа 1 на время" + number, row, T11);
                Param(8, 1, "Состояние цифрового входа 2 на время" + number, row, T11);
            });
        // Begins like a Cause record, but from byte 10 it holds the two ratios, two bytes each, in
        // place of the event counter; hence the separate callback.
        if (In("27-30,34,35"))
            Journal(0x4E, 10, [&](int row, const std::string& number) {
                const std::string text = "изменения коэффициентов трансформации";
                Param(0, 0, "Время " + text + number, row, T7);
                Param(7, 0, "Причина " + text + number, row, T17);
                Param(8, 0, "Канал " + text + number, row, T17);
                Param(10, 0, "Кн по времени" + number, row, T18);
                Param(12, 0, "Ки по времени" + number, row, T18);
            });
        Cause(0x4F, "изменений параметров измерителя качества электроэнергии", true, "26-30,34,35,39,40");
        Cause(0x50, "инициализации счетчика", false, "28-30,34,35,39,40");
        Cause(0x51, "изменений параметров измерителя потерь", true, "26-30,34,35");
        // The group changes here, so any journal meant for the general event group has to be added
        // above this point.
        if (In("28-30,37-40")) {
            Group("Журналы управления нагрузкой");
            // The range is tested first, then the one model with the longest journal; the other
            // models let through by the outer check get 50. With 100 records the last request
            // carries index 99.
            const int records = In("37-39") ? 20 : FType == dtSeb1TM03 ? 100 : 50;
            Journal(0x48, records, [&](int row, const std::string& number) {
                const std::string text = "управление нагрузкой";
                Param(0, 0, "Время " + text + number, row, T7);
                Param(7, 0, "Причина " + text + number, row, T17);
                Param(8, 0, "Состояние реле " + text + number, row, T17);
                if (In("37,38"))
                    Param(10, 0, "Счётчик срабатывания реле" + number, row, T19);
            });
        }
        if (In("37,38"))
            CounterJournal("Журналы начисления единиц оплаты", 0x49, "Начислено");
        if (In("37-40"))
            CounterJournal("Журналы считывания показаний", 0x4A, "Счётчик считываний");
    }

    void QualityJournals()
    {
        // The return comes before Group, so this model does not get an empty section in the list.
        if (FType == dtSet4TM01)
            return;
        Group("Журналы показателей качества электричества");
        // Text is the ending of both names, after "Время выхода за" and "Время возврата за". It
        // also decides the length of the journal, because the loop searches it for "НДЗ"; a change
        // of wording can change how many blocks are added.
        const struct {
            uint8_t Code;
            const char* Text;
            const char* Models;
        } journals[] = {
            {0x0B, "верхнюю границу НДЗ частоты сети", "25-40"},
            {0x0C, "нижнюю границу НДЗ частоты сети", "25-40"},
            {0x0D, "верхнюю границу НДЗ напряжения в фазе 1", "25-40"},
            {0x0E, "нижнюю границу НДЗ напряжения в фазе 1", "25-40"},
            {0x0F, "верхнюю границу НДЗ напряжения в фазе 2", "25-30,32-35"},
            {0x10, "нижнюю границу НДЗ напряжения в фазе 2", "25-30,32-35"},
            {0x11, "верхнюю границу НДЗ напряжения в фазе 3", "25-30,32-35"},
            {0x12, "нижнюю границу НДЗ напряжения в фазе 3", "25-30,32-35"},
            {0x13, "верхнюю границу ПДЗ частоты сети", "25-40"},
            {0x14, "нижнюю границу ПДЗ частоты сети", "25-40"},
            {0x15, "верхнюю границу ПДЗ напряжения в фазе 1", "25-40"},
            {0x16, "нижнюю границу ПДЗ напряжения в фазе 1", "25-40"},
            {0x17, "верхнюю границу ПДЗ напряжения в фазе 2", "25-30,32-35"},
            {0x18, "нижнюю границу ПДЗ напряжения в фазе 2", "25-30,32-35"},
            {0x19, "верхнюю границу ПДЗ напряжения в фазе 3", "25-30,32-35"},
            {0x1A, "нижнюю границу ПДЗ напряжения в фазе 3", "25-30,32-35"},
            {0x1B, "верхнюю границу ПДЗ межфазного напряжения U12", "28-30,32-35"},
            {0x1C, "верхнюю границу НДЗ межфазного напряжения U12", "28-30,32-35"},
            {0x1D, "нижнюю границу НДЗ межфазного напряжения U12", "28-30,32-35"},
            {0x1E, "нижнюю границу ПДЗ межфазного напряжения U12", "28-30,32-35"},
            {0x1F, "верхнюю границу ПДЗ межфазного напряжения U23", "28-30,32-35"},
            {0x20, "верхнюю границу НДЗ межфазного напряжения U23", "28-30,32-35"},
            {0x21, "нижнюю границу НДЗ межфазного напряжения U23", "28-30,32-35"},
            {0x22, "нижнюю границу ПДЗ межфазного напряжения U23", "28-30,32-35"},
            {0x23, "верхнюю границу ПДЗ межфазного напряжения U31", "28-30,32-35"},
            {0x24, "верхнюю границу НДЗ межфазного напряжения U31", "28-30,32-35"},
            {0x25, "нижнюю границу НДЗ межфазного напряжения U31", "28-30,32-35"},
            {0x26, "нижнюю границу ПДЗ межфазного напряжения U31", "28-30,32-35"},
            {0x27, "за границу ПДЗ коэффициента искажения син-ти фазы 1", "28-30,32-35"},
            {0x28, "за границу НДЗ коэффициента искажения син-ти фазы 1", "28-30,32-35"},
            {0x29, "за границу ПДЗ коэффициента искажения син-ти фазы 2", "28-30,32-35"},
            {0x2A, "за границу НДЗ коэффициента искажения син-ти фазы 2", "28-30,32-35"},
            {0x2B, "за границу ПДЗ коэффициента искажения син-ти фазы 3", "28-30,32-35"},
            {0x2C, "за границу НДЗ коэффициента искажения син-ти фазы 3", "28-30,32-35"},
            {0x2D, "границу ПДЗ коэффициента искажения син-ти межфазного напряжения U12", "28-30,32-35"},
            {0x2E, "границу НДЗ коэффициента искажения син-ти межфазного напряжения U12", "28-30,32-35"},
            {0x2F, "границу ПДЗ коэффициента искажения син-ти межфазного напряжения U23", "28-30,32-35"},
            {0x30, "границу НДЗ коэффициента искажения син-ти межфазного напряжения U23", "28-30,32-35"},
            {0x31, "границу ПДЗ коэффициента искажения син-ти межфазного напряжения U31", "28-30,32-35"},
            {0x32, "границу НДЗ коэффициента искажения син-ти межфазного напряжения U31", "28-30,32-35"},
            {0x33, "границу ПДЗ коэфф-та нессиметрии напр-я нулевой послед-ти K0u", "28-30,32-35"},
            {0x34, "границу НДЗ  коэфф-та нессиметрии напр-я нулевой послед-ти K0u", "28-30,32-35"},
            {0x35, "границу ПДЗ коэфф-та нессиметрии напр-я обратной послед-ти K2u", "28-30,32-35"},
            {0x36, "границу НДЗ  коэфф-та нессиметрии напр-я обратной послед-ти K2u", "28-30,32-35"},
            {0x37, "верхнюю границу ПДЗ напряжения прямой последовательности U1(1)", "28-30,32-35"},
            {0x38, "верхнюю границу НДЗ напряжения прямой последовательности U1(1)", "28-30,32-35"},
            {0x39, "нижнюю границу НДЗ напряжения прямой последовательности U1(1)", "28-30,32-35"},
            {0x3A, "нижнюю границу ПДЗ напряжения прямой последовательности U1(1)", "28-30,32-35"},
        };
        for (const auto& journal : journals) {
            if (!In(journal.Models))
                continue;
            // The normal band (НДЗ) keeps twenty records, the limit band ten.
            const int records = std::string(journal.Text).find("НДЗ") != std::string::npos ? 20 : 10;
            // A copy for the callback to join with the rest of the name. The journal 0x0B names
            // the normal band and gets twenty records, while 0x13 names the limit band and gets
            // ten.
            const std::string text = journal.Text;
            Journal(journal.Code, records, [&](int row, const std::string& number) {
                Param(0, 0, "Время выхода за " + text + number, row, T7);
                Param(7, 0, "Время возврата за " + text + number, row, T7);
            });
        }
    }

    // Two bytes of the status word, into the caller's group.
    void StatusWordRows()
    {
        // The rows are marked for all models because StatusWord has already chosen who gets them.
        // In both blocks the flags are in byte 4 of the answer. No group is opened here, so the
        // flags follow the self-diagnosis ones in the same list.
        Rows(C.AddBlock(0x08, 0x0A, 0x02), {{4, 0, T11, "Режим индикации", "25-40"},
                                             {4, 1, T11, "Вид энергии", "25-40"},
                                             {4, 2, T11, "Номер тарифа", "25-40"},
                                             {4, 3, T11, "Сброс", "25-40"},
                                             {4, 4, T11, "Электронная пломба", "25-40"},
                                             {4, 5, T11, "Электронная пломба2", "25-40"}});
        // This model has the display flags above but not the phase flags below; returning here
        // also keeps the second block out of its catalogue.
        if (FType == dtSeb1TM02D)
            return;
        Rows(C.AddBlock(0x08, 0x0A, 0x03), {{4, 0, T11, "Неправильное чередование фаз", "25-40"},
                                             {4, 1, T11, "Нет напряжения в фазе 1", "25-40"},
                                             {4, 2, T11, "Нет напряжения в фазе 2", "25-40"},
                                             {4, 3, T11, "Нет напряжения в фазе 3", "25-40"}});
    }

    void PowerThresholdJournals()
    {
        // As with the quality journals, leaving before Group avoids an empty section for this
        // model.
        if (FType == dtSet4TM01)
            return;
        Group("Журналы превышения порогов мощности");
        const struct {
            uint8_t Journal;
            const char* Text;
            const char* Models;
        } journals[] = {
            {0x3B, "сред значения активной мощности прямого направления (P+) за устан-й порог", "25-40"},
            {0x42, "сред значения активной мощности обратного направления направления (P-) за устан-й порог",
             "25-30,33-35,40"},
            {0x43, "сред значения реактивной мощности прямого направления (Q+) за устан-й порог", "25-30,33-35,40"},
            {0x44, "сред значения реактивной мощности прямого обратного (Q-) за устан-й порог", "25-30,33-35,40"},
        };
        for (const auto& journal : journals) {
            if (!In(journal.Models))
                continue;
            // Counts from 0, as the request does, and adds one for the caption, so record 0 is
            // shown as №1. The layout is that of TimePair: exit time at byte 0, return time at
            // byte 7.
            for (int record = 0; record < 10; ++record) {
                const int row = C.AddBlock(0x09, journal.Journal, record);
                const std::string number = " №" + std::to_string(record + 1);
                Param(0, 0, std::string("Время выхода за ") + journal.Text + number, row, T7);
                Param(7, 0, std::string("Время возврата за ") + journal.Text + number, row, T7);
            }
        }
    }

    void MeterParameters()
    {
        // Registers the caption FGroup already holds instead of calling Group. This works only
        // while no other group has been opened, so this method must stay the first to add
        // parameters.
        C.AddParamsGroup(FGroup);
        Param(0, 0, "Текущее время", C.AddBlock(0x09, 0x00, 0x00), T7);
        int row = C.AddBlock(0x08, 0x00, -1);
        Param(0, 0, "Серийный номер", row, T19);
        Param(4, 0, "Дата выпуска", row, T7);
        // For the model left out, R.KnKi, N.Kn and N.Ki keep their initial values, so whoever uses
        // the tables must allow for a meter without transformation ratios.
        if (!Is({dtSeb1TM02D})) {
            R.KnKi = C.AddBlock(0x08, 0x02, -1);
            N.Kn = Param(0, 0, "Коэффициент трансформации по напряжению", R.KnKi, T18);
            N.Ki = Param(2, 0, "Коэффициент трансформации по току", R.KnKi, T18);
        }
        if (Is({dtSeb1TM03})) {
            Param(0, 0, "Номер версии ПО", C.AddBlock(0x08, 0x03, 0x00), T8);
            Param(0, 0, "CRC ПО", C.AddBlock(0x08, 0x03, 0x01), T8);
        } else {
            Param(0, 0, "Номер версии ПО", C.AddBlock(0x08, 0x03, -1), T8);
        }
        // The four models named get one address without a sub-parameter; the rest answer the short
        // address under 0x00 and the extended one, a four-byte value, under 0x01.
        if (Is({dtSet4TM01, dtSet4TM02, dtSet4TM03, dtSeb1TM01})) {
            Param(0, 0, "Сетевой адрес", C.AddBlock(0x08, 0x05, -1), T17);
        } else {
            Param(0, 0, "Сетевой адрес", C.AddBlock(0x08, 0x05, 0x00), T17);
            Param(0, 0, "Расширенный сетевой адрес", C.AddBlock(0x08, 0x05, 0x01), T19);
        }
        // The variable is used again for each block with several parameters; it must be set before
        // the Param calls, or they would attach to the previous block. The winter change just
        // below has the same three-byte layout.
        row = C.AddBlock(0x08, 0x07, -1);
        Param(0, 0, "Час перехода на летнее время", row, T17);
        Param(1, 0, "День недели перехода на летнее время", row, T17);
        Param(2, 0, "Месяц перехода на летнее время", row, T17);
        row = C.AddBlock(0x08, 0x08, -1);
        Param(0, 0, "Час перехода на зимнее время", row, T17);
        Param(1, 0, "День недели перехода на зимнее время", row, T17);
        Param(2, 0, "Месяц перехода на зимнее время", row, T17);
        StatusWord();
        Param(0, 0, "Наименование точки учета", C.AddBlock(0x08, 0x0B, -1), T8);
        row = C.AddBlock(0x08, 0x0E, -1);
        Param(0, 0, "Дата начала текущего тарифа", row, T7);
        Param(6, 0, "Номер текущего тарифа", row, T17);
        // Two flags in the same byte 6 as the tariff number. Bit 6 is 0x40 and bit 7 is 0x80, the
        // same bits SebLimitEnergy puts into its requests.
        if (Is({dtSeb1TM02})) {
            Param(6, 6, "До превышения лимита энергии", row, T11);
            Param(6, 7, "После превышения лимита энергии", row, T11);
        }
        // Several fields are packed into each byte, so the second argument is the bit where a
        // field starts: byte 0 has four fields, at bits 0, 2, 4 and 6. The meter constant starts
        // byte 1, and it is the one field here whose name is kept, in N.A.
        R.A = C.AddBlock(0x08, 0x12, -1);
        Param(0, 0, "Номинальный ток, А", R.A, T4);
        Param(0, 2, "Номинальное напряжение, В", R.A, T4);
        Param(0, 4, "Класс точности по реактивной энергии, %", R.A, T4);
        Param(0, 6, "Класс точности по активной энергии, %", R.A, T4);
        N.A = Param(1, 0, "Постоянная счетчика, имп/кВт*ч", R.A, T4);
        Param(1, 4, "Число фаз счетчика", R.A, T17);
        Param(1, 6, "Температурный диапазон, °C", R.A, T4);
        Param(1, 7, "Число направлений", R.A, T17);
        ProfileArrays();
    }

    // The self-diagnosis flags: the newer models answer them under
    // sub-parameter 04h, with sixteen bytes.
    void StatusWord()
    {
        // Chooses only how the flags are requested. Which flags exist, and their texts, comes from
        // SetStatusFlags for the same type, so the two have to agree on the length of the answer.
        const bool extended = Is({dtPSCh405MD, dtPSCh405MK, dtPSCh405MN, dtSeb1TM02M, dtSeb1TM03});
        const int row = C.AddBlock(0x08, 0x0A, extended ? 0x04 : -1);
        // Codes count from 1 through the bits of the answer: code 1 is byte 0, bit 0, and code 17
        // is byte 2, bit 0. A code of 0 has no place in this scheme. Sixteen bytes have room for
        // codes up to 128.
        for (const TSetStatusFlag& flag : SetStatusFlags(FType))
            Param(static_cast<uint8_t>((flag.Code - 1) / 8), static_cast<uint8_t>((flag.Code - 1) % 8), flag.Text, row,
                  T11);
        if (In("26-30,32-35,37-40"))
            StatusWordRows();
    }

    // Adds the integration time and pointer blocks for three arrays on every model, but parameters
    // only for the arrays the model keeps: one, two or three, the same numbers CreateHistoryTags
    // uses. For the rest, the names in N stay empty while the rows in R are still set, as
    // EnableAuxBlocks goes through all three arrays.
    void ProfileArrays()
    {
        const bool seb02D = Is({dtSeb1TM02D});
        const bool third = Is({dtSet4TM03M});
        R.Ti[0] = C.AddBlock(0x08, 0x06, seb02D ? -1 : 0x00);
        N.Ti[0] = Param(1, 0, "Время интегрирования 1-го массива профиля мощности, мин", R.Ti[0], T17);
        R.Ti[1] = C.AddBlock(0x08, 0x06, 0x01);
        if (!seb02D)
            N.Ti[1] = Param(1, 0, "Время интегрирования 2-го массива профиля мощности, мин", R.Ti[1], T17);
        R.Ti[2] = C.AddBlock(0x08, 0x06, 0x02);
        if (third)
            N.Ti[2] = Param(1, 0, "Время интегрирования 3-го массива профиля мощности, мин", R.Ti[2], T17);
        // The slice time and the pointer are in one block, so both come from the same answer.
        // HistoryQueue needs them to match: it steps back from the pointer by the minutes of the
        // slice time to find the header of the current hour.
        R.Pointer[0] = C.AddBlock(0x08, 0x04, seb02D ? -1 : 0x00);
        N.EnergyTime[0] = Param(0, 0, "Время начала среза 1-го массива профиля мощности", R.Pointer[0], T7);
        N.EnergyOffset[0] = Param(5, 0, "Указатель 1-го массива профиля мощности", R.Pointer[0], T18);
        R.Pointer[1] = C.AddBlock(0x08, 0x04, 0x01);
        if (!seb02D) {
            N.EnergyTime[1] = Param(0, 0, "Время начала среза 2-го массива профиля мощности", R.Pointer[1], T7);
            N.EnergyOffset[1] = Param(5, 0, "Указатель 2-го массива профиля мощности", R.Pointer[1], T18);
        }
        R.Pointer[2] = C.AddBlock(0x08, 0x04, 0x02);
        if (third) {
            N.EnergyTime[2] = Param(0, 0, "Время начала среза 3-го массива профиля мощности", R.Pointer[2], T7);
            N.EnergyOffset[2] = Param(5, 0, "Указатель 3-го массива профиля мощности", R.Pointer[2], T18);
        }
    }

    TMercuryCatalogue& C;
    TSetFamilyRows& R;
    TSetFamilyPermanentNames& N;
    int FType;
    // The caption in force until the first Group call; MeterParameters registers it.
    std::string FGroup = "Параметры счетчика";
};

} // namespace

// Builds the tables of a model on first use and returns the same object from then on. The
// reference stays valid until static objects are destroyed, and callers share it, so they get it
// as const.
const TSetFamilyTables& SetFamilyTables(TDeviceType type)
{
    static std::array<std::unique_ptr<TSetFamilyTables>, kModelCount> built;
    static std::array<std::once_flag, kModelCount> once;
    // A type below the first one turns into a huge index and one past the last is out of range
    // too; in both cases at() throws std::out_of_range before anything is built.
    const size_t at = static_cast<size_t>(static_cast<int>(type) - kFirstType);
    // With a flag for each model, threads asking for the same type wait for one build, while
    // different types do not hold each other up. If the build throws, the flag stays unset and the
    // next call tries again.
    std::call_once(once.at(at), [&] {
        auto tables = std::make_unique<TSetFamilyTables>();
        TBuilder(*tables, type).Build();
        // Stored only after Build has finished, so a failed build leaves the slot empty and its
        // partial tables are freed with the local pointer.
        built[at] = std::move(tables);
    });
    // Needs no lock of its own: once call_once has returned, the finished build is visible to this
    // thread, and the slot is not written again.
    return *built[at];
}

} // namespace quarn
