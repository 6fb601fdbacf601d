#include "drivers/electricity/SetFamilyCatalogue.h"

#include "drivers/electricity/SetFamilyModels.h"

#include <array>

namespace quarn {

namespace {

constexpr int kFirstType = dtPSCh405;
constexpr size_t kModelCount = 16;

TSetFamilyRows StateRows(TMercuryCatalogue& catalogue)
{
    TSetFamilyRows rows;
    rows.Test = catalogue.AddBlock(0x00, 0x00, -1);
    rows.Open = catalogue.AddBlock(0x01, 0x00, -1);
    rows.Close = catalogue.AddBlock(0x02, 0x00, -1);
    rows.Fix = catalogue.AddBlock(0x03, 0x08, -1);
    rows.CorrectTime = catalogue.AddBlock(0x03, 0x0D, -1);
    return rows;
}

struct TBuilt {
    std::array<TMercuryCatalogue, kModelCount> Catalogues;
    TSetFamilyRows Rows;

    TBuilt()
    {
        for (TMercuryCatalogue& catalogue : Catalogues)
            Rows = StateRows(catalogue);
    }
};

const TBuilt& Built()
{
    static const TBuilt built;
    return built;
}

} // namespace

const TMercuryCatalogue& SetFamilyCatalogue(TDeviceType type)
{
    const size_t at = static_cast<size_t>(static_cast<int>(type) - kFirstType);
    return Built().Catalogues.at(at);
}

const TSetFamilyRows& SetFamilyRows() { return Built().Rows; }

} // namespace quarn
