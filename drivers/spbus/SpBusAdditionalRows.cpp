// The additional-channel rows (current, resistance and frequency inputs and
// their calibration) of the models that have additional channels.
#include "drivers/spbus/SpBusCatalogue.h"

namespace quarn {

namespace {

constexpr uint8_t T5 = kSpT5;

// Element 0 of numbers 32 to 34, named ВКЛ, has no flag, while the elements after it carry T5. In
// 56 to 58 both elements carry T5. The element number is stated in the row and again in its name,
// so a new element needs both set.
constexpr TSpBusRow kRows[] = {
    Plain(32, "032"),
    Element(32, 0, "032н00(IВКЛ)"),
    Element(32, 1, "032н01(IВН)", T5),
    Element(32, 2, "032н02(IНН)", T5),
    Element(32, 3, "032н03(IВМ)", T5),
    Element(32, 4, "032н04(IНМ)", T5),
    Element(32, 5, "032н05(IОТС)", T5),
    Element(32, 6, "032н06(IСМ)", T5),
    Element(32, 7, "032н07(IКР)", T5),
    Element(32, 8, "032н08(IСТЛБ)", T5),
    Element(32, 9, "032н09(IОПР)", T5),
    Plain(33, "033"),
    Element(33, 0, "033н00(RВКЛ)"),
    Element(33, 1, "033н01(RВН)", T5),
    Element(33, 2, "033н02(RНН)", T5),
    Element(33, 3, "033н03(RВМ)", T5),
    Element(33, 4, "033н04(RНМ)", T5),
    Plain(34, "034"),
    Element(34, 0, "034н00(FВКЛ)"),
    Element(34, 1, "034н01(FВН)", T5),
    Element(34, 2, "034н02(FНН)", T5),
    Element(34, 3, "034н03(FВМ)", T5),
    Element(34, 4, "034н04(FНМ)", T5),
    Element(34, 5, "034н05(FОТС)", T5),
    Element(34, 6, "034н06(FfВН)", T5),
    Element(34, 7, "034н07(FfНН)", T5),
    Element(34, 8, "034н08(Fки)", T5),
    Element(34, 9, "034н09(FПкзН)", T5),
    Plain(56, "056"),
    Element(56, 0, "056н00(Ik)", T5),
    Element(56, 1, "056н01(Ki)", T5),
    Plain(57, "057"),
    Element(57, 0, "057н00(Rk)", T5),
    Element(57, 1, "057н01(Kr)", T5),
    Plain(58, "058"),
    Element(58, 0, "058н00(F)", T5),
    Element(58, 1, "058н01(Ким)", T5),
};

} // namespace

// The view points into a constant table that lasts as long as the program, so callers may keep it
// and need no copy. Its length comes from the array, so added rows need no count changed here.
std::span<const TSpBusRow> SpBusAdditionalChannelRows() { return kRows; }

} // namespace quarn
