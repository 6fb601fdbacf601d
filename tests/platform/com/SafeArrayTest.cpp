/*
 * Checks safe arrays through their C-style calls: bounds, index checks, locking, several
 * dimensions, refused sizes and types, and who owns string and variant elements. The last test
 * converts between these arrays and array Variants in both directions. Arrays are raw pointers, so
 * each one created must be destroyed by the test, and only after its data access has ended.
 */
#include "platform/com/SafeArray.h"
#include "platform/com/SafeArrayVariant.h"

#include "platform/com/TaskMem.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(SafeArray, BoundsAreKeptAndIndicesOutsideThemAreRefused)
{
    // Five elements from index -2 give an upper bound of -2 + 5 - 1 = 2.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, -2, 5);
    ASSERT_NE(array, nullptr);
    int32_t low = 0, high = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
    EXPECT_EQ(low, -2);
    EXPECT_EQ(high, 2);
    // Dimensions are numbered from 1, so 0 is refused, and so is 2 for an array of one dimension.
    EXPECT_EQ(SafeArrayGetLBound(array, 0, &low), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &high), DISP_E_BADINDEX);

    for (int32_t i = -2; i <= 2; ++i) {
        const int32_t value = i * 10;
        ASSERT_EQ(SafeArrayPutElement(array, &i, &value), S_OK);
    }
    int32_t value = 0;
    // -3 and 3 lie one step outside. The extremes test the offset arithmetic: INT32_MAX - (-2)
    // does not fit a signed 32-bit number, so the check must not depend on such a subtraction.
    for (const int32_t outside : {-3, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(SafeArrayPutElement(array, &outside, &value), DISP_E_BADINDEX) << outside;
        EXPECT_EQ(SafeArrayGetElement(array, &outside, &value), DISP_E_BADINDEX) << outside;
    }
    const int32_t first = -2;
    ASSERT_EQ(SafeArrayGetElement(array, &first, &value), S_OK);
    EXPECT_EQ(value, -20);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // Raw data is counted from 0: index 2 lies at offset 2 - (-2) = 4 and was given the value 2 *
    // 10 = 20.
    EXPECT_EQ(static_cast<int32_t*>(data)[4], 20);
    // Accessing the data locks the array, so destroying it is refused and it stays usable. One
    // unaccess lifts the lock; the second finds none to lift, and only then does the destroy
    // succeed.
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, TwoDimensionsPlaceEveryElementApart)
{
    // Each bound is a count followed by a lower bound: indices 1 to 2 and 0 to 2, six elements in
    // all.
    const TSafeArrayBound bounds[] = {{2, 1}, {3, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_I2, 2, bounds);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayElementCount(array), 6u);
    for (int32_t i = 1; i <= 2; ++i)
        for (int32_t j = 0; j <= 2; ++j) {
            const int32_t at[] = {i, j};
            // Gives each index pair its own value, 100 to 102 and 200 to 202, so two pairs sharing
            // one place would be noticed.
            const int16_t value = static_cast<int16_t>(i * 100 + j);
            ASSERT_EQ(SafeArrayPutElement(array, at, &value), S_OK);
        }
    // Reading waits until all six are written. Checked straight after its own write, an element
    // overwritten by a later one would pass.
    for (int32_t i = 1; i <= 2; ++i)
        for (int32_t j = 0; j <= 2; ++j) {
            const int32_t at[] = {i, j};
            int16_t value = 0;
            ASSERT_EQ(SafeArrayGetElement(array, at, &value), S_OK);
            EXPECT_EQ(value, i * 100 + j);
        }
    // 0 is a valid second index but lies below the first dimension's lower bound of 1, so each
    // index must be checked against its own dimension.
    const int32_t outside[] = {0, 0};
    int16_t value = 0;
    EXPECT_EQ(SafeArrayGetElement(array, outside, &value), DISP_E_BADINDEX);
    SafeArrayDestroy(array);
}

TEST(SafeArray, OverflowingCountsAndUnusableTypesAreRefused)
{
    // The size cases sit where 32-bit arithmetic breaks. 0x20000000 doubles of 8 bytes make 2^32
    // bytes, and 0x10000 * 0x10000 makes 2^32 elements; both wrap to 0. 0x10001 * 0xFFFF0001 wraps
    // to 1, so a check made on the wrapped product would accept it. Two elements from INT32_MAX
    // would need an upper bound of INT32_MAX + 1.
    struct Case {
        const char* What;
        VARTYPE Type;
        std::vector<TSafeArrayBound> Bounds;
    } cases[] = {
        {"bytes past 32 bits", VT_R8, {{0x20000000u, 0}}},
        {"element count past 32 bits", VT_UI1, {{0x10000u, 0}, {0x10000u, 0}}},
        {"product wraps to a small number", VT_UI1, {{0x10001u, 0}, {0xFFFF0001u, 0}}},
        {"upper bound past INT32_MAX", VT_I4, {{2, INT32_MAX}}},
        {"no dimensions", VT_I4, {}},
        {"interfaces", VT_UNKNOWN, {{1, 0}}},
        {"decimals", VT_DECIMAL, {{1, 0}}},
        {"empty type", VT_EMPTY, {{1, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeArrayCreate(c.Type, static_cast<uint32_t>(c.Bounds.size()), c.Bounds.data()), nullptr) << c.What;

    // The largest upper bound itself is fine, and so is an empty array.
    SAFEARRAY* top = SafeArrayCreateVector(VT_I4, INT32_MAX, 1);
    // INT32_MAX + 1 - 1 is INT32_MAX again, so the bound must be computed without overflowing on
    // the way.
    ASSERT_NE(top, nullptr);
    SafeArrayDestroy(top);
    SAFEARRAY* empty = SafeArrayCreateVector(VT_R8, 5, 0);
    ASSERT_NE(empty, nullptr);
    int32_t high = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &high), S_OK);
    // The upper bound of an empty array is one below its lower bound, 5 + 0 - 1 = 4, so even index
    // 5 is refused.
    EXPECT_EQ(high, 4);
    const int32_t at = 5;
    double value = 0;
    EXPECT_EQ(SafeArrayGetElement(empty, &at, &value), DISP_E_BADINDEX);
    SafeArrayDestroy(empty);
}

TEST(SafeArray, StringAndVariantElementsAreCopiesOwnedByTheArray)
{
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(strings, nullptr);
    BSTR text = SysAllocStringUtf8("Тег");
    const int32_t first = 0;
    ASSERT_EQ(SafeArrayPutElement(strings, &first, &text), S_OK);
    // Freed right after the put, so what is read later can only come from the array's own copy.
    SysFreeString(text);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(strings, &copy), S_OK);
    // The source goes before the copy is read, which shows that the copy has strings of its own.
    SafeArrayDestroy(strings);
    BSTR read = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy, &first, &read), S_OK);
    EXPECT_EQ(WideStringToUtf8(read), "Тег");
    // The element read is a separate string that the caller frees; the one inside goes with the
    // array.
    SysFreeString(read);
    const int32_t second = 1;
    ASSERT_EQ(SafeArrayGetElement(copy, &second, &read), S_OK);
    // Nothing was put at index 1, and an unset string element is null. Since read still held the
    // freed address, this also shows that the call wrote to it.
    EXPECT_EQ(read, nullptr);
    SafeArrayDestroy(copy);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 1, 2);
    ASSERT_NE(variants, nullptr);
    const int32_t one = 1, two = 2;
    const Variant put("длинный текст значения");
    ASSERT_EQ(SafeArrayPutElement(variants, &one, &put), S_OK);
    // Starts filled, so reading the unset element has to replace 3.5 with an empty value.
    Variant value(3.5);
    ASSERT_EQ(SafeArrayGetElement(variants, &two, &value), S_OK);
    EXPECT_TRUE(value.IsEmpty());
    ASSERT_EQ(SafeArrayGetElement(variants, &one, &value), S_OK);
    EXPECT_EQ(value.AsString(), "длинный текст значения");
    VARTYPE type = 0;
    EXPECT_EQ(SafeArrayGetVartype(variants, &type), S_OK);
    EXPECT_EQ(type, VT_VARIANT);
    SafeArrayDestroy(variants);
}

TEST(SafeArray, ArrayVariantsAndSafeArraysConvertBothWays)
{
    const Variant cases[] = {
        Variant::Array(VT_R8, {Variant(0.0), Variant(100.5)}),
        Variant::Array(VT_I2, {Variant(-5), Variant(7), Variant(32767)}, -1),
        Variant::Array(VT_BSTR, {Variant("один"), Variant("")}, 3),
        Variant::Array(VT_BOOL, {Variant(true), Variant(false)}),
        Variant::Array(VT_DATE, {Variant::FromDateTime(45000.25)}),
        Variant::Array(VT_UI8, {Variant(18446744073709551615ull)}),
        Variant::Array(VT_VARIANT, {Variant(1), Variant("x"), Variant::Null()}),
        Variant::Array(VT_R4, {}),
        Variant::ByteArray(std::string("\x00\x80\xFF", 3)),
    };
    for (const Variant& value : cases) {
        SCOPED_TRACE(::testing::PrintToString(value));
        SAFEARRAY* array = nullptr;
        ASSERT_EQ(SafeArrayFromVariant(value, &array), S_OK);
        VARTYPE type = VT_EMPTY;
        SafeArrayGetVartype(array, &type);
        // The array's type names the element alone, without the VT_ARRAY bit that the variant's
        // type carries.
        EXPECT_EQ(type, value.VType() & ~VT_ARRAY);
        int32_t low = 99;
        SafeArrayGetLBound(array, 1, &low);
        EXPECT_EQ(low, value.LowerBound());
        Variant back;
        EXPECT_EQ(VariantFromSafeArray(array, back), S_OK);
        EXPECT_EQ(back, value);
        SafeArrayDestroy(array);
    }

    // What a COM caller builds: a SAFEARRAY of shorts from index 1.
    SAFEARRAY* shorts = SafeArrayCreateVector(VT_I2, 1, 2);
    for (int32_t i = 1; i <= 2; ++i) {
        const short v = static_cast<short>(i * -10);
        ASSERT_EQ(SafeArrayPutElement(shorts, &i, &v), S_OK);
    }
    Variant got;
    ASSERT_EQ(VariantFromSafeArray(shorts, got), S_OK);
    EXPECT_EQ(got, Variant::Array(VT_I2, {Variant(-10), Variant(-20)}, 1));
    SafeArrayDestroy(shorts);

    // Refused, the value left as it was.
    const TSafeArrayBound square[] = {{2, 0}, {2, 0}};
    SAFEARRAY* twoDims = SafeArrayCreate(VT_R8, 2, square);
    SAFEARRAY* money = SafeArrayCreateVector(VT_CY, 0, 1);
    SAFEARRAY* nested = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    const int32_t first = 0;
    const Variant inner = Variant::Array(VT_I4, {Variant(1)});
    // A variant element of a safe array may itself hold an array, so this put succeeds; it is the
    // conversion to Variant that refuses it.
    ASSERT_EQ(SafeArrayPutElement(nested, &first, &inner), S_OK);
    // One target serves all the refusals below, so a single check after them shows that none of
    // them changed it.
    got = Variant(7);
    EXPECT_EQ(VariantFromSafeArray(nullptr, got), E_INVALIDARG);
    EXPECT_EQ(VariantFromSafeArray(twoDims, got), E_INVALIDARG);
    EXPECT_EQ(VariantFromSafeArray(money, got), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantFromSafeArray(nested, got), DISP_E_BADVARTYPE);
    EXPECT_EQ(got, Variant(7));
    SafeArrayDestroy(twoDims);
    SafeArrayDestroy(money);
    SafeArrayDestroy(nested);
    // A non-null marker that is never followed: the refused conversion has to replace it with
    // null.
    SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(SafeArrayFromVariant(Variant(1.0), &none), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(none, nullptr);
}

} // namespace quarn
