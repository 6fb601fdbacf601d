// The sixteen SET-family models: type, stored type string, type text, ring,
// answer size and address rule, and nothing outside 25..40.
#include "drivers/electricity/SetFamilyModels.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

// Compares the SET-family model table with a second copy of it written out here, then checks
// lookups by type number. Each row goes through FindSetModel, and the returned entry is compared
// field by field. The later tests cover what a plain table comparison can miss: letters that look
// alike in the type text, and numbers just outside the family.
TEST(SetFamilyModels, Table)
{
    const struct {
        int Type;
        const char* Stored;
        const char* Text;
        uint32_t Ring;
        uint16_t MaxInSize;
        bool ShortID;
        double Multiplier;
    } cases[] = {
        {25, "psch4tm05", "ПСЧ-4ТМ.05", 4096, 93, false, 0},
        {26, "psch4tm05m", "ПСЧ-4ТМ.05М", 8192, 93, false, 0},
        {27, "psch4tm05d", "ПСЧ-4ТМ.05Д", 8192, 93, false, 0},
        {28, "psch4tm05md", "ПСЧ-4ТМ.05МД", 8192, 93, false, 0},
        {29, "psch4tm05mk", "ПСЧ-4ТМ.05МК", 8192, 93, false, 0},
        {30, "psch4tm05mn", "ПСЧ-4ТМ.05МН", 8192, 93, false, 0},
        {31, "set4tm01", "СЭТ-4ТМ.01", 8192, 16, true, 0},
        {32, "set4tm02", "СЭТ-4ТМ.02", 8192, 24, true, 0},
        {33, "set4tm03", "СЭТ-4ТМ.03", 8192, 93, true, 0},
        {34, "set4tm02m", "СЭТ-4ТМ.02М", 8192, 93, false, 0},
        {35, "set4tm03m", "СЭТ-4ТМ.03М", 8192, 93, false, 0},
        {36, "seb1tm01", "СЭБ-1ТМ.01", 4096, 93, false, 0},
        {37, "seb1tm02", "СЭБ-1ТМ.02", 4096, 93, false, 0},
        {38, "seb1tm02d", "СЭБ-1ТМ.02Д", 8192, 93, false, 10.0},
        {39, "seb1tm02m", "СЭБ-1ТМ.02\x4D", 8192, 93, false, 0},
        {40, "seb1tm03", "СЭБ-1ТМ.03", 8192, 93, false, 0},
    };
    // The rows hold distinct types and each must be found below, so equal sizes also mean that the
    // table has no further model. A model added there needs a row here.
    ASSERT_EQ(SetModels().size(), std::size(cases));
    for (const auto& c : cases) {
        const TSetModel* model = FindSetModel(c.Type);
        // A fatal assertion, because the checks after it dereference the pointer.
        ASSERT_NE(model, nullptr) << c.Type;
        EXPECT_EQ(model->Type, c.Type);
        EXPECT_EQ(model->Type.TypeString, c.Stored);
        // TypeText is a C string; EXPECT_EQ would compare addresses instead of characters.
        EXPECT_STREQ(model->TypeText, c.Text) << c.Type;
        EXPECT_EQ(model->ProfileRing, c.Ring) << c.Type;
        EXPECT_EQ(model->MaxInSize, c.MaxInSize) << c.Type;
        EXPECT_EQ(model->ShortID, c.ShortID) << c.Type;
        EXPECT_EQ(model->ValueMultiplier, c.Multiplier) << c.Type;
    }
}

TEST(SetFamilyModels, LatinAndCyrillicEmDiffer)
{
    // SEB-1TM.02M ends with the Latin M; SET-4TM.02M with the Cyrillic one.
    EXPECT_EQ(std::string(FindSetModel(dtSeb1TM02M)->TypeText).back(), 'M');
    // The two letters look the same on screen but differ in UTF-8: Latin M is the single byte 4D,
    // the Cyrillic one is D0 9C. An editor or a retyped literal can swap them unnoticed.
    EXPECT_STRNE(FindSetModel(dtSeb1TM02M)->TypeText, "СЭБ-1ТМ.02М");
    EXPECT_EQ(std::string(FindSetModel(dtSet4TM02M)->TypeText), "СЭТ-4ТМ.02\xD0\x9C");
}

TEST(SetFamilyModels, OutsideTheFamilyThereIsNone)
{
    // 24 and 41 lie directly beside the range 25..40, so they catch a bound that is off by one.
    for (int type : {0, 24, 41, 46, 255})
        EXPECT_EQ(FindSetModel(type), nullptr) << type;
}

} // namespace
} // namespace quarn
