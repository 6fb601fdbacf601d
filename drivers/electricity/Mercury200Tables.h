#pragma once
// The parameter dictionaries of the Mercury 200, 203 and 206: groups in
// the order the tag editor shows them, the rows, and the blocks the rows
// share (in the order they are made, which also gives their names). Each
// table is built once per process and shared by every device of its model.
#include "drivers/electricity/Merc200Param.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

struct TMerc200BlockDef {
    uint8_t Cmd = 0;
    bool Writeable = false;
};

struct TMerc200Table {
    std::vector<std::string> Groups;
    std::vector<TMerc200Row> Rows;
    std::vector<TMerc200BlockDef> Blocks;
};

const TMerc200Table& Mercury200Table();
const TMerc200Table& Mercury203Table();
const TMerc200Table& Mercury206Table();

// Names used in generated rows: 0..6 Sunday..Saturday, else the holiday
// day type; 1..11 January..November, else December.
std::string Merc200DayTypeName(int dayType);
std::string Merc200MonthName(int month);

} // namespace quarn
