/*
 * Checks the section headers of a settings CSV against the columns a device kind reads, and words
 * the refusal when they do not fit. CsvLayoutMismatch walks the records, picks out the section
 * words and compares the header after each with the matching layout entry. Data rows are passed
 * over without a check. The messages are capped in names, name length and problems, since the
 * file's content is not under the program's control.
 */
#include "foundation/CsvLayout.h"

#include "foundation/CsvText.h"

#include <algorithm>

namespace quarn {

namespace {

// The names a message lists: a file may hold any number of any length.
constexpr size_t kListedNames = 8;
// Counted in bytes, not characters.
constexpr size_t kListedNameBytes = 40;
constexpr size_t kListedProblems = 4;

bool Holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Cut(const std::string& name)
{
    if (name.size() <= kListedNameBytes)
        return name;
    // The name is longer than the limit, so name[end] exists. If a two-byte character starts at
    // byte 39, byte 40 is its continuation and the cut moves back to 39.
    size_t end = kListedNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end; // not inside a character
    return name.substr(0, end) + "…";
}

std::string Listed(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size() && i < kListedNames; ++i)
        text += (i ? ", " : "") + Cut(names[i]);
    // Ten names give the first eight and then a count of 2.
    if (names.size() > kListedNames)
        text += " и ещё " + std::to_string(names.size() - kListedNames);
    return text;
}

// What is wrong with one section's header; "" when nothing.
std::string HeaderMismatch(const TCsvSectionLayout& section, const std::vector<std::string>& header)
{
    std::vector<std::string> missing;
    for (const std::string& key : section.Keys)
        if (!Holds(header, key))
            missing.push_back(key);
    std::vector<std::string> unknown;
    // An unknown column that occurs several times is listed once.
    for (const std::string& column : header)
        if (!column.empty() && !Holds(section.Columns, column) && !Holds(unknown, column))
            unknown.push_back(column);
    std::string text;
    if (!missing.empty())
        text += "нет столбцов " + Listed(missing);
    if (!unknown.empty())
        text += (text.empty() ? "" : ", ") + std::string("неизвестные столбцы ") + Listed(unknown);
    return text.empty() ? text : "в разделе \"" + section.Name + "\" " + text;
}

} // namespace

bool IsCsvSectionWord(std::string_view field) { return field == "groups" || field == "blocks" || field == "tags"; }

std::vector<std::string> CsvColumns(std::string_view header)
{
    // An empty part counts as a column: "a;;b" gives three names and an empty header gives one
    // empty name. Quotes have no meaning here.
    std::vector<std::string> columns;
    size_t start = 0;
    for (;;) {
        const size_t end = header.find(kCsvSeparator, start);
        columns.emplace_back(header.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return columns;
        start = end + 1;
    }
}

std::string CsvLayoutMismatch(std::string_view text, const TCsvLayout& layout)
{
    TCsvReader reader(text);
    std::vector<std::string> fields;
    std::vector<std::string> header;
    std::vector<std::string> problems;
    bool ownSection = false;
    while (reader.ReadRecord(fields)) {
        // ReadRecord gives at least one field whenever it returns true, so fields[0] exists even
        // for a blank line.
        if (!IsCsvSectionWord(fields[0]))
            continue;
        // A section word on the last line has no header; the empty one then reports all the key
        // columns as missing.
        if (!reader.ReadRecord(header))
            header.clear();
        // Another kind's section ("blocks" for a kind without blocks) is
        // skipped by the readers: the kind's own sections decide.
        const auto own = std::find_if(layout.begin(), layout.end(),
                                      [&](const TCsvSectionLayout& section) { return section.Name == fields[0]; });
        if (own == layout.end())
            continue;
        ownSection = true;
        const std::string problem = HeaderMismatch(*own, header);
        // Repeated problems are kept once. The test lets in a fifth entry, one over the limit,
        // which is not printed but tells the code below to add the ellipsis.
        if (!problem.empty() && !Holds(problems, problem) && problems.size() <= kListedProblems)
            problems.push_back(problem);
    }
    if (!ownSection) {
        std::vector<std::string> names;
        for (const TCsvSectionLayout& section : layout)
            names.push_back(section.Name);
        return "в файле нет разделов настроек устройства (" + Listed(names) + ")";
    }
    std::string reason;
    for (size_t i = 0; i < problems.size() && i < kListedProblems; ++i)
        reason += (i ? "; " : "") + problems[i];
    if (problems.size() > kListedProblems)
        reason += "; …";
    return reason;
}

std::string CsvLayoutRefusal(const std::string& fileName, const std::string& reason)
{
    return "Файл " + fileName + " не подходит для этого устройства: " + reason +
           ".\n\rНастройки устройства не изменены.";
}

} // namespace quarn
