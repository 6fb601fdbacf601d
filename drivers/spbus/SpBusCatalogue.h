#pragma once
// The form in which a model's parameter catalogue is written: tables of
// rows, expanded once into the model's dictionary.
//
// A row names a plain parameter, one array element or a range of elements.
// Name and description are patterns with these fields:
//   {p} the parameter number, {p3} the same padded with zeros to 3 digits,
//   {i} the element index, {i2} the same padded to 2 digits,
//   {n} the number of the loop pass (see Loop).
// A row without a description is described by its name.
// Loop(From, To, Rows) makes the Rows rows after it repeat for n = From..To,
// each pass in row order; inside a loop every row's number is its own plus n.
// Under(Type, Row) files a row under another channel type than its section's.
// Rows(Table) stands for the rows of a table that several models share, in
// place, so a model is written as its own rows with the shared runs named
// between them; a shared table may name others in turn. Its rows are filed
// under the type of the section (or of Under), and inside a loop they count
// as one row whose rows all take the pass's number.
#include "drivers/spbus/SpBusDictionary.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn {

// Row flags: value type double (T5) or integer (T3), else string; read-only.
inline constexpr uint8_t kSpT5 = 1;
inline constexpr uint8_t kSpT3 = 2;
inline constexpr uint8_t kSpRO = 4;

struct TSpBusRow {
    int32_t Param = 0;
    int32_t First = -1; // -1: a plain parameter
    int32_t Last = -1;  // last element of a range
    const char* Name = "";
    const char* Description = nullptr;
    uint8_t Flags = 0;
    int32_t LoopTo = 0;                // a loop marker: n = Param .. LoopTo
    int32_t LoopRows = 0;              // a loop marker: rows that repeat
    int8_t ChannelType = -1;           // -1: the section's; else a row filed under another type
    const TSpBusRow* Shared = nullptr; // Rows(): the shared table's rows stand here
    size_t SharedCount = 0;
};

constexpr TSpBusRow Plain(int32_t param, const char* name, uint8_t flags = 0, const char* description = nullptr)
{
    return {param, -1, -1, name, description, flags, 0, 0, -1};
}

constexpr TSpBusRow Element(int32_t param, int32_t index, const char* name, uint8_t flags = 0,
                            const char* description = nullptr)
{
    return {param, index, index, name, description, flags, 0, 0, -1};
}

constexpr TSpBusRow Elements(int32_t param, int32_t first, int32_t last, const char* name, const char* description,
                             uint8_t flags = 0)
{
    return {param, first, last, name, description, flags, 0, 0, -1};
}

// The row filed under another channel type than its section's.
constexpr TSpBusRow Under(TSpChannelType type, TSpBusRow row)
{
    row.ChannelType = static_cast<int8_t>(type);
    return row;
}

constexpr TSpBusRow Loop(int32_t from, int32_t to, int32_t rows)
{
    return {from, -1, -1, "", nullptr, 0, to, rows, -1};
}

constexpr TSpBusRow Rows(std::span<const TSpBusRow> rows)
{
    TSpBusRow row;
    row.Shared = rows.data();
    row.SharedCount = rows.size();
    return row;
}

// Rows of one channel type unless a row says otherwise.
struct TSpBusSection {
    TSpChannelType ChannelType = spSystem;
    std::span<const TSpBusRow> Rows;
};

struct TSpBusChannelKind {
    const char* Caption = "";
    TSpChannelType ChannelType = spSystem;
    int ChannelsCount = 0;
};

struct TSpBusCatalogue {
    std::span<const TSpBusChannelKind> Channels;
    std::span<const TSpBusSection> Sections;
};

// The dictionary the catalogue describes.
TSpBusDictionary BuildSpBusDictionary(const TSpBusCatalogue& catalogue);
// One row pattern filled in (exposed for the catalogue tests).
std::string ExpandSpBusPattern(const char* pattern, int32_t param, int32_t index, int32_t n);

} // namespace quarn
