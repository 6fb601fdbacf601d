// Every SPBus model as the program makes it: its kind, texts, channel types
// and the counts and odd rows of its catalogue, which stored configurations
// name row by row.
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "drivers/spbus/SPT961_1.h"
#include "drivers/spbus/SpBusModels.h"
#include "drivers/spbus/SpBusParamTag.h"
#include "engine/DeviceFactory.h"
#include "engine/Group.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace quarn {

namespace {

// Channel type (as a number, to print well) to its plain and element rows.
using TSplit = std::map<int, std::pair<int, int>>;

// One row of the expected catalogue. The parameterised tests below compare it with the device the
// factory makes for TypeString, so a change to a model's rows has to be matched here.
struct TModelCase {
    TDeviceType Type;
    const char* TypeString;
    const char* TypeText;
    std::vector<std::string> Captions;
    std::map<TSpChannelType, int> Channels; // numbered channels; the rest have none
    // Totals of the plain and element rows. They must equal the sums over Split: for spt961_1 the
    // plain rows are 51 + 6 + 11 + 43 = 111 and the elements 783 + 31 + 12 + 91 = 917.
    int Plain, Elements;
    // A type with no rows at all must be left out, since the counted map gets no entry for it; a
    // type with plain rows only is written as {8, 0}.
    TSplit Split; // by the channel type each row carries
    // Rows whose names show another number or element index than their own:
    // "param" for a plain row, "param/index" for an element.
    std::vector<std::string> NamedOtherwise;
};

// Set points 131-140: element 2 named as element 01.
std::vector<std::string> PipeSetPointsNamedAs01()
{
    // Gives "131/2" to "140/2", the ten rows whose index is 2 while their names end in 01.
    std::vector<std::string> rows;
    for (int param = 131; param <= 140; ++param)
        rows.push_back(std::to_string(param) + "/2");
    return rows;
}

// The first list is taken by value and extended, so the shared quirk lists passed in stay
// unchanged.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kSystemConsumerPipe = {"Системный канал", "Потребитель", "Трубопровод"};
const std::vector<std::string> kSystemAddConsumerPipe = {"Системный канал", "Дополнительный канал", "Потребитель",
                                                         "Трубопровод"};
// Not a duplicate of the four captions spt961_1 spells out: here the additional channels are
// captioned in the plural, and captions are compared as exact text.
const std::vector<std::string> kHeatFour = {"Системный канал", "Дополнительные каналы", "Магистраль", "Трубопровод"};

std::vector<TModelCase> Models()
{
    // Shared by the three modified СПГ models. Two of them add "149/10", because their row 149/10
    // is named 1149н10 and so shows the number 1149.
    const auto spg1Quirks = Join({"107/1", "115/2", "115/3", "126/1", "126/2"}, PipeSetPointsNamedAs01());
    const auto spt1MQuirks =
        Join({"99/1", "115/2", "115/3", "125/1", "125/3", "125/4", "125/5", "125/6", "125/7"}, PipeSetPointsNamedAs01());
    // The Channels column and the row split answer different questions. A modified СПГ model has
    // rows carrying spMain but no spMain channels, so spMain stands in its split and is missing
    // from its channel counts.
    return {
        {dtSPT961_1, "spt961_1", "СПТ 961 мод. 1,2",
         {"Системный канал", "Дополнительный канал", "Магистраль", "Трубопровод"},
         {{spAdd, 16}, {spMain, 6}, {spPipe, 12}}, 111, 917,
         {{spSystem, {51, 783}}, {spAdd, {6, 31}}, {spMain, {11, 12}}, {spPipe, {43, 91}}},
         Join({"-2", "115/2", "115/3", "125/1", "125/3", "125/4", "125/5", "125/6", "125/7"},
              PipeSetPointsNamedAs01())},
        {dtSPG761, "spg761", "СПГ 761", kSystemConsumerPipe, {{spConsumer, 2}, {spPipe, 3}}, 104, 1001,
         {{spSystem, {39, 831}}, {spConsumer, {8, 0}}, {spPipe, {57, 170}}}, {}},
        // The set points 311-314 the consumer rows add carry the main line.
        {dtSPG761_1, "spg761_1", "СПГ 761 мод. 1,2", kSystemAddConsumerPipe,
         {{spAdd, 16}, {spConsumer, 6}, {spPipe, 12}}, 111, 941,
         {{spSystem, {44, 783}}, {spAdd, {6, 31}}, {spConsumer, {8, 0}}, {spMain, {4, 12}}, {spPipe, {49, 115}}},
         Join(spg1Quirks, {"149/10"})},
        // The elements of 303 and 304 carry the pipe, their plain rows the consumer.
        {dtSPG762, "spg762", "СПГ 762", kSystemConsumerPipe, {{spConsumer, 2}, {spPipe, 3}}, 101, 997,
         {{spSystem, {40, 832}}, {spConsumer, {9, 0}}, {spPipe, {52, 165}}},
         {"28/1", "125/0", "125/1", "125/2", "125/3", "125/4", "125/5", "149/1", "149/2", "149/3", "149/4", "149/5",
          "149/6", "149/7", "149/8", "149/9"}},
        {dtSPG762_1, "spg762_1", "СПГ 762 мод. 1,2", kSystemAddConsumerPipe,
         {{spAdd, 16}, {spConsumer, 6}, {spPipe, 12}}, 107, 939,
         {{spSystem, {44, 783}}, {spAdd, {6, 31}}, {spConsumer, {6, 0}}, {spMain, {4, 12}}, {spPipe, {47, 113}}},
         spg1Quirks},
        {dtSPG763, "spg763", "СПГ 763", kSystemConsumerPipe, {{spConsumer, 2}, {spPipe, 3}}, 102, 968,
         {{spSystem, {39, 827}}, {spConsumer, {8, 0}}, {spPipe, {55, 141}}}, {}},
        {dtSPG763_1, "spg763_1", "СПГ 763 мод. 1,2", kSystemAddConsumerPipe,
         {{spAdd, 16}, {spConsumer, 6}, {spPipe, 12}}, 111, 952,
         {{spSystem, {44, 783}}, {spAdd, {6, 31}}, {spConsumer, {8, 0}}, {spMain, {4, 12}}, {spPipe, {49, 126}}},
         Join(spg1Quirks, {"149/10"})},
        {dtSPT961, "spt961", "СПТ 961", {"Системный канал", "Магистраль", "Трубопровод"}, {{spMain, 2}, {spPipe, 5}},
         94, 950, {{spSystem, {41, 832}}, {spMain, {11, 12}}, {spPipe, {42, 106}}}, {"41", "130/2", "131/2"}},
        {dtSPT961M, "spt961m", "СПТ 961М",
         {"Системный канал", "Дополнительные каналы", "Магистраль", "Регулятор", "Трубопровод"},
         {{spAdd, 13}, {spMain, 3}, {spReg, 4}, {spPipe, 6}}, 118, 1091,
         {{spSystem, {54, 942}}, {spAdd, {3, 24}}, {spMain, {11, 12}}, {spReg, {10, 25}}, {spPipe, {40, 88}}},
         Join({"523", "115/3"}, PipeSetPointsNamedAs01())},
        {dtSPT961_1M, "spt961_1m", "СПТ961, мод 1М/2М", kHeatFour, {{spAdd, 16}, {spMain, 6}, {spPipe, 12}}, 114, 1125,
         {{spSystem, {52, 981}}, {spAdd, {6, 31}}, {spMain, {11, 12}}, {spPipe, {45, 101}}},
         Join({"50", "51"}, spt1MQuirks)},
        {dtSPT962, "spt962", "СПТ962", kHeatFour, {{spAdd, 16}, {spMain, 6}, {spPipe, 12}}, 111, 1091,
         {{spSystem, {50, 949}}, {spAdd, {6, 31}}, {spMain, {11, 12}}, {spPipe, {44, 99}}}, Join({"50"}, spt1MQuirks)},
    };
}

// Reads the number a row's name shows ("149" of "149н10(Ps)") and, for an
// element, the index after "н" or "нн"; false when the name shows none.
bool NumberInName(const std::string& name, int& number, int& index)
{
    // Traced on "149н10(Ps)": the digits give number 149, "н" is skipped and the next two digits
    // give index 10. "040(TхвК)" gives 40 and index -1, as no "н" follows the digits.
    size_t at = 0;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])))
        ++at;
    if (at == 0)
        return false;
    // Leading zeros fall away, so "028" is 28. The result is never negative, which is why a row
    // numbered -2 has to be listed in NamedOtherwise whatever its name.
    number = std::stoi(name.substr(0, at));
    index = -1;
    const std::string n = "н";
    // The letter is compared as a string and skipped by its byte length, since a Cyrillic letter
    // takes more than one byte in UTF-8. If the digits end the name, compare gets a position equal
    // to the size, which is allowed and simply does not match.
    if (name.compare(at, n.size(), n) != 0)
        return true;
    at += n.size();
    if (name.compare(at, n.size(), n) == 0)
        at += n.size();
    // An index is shown as two digits; with fewer the name counts as showing none. The size test
    // comes first and keeps both character reads inside the string.
    if (at + 2 > name.size() || !std::isdigit(static_cast<unsigned char>(name[at])) ||
        !std::isdigit(static_cast<unsigned char>(name[at + 1])))
        return false;
    index = std::stoi(name.substr(at, 2));
    return true;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// TModelCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TModelCase& model, std::ostream* out) { *out << model.TypeString; }

class SpBusModelTest : public ::testing::TestWithParam<TModelCase> {
protected:
    // Runs once before the first test of the suite. The plain tests further down register the
    // driver themselves because they may be run alone, so a full run registers it more than once.
    static void SetUpTestSuite() { RegisterSpBusDriver(); }

    // Gives null both when the factory makes nothing and when it makes a device of another class,
    // so callers need one check only.
    std::unique_ptr<TSpBusDevice> Make() const
    {
        std::unique_ptr<TDevice> made = CreateDevice(GetParam().TypeString);
        auto* device = dynamic_cast<TSpBusDevice*>(made.get());
        // Ownership moves only after the cast has succeeded. On a failed cast the original pointer
        // keeps the device and deletes it on return.
        if (device)
            made.release();
        return std::unique_ptr<TSpBusDevice>(device);
    }
};

} // namespace

TEST_P(SpBusModelTest, KindTextsAndChannelTypes)
{
    const TModelCase& model = GetParam();
    const auto device = Make();
    ASSERT_NE(device, nullptr) << model.TypeString << " is not made by the device factory";
    EXPECT_EQ(device->DeviceType(), model.Type);
    EXPECT_EQ(GetDeviceTypeString(model.Type), model.TypeString);
    EXPECT_EQ(device->GetDeviceTypeString(), model.TypeText);
    EXPECT_EQ(device->CloneSelf()->DeviceType(), model.Type);

    std::vector<std::string> captions;
    for (const auto& caption : device->Dictionary().ChannelsList()) {
        captions.push_back(caption.Caption);
        // The system channel is exempt because it has no numbered channels: the loop below expects
        // a count of 0 for it in each model.
        if (caption.ChannelType != spSystem)
            EXPECT_GT(device->GetChannelsCount(caption.ChannelType), 0) << "an offered type has channels";
    }
    // Compared as a list, so the order in which the captions are offered matters as well as their
    // text.
    EXPECT_EQ(captions, model.Captions);
    // Types absent from the expected map are asked for too and must give 0, so a channel type
    // added to a model by mistake is noticed.
    for (TSpChannelType type : {spSystem, spAdd, spMain, spPipe, spConsumer, spReg}) {
        const auto found = model.Channels.find(type);
        EXPECT_EQ(device->GetChannelsCount(type), found == model.Channels.end() ? 0 : found->second) << int(type);
    }
}

TEST_P(SpBusModelTest, RowCountsByChannelType)
{
    const TModelCase& model = GetParam();
    const auto device = Make();
    ASSERT_NE(device, nullptr);
    const TSpBusDictionary& d = device->Dictionary();
    EXPECT_EQ(d.Params().size(), static_cast<size_t>(model.Plain));
    EXPECT_EQ(d.SubParams().size(), static_cast<size_t>(model.Elements));
    // Entries appear only as rows are met, so the comparison also fails on a row with a channel
    // type the model should not have.
    TSplit counted;
    for (const auto& row : d.Params())
        ++counted[row->ChannelType].first;
    for (const auto& row : d.SubParams())
        ++counted[row->ChannelType].second;
    EXPECT_EQ(counted, model.Split) << "channel type: (plain, element rows)";
}

// Catches a mistyped number or index: every name shows its own, but for the
// rows the instrument itself names otherwise.
TEST_P(SpBusModelTest, NamesShowTheirOwnNumbersButForTheKnownOnes)
{
    const auto device = Make();
    ASSERT_NE(device, nullptr);
    const TSpBusDictionary& d = device->Dictionary();
    std::vector<std::string> otherwise;
    // Filled by the first loop and read by the second, which requires a plain row with the same
    // number for each element. The loops cannot change places.
    std::set<int32_t> plain;
    for (const auto& row : d.Params()) {
        plain.insert(row->Param);
        int number = 0, index = 0;
        // A plain row must show no index at all; a name such as "099н01" on a plain row would put
        // it on the list.
        if (!NumberInName(row->Name, number, index) || number != row->Param || index != -1)
            otherwise.push_back(std::to_string(row->Param));
        EXPECT_FALSE(row->Description.empty()) << row->Name;
    }
    for (const auto& row : d.SubParams()) {
        EXPECT_TRUE(plain.count(row->Param)) << row->Name << " has no plain row";
        int number = 0, index = 0;
        // Element 2 of 131 shows index 1 in its name, so it is noted as "131/2". A name without a
        // readable index is noted in the same way.
        if (!NumberInName(row->Name, number, index) || number != row->Param || index != row->ParamIndex)
            otherwise.push_back(std::to_string(row->Param) + "/" + std::to_string(row->ParamIndex));
        EXPECT_FALSE(row->Description.empty()) << row->Name;
    }
    // Both lists are sorted as text, so the order in the table above is free. They are compared as
    // vectors and not as sets, so a pair noted twice must be expected twice.
    std::vector<std::string> expected = GetParam().NamedOtherwise;
    std::sort(otherwise.begin(), otherwise.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(otherwise, expected);
}

TEST_P(SpBusModelTest, OneDictionaryForEveryDeviceOfTheModel)
{
    const auto first = Make();
    const auto second = Make();
    ASSERT_NE(first, nullptr);
    // Compares addresses and not contents: equal copies held by separate devices would fail.
    EXPECT_EQ(&first->Dictionary(), &second->Dictionary());
}

// The factory name serves as the test's suffix because googletest accepts only letters, digits and
// underscores there, which rules out the Cyrillic display text.
INSTANTIATE_TEST_SUITE_P(AllModels, SpBusModelTest, ::testing::ValuesIn(Models()),
                         [](const auto& info) { return std::string(info.param.TypeString); });

namespace {

// The default branch serves dtSPT961_1. A new model must get a case of its own, or its checks
// would run against that dictionary.
const TSpBusDictionary& DictionaryOf(TDeviceType type)
{
    switch (type) {
    case dtSPG761: return TSPG761::SharedDictionary();
    case dtSPG761_1: return TSPG761_1::SharedDictionary();
    case dtSPG762: return TSPG762::SharedDictionary();
    case dtSPG762_1: return TSPG762_1::SharedDictionary();
    case dtSPG763: return TSPG763::SharedDictionary();
    case dtSPG763_1: return TSPG763_1::SharedDictionary();
    case dtSPT961: return TSPT961::SharedDictionary();
    case dtSPT961M: return TSPT961M::SharedDictionary();
    case dtSPT961_1M: return TSPT961_1M::SharedDictionary();
    case dtSPT962: return TSPT962::SharedDictionary();
    default: return TSPT961_1::SharedDictionary();
    }
}

} // namespace

TEST(SpBusModelQuirksTest, LookupsFindTheFirstRowAndNothingForGaps)
{
    // An Index of -1 sends the row to FindParam, any other value to FindSubParam.
    constexpr int kPlain = -1;
    const struct {
        TDeviceType Type;
        int32_t Param, Index;
        // Where the name is null the two columns after it are only filler: the loop checks that
        // the lookup gives null and goes on to the next row.
        const char* Name; // nullptr: no such row
        TSpChannelType ChannelType;
        VARTYPE vType;
    } cases[] = {
        {dtSPT961, 41, kPlain, "040(TхвК)", spSystem, VT_R8},
        {dtSPT961, 40, kPlain, nullptr, spSystem, VT_EMPTY},
        {dtSPT961, 54, 3, nullptr, spSystem, VT_EMPTY},
        {dtSPT961, 44, 34, "044н34(Nk34)", spSystem, VT_I4},
        {dtSPT961M, 523, kPlain, "523(Tви)", spReg, VT_R8},
        {dtSPT961M, 524, kPlain, nullptr, spSystem, VT_EMPTY},
        {dtSPT961M, 515, 3, nullptr, spSystem, VT_EMPTY},
        {dtSPT961M, 115, 3, "115н02(Огр3)", spPipe, VT_R8},
        {dtSPG762, 28, 1, "028н00(КСМ)", spSystem, VT_BSTR},
        {dtSPG762, 28, 0, nullptr, spSystem, VT_EMPTY},
        {dtSPG762, 303, 0, "303н00(У1вклQ/У1вклG)", spPipe, VT_BSTR},
        {dtSPG762, 304, kPlain, "304", spConsumer, VT_BSTR},
        {dtSPG762, 149, 3, "149н10(Roв)", spPipe, VT_R8},
        {dtSPG763, 28, kPlain, nullptr, spSystem, VT_EMPTY},
        {dtSPG763, 11, kPlain, "011(Nквит)", spSystem, VT_I4},
        {dtSPG763, 44, 14, "044н14", spSystem, VT_BSTR},
        {dtSPT961_1M, 99, 1, "099н01(ЗН)", spSystem, VT_BSTR},
        {dtSPT961_1M, 99, 2, nullptr, spSystem, VT_EMPTY},
        {dtSPT961_1M, 50, kPlain, "049(СкД)", spSystem, VT_BSTR},
        {dtSPT961_1M, 51, kPlain, "049(СкД)", spSystem, VT_BSTR},
        {dtSPT961_1M, 126, 1, "126н01(НзД2)", spPipe, VT_I4},
        {dtSPT962, 1, kPlain, "001(ЗащБД)", spSystem, VT_BSTR},
        {dtSPT962, 51, kPlain, "051(СпР)", spSystem, VT_BSTR},
        {dtSPT962, 5, kPlain, nullptr, spSystem, VT_EMPTY},
        {dtSPT962, 126, kPlain, nullptr, spSystem, VT_EMPTY},
        {dtSPT962, 351, kPlain, "351(w)", spMain, VT_R8},
        {dtSPG761_1, 149, 10, "1149н10(Ps)", spPipe, VT_R8},
        {dtSPG761_1, 149, 13, nullptr, spSystem, VT_EMPTY},
        {dtSPG761_1, 106, 0, "106н00(hк)", spPipe, VT_BSTR},
        {dtSPG763_1, 149, 10, "1149н10(Ps)", spPipe, VT_R8},
        {dtSPG763_1, 7, kPlain, "007(SGSM)", spSystem, VT_BSTR},
        {dtSPG763_1, 11, 0, "011н00(Nквит)", spSystem, VT_I4},
        {dtSPG762_1, 11, 0, "011н00(Nквит)", spSystem, VT_BSTR},
        {dtSPG762_1, 126, 0, nullptr, spSystem, VT_EMPTY},
        {dtSPG762_1, 312, 2, "312н02(У2)", spMain, VT_BSTR},
        {dtSPG761, 34, 2, nullptr, spSystem, VT_EMPTY},
        {dtSPG761, 109, 2, nullptr, spSystem, VT_EMPTY},
        {dtSPG761, 110, 2, nullptr, spSystem, VT_EMPTY},
        {dtSPG761, 111, 2, nullptr, spSystem, VT_EMPTY},
        {dtSPG761, 112, 2, nullptr, spSystem, VT_EMPTY},
        {dtSPG761, 113, 2, nullptr, spSystem, VT_EMPTY},
        {dtSPG761, 112, 7, "112н07(dР3ОТС)", spPipe, VT_R8},
        {dtSPG761, 11, 4, "011н04(Нзв4)", spSystem, VT_BSTR},
        {dtSPG761, 13, 99, nullptr, spSystem, VT_EMPTY},
    };
    for (const auto& c : cases) {
        const TSpBusDictionary& d = DictionaryOf(c.Type);
        // Where two rows share a number and index, the first one wins: spg762 has 028н00 and
        // 028н01 both at 28/1, and the lookup gives 028н00. Nothing sits at 28/0, although a name
        // shows 00.
        const TSpBusParam* row = c.Index == kPlain ? d.FindParam(c.Param) : d.FindSubParam(c.Param, c.Index);
        const std::string where = "kind " + std::to_string(int(c.Type)) + " " + std::to_string(c.Param) + "/" +
                                  std::to_string(c.Index);
        if (!c.Name) {
            EXPECT_EQ(row, nullptr) << where;
            continue;
        }
        // A missing row ends the whole test here, since the lines below read through the pointer.
        ASSERT_NE(row, nullptr) << where;
        EXPECT_EQ(row->Name, c.Name) << where;
        EXPECT_EQ(row->ChannelType, c.ChannelType) << where;
        EXPECT_EQ(row->vType, c.vType) << where;
    }
}

TEST(SpBusModelQuirksTest, ElementListsKeepEveryRowInOrder)
{
    const auto names = [](const std::vector<TSpBusParamItem>& items) {
        std::vector<std::string> list;
        for (const auto& item : items)
            list.push_back(item.Row->Name);
        return list;
    };
    // The list has nine entries although 28/1 occurs twice: unlike FindSubParam, it keeps doubled
    // rows, in catalogue order.
    const auto shifts = names(TSPG762::SharedDictionary().GetSubParamsList(28));
    ASSERT_EQ(shifts.size(), 9u);
    EXPECT_EQ(shifts.front(), "028н00(КСМ)");
    EXPECT_EQ(shifts[1], "028н01(СМ1Н)");
    // All four rows stand at index 0, as their names show. A lookup can reach only the first, so
    // the list is the way to the other three.
    EXPECT_EQ(names(TSPG762::SharedDictionary().GetSubParamsList(304)),
              (std::vector<std::string>{"304н00(У2вклQ/У2вклG)", "304н00(У2гQ/У2гG)", "304н00(У2Q/У2G)",
                                        "304н00(У2НЗН)"}));
    // The row named 099н02 has index 1, like the one before it, which is why FindSubParam(99, 2)
    // finds nothing while the list still shows three rows.
    EXPECT_EQ(names(TSPT961_1M::SharedDictionary().GetSubParamsList(99)),
              (std::vector<std::string>{"099н00(Тип)", "099н01(ЗН)", "099н02(ИМ)"}));
    // A number without elements gives an empty list.
    EXPECT_TRUE(TSPG763::SharedDictionary().GetSubParamsList(302).empty());
}

// Guards the descriptions against tidying: some hold two blanks in a row, as in "выходным  цепям",
// and one ends in a blank. The comparison is exact, so trimming or joining blanks anywhere on the
// way would fail.
TEST(SpBusModelQuirksTest, QuotedDescriptionsKeepTheirBlanks)
{
    const struct {
        TDeviceType Type;
        int32_t Param, Index;
        const char* Description;
    } cases[] = {
        {dtSPG761, 44, 3, "Назначение входных цепей прибора выходным  цепям датчиков, элемент 3"},
        {dtSPG762_1, 313, 1, "Значение ширины зоны гистерезиса для уставки "},
        {dtSPG762_1, 115, 3,
         "Нижний предел номинального диапазона измерений, соответствующий датчику  расхода или первому (основному) "
         "датчику перепада давления"},
        {dtSPG762, 149, 3, "Плотность влажного газа при рабочих  условиях"},
        {dtSPG762, 28, 8, "Время окончания рабочей смены №4"},
        {dtSPG763_1, 149, 10, "Давление водяного пара на линии насыщения"},
        {dtSPG763_1, 11, 2, "2-я строка заголовка печатаемой квитанции"},
        {dtSPG762_1, 11, 2, "2-я строка заголовка"},
        {dtSPT961, 44, 13, "Элемент зарезервирован для дальнейшего использования"},
        {dtSPT961_1M, 7, 15, "Список команд для обеспечения сбора статистики о работе GSM-модема по технологии GPRS 15"},
        {dtSPT961_1M, 51, 98, "Список параметров СкД, элемент 98"},
        {dtSPT962, 51, 0, "Список рассылки, элемент 0"},
        {dtSPT961M, 50, 7, "Список параметров Ср1, элемент 7"},
        {dtSPT961, 316, 0,
         "Признак назначение 2-й уставки по измеряемой разности массовых расходов в подающем и обратном трубопроводах"},
        {dtSPG761, 50, 99, "Список Ст2, элемент 99"},
    };
    for (const auto& c : cases) {
        const TSpBusParam* row = DictionaryOf(c.Type).FindSubParam(c.Param, c.Index);
        ASSERT_NE(row, nullptr) << c.Description;
        EXPECT_EQ(row->Description, c.Description);
    }
    // The plain row has the bare text, while element 0 of the same number adds ", элемент 0" to
    // it.
    EXPECT_EQ(TSPT962::SharedDictionary().FindParam(51)->Description, "Список рассылки");
}

// The main-line set points the consumer rows of the modified СПГ models add:
// no channel type of the model lists them, yet a stored tag finds its row.
TEST(SpBusModelQuirksTest, ConsumerSetPointsAreHiddenYetLoaded)
{
    for (TDeviceType type : {dtSPG761_1, dtSPG762_1, dtSPG763_1}) {
        const TSpBusDictionary& d = DictionaryOf(type);
        // The consumer list must leave out 311 to 314, as those rows carry spMain. The next check
        // finds them by that type: four plain rows, the 4 in each of these models' splits.
        for (const auto& item : d.GetParamsList(spConsumer))
            EXPECT_TRUE(item.Row->Param < 311 || item.Row->Param > 314) << item.Text;
        EXPECT_EQ(d.GetParamsList(spMain).size(), 4u);
        // With no caption for spMain, nothing built from the channel list offers these rows, even
        // though the dictionary holds them.
        for (const auto& caption : d.ChannelsList())
            EXPECT_NE(caption.ChannelType, spMain);
    }

    RegisterSpBusDriver();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<device name=\"SPG\"><groups><group name=\"A\" parent=\"\"/></groups><tags>"
                                "<tag name=\"SetPoint\" group=\"A\" type=\"8\" channel=\"1\" param=\"311\" pindex=\"2\"/>"
                                "<tag name=\"Flow\" group=\"A\" type=\"5\" channel=\"1\" param=\"348\" pindex=\"-1\"/>"
                                "<tag name=\"NoIndex\" group=\"A\" type=\"8\" param=\"13\"/>"
                                "</tags></device>"));
    auto device = CreateDevice("spg762_1");
    ASSERT_NE(device, nullptr);
    device->LoadSettings(doc.child("device"));
    // Has to stop the test on a wrong count, because the items are then fetched by position and
    // cast without a check.
    ASSERT_EQ(device->Tags().Count(), 3);
    const auto* setPoint = static_cast<const TSpBusParamTag*>(device->Tags().GetItem(0));
    // The expected channel type is that of the catalogue row: 311/2 gives spMain although the
    // model offers no such channel type. The set point is open to writing, while the flow at 348
    // is read-only.
    EXPECT_EQ(setPoint->ChannelType(), spMain);
    EXPECT_EQ(setPoint->AccessType(), atFull);
    const auto* flow = static_cast<const TSpBusParamTag*>(device->Tags().GetItem(1));
    EXPECT_EQ(flow->ChannelType(), spConsumer);
    EXPECT_EQ(flow->AccessType(), atRead);
    // The third tag has no pindex attribute and loads as element 0 of number 13, not as the plain
    // row, which would be -1.
    EXPECT_EQ(static_cast<const TSpBusParamTag*>(device->Tags().GetItem(2))->ParamIndex(), 0);
}

// Stored tags of rows a model lacks go; those of a doubled number or index
// take the first row.
TEST(SpBusModelQuirksTest, TheLoaderKeepsOnlyTagsOfTheModelsRows)
{
    RegisterSpBusDriver();
    const struct {
        const char* Type;
        const char* Tags;
        std::vector<std::string> Kept;
        // Pairs up with Kept by position; both follow the order of the tags in the XML.
        std::vector<TSpChannelType> ChannelTypes;
    } cases[] = {
        {"spt962",
         "<tag name=\"P5\" group=\"A\" param=\"5\" pindex=\"-1\"/><tag name=\"P6\" group=\"A\" param=\"6\" pindex=\"-1\"/>"
         "<tag name=\"P7\" group=\"A\" param=\"7\" pindex=\"3\"/><tag name=\"P126\" group=\"A\" param=\"126\" pindex=\"0\"/>"
         "<tag name=\"P1\" group=\"A\" param=\"1\" pindex=\"-1\"/><tag name=\"P99\" group=\"A\" param=\"99\" pindex=\"1\"/>",
         {"P1", "P99"},
         {spSystem, spSystem}},
        {"spg763",
         "<tag name=\"P28\" group=\"A\" param=\"28\" pindex=\"-1\"/><tag name=\"E28\" group=\"A\" param=\"28\" pindex=\"1\"/>"
         "<tag name=\"G\" group=\"A\" channel=\"2\" param=\"347\" pindex=\"-1\"/>",
         {"G"},
         {spConsumer}},
        {"spt961",
         "<tag name=\"P41\" group=\"A\" param=\"41\" pindex=\"-1\"/><tag name=\"P40\" group=\"A\" param=\"40\" pindex=\"-1\"/>",
         {"P41"},
         {spSystem}},
        {"spg762",
         "<tag name=\"E303\" group=\"A\" channel=\"1\" param=\"303\" pindex=\"0\"/>"
         "<tag name=\"P303\" group=\"A\" channel=\"1\" param=\"303\" pindex=\"-1\"/>",
         {"E303", "P303"},
         {spPipe, spConsumer}},
    };
    // The rows show that loading goes by number and index, not by name. In spt961 the tag for 41
    // stays and the one for 40 goes, although row 41 is the one named 040. In spg762 element 303/0
    // comes back as spPipe and the plain 303 as spConsumer, so each kind is looked up among its
    // own rows.
    for (const auto& c : cases) {
        pugi::xml_document doc;
        // The tags refer to group "A", so each document declares that group ahead of them.
        const std::string xml = std::string("<device name=\"D\"><groups><group name=\"A\" parent=\"\"/></groups><tags>") +
                                c.Tags + "</tags></device>";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        auto device = CreateDevice(c.Type);
        ASSERT_NE(device, nullptr) << c.Type;
        device->LoadSettings(doc.child("device"));
        std::vector<std::string> kept;
        std::vector<TSpChannelType> types;
        // Reads back what survived loading; a dropped tag leaves no gap, so positions run on over
        // the kept ones alone.
        for (int i = 0; i < device->Tags().Count(); ++i) {
            const auto* tag = static_cast<const TSpBusParamTag*>(device->Tags().GetItem(i));
            kept.emplace_back(tag->Name());
            types.push_back(tag->ChannelType());
        }
        EXPECT_EQ(kept, c.Kept) << c.Type;
        EXPECT_EQ(types, c.ChannelTypes) << c.Type;
    }
}

} // namespace quarn
