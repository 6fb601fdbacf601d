#pragma once
// CSV text as the program writes and reads it: fields separated by ";",
// records ended by CR LF. A field holding ";", a quote or a line break is
// written in quotes with its quotes doubled; the reader takes quoted and
// unquoted fields alike, so files written by hand or by older versions
// (never quoted) read as before.
#include "platform/Exception.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

constexpr char kCsvSeparator = ';';

// The field as it goes into a record: quoted only when it must be.
std::string CsvQuoteField(std::string_view field);
// The fields joined by ";", without the line end.
std::string CsvJoinFields(const std::vector<std::string>& fields);

// Splits a text into records. Line ends are CR LF, LF or a lone CR; a
// quoted field may span lines. An unquoted field is taken as it stands
// (quotes inside it included); text after a closing quote is appended to
// the field; a quote left open runs to the end of the text.
// An import that took what it could and left out rows it could not read;
// the rows are in the log.
class ECsvImportIncomplete : public Exception {
public:
    using Exception::Exception;
};

// A CSV file's bytes as text. The program writes the ANSI code page; a
// spreadsheet's "CSV UTF-8" starts with the UTF-8 byte-order mark and is
// read as UTF-8. Without the mark the bytes are ANSI: guessing from the
// bytes alone could read an ANSI file as something else.
std::string CsvFileText(std::string_view bytes);

class TCsvReader {
public:
    // The text is not copied: it must outlive the reader.
    explicit TCsvReader(std::string_view text) : FText(text) {}
    TCsvReader(std::string&&) = delete;

    // The next record's fields (an empty line gives one empty field);
    // false once the text is used up.
    bool ReadRecord(std::vector<std::string>& fields);

private:
    std::string_view FText;
    size_t FPos = 0;
};

} // namespace quarn
