#pragma once
// The parameter table of the PR6100 frequency converter: 199 rows of
// 16-bit registers in groups, made once per process and shared.
//   D-nn  diagnostics, register 0x0D00 + nn, read-only;
//   Pg.ii settings, register (g << 8) | ii (g hexadecimal, ii decimal), writable.
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

struct TProstarParam {
    uint16_t Addr = 0;
    bool ReadOnly = false;
    std::string Name;
    std::string Description;
    uint16_t vType = 18; // VT_UI2
    std::string GroupName;
};

const std::vector<TProstarParam>& ProstarParams();
// The group captions in the order of their first row.
const std::vector<std::string>& ProstarGroups();
// The first row of that register; nullptr when none.
const TProstarParam* FindProstarParam(uint16_t addr);
// "D-05" from 0x0D00 up, "P0.05" / "PA.06" below.
std::string ProstarAddressText(uint16_t addr);

} // namespace quarn
