// The VKT-7's answers turned into places, sizes, values and qualities.
#include "drivers/field/vkt7/VKT7Decoders.h"
#include "drivers/field/vkt7/VKT7Tag.h"
#include "engine/TagQuality.h"
#include "engine/TagsList.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;

// The parameter table with its tags, one tag per named parameter.
class TTable {
public:
    // Points each entry of FBlocks at a member of this same object and makes the parameters last,
    // when all five pointers are set. The pointers are not adjusted if a table is moved, so a
    // table stays where it was created.
    TTable()
    {
        FBlocks.Data = &FData;
        FBlocks.TotalData = &FTotal;
        FBlocks.DeviceInfo = &FInfo;
        FBlocks.DateInterval = &FDates;
        FBlocks.GetDateTime = &FClock;
        Params = MakeVKT7Params(FBlocks);
    }
    // Looks the parameter up by its full name, group and name joined by a dot. An unknown name
    // throws, so a misspelt name in a test stops it with that name in the message.
    TVKT7Param& Param(const std::string& fullName)
    {
        for (auto& param : Params)
            if (param->FullName() == fullName)
                return *param;
        throw std::runtime_error("no parameter " + fullName);
    }
    // Makes a tag and ties it to the named parameter, so that values parsed for the parameter
    // reach the tag. The returned reference stays valid when more tags are bound: the vector may
    // move its pointers, but the tags themselves stay on the heap.
    TVKT7Tag& Bind(const std::string& fullName)
    {
        auto& tag = *FTags.emplace_back(std::make_unique<TVKT7Tag>());
        tag.SetFullName("M.G." + fullName);
        tag.BindParam(&Param(fullName));
        return tag;
    }

    // Declared before FTags and so destroyed after it: the tags go first, while the parameters
    // they are bound to still exist.
    std::vector<std::unique_ptr<TVKT7Param>> Params;

private:
    // FData and FTotal have the same first number and differ only in the second, 4 against 5, so
    // the first number alone does not tell the two value blocks apart.
    TVKT7Block FData{0x3FFE, 4}, FTotal{0x3FFE, 5}, FInfo{0x3FF9, 255}, FDates{0x3FF6, 255}, FClock{0x3FFB, 255};
    TVKT7Blocks FBlocks;
    std::vector<std::unique_ptr<TVKT7Tag>> FTags;
};

// Lays a number out low byte first, as the meter sends values: 12345 is 0x3039 and becomes 39 30
// 00 00.
TBytes Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

} // namespace

// Runs VKT7ParseValues on one element at a time. The bytes do not describe themselves: the size
// and the number of places held by the parameter decide how they are read, and the two status
// bytes after the value decide the quality.
TEST(VKT7DecodersTest, ValuesFollowSizePlacesAndStatusBytes)
{
    // Size and Points are set by hand here; in a session they come from the meter's element list
    // and properties, through VKT7ParseActiveElements and VKT7ParseProperties.
    struct TCase {
        const char* Name;
        const char* Param;
        uint16_t Size;
        uint8_t Points;
        TBytes Bytes; // value and the two status bytes
        double Value; // NAN: Null; for Booleans 1 or 0
        uint16_t Quality;
    };
    // Worked rows: 39 30 00 00 is 12345, and 2 places make it 123.45. C7 CF FF FF is -12345. With
    // no places 00 00 20 40 is read as the float 2.5. Two bytes 9C FF are -100, with 1 place -10.
    // For NS the first status byte 18h is taken as the quality only when the second is 1; with 0
    // or FFh the quality is C0h. A size of 3 gives Null with quality 40h even though the status
    // byte says C0h.
    const TCase cases[] = {
        {"4 bytes, 2 places", "Текущие значения.t1_1", 4, 2, {0x39, 0x30, 0, 0, 0xC0, 0}, 123.45, 0xC0},
        {"4 bytes, negative", "Текущие значения.t1_1", 4, 2, {0xC7, 0xCF, 0xFF, 0xFF, 0xC0, 0}, -123.45, 0xC0},
        {"4 bytes, no places: a float", "Текущие значения.t1_1", 4, 0, {0, 0, 0x20, 0x40, 0xC0, 0}, 2.5, 0xC0},
        {"4 bytes, no property: unsigned", "Интегральные текущие значения.QntType_1HIP", 4, 0,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0}, 4294967295.0, 0xC0},
        {"2 bytes signed with places", "Текущие значения.P1_1", 2, 1, {0x9C, 0xFF, 0x18, 0}, -10.0, 0x18},
        {"S1 is the quality", "Текущие значения.t2_1", 4, 2, {0x39, 0x30, 0, 0, 0x40, 0}, 123.45, 0x40},
        {"NS true, S2 1", "Текущие значения.NS_1", 1, 0, {0x2A, 0xC0, 0x01}, 1, 0xC0},
        {"NS, S1 18h, S2 1", "Текущие значения.NS_1", 1, 0, {0x2A, 0x18, 0x01}, 1, 0x18},
        {"NS, S1 18h, S2 0", "Текущие значения.NS_1", 1, 0, {0x2A, 0x18, 0x00}, 1, 0xC0},
        {"NS, S2 FFh", "Текущие значения.NS_1", 1, 0, {0x00, 0x18, 0xFF}, 0, 0xC0},
        {"a size of 3", "Текущие значения.t3_1", 3, 0, {1, 2, 3, 0xC0, 0}, NAN, 0x40},
        {"200 places", "Текущие значения.t1_1", 4, 200, {0x39, 0x30, 0, 0, 0xC0, 0}, 12345e-200, 0xC0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTable table;
        TVKT7Tag& tag = table.Bind(c.Param);
        TVKT7Param& param = table.Param(c.Param);
        // Set before parsing, since the size tells how many bytes belong to the value and where
        // its status bytes start.
        param.SetDataSize(c.Size);
        param.SetPoints(c.Points);
        // The returned quality speaks for the answer as a whole, the tag's quality for one value:
        // the row with a size of 3 returns good and still marks its tag 40h. The 77 is the read
        // time handed on to the tag.
        ASSERT_EQ(VKT7ParseValues(c.Bytes, {&param}, 77), OPC_QUALITY_GOOD);
        EXPECT_EQ(tag.Quality(), c.Quality);
        EXPECT_EQ(tag.LastReadTime(), 77u);
        // NAN marks a row that expects Null. It has to be sorted out first, because a comparison
        // with NAN is never true.
        if (std::isnan(c.Value))
            EXPECT_TRUE(tag.Value().IsNull());
        else if (tag.vType() == VT_BOOL)
            EXPECT_EQ(tag.Value().AsBoolean(), c.Value != 0);
        else
            EXPECT_NEAR(tag.Value().AsDouble(), c.Value, std::abs(c.Value) * 1e-12);
    }
}

// Several elements follow one another without separators, so the place of each depends on the
// sizes of those before it.
TEST(VKT7DecodersTest, ValuesOfSeveralElementsAndAShortAnswer)
{
    TTable table;
    TVKT7Tag& t1 = table.Bind("Текущие значения.t1_1");
    TVKT7Tag& ns = table.Bind("Текущие значения.NS_1");
    TVKT7Param& p1 = table.Param("Текущие значения.t1_1");
    TVKT7Param& pns = table.Param("Текущие значения.NS_1");
    p1.SetDataSize(4);
    p1.SetPoints(2);
    pns.SetDataSize(1);
    // t1 takes 4 value bytes and 2 status bytes, NS 1 and 2, so the full answer is 9 bytes.
    TBytes data = Le32(12345);
    data.insert(data.end(), {0xC0, 0x00, 0x2A, 0xC0, 0x01});
    // One byte short: nothing changes.
    EXPECT_EQ(VKT7ParseValues(std::span(data).first(data.size() - 1), {&p1, &pns}, 5), OPC_QUALITY_DEVICE_FAILURE);
    // The bytes of t1 were complete in the 8-byte answer, yet its tag stays untouched too: a short
    // answer must not be applied in part.
    EXPECT_EQ(t1.LastReadTime(), 0u);
    EXPECT_EQ(ns.LastReadTime(), 0u);
    ASSERT_EQ(VKT7ParseValues(data, {&p1, &pns}, 5), OPC_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(t1.Value().AsDouble(), 123.45);
    EXPECT_TRUE(ns.Value().AsBoolean());
}

// Covers the two answers that prepare value parsing: the properties give each parameter its
// places, the active element list gives it its size and marks its tag as present in the meter.
TEST(VKT7DecodersTest, PropertiesAndActiveElements)
{
    TTable table;
    TVKT7Tag& t1 = table.Bind("Текущие значения.t1_1");
    TVKT7Tag& t2 = table.Bind("Текущие значения.t2_1");
    TVKT7Param& p1 = table.Param("Текущие значения.t1_1");
    TVKT7Param& p2 = table.Param("Текущие значения.t2_1");
    TVKT7Param& g1 = table.Param("Текущие значения.G1_1");
    const std::vector<TVKT7Param*> active{&p1, &p2, &g1};
    // Elements 57 (t1, t2) and 58 (G1), three bytes each.
    EXPECT_EQ(VKT7ParseProperties(TBytes{2, 0xC0, 0, 3, 0xC0}, {57, 58}, active), OPC_QUALITY_DEVICE_FAILURE)
        << "a short answer is refused";
    EXPECT_EQ(p1.Points(), 0);
    // The first byte of each three is the number of places. Property 57 says 2 and serves both t1
    // and t2, property 58 says 3 for G1, so one property may set several parameters.
    ASSERT_EQ(VKT7ParseProperties(TBytes{2, 0xC0, 0, 3, 0xC0, 0}, {57, 58}, active), OPC_QUALITY_GOOD);
    EXPECT_EQ(p1.Points(), 2);
    EXPECT_EQ(p2.Points(), 2);
    EXPECT_EQ(g1.Points(), 3);

    // Starts with an entry that the meter does not list, to show that parsing replaces the list
    // and does not add to it.
    std::vector<TVKT7Param*> deviceActive{&g1};
    // t1 (element 0) of 4 bytes, an unknown element 200, and half an entry.
    const TBytes list{0, 0, 0, 0x40, 4, 0, 200, 0, 0, 0x40, 2, 0, 1, 0};
    // An entry is six bytes, an element number in four and a size in two, low byte first. The
    // unknown element 200 is passed over without failing the rest. The leftover bytes begin with
    // 1, the element of t2, and t2 staying inactive shows that they are not taken for an entry.
    ASSERT_EQ(VKT7ParseActiveElements(list, table.Params, deviceActive), OPC_QUALITY_GOOD);
    ASSERT_EQ(deviceActive, (std::vector<TVKT7Param*>{&p1}));
    EXPECT_EQ(p1.DataSize(), 4);
    EXPECT_TRUE(t1.Active());
    EXPECT_FALSE(t2.Active());
    // A meter without active elements.
    ASSERT_EQ(VKT7ParseActiveElements({}, table.Params, deviceActive), OPC_QUALITY_GOOD);
    // An empty answer is valid and means no elements at all, so the previous list and the active
    // mark of t1 are cleared.
    EXPECT_TRUE(deviceActive.empty());
    EXPECT_FALSE(t1.Active());
}

// Covers the three fixed-layout answers. Each fills the tags of its own list and refuses an answer
// that is too short before it touches a tag.
TEST(VKT7DecodersTest, DeviceInformationDatesAndClock)
{
    TTable table;
    // These lists hold tags that the table owns. The table is declared first, so it outlives them.
    TTagsList info(false), dates(false), clock(false);
    info.Add(&table.Bind("Параметры вычислителя.Версия"));
    info.Add(&table.Bind("Параметры вычислителя.ТВ1"));
    info.Add(&table.Bind("Параметры вычислителя.Идентификатор"));
    info.Add(&table.Bind("Параметры вычислителя.Модель"));
    // Sixteen bytes. The first, 23h, reads as "2.3" from its two hex digits. The next two give
    // 0x0102, high byte first, unlike the measured values. The identifier starts at the sixth byte
    // and ends at the zero, so the X bytes are dropped. The model is the last byte, 7, which is
    // why 15 bytes are too few.
    const TBytes record{0x23, 0x01, 0x02, 0, 0, 'A', 'B', 'C', 0, 'X', 'X', 'X', 'X', 5, 6, 7};
    EXPECT_EQ(VKT7ParseDeviceInfo(std::span(record).first(15), info, 1), OPC_QUALITY_DEVICE_FAILURE);
    EXPECT_EQ(info.GetItem(0)->Quality(), 0) << "untouched";
    ASSERT_EQ(VKT7ParseDeviceInfo(record, info, 1), OPC_QUALITY_GOOD);
    EXPECT_EQ(info.GetItem(0)->Value().AsString(), "2.3");
    EXPECT_EQ(info.GetItem(1)->Value().AsInt64(), 0x0102);
    EXPECT_EQ(info.GetItem(2)->Value().AsString(), "ABC");
    EXPECT_EQ(info.GetItem(3)->Value().AsInt64(), 7);
    EXPECT_EQ(info.GetItem(3)->Quality(), OPC_QUALITY_GOOD);

    TVKT7Tag& hourly = table.Bind("Дата и время.Дата часового архива");
    TVKT7Tag& daily = table.Bind("Дата и время.Дата суточного архива");
    dates.Add(&hourly);
    dates.Add(&daily);
    // Each date is day, month, year since 2000 and hour. The first starts at byte 0 and gives
    // 15.12.2026 10:00, the second at byte 8 and gives 31 February.
    const TBytes interval{15, 12, 26, 10, 0, 0, 0, 0, 31, 2, 26, 0};
    EXPECT_EQ(VKT7ParseDateInterval(std::span(interval).first(11), dates, 1), OPC_QUALITY_DEVICE_FAILURE);
    ASSERT_EQ(VKT7ParseDateInterval(interval, dates, 1), OPC_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(hourly.Value().AsDateTime(), EncodeDateTime({2026, 12, 15, 10, 0, 0, 0}));
    // An impossible date costs just its own tag: the answer still counts as good and the hourly
    // date beside it is set.
    EXPECT_TRUE(daily.Value().IsNull()) << "31 February";

    TVKT7Tag& now = table.Bind("Дата и время.Дата");
    clock.Add(&now);
    EXPECT_EQ(VKT7ParseDateTime(TBytes{15, 12, 26, 10, 20}, clock, 1), OPC_QUALITY_DEVICE_FAILURE);
    ASSERT_EQ(VKT7ParseDateTime(TBytes{15, 12, 26, 10, 20, 30, 0, 0}, clock, 1), OPC_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(now.Value().AsDateTime(), EncodeDateTime({2026, 12, 15, 10, 20, 30, 0}));
    // Minutes 20 and seconds 30 are present in these six bytes but are not used; they count in the
    // longer answer above. Five bytes are refused outright.
    ASSERT_EQ(VKT7ParseDateTime(TBytes{15, 12, 26, 10, 20, 30}, clock, 1), OPC_QUALITY_GOOD);
    EXPECT_DOUBLE_EQ(now.Value().AsDateTime(), EncodeDateTime({2026, 12, 15, 10, 0, 0, 0})) << "6 bytes: no minutes";
}

} // namespace quarn
