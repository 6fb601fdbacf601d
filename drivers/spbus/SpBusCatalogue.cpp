/*
 * Expands a catalogue's row tables into a dictionary of parameters, filling in the name and
 * description patterns on the way. BuildSpBusDictionary registers the channel kinds, then hands
 * each section's rows to AddRows, which repeats the loops and gives single rows to AddRow. AddRow
 * in turn goes back to AddRows for a shared table, so tables can nest, while the channel type and
 * the pass number n travel down as arguments. Dictionary entries are added in the order of the
 * rows, and the dictionary is the only state that is carried along.
 */
#include "drivers/spbus/SpBusCatalogue.h"

#include <cstdio>
#include <cstring>

namespace quarn {

namespace {

// Width 0 means no padding: 7 gives "7" with width 0 and "007" with width 3. A number longer than
// the width is kept whole, so 110 with width 2 stays "110".
std::string Padded(int32_t value, int width)
{
    // An int32_t takes at most 11 characters with its sign, so 16 bytes hold it with the
    // terminator as long as the width stays below 16.
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// The double flag is tested first and wins if both type flags are set. The read-only bit plays no
// part here: kSpT3 | kSpRO is 6 and still gives VT_I4, and kSpRO alone gives a string.
VARTYPE TypeOf(uint8_t flags)
{
    if (flags & kSpT5)
        return VT_R8;
    if (flags & kSpT3)
        return VT_I4;
    return VT_BSTR;
}

// Declared ahead because AddRow and AddRows call each other: a Rows() row leads back into AddRows.
// The recursion ends only if no table names itself, directly or through another.
void AddRows(TSpBusDictionary& dictionary, TSpChannelType type, std::span<const TSpBusRow> rows, int32_t n);

// Adds what one row stands for: a plain parameter, a range of elements or a whole shared table. n
// is the loop pass, or 0 outside a loop. LoopRows is not looked at here, so loop markers have to
// be dealt with in AddRows before a row arrives.
void AddRow(TSpBusDictionary& dictionary, TSpChannelType sectionType, const TSpBusRow& row, int32_t n)
{
    // A row's own type wins over the one handed down. For a shared table the result becomes the
    // type of its rows, which is how Under() around Rows() reaches them, unless an inner row has a
    // type of its own.
    const TSpChannelType type = row.ChannelType < 0 ? sectionType : static_cast<TSpChannelType>(row.ChannelType);
    // This test has to come before the one on First: a Rows() row keeps the defaults Param 0 and
    // First -1, and would otherwise be added as a plain parameter with an empty name.
    if (row.Shared) {
        // Passing n on shifts the table's rows by the current pass: a shared row 40 in pass 2
        // becomes 42.
        AddRows(dictionary, type, {row.Shared, row.SharedCount}, n);
        return;
    }
    // Rows inside a loop are written with a base number, to which the pass is added. With Loop(1,
    // 4, ...) a row numbered 40 gives 41 to 44.
    const int32_t param = row.Param + n;
    const bool readOnly = (row.Flags & kSpRO) != 0;
    // The fallback takes the name's pattern before expansion, so both texts are filled in with the
    // same numbers. It also keeps a null pointer away from ExpandSpBusPattern, which reads its
    // pattern at once.
    const char* description = row.Description ? row.Description : row.Name;
    // A plain parameter has no element index, so -1 goes into the patterns, and an {i} in its name
    // would come out as "-1".
    if (row.First < 0) {
        dictionary.AddParam(param, ExpandSpBusPattern(row.Name, param, -1, n),
                            ExpandSpBusPattern(description, param, -1, n), readOnly, type, TypeOf(row.Flags));
        return;
    }
    // Both ends are included: Elements(13, 0, 99, ...) adds 100 entries, and Element(), with First
    // equal to Last, adds one. A range whose Last is below its First adds nothing.
    for (int32_t index = row.First; index <= row.Last; ++index)
        dictionary.AddSubParam(param, index, ExpandSpBusPattern(row.Name, param, index, n),
                               ExpandSpBusPattern(description, param, index, n), readOnly, type, TypeOf(row.Flags));
}

// Walks a table in row order and unrolls its loops. Rows outside a loop get the caller's n, while
// rows inside one get the pass instead, so a loop in a shared table counts from its own start and
// does not add the outer pass.
void AddRows(TSpBusDictionary& dictionary, TSpChannelType type, std::span<const TSpBusRow> rows, int32_t n)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const TSpBusRow& row = rows[i];
        // A positive LoopRows marks a row that only controls the ones after it and adds no entry
        // itself. A marker among the repeated rows would go to AddRow as an ordinary row, so a
        // loop can contain another only through a shared table.
        if (row.LoopRows <= 0) {
            AddRow(dictionary, type, row, n);
            continue;
        }
        // Limits the loop to the rows left after the marker, so that rows[i + j] stays inside the
        // table. With 10 rows and a marker at i = 7, at most 2 rows repeat.
        const size_t count = std::min<size_t>(static_cast<size_t>(row.LoopRows), rows.size() - i - 1);
        // The pass is the outer loop, so a parameter is followed by its own elements before the
        // next number starts. Loop(1, 4, 4) over Plain(40) and elements 0 to 2 adds 41, its three
        // elements, then 42 and its three, up to 44.
        for (int32_t pass = row.Param; pass <= row.LoopTo; ++pass)
            for (size_t j = 1; j <= count; ++j)
                AddRow(dictionary, type, rows[i + j], pass);
        // The repeated rows are already added, so they are skipped, and the for loop's own step
        // moves past the marker. Without this they would be added once more with the caller's n.
        // They are skipped even when LoopTo is below Param and no pass ran.
        i += count;
    }
}

} // namespace

// Scans the pattern once from left to right and does not look again at text it has put in. With
// param 43, index 2 and n 3, "{p3}н02(У{n})" becomes "043н02(У3)". The pattern must not be null;
// an empty one gives an empty string.
std::string ExpandSpBusPattern(const char* pattern, int32_t param, int32_t index, int32_t n)
{
    // The closing brace is part of each field, so "{p}" cannot match the start of "{p3}" and the
    // order of the entries does not matter. A new field needs an entry here, and a new source of
    // values also needs a case in the choice of value below.
    static constexpr struct {
        const char* Field;
        int Value; // 0 param, 1 index, 2 n
        int Width;
    } kFields[] = {{"{p3}", 0, 3}, {"{p}", 0, 0}, {"{i2}", 1, 2}, {"{i}", 1, 0}, {"{n}", 2, 0}};
    std::string text;
    for (const char* at = pattern; *at;) {
        bool replaced = false;
        for (const auto& field : kFields) {
            const size_t length = std::strlen(field.Field);
            // strncmp stops at the terminator, so a pattern that ends in the middle of a field,
            // such as "{p", is compared without reading past its end.
            if (std::strncmp(at, field.Field, length) != 0)
                continue;
            const int32_t value = field.Value == 0 ? param : field.Value == 1 ? index : n;
            text += Padded(value, field.Width);
            at += length;
            replaced = true;
            break;
        }
        // Whatever is not a field is copied byte by byte, including Cyrillic text and braces
        // around an unknown name: "{x}" stays "{x}".
        if (!replaced)
            text += *at++;
    }
    return text;
}

// Builds a fresh dictionary on each call, from the catalogue alone.
TSpBusDictionary BuildSpBusDictionary(const TSpBusCatalogue& catalogue)
{
    TSpBusDictionary dictionary;
    // Channel types are registered before any parameter is added, so the types that the rows refer
    // to are already there if the catalogue lists them.
    for (const TSpBusChannelKind& kind : catalogue.Channels)
        dictionary.AddChannelType(kind.Caption, kind.ChannelType, kind.ChannelsCount);
    // Sections start with n = 0, so rows outside a loop keep the number they are written with.
    for (const TSpBusSection& section : catalogue.Sections)
        AddRows(dictionary, section.ChannelType, section.Rows, 0);
    return dictionary;
}

} // namespace quarn
