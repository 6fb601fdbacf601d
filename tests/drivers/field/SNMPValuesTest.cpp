// The value forms of SNMP tags: a binding read into a tag value by ASN type
// and decode index, and a write value turned into a SetRequest binding.
#include "drivers/field/snmp/SNMPValues.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Builds a string from numbers, so that zero octets and octets above 127 can be written plainly in
// the tables. A string literal passed as a C string would end at the first zero.
std::string Octets(std::initializer_list<int> bytes)
{
    std::string text;
    for (int byte : bytes)
        text += static_cast<char>(byte);
    return text;
}

// Packs the date parts in one call for the tables. Milliseconds come last, and the SNMP date form
// keeps tenths only, so the tables use multiples of 100.
TDateTime Time(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return EncodeDateTime(TDateTimeParts{year, month, day, hour, minute, second, ms});
}

// One received binding and what a tag must make of it. The type inside Binding is what the agent
// sent, AsnType is what the tag is set to; they are kept apart because several rows make them
// differ.
struct TDecodeCase {
    const char* Name;
    TSNMPMib Binding;
    uint8_t AsnType;
    uint8_t DecodeIndex;
    TSNMPDecode Result;
    Variant Value; // when Result is Value
};

} // namespace

// Runs DecodeSNMPValue over a table of type and form pairs. The result has three outcomes: Value
// gives a new value, Bad means the binding cannot be used, and Unchanged is returned for a form
// number the type does not know.
TEST(SNMPValuesTest, ReceivedBindingsByTypeAndForm)
{
    // Worked rows: octets 07 E4 give the year 2020, and a last octet of 9 tenths gives 900 ms. A
    // zone of +3 is accepted but does not shift the time. Ticks are hundredths of a second: 366199
    // is 3661 whole seconds, so 1 h 1 min 1 s, and the remaining 99 are dropped from the text but
    // stay in the brackets. 4294967295 gives 42949672 s, which is 11930 h 27 min 52 s. The three
    // "no such" markers are Bad whatever type the tag has.
    const TDecodeCase cases[] = {
        {"integer as text", {"1.1", "-42", ASN1_INT}, ASN1_INT, 0, TSNMPDecode::Value, Variant("-42")},
        {"counter64 as text", {"1.1", "18446744073709551615", ASN1_COUNTER64}, ASN1_COUNTER64, 0,
         TSNMPDecode::Value, Variant("18446744073709551615")},
        {"other type hands its text", {"1.1", "1.3.6.1", ASN1_OBJID}, ASN1_INT, 0, TSNMPDecode::Value,
         Variant("1.3.6.1")},
        {"octets of another type as text", {"1.1", "abc", ASN1_OCTSTR}, ASN1_INT, 0, TSNMPDecode::Value,
         Variant("abc")},
        {"string in the code page", {"1.1", Octets({0xCF, 0xF0, 0xE8}), ASN1_OCTSTR}, ASN1_OCTSTR, 0,
         TSNMPDecode::Value, Variant("При")},
        {"MAC", {"1.1", Octets({0x00, 0x1A, 0x2B}), ASN1_OCTSTR}, ASN1_OCTSTR, 1, TSNMPDecode::Value,
         Variant("00-1A-2B")},
        {"MAC of no octets", {"1.1", "", ASN1_OCTSTR}, ASN1_OCTSTR, 1, TSNMPDecode::Value, Variant("")},
        {"DateAndTime", {"1.1", Octets({0x07, 0xE4, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0x09}), ASN1_OCTSTR}, ASN1_OCTSTR,
         2, TSNMPDecode::Value, Variant::FromDateTime(Time(2020, 12, 31, 23, 59, 59, 900))},
        {"DateAndTime with its zone", {"1.1", Octets({0x07, 0xE4, 1, 2, 3, 4, 5, 0, '+', 3, 0}), ASN1_OCTSTR},
         ASN1_OCTSTR, 2, TSNMPDecode::Value, Variant::FromDateTime(Time(2020, 1, 2, 3, 4, 5, 0))},
        {"DateAndTime under 8 octets", {"1.1", Octets({0x07, 0xE4, 0x0C, 0x1F, 0x17, 0x3B, 0x3B}), ASN1_OCTSTR},
         ASN1_OCTSTR, 2, TSNMPDecode::Bad, {}},
        {"impossible date", {"1.1", Octets({0x07, 0xE4, 13, 1, 0, 0, 0, 0}), ASN1_OCTSTR}, ASN1_OCTSTR, 2,
         TSNMPDecode::Bad, {}},
        {"tenths over 9", {"1.1", Octets({0x07, 0xE4, 1, 1, 0, 0, 0, 10}), ASN1_OCTSTR}, ASN1_OCTSTR, 2,
         TSNMPDecode::Bad, {}},
        {"bytes", {"1.1", Octets({0, 255, 7}), ASN1_OCTSTR}, ASN1_OCTSTR, 3, TSNMPDecode::Value,
         Variant::ByteArray(Octets({0, 255, 7}))},
        {"no bytes", {"1.1", "", ASN1_OCTSTR}, ASN1_OCTSTR, 3, TSNMPDecode::Value, Variant::Null()},
        {"unknown string form", {"1.1", "x", ASN1_OCTSTR}, ASN1_OCTSTR, 9, TSNMPDecode::Unchanged, {}},
        {"ticks as counter", {"1.1", "8640000", ASN1_TIMETICKS}, ASN1_TIMETICKS, 0, TSNMPDecode::Value,
         Variant("8640000")},
        {"ticks as text", {"1.1", "8640000", ASN1_TIMETICKS}, ASN1_TIMETICKS, 1, TSNMPDecode::Value,
         Variant("24 ч. 0 мин. 0 сек. (8640000)")},
        {"ticks of minutes and seconds", {"1.1", "366199", ASN1_TIMETICKS}, ASN1_TIMETICKS, 1, TSNMPDecode::Value,
         Variant("1 ч. 1 мин. 1 сек. (366199)")},
        {"ticks past 31 bits", {"1.1", "4294967295", ASN1_TIMETICKS}, ASN1_TIMETICKS, 1, TSNMPDecode::Value,
         Variant("11930 ч. 27 мин. 52 сек. (4294967295)")},
        {"ticks beyond 32 bits", {"1.1", "4294967296", ASN1_TIMETICKS}, ASN1_TIMETICKS, 1, TSNMPDecode::Bad, {}},
        {"ticks that are no number", {"1.1", "12a", ASN1_TIMETICKS}, ASN1_TIMETICKS, 1, TSNMPDecode::Bad, {}},
        {"unknown ticks form", {"1.1", "1", ASN1_TIMETICKS}, ASN1_TIMETICKS, 2, TSNMPDecode::Unchanged, {}},
        {"opaque", {"1.1", Octets({0x9F, 0x78, 4}), ASN1_OPAQUE}, ASN1_OPAQUE, 0, TSNMPDecode::Value,
         Variant::ByteArray(Octets({0x9F, 0x78, 4}))},
        {"empty opaque", {"1.1", "", ASN1_OPAQUE}, ASN1_OPAQUE, 3, TSNMPDecode::Value, Variant::Null()},
        {"noSuchObject", {"1.1", "", ASN1_NOSUCHOBJECT}, ASN1_INT, 0, TSNMPDecode::Bad, {}},
        {"noSuchInstance", {"1.1", "", ASN1_NOSUCHINSTANCE}, ASN1_OCTSTR, 0, TSNMPDecode::Bad, {}},
        {"endOfMibView", {"1.1", "", ASN1_ENDOFMIBVIEW}, ASN1_TIMETICKS, 1, TSNMPDecode::Bad, {}},
    };
    for (const TDecodeCase& c : cases) {
        // Set anew for each row so that no result carries over from the row before. For Bad and
        // Unchanged only the returned code is checked, not what is left in the value.
        Variant value = Variant("unchanged");
        EXPECT_EQ(DecodeSNMPValue(c.Binding, c.AsnType, c.DecodeIndex, value), c.Result) << c.Name;
        if (c.Result == TSNMPDecode::Value)
            EXPECT_EQ(value, c.Value) << c.Name;
    }
}

// Guards against a fixed buffer or a stop at a zero octet: the input is 1400 octets long and holds
// every octet value several times.
TEST(SNMPValuesTest, LongStringsAndArraysKeepEveryOctet)
{
    std::string octets(1400, '\0');
    // The cast keeps the low eight bits, so the pattern starts again at 0 after every 256 octets
    // and zeros occur all through the string.
    for (size_t i = 0; i < octets.size(); ++i)
        octets[i] = static_cast<char>(i);
    Variant value;
    ASSERT_EQ(DecodeSNMPValue({"1.1", octets, ASN1_OCTSTR}, ASN1_OCTSTR, 3, value), TSNMPDecode::Value);
    EXPECT_EQ(value.Bytes(), octets);
    // The same variable is decoded into again, so the text must fully replace the byte array from
    // the step before.
    ASSERT_EQ(DecodeSNMPValue({"1.1", octets, ASN1_OCTSTR}, ASN1_OCTSTR, 1, value), TSNMPDecode::Value);
    // Each octet takes two hex digits and a dash, except that no dash follows the last: 1400 * 3 -
    // 1 = 4199 characters.
    EXPECT_EQ(value.AsString().size(), 1400u * 3 - 1);
    EXPECT_EQ(value.AsString().substr(0, 9), "00-01-02-");
}

namespace {

// One value to write and the binding it must give. Text holds the raw octets of the binding, not a
// display form, so a date row lists its eight octets.
struct TEncodeCase {
    const char* Name;
    Variant Value;
    uint8_t AsnType;
    uint8_t DecodeIndex;
    bool Fits;
    std::string Text; // when it fits
};

} // namespace

// Runs EncodeSNMPValue over values that fit their type and values that must be refused. Refusal is
// part of the contract: a value out of range is not clipped, and a Boolean or Null is not taken
// for a number.
TEST(SNMPValuesTest, WriteValuesByTypeAndFormAndThoseThatDoNotFit)
{
    // The limits sit right at the edge: 1 << 31 is 2147483648, one more than a signed 32-bit
    // integer holds, while 4294967295 still fits a counter and 1 << 32 no longer fits ticks. "Щит
    // 1" becomes one octet per letter in the code page. Writing knows fewer forms than reading:
    // form 1, the MAC text, can be decoded but is refused here. A date given as text has no
    // tenths, so its last octet is 0.
    const TEncodeCase cases[] = {
        {"integer", Variant(-5), ASN1_INT, 0, true, "-5"},
        {"integer from text", Variant("123"), ASN1_INT, 0, true, "123"},
        {"integer from a real", Variant(2.0), ASN1_INT, 0, true, "2"},
        {"text that is no number", Variant("двенадцать"), ASN1_INT, 0, false, ""},
        {"integer past 32 bits", Variant(int64_t{1} << 31), ASN1_INT, 0, false, ""},
        {"Boolean is no number", Variant(true), ASN1_INT, 0, false, ""},
        {"Null is no number", Variant::Null(), ASN1_GAUGE, 0, false, ""},
        {"counter", Variant(4294967295u), ASN1_COUNTER, 0, true, "4294967295"},
        {"negative counter", Variant(-1), ASN1_COUNTER, 0, false, ""},
        {"gauge", Variant("77"), ASN1_GAUGE, 0, true, "77"},
        {"ticks", Variant(8640000), ASN1_TIMETICKS, 1, true, "8640000"},
        {"ticks beyond 32 bits", Variant(int64_t{1} << 32), ASN1_TIMETICKS, 0, false, ""},
        {"counter64", Variant("18446744073709551615"), ASN1_COUNTER64, 0, true, "18446744073709551615"},
        {"counter64 that is no number", Variant("x"), ASN1_COUNTER64, 0, false, ""},
        {"object id", Variant("1.3.6.1.4.1.8072"), ASN1_OBJID, 0, true, "1.3.6.1.4.1.8072"},
        {"object id that is no OID", Variant("1.3.x"), ASN1_OBJID, 0, false, ""},
        {"ip address", Variant("10.0.0.254"), ASN1_IPADDR, 0, true, "10.0.0.254"},
        {"ip address out of range", Variant("10.0.0.256"), ASN1_IPADDR, 0, false, ""},
        {"string", Variant("Щит 1"), ASN1_OCTSTR, 0, true, Octets({0xD9, 0xE8, 0xF2, ' ', '1'})},
        {"number as string", Variant(15), ASN1_OCTSTR, 0, true, "15"},
        {"empty string", Variant(""), ASN1_OCTSTR, 0, true, ""},
        {"date and time", Variant::FromDateTime(Time(2020, 12, 31, 23, 59, 59, 900)), ASN1_OCTSTR, 2, true,
         Octets({0x07, 0xE4, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0x09})},
        {"midnight without tenths", Variant::FromDateTime(Time(2021, 1, 1, 0, 0, 0, 0)), ASN1_OCTSTR, 2, true,
         Octets({0x07, 0xE5, 1, 1, 0, 0, 0, 0})},
        {"date from text", Variant("31.12.2020 23:59:59"), ASN1_OCTSTR, 2, true,
         Octets({0x07, 0xE4, 0x0C, 0x1F, 0x17, 0x3B, 0x3B, 0})},
        {"no date", Variant("завтра"), ASN1_OCTSTR, 2, false, ""},
        {"bytes", Variant::ByteArray(Octets({1, 0, 255})), ASN1_OCTSTR, 3, true, Octets({1, 0, 255})},
        {"text is no byte array", Variant("1 2 3"), ASN1_OCTSTR, 3, false, ""},
        {"MAC form cannot be written", Variant("00-1A-2B"), ASN1_OCTSTR, 1, false, ""},
        {"unknown form cannot be written", Variant("x"), ASN1_OCTSTR, 7, false, ""},
        {"opaque bytes", Variant::ByteArray(Octets({0x9F, 0x78})), ASN1_OPAQUE, 0, true, Octets({0x9F, 0x78})},
        {"opaque from text", Variant("9F78"), ASN1_OPAQUE, 0, false, ""},
    };
    for (const TEncodeCase& c : cases) {
        // Both outputs are made inside the loop. A reason left from an earlier refused row could
        // otherwise satisfy the check that the current one gives a reason.
        TSNMPMib binding;
        std::string why;
        // An assertion, not an expectation: if the outcome is wrong, the checks below would look
        // at a binding or a reason that does not belong to it, so the whole test ends here.
        ASSERT_EQ(EncodeSNMPValue("1.3.6.1.4.1.1.0", c.Value, c.AsnType, c.DecodeIndex, binding, why), c.Fits)
            << c.Name;
        // A refused value must come with a reason. The binding is not looked at in that case.
        if (!c.Fits) {
            EXPECT_FALSE(why.empty()) << c.Name;
            continue;
        }
        EXPECT_EQ(binding.OID, "1.3.6.1.4.1.1.0") << c.Name;
        // The binding takes the type asked for, not the type of the value: text "123" for ASN1_INT
        // goes out as an integer.
        EXPECT_EQ(binding.ValueType, c.AsnType) << c.Name;
        // Both sides are std::string, so the comparison covers zero octets too, as in the date
        // rows.
        EXPECT_EQ(binding.Value, c.Text) << c.Name;
    }
}

// What is written in a form reads back as the same value.
TEST(SNMPValuesTest, DateAndTimeAndBytesGoAndComeBackUnchanged)
{
    // The first date has 300 ms, which becomes 3 tenths and comes back whole; 350 ms could not,
    // since the form has no finer step. The second is the last second a signed 32-bit Unix time
    // can hold, where a conversion through such a time would be at its limit.
    for (const Variant& value : {Variant::FromDateTime(Time(1999, 2, 28, 12, 30, 15, 300)),
                                 Variant::FromDateTime(Time(2038, 1, 19, 3, 14, 7, 0))}) {
        TSNMPMib binding;
        std::string why;
        ASSERT_TRUE(EncodeSNMPValue("1.1", value, ASN1_OCTSTR, 2, binding, why));
        Variant back;
        ASSERT_EQ(DecodeSNMPValue(binding, ASN1_OCTSTR, 2, back), TSNMPDecode::Value);
        // Dates are compared as floating-point numbers, where encoding and decoding again may
        // differ in the last digits, hence the small tolerance.
        EXPECT_NEAR(back.AsDateTime(), value.AsDateTime(), 1e-9);
    }
}

TEST(SNMPValuesTest, TypeNamesOfTheTypesATagOffers)
{
    EXPECT_EQ(SNMPTypeName(ASN1_INT), "INTEGER");
    EXPECT_EQ(SNMPTypeName(ASN1_OCTSTR), "OCTET STRING");
    EXPECT_EQ(SNMPTypeName(ASN1_OBJID), "OBJECT ID");
    EXPECT_EQ(SNMPTypeName(ASN1_IPADDR), "IP ADDRESS");
    EXPECT_EQ(SNMPTypeName(ASN1_COUNTER), "COUNTER");
    EXPECT_EQ(SNMPTypeName(ASN1_GAUGE), "GAUGE");
    EXPECT_EQ(SNMPTypeName(ASN1_TIMETICKS), "TIMETICKS");
    EXPECT_EQ(SNMPTypeName(ASN1_COUNTER64), "COUNTER64");
    // An empty name does not mean an invalid type: ASN1_OPAQUE is decoded and written as bytes,
    // yet has no name, just like the unlisted number 5.
    EXPECT_EQ(SNMPTypeName(ASN1_OPAQUE), "");
    EXPECT_EQ(SNMPTypeName(5), "");
}

} // namespace quarn
