// Every SPBus model's dictionary, row by row, as a golden file per model:
// channel types and counts, then each plain and element row in order with
// all it carries. Stored configurations name these rows, so a catalogue may
// be rewritten in any form but must give the same rows. To write new golden
// files, run with QUARN_WRITE_GOLDEN=1 and review the difference.
//
// A run of three or more elements of one number whose texts differ only by
// the index is one line "number/first..last", its texts with {i2} for the
// index padded to two digits and {i} for it plain; every row of the run was
// checked to give back its texts exactly, so the file stays a full record.
#include "drivers/spbus/SPT961_1.h"
#include "drivers/spbus/SpBusModels.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace quarn::test {
namespace {

struct TModel {
    const char* File;
    const TSpBusDictionary& (*Dictionary)();
};

const TModel kModels[] = {
    {"spt961_1", &TSPT961_1::SharedDictionary},   {"spg761", &TSPG761::SharedDictionary},
    {"spg761_1", &TSPG761_1::SharedDictionary},   {"spg762", &TSPG762::SharedDictionary},
    {"spg762_1", &TSPG762_1::SharedDictionary},   {"spg763", &TSPG763::SharedDictionary},
    {"spg763_1", &TSPG763_1::SharedDictionary},   {"spt961", &TSPT961::SharedDictionary},
    {"spt961m", &TSPT961M::SharedDictionary},     {"spt961_1m", &TSPT961_1M::SharedDictionary},
    {"spt962", &TSPT962::SharedDictionary},
};

const char* TypeName(TSpChannelType type)
{
    static const char* const kNames[] = {"system", "add", "main", "pipe", "consumer", "reg"};
    return type < std::size(kNames) ? kNames[type] : "?";
}

const char* ValueTypeName(VARTYPE type)
{
    return type == VT_R8 ? "R8" : type == VT_I4 ? "I4" : type == VT_BSTR ? "S" : "?";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every "from" that stands apart from other digits replaced by "to".
std::string ReplaceNumber(const std::string& text, const std::string& from, const std::string& to)
{
    std::string result;
    size_t at = 0;
    for (size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
        const bool apart = (found == 0 || !IsDigit(text[found - 1])) &&
                           (found + from.size() == text.size() || !IsDigit(text[found + from.size()]));
        result += text.substr(at, found - at) + (apart ? to : from);
    }
    return result + text.substr(at);
}

std::string Padded(int index) { return (index < 10 ? "0" : "") + std::to_string(index); }

std::string IndexToFields(const std::string& text, int index)
{
    return ReplaceNumber(ReplaceNumber(text, Padded(index), "{i2}"), std::to_string(index), "{i}");
}

std::string FieldsToIndex(const std::string& text, int index)
{
    return ReplaceNumber(ReplaceNumber(text, "{i}", std::to_string(index)), "{i2}", Padded(index));
}

// Number[/index or /first..last], channel type, access, value type, then the
// name and, where it differs, the description, quoted so that blanks show.
void Write(std::ostream& out, const TSpBusParam& row, int last, const std::string& name,
           const std::string& description)
{
    out << row.Param;
    if (row.ParamIndex >= 0)
        out << '/' << row.ParamIndex;
    if (last != row.ParamIndex)
        out << ".." << last;
    out << ' ' << TypeName(row.ChannelType) << ' ' << (row.ReadOnly ? "ro" : "rw") << ' ' << ValueTypeName(row.vType)
        << " \"" << name << '"';
    if (description != name)
        out << " \"" << description << '"';
    out << '\n';
}

void WriteElements(std::ostream& out, const std::vector<std::unique_ptr<TSpBusParam>>& rows)
{
    for (size_t first = 0; first < rows.size();) {
        const TSpBusParam& head = *rows[first];
        const std::string name = IndexToFields(head.Name, head.ParamIndex);
        const std::string description = IndexToFields(head.Description, head.ParamIndex);
        size_t end = first + 1;
        for (; end < rows.size(); ++end) {
            const TSpBusParam& row = *rows[end];
            const int index = head.ParamIndex + static_cast<int>(end - first);
            if (row.Param != head.Param || row.ParamIndex != index || row.ChannelType != head.ChannelType ||
                row.ReadOnly != head.ReadOnly || row.vType != head.vType || FieldsToIndex(name, index) != row.Name ||
                FieldsToIndex(description, index) != row.Description)
                break;
        }
        if (end - first < 3) {
            for (; first < end; ++first)
                Write(out, *rows[first], rows[first]->ParamIndex, rows[first]->Name, rows[first]->Description);
            continue;
        }
        Write(out, head, rows[end - 1]->ParamIndex, name, description);
        first = end;
    }
}

std::string Dump(const TSpBusDictionary& dictionary)
{
    std::ostringstream out;
    for (const TSpBusChannelCaption& channel : dictionary.ChannelsList())
        out << "channel " << TypeName(channel.ChannelType) << ' ' << dictionary.GetChannelsCount(channel.ChannelType)
            << " \"" << channel.Caption << "\"\n";
    out << "-- plain rows\n";
    for (const auto& row : dictionary.Params())
        Write(out, *row, row->ParamIndex, row->Name, row->Description);
    out << "-- element rows\n";
    WriteElements(out, dictionary.SubParams());
    return out.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class SpBusCatalogueGoldenTest : public ::testing::TestWithParam<TModel> {};

void PrintTo(const TModel& model, std::ostream* out) { *out << model.File; }

} // namespace

TEST_P(SpBusCatalogueGoldenTest, EveryRowIsAsTheGoldenFileSays)
{
    const TModel& model = GetParam();
    const std::string golden = std::string(QUARN_GOLDEN_DIR) + "/" + model.File + ".txt";
    const std::string now = Dump(model.Dictionary());
    if (std::getenv("QUARN_WRITE_GOLDEN"))
        WriteFile(golden, now);
    const std::vector<std::string> expected = Lines(ReadFile(golden));
    const std::vector<std::string> actual = Lines(now);
    ASSERT_FALSE(expected.empty()) << "no golden file " << golden;
    // The first few lines that differ, not the whole file.
    int shown = 0;
    for (size_t i = 0; i < std::max(expected.size(), actual.size()) && shown < 5; ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(no line)";
        const std::string got = i < actual.size() ? actual[i] : "(no line)";
        if (want != got) {
            ADD_FAILURE() << golden << ":" << i + 1 << "\n  golden: " << want << "\n  now:    " << got;
            ++shown;
        }
    }
    EXPECT_EQ(actual.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(AllModels, SpBusCatalogueGoldenTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<TModel>& info) { return std::string(info.param.File); });

} // namespace quarn::test
