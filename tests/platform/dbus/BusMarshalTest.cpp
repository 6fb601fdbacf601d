/*
 * Checks how TBusWriter turns values into bus values and how TBusReader takes them back: single
 * variants, arrays, identifiers, times, wide strings and whole lists of variants. The round-trip
 * tests read in the order of writing, since a reader moves through the values by position. The
 * refusal tests build unsuitable bus values by hand, or replace one part of a sound list, and
 * expect the read to fail. Where the output is a Variant or a list of them, it must also keep its
 * earlier content.
 */
#include "platform/dbus/BusMarshal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace quarn {
namespace {

TBusValues Written(const Variant& value)
{
    // A fresh writer for each call, so the result holds this one variant and nothing else.
    TBusWriter writer({});
    writer.Write(value);
    return writer.Values();
}

TEST(BusMarshalTest, VariantsKeepTheirTypeAndValue)
{
    // The numbers need the full range of their types: 4000000000 does not fit a signed 32-bit
    // number, and 1 << 63 does not fit a signed 64-bit one.
    const Variant cases[] = {Variant(),
                             Variant::Null(),
                             Variant(true),
                             Variant(static_cast<short>(-5)),
                             Variant(-70000),
                             Variant(4000000000u),
                             Variant(static_cast<long long>(-1) << 60),
                             Variant(static_cast<unsigned long long>(1) << 63),
                             Variant(static_cast<unsigned char>(255)),
                             Variant(1.5f),
                             Variant(-2.25e300),
                             Variant::FromDateTime(45000.75),
                             Variant("текст и \t\"кавычки\""),
                             Variant("")};
    for (const Variant& value : cases) {
        SCOPED_TRACE(VarTypeAsText(value.VType()));
        const TBusValues values = Written(value);
        // The shape is the same for each type: q is the 16-bit type code and v the boxed value.
        // The code travels along because the bus has no type of its own for some of these, such as
        // a date.
        ASSERT_EQ(SignatureOf(values), "(qv)");
        TBusReader reader(values, 0, {});
        Variant back;
        ASSERT_TRUE(reader.Read(back));
        // The whole variant must be consumed as one value, or whatever is read next would start in
        // the wrong place.
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_EQ(back, value);
    }
}

// Builds by hand the structure a variant travels as, without checking that the boxed value suits
// vt. That lets the refusal tests pair a type code with content the writer would not give it.
TBusValue VariantValue(VARTYPE vt, TBusValue boxed)
{
    return TBusValue::Struct({TBusValue::UInt16(vt), TBusValue::Boxed(std::move(boxed))});
}

TEST(BusMarshalTest, MismatchedOrMalformedValuesAreRefused)
{
    struct TCase {
        const char* Name;
        TBusValue Value;
    };
    // A TGUID takes sixteen bytes; this is one short, and the seventeen below are one too many.
    std::vector<TBusValue> fifteen(15, TBusValue::Byte(1));
    // The range cases lie outside their types: 70000 is more than the 32767 a VT_I2 holds, and 256
    // is one more than the 255 of a VT_UI1. The last two cases fail by shape, before the type code
    // could matter.
    const TCase variants[] = {
        {"a number type holding a text", VariantValue(VT_I4, TBusValue::String("12"))},
        {"a number out of the type's range", VariantValue(VT_I2, TBusValue::Int64(70000))},
        {"unsigned holding a negative", VariantValue(VT_UI1, TBusValue::UInt64(256))},
        {"a text type holding a number", VariantValue(VT_BSTR, TBusValue::Int64(1))},
        {"a type the bus does not carry", VariantValue(VT_UNKNOWN, TBusValue::Byte(0))},
        {"an array type", VariantValue(VT_ARRAY | VT_I4, TBusValue::Byte(0))},
        {"a structure of one field", TBusValue::Struct({TBusValue::UInt16(VT_I4)})},
        {"a plain number", TBusValue::Int32(3)},
    };
    for (const TCase& c : variants) {
        SCOPED_TRACE(c.Name);
        const TBusValues values{c.Value};
        TBusReader reader(values, 0, {});
        // Holds a known value beforehand, so a reader that wrote to its output before finishing
        // its checks would be caught.
        Variant out = Variant(7);
        EXPECT_FALSE(reader.Read(out));
        EXPECT_EQ(out, Variant(7)) << "left untouched";
        // The failure stays recorded in the reader as well as being returned by the call.
        EXPECT_FALSE(reader.Ok());
    }

    const TCase guids[] = {{"fifteen bytes", TBusValue::Array("y", fifteen)},
                           {"seventeen bytes", TBusValue::Array("y", std::vector<TBusValue>(17, TBusValue::Byte(0)))},
                           {"a text", TBusValue::String("{00000000-0000-0000-0000-000000000000}")}};
    for (const TCase& c : guids) {
        SCOPED_TRACE(c.Name);
        const TBusValues values{c.Value};
        TBusReader reader(values, 0, {});
        TGUID id;
        EXPECT_FALSE(reader.Read(id));
    }
}

TEST(BusMarshalTest, ArrayValuesGoBothWaysWithTheirBoundAndElements)
{
    // The lower bounds 1 and -3 must come back as they were, not as 0. The empty array has no
    // element to show its type, so that has to come from the type code alone.
    const Variant cases[] = {
        Variant::Array(VT_R8, {Variant(0.0), Variant(100.5)}),
        Variant::Array(VT_BSTR, {Variant("a"), Variant("б"), Variant("")}, 1),
        Variant::Array(VT_I4, {}),
        Variant::Array(VT_I2, {Variant(-5), Variant(7)}, -3),
        Variant::Array(VT_UI4, {Variant(4000000000u)}),
        Variant::Array(VT_BOOL, {Variant(true), Variant(false)}),
        Variant::Array(VT_DATE, {Variant::FromDateTime(45000.5)}),
        Variant::Array(VT_VARIANT, {Variant(1), Variant("x"), Variant::Null(), Variant()}),
        Variant::ByteArray(std::string("\x00\xFF\x10", 3)),
    };
    for (const Variant& value : cases) {
        SCOPED_TRACE(::testing::PrintToString(value));
        const TBusValues values = Written(value);
        ASSERT_EQ(SignatureOf(values), "(qv)");
        TBusReader reader(values, 0, {});
        Variant back;
        ASSERT_TRUE(reader.Read(back));
        EXPECT_TRUE(reader.AtEnd());
        // Compared apart from the value, so a failure tells a lost type from changed content.
        EXPECT_EQ(back.VType(), value.VType());
        EXPECT_EQ(back, value);
    }
}

TEST(BusMarshalTest, MalformedArraysAreRefused)
{
    // Builds what an array value carries inside: a structure of the lower bound and an array of
    // boxed elements. The bound is passed as a bus value, not a number, so that a case can give
    // one of the wrong kind.
    const auto array = [](TBusValue bound, std::vector<TBusValue> items) {
        return TBusValue::Struct({std::move(bound), TBusValue::Array("v", std::move(items))});
    };
    const auto boxed = [](TBusValue v) { return TBusValue::Boxed(std::move(v)); };
    struct TCase {
        const char* Name;
        TBusValue Value;
    };
    // Where the list of elements is empty, there is nothing in it to object to, so the refusal
    // must come from the type code or the bound. In the nested case the inner array is well formed
    // by itself; it is refused for standing inside an element.
    const TCase cases[] = {
        {"an element of another kind", VariantValue(VT_ARRAY | VT_I4, array(TBusValue::Int32(0), {boxed(TBusValue::String("1"))}))},
        {"an element out of range", VariantValue(VT_ARRAY | VT_I2, array(TBusValue::Int32(0), {boxed(TBusValue::Int64(70000))}))},
        {"an array inside a variant element",
         VariantValue(VT_ARRAY | VT_VARIANT,
                      array(TBusValue::Int32(0),
                            {boxed(VariantValue(VT_ARRAY | VT_I4, array(TBusValue::Int32(0), {})))}))},
        {"an element type no array holds", VariantValue(VT_ARRAY | VT_UNKNOWN, array(TBusValue::Int32(0), {}))},
        {"an array of references", VariantValue(0x4000 | VT_ARRAY | VT_I4, array(TBusValue::Int32(0), {}))},
        {"no lower bound", VariantValue(VT_ARRAY | VT_I4, TBusValue::Struct({TBusValue::Array("v")}))},
        {"a bound of another kind", VariantValue(VT_ARRAY | VT_I4, array(TBusValue::UInt32(0), {}))},
        {"elements not boxed", VariantValue(VT_ARRAY | VT_I4, TBusValue::Struct({TBusValue::Int32(0),
                                                                                TBusValue::Array("x", {TBusValue::Int64(1)})}))},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBusValues values{c.Value};
        TBusReader reader(values, 0, {});
        Variant out = Variant(7);
        EXPECT_FALSE(reader.Read(out));
        EXPECT_EQ(out, Variant(7)) << "left untouched";
    }
}

TEST(BusMarshalTest, ArrayCountsAreCheckedBeforeTheListIsMade)
{
    const TBusValues three{TBusValue::Array("i", {TBusValue::Int32(1), TBusValue::Int32(2), TBusValue::Int32(3)})};
    // A count is accepted only if it equals the three elements present and does not exceed Max. So
    // 2 and 4 fail on the number of elements, and 3 with a Max of 2 fails on the limit. 0xFFFFFFFF
    // is within its own Max and still fails, because three elements are not that many.
    struct TCase {
        uint32_t Count;
        uint32_t Max;
        bool Ok;
    } cases[] = {{3, 3, true}, {2, 10, false}, {4, 10, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false}, {3, 2, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Count);
        TBusReader reader(three, 0, {});
        std::vector<int32_t> items;
        EXPECT_EQ(reader.ReadArray(items, c.Count, c.Max), c.Ok);
        // On refusal the capacity is checked and not the size: a vector that had reserved room for
        // the claimed count would still have size 0.
        if (c.Ok)
            EXPECT_EQ(items, (std::vector<int32_t>{1, 2, 3}));
        else
            EXPECT_EQ(items.capacity(), 0u) << "nothing allocated for a count that does not match";
    }
    // The array is declared as holding i, but its second element is a text, so the reader has to
    // check each element and not just the declared type.
    const TBusValues texts{TBusValue::Array("i", {TBusValue::Int32(1), TBusValue::String("x")})};
    TBusReader mixed(texts, 0, {});
    std::vector<int32_t> items;
    EXPECT_FALSE(mixed.ReadArrayUpTo(items, 5));
}

TEST(BusMarshalTest, GuidsTimesAndWideStringsGoBothWays)
{
    const TGUID id{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    // The two 32-bit halves differ, 0x01D90000 and 0x12345678, so swapping them would be noticed.
    const FILETIME time = FILETIME::FromValue(0x01D9'0000'1234'5678ull);
    // The last character lies beyond 16 bits: it takes two UTF-16 units and four bytes in UTF-8,
    // so the conversion has to treat the pair as one character.
    const std::u16string text = u"Отключение 𝄞";
    TBusWriter writer({});
    writer.Write(id);
    writer.Write(time);
    writer.Write(std::u16string_view(text));
    // The length is given because a view made from the pointer alone would end at the zero: 2
    // letters, the zero and 5 letters make 8.
    writer.Write(std::u16string_view(u"до\0после", 8));
    // The identifier goes as a byte array (ay), the time as one 64-bit number (t) and the two
    // texts as strings (s).
    EXPECT_EQ(SignatureOf(writer.Values()), "aytss");
    TBusReader reader(writer.Values(), 0, {});
    TGUID idBack;
    FILETIME timeBack;
    std::u16string textBack, cut;
    ASSERT_TRUE(reader.Read(idBack) && reader.Read(timeBack) && reader.Read(textBack) && reader.Read(cut));
    EXPECT_EQ(idBack, id);
    EXPECT_EQ(timeBack, time);
    EXPECT_EQ(textBack, text);
    EXPECT_EQ(cut, u"до") << "a bus string ends at the first zero";
    // The four values are used up, so a fifth read has to fail and not run past the end.
    int32_t beyond = 0;
    EXPECT_FALSE(reader.Read(beyond));
}

// Arrays of fixed-size numbers arrive from the bus packed and from other
// code one value each; both read alike, and the count is checked first.
TEST(BusMarshalTest, PackedArraysReadLikeArraysOfValues)
{
    const int32_t numbers[] = {1, -2, 2000000000};
    const uint64_t stamps[] = {7, 0x01D9'0000'1234'5678ull, 0};
    const TBusValues packed{TBusValue::PackedArray('i', numbers, 3), TBusValue::PackedArray('t', stamps, 3)};
    // The same numbers as in the packed form, each as a bus value of its own.
    const TBusValues elementwise{
        TBusValue::Array("i", {TBusValue::Int32(1), TBusValue::Int32(-2), TBusValue::Int32(2000000000)}),
        TBusValue::Array("t", {TBusValue::UInt64(7), TBusValue::UInt64(0x01D9'0000'1234'5678ull), TBusValue::UInt64(0)})};
    for (const TBusValues* values : {&packed, &elementwise}) {
        TBusReader reader(*values, 0, {});
        std::vector<int32_t> ints;
        std::vector<FILETIME> times;
        // Two arrays in a row: the second is found only if reading the first moved on by exactly
        // one value, whichever form it has.
        ASSERT_TRUE(reader.ReadArray(ints, 3, 3) && reader.ReadArray(times, 3, 3));
        EXPECT_EQ(ints, (std::vector<int32_t>{1, -2, 2000000000}));
        EXPECT_EQ(times, (std::vector<FILETIME>{FILETIME::FromValue(7), FILETIME::FromValue(0x01D9'0000'1234'5678ull),
                                                FILETIME::FromValue(0)}));
    }

    // These repeat the count and limit checks for the packed form, where the elements are not
    // separate values.
    struct TCase {
        const char* Name;
        uint32_t Count;
        uint32_t Max;
    } refused[] = {{"a count short of the elements", 2, 10}, {"a count beyond them", 4, 10}, {"more than allowed", 3, 2}};
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Name);
        TBusReader reader(packed, 0, {});
        std::vector<int32_t> ints;
        EXPECT_FALSE(reader.ReadArray(ints, c.Count, c.Max));
        EXPECT_EQ(ints.capacity(), 0u);
    }
    // Same width and same small numbers as a signed array would have, so only the element letter
    // tells them apart. A reader that went by element size alone would accept it.
    const uint32_t unsignedNumbers[] = {1, 2, 3};
    const TBusValues otherElement{TBusValue::PackedArray('u', unsignedNumbers, 3)};
    TBusReader reader(otherElement, 0, {});
    std::vector<int32_t> ints;
    EXPECT_FALSE(reader.ReadArray(ints, 3, 3)) << "signed numbers read from an array of unsigned ones";
    std::vector<std::u16string> texts;
    // A new reader, since the refused read has left the first one marked as failed.
    TBusReader asTexts(otherElement, 0, {});
    EXPECT_FALSE(asTexts.ReadArray(texts, 3, 3));
}

// Texts and arrays are scattered among the numbers because the list format carries them apart, in
// arrays of their own. With two of each, a reader that mixed up their order or their places would
// return a different list.
std::vector<Variant> MixedValues()
{
    return {Variant(0.1),
            Variant("первый"),
            Variant(),
            Variant(true),
            Variant::Array(VT_I4, {Variant(5), Variant(-6)}, 2),
            Variant(static_cast<short>(-5)),
            Variant::Null(),
            Variant("второй"),
            Variant(static_cast<long long>(-1) << 60),
            Variant(static_cast<unsigned long long>(1) << 63),
            Variant(1.5f),
            Variant::FromDateTime(45000.75),
            Variant::Array(VT_VARIANT, {Variant(1), Variant("x")}),
            Variant(std::numeric_limits<double>::quiet_NaN()),
            Variant(false),
            Variant(4000000000u)};
}

TEST(BusMarshalTest, ValueListsKeepEveryValueWithItsTypeInItsPlace)
{
    const std::vector<Variant> values = MixedValues();
    TBusWriter writer({});
    // The numbers 7 and 8 frame the list. The reader starts at position 1, just past the 7, and
    // must find the 8 directly after the list, which shows that it consumed exactly the list's own
    // values.
    writer.Write(uint32_t{7});
    writer.WriteValues(values.data(), static_cast<uint32_t>(values.size()));
    writer.Write(uint32_t{8});
    EXPECT_EQ(SignatureOf(writer.Values()), "u" QUARN_BUS_VALUE_LIST "u");
    TBusReader reader(writer.Values(), 1, {});
    std::vector<Variant> back;
    ASSERT_TRUE(reader.ReadValues(back, static_cast<uint32_t>(values.size()), 100));
    uint32_t after = 0;
    ASSERT_TRUE(reader.Read(after) && reader.AtEnd());
    EXPECT_EQ(after, 8u);
    ASSERT_EQ(back.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].VType(), values[i].VType());
        // NaN is not equal even to itself, so this one value has to be tested by its kind.
        if (values[i].VType() == VT_R8 && std::isnan(values[i].AsDouble()))
            EXPECT_TRUE(std::isnan(back[i].AsDouble()));
        else
            EXPECT_EQ(back[i], values[i]);
    }

    TBusWriter empty({});
    // With a count of 0 there is nothing to point at. The list still has to be readable
    // afterwards, and reading it must clear what the output held before.
    empty.WriteValues(nullptr, 0);
    TBusReader emptyReader(empty.Values(), 0, {});
    std::vector<Variant> none{Variant(1)};
    EXPECT_TRUE(emptyReader.ReadValues(none, 0, 10) && emptyReader.AtEnd());
    EXPECT_TRUE(none.empty());
}

TEST(BusMarshalTest, MalformedValueListsAreRefused)
{
    // Written from: 1.5, "a", an array of one VT_I4, a VT_I2 of 5.
    const std::vector<Variant> good{Variant(1.5), Variant("a"), Variant::Array(VT_I4, {Variant(1)}),
                                    Variant(static_cast<short>(5))};
    TBusWriter writer({});
    writer.WriteValues(good.data(), 4);
    const TBusValues list = writer.Values();
    // These build a part with its proper element letter, so a case that uses them is refused for
    // its content or length and not for its kind.
    const auto types = [](std::vector<uint16_t> codes) { return TBusValue::PackedArray('q', codes.data(), codes.size()); };
    const auto payloads = [](std::vector<uint64_t> bits) { return TBusValue::PackedArray('t', bits.data(), bits.size()); };
    // A double travels as its bit pattern and an integer as its value. The slots for the text and
    // the array hold 0, as their content is in the third and fourth part.
    const uint64_t goodPayloads[] = {std::bit_cast<uint64_t>(1.5), 0, 0, 5};
    // Pins down the layout the cases rely on: four type codes, four payloads, one text, one array.
    // If the writer changed it, the replacements below would hit the wrong part and be refused for
    // the wrong reason.
    ASSERT_EQ(list[0].Length(), 4u);
    ASSERT_EQ(list[1].Length(), 4u);
    ASSERT_EQ(list[2].Items.size(), 1u);
    ASSERT_EQ(list[3].Items.size(), 1u);

    struct TCase {
        const char* Name;
        uint32_t Count;
        // With -1 the list stays whole and only the count passed to the reader is wrong.
        int Part; // which of the four values to replace
        TBusValue Replacement;
    };
    // The right codes in 32 bits instead of 16, so the width is all there is to object to.
    const uint32_t unsignedTypes[] = {VT_R8, VT_BSTR, VT_ARRAY | VT_I4, VT_I2};
    // Sound by itself, but of VT_R8 where the list announces VT_I4, so it is refused only if the
    // reader compares the two types.
    const TBusValue r8Array = VariantValue(VT_ARRAY | VT_R8, TBusValue::Struct({TBusValue::Int32(0),
                                                                               TBusValue::Array("v", {TBusValue::Boxed(TBusValue::Double(1))})}));
    // The texts and arrays must match the type codes exactly in number. Changing the third code to
    // a plain VT_I4, for instance, leaves one array that no code asks for. The payload 70000
    // stands in the slot of the VT_I2, which holds at most 32767.
    const TCase cases[] = {
        {"a count short of the list", 3, -1, {}},
        {"a count beyond the list", 5, -1, {}},
        {"a type the bus does not carry", 4, 0, types({VT_UNKNOWN, VT_BSTR, VT_ARRAY | VT_I4, VT_I2})},
        {"a number out of its type's range", 4, 1, payloads({goodPayloads[0], 0, 0, 70000})},
        {"a text too few", 4, 2, TBusValue::Array("s")},
        {"a text too many", 4, 2, TBusValue::Array("s", {TBusValue::String("a"), TBusValue::String("b")})},
        {"texts that are numbers", 4, 2, TBusValue::Array("x", {TBusValue::Int64(1)})},
        {"an array too few", 4, 3, TBusValue::Array("(qv)")},
        {"an array of another type than listed", 4, 3, TBusValue::Array("(qv)", {r8Array})},
        {"an array where a number is listed", 4, 0, types({VT_R8, VT_BSTR, VT_I4, VT_I2})},
        {"type codes of another width", 4, 0, TBusValue::PackedArray('u', unsignedTypes, 4)},
        {"fewer payloads than types", 4, 1, payloads({goodPayloads[0], 0, 0})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a new copy of the sound list, so the replacements do not add up.
        TBusValues values = list;
        if (c.Part >= 0)
            values[static_cast<size_t>(c.Part)] = c.Replacement;
        TBusReader reader(values, 0, {});
        std::vector<Variant> out{Variant(7)};
        EXPECT_FALSE(reader.ReadValues(out, c.Count, 100));
        EXPECT_EQ(out, std::vector<Variant>{Variant(7)}) << "left untouched";
    }
    TBusReader reader(list, 0, {});
    std::vector<Variant> out;
    ASSERT_TRUE(reader.ReadValues(out, 4, 100)) << "the list the cases start from is sound";
    EXPECT_EQ(out, good);
}

} // namespace
} // namespace quarn
