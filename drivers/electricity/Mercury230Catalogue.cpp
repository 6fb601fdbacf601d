// The Mercury 230 dictionary, in the order the tag editor lists it and the
// read step sweeps it.
#include "drivers/electricity/Mercury230Catalogue.h"

#include <cstdio>

namespace quarn {

namespace {

// The pattern is a run-time string, so the compiler may not check it against the argument: it must
// hold exactly one %d. snprintf cuts text that does not fit into 255 bytes plus the terminator,
// without an error. Cyrillic letters take two bytes each in UTF-8, so a long caption uses up the
// room twice as fast as its letter count suggests.
std::string Format(const char* pattern, int a)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

// The two numbers are consumed in the order the pattern names them: with phase 3 and tariff 2, a
// pattern reading "phase №%d, tariff №%d" needs the call Format(pattern, 3, 2). The 255-byte limit
// holds here too.
std::string Format(const char* pattern, int a, int b)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// The digits in each name are the numeric VARTYPE code, for example T5 for VT_R8 (5) and T19 for
// VT_UI4 (19). They set the type a tag shows, which may be wider than the field in the answer.
constexpr VARTYPE T2 = VT_I2, T4 = VT_R4, T5 = VT_R8, T7 = VT_DATE, T8 = VT_BSTR, T11 = VT_BOOL, T17 = VT_UI1,
                  T18 = VT_UI2, T19 = VT_UI4;

// Indexed from zero while the energy arrays count months from 1, so callers subtract one: month 1
// takes kMonths[0].
const char* const kMonths[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                 "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

// The three parts are filled in a single pass and belong together: Rows holds numbers returned by
// this Catalogue's AddBlock, and Names holds full names of parameters added to it. Numbers and
// strings, unlike pointers into the catalogue, stay right when the whole structure is moved.
struct TBuilt {
    TMercuryCatalogue Catalogue;
    TMercury230Rows Rows;
    TMercury230PermanentNames Names;
};

// Fills a TBuilt in one run of Build. Each section adds a group, then a block for each request,
// then the parameters that read from that block by its row number. Blocks and parameters that the
// driver must find again are also noted in the row and name tables, so a change of order or
// caption here carries over to them.
class TBuilder {
public:
    // Stores references only, so the TBuilt must outlive the builder; Built() guarantees this by
    // using a temporary builder on its own local result.
    explicit TBuilder(TBuilt& built) : C(built.Catalogue), R(built.Rows), N(built.Names) {}

    // The calls below fix the row numbers, since blocks are numbered as they are added. Moving a
    // section changes the order of the sweep and of the editor list, but not the links between
    // parameters and blocks, because those use the returned numbers.
    void Build()
    {
        // These command blocks get no parameters, so the row table is the only record of where
        // they are. The -1 lies outside the byte range used for real sub-codes, which keeps it
        // distinct from sub-code 0x00.
        R.Test = C.AddBlock(0x00, 0x00, -1);
        R.Open = C.AddBlock(0x01, 0x00, -1);
        R.Close = C.AddBlock(0x02, 0x00, -1);
        R.Fix = C.AddBlock(0x03, 0x08, -1);
        R.CorrectTime = C.AddBlock(0x03, 0x0D, -1);
        R.PowerCmd = C.AddBlock(0x03, 0x31, -1);
        CurrentValues();
        FixedValues();
        MeterParameters();
        CalculatorState();
        Energies();
        DateAndJournals();
        // Another block without parameters. It comes after all the sections, so it has the last
        // row.
        R.Archive = C.AddBlock(0x06, 0x03, -1);
    }

private:
    // Adds one parameter and returns its full name, the group and the name joined by a dot. Index
    // is the byte offset of the value in the block's data and sub the bit where it starts, 0 for
    // whole-byte values. Most callers ignore the result; the ones that store it avoid writing the
    // caption a second time, where the two copies could drift apart.
    std::string Param(uint8_t index, uint8_t sub, const std::string& name, const std::string& group, int row,
                      VARTYPE type, const std::string& description = {})
    {
        C.AddParam(index, sub, name, group, row, type, description);
        return group + "." + name;
    }

    // Here every quantity has a request of its own, so each row makes one block with a single
    // parameter at offset 0. This differs from the fixed values, where one block delivers several.
    void CurrentValues()
    {
        const std::string g = "Текущие значения";
        C.AddParamsGroup(g);
        const struct {
            int Sub;
            const char* Name;
            // Passed on as the last argument of AddBlock. Despite its name it is also set for
            // powers, voltages and currents; power factors, frequency and angles have it false.
            bool Energy;
        } rows[] = {{0x00, "Мощность P по сумме фаз", true},
                    {0x01, "Мощность P по фазе 1", true},
                    {0x02, "Мощность P по фазе 2", true},
                    {0x03, "Мощность P по фазе 3", true},
                    {0x04, "Мощность Q по сумме фаз", true},
                    {0x05, "Мощность Q по фазе 1", true},
                    {0x06, "Мощность Q по фазе 2", true},
                    {0x07, "Мощность Q по фазе 3", true},
                    {0x08, "Мощность S по сумме фаз", true},
                    {0x09, "Мощность S по фазе 1", true},
                    {0x0A, "Мощность S по фазе 2", true},
                    {0x0B, "Мощность S по фазе 3", true},
                    {0x11, "Напряжение по фазе 1", true},
                    {0x12, "Напряжение по фазе 2", true},
                    {0x13, "Напряжение по фазе 3", true},
                    {0x21, "Ток по фазе 1", true},
                    {0x22, "Ток по фазе 2", true},
                    {0x23, "Ток по фазе 3", true},
                    {0x30, "Коэффициент мощности по сумме фаз", false},
                    {0x31, "Коэффициент мощности по фазе 1", false},
                    {0x32, "Коэффициент мощности по фазе 2", false},
                    {0x33, "Коэффициент мощности по фазе 3", false},
                    {0x40, "Частота сети", false},
                    {0x51, "Угол между фазами 1 и 2", false},
                    {0x52, "Угол между фазами 1 и 3", false},
                    {0x53, "Угол между фазами 2 и 3", false}};
        for (const auto& row : rows)
            Param(0, 0, row.Name, g, C.AddBlock(0x08, 0x11, row.Sub, row.Energy), T5);
    }

    // One answer carries a quantity for several phases, so the parameters share a row and differ
    // by offset. The spacing depends on the quantity: four bytes for powers and energies, three
    // for voltages, currents, power factors and angles.
    void FixedValues()
    {
        const std::string g = "Фиксированные значения";
        C.AddParamsGroup(g);
        // Each power kind starts at its own sub-code and has four values in its block: the sum at
        // offset 0, then phases 1 to 3 at 4, 8 and 12.
        for (const auto& [sub, kind] : {std::pair{0x00, "P"}, std::pair{0x04, "Q"}, std::pair{0x08, "S"}}) {
            const int row = C.AddBlock(0x08, 0x14, sub);
            Param(0, 0, std::string("Мощность ") + kind + " по сумме фаз", g, row, T5);
            for (int phase = 1; phase <= 3; ++phase)
                Param(static_cast<uint8_t>(4 * phase), 0,
                      std::string("Мощность ") + kind + " по фазе " + std::to_string(phase), g, row, T5);
        }
        // There is no sum for voltages or for the currents below, so phase 1 is at offset 0 and
        // the formula is 3 * (phase - 1), giving 0, 3 and 6.
        int row = C.AddBlock(0x08, 0x14, 0x10, true);
        for (int phase = 1; phase <= 3; ++phase)
            Param(static_cast<uint8_t>(3 * (phase - 1)), 0, Format("Напряжение по фазе %d", phase), g, row, T5);
        row = C.AddBlock(0x08, 0x14, 0x20, true);
        for (int phase = 1; phase <= 3; ++phase)
            Param(static_cast<uint8_t>(3 * (phase - 1)), 0, Format("Ток по фазе %d", phase), g, row, T5);
        row = C.AddBlock(0x08, 0x14, 0x30);
        Param(0, 0, "Коэффициент мощности по сумме фаз", g, row, T5);
        // The sum takes offset 0 in this block, which pushes the phases to 3, 6 and 9; hence 3 *
        // phase and not the formula used for voltages.
        for (int phase = 1; phase <= 3; ++phase)
            Param(static_cast<uint8_t>(3 * phase), 0, Format("Коэффициент мощности по фазе %d", phase), g, row, T5);
        row = C.AddBlock(0x08, 0x14, 0x40);
        Param(0, 0, "Частота", g, row, T5);
        row = C.AddBlock(0x08, 0x14, 0x50);
        Param(0, 0, "Угол между фазами 1 и 2", g, row, T5);
        Param(3, 0, "Угол между фазами 1 и 3", g, row, T5);
        Param(6, 0, "Угол между фазами 2 и 3", g, row, T5);
        const char* captions[] = {"Энергия по сумме тарифов", "Энергия по тарифу 1", "Энергия по тарифу 2",
                                  "Энергия по тарифу 3", "Энергия по тарифу 4"};
        // Sub-codes 0xF0 to 0xF4 follow the order of captions: the total first, then tariffs 1 to
        // 4. Reordering the captions would attach the wrong tariff to a request.
        for (int i = 0; i < 5; ++i) {
            row = C.AddBlock(0x08, 0x14, 0xF0 + i);
            const std::string caption = captions[i];
            Param(0, 0, caption + " A+", g, row, T5);
            Param(4, 0, caption + " A-", g, row, T5);
            Param(8, 0, caption + " R+", g, row, T5);
            Param(12, 0, caption + " R-", g, row, T5);
        }
    }

    // Most blocks here are packed: several parameters share a byte and are told apart by their
    // start bit. Offsets and bits describe the answer and must not be changed to suit the listing,
    // while the order of the calls affects only the listing.
    void MeterParameters()
    {
        const std::string g = "Параметры счетчика";
        C.AddParamsGroup(g);
        int row = C.AddBlock(0x08, 0x00, -1);
        Param(0, 0, "Серийный номер", g, row, T19);
        Param(4, 0, "Дата выпуска", g, row, T7);
        // Both ratios come in one answer, voltage in the first two bytes and current in the next
        // two. The block's row and both full names are recorded for the driver, which has its own
        // tags for these values.
        R.KiKu = row = C.AddBlock(0x08, 0x02, -1);
        N.Ku = Param(0, 0, "Коэффициент трансформации по напряжению", g, row, T18);
        N.Ki = Param(2, 0, "Коэффициент трансформации по току", g, row, T18);
        R.Version = row = C.AddBlock(0x08, 0x03, -1);
        N.Version = Param(0, 0, "Версия ПО", g, row, T8);
        row = C.AddBlock(0x08, 0x04, -1);
        Param(0, 0, "Множитель тайматута дополнительного интерфейса", g, row, T17);
        row = C.AddBlock(0x08, 0x05, -1);
        Param(0, 0, "Сетевой адрес", g, row, T17);
        row = C.AddBlock(0x08, 0x07, -1);
        // Listed as month, day, hour for the reader, while the answer holds them the other way
        // round: hour at 0, day at 1, month at 2. The winter change follows the same pattern at 3
        // to 5.
        Param(2, 0, "Месяц перехода на летнее время", g, row, T17);
        Param(1, 0, "День перехода на летнее время", g, row, T17);
        Param(0, 0, "Час перехода на летнее время", g, row, T17);
        Param(5, 0, "Месяц перехода на зимнее время", g, row, T17);
        Param(4, 0, "День перехода на зимнее время", g, row, T17);
        Param(3, 0, "Час перехода на зимнее время", g, row, T17);
        row = C.AddBlock(0x08, 0x09, -1);
        Param(1, 4, "Режим светодиодного индикатора", g, row, T17);
        Param(1, 3, "Флаг запрета автоматического перехода на зимнее/летнее время", g, row, T11);
        Param(1, 1, "Режим телеметрии", g, row, T11);
        Param(1, 0, "Флаг \"горячего\" перезапуска", g, row, T11);
        row = C.AddBlock(0x08, 0x0B, -1);
        Param(0, 0, "Местоположение прибора", g, row, T8);
        R.A = row = C.AddBlock(0x08, 0x12, -1);
        // The four ratings share byte 0 and start at bits 0, 2, 4 and 6, so each has two bits and
        // holds a code, not the rating itself. The decoder has to turn the code into the number
        // shown as VT_R4.
        Param(0, 0, "Номинальный ток, А", g, row, T4);
        Param(0, 2, "Номинальное напряжение, В", g, row, T4);
        Param(0, 4, "Класс точности по реактивной энергии, %", g, row, T4);
        Param(0, 6, "Класс точности по активной энергии, %", g, row, T4);
        N.A = Param(1, 0, "Постоянная счетчика, имп/квт*ч", g, row, T18);
        Param(1, 4, "Число фаз", g, row, T17);
        N.EnableArchive = Param(1, 5, "Учет профиля средних мощностей", g, row, T11);
        Param(1, 6, "Температурный диапазон, °C", g, row, T2);
        Param(1, 7, "Число направлений", g, row, T17);
        Param(2, 0, "Номер варианта исполнения", g, row, T17);
        Param(2, 4, "Тип счетчика", g, row, T8);
        Param(2, 6, "Внутренний тарификатор", g, row, T11);
        Param(2, 7, "Суммирование фаз по модулю", g, row, T11);
        Param(3, 0, "Наличие электронной пломбы", g, row, T11);
        Param(3, 1, "Внешнее питание", g, row, T11);
        Param(3, 2, "Интерфейс", g, row, T8);
        Param(3, 4, "Наличие IRDA", g, row, T11);
        Param(3, 5, "Наличие GSM модема", g, row, T11);
        Param(3, 6, "Наличие PLC модема", g, row, T11);
        // A single bit shown as a VT_UI2 number, not as a flag, so its decoder has to supply a
        // value and not just True or False.
        N.Memory3 = Param(3, 7, "Память №3", g, row, T18);
        Param(4, 0, "Пофазный учет энергии A+", g, row, T11);
        Param(4, 1, "Контроль ПКЭ", g, row, T11);
        Param(4, 2, "Встроенное питание интерфейса", g, row, T11);
        Param(4, 3, "Интерфейс 2 (RS-485)", g, row, T11);
        row = C.AddBlock(0x08, 0x17, -1);
        Param(1, 0, "Однотарифный", g, row, T11);
        Param(1, 1, "Текущий тариф", g, row, T17);
        row = C.AddBlock(0x08, 0x18, -1);
        Param(0, 0, "Режим импульсного выхода", g, row, T11,
              "Режим импульсного выхода (0 - телеметрия; 1 - управление нагрузкой)");
        Param(0, 1, "Контроль превышения лимита мощности", g, row, T11,
              "Контроль превышения лимита мощности (0 - запрещён; 1 - разрешён)");
        Param(0, 2, "Контроль превышения лимита энергии", g, row, T11,
              "Контроль превышения лимита энергии (0 - запрещён; 1 - разрешён)");
        Param(0, 3, "Режим управления нагрузкой по интерефейсу", g, row, T11,
              "Режим управления нагрузкой по интерефейсу (0 - вкл; 1 - выкл)");
        // The tariff flags fill the upper half of byte 0: n + 3 puts tariff 1 at bit 4 and tariff
        // 4 at bit 7, right after the four flags above. As the descriptions say, a set bit means
        // the load is off.
        for (int n = 1; n <= 4; ++n)
            Param(0, static_cast<uint8_t>(n + 3), "Режим управления нагрузкой по тарифу " + std::to_string(n), g, row,
                  T11,
                  Format("Режим управления нагрузкой при контроле превышения лимита энергии по тарифу %d (0 - вкл; 1 "
                         "- выкл)",
                         n));
        Param(1, 1, "Режим управления нагрузкой", g, row, T11, "Текущий режим управления нагрузкой (0 - вкл; 1 - выкл)");
        R.PowerLoss = row = C.AddBlock(0x08, 0x1E, -1);
        const char* enables[] = {"Флаг разрешения учёта активных потерь в обмотках",
                                 "Флаг разрешения учёта активных потерь в магнитопроводе",
                                 "Флаг разрешения учёта активных потерь в линии передач",
                                 "Флаг разрешения учёта реактивных потерь в обмотках",
                                 "Флаг разрешения учёта реактивных потерь в магнитопроводе",
                                 "Флаг разрешения учёта реактивных потерь в линии передач",
                                 "Флаг разрешения учёта технических потерь в коммерческом учёте",
                                 "Флаг разрешения ведения профиля мощности потерь"};
        // The position in enables is the bit number in byte 0, so a caption must not be moved or
        // inserted without regard to the answer.
        for (int bit = 0; bit < 8; ++bit) {
            const std::string name = enables[bit];
            const std::string full = Param(0, static_cast<uint8_t>(bit), name, g, row, T11,
                                           name + " (False - запрещён, True - разрешён)");
            // Only the last flag, the one for keeping a loss power profile, is recorded by name,
            // because the driver needs its value to know about the loss profile.
            if (bit == 7)
                N.PowerLoss = full;
        }
        const char* directions[] = {"Флаг направления учёта активных потерь в обмотках",
                                    "Флаг направления учёта активных потерь в магнитопроводе",
                                    "Флаг направления учёта активных потерь в линии передач",
                                    "Флаг направления учёта реактивных потерь в обмотках",
                                    "Флаг направления учёта реактивных потерь в магнитопроводе",
                                    "Флаг направления учёта реактивных потерь в линии передач"};
        // Byte 1 repeats the first six subjects of byte 0 in the same order, bit for bit. The last
        // two enable flags have no direction, so the loop stops at 6.
        for (int bit = 0; bit < 6; ++bit) {
            const std::string name = directions[bit];
            Param(1, static_cast<uint8_t>(bit), name, g, row, T11, name + " (False - суммирование, True - вычитание)");
        }
        row = C.AddBlock(0x08, 0x1F, -1);
        const char* losses[] = {"Активная номинальная мощность нагрузочных потерь в трансформаторе, Вт",
                                "Активная номинальная мощность потерь холостого хода в трансформаторе, Вт",
                                "Активная номинальная мощность потерь в линии передач, Вт",
                                "Реактивная номинальная мощность нагрузочных потерь в трансформаторе, Вт",
                                "Реактивная номинальная мощность потерь холостого хода в трансформаторе, Вт",
                                "Реактивная номинальная мощность потерь в линии передач, Вт"};
        // Six two-byte fields at offsets 0, 2, 4, 6, 8 and 10, shown as VT_R8.
        for (int i = 0; i < 6; ++i)
            Param(static_cast<uint8_t>(2 * i), 0, losses[i], g, row, T5);
    }

    void CalculatorState()
    {
        const std::string g = "Состояние вычислителя";
        C.AddParamsGroup(g);
        int row = C.AddBlock(0x08, 0x0A, -1);
        // Maps each data byte to its flag captions; a caption's place in its list is its bit
        // number, so "Неисправность часов", sixth in the list of byte 1, is bit 5 of that byte.
        // The bytes are listed in swapped pairs (1, 0, 3, 2, 5, 4), which only affects the
        // listing, as the offset is stored explicitly. The lists differ in length, and bits past
        // the end of a list get no parameter.
        const struct {
            int Byte;
            std::vector<const char*> Names;
        } flags[] = {
            {1,
             {"Низкое напряжение батарейки", "Нарушено функционирование памяти №2", "Нарушено функционирование UART",
              "Нарушено функционирование ADS", "Ошибка обмена с памятью №1", "Неисправность часов",
              "Нарушено функционирование памяти №3"}},
            {0,
             {"Ошибка КС ПО", "Ошибка калибровочных коэффициентов", "Ошибка регистров накопленной энергии",
              "Ошибка сетевого адреса", "Ошибка серийного номера", "Поврежден пароль",
              "Ошибка массива вариантов исполнения", "Поврежден флаг тарификатора"}},
            {3,
             {"Поврежден флаг отключения нагрузки", "Ошибка лимита мощности", "Ошибка лимита энергии",
              "Нарушение параметров UART", "Ошибка параметров индикации по тарифам",
              "Ошибка параметров индикации по периодам", "Повреждение множителя таймаута",
              "Поврежден байт программируемых флагов"}},
            {2,
             {"Повреждено расписание праздничных дней", "Повреждено тарифное расписание", "Поврежден массив таймера",
              "Ошибка сезонных переходов", "Ошибка местоположения прибора", "Повреждены коэффициенты трансформации",
              "Повреждены регистры накопления", "Ошибка параметров среза"}},
            {5,
             {"Повреждены регистры среза", "Ошибка указателей журнала событий", "Ошибка записи журнала событий",
              "Повреждение регистра учета технических потерь", "Ошибка мощностей технических потерь",
              "Ошибка регистров накопленной энергии потерь", "Повреждены регистры пофазного учета",
              "Флаг поступления широковещательного сообщения"}},
            {4, {"Повреждение указателей журнала ПКЭ", "Ошибка записи журнала ПКЭ"}},
        };
        for (const auto& byte : flags)
            for (size_t bit = 0; bit < byte.Names.size(); ++bit)
                Param(static_cast<uint8_t>(byte.Byte), static_cast<uint8_t>(bit), byte.Names[bit], g, row, T11);
        // This block describes the state of the power profile, and the history reads depend on it,
        // so its row and all four names are recorded. The pointer occupies bytes 0 and 1 although
        // its tag is VT_UI4, the overflow flag is in byte 2, the time starts at 3 and the
        // integration period is at 8.
        R.EnergyOffset = row = C.AddBlock(0x08, 0x13, -1);
        N.EnergyOffset = Param(0, 0, "Указатель массива средних мошностей", g, row, T19);
        N.EnergyOverflow = Param(2, 0, "Флаг переполнения массива срезов", g, row, T11);
        N.EnergyTime = Param(3, 0, "Время последней записи средних мощностей", g, row, T7);
        N.Ti = Param(8, 0, "Длительность периода интегрирования, мин", g, row, T17);
    }

    // Makes six blocks of four values for one energy array: sub-code 0 for the sum, 1 to 4 for the
    // tariffs, 5 for the losses. Offsets 0, 4, 8 and 12 are A+, A-, R+ and R- in each of them. The
    // captions are the same for every array, so g must be unique, or full names would collide.
    void EnergyGroup(const std::string& g, int array)
    {
        C.AddParamsGroup(g);
        int row = C.AddBlock(0x05, static_cast<uint8_t>(array), 0x00, true);
        Param(0, 0, "A+ по сумме тарифов, кВт*ч", g, row, T5);
        Param(4, 0, "A- по сумме тарифов, кВт*ч", g, row, T5);
        Param(8, 0, "R+ по сумме тарифов, кВар*ч", g, row, T5);
        Param(12, 0, "R- по сумме тарифов, кВар*ч", g, row, T5);
        for (int n = 1; n <= 4; ++n) {
            row = C.AddBlock(0x05, static_cast<uint8_t>(array), n, true);
            Param(0, 0, Format("A+ по тарифу №%d, кВт*ч", n), g, row, T5);
            Param(4, 0, Format("A- по тарифу №%d, кВт*ч", n), g, row, T5);
            Param(8, 0, Format("R+ по тарифу №%d, кВар*ч", n), g, row, T5);
            Param(12, 0, Format("R- по тарифу №%d, кВар*ч", n), g, row, T5);
        }
        row = C.AddBlock(0x05, static_cast<uint8_t>(array), 0x05, true);
        Param(0, 0, "потери по A+, кВт*ч", g, row, T5);
        Param(4, 0, "потери по A-, кВт*ч", g, row, T5);
        Param(8, 0, "потери по R+, кВар*ч", g, row, T5);
        Param(12, 0, "потери по R-, кВар*ч", g, row, T5);
    }

    // Array 0x60 uses the sub-codes of EnergyGroup, but its three values are the phases of A+ at
    // offsets 0, 4 and 8, so it cannot go through that method. For n = 2 and phase 3 the caption
    // names phase 3, tariff 2, and the offset is 8.
    void PhaseGroup()
    {
        const std::string g = "Накопленная активная энергия прямого направления";
        C.AddParamsGroup(g);
        for (int n = 0; n <= 5; ++n) {
            const int row = C.AddBlock(0x05, 0x60, n, true);
            for (int phase = 1; phase <= 3; ++phase) {
                std::string name;
                if (n == 0)
                    name = Format("A+ по фазе №%d по сумме тарифов, кВт*ч", phase);
                else if (n == 5)
                    name = Format("A+ потери по фазе №%d, кВт*ч", phase);
                else
                    name = Format("A+ по фазе №%d по тарифу №%d, кВт*ч", phase, n);
                Param(static_cast<uint8_t>(4 * (phase - 1)), 0, name, g, row, T5);
            }
        }
    }

    void Energies()
    {
        EnergyGroup("Накопленная энергия от сброса", 0x00);
        EnergyGroup("Накопленная энергия за текущий год", 0x10);
        EnergyGroup("Накопленная энергия за предыдущий год", 0x20);
        // The month is added to the base code, so January is 0x31 and December 0x3C; 0x30 itself
        // is not used. The start-of-month arrays below work alike, from 0xB1 to 0xBC.
        for (int m = 1; m <= 12; ++m)
            EnergyGroup(std::string("Накопленная энергия за месяц ") + kMonths[m - 1], 0x30 + m);
        EnergyGroup("Накопленная энергия за текущие сутки", 0x40);
        EnergyGroup("Накопленная энергия за предыдущие сутки", 0x50);
        PhaseGroup();
        EnergyGroup("Накопленная энергия на начало текущего года", 0x90);
        EnergyGroup("Накопленная энергия на начало предыдущего года года", 0xA0);
        for (int m = 1; m <= 12; ++m)
            EnergyGroup(std::string("Накопленная энергия на начало месяца ") + kMonths[m - 1], 0xB0 + m);
        EnergyGroup("Накопленная энергия на начало текущих суток", 0xC0);
        EnergyGroup("Накопленная энергия на начало предыдущих суток", 0xD0);
    }

    // Adds the ten records of a journal, one block each: record r is requested as 0 to 9 and shown
    // as 1 to 10. The second time, six bytes after the first, is left out when its pattern is
    // empty. The patterns must hold one %d each. The group itself is added by the caller, once for
    // all the journals.
    void Journal(int j, const std::string& first, const std::string& second)
    {
        const std::string g = "Журналы";
        for (int r = 0; r <= 9; ++r) {
            const int row = C.AddBlock(0x04, static_cast<uint8_t>(j), r);
            Param(0, 0, Format(first.c_str(), r + 1), g, row, T7);
            if (!second.empty())
                Param(6, 0, Format(second.c_str(), r + 1), g, row, T7);
        }
    }

    // For journals that exist per phase or per tariff: the first %d takes the record number, the
    // second takes number. A null second means that the record holds one time; the three-argument
    // overload expects an empty string for that and must not be given null.
    void Journal(int j, const char* first, const char* second, int number)
    {
        const std::string g = "Журналы";
        for (int r = 0; r <= 9; ++r) {
            const int row = C.AddBlock(0x04, static_cast<uint8_t>(j), r);
            Param(0, 0, Format(first, r + 1, number), g, row, T7);
            if (second)
                Param(6, 0, Format(second, r + 1, number), g, row, T7);
        }
    }

    void DateAndJournals()
    {
        // Array 0x00 of the journal command is the clock, so it carries -1 where the journals
        // carry a record number. Three parameters decode the same answer: the full time from
        // offset 0, the weekday inside that range at 3 and the winter flag at 7.
        R.CurrTime = C.AddBlock(0x04, 0x00, -1);
        const std::string g = "Дата, время";
        C.AddParamsGroup(g);
        N.CurrTime = Param(0, 0, "Текущие дата и время", g, R.CurrTime, T7);
        Param(3, 0, "День", g, R.CurrTime, T8, "День недели");
        Param(7, 0, "Зима", g, R.CurrTime, T11);

        C.AddParamsGroup("Журналы");
        Journal(0x01, "Время №%d включения прибора", "Время №%d выключения прибора");
        Journal(0x02, "Время №%d до коррекции часов", "Время №%d после коррекции часов");
        // Journals 0x03 to 0x05 belong to phases 1 to 3, hence j - 2.
        for (int j = 0x03; j <= 0x05; ++j)
            Journal(j, "Время №%d включения фазы %d", "Время №%d выключения фазы %d", j - 2);
        Journal(0x06, "Время №%d начала превышения лимита мощности", "Время №%d окончания превышения лимита мощности");
        Journal(0x07, "Время №%d коррекции тарифного расписания", "");
        Journal(0x08, "Время №%d коррекции расписания праздничных дней", "");
        Journal(0x09, "Время №%d сброса регистров накопленной энергии", "");
        Journal(0x0A, "Время №%d инициализации массива средних мощностей", "");
        // Journals 0x0B to 0x0E belong to tariffs 1 to 4, hence j - 10: 0x0B is 11 and gives 1.
        for (int j = 0x0B; j <= 0x0E; ++j)
            Journal(j, "Время №%d превышения лимита по энергии по тарифу %d", nullptr, j - 10);
        Journal(0x0F, "Время №%d коррекции параметров контроля за превышением лимита мощности", "");
        Journal(0x10, "Время №%d коррекции параметров контроля за превышением лимита энергии", "");
        Journal(0x11, "Время №%d коррекции параметров учета технических потерь", "");
        Journal(0x12, "Время №%d вскрытия прибора", "Время №%d закрытия прибора");
        Journal(0x15, "Время №%d коррекции расписания утренних и вечерних максимумов мощности", "");
        Journal(0x16, "Время №%d сброса массива значений максимумов мощности", "");
        const char* limits[] = {"мин предельное", "мин нормально", "макс нормально", "макс предельное"};
        const char* subjects[] = {"по фазе 1", "по фазе 2", "по фазе 3", "частоты сети"};
        // Sixteen journals from 0x20 to 0x2F, four limits for each subject. With s = 2 and l = 1
        // the code is 0x20 + 8 + 1 = 0x29, the lower normal limit of phase 3. The tail becomes
        // part of a format pattern, so these texts must not contain a percent sign.
        for (int s = 0; s < 4; ++s)
            for (int l = 0; l < 4; ++l) {
                const std::string tail = std::string(limits[l]) + " допустимое значение " + subjects[s];
                Journal(0x20 + 4 * s + l, "Время №%d выхода за " + tail, "Время №%d возврата за " + tail);
            }
    }

    TMercuryCatalogue& C;
    TMercury230Rows& R;
    TMercury230PermanentNames& N;
};

// Builds the dictionary on the first call and keeps it for the rest of the program. Initialisation
// of a local static is thread-safe, so polling threads and the editor may both come first. The
// result is const and shared by the accessors below, which is why row numbers from one always fit
// the catalogue from another.
const TBuilt& Built()
{
    static const TBuilt built = [] {
        TBuilt result;
        TBuilder(result).Build();
        return result;
    }();
    return built;
}

} // namespace

const TMercuryCatalogue& Mercury230Catalogue() { return Built().Catalogue; }
const TMercury230Rows& Mercury230Rows() { return Built().Rows; }
const TMercury230PermanentNames& Mercury230PermanentNames() { return Built().Names; }

} // namespace quarn
