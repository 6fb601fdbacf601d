// The three models' dictionaries as a device builds them: groups in
// order, sizes, the rows each model adds, and the texts as users know them.
#include "drivers/electricity/Mercury200Models.h"
#include "engine/DeviceFactory.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarn {

namespace {

// Builds each of the three models through the device factory and checks the dictionary it comes up
// with, with no line, engine or meter involved. The expected group lists are put together from
// literals around the twelve monthly tariff zone groups, so order counts as much as content. Each
// test takes its own devices from one creation helper and then looks rows up by full name. The
// tests go from sizes and groups, through the way each model extends the one before, to single
// rows and texts, and end with what two devices of one model share.
std::vector<std::string> ZoneGroups()
{
    std::vector<std::string> groups;
    // Calendar order matters: the result is compared element by element with the group list the
    // device reports.
    for (const char* month : {"январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь",
                              "октябрь", "ноябрь", "декабрь"})
        groups.push_back(std::string("Тарифные зоны на ") + month + " месяц");
    return groups;
}

// Puts the twelve zone groups between two literal lists, with the limits group straight after them
// when asked for. The 200 gets 4 + 12 + 3 = 19 groups, the 203 gets 4 + 12 + 1 + 6 = 23, and the
// 206 gets 24 because of one more group in front.
std::vector<std::string> Groups(std::initializer_list<const char*> before, bool limits,
                                std::initializer_list<const char*> after)
{
    std::vector<std::string> groups(before.begin(), before.end());
    for (const std::string& zone : ZoneGroups())
        groups.push_back(zone);
    if (limits)
        groups.push_back("Потарифные лимиты");
    groups.insert(groups.end(), after.begin(), after.end());
    return groups;
}

// Creates a model by its type string. Registration comes first because the factory looks the
// string up among registered drivers; it is repeated on each call, so no test depends on another
// having run.
std::unique_ptr<TMercury20x> Make(const char* type)
{
    RegisterMercury20xDrivers();
    std::unique_ptr<TDevice> device = CreateDevice(std::string(type));
    EXPECT_NE(device, nullptr) << type;
    // Ownership moves from the base pointer to one of the family's type. A null device stays null
    // through the cast, and the caller sees it.
    return std::unique_ptr<TMercury20x>(dynamic_cast<TMercury20x*>(device.release()));
}

} // namespace

TEST(Mercury200TablesTest, ModelsGroupsAndSizes)
{
    // One model's expected identity and sizes. The counts are those of the full dictionary, before
    // a start narrows the blocks down to those that have tags.
    struct TCase {
        const char* Type;
        TDeviceType Kind;
        const char* TypeText;
        std::vector<std::string> Groups;
        int Params, ReadBlocks, WriteBlocks;
    };
    // The sizes grow with the model: the 203 has 316 parameters, 147 read blocks and 14 write
    // blocks more than the 200. The 206 adds 57 parameters and 15 read blocks to that, but no
    // write block, so both have 122.
    const TCase cases[] = {
        {"mercury200", dtMercury200, "Меркурий 200",
         Groups({"Общие параметры", "Срезы энергий по месяцам", "Календарь", "Тарифные аккумуляторы"}, false,
                {"Первая половина таблицы празничных дней", "Вторая половина таблицы празничных дней",
                 "Настройки индикации"}),
         2426, 128, 108},
        {"mercury203", dtMercury203, "Меркурий 203",
         Groups({"Общие параметры", "Срезы энергий по месяцам", "Календарь", "Тарифные аккумуляторы"}, true,
                {"Первая половина таблицы празничных дней", "Вторая половина таблицы празничных дней",
                 "Настройки индикации", "Максимумы", "Буфер событий вкл/выкл", "Буфер событий откр/закр"}),
         2742, 275, 122},
        {"mercury206", dtMercury206, "Меркурий 206",
         Groups({"Общие параметры", "Срезы энергий по месяцам", "Срезы реактивных энергий по месяцам", "Календарь",
                 "Тарифные аккумуляторы"},
                true,
                {"Первая половина таблицы празничных дней", "Вторая половина таблицы празничных дней",
                 "Настройки индикации", "Максимумы", "Буфер событий вкл/выкл", "Буфер событий откр/закр"}),
         2799, 290, 122},
    };
    for (const TCase& c : cases) {
        auto device = Make(c.Type);
        // Stops the test here, since everything below dereferences the device.
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->DeviceType(), c.Kind);
        EXPECT_EQ(device->GetDeviceTypeString(), c.TypeText);
        EXPECT_EQ(device->ParamsGroups(), c.Groups) << c.Type;
        EXPECT_EQ(device->ParamsCount(), c.Params) << c.Type;
        EXPECT_EQ(device->ReadBlocks().Count(), c.ReadBlocks) << c.Type;
        EXPECT_EQ(device->WriteBlocks().Count(), c.WriteBlocks) << c.Type;
        // Every parameter lies in a listed group, and blocks are named in the order they are made.
        for (int i = 0; i < device->ParamsCount(); ++i) {
            const TMerc200Param* param = device->GetParam(i);
            ASSERT_NE(std::find(c.Groups.begin(), c.Groups.end(), param->GroupName()), c.Groups.end())
                << param->FullName();
            // The full name is the key that FindParam takes, so its form, group, dot, inner name,
            // has to hold for every row.
            EXPECT_EQ(param->FullName(), param->GroupName() + "." + param->IntName());
        }
        EXPECT_EQ(device->ReadBlocks().GetItem(0)->Name(), "Блок №1");
        // Read and write blocks are numbered from one sequence: the first read block took number
        // 1, so the first write block is number 2.
        EXPECT_EQ(device->WriteBlocks().GetItem(0)->Name(), "Блок №2") << "the group address is read and written";
        // A write block starts disabled and has nothing to send until a client writes; a read
        // block starts enabled so that polling picks it up.
        EXPECT_FALSE(device->WriteBlocks().GetItem(0)->Enable());
        EXPECT_TRUE(device->ReadBlocks().GetItem(0)->Enable());
    }
}

TEST(Mercury200TablesTest, EachModelIsItsBaseWithRowsAdded)
{
    auto m200 = Make("mercury200");
    auto m203 = Make("mercury203");
    auto m206 = Make("mercury206");
    // The tag editor's list of the display settings: the 200 rows first, then the 203 rows.
    const auto display200 = m200->GetParamsList("Настройки индикации");
    const auto display203 = m203->GetParamsList("Настройки индикации");
    // Both sizes are asserted before the lists are indexed: the loop walks 12 entries of each, and
    // index 12 is the first of the nine rows that the 203 adds.
    ASSERT_EQ(display200.size(), 12u);
    ASSERT_EQ(display203.size(), 21u);
    for (size_t i = 0; i < display200.size(); ++i)
        EXPECT_EQ(display203[i]->IntName(), display200[i]->IntName());
    EXPECT_EQ(display203[12]->IntName(), "Индикация тарифного расписания");
    EXPECT_EQ(display203.back()->IntName(), "Индикация под батарейкой");
    // Every row of a 200 is in the 203 and of a 203 in the 206 with the same reading.
    for (const auto& [base, model] : {std::pair{m200.get(), m203.get()}, std::pair{m203.get(), m206.get()}}) {
        // The 200 is compared with the 203 and the 203 with the 206, so whatever holds for both
        // pairs also holds between the 200 and the 206.
        for (int i = 0; i < base->ParamsCount(); ++i) {
            const TMerc200Param* row = base->GetParam(i);
            // Looked up by full name, not by index, so a model may place its added rows anywhere
            // as long as the common ones keep their names and read commands.
            const TMerc200Param* same = model->FindParam(row->FullName());
            ASSERT_NE(same, nullptr) << row->FullName();
            EXPECT_EQ(same->ReadCmd(), row->ReadCmd());
            EXPECT_EQ(same->SubCmd(), row->SubCmd());
        }
    }
    // What a 200 has not.
    for (const char* name : {"Максимумы.Ток несбр", "Буфер событий вкл/выкл.Дата №1", "Потарифные лимиты.Лимит тарифа №1",
                             "Общие параметры.Включение реле"})
        EXPECT_EQ(m200->FindParam(name), nullptr) << name;
    // The lookup is exact. The 206 knows this row only under the spelling without the first "а",
    // while the correctly spelled name finds nothing; the correct word stands in the row's
    // description instead.
    EXPECT_EQ(m203->FindParam("Общие параметры.Рективная мощность"), nullptr);
    EXPECT_NE(m206->FindParam("Общие параметры.Рективная мощность"), nullptr);
    EXPECT_EQ(m206->FindParam("Общие параметры.Реактивная мощность"), nullptr);
}

// Pins rows letter by letter, odd spellings included. A configuration stores a tag's parameter by
// its inner name, so a corrected letter in the dictionary would leave existing tags bound to
// nothing.
TEST(Mercury200TablesTest, RowsAndTextsVerbatim)
{
    auto m206 = Make("mercury206");
    struct TCase {
        const char* FullName;
        // A command of 0 means the row has none: the serial number has no write command and is
        // atRead, the latch reset has no read command and is atWrite.
        uint8_t Read, Write, Sub, Index, Bit;
        VARTYPE Type;
        TTagAccessType Access;
        const char* Description;
    };
    // Numbering in the names starts at 1, in the fields mostly at 0. Event 64 has Sub 63 and
    // tariff 4 of the display has Bit 3. Zone 8 takes two bytes per zone, so its tariff number has
    // Index (8 - 1) * 2 = 14, and the minute of zone 2 has Index 1 * 2 + 1 = 3. A tariff's energy
    // takes four bytes, so tariff 4 of a monthly slice starts at Index 12. In both zone rows the
    // high half of Sub is the month: 0xC7 for December, 0x33 for March.
    const TCase cases[] = {
        {"Общие параметры.C" "ерийный номер", 0x2F, 0, 0, 0, 0, VT_UI4, atRead, "C" "ерийный номер"},
        {"Общие параметры.Функция выходного оптрона", 0x2D, 0x07, 0, 0, 0, VT_UI1, atFull,
         "Функциональное назначение выходного ключа импульсного выхода: 0 - телеметрический выход 5000 имп/кВт*ч, 1 - "
         "телеметрический выход 10000 имп/кВт*ч, 2 - выход частоты встроенного кварца поделенной на 8, 3 -\tуправление "
         "нагрузкой"},
        {"Общие параметры.Рективная мощность", 0x86, 0, 0, 0, 0, VT_R8, atRead, "Реактивная мощность"},
        {"Общие параметры.Сброс защёлки", 0, 0x0C, 0, 0, 0, VT_BOOL, atWrite, "Сброс защёлки"},
        {"Буфер событий вкл/выкл.Со" "c" "тояние №64", 0x34, 0, 63, 0, 0, VT_BOOL, atRead,
         "Событие: 0(false) - включение, 1(true) - выключение"},
        {"Буфер событий откр/закр.Со" "c" "тояние №1", 0x35, 0, 0, 0, 0, VT_BOOL, atRead,
         "Событие: 0(false) - открытие, 1(true) - закрытие"},
        {"Настройки индикации.Индикация тарифа 4", 0x2A, 0x09, 0, 0, 3, VT_BOOL, atFull, "Разрешает индикацию тарифа №1"},
        {"Настройки индикации.Индикация тарифа 2", 0x2A, 0x09, 0, 0, 1, VT_BOOL, atFull, "Разрешает индикацию тарифа №1"},
        {"Тарифные аккумуляторы.Реакт энергия тарифа 2", 0x85, 0, 0, 4, 0, VT_R8, atRead,
         "Значение потребленной реактивнйо эл. энергии по тарифу №2, Вт*ч"},
        {"Тарифные зоны на декабрь месяц.Номер тарифа праздник-8", 0x31, 0x11, 0xC7, 14, 7, VT_UI1, atFull,
         "Номер тарифа тарифной зоны №8 на день праздник"},
        {"Тарифные зоны на март месяц.Минута смены тарифа зоны среда-2", 0x31, 0x11, 0x33, 3, 0, VT_UI1, atFull,
         "Минута смены тарифа тарифной зоны №2 на день среда"},
        {"Срезы энергий по месяцам.Срез тарифа 4 за тек месяц", 0x32, 0, 15, 12, 0, VT_R8, atRead,
         "Значение потребленной эл. энергии по тарифу №4 за текущий месяц, Вт"},
        {"Срезы реактивных энергий по месяцам.Срез тарифа 1 на май", 0x38, 0, 4, 0, 0, VT_R8, atRead,
         "Значение потребленной эл. энергии по тарифу №1 на месяц май, Вт"},
        {"Вторая половина таблицы празничных дней.Месяц дня №8", 0x30, 0x10, 1, 15, 0, VT_UI1, atFull,
         "Месяц праздничного дня №8"},
        {"Максимумы.Сброс мощн пер", 0, 0x13, 2, 0, 0, VT_BOOL, atWrite,
         "Команда сброса максимума мощности под перемычкой"},
        {"Общие параметры.Ожидание потребления", 0x68, 0x0F, 0, 1, 6, VT_BOOL, atFull,
         "До начала сматывания счётчика циклов индикации: 0(false) - ожидается начало потребления, 1(true) - не "
         "ожидается"},
        {"Потарифные лимиты.Лимит №4 превышен", 0x6E, 0, 0, 15, 0, VT_BOOL, atRead,
         "Состояние лимита №4: 0(false) - норма, 1(true) - превышен"},
        {"Календарь.Год", 0x21, 0x02, 0, 6, 0, VT_UI2, atFull, "Последние две цифры года"},
    };
    for (const TCase& c : cases) {
        const TMerc200Param* param = m206->FindParam(c.FullName);
        // Ends the test at a missing name, since the checks below need the row.
        ASSERT_NE(param, nullptr) << c.FullName;
        EXPECT_EQ(param->ReadCmd(), c.Read) << c.FullName;
        EXPECT_EQ(param->WriteCmd(), c.Write) << c.FullName;
        EXPECT_EQ(param->SubCmd(), c.Sub) << c.FullName;
        EXPECT_EQ(param->Index(), c.Index) << c.FullName;
        EXPECT_EQ(param->BitIndex(), c.Bit) << c.FullName;
        EXPECT_EQ(param->vType(), c.Type) << c.FullName;
        EXPECT_EQ(param->Access(), c.Access) << c.FullName;
        EXPECT_EQ(param->Description(), c.Description) << c.FullName;
    }
    // The Cyrillic letter where a Latin one stands names nothing.
    EXPECT_EQ(m206->FindParam("Общие параметры.Серийный номер"), nullptr);
    EXPECT_EQ(m206->FindParam("Буфер событий вкл/выкл.Состояние №1"), nullptr);
    // Both holiday halves hold the same names; the full names differ by the group.
    EXPECT_NE(m206->FindParam("Первая половина таблицы празничных дней.Дата дня №1"),
              m206->FindParam("Вторая половина таблицы празничных дней.Дата дня №1"));
    // Rows sharing a block share it; rows of their own have their own.
    EXPECT_EQ(m206->FindParam("Календарь.Часы")->ReadBlock(), m206->FindParam("Календарь.Год")->ReadBlock());
    // A shared write block means that setting one clock field sends the whole clock, so the other
    // fields must be known first.
    EXPECT_EQ(m206->FindParam("Календарь.Часы")->WriteBlock(), m206->FindParam("Календарь.Год")->WriteBlock());
    // A null block is how a row without that direction shows: the weekday can be read but not
    // written, and the reset below can be written but not read.
    EXPECT_EQ(m206->FindParam("Календарь.День недели")->WriteBlock(), nullptr);
    // Each reset is a command of its own; in one block, resetting one maximum would reset the
    // other too.
    EXPECT_NE(m206->FindParam("Максимумы.Сброс ток")->WriteBlock(), m206->FindParam("Максимумы.Сброс ток пер")->WriteBlock());
    EXPECT_EQ(m206->FindParam("Максимумы.Сброс ток")->ReadBlock(), nullptr);
}

TEST(Mercury200TablesTest, DevicesOfOneModelShareTheRowsButNotTheBlocks)
{
    auto a = Make("mercury203");
    auto b = Make("mercury203");
    const TMerc200Param* inA = a->FindParam("Календарь.Часы");
    const TMerc200Param* inB = b->FindParam("Календарь.Часы");
    // Addresses are compared, not contents: both parameters refer to one and the same row object.
    EXPECT_EQ(&inA->Row(), &inB->Row());
    // Blocks hold state of one device, such as whether they are enabled, so sharing them would let
    // one meter's polling disturb another's.
    EXPECT_NE(inA->ReadBlock(), inB->ReadBlock());
}

} // namespace quarn
