/*
 * Holds the fixed tables of the meter's parameters and turns them into parameter objects for one
 * device. Record rows name their service block through a member pointer, while value rows carry
 * element and property numbers and get their block from the call that adds the table.
 * MakeVKT7Params walks the tables in group order and copies the block pointers into the
 * parameters, so the device's blocks must exist before it is called.
 */
#include "drivers/field/vkt7/VKT7Param.h"

#include "platform/Variant.h"

#include <span>

namespace quarn {

TVKT7Block::TVKT7Block(uint16_t addr, uint8_t paramType) : FAddr(addr), FParamType(paramType)
{
    // The session machine picks these blocks itself; the engine's generic
    // block handling must never poll them.
    SetName("Блок");
    SetEnable(false);
    SetEnableConfig(false);
    SetEnableOPC(false);
    SetTemporary(false);
}

TVKT7Param::TVKT7Param(std::string group, std::string intName, uint8_t paramNum, uint8_t propNum,
                       std::string description, TVKT7Block* block, uint16_t vType, int index)
    : FGroupName(std::move(group)), FIntName(std::move(intName)), FParamNum(paramNum), FPropNum(propNum),
      FDescription(std::move(description)), FBlock(block), FvType(vType), FIndex(index)
{
    // Joined from the members, because the constructor's arguments have already been moved from.
    // The parameter "Дата" of the group "Дата и время" becomes "Дата и время.Дата".
    FFullName = FGroupName + "." + FIntName;
}

namespace {

const char* const kCalcGroup = "Параметры вычислителя";
const char* const kDateGroup = "Дата и время";
const char* const kCurrGroup = "Текущие значения";
const char* const kTotalGroup = "Интегральные текущие значения";
const char* const kOutputsGroup = "Дискретные выхода";

// A row of a record that is read whole from one register. Block is a pointer to a member of
// TVKT7Blocks, so a constant table can name a block before any device exists; it is resolved
// against the device's own set later.
struct TRecordRow {
    const char* Name;
    const char* Description;
    TVKT7Block* TVKT7Blocks::*Block;
    uint16_t Type;
    int Index;
};

// A row of a value that is selected by element number. It has no block, since a whole table of
// these belongs to one block.
struct TValueRow {
    const char* Name;
    const char* Description;
    uint16_t Type;
    uint8_t Element;
    uint8_t Property;
};

// Marks a missing number. It cannot be mistaken for an element or property of these tables, whose
// highest number is 82.
constexpr uint8_t kNone = kVKT7NoElement;

const TRecordRow kCalcRows[] = {
    {"Версия", "Версия ПО", &TVKT7Blocks::DeviceInfo, VT_BSTR, 0},
    {"ТВ1", "Схема измерени по ТВ1x2", &TVKT7Blocks::DeviceInfo, VT_UI2, 1},
    {"ТВ2", "Схема измерени по ТВ2x2", &TVKT7Blocks::DeviceInfo, VT_UI2, 3},
    {"Идентификатор", "Идентификатор абонента", &TVKT7Blocks::DeviceInfo, VT_BSTR, 5},
    {"Номер прибора", "Сетевой номер прибора", &TVKT7Blocks::DeviceInfo, VT_UI1, 13},
    {"Дата отчета", "Дата отчета", &TVKT7Blocks::DeviceInfo, VT_UI1, 14},
    {"Модель", "Модель исполнения", &TVKT7Blocks::DeviceInfo, VT_UI1, 15},
};

const TRecordRow kDateRows[] = {
    {"Дата", "Текущая дата", &TVKT7Blocks::GetDateTime, VT_DATE, 0},
    {"Дата часового архива", "Дата начала часового архива", &TVKT7Blocks::DateInterval, VT_DATE, 0},
    {"Дата суточного архива", "Дата начала суточного архива", &TVKT7Blocks::DateInterval, VT_DATE, 8},
};

// Elements of one kind share a property: t1_1, t2_1 and t3_1 all point to 57, so one property
// entry in a request serves three parameters. NS_1 and NS_2 have no property and are left out of
// the property request.
const TValueRow kCurrRows[] = {
    {"t1_1", "t1 в ТВ1", VT_R8, 0, 57},    {"t2_1", "t2 в ТВ1", VT_R8, 1, 57},
    {"t3_1", "t3 в ТВ1", VT_R8, 2, 57},    {"P1_1", "P1 в ТВ1", VT_R8, 9, 61},
    {"P2_1", "P2 в ТВ1", VT_R8, 10, 61},   {"dt_1", "dt в ТВ1", VT_R8, 14, 62},
    {"tx_1", "tx в ТВ1", VT_R8, 15, 63},   {"ta_1", "ta в ТВ1", VT_R8, 16, 64},
    {"G1_1", "G1 в ТВ1", VT_R8, 19, 58},   {"G2_1", "G2 в ТВ1", VT_R8, 20, 58},
    {"G3_1", "G3 в ТВ1", VT_R8, 21, 58},   {"NS_1", "Наличие нештатной ситуации по ТВ1", VT_BOOL, 77, kNone},
    {"t1_2", "t1 в ТВ2", VT_R8, 22, 67},   {"t2_2", "t2 в ТВ2", VT_R8, 23, 67},
    {"t3_2", "t3 в ТВ2", VT_R8, 24, 67},   {"P1_2", "P1 в ТВ2", VT_R8, 31, 71},
    {"P2_2", "P2 в ТВ2", VT_R8, 32, 71},   {"dt_2", "dt в ТВ2", VT_R8, 36, 72},
    {"G1_2", "G1 в ТВ2", VT_R8, 41, 68},   {"G2_2", "G2 в ТВ2", VT_R8, 42, 68},
    {"G3_2", "G3 в ТВ2", VT_R8, 43, 68},   {"NS_2", "Наличие нештатной ситуации по ТВ2", VT_BOOL, 78, kNone},
    {"P3", "Давление P3", VT_R8, 82, 61},
};

// Element numbers must not repeat between this table and the current values, because both kinds
// are selected by the same number space.
const TValueRow kTotalRows[] = {
    {"V1_1", "V1 в ТВ1", VT_R8, 3, 59},    {"V2_1", "V2 в ТВ1", VT_R8, 4, 59},
    {"V3_1", "V3 в ТВ1", VT_R8, 5, 59},    {"M1_1", "M1 в ТВ1", VT_R8, 6, 60},
    {"M2_1", "M2 в ТВ1", VT_R8, 7, 60},    {"M3_1", "M3 в ТВ1", VT_R8, 8, 60},
    {"Mg_1", "Мг в ТВ1", VT_R8, 11, 65},   {"Qo_1", "Qо в ТВ1", VT_R8, 12, 66},
    {"Qg_1", "Qг в ТВ1", VT_R8, 13, 66},   {"QntType_1HIP", "ВНР в ТВ1", VT_R8, 17, kNone},
    {"QntType_1P", "ВОС в ТВ1", VT_R8, 18, kNone}, {"V1_2", "V1 в ТВ2", VT_R8, 25, 69},
    {"V2_2", "V2 в ТВ2", VT_R8, 26, 69},   {"V3_2", "V3 в ТВ2", VT_R8, 27, 69},
    {"M1_2", "M1 в ТВ2", VT_R8, 28, 70},   {"M2_2", "M2 в ТВ2", VT_R8, 29, 70},
    {"M3_2", "M3 в ТВ2", VT_R8, 30, 70},   {"Mg_2", "Мг в ТВ2", VT_R8, 33, 75},
    {"Qo_2", "Qо в ТВ2", VT_R8, 34, 76},   {"Qg_2", "Qг в ТВ2", VT_R8, 35, 76},
    {"QntType_2HIP", "ВНР в ТВ2", VT_R8, 39, kNone}, {"QntType_2P", "ВОС в ТВ2", VT_R8, 40, kNone},
};

const TRecordRow kOutputRows[] = {
    {"DI1", "Состояние дискретного выход №1", &TVKT7Blocks::GetOutputs, VT_BOOL, 0},
    {"DI2", "Состояние дискретного выход №2", &TVKT7Blocks::GetOutputs, VT_BOOL, 1},
};

} // namespace

const std::vector<std::string>& VKT7ParamsGroups()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order matches the order in which MakeVKT7Params adds the groups.
    static const std::vector<std::string> groups = {kCalcGroup, kDateGroup, kCurrGroup, kTotalGroup, kOutputsGroup};
    return groups;
}

std::vector<std::unique_ptr<TVKT7Param>> MakeVKT7Params(const TVKT7Blocks& blocks)
{
    std::vector<std::unique_ptr<TVKT7Param>> params;
    // Record parameters get kNone for both numbers, so they can never be taken for an element;
    // their block and index come from the row.
    const auto records = [&](const char* group, std::span<const TRecordRow> rows) {
        for (const TRecordRow& row : rows)
            params.push_back(std::make_unique<TVKT7Param>(group, row.Name, kNone, kNone, row.Description,
                                                          blocks.*row.Block, row.Type, row.Index));
    };
    // Value parameters get index 0, as they are told apart by element number and not by a place in
    // a record.
    const auto values = [&](const char* group, TVKT7Block* block, std::span<const TValueRow> rows) {
        for (const TValueRow& row : rows)
            params.push_back(std::make_unique<TVKT7Param>(group, row.Name, row.Element, row.Property,
                                                          row.Description, block, row.Type, 0));
    };
    records(kCalcGroup, kCalcRows);
    records(kDateGroup, kDateRows);
    // The block given here is what later separates the two kinds of values: the session compares a
    // parameter's block with Data or TotalData to decide which read it belongs to.
    values(kCurrGroup, blocks.Data, kCurrRows);
    values(kTotalGroup, blocks.TotalData, kTotalRows);
    records(kOutputsGroup, kOutputRows);
    return params;
}

} // namespace quarn
