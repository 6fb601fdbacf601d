#include "platform/dbus/BusMarshal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn {
namespace {

TBusValues Written(const Variant& value)
{
    TBusWriter writer({});
    writer.Write(value);
    return writer.Values();
}

TEST(BusMarshalTest, VariantsKeepTheirTypeAndValue)
{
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
        ASSERT_EQ(SignatureOf(values), "(qv)");
        TBusReader reader(values, 0, {});
        Variant back;
        ASSERT_TRUE(reader.Read(back));
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_EQ(back, value);
    }
}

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
    std::vector<TBusValue> fifteen(15, TBusValue::Byte(1));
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
        Variant out = Variant(7);
        EXPECT_FALSE(reader.Read(out));
        EXPECT_EQ(out, Variant(7)) << "left untouched";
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
        EXPECT_EQ(back.VType(), value.VType());
        EXPECT_EQ(back, value);
    }
}

TEST(BusMarshalTest, MalformedArraysAreRefused)
{
    const auto array = [](TBusValue bound, std::vector<TBusValue> items) {
        return TBusValue::Struct({std::move(bound), TBusValue::Array("v", std::move(items))});
    };
    const auto boxed = [](TBusValue v) { return TBusValue::Boxed(std::move(v)); };
    struct TCase {
        const char* Name;
        TBusValue Value;
    };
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
        if (c.Ok)
            EXPECT_EQ(items, (std::vector<int32_t>{1, 2, 3}));
        else
            EXPECT_EQ(items.capacity(), 0u) << "nothing allocated for a count that does not match";
    }
    const TBusValues texts{TBusValue::Array("i", {TBusValue::Int32(1), TBusValue::String("x")})};
    TBusReader mixed(texts, 0, {});
    std::vector<int32_t> items;
    EXPECT_FALSE(mixed.ReadArrayUpTo(items, 5));
}

TEST(BusMarshalTest, GuidsTimesAndWideStringsGoBothWays)
{
    const TGUID id{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    const FILETIME time = FILETIME::FromValue(0x01D9'0000'1234'5678ull);
    const std::u16string text = u"Отключение 𝄞";
    TBusWriter writer({});
    writer.Write(id);
    writer.Write(time);
    writer.Write(std::u16string_view(text));
    writer.Write(std::u16string_view(u"до\0после", 8));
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
    int32_t beyond = 0;
    EXPECT_FALSE(reader.Read(beyond));
}

} // namespace
} // namespace quarn
