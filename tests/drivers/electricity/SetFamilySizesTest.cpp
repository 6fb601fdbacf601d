// Every SET-family model's dictionary, by its size: a row lost or doubled by
// a model condition shows here.
#include "drivers/electricity/SetFamilyCatalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn {
namespace {

// One model's expected counts. The three numbers are compared separately, so a failure tells which
// of blocks, parameters or groups has changed.
struct TSize {
    TDeviceType Type;
    size_t Blocks;
    int Params;
    size_t Groups;
};

class SetFamilySizes : public testing::TestWithParam<TSize> {};

TEST_P(SetFamilySizes, DictionaryHoldsItsRowsWithUniqueNames)
{
    const TSize& expected = GetParam();
    const TMercuryCatalogue& catalogue = SetFamilyTables(expected.Type).Catalogue;
    EXPECT_EQ(catalogue.Blocks().size(), expected.Blocks);
    EXPECT_EQ(catalogue.ParamsCount(), expected.Params);
    EXPECT_EQ(catalogue.ParamsGroups().size(), expected.Groups);
    std::set<std::string> names;
    // The counts alone would still match if one row were lost and another doubled. `insert`
    // returns false in `second` for a name already in the set, so the doubled name itself is
    // printed.
    for (int i = 0; i < catalogue.ParamsCount(); ++i)
        EXPECT_TRUE(names.insert(catalogue.GetParam(i)->FullName).second) << catalogue.GetParam(i)->FullName;
}

// Values are in the order of TSize: dtPSCh405 expects 693 blocks, 1775 parameters and 43 groups. A
// wanted change to a dictionary needs its new numbers entered here.
INSTANTIATE_TEST_SUITE_P(AllModels, SetFamilySizes,
                         testing::Values(TSize{dtPSCh405, 693, 1775, 43}, TSize{dtPSCh405M, 847, 2160, 44},
                                         TSize{dtPSCh405D, 822, 2170, 44}, TSize{dtPSCh405MD, 3293, 10758, 107},
                                         TSize{dtPSCh405MK, 2109, 6087, 107}, TSize{dtPSCh405MN, 3378, 10830, 107},
                                         TSize{dtSet4TM01, 283, 850, 22}, TSize{dtSet4TM02, 1062, 2456, 26},
                                         TSize{dtSet4TM03, 1875, 8940, 104}, TSize{dtSet4TM02M, 2248, 10276, 106},
                                         TSize{dtSet4TM03M, 2257, 10299, 106}, TSize{dtSeb1TM01, 442, 716, 42},
                                         TSize{dtSeb1TM02, 827, 1203, 45}, TSize{dtSeb1TM02D, 464, 874, 30},
                                         TSize{dtSeb1TM02M, 580, 1524, 44}, TSize{dtSeb1TM03, 1078, 3233, 106}),
                         [](const testing::TestParamInfo<TSize>& info) {
                             // GoogleTest needs unique suffixes made of letters and digits. The
                             // suffix is the enumerator's number, so a device type may stand in
                             // the list once.
                             return "Model" + std::to_string(static_cast<int>(info.param.Type));
                         });

} // namespace
} // namespace quarn
