// The SET family's tables per model: the meter-parameter group, the status
// flags with their per-model texts, and one shared table per model.
#include "drivers/electricity/SetFamilyCatalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

const std::string kGroup = "Параметры счетчика.";

const TMercuryParam* Find(TDeviceType type, const std::string& name)
{
    return SetFamilyTables(type).Catalogue.FindParam(kGroup + name);
}

TEST(SetFamilyCatalogue, BuiltOncePerModelAndShared)
{
    EXPECT_EQ(&SetFamilyTables(dtSet4TM01), &SetFamilyTables(dtSet4TM01));
    EXPECT_NE(&SetFamilyTables(dtSet4TM01), &SetFamilyTables(dtSet4TM02));
    const TMercuryCatalogue& catalogue = SetFamilyTables(dtSet4TM01).Catalogue;
    ASSERT_EQ(catalogue.ParamsGroups().size(), 1u);
    EXPECT_EQ(catalogue.ParamsGroups()[0], "Параметры счетчика");
}

TEST(SetFamilyCatalogue, ModelVariantsOfTheMeterParameters)
{
    const struct {
        TDeviceType Type;
        const char* Name;
        bool Present;
        int Cmd, Param, Sub;
    } cases[] = {
        {dtSet4TM01, "Коэффициент трансформации по току", true, 0x08, 0x02, 0xFFFF},
        {dtSeb1TM02D, "Коэффициент трансформации по току", false, 0, 0, 0},
        {dtSeb1TM03, "CRC ПО", true, 0x08, 0x03, 0x01},
        {dtSeb1TM03, "Номер версии ПО", true, 0x08, 0x03, 0x00},
        {dtSet4TM03M, "Номер версии ПО", true, 0x08, 0x03, 0xFFFF},
        {dtSet4TM03M, "CRC ПО", false, 0, 0, 0},
        {dtSet4TM01, "Сетевой адрес", true, 0x08, 0x05, 0xFFFF},
        {dtSeb1TM01, "Расширенный сетевой адрес", false, 0, 0, 0},
        {dtSet4TM02M, "Расширенный сетевой адрес", true, 0x08, 0x05, 0x01},
        {dtSeb1TM02, "До превышения лимита энергии", true, 0x08, 0x0E, 0xFFFF},
        {dtSeb1TM03, "До превышения лимита энергии", false, 0, 0, 0},
        {dtSet4TM03M, "Время интегрирования 3-го массива профиля мощности, мин", true, 0x08, 0x06, 0x02},
        {dtSet4TM03, "Время интегрирования 3-го массива профиля мощности, мин", false, 0, 0, 0},
        {dtSeb1TM02D, "Время интегрирования 1-го массива профиля мощности, мин", true, 0x08, 0x06, 0xFFFF},
        {dtSeb1TM02D, "Указатель 2-го массива профиля мощности", false, 0, 0, 0},
        {dtSet4TM01, "Низкое напряжение батареи (Е-01)", true, 0x08, 0x0A, 0xFFFF},
        {dtPSCh405MN, "Низкое напряжение батареи (Е-01)", true, 0x08, 0x0A, 0x04},
        {dtSeb1TM03, "Низкое напряжение батареи (Е-01)", true, 0x08, 0x0A, 0x04},
    };
    for (const auto& c : cases) {
        const TMercuryParam* param = Find(c.Type, c.Name);
        ASSERT_EQ(param != nullptr, c.Present) << c.Type << " " << c.Name;
        if (!param)
            continue;
        const TMercuryBlockRow& row = SetFamilyTables(c.Type).Catalogue.Blocks()[static_cast<size_t>(param->BlockRow)];
        EXPECT_EQ(row.Cmd, c.Cmd) << c.Type << " " << c.Name;
        EXPECT_EQ(row.Param, c.Param) << c.Type << " " << c.Name;
        EXPECT_EQ(row.SubParam, c.Sub) << c.Type << " " << c.Name;
    }
}

TEST(SetFamilyCatalogue, StatusFlagsSitAtTheirBitsWithPerModelTexts)
{
    const struct {
        TDeviceType Type;
        const char* Text;
        bool Present;
        uint8_t Index, SubIndex;
    } cases[] = {
        {dtSet4TM01, "Ошибка КС фазовых множителей (E-10)", true, 1, 1}, // Latin E
        {dtSet4TM01, "Ошибка КС фазовых множителей (Е-10)", false, 0, 0}, // the Cyrillic spelling is not there
        {dtPSCh405, "Ошибка 1-го массива заводских параметров (Е-10)", true, 1, 1},
        {dtSeb1TM03, "Ошибка КС дублирующего массива калибровочных коэффициентов (E-11)", true, 1, 2},
        {dtPSCh405MN, "Ошибка одной из статистических таблиц характеристик провалов и перенапряжений (Е-54)", true, 6, 5},
        {dtPSCh405MK, "Ошибка одной из статистических таблиц характеристик провалов и перенапряжений (Е-54)", false, 0, 0},
        {dtPSCh405MK, "Ошибка КС текущего массива энергии по фазе 3 (Е-50)", true, 6, 1},
        {dtPSCh405MN, "Ошибка КС параметра \"Период индикации\" (Е-33)", true, 4, 0},
        {dtSet4TM01, "Флаг поступления широковещательного сообщения (Е-38)", false, 0, 0},
        {dtSet4TM02, "Флаг поступления широковещательного сообщения (Е-38)", true, 4, 5},
        {dtSet4TM03, "Ошибка формата времени в таймере (Е-03)", true, 0, 2},
        {dtPSCh405MN, "Нет ответа таймера (Е-02)", false, 0, 0},
    };
    for (const auto& c : cases) {
        const TMercuryParam* param = Find(c.Type, c.Text);
        ASSERT_EQ(param != nullptr, c.Present) << c.Type << " " << c.Text;
        if (!param)
            continue;
        EXPECT_EQ(param->Index, c.Index) << c.Text;
        EXPECT_EQ(param->SubIndex, c.SubIndex) << c.Text;
        EXPECT_EQ(param->vType, VT_BOOL);
        EXPECT_EQ(param->Description, c.Text);
    }
}

TEST(SetFamilyCatalogue, NoTwoParametersShareAFullName)
{
    for (int type = dtPSCh405; type <= dtSeb1TM03; ++type) {
        const TMercuryCatalogue& catalogue = SetFamilyTables(static_cast<TDeviceType>(type)).Catalogue;
        std::set<std::string> names;
        for (int i = 0; i < catalogue.ParamsCount(); ++i)
            EXPECT_TRUE(names.insert(catalogue.GetParam(i)->FullName).second)
                << type << " " << catalogue.GetParam(i)->FullName;
    }
}

} // namespace
} // namespace quarn
