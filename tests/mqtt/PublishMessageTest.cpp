/*
 * Checks how a tag's value turns into the payload of a publish message, mostly from tables of
 * cases. A case sets up a tag, gives it a value, builds the message and compares the bytes with a
 * written-out expectation. Valid() has to be checked apart from the length, because an empty text
 * is a proper payload of no bytes while a refused value also has length 0. Several tests also
 * refill one message through Make or SetPayload, so that bytes or lengths left from an earlier
 * payload would show.
 */
#include "engine/MQTTPayloadLayout.h"
#include "engine/PublishMessage.h"
#include "tests/mqtt/MQTTTestSupport.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

namespace quarn {

using test::Bytes;
using test::LittleEndian;
using test::MakeMessage;
using test::MakeMQTTTag;
using test::TextBytes;

namespace {

// Turns a least-significant-first expectation into a most-significant-first one.
Bytes Reversed(Bytes bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

// Copies the bytes out, so the result stays usable after a temporary message passed in is gone.
Bytes PayloadOf(const TPublishMessage& message)
{
    return Bytes(message.Payload(), message.Payload() + message.Payloadlen());
}

} // namespace

// ---- binary values ----

TEST(PublishMessage, BinaryValuesInEveryByteOrder)
{
    // TagType is what the tag holds and DataType what goes on the wire; where they differ, the
    // case also tests the conversion.
    struct Case {
        VARTYPE TagType;
        Variant Value;
        VARTYPE DataType;
        TMQTTDataFormat Format;
        Bytes Expected;
    };
    // 258 is 0x0102, so LSB gives 02 01 and MSB gives 01 02; mqttdfNone has to match LSB. Among
    // the converted values, 2.75 rounds to 3 instead of being cut to 2, the text "12" is parsed as
    // a number, and 2 as a boolean becomes the single byte 01 rather than 02.
    const Case cases[] = {
        {VT_UI2, Variant(258), VT_UI2, mqttdfLSB, {0x02, 0x01}},
        {VT_UI2, Variant(258), VT_UI2, mqttdfNone, {0x02, 0x01}},
        {VT_UI2, Variant(258), VT_UI2, mqttdfMSB, {0x01, 0x02}},
        {VT_UI1, Variant(200), VT_UI1, mqttdfMSB, {0xC8}},
        {VT_I1, Variant(-1), VT_I1, mqttdfMSB, {0xFF}},
        {VT_I2, Variant(-2), VT_I2, mqttdfLSB, {0xFE, 0xFF}},
        {VT_I2, Variant(-2), VT_I2, mqttdfMSB, {0xFF, 0xFE}},
        {VT_I4, Variant(0x12345678), VT_I4, mqttdfLSB, {0x78, 0x56, 0x34, 0x12}},
        {VT_I4, Variant(0x12345678), VT_I4, mqttdfMSB, {0x12, 0x34, 0x56, 0x78}},
        {VT_UI4, Variant(4294967295u), VT_UI4, mqttdfLSB, {0xFF, 0xFF, 0xFF, 0xFF}},
        {VT_UI4, Variant(1u), VT_UI4, mqttdfMSB, {0x00, 0x00, 0x00, 0x01}},
        {VT_I8, Variant(static_cast<long long>(INT64_MIN + 1)), VT_I8, mqttdfMSB, {0x80, 0, 0, 0, 0, 0, 0, 0x01}},
        {VT_R4, Variant(1.5f), VT_R4, mqttdfLSB, {0x00, 0x00, 0xC0, 0x3F}},
        {VT_R4, Variant(1.5f), VT_R4, mqttdfMSB, {0x3F, 0xC0, 0x00, 0x00}},
        {VT_R8, Variant(1.5), VT_R8, mqttdfLSB, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {VT_R8, Variant(1.5), VT_R8, mqttdfMSB, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
        {VT_DATE, Variant::FromDateTime(45000.5), VT_DATE, mqttdfLSB, LittleEndian(45000.5)},
        {VT_DATE, Variant::FromDateTime(45000.5), VT_DATE, mqttdfMSB, Reversed(LittleEndian(45000.5))},
        {VT_BOOL, Variant(true), VT_BOOL, mqttdfMSB, {0x01}},
        {VT_BOOL, Variant(false), VT_BOOL, mqttdfLSB, {0x00}},
        // Values of the data type's own integer type, as a register gives them.
        {VT_UI2, Variant(static_cast<unsigned short>(0xA1B2)), VT_UI2, mqttdfLSB, {0xB2, 0xA1}},
        {VT_UI2, Variant(static_cast<unsigned short>(0xA1B2)), VT_UI2, mqttdfMSB, {0xA1, 0xB2}},
        {VT_I2, Variant(static_cast<short>(-300)), VT_I2, mqttdfMSB, {0xFE, 0xD4}},
        {VT_UI1, Variant(static_cast<unsigned char>(0x81)), VT_UI1, mqttdfMSB, {0x81}},
        {VT_I1, Variant(static_cast<signed char>(-127)), VT_I1, mqttdfLSB, {0x81}},
        {VT_UI4, Variant(0x89ABCDEFu), VT_UI4, mqttdfLSB, {0xEF, 0xCD, 0xAB, 0x89}},
        {VT_I4, Variant(-2), VT_I4, mqttdfMSB, {0xFF, 0xFF, 0xFF, 0xFE}},
        {VT_I8, Variant(0x0102030405060708LL), VT_I8, mqttdfLSB, {8, 7, 6, 5, 4, 3, 2, 1}},
        {VT_I8, Variant(-2LL), VT_I8, mqttdfMSB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        // The tag's value converted to the data type first.
        {VT_I4, Variant(300), VT_UI2, mqttdfMSB, {0x01, 0x2C}},
        {VT_R8, Variant(2.75), VT_UI1, mqttdfLSB, {0x03}},
        {VT_UI2, Variant(7), VT_R4, mqttdfLSB, {0x00, 0x00, 0xE0, 0x40}},
        {VT_BSTR, Variant("12"), VT_I4, mqttdfLSB, {0x0C, 0x00, 0x00, 0x00}},
        {VT_UI2, Variant(2), VT_BOOL, mqttdfLSB, {0x01}},
    };
    for (const Case& c : cases) {
        // Names the failing row, since all cases share the same two checks below.
        SCOPED_TRACE(::testing::Message() << "type " << c.DataType << ", format " << int(c.Format) << ", value "
                                          << VarToStr(c.Value));
        const auto tag = MakeMQTTTag(c.TagType, c.DataType, c.Format);
        tag->SetValue(c.Value);
        const TPublishMessage message(*tag, nullptr);
        EXPECT_TRUE(message.Valid());
        EXPECT_EQ(PayloadOf(message), c.Expected);
    }
}

// A round trip through the encoder and the decoder. It catches the two disagreeing, while the
// table above pins the actual bytes, which a matching mistake in both would slip past.
TEST(PublishMessage, EveryBinaryValueReadsBackAsItWasPublished)
{
    // Each row holds one type, mostly at the ends of its range, where a wrong sign or width shows
    // first. The float row includes the smallest subnormal and minus infinity, the double row a
    // NaN.
    const std::vector<Variant> values[] = {
        {Variant(static_cast<unsigned char>(0)), Variant(static_cast<unsigned char>(255))},
        {Variant(static_cast<signed char>(-128)), Variant(static_cast<signed char>(127))},
        {Variant(static_cast<unsigned short>(0)), Variant(static_cast<unsigned short>(65535))},
        {Variant(static_cast<short>(-32768)), Variant(static_cast<short>(32767))},
        {Variant(INT_MIN), Variant(INT_MAX)},
        {Variant(0u), Variant(UINT_MAX)},
        {Variant(static_cast<long long>(INT64_MIN)), Variant(static_cast<long long>(INT64_MAX))},
        {Variant(-1.5f), Variant(FLT_MAX), Variant(FLT_TRUE_MIN), Variant(static_cast<float>(-HUGE_VAL))},
        {Variant(DBL_MAX), Variant(-DBL_TRUE_MIN), Variant(std::nan("")), Variant(0.1)},
        {Variant::FromDateTime(-657434.0), Variant::FromDateTime(45000.123456789)},
        {Variant(true), Variant(false)},
    };
    for (const auto& row : values) {
        for (const Variant& value : row) {
            for (const TMQTTDataFormat format : {mqttdfNone, mqttdfLSB, mqttdfMSB}) {
                SCOPED_TRACE(::testing::Message() << "value " << ::testing::PrintToString(value) << ", format "
                                                  << int(format));
                // Using the value's own type for both the tag and the wire keeps conversion out of
                // this test.
                const VARTYPE type = value.VType();
                const auto tag = MakeMQTTTag(type, type, format);
                tag->SetValue(value);
                const TPublishMessage message(*tag, nullptr);
                ASSERT_TRUE(message.Valid());
                // A type whose layout gives size 0 is still expected to take one byte, hence the
                // lower limit of 1.
                EXPECT_EQ(static_cast<size_t>(message.Payloadlen()), std::max<size_t>(MQTTPayloadLayout(type).Size, 1));
                // The same tag decodes the payload, so both directions use one byte order. The
                // comparison is Variant's own and has to hold for NaN too, which a plain
                // comparison of doubles never does.
                EXPECT_EQ(MakeMessage(PayloadOf(message)).GetValueFromMessage(*tag), value);
            }
        }
    }
}

// The raw value 125 in 0 to 1000 maps to 0 to 100 as 125 / 1000 * 100 = 12.5. Publishing 125
// itself, or rounding to the tag's integer type before encoding, would fail here.
TEST(PublishMessage, AScaledTagPublishesItsEngineeringValue)
{
    const auto tag = MakeMQTTTag(VT_UI2, VT_R8);
    tag->SetEnableScale(true);
    tag->SetMinRaw(Variant(0));
    tag->SetMaxRaw(Variant(1000));
    tag->SetMinEu(Variant(0));
    tag->SetMaxEu(Variant(100));
    tag->SetValue(Variant(125));
    EXPECT_EQ(PayloadOf(TPublishMessage(*tag, nullptr)), LittleEndian(12.5));
    // Only the wire type changes; the next message made from the same tag has to carry the scaled
    // value as text.
    tag->SetMQTTDataType(VT_BSTR);
    EXPECT_EQ(PayloadOf(TPublishMessage(*tag, nullptr)), TextBytes("12.5"));
}

// ---- texts ----

TEST(PublishMessage, TextsInEveryEncoding)
{
    // Points is the number of decimals, which matters just for the floating-point tags in the
    // table.
    struct Case {
        VARTYPE TagType;
        Variant Value;
        TStringType StringType;
        uint8_t Points;
        Bytes Expected;
    };
    // Zero points drop the decimal point as well: -1234.5678 gives "-1235". The stASCII bytes for
    // Cyrillic are those of Windows-1251, and a character outside it becomes a question mark.
    // stUnicode is UTF-16 with the low byte first, so U+1F600 becomes the surrogate pair D83D DE00
    // and is sent as 3D D8 00 DE. A byte that is not valid UTF-8 is replaced by U+FFFD. The
    // literal "a\xFF" "b" is split because the b would otherwise be read as another hex digit of
    // the escape.
    const Case cases[] = {
        {VT_R4, Variant(2.5f), stASCII, 3, TextBytes("2.500")},
        {VT_R8, Variant(2.0 / 3), stASCII, 2, TextBytes("0.67")},
        {VT_R8, Variant(-1234.5678), stUTF8, 0, TextBytes("-1235")},
        {VT_R8, Variant(1e20), stASCII, 1, TextBytes("100000000000000000000.0")},
        {VT_R4, Variant(0.1f), stASCII, 6, TextBytes("0.100000")},
        {VT_R8, Variant(std::nan("")), stASCII, 2, TextBytes("NAN")},
        {VT_R8, Variant(-HUGE_VAL), stASCII, 2, TextBytes("-INF")},
        {VT_R8, Variant(2.5), stUnicode, 1, {'2', 0, '.', 0, '5', 0}},
        // Other tags publish the ordinary text of their value; the points do not apply.
        {VT_UI2, Variant(42), stASCII, 3, TextBytes("42")},
        {VT_I8, Variant(-5), stUTF8, 3, TextBytes("-5")},
        {VT_BOOL, Variant(true), stASCII, 3, TextBytes("True")},
        {VT_BSTR, Variant("Привет"), stASCII, 6, {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}},
        {VT_BSTR, Variant("Привет"), stUTF8, 6, TextBytes("Привет")},
        {VT_BSTR, Variant("Пр"), stUnicode, 6, {0x1F, 0x04, 0x40, 0x04}},
        {VT_BSTR, Variant("AB"), stUnicode, 6, {'A', 0, 'B', 0}},
        {VT_BSTR, Variant("\U0001F600"), stUnicode, 6, {0x3D, 0xD8, 0x00, 0xDE}},
        {VT_BSTR, Variant("a日b"), stASCII, 6, TextBytes("a?b")},
        {VT_BSTR, Variant("a\xFF" "b"), stUTF8, 6, TextBytes("a\uFFFDb")},
        {VT_BSTR, Variant(""), stUTF8, 6, {}},
    };
    // One message made again for every case, as the publisher does, gives
    // what a fresh one gives.
    TPublishMessage reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "string type " << int(c.StringType) << ", case " << (&c - cases));
        // The byte order setting does not touch texts.
        for (const TMQTTDataFormat format : {mqttdfLSB, mqttdfMSB}) {
            const auto tag = MakeMQTTTag(c.TagType, VT_BSTR, format, c.StringType);
            tag->SetMQTTPoints(c.Points);
            tag->SetValue(c.Value);
            const TPublishMessage message(*tag, nullptr);
            EXPECT_TRUE(message.Valid());
            EXPECT_EQ(PayloadOf(message), c.Expected);
            // Runs over whatever the previous case left behind, including longer texts before
            // shorter ones.
            reused.Make(*tag, nullptr);
            EXPECT_TRUE(reused.Valid());
            EXPECT_EQ(PayloadOf(reused), c.Expected);
        }
    }
}

// The longest fixed text a double can need: a sign, the 309 integer digits of -DBL_MAX, the
// decimal point and 255 decimals, 566 characters in all. A formatting buffer sized for ordinary
// numbers would cut it short.
TEST(PublishMessage, TheWidestFixedTextIsWrittenWhole)
{
    const auto tag = MakeMQTTTag(VT_R8, VT_BSTR);
    tag->SetMQTTPoints(255);
    tag->SetValue(Variant(-DBL_MAX));
    const TPublishMessage message(*tag, nullptr);
    ASSERT_TRUE(message.Valid());
    const std::string text(message.Payload(), message.Payload() + message.Payloadlen());
    // Has to hold before the position used below means anything.
    ASSERT_EQ(text.size(), 1u + 309 + 1 + 255);
    EXPECT_EQ(text.substr(0, 5), "-1797");
    // Position 0 is the sign, 1 to 309 the integer digits and 310 the point, so the decimals start
    // at 311. All of them must be zeros, as DBL_MAX is a whole number.
    EXPECT_EQ(text.find_first_not_of('0', 311), std::string::npos);
}

TEST(PublishMessage, TextsOfEveryLengthAroundTheInlineRoomArriveWhole)
{
    // Short payloads are kept in the message itself, longer ones apart:
    // lengths on both sides of that line, from the tag and from a value given.
    TPublishMessage reused;
    // The lengths rise and then fall again, so the reused message goes from inline storage to
    // separate storage and back. On the way down, a stale length or pointer from the 5000-byte
    // text would show.
    for (const size_t length : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{5000},
                                size_t{64}, size_t{33}, size_t{32}, size_t{1}, size_t{0}}) {
        SCOPED_TRACE(length);
        std::string text;
        // A running alphabet rather than one repeated letter, so shifted or misplaced bytes are
        // noticed.
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        const auto tag = MakeMQTTTag(VT_BSTR, VT_BSTR, mqttdfLSB, stUTF8);
        tag->SetValue(Variant(text));
        const TPublishMessage fromTag(*tag, nullptr);
        const TPublishMessage fromValue(*tag, nullptr, tag->Value());
        const Variant value = tag->Value();
        // Make takes the value by pointer; with nullptr, as in the test of encodings, it reads the
        // tag instead.
        reused.Make(*tag, &value);
        // The cast gives all three pointers one type, without which the braced list could not be
        // deduced.
        for (const TPublishMessage* message : {&fromTag, &fromValue, static_cast<const TPublishMessage*>(&reused)}) {
            EXPECT_TRUE(message->Valid());
            EXPECT_EQ(PayloadOf(*message), TextBytes(text));
            EXPECT_EQ(message->PayloadBytes(), TextBytes(text));
            EXPECT_EQ(message->Value().AsString(), text);
        }
    }
}

// The tag holds 1, which in this format would be 00 00 00 01, so the bytes 01 02 03 04 can come
// only from the value passed in.
TEST(PublishMessage, AGivenValueIsEncodedInsteadOfReadingTheTag)
{
    const auto tag = MakeMQTTTag(VT_I4, VT_I4, mqttdfMSB);
    tag->SetValue(Variant(1));
    const TPublishMessage message(*tag, nullptr, Variant(0x01020304));
    ASSERT_TRUE(message.Valid());
    EXPECT_EQ(PayloadOf(message), (Bytes{1, 2, 3, 4}));
    // Value() must report what was encoded, not what the tag holds at the time.
    EXPECT_EQ(message.Value().AsInteger(), 0x01020304);
    // A value the data type cannot carry gives no payload, as from the tag.
    EXPECT_FALSE(TPublishMessage(*tag, nullptr, Variant("not a number")).Valid());
}

// ---- values that give no payload ----

TEST(PublishMessage, ValuesTheDataTypeCannotCarryGiveNoPayload)
{
    // There is no expected payload here, as no row may produce one.
    struct Case {
        VARTYPE TagType;
        Variant Value;
        VARTYPE DataType;
    };
    // Values out of range are refused, not wrapped or clamped: 70000 cut to 16 bits would
    // otherwise go out as 4464, and 256 cut to 8 bits as 0. NaN and infinity have no integer or
    // date to stand for them, and Null is refused even for text and boolean, where a default would
    // look like a real reading.
    const Case cases[] = {
        {VT_I4, Variant(70000), VT_UI2},
        {VT_I4, Variant(-1), VT_UI4},
        {VT_I4, Variant(256), VT_UI1},
        {VT_I4, Variant(128), VT_I1},
        {VT_R8, Variant(1e300), VT_R4},
        {VT_R8, Variant(1e300), VT_I8},
        {VT_R8, Variant(std::nan("")), VT_I4},
        {VT_R8, Variant(std::nan("")), VT_DATE},
        {VT_R8, Variant(HUGE_VAL), VT_DATE},
        {VT_R8, Variant(1e300), VT_DATE},
        {VT_BSTR, Variant("abc"), VT_I4},
        {VT_BSTR, Variant("abc"), VT_R8},
        {VT_BSTR, Variant("abc"), VT_BOOL},
        {VT_BSTR, Variant(""), VT_UI2},
        {VT_I4, Variant::Null(), VT_UI2},
        {VT_I4, Variant::Null(), VT_BSTR},
        {VT_I4, Variant::Null(), VT_BOOL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        const auto tag = MakeMQTTTag(c.TagType, c.DataType, mqttdfMSB);
        tag->SetValue(c.Value);
        const TPublishMessage message(*tag, nullptr);
        EXPECT_FALSE(message.Valid());
        // A refused message must also report no bytes, so a caller that reads the length alone
        // finds nothing to send.
        EXPECT_EQ(message.Payloadlen(), 0);
    }
}

// The tag's own type and its value 5 are ordinary, so the refusal can only come from the data
// type. Retain is set because that is where a wrongly sent empty payload does harm.
TEST(PublishMessage, DataTypesNoPayloadCarriesGiveNoPayloadAtAll)
{
    // Not an empty payload in their place: retained, it would delete the broker's value.
    for (const VARTYPE dataType : {VT_EMPTY, VT_NULL, VT_UI8, static_cast<VARTYPE>(6), varString,
                                   static_cast<VARTYPE>(0xFFFF)}) {
        const auto tag = MakeMQTTTag(VT_UI2, dataType);
        tag->SetMQTTRetain(true);
        tag->SetValue(Variant(5));
        const TPublishMessage message(*tag, nullptr);
        EXPECT_FALSE(message.Valid()) << dataType;
        EXPECT_EQ(message.Payloadlen(), 0) << dataType;
    }
    // The same rule for the string type: with an encoding the publisher does not handle, even
    // plain letters give no payload.
    const auto tag = MakeMQTTTag(VT_BSTR, VT_BSTR, mqttdfLSB, static_cast<TStringType>(3));
    tag->SetValue(Variant("abc"));
    EXPECT_FALSE(TPublishMessage(*tag, nullptr).Valid());
}

// ---- the message around the payload ----

TEST(PublishMessage, KeepsTheTagsRetainFlagAndQos)
{
    const auto tag = MakeMQTTTag(VT_UI2, VT_UI2);
    tag->SetMQTTRetain(true);
    tag->SetMQTTPUBQOS(2);
    // Not const like most messages here, because SetMID is called on it below.
    TPublishMessage message(*tag, nullptr);
    EXPECT_TRUE(message.Retain());
    EXPECT_EQ(message.Qos(), 2);
    // The message refers to the caller's tag itself, not to a copy, so the tag has to outlive any
    // use of Tag().
    EXPECT_EQ(&message.Tag(), tag.get());
    EXPECT_EQ(message.Topic(), nullptr);
    message.SetMID(17);
    EXPECT_EQ(message.MID(), 17);

    tag->SetMQTTRetain(false);
    tag->SetMQTTPUBQOS(1);
    // Made after the tag changed, so it has to carry the new flag and QoS.
    const TPublishMessage other(*tag, nullptr);
    EXPECT_FALSE(other.Retain());
    EXPECT_EQ(other.Qos(), 1);
}

// The swap reverses the whole payload as one value, not in words: 1 2 3 4 5 becomes 5 4 3 2 1. One
// message is refilled throughout, so each call must replace both the bytes and the length of the
// one before.
TEST(PublishMessage, SetPayloadCopiesAndSwapsOnlyTheCopy)
{
    const auto tag = MakeMQTTTag(VT_UI2, VT_UI2);
    TPublishMessage message(*tag, nullptr);
    const uint8_t source[] = {1, 2, 3, 4, 5};
    message.SetPayload(source, 5, true);
    EXPECT_EQ(PayloadOf(message), (Bytes{5, 4, 3, 2, 1}));
    // The caller's buffer may be a live value, so reversing it in place would corrupt it.
    EXPECT_EQ(source[0], 1);
    message.SetPayload(source, 3, false);
    EXPECT_EQ(PayloadOf(message), (Bytes{1, 2, 3}));
    // Swapping nothing must be harmless and must still clear the three bytes set before.
    message.SetPayload(source, 0, true);
    EXPECT_EQ(message.Payloadlen(), 0);
    // From a long payload back to a short one and on again.
    const Bytes longer(100, 7);
    // At 100 bytes this is well past the lengths around the inline room tried above.
    message.SetPayload(longer.data(), longer.size(), false);
    EXPECT_EQ(PayloadOf(message), longer);
    // Going back to two bytes must not leave the message reading the long payload's storage or
    // length.
    message.SetPayload(source, 2, true);
    EXPECT_EQ(PayloadOf(message), (Bytes{2, 1}));
}

} // namespace quarn
