/*
 * Builds the converter's parameter table in code and answers lookups in it. The table is filled on
 * first use: the diagnostics rows come first, then the settings groups, expanded from runs of row
 * numbers into one row per register. Lookups by address scan that table from the start, and row
 * names come from the same formatter that the tags use. Nothing changes the table afterwards, so
 * pointers and references into it hold while the process runs.
 */
#include "drivers/modbus/pr6100/ProstarParams.h"

#include <cstdio>

namespace quarn {

namespace {

// One group of "P" rows: its hexadecimal digit and the row numbers, as runs.
struct TParamGroup {
    const char* Caption;
    uint8_t Digit;
    // First and last row number of each run, both included. Numbers between runs have no row, as
    // P1.09 between {0, 8} and {10, 15}.
    std::vector<std::pair<int, int>> Runs;
};

// The position matters: entry i describes register 0x0D00 + i, so entry 5 belongs to D-05. The
// constructor's loop reads exactly 28 entries, so its bound must follow any change in length.
const char* const kDiagnostics[] = {
    "Выходная частота, Гц",
    "Опорная частота, Гц",
    "Выходной ток, А",
    "Выходное напряжение, В",
    "Скорость вращения электродвигателя, об/мин",
    "Рабочая линейная скорость, м/сек",
    "Опорная линейная скорость, м/сек",
    "Напряжение на шине постоянного тока, В",
    "Входное напряжение, В",
    "Задание в режиме ПИД-регулировния",
    "Обратная связь в режиме ПИД-регулирования",
    "Аналоговый вход AI1 (В)",
    "Аналоговый вход AI2 (А или В)",
    "Высокочастотный импульсный вход DI6 (кГц)",
    "Состояние входов",
    "Температура радиатора, °C",
    "Температура IGBT, °C",
    "Текущее значение",
    "Цифровое задание",
    "Код последней неисправности",
    "Код предпоследней неисправности",
    "Код предпредпоследней неисправности",
    "Выходная частота при последней неисправности, Гц",
    "Опорная частота при последней неисправности, Гц",
    "Выходной ток при последней неисправности, А",
    "Выходное напряжение при последней неисправности, В",
    "Напряжение на шине постоянного тока при последней неисправности, В",
    "Температура IGBT при последней неисправности, °C",
};

// Two settings have a text of their own; the others get a generic one, such as "Параметр P1.10".
std::string SettingDescription(const std::string& name)
{
    if (name == "P0.00")
        return "Режим управления";
    if (name == "P0.01")
        return "Источник задания частоты";
    return "Параметр " + name;
}

struct TTable {
    std::vector<TProstarParam> Rows;
    std::vector<std::string> Groups;

    TTable()
    {
        Groups.push_back("Диагностика");
        for (int i = 0; i < 28; ++i) {
            const uint16_t addr = static_cast<uint16_t>(0x0D00 + i);
            Rows.push_back({addr, true, ProstarAddressText(addr), kDiagnostics[i], 18, Groups.back()});
        }
        const TParamGroup settings[] = {
            {"Основные функции", 0x0, {{0, 23}}},
            {"Настройки электродвигателя", 0x1, {{0, 8}, {10, 15}}},
            {"Команды \"ПУСК\" и \"СТОП\"", 0x2, {{0, 34}, {36, 43}}},
            {"Инициализация и индикация пульта управления", 0x3, {{1, 7}, {9, 9}}},
            {"Цифровые входы и выходы", 0x4, {{0, 16}}},
            {"Аналоговые и высокочастотные импульсные входы и выходы", 0x5, {{0, 11}, {13, 13}, {15, 16}}},
            {"Режим ПИД-регулирования", 0x6, {{0, 14}}},
            {"Программный режим", 0x7, {{0, 7}, {9, 18}}},
            {"Сетевой обмен", 0x8, {{0, 4}}},
            {"Защитные функции", 0x9, {{0, 3}}},
            {"Дополнительные функции", 0xA, {{0, 6}}},
        };
        for (const TParamGroup& group : settings) {
            Groups.push_back(group.Caption);
            for (const auto& [first, last] : group.Runs)
                for (int i = first; i <= last; ++i) {
                    // The row number goes into the low byte as it is, while the name shows it in
                    // decimal: digit 1 and row 10 give 0x010A, named P1.10.
                    const uint16_t addr = static_cast<uint16_t>(group.Digit << 8 | i);
                    const std::string name = ProstarAddressText(addr);
                    Rows.push_back({addr, false, name, SettingDescription(name), 18, group.Caption});
                }
        }
    }
};

const TTable& Table()
{
    static const TTable table;
    return table;
}

} // namespace

const std::vector<TProstarParam>& ProstarParams() { return Table().Rows; }

const std::vector<std::string>& ProstarGroups() { return Table().Groups; }

const TProstarParam* FindProstarParam(uint16_t addr)
{
    for (const TProstarParam& row : ProstarParams())
        if (row.Addr == addr)
            return &row;
    return nullptr;
}

std::string ProstarAddressText(uint16_t addr)
{
    char text[16];
    // Both forms print the high byte in hexadecimal and the low byte in decimal: 0x0D0A gives
    // D-10. The unset address 0xFFFF takes the first form and shows as FF-255.
    if (addr >= 0x0D00)
        std::snprintf(text, sizeof text, "%X-%.2d", addr >> 8, addr & 0xFF);
    else
        std::snprintf(text, sizeof text, "P%X.%.2d", addr >> 8, addr & 0xFF);
    return text;
}

} // namespace quarn
