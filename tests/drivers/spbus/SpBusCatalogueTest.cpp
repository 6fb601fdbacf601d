// The catalogue form and the СПТ 961 мод. 1,2 dictionary built from it.
#include "drivers/spbus/SPT961_1.h"
#include "drivers/spbus/SpBusCatalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quarn {

namespace {

const TSpBusDictionary& Dictionary() { return TSPT961_1::SharedDictionary(); }

} // namespace

// The number after a field letter is a width padded with zeros: {p3} turns 41 into 041 while {p}
// leaves 131 as it is, and {i2} turns index 7 into 07 but {i} into 7. The last row shows that a
// brace which is never closed is plain text and not an error.
TEST(SpBusCatalogueTest, PatternFields)
{
    const struct {
        const char* Pattern;
        int32_t Param, Index, N;
        const char* Text;
    } cases[] = {
        {"{p3}н00(У{n}вкл)", 41, 0, 1, "041н00(У1вкл)"},
        {"{p}н01(У{n})", 131, 2, 1, "131н01(У1)"},
        {"038н{i2}(Адр{i})", 38, 7, 0, "038н07(Адр7)"},
        {"{p3}нн{i2}", 49, 98, 0, "049нн98"},
        {"без полей {", 1, 1, 1, "без полей {"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandSpBusPattern(c.Pattern, c.Param, c.Index, c.N), c.Text) << c.Pattern;
}

// A loop adds its pass number to the parameter number of the rows it repeats. With passes n = 1
// and 2 over rows numbered 10, the results are 11 and 12, and the elements of one pass come before
// those of the next. {p} prints the number after the addition and {n} the pass.
TEST(SpBusCatalogueTest, LoopsRepeatTheirRowsInOrderAndLookupsFindTheFirstRow)
{
    // The rows after the loop use number 11 and element 11/0 again, so two rows compete in the
    // lookups below. They give no description, and the name then stands in for it.
    constexpr TSpBusRow rows[] = {
        Loop(1, 2, 2),
        Plain(10, "{p}", kSpT3, "Уставка {n}"),
        Elements(10, 0, 1, "{p}н{i2}", "элемент {i} уставки {n}"),
        Plain(11, "второй 11"),
        Element(11, 0, "11н00"),
        Element(11, 0, "11н00 ещё раз"),
    };
    constexpr TSpBusChannelKind kinds[] = {{"Системный канал", spSystem, 5}, {"Трубопровод", spPipe, 4}};
    const TSpBusSection sections[] = {{spPipe, rows}};
    const TSpBusDictionary dictionary = BuildSpBusDictionary({kinds, sections});

    std::vector<std::string> plain, elements;
    for (const auto& row : dictionary.Params())
        plain.push_back(row->Name + "|" + row->Description);
    for (const auto& row : dictionary.SubParams())
        elements.push_back(row->Name + "|" + row->Description);
    EXPECT_EQ(plain, (std::vector<std::string>{"11|Уставка 1", "12|Уставка 2", "второй 11|второй 11"}));
    EXPECT_EQ(elements, (std::vector<std::string>{"11н00|элемент 0 уставки 1", "11н01|элемент 1 уставки 1",
                                                  "12н00|элемент 0 уставки 2", "12н01|элемент 1 уставки 2",
                                                  "11н00|11н00", "11н00 ещё раз|11н00 ещё раз"}));
    // Params() keeps both rows numbered 11, but FindParam stops at the first, the one made by the
    // loop: its name is "11" and not "второй 11".
    EXPECT_EQ(dictionary.FindParam(11)->Name, "11");
    EXPECT_EQ(dictionary.FindParam(11)->vType, VT_I4);
    EXPECT_EQ(dictionary.FindSubParam(11, 0)->Description, "элемент 0 уставки 1");
    // Number 11 exists, but without element 5; number 99 does not exist. Both lookups give a null
    // pointer, so callers must test the result before use.
    EXPECT_EQ(dictionary.FindSubParam(11, 5), nullptr);
    EXPECT_EQ(dictionary.FindParam(99), nullptr);
    EXPECT_EQ(dictionary.GetChannelsCount(spSystem), 0) << "the system channel never has numbered channels";
    EXPECT_EQ(dictionary.GetChannelsCount(spPipe), 4);
    EXPECT_TRUE(dictionary.GetParamsList(spMain).empty());
    EXPECT_TRUE(dictionary.GetSubParamsList(12345).empty());
    const auto items = dictionary.GetSubParamsList(12);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].Text, "12н01 - элемент 1 уставки 2");
    EXPECT_EQ(items[1].Row->ParamIndex, 1);
}

// A shared table named by Rows() gives its rows where it is named: in order
// among the model's own, under the type of the section (or of Under), nested
// tables too, and inside a loop with each pass's number.
TEST(SpBusCatalogueTest, SharedTablesStandWhereTheyAreNamed)
{
    // The tables are static because a constexpr row that refers to another table needs that table
    // at a fixed address.
    static constexpr TSpBusRow inner[] = {Element(20, 0, "20н00"), Plain(21, "{p}")};
    static constexpr TSpBusRow outer[] = {Plain(20, "20"), Rows(inner), Plain(22, "22")};
    static constexpr TSpBusRow set[] = {Plain(30, "{p}", 0, "уставка {n}")};
    static constexpr TSpBusRow rows[] = {
        Plain(10, "10"), Rows(outer), Plain(11, "11"), Under(spMain, Rows(inner)), Loop(1, 2, 1), Rows(set),
    };
    constexpr TSpBusChannelKind kinds[] = {{"Трубопровод", spPipe, 4}};
    const TSpBusSection sections[] = {{spPipe, rows}};
    const TSpBusDictionary dictionary = BuildSpBusDictionary({kinds, sections});

    std::vector<std::string> plain, elements;
    for (const auto& row : dictionary.Params())
        plain.push_back(row->Name + "|" + row->Description + "|" + std::to_string(row->ChannelType));
    for (const auto& row : dictionary.SubParams())
        elements.push_back(row->Name + "|" + std::to_string(row->ChannelType));
    // The last field is the channel type as a number: 3 is the pipe section and 2 is the type
    // named by Under. Table inner is placed twice, so 21 appears once under each type; the loop
    // turns 30 into 31 and 32 although its row stands in a shared table.
    EXPECT_EQ(plain, (std::vector<std::string>{"10|10|3", "20|20|3", "21|21|3", "22|22|3", "11|11|3", "21|21|2",
                                               "31|уставка 1|3", "32|уставка 2|3"}));
    EXPECT_EQ(elements, (std::vector<std::string>{"20н00|3", "20н00|2"}));
}

TEST(SPT961_1CatalogueTest, CountsByChannelType)
{
    const TSpBusDictionary& dictionary = Dictionary();
    EXPECT_EQ(dictionary.Params().size(), 111u);
    EXPECT_EQ(dictionary.SubParams().size(), 917u);
    // The pairs hold plain rows first, element rows second. They add up to the totals above: 51 +
    // 6 + 11 + 43 = 111 and 783 + 31 + 12 + 91 = 917, so a row added to the model's tables changes
    // one total and one pair.
    const std::map<TSpChannelType, std::pair<int, int>> expected = {
        {spSystem, {51, 783}}, {spAdd, {6, 31}}, {spMain, {11, 12}}, {spPipe, {43, 91}}};
    std::map<TSpChannelType, std::pair<int, int>> counted;
    for (const auto& row : dictionary.Params())
        ++counted[row->ChannelType].first;
    for (const auto& row : dictionary.SubParams())
        ++counted[row->ChannelType].second;
    EXPECT_EQ(counted, expected);

    std::vector<std::string> captions;
    for (const auto& caption : dictionary.ChannelsList())
        captions.push_back(caption.Caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"Системный канал", "Дополнительный канал", "Магистраль", "Трубопровод"}));
    const std::map<TSpChannelType, int> channels = {{spSystem, 0}, {spAdd, 16}, {spMain, 6}, {spPipe, 12}, {spConsumer, 0}, {spReg, 0}};
    for (const auto& [type, count] : channels)
        EXPECT_EQ(dictionary.GetChannelsCount(type), count) << int(type);
}

// FindParam returns the first match, so a second plain row with the same number could never be
// found by it.
TEST(SPT961_1CatalogueTest, NoDuplicateKeysAndElementsRunWithoutGaps)
{
    std::set<int32_t> plain;
    for (const auto& row : Dictionary().Params())
        EXPECT_TRUE(plain.insert(row->Param).second) << row->Param;
    std::map<int32_t, std::vector<int32_t>> indexes;
    for (const auto& row : Dictionary().SubParams())
        indexes[row->Param].push_back(row->ParamIndex);
    // Each element number needs a plain row, and its indexes must come in table order as 0, 1, 2
    // and so on. A gap, a repeat or a swap breaks the comparison with i.
    for (const auto& [param, list] : indexes) {
        EXPECT_TRUE(plain.count(param)) << param << " has elements but no plain row";
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i], static_cast<int32_t>(i)) << "element " << i << " of " << param;
    }
}

TEST(SPT961_1CatalogueTest, Quirks)
{
    const TSpBusDictionary& d = Dictionary();
    const TSpBusParam* serial = d.FindParam(-2);
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->Name, "0-2 serial");
    EXPECT_EQ(serial->Description, "Заводской номер прибора");
    EXPECT_TRUE(serial->ReadOnly);
    EXPECT_EQ(serial->vType, VT_BSTR);
    // The serial number is the sole row with a negative number; addresses are compared, so a
    // second row numbered -2 would fail too.
    for (const auto& row : d.Params())
        EXPECT_TRUE(row->Param >= 0 || row.get() == serial) << row->Param;

    // Rows whose name, type or access does not follow from their neighbours. Elements 2 and 3 of
    // 115 share one name, and an element can differ from its plain row: 94 is VT_R8 as a plain
    // parameter but VT_BSTR and read-only as elements.
    const struct {
        int32_t Param, Index;
        const char* Name;
        VARTYPE Type;
        bool ReadOnly;
    } rows[] = {
        {115, 2, "115н01(Огр3)", VT_R8, false},
        {115, 3, "115н01(Огр3)", VT_R8, false},
        {125, 1, "125н00(T2)", VT_R8, false},
        {125, 7, "125н02(mu2)", VT_R8, false},
        {131, 2, "131н01(У1)", VT_R8, false},
        {140, 2, "140н01(У10)", VT_R8, false},
        {94, 0, "094нн00", VT_BSTR, true},
        {94, 98, "094нн98", VT_BSTR, true},
        {54, 2, "054н02(ВыхК)", VT_I4, true},
        {38, 8, "038н08(Адр8)", VT_I4, false},
        {49, 98, "049нн98", VT_BSTR, false},
        {44, 2, "044н02(У4)", VT_R8, false},
        {314, 1, "314н01(У4г)", VT_R8, false},
        {32, 9, "032н09(IОПР)", VT_R8, false},
    };
    for (const auto& r : rows) {
        const TSpBusParam* row = d.FindSubParam(r.Param, r.Index);
        ASSERT_NE(row, nullptr) << r.Name;
        EXPECT_EQ(row->Name, r.Name);
        EXPECT_EQ(row->vType, r.Type) << r.Name;
        EXPECT_EQ(row->ReadOnly, r.ReadOnly) << r.Name;
    }
    EXPECT_EQ(d.FindParam(94)->vType, VT_R8);
    EXPECT_FALSE(d.FindParam(54)->ReadOnly);
    EXPECT_EQ(d.FindParam(48)->Name, "048(Сп4)");
    EXPECT_EQ(d.FindSubParam(48, 5)->Description, "Список параметров Сп4, элемент 5");
    EXPECT_EQ(d.FindParam(49)->Name, "049(СкД)");
    EXPECT_EQ(d.FindSubParam(312, 1)->Description, "Значение ширины зоны гистерезиса для уставки ");
    EXPECT_EQ(d.FindSubParam(5, 15)->Description,
              "Список команд для обеспечения передачи данных GSM-модемом по технологии GPRS 15");
    EXPECT_EQ(d.FindParam(156)->ChannelType, spPipe);
    EXPECT_EQ(d.FindParam(32)->ChannelType, spAdd);
    EXPECT_EQ(d.FindParam(300)->ChannelType, spMain);
}

TEST(SPT961_1CatalogueTest, OneDictionaryForEveryDeviceOfTheModel)
{
    TSPT961_1 first;
    TSPT961_1 second;
    EXPECT_EQ(&first.Dictionary(), &second.Dictionary());
    EXPECT_EQ(first.DeviceType(), dtSPT961_1);
    EXPECT_EQ(first.GetDeviceTypeString(), "СПТ 961 мод. 1,2");
}

} // namespace quarn
