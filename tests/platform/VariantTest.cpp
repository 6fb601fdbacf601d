/*
 * Exercises a value type that holds one of many Automation types: how it converts, compares,
 * copies and interpolates. The table-driven parts pair a case struct with a parameterized test, so
 * a new rule is mostly a new row, and each struct has a PrintTo that names the row in a failure
 * report. The conversion rules come first, and later tests lean on them: the fast integer reads
 * must agree with ChangeType, arrays convert their elements on creation, and interpolation accepts
 * texts as numbers.
 */
#include "platform/Variant.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace quarn {

namespace {

// Expected stands for a type as well as a value. That is why the rows cast their expected numbers:
// a plain 3 would be an Integer and fail the type check where a Word is due.
struct ConversionCase {
    const char* What;
    Variant Source;
    VARTYPE Target;
    Variant Expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the struct's bytes.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.What; }

class VariantConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(VariantConversion, GivesTheExpectedValue)
{
    const ConversionCase& c = GetParam();
    const Variant result = c.Source.ChangeType(c.Target);
    // The type is checked on its own, so a right number in the wrong width shows up as a type
    // mismatch. The value check after it also serves the NaN row, which passes only because
    // operator== takes two NaNs as equal, unlike VarSameValue.
    EXPECT_EQ(result.VType(), c.Expected.VType());
    EXPECT_EQ(result, c.Expected);
}

// Day and month differ on purpose: read month first, 01.02.2024 would become 2 January and the
// date rows would fail.
const TDateTime kFeb1At1030 = EncodeDateTime({2024, 2, 1, 10, 30, 0, 0});

// Some rows take more than one step. The text "12.7" is read as a real and then rounded, giving
// 13. The sum 0.1 + 0.2 is stored as 0.30000000000000004, and only the limit of 15 digits turns it
// into "0.3". True as a Word is sixteen set bits, hence 65535, while as a signed Integer the same
// pattern is -1. The old string code must yield the same type as a Variant made from a literal.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantConversion,
    testing::Values(
        // Reals round half to even, as variant conversions do.
        ConversionCase{"2.5 to Integer", Variant(2.5), VT_I4, Variant(2)},
        ConversionCase{"3.5 to Integer", Variant(3.5), VT_I4, Variant(4)},
        ConversionCase{"-2.5 to Integer", Variant(-2.5), VT_I4, Variant(-2)},
        ConversionCase{"2.6 to Word", Variant(2.6f), VT_UI2, Variant(static_cast<unsigned short>(3))},
        ConversionCase{"65535 to Word", Variant(65535), VT_UI2, Variant(static_cast<unsigned short>(65535))},
        ConversionCase{"UInt64 max to text", Variant(std::numeric_limits<unsigned long long>::max()), VT_BSTR,
                       Variant("18446744073709551615")},
        ConversionCase{"text beyond Int64 to UInt64", Variant("18446744073709551615"), VT_UI8,
                       Variant(std::numeric_limits<unsigned long long>::max())},
        ConversionCase{"text with blanks to Integer", Variant(" 7 "), VT_I4, Variant(7)},
        ConversionCase{"hex text to Byte", Variant("$FF"), VT_UI1, Variant(static_cast<unsigned char>(255))},
        ConversionCase{"real text to Integer", Variant("12.7"), VT_I4, Variant(13)},
        ConversionCase{"real text to Double", Variant("-1.25E3"), VT_R8, Variant(-1250.0)},
        // True is every bit set in every width.
        ConversionCase{"True to Integer", Variant(true), VT_I4, Variant(-1)},
        ConversionCase{"True to Word", Variant(true), VT_UI2, Variant(static_cast<unsigned short>(65535))},
        ConversionCase{"True to Double", Variant(true), VT_R8, Variant(-1.0)},
        ConversionCase{"2 to Boolean", Variant(2), VT_BOOL, Variant(true)},
        ConversionCase{"0.0 to Boolean", Variant(0.0), VT_BOOL, Variant(false)},
        ConversionCase{"TRUE text to Boolean", Variant("TRUE"), VT_BOOL, Variant(true)},
        ConversionCase{"false text to Boolean", Variant("false"), VT_BOOL, Variant(false)},
        ConversionCase{"numeric text to Boolean", Variant("0"), VT_BOOL, Variant(false)},
        ConversionCase{"Boolean to text", Variant(false), VT_BSTR, Variant("False")},
        // Texts use the fixed formats whatever the locale.
        ConversionCase{"Double to text", Variant(1.5), VT_BSTR, Variant("1.5")},
        ConversionCase{"Double to text, 15 digits", Variant(0.1 + 0.2), VT_BSTR, Variant("0.3")},
        ConversionCase{"Single to text, 7 digits", Variant(0.1f), VT_BSTR, Variant("0.1")},
        ConversionCase{"large Double to text", Variant(1e15), VT_BSTR, Variant("1E15")},
        ConversionCase{"Int64 to text", Variant(-42LL), VT_BSTR, Variant("-42")},
        ConversionCase{"date text to Date", Variant("01.02.2024 10:30:00"), VT_DATE,
                       Variant::FromDateTime(kFeb1At1030)},
        ConversionCase{"Date to text", Variant::FromDateTime(kFeb1At1030), VT_BSTR,
                       Variant("01.02.2024 10:30:00")},
        ConversionCase{"Date to Double", Variant::FromDateTime(kFeb1At1030), VT_R8, Variant(kFeb1At1030)},
        ConversionCase{"old string code", Variant(5), varString, Variant("5")},
        // Empty reads as the type's zero.
        ConversionCase{"Empty to Word", Variant(), VT_UI2, Variant(static_cast<unsigned short>(0))},
        ConversionCase{"Empty to text", Variant(), VT_BSTR, Variant("")},
        ConversionCase{"Empty to Boolean", Variant(), VT_BOOL, Variant(false)},
        ConversionCase{"anything to Null", Variant(3), VT_NULL, Variant::Null()},
        ConversionCase{"NaN stays a real", Variant(std::nan("")), VT_R4, Variant(std::nanf(""))}));

// Overflow selects the exception expected: true for a number that does not fit the target, false
// for a source that has no reading in the target type at all.
struct FailureCase {
    const char* What;
    Variant Source;
    VARTYPE Target;
    bool Overflow;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.What; }

class VariantConversionFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(VariantConversionFailure, RaisesAndTryChangeTypeRefuses)
{
    const FailureCase& c = GetParam();
    if (c.Overflow)
        EXPECT_THROW(c.Source.ChangeType(c.Target), EVariantOverflowError);
    else
        EXPECT_THROW(c.Source.ChangeType(c.Target), EVariantTypeCastError);
    // The value 123 is a marker: a refused TryChangeType must return false without writing to its
    // output, so a caller can keep a default there.
    Variant untouched(123);
    EXPECT_FALSE(c.Source.TryChangeType(c.Target, untouched));
    EXPECT_EQ(untouched, Variant(123));
}

// The flag separates two kinds of failure. "abc" is no number, so it is a cast error, whereas
// "99999999999" is one but lies above 2147483647, so it overflows. NaN and infinity count as
// overflow when the target is an integer, and 1E40 exceeds the largest Single, about 3.4E38. Null
// is refused even for text, although Empty converts to "". The text "1.5" is no date, as a date
// text must have the date format.
INSTANTIATE_TEST_SUITE_P(Table, VariantConversionFailure,
                         testing::Values(FailureCase{"Null to Integer", Variant::Null(), VT_I4, false},
                                         FailureCase{"Null to text", Variant::Null(), VT_BSTR, false},
                                         FailureCase{"word text to Double", Variant("abc"), VT_R8, false},
                                         FailureCase{"empty text to Word", Variant(""), VT_UI2, false},
                                         FailureCase{"word text to Boolean", Variant("yes"), VT_BOOL, false},
                                         FailureCase{"number text to Date", Variant("1.5"), VT_DATE, false},
                                         FailureCase{"unknown type code", Variant(1), 99, false},
                                         FailureCase{"300 to Byte", Variant(300), VT_UI1, true},
                                         FailureCase{"-1 to Word", Variant(-1), VT_UI2, true},
                                         FailureCase{"huge text to Integer", Variant("99999999999"), VT_I4, true},
                                         FailureCase{"NaN to Integer", Variant(std::nan("")), VT_I4, true},
                                         FailureCase{"infinity to Int64", Variant(HUGE_VAL), VT_I8, true},
                                         FailureCase{"1E40 to Single", Variant(1e40), VT_R4, true},
                                         FailureCase{"1E9 days to Date", Variant(1e9), VT_DATE, true}));

struct SameValueCase {
    const char* What;
    Variant A;
    Variant B;
    bool Same;
};

void PrintTo(const SameValueCase& c, std::ostream* os) { *os << c.What; }

class VariantSameValue : public testing::TestWithParam<SameValueCase> {};

// Both orders are tried because the two operands may have different types, and the answer must not
// depend on which one is converted to suit the other.
TEST_P(VariantSameValue, ComparesBothWays)
{
    const SameValueCase& c = GetParam();
    EXPECT_EQ(VarSameValue(c.A, c.B), c.Same);
    EXPECT_EQ(VarSameValue(c.B, c.A), c.Same);
}

// Numbers are compared by value, not by type or by bits. UInt64 max and -1 have the same 64 bits
// yet must differ, and the Single 0.1 widens to about 0.1000000015, which is not the Double 0.1.
// Empty and Null equal only themselves here, not zero or the empty text. The rows with one integer
// type on both sides guard against leftovers from a conversion: Byte 200 made from a Double must
// equal Byte 200 made directly.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantSameValue,
    testing::Values(SameValueCase{"Empty and Empty", Variant(), Variant(), true},
                    SameValueCase{"Null and Null", Variant::Null(), Variant::Null(), true},
                    SameValueCase{"Empty and Null differ", Variant(), Variant::Null(), false},
                    SameValueCase{"Empty and zero differ", Variant(), Variant(0), false},
                    SameValueCase{"Null and empty text differ", Variant::Null(), Variant(""), false},
                    SameValueCase{"Integer and Double of one number", Variant(5), Variant(5.0), true},
                    SameValueCase{"Word and Int64", Variant(static_cast<unsigned short>(7)), Variant(7LL), true},
                    SameValueCase{"UInt64 max and -1", Variant(std::numeric_limits<unsigned long long>::max()),
                                  Variant(-1LL), false},
                    SameValueCase{"Single and Double of 0.1", Variant(0.1f), Variant(0.1), false},
                    SameValueCase{"text and number", Variant("12"), Variant(12), true},
                    SameValueCase{"texts are case-sensitive", Variant("a"), Variant("A"), false},
                    SameValueCase{"text and Boolean", Variant("True"), Variant(true), true},
                    SameValueCase{"True and -1", Variant(true), Variant(-1), true},
                    SameValueCase{"NaN is not NaN", Variant(std::nan("")), Variant(std::nan("")), false},
                    // One integer type on both sides, made directly or by a conversion.
                    SameValueCase{"two Words of one number", Variant(static_cast<unsigned short>(7)),
                                  Variant(static_cast<unsigned short>(7)), true},
                    SameValueCase{"two Words", Variant(static_cast<unsigned short>(7)),
                                  Variant(static_cast<unsigned short>(8)), false},
                    SameValueCase{"two SmallInts of -1", Variant(static_cast<short>(-1)),
                                  Variant(static_cast<short>(-1)), true},
                    SameValueCase{"ShortInt -1 converted and made", Variant(-1).ChangeType(VT_I1),
                                  Variant(static_cast<signed char>(-1)), true},
                    SameValueCase{"Byte 200 converted and made", Variant(200.0).ChangeType(VT_UI1),
                                  Variant(static_cast<unsigned char>(200)), true},
                    SameValueCase{"LongWords converted from texts", Variant("4000000000").ChangeType(VT_UI4),
                                  Variant("4000000001").ChangeType(VT_UI4), false},
                    SameValueCase{"two UInt64 max", Variant(std::numeric_limits<unsigned long long>::max()),
                                  Variant(std::numeric_limits<unsigned long long>::max()), true},
                    SameValueCase{"two Booleans", Variant(true), Variant(false), false}));

// Every integer width reads as its own value, sign and all; what is no
// integer still goes through the conversion (True is -1, reals round).
TEST(Variant, AsInt64ReadsEveryWidth)
{
    // The unsigned rows catch a wrong sign extension: 4294967295 read through a signed 32-bit
    // integer would come out as -1, and 65535 through a signed 16-bit one likewise.
    const struct {
        Variant Value;
        int64_t Expected;
    } cases[] = {
        {Variant(static_cast<signed char>(-128)), -128},
        {Variant(static_cast<unsigned char>(255)), 255},
        {Variant(static_cast<short>(-32768)), -32768},
        {Variant(static_cast<unsigned short>(65535)), 65535},
        {Variant(std::numeric_limits<int>::min()), std::numeric_limits<int>::min()},
        {Variant(std::numeric_limits<unsigned int>::max()), 4294967295LL},
        {Variant(std::numeric_limits<long long>::min()), std::numeric_limits<long long>::min()},
        {Variant(true), -1},
        {Variant(2.5), 2},
        {Variant("-7"), -7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Value.AsInt64(), c.Expected) << VarToStr(c.Value);
    // UInt64 max is above the Int64 maximum of 9223372036854775807, so the read must raise instead
    // of wrapping round to -1.
    EXPECT_THROW(Variant(std::numeric_limits<unsigned long long>::max()).AsInt64(), EVariantOverflowError);
}

// The integer reads that skip the conversion give what the conversion
// gives, at the edges of every width, or raise as it does.
TEST(Variant, AsBooleanAndAsIntegerAgreeWithTheConversion)
{
    // The values 256 and 0x10000 are here for the Boolean read: their lowest byte, and for 0x10000
    // the lowest two bytes, are zero. A shortcut that tested only part of the integer would call
    // them False, while the conversion gives True. The zeros in several widths check the opposite
    // answer.
    const Variant values[] = {
        Variant(static_cast<signed char>(-128)),  Variant(static_cast<signed char>(0)),
        Variant(static_cast<unsigned char>(255)), Variant(static_cast<short>(-32768)),
        Variant(static_cast<short>(256)),         Variant(static_cast<unsigned short>(65535)),
        Variant(static_cast<unsigned short>(0)),  Variant(std::numeric_limits<int>::min()),
        Variant(std::numeric_limits<int>::max()), Variant(0),
        Variant(std::numeric_limits<unsigned int>::max()),
        Variant(static_cast<unsigned int>(0x10000)), Variant(std::numeric_limits<long long>::min()),
        Variant(static_cast<long long>(0)),       Variant(std::numeric_limits<unsigned long long>::max()),
        Variant(static_cast<unsigned long long>(0)),
    };
    for (const Variant& value : values) {
        // The type code belongs in the trace because the text alone is ambiguous: several entries
        // print as 0.
        SCOPED_TRACE(VarToStr(value) + " of type " + std::to_string(value.VType()));
        EXPECT_EQ(value.AsBoolean(), value.ChangeType(VT_BOOL).AsBoolean());
        Variant asInteger;
        // The conversion decides which branch applies, so no expected values are listed. For 65535
        // it succeeds and both reads must give 65535; for 4294967295 it refuses, as an Integer
        // ends at 2147483647, and AsInteger must raise the overflow error.
        if (value.TryChangeType(VT_I4, asInteger))
            EXPECT_EQ(value.AsInteger(), asInteger.AsInt64());
        else
            EXPECT_THROW(value.AsInteger(), EVariantOverflowError);
    }
}

// Against a number, a text has to be read as a number. When that fails the comparison raises
// instead of answering "different", so callers comparing unchecked texts must expect the
// exception, whichever side the text is on. The empty text is no number either.
TEST(Variant, SameValueRaisesForATextThatIsNoNumber)
{
    EXPECT_THROW(VarSameValue(Variant("abc"), Variant(1)), EVariantTypeCastError);
    EXPECT_THROW(VarSameValue(Variant(2.0), Variant("")), EVariantTypeCastError);
}

TEST(Variant, TextsToAndFromStrings)
{
    // VarToStr is more lenient than ChangeType, which raises for Null to text.
    EXPECT_EQ(VarToStr(Variant::Null()), "");
    EXPECT_EQ(VarToStr(Variant()), "");
    EXPECT_EQ(VarToStr(Variant("Тег")), "Тег");
    // The explicit length carries the zero byte into the Variant; built from a bare literal, the
    // string would end after "a".
    EXPECT_EQ(Variant(std::string("a\0b", 3)).StringView(), std::string_view("a\0b", 3));
    // StringView does not convert: for a Variant that holds no text it gives an empty view, so an
    // empty result does not prove an empty text.
    EXPECT_EQ(Variant(12).StringView(), "");
    EXPECT_EQ(VarTypeAsText(VT_UI2), "Word");
}

TEST(Variant, CopiesShareTextAndOutliveTheOriginal)
{
    std::vector<Variant> copies;
    {
        Variant original(std::string(1000, 'x'));
        for (int i = 0; i < 10; ++i)
            copies.push_back(original);
        Variant moved(std::move(original));
        // A moved-from Variant must be Empty, not merely unspecified, so it can be tested or
        // assigned again.
        EXPECT_TRUE(original.IsEmpty());
        copies.push_back(moved);
        // Overwriting the moved-to Variant drops one holder of the text while the eleven copies
        // still need it. The end of the block then destroys both locals, and the loop below reads
        // the copies with no original left.
        moved = Variant(1);
    }
    for (const Variant& v : copies)
        EXPECT_EQ(v.StringView(), std::string(1000, 'x'));
    // Source and target hold the same text here. An assignment that released the old text before
    // taking the new one could free what it is about to take, were this the last holder; the size
    // checks afterwards read both targets again.
    copies[0] = copies[1];
    // The element moved from is left out of the later checks, since its text has gone to the
    // target.
    copies[2] = std::move(copies[3]);
    EXPECT_EQ(copies[0].StringView().size(), 1000u);
    EXPECT_EQ(copies[2].StringView().size(), 1000u);
}

TEST(Variant, ATextSharedBetweenThreadsStaysIntact)
{
    const Variant shared("a text several threads copy and drop at once");
    std::vector<std::thread> threads;
    // Four threads run 20000 rounds each against one text, copying by construction and by
    // assignment. If the text is shared through a reference count, that count has to be atomic: a
    // lost increment would free the text too early, a lost decrement would leak it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                // Reading the shared Variant from several threads is the only concurrent use here;
                // the locals that are assigned to belong to one thread each.
                Variant copy = shared;
                Variant other(copy);
                copy = other;
            }
        });
    // The lambdas hold the shared Variant by reference, so the threads must be joined before it
    // goes out of scope.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.StringView(), "a text several threads copy and drop at once");
}

TEST(Variant, ArraysHoldElementsOfTheirTypeAndConvertToNothingElse)
{
    // The Integer 1 and the text "2.5" go in, and the Doubles 1.0 and 2.5 come out: the factory
    // converts each element when the array is made.
    const Variant range = Variant::Array(VT_R8, {Variant(1), Variant("2.5")});
    EXPECT_EQ(range.VType(), VT_ARRAY | VT_R8);
    ASSERT_NE(range.Elements(), nullptr);
    EXPECT_EQ(*range.Elements(), (std::vector<Variant>{Variant(1.0), Variant(2.5)})) << "converted to the element type";
    EXPECT_EQ(VarTypeAsText(range.VType()), "Array of Double");

    // Copies share the elements and outlive the original.
    Variant copy;
    {
        const Variant original = Variant::Array(VT_BSTR, {Variant("один"), Variant("два")}, 1);
        copy = original;
        // Comparing the pointers, not the contents, proves that the copy did not duplicate the
        // elements.
        EXPECT_EQ(copy.Elements(), original.Elements());
    }
    EXPECT_EQ(copy.LowerBound(), 1);
    // The lower bound is only carried along as a number. The vector stays zero-based, so at(1) is
    // the second element even with a bound of 1.
    EXPECT_EQ(copy.Elements()->at(1), Variant("два"));

    // Equal only with the same type, bound and elements.
    EXPECT_EQ(range, Variant::Array(VT_R8, {Variant(1.0), Variant(2.5)}));
    EXPECT_FALSE(range == Variant::Array(VT_R8, {Variant(1.0), Variant(2.5)}, 1));
    EXPECT_FALSE(range == Variant::Array(VT_R4, {Variant(1.0), Variant(2.5)}));
    EXPECT_FALSE(range == Variant::Array(VT_R8, {Variant(1.0)}));

    // An array converts only to its own exact type. Even Array of Double to Array of Integer is
    // refused, although the elements would convert one by one, and so is wrapping a single value
    // into an array.
    EXPECT_EQ(range.ChangeType(VT_ARRAY | VT_R8), range);
    EXPECT_THROW(range.ChangeType(VT_R8), EVariantTypeCastError);
    EXPECT_THROW(range.ChangeType(VT_ARRAY | VT_I4), EVariantTypeCastError);
    EXPECT_THROW(Variant(1.0).ChangeType(VT_ARRAY | VT_R8), EVariantTypeCastError);
    EXPECT_THROW(VarToStr(range), EVariantTypeCastError);

    // Bytes are kept as a byte array.
    const Variant bytes = Variant::Array(VT_UI1, {Variant(1), Variant(255)});
    EXPECT_EQ(bytes, Variant::ByteArray(std::string("\x01\xFF", 2)));
    // Code that walks an array through Elements must handle this null: byte arrays do not offer
    // their content as Variants.
    EXPECT_EQ(bytes.Elements(), nullptr);

    const Variant mixed = Variant::Array(VT_VARIANT, {Variant(1), Variant("x")});
    EXPECT_EQ(mixed.Elements()->at(0).VType(), VT_I4) << "variant elements keep their own types";

    // 70000 is above the SmallInt maximum of 32767; one element that fails to convert makes the
    // whole creation raise, with the error of that conversion.
    EXPECT_THROW(Variant::Array(VT_I2, {Variant(70000)}), EVariantOverflowError);
    EXPECT_THROW(Variant::Array(VT_R8, {Variant("abc")}), EVariantTypeCastError);
    // Arrays do not nest, not even inside an array of variants.
    EXPECT_THROW(Variant::Array(VT_VARIANT, {range}), EVariantError);
    // The element list is empty, so the refusal must come from the type code itself and not from
    // converting an element.
    for (VARTYPE refused : {VT_EMPTY, VT_NULL, VT_UNKNOWN, VT_DECIMAL, VARTYPE(VT_ARRAY | VT_I4)})
        EXPECT_THROW(Variant::Array(refused, {}), EVariantError) << refused;
}

TEST(Variant, LinearInterpolation)
{
    // The arguments are the value, its lower and upper bound, then the bounds of the result: 500
    // lies halfway in 0 to 1000, which is 50 in 0 to 100.
    EXPECT_EQ(LinearInterpolation(Variant(500), Variant(0), Variant(1000), Variant(0), Variant(100)), Variant(50.0));
    // Bounds read from a file are texts.
    EXPECT_EQ(LinearInterpolation(Variant(4.0), Variant("4"), Variant("20"), Variant("0"), Variant("1.6")),
              Variant(0.0));
    // 12 is (12 - 4) / (20 - 4) = 0.5 of the way, and -10 + 0.5 * 20 = 0. The texts must be taken
    // as numbers first, since "4" sorts after "20" as text.
    EXPECT_DOUBLE_EQ(
        LinearInterpolation(Variant(12.0), Variant("4"), Variant("20"), Variant("-10"), Variant("10")).AsDouble(),
        0.0);
    // Equal source bounds leave a span of 5 - 5 = 0 to divide by, which raises instead of giving
    // infinity. Null is refused as well and does not pass through as a Null result.
    EXPECT_THROW(LinearInterpolation(Variant(1), Variant(5), Variant(5), Variant(0), Variant(1)), EZeroDivide);
    EXPECT_THROW(LinearInterpolation(Variant(1), Variant(0), Variant("max"), Variant(0), Variant(1)),
                 EVariantTypeCastError);
    EXPECT_THROW(LinearInterpolation(Variant::Null(), Variant(0), Variant(1), Variant(0), Variant(1)),
                 EVariantTypeCastError);
}

} // namespace

} // namespace quarn
