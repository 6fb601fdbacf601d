#pragma once
// The CSV text of the program's exports: fields separated by ";", records
// ended by CR LF. A field holding ";", a quote or a line break is written
// in quotes with its quotes doubled; the reader takes quoted and unquoted
// fields alike, so older files without quoting stay readable.
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The field as written: quoted only when it must be.
std::string CsvField(std::string_view text);
// The fields joined by ";", each through CsvField, without a line end.
std::string CsvLine(const std::vector<std::string>& fields);

// Reads records from a whole text. Lines end in LF or CR LF (a CR alone
// ends a line too); a quoted field may span line breaks. A quote that is
// never closed takes the rest of the text.
class TCsvReader {
public:
    explicit TCsvReader(std::string text) : FText(std::move(text)) {}
    // The next record's fields (an empty line gives one empty field);
    // false at the end of the text.
    bool ReadRecord(std::vector<std::string>& fields);

private:
    std::string FText;
    size_t FPos = 0;
};

} // namespace quarn
