// The dictionaries of the three models. A model's table is its base's
// table with rows added, built in the same order: general, monthly,
// calendar, tariffs, holidays, display, then for the 203 and 206 maxima and
// events. Texts are the meters' own, spelled as the users know them.
#include "drivers/electricity/Mercury200Tables.h"

#include <cstdio>

namespace quarn {

namespace {

// Equal to the "none" value of a row's block indices. A row that shares only a read block leaves
// writeBlock at this default, and it is stored as "no write block".
constexpr int kOwn = -1;

// The three overloads are chosen by the order of the argument types, so the pattern has to follow
// the same order: %d, then %d with %s, or %s with %d. Swapping arguments silently picks another
// overload and needs the pattern changed too. Text beyond 511 bytes is cut off, and a Cyrillic
// letter takes two bytes in UTF-8.
std::string Format(const char* pattern, int a)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

std::string Format(const char* pattern, int a, const std::string& b)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, a, b.c_str());
    return text;
}

std::string Format(const char* pattern, const std::string& a, int b)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b);
    return text;
}

// Each model has all the rows of the one before it plus its own. The additions are made in the
// middle of the sections, not at the end, so the same parameter can have different row and block
// indices in different models.
enum TModel { kModel200, kModel203, kModel206 };

// Appends groups, blocks and rows to one table. Rows take their group from FGroup, so a section
// selects its group before adding rows, and creates a shared block before the rows that name its
// index. Build is meant for an empty table: a second run would add everything again.
class TTableBuilder {
public:
    TTableBuilder(TMerc200Table& table, TModel model) : FTable(table), FModel(model) {}

    void Build()
    {
        General();
        Monthly();
        Calendar();
        Tariffs();
        Holidays();
        Display();
        // The 200 has neither maxima nor event buffers. The sections above test the model
        // themselves and return early where its rows end.
        if (FModel == kModel200)
            return;
        Maxima();
        Events();
    }

private:
    // Lists a new group and makes it current for the rows that follow. Call it once per name; to
    // go back to a listed group, set FGroup alone, as Tariffs does.
    void Group(const std::string& name)
    {
        FTable.Groups.push_back(name);
        FGroup = name;
    }
    // Blocks are only appended, so an index handed out earlier stays valid while the vector grows,
    // which a pointer to an element would not.
    int AddBlock(uint8_t cmd, bool writeable)
    {
        FTable.Blocks.push_back({cmd, writeable});
        return static_cast<int>(FTable.Blocks.size()) - 1;
    }
    int ReadBlock(uint8_t cmd) { return AddBlock(cmd, false); }
    int WriteBlock(uint8_t cmd) { return AddBlock(cmd, true); }

    // A row; without shared blocks it gets blocks of its own by its access.
    void Param(uint8_t read, uint8_t write, uint8_t sub, uint8_t index, uint8_t bit, const std::string& name,
               VARTYPE type, const std::string& description, TTagAccessType access, int readBlock = kOwn,
               int writeBlock = kOwn)
    {
        TMerc200Row row;
        row.ReadCmd = read;
        row.WriteCmd = write;
        row.SubCmd = sub;
        row.Index = index;
        row.BitIndex = bit;
        row.GroupName = FGroup;
        row.IntName = name;
        // This is the key by which saved tags find their parameter. Changing a group name or a row
        // name, even swapping a Latin letter for the Cyrillic one that looks the same, leaves
        // existing tags without a parameter.
        row.FullName = FGroup + "." + name;
        // Rows whose name says enough pass an empty description and show the name instead.
        row.Description = description.empty() ? name : description;
        row.vType = type;
        row.Access = access;
        // Own blocks are made only when neither index was given. A writable row that shares blocks
        // must therefore pass both: with the read block alone its WriteBlock would stay -1.
        if (readBlock == kOwn && writeBlock == kOwn) {
            // Full access passes both tests and gets two blocks. The very first row, read by 0x20
            // and written by 0x01, gets read block 0 and write block 1; the next full-access row
            // gets 2 and 3.
            if (access != atWrite)
                readBlock = ReadBlock(read);
            if (access != atRead)
                writeBlock = WriteBlock(write);
        }
        row.ReadBlock = readBlock;
        row.WriteBlock = writeBlock;
        FTable.Rows.push_back(std::move(row));
    }

    void General()
    {
        Group("Общие параметры");
        Param(0x20, 0x01, 0, 0, 0, "Групповой адрес", VT_UI4, "", atFull);
        Param(0x22, 0x03, 0, 0, 0, "Лимит мощности", VT_R8, "Лимит мощности, кВт", atFull);
        Param(0x23, 0x04, 0, 0, 0, "Лимит энергии", VT_UI2, "Лимит энергии за месяц, кВт", atFull);
        Param(0x26, 0, 0, 0, 0, "Текущая мощность", VT_R8, "Текущая мощность в нагрузке, кВт", atRead);
        // One answer carries both the version and its date, so the two rows share a block and
        // differ in the data byte, 0 and 2. With separate blocks the same command would be sent
        // twice.
        const int version = ReadBlock(0x28);
        Param(0x28, 0, 0, 0, 0, "Номер версии", VT_BSTR, "Номер версии программного обеспечения", atRead, version);
        Param(0x28, 0, 0, 2, 0, "Дата версии", VT_DATE, "Дата версии прошивки", atRead, version);
        Param(0x29, 0, 0, 0, 0, "Напряжение на литиевой батарее", VT_R8, "Напряжение на литиевой батарее, В", atRead);
        Param(0x2B, 0, 0, 0, 0, "Время отключения", VT_DATE, "Время последнего отключения напряжения", atRead);
        Param(0x2C, 0, 0, 0, 0, "Время включения", VT_DATE, "Время последнего включения напряжения", atRead);
        Param(0x2D, 0x07, 0, 0, 0, "Функция выходного оптрона", VT_UI1,
              std::string("Функциональное назначение выходного ключа импульсного выхода: ") +
                  "0 - телеметрический выход 5000 имп/кВт*ч, " + "1 - телеметрический выход 10000 имп/кВт*ч, " +
                  "2 - выход частоты встроенного кварца поделенной на 8, " + "3 -" + "\t" + "управление нагрузкой",
              atFull);
        // The first letter is the Latin capital C.
        Param(0x2F, 0, 0, 0, 0, "C" "ерийный номер", VT_UI4, "", atRead);
        // What follows exists only in the 203 and 206.
        if (FModel == kModel200)
            return;

        Param(0x61, 0, 0, 0, 0, "Время вскрытия крышки", VT_DATE, "Время последнего вскрытия крышки счётчика", atRead);
        Param(0x62, 0, 0, 0, 0, "Время закрытия крышки", VT_DATE, "Время последнего закрытия крышки счётчика", atRead);
        const int values = ReadBlock(0x63);
        Param(0x63, 0, 0, 0, 0, "Напряжение", VT_R8, "Напряжение, В", atRead, values);
        Param(0x63, 0, 0, 2, 0, "Ток", VT_R8, "Ток, А", atRead, values);
        Param(0x63, 0, 0, 4, 0, "Мощность", VT_R8, "Мощность, Вт", atRead, values);
        const int kind = ReadBlock(0x65);
        Param(0x65, 0, 0, 0, 0, "Счётчик с 2 датчиками", VT_BOOL, "", atRead, kind);
        Param(0x65, 0, 0, 1, 0, "Счётчик с реле", VT_BOOL, "", atRead, kind);
        Param(0x66, 0, 0, 0, 0, "Дата изготовления", VT_DATE, "Дата изготовления счётчика", atRead);
        // Four rows share this pair of blocks. Three of them use data byte 1 and are told apart by
        // the bit: the display time has bit 0, the two flags have bits 7 and 6.
        const int limitRead = ReadBlock(0x68);
        const int limitWrite = WriteBlock(0x0F);
        Param(0x68, 0x0F, 0, 0, 0, "Порог сравнения лимита мощности", VT_UI1,
              "Порог сравнения счётчика секунд превышения лимита мощности", atFull, limitRead, limitWrite);
        Param(0x68, 0x0F, 0, 1, 0, "Время индикации OFF", VT_UI1,
              "Время индикации OFF в циклах индикации после срабатывания", atFull, limitRead, limitWrite);
        Param(0x68, 0x0F, 0, 1, 7, "Счётчик превышения", VT_BOOL,
              "Состояние счётчика превышения: 0(false) - сброс счётчика, 1(true) - вычитание", atFull, limitRead,
              limitWrite);
        Param(0x68, 0x0F, 0, 1, 6, "Ожидание потребления", VT_BOOL,
              "До начала сматывания счётчика циклов индикации: 0(false) - ожидается начало потребления, 1(true) - не "
              "ожидается",
              atFull, limitRead, limitWrite);
        // The two counters start at data bytes 0 and 3, so they lie three bytes apart although
        // their tag type is the four-byte VT_UI4.
        const int hours = ReadBlock(0x69);
        Param(0x69, 0, 0, 0, 0, "Время под напряжением", VT_UI4, "Время нахождения счётчика под напряжением, ч", atRead,
              hours);
        Param(0x69, 0, 0, 3, 0, "Время без напряжения", VT_UI4, "Время нахождения счётчика без напряжения, ч", atRead,
              hours);
        Param(0x6B, 0, 0, 0, 0, "Время последней параметризации параметров", VT_DATE, "", atRead);
        // The three relay settings take data bytes 0, 1 and 2 of one request, in the same
        // positions for reading by 0x6D and writing by 0x71.
        const int relayRead = ReadBlock(0x6D);
        const int relayWrite = WriteBlock(0x71);
        Param(0x6D, 0x71, 0, 0, 0, "Управление по лимиту", VT_BOOL, "Режим управления реле. Управление по лимиту",
              atFull, relayRead, relayWrite);
        Param(0x6D, 0x71, 0, 1, 0, "Включение реле", VT_BOOL, "True - включение реле. False - выключение реле.", atFull,
              relayRead, relayWrite);
        Param(0x6D, 0x71, 0, 2, 0, "Эмуляция кнопок", VT_BOOL, "Режим управления реле. Эмуляция нажатия кнопок.",
              atFull, relayRead, relayWrite);
        Param(0x80, 0x74, 0, 0, 0, "Разрешение модема PLC2", VT_BOOL, "Флаг разрешения модема PLC2", atFull);
        // The frequency starts at data byte 0; both flags sit in byte 3, at bits 0 and 1.
        const int network = ReadBlock(0x81);
        Param(0x81, 0, 0, 0, 0, "Частота сети", VT_R8, "Частота сети, Гц", atRead, network);
        Param(0x81, 0, 0, 3, 0, "Неравенство токов", VT_BOOL, "Флаг неравенства токов", atRead, network);
        Param(0x81, 0, 0, 3, 1, "Обратная энергия", VT_BOOL, "Флаг обратной энергии", atRead, network);
        Param(0x82, 0x75, 0, 0, 0, "Множитель таймаута", VT_UI1, "", atFull);
        // A write-only command: with atWrite it gets a write block and no read block, so ReadCmd 0
        // is never turned into a request.
        Param(0, 0x0C, 0, 0, 0, "Сброс защёлки", VT_BOOL, "", atWrite);
        // The 203 ends here; the reactive power row below belongs to the 206 alone.
        if (FModel == kModel203)
            return;

        Param(0x86, 0, 0, 0, 0, "Рективная мощность", VT_R8, "Реактивная мощность", atRead);
    }

    // Adds 13 read blocks and 52 rows for one command: twelve months and the current one, with
    // four tariffs each. The sub-command selects the month, and a block sends only one
    // sub-command, so each month needs its own block while its four tariffs share it.
    void MonthlySlices(uint8_t cmd)
    {
        for (int m = 1; m <= 12; ++m) {
            const int block = ReadBlock(cmd);
            // The month goes into the sub-command counted from 0 and the tariff into a four-byte
            // step. Tariff 3 of May (m = 5) is read with sub-command 4 at data byte 8.
            for (int t = 1; t <= 4; ++t)
                Param(cmd, 0, static_cast<uint8_t>(m - 1), static_cast<uint8_t>(4 * (t - 1)), 0,
                      Format("Срез тарифа %d на %s", t, Merc200MonthName(m)), VT_R8,
                      Format("Значение потребленной эл. энергии по тарифу №%d на месяц %s, Вт", t, Merc200MonthName(m)),
                      atRead, block);
        }
        // The current month has sub-command 15, outside the 0 to 11 used for the named months.
        const int current = ReadBlock(cmd);
        for (int t = 1; t <= 4; ++t)
            Param(cmd, 0, 15, static_cast<uint8_t>(4 * (t - 1)), 0, Format("Срез тарифа %d за тек месяц", t), VT_R8,
                  Format("Значение потребленной эл. энергии по тарифу №%d за текущий месяц, Вт", t), atRead, current);
    }

    void Monthly()
    {
        Group("Срезы энергий по месяцам");
        MonthlySlices(0x32);
        // The reactive slices repeat the row names of the active ones. Only the group in front
        // keeps the full names apart, so the new group has to be set before the second call.
        if (FModel != kModel206)
            return;
        Group("Срезы реактивных энергий по месяцам");
        MonthlySlices(0x38);
    }

    void Calendar()
    {
        Group("Календарь");
        const int read = ReadBlock(0x21);
        const int write = WriteBlock(0x02);
        // Every row added through this helper is read and written with the whole clock, by one
        // pair of blocks. The captured indices are locals, so the helper must not outlive this
        // method.
        const auto clock = [&](uint8_t index, const char* name, VARTYPE type, const char* description) {
            Param(0x21, 0x02, 0, index, 0, name, type, description, atFull, read, write);
        };
        clock(0, "Дата и время", VT_DATE, "Текущие дата и время");
        // Shares data byte 0 with the full date and time, but is read-only: it names no write
        // command and no write block. The single fields follow one byte each, from the hour at 1
        // to the year at 6.
        Param(0x21, 0, 0, 0, 0, "День недели", VT_UI1, "", atRead, read);
        clock(1, "Часы", VT_UI1, "Текущий час");
        clock(2, "Минуты", VT_UI1, "Текущая минута");
        clock(3, "Секунды", VT_UI1, "Текущая секунда");
        clock(4, "День", VT_UI1, "День месяца (1 - 31)");
        clock(5, "Месяц", VT_UI1, "Месяц (1 - 12)");
        clock(6, "Год", VT_UI2, "Последние две цифры года");
        Param(0x24, 0x05, 0, 0, 0, "Флаг сезонного времени", VT_BOOL, "", atFull);
        Param(0x25, 0x06, 0, 0, 0, "Флаг коррекции времени", VT_UI1, "", atFull);
    }

    void Tariffs()
    {
        Group("Тарифные аккумуляторы");
        Param(0x2E, 0x0A, 0, 0, 0, "Количество тарифов", VT_UI1, "Количество действующих тарифов", atFull);
        // One answer holds all four tariffs, four bytes apart: tariff 1 at data byte 0, tariff 4
        // at byte 12.
        const int energy = ReadBlock(0x27);
        for (int t = 1; t <= 4; ++t)
            Param(0x27, 0, 0, static_cast<uint8_t>(4 * (t - 1)), 0, Format("Энергия тарифа %d", t), VT_R8,
                  Format("Значение потребленной эл. энергии по тарифу №%d, Вт*ч", t), atRead, energy);
        // The largest part of the table: 12 months of 8 day types with 8 zones and 3 rows each
        // make 2304 rows, on 96 read and 96 write blocks. Each month is a group of its own.
        for (int m = 1; m <= 12; ++m) {
            Group("Тарифные зоны на " + Merc200MonthName(m) + " месяц");
            // Day types run from 0, Sunday, to 6, Saturday, and 7 is the holiday schedule.
            for (int d = 0; d <= 7; ++d) {
                // A pair of blocks covers one day type of one month, that is, one sub-command with
                // its eight zones.
                const int read = ReadBlock(0x31);
                const int write = WriteBlock(0x11);
                // The month fills the high four bits and the day type the low four. Holidays in
                // December give 16 * 12 + 7 = 199, or 0xC7, the largest value, which still fits a
                // byte.
                const auto sub = static_cast<uint8_t>(16 * m + d);
                const std::string day = Merc200DayTypeName(d);
                for (int z = 1; z <= 8; ++z) {
                    // Each zone takes two data bytes: zone 3 has its hour at byte 4 and its minute
                    // at byte 5.
                    const auto index = static_cast<uint8_t>(2 * (z - 1));
                    // The tariff number lies in the same byte as the hour of the next row; the bit
                    // index, 7 here and 0 there, tells the two apart.
                    Param(0x31, 0x11, sub, index, 7, Format("Номер тарифа %s-%d", day, z), VT_UI1,
                          Format("Номер тарифа тарифной зоны №%d на день %s", z, day), atFull, read, write);
                    Param(0x31, 0x11, sub, index, 0, Format("Час смены тарифа зоны %s-%d", day, z), VT_UI1,
                          Format("Час смены тарифа тарифной зоны №%d на день %s", z, day), atFull, read, write);
                    Param(0x31, 0x11, sub, static_cast<uint8_t>(index + 1), 0,
                          Format("Минута смены тарифа зоны %s-%d", day, z), VT_UI1,
                          Format("Минута смены тарифа тарифной зоны №%d на день %s", z, day), atFull, read, write);
                }
            }
        }
        if (FModel == kModel200)
            return;

        // Returns to a group that is already listed. Calling Group here would put its name into
        // the table's group list a second time.
        FGroup = "Тарифные аккумуляторы";
        Param(0x60, 0x0B, 0, 0, 0, "Текущий тариф", VT_UI1, "Номер текущего тарифа", atFull);
        Group("Потарифные лимиты");
        const int limits = ReadBlock(0x6E);
        // Each limit takes four data bytes. The remainder starts at the first and the exceeded
        // flag is in the last: for limit 2 these are bytes 4 and 7, for limit 4 bytes 12 and 15.
        for (int i = 1; i <= 4; ++i) {
            Param(0x6E, 0, 0, static_cast<uint8_t>(4 * (i - 1)), static_cast<uint8_t>(i - 1),
                  Format("Лимит тарифа №%d", i), VT_UI4, Format("Лимит тарифа №%d, остаток", i), atRead, limits);
            Param(0x6E, 0, 0, static_cast<uint8_t>(4 * i - 1), 0, Format("Лимит №%d превышен", i), VT_BOOL,
                  Format("Состояние лимита №%d: 0(false) - норма, 1(true) - превышен", i), atRead, limits);
        }
        if (FModel == kModel203)
            return;

        // The group was changed to the limits above, so it has to be set back before the reactive
        // rows are added, again without listing it twice.
        FGroup = "Тарифные аккумуляторы";
        const int reactive = ReadBlock(0x85);
        for (int t = 1; t <= 4; ++t)
            Param(0x85, 0, 0, static_cast<uint8_t>(4 * (t - 1)), 0, Format("Реакт энергия тарифа %d", t), VT_R8,
                  Format("Значение потребленной реактивнйо эл. энергии по тарифу №%d, Вт*ч", t), atRead, reactive);
    }

    // The sixteen holidays are split into two halves of eight, selected by sub-command 0 or 1.
    // Each half has its own pair of blocks and its own group. Both halves number their days from 1
    // to 8, so the group name is what makes the full names unique.
    void Holidays()
    {
        for (int h = 0; h <= 1; ++h) {
            const int read = ReadBlock(0x30);
            const int write = WriteBlock(0x10);
            Group(h == 0 ? "Первая половина таблицы празничных дней" : "Вторая половина таблицы празничных дней");
            for (int n = 1; n <= 8; ++n) {
                // A day and its month are neighbouring bytes: for n = 3 the day is at data byte 4
                // and the month at byte 5.
                Param(0x30, 0x10, static_cast<uint8_t>(h), static_cast<uint8_t>(2 * (n - 1)), 0,
                      Format("Дата дня №%d", n), VT_UI1, Format("День месяца праздничного дня №%d", n), atFull, read,
                      write);
                Param(0x30, 0x10, static_cast<uint8_t>(h), static_cast<uint8_t>(2 * (n - 1) + 1), 0,
                      Format("Месяц дня №%d", n), VT_UI1, Format("Месяц праздничного дня №%d", n), atFull, read, write);
            }
        }
    }

    void Display()
    {
        Group("Настройки индикации");
        const int timesRead = ReadBlock(0x67);
        const int timesWrite = WriteBlock(0x0D);
        // The four times occupy data bytes 0 to 3 of one request, so they share both blocks.
        const auto time = [&](uint8_t index, const char* name, const char* description) {
            Param(0x67, 0x0D, 0, index, 0, name, VT_UI1, description, atFull, timesRead, timesWrite);
        };
        time(0, "Время индикации суммы", "Время индикации не текущих тарифов и суммы");
        time(1, "Время индикации тарифа", "Время индикации текущего тарифа");
        time(2, "Время индикации мощности", "Время индикации мощности, времени и даты");
        time(3, "Время индикации кнопки", "Время индикации после нажатия кнопки");
        const int flagsRead = ReadBlock(0x2A);
        const int flagsWrite = WriteBlock(0x09);
        // All eight flags are bits of data byte 0: tariffs 1 to 4 in bits 0 to 3, then sum, power,
        // time and date in bits 4 to 7. The text parameters are strings because the tariff names
        // come from Format.
        const auto flag = [&](uint8_t bit, const std::string& name, const std::string& description) {
            Param(0x2A, 0x09, 0, 0, bit, name, VT_BOOL, description, atFull, flagsRead, flagsWrite);
        };
        // All four carry the first tariff's description, as the meter's users know them.
        for (int t = 1; t <= 4; ++t)
            flag(static_cast<uint8_t>(t - 1), Format("Индикация тарифа %d", t), "Разрешает индикацию тарифа №1");
        flag(4, "Индикация суммы", "Разрешает индикацию суммы");
        flag(5, "Индикация мощности", "Разрешает индикацию мощности");
        flag(6, "Индикация времени", "Разрешает индикацию времени");
        flag(7, "Индикация даты", "Разрешает индикацию даты");
        if (FModel == kModel200)
            return;

        const int read = ReadBlock(0x6A);
        const int write = WriteBlock(0x70);
        // These flags are also bits of data byte 0, but the bit numbers passed below go from 1 to
        // 3, so they cannot be replaced by a running count.
        const auto show = [&](uint8_t bit, const char* name, const char* description) {
            Param(0x6A, 0x70, 0, 0, bit, name, VT_BOOL, description, atFull, read, write);
        };
        show(0, "Индикация тарифного расписания", "Разрешает индикацию тарифного расписания");
        show(1, "Индикация U, I, F", "Разрешает индикацию тарифного U, I, F");
        show(3, "Индикация максимумов", "Разрешает индикацию максимумов со сбросом");
        show(4, "Индикация наработки счётчика", "Разрешает индикацию наработки счётчика");
        show(5, "Индикация наработки батареи", "Разрешает индикацию наработки батареи");
        show(6, "Индикация лимита мощности", "Разрешает индикацию лимита мощности");
        show(7, "Индикация лимита энергии", "Разрешает индикацию лимита энергии");
        // Belongs to the same request as the flags above but takes data byte 1 as a whole number
        // of seconds.
        Param(0x6A, 0x70, 0, 1, 0, "Заморозка индикации", VT_UI1,
              "Заморозка обновления индикации (0-нет заморозки), сек.", atFull, read, write);
        // Has commands of its own, so it passes no shared blocks and gets a separate pair.
        Param(0x6F, 0x73, 0, 0, 0, "Индикация под батарейкой", VT_BOOL, "Флаг разрешения индикации под батарейкой",
              atFull);
    }

    void Maxima()
    {
        Group("Максимумы");
        // The word forms differ by row: the current is "тока" in the date's name but "ток" in the
        // reset's. Value, Date and Reset become part of row names, which saved tags refer to,
        // while Noun and Unit appear only in descriptions.
        struct TKind {
            const char* Value;
            const char* Date;
            const char* Reset;
            const char* Noun;
            const char* Unit;
        };
        const TKind kinds[] = {
            {"Напряжение", "напр", "напр", "напряжения", "В"},
            {"Ток", "тока", "ток", "тока", "А"},
            {"Мощность", "мощн", "мощн", "мощности", "кВт"},
        };
        // The counter is both the position in kinds and the sub-command sent to the meter, so the
        // order of kinds must stay voltage, current, power.
        for (uint8_t sub = 0; sub < 3; ++sub) {
            const TKind& k = kinds[sub];
            const std::string noun = k.Noun;
            // One answer holds two records of eight bytes, each a value followed by its date two
            // bytes later. The non-resettable maximum is at data bytes 0 and 2, the resettable one
            // at 8 and 10.
            const int block = ReadBlock(0x33);
            Param(0x33, 0, sub, 0, 0, std::string(k.Value) + " несбр", VT_R8,
                  "Значение несбрасываемого максимума " + noun + ", " + k.Unit, atRead, block);
            Param(0x33, 0, sub, 2, 0, std::string("Дата ") + k.Date + " несбр", VT_DATE,
                  "Дата возникновения несбрасываемого максимума " + noun, atRead, block);
            Param(0x33, 0, sub, 8, 0, std::string(k.Value) + " сбр", VT_R8,
                  "Значение сбрасываемого максимума " + noun + ", " + k.Unit, atRead, block);
            Param(0x33, 0, sub, 10, 0, std::string("Дата ") + k.Date + " сбр", VT_DATE,
                  "Дата возникновения сбрасываемого максимума " + noun, atRead, block);
            // The two resets are write-only and use different commands, so each gets its own write
            // block. The sub-command is the same one that reads this quantity.
            Param(0, 0x12, sub, 0, 0, std::string("Сброс ") + k.Reset, VT_BOOL, "Команда сброса максимума " + noun,
                  atWrite);
            Param(0, 0x13, sub, 0, 0, std::string("Сброс ") + k.Reset + " пер", VT_BOOL,
                  "Команда сброса максимума " + noun + " под перемычкой", atWrite);
        }
    }

    // Each of the 64 events is a separate request, because its number goes into the sub-command,
    // counted from 0: event 64 is read with sub-command 63. A call adds 64 read blocks and 128
    // rows, two per event, with the state at data byte 0 and the date from byte 1. The caller
    // supplies the state's description, as the meaning of true differs between buffers.
    void EventBuffer(const char* group, uint8_t cmd, const char* description)
    {
        Group(group);
        for (int e = 1; e <= 64; ++e) {
            const int block = ReadBlock(cmd);
            // The third letter is the Latin small c.
            Param(cmd, 0, static_cast<uint8_t>(e - 1), 0, 0, Format("Со" "c" "тояние №%d", e), VT_BOOL, description,
                  atRead, block);
            Param(cmd, 0, static_cast<uint8_t>(e - 1), 1, 0, Format("Дата №%d", e), VT_DATE,
                  "Дата возникновения события", atRead, block);
        }
    }

    void Events()
    {
        EventBuffer("Буфер событий вкл/выкл", 0x34, "Событие: 0(false) - включение, 1(true) - выключение");
        EventBuffer("Буфер событий откр/закр", 0x35, "Событие: 0(false) - открытие, 1(true) - закрытие");
    }

    // Not owned: the table has to outlive the builder.
    TMerc200Table& FTable;
    TModel FModel;
    // The group given to new rows; empty until a section first calls Group.
    std::string FGroup;
};

TMerc200Table BuildTable(TModel model)
{
    // The builder is a temporary that ends with its statement, so its reference to this local
    // table is gone before the table is returned.
    TMerc200Table table;
    TTableBuilder(table, model).Build();
    return table;
}

} // namespace

// Takes the day types of the tariff zones, 0 for Sunday to 6 for Saturday. Anything else, not just
// 7, gives the holiday name, so a wrong number is not reported. The result becomes part of row
// names.
std::string Merc200DayTypeName(int dayType)
{
    static const char* const kNames[] = {"воскресенье", "понедельник", "вторник", "среда",
                                         "четверг",     "пятница",     "суббота"};
    return dayType >= 0 && dayType <= 6 ? kNames[dayType] : "праздник";
}

// Months count from 1. December is not in the array: it is the answer for 12 and also for any
// number outside 1 to 12, so 0 gives December as well. The names go into group and row names, and
// through them into saved tags.
std::string Merc200MonthName(int month)
{
    static const char* const kNames[] = {"январь", "февраль", "март",    "апрель",   "май",    "июнь",
                                         "июль",   "август",  "сентябрь", "октябрь", "ноябрь"};
    return month >= 1 && month <= 11 ? kNames[month - 1] : "декабрь";
}

// The table is built on the first call, once even if several threads make it together, and then
// stays at the same address. Bound parameters keep pointers to its rows, so callers should hold
// the reference and not bind to rows of a temporary copy.
const TMerc200Table& Mercury200Table()
{
    static const TMerc200Table table = BuildTable(kModel200);
    return table;
}

const TMerc200Table& Mercury203Table()
{
    static const TMerc200Table table = BuildTable(kModel203);
    return table;
}

const TMerc200Table& Mercury206Table()
{
    static const TMerc200Table table = BuildTable(kModel206);
    return table;
}

} // namespace quarn
