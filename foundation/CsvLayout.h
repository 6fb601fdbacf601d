#pragma once
// Whether a CSV file of a device's settings is the device kind's own. A file
// is read in sections: a line whose first field is a section word
// ("groups", "blocks", "tags"), then the section's header of column names,
// then its rows. A file fits a kind when it holds at least one section the
// kind has, and each header of such a section names the kind's key columns
// and no column the kind does not read. Sections the kind has not are
// skipped, as its reader skips them. Empty column names (a spreadsheet pads
// short lines) are ignored.
//
// An import checks this before it changes anything: another kind's file
// would otherwise replace the device's tags with default ones.
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct TCsvSectionLayout {
    std::string Name;                 // the section word
    std::vector<std::string> Columns; // every column the kind reads there
    std::vector<std::string> Keys;    // the columns its header must hold
};

using TCsvLayout = std::vector<TCsvSectionLayout>;

// The section words of every kind's files.
bool IsCsvSectionWord(std::string_view field);

// The header "a;b;c" as its column names.
std::vector<std::string> CsvColumns(std::string_view header);

// "" when Text fits Layout; else why not, in the user's words (missing and
// unknown columns named, sections joined by "; ").
std::string CsvLayoutMismatch(std::string_view text, const TCsvLayout& layout);

// The refusal of FileName for Reason, for the log and the box.
std::string CsvLayoutRefusal(const std::string& fileName, const std::string& reason);

} // namespace quarn
