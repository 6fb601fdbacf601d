/*
 * Checks how the raw bytes of a received message become a Variant for one tag, and what a message
 * keeps of the record it is built from. The decode tests build a tag with its own type, payload
 * data type, byte order and string type, wrap bytes in a message, and compare the result of
 * GetValueFromMessage. Refused payloads go through DecodeError, which turns the exception into its
 * text, so those texts are part of what is pinned here. The last two tests construct messages
 * directly from pointers and lengths. No state is shared between tests, and no broker or engine is
 * needed.
 */
#include "mqtt/MQTTMessage.h"
#include "platform/TextEncoding.h"
#include "tests/mqtt/MQTTTestSupport.h"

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

// Builds the big-endian form of a number from its LittleEndian bytes, so an MSB row carries the
// same value as its LSB twin.
Bytes Reversed(Bytes bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

// The error text of decoding Payload for Tag; empty when it decodes.
std::string DecodeError(const TTag& tag, Bytes payload)
{
    // Only EMQTTPayloadError becomes a text; an exception of another type escapes and fails the
    // calling test. The decoded value is dropped, so a payload that decodes by mistake shows up as
    // an empty string against the expected error.
    try {
        MakeMessage(std::move(payload)).GetValueFromMessage(tag);
        return {};
    } catch (const EMQTTPayloadError& e) {
        return e.what();
    }
}

} // namespace

// ---- binary values ----

TEST(MQTTMessageDecode, BinaryValuesInEveryByteOrder)
{
    struct Case {
        VARTYPE DataType;
        Bytes Payload;
        TMQTTDataFormat Format;
        Variant Expected;
    };
    // Bytes 01 02 read as LSB give 1 + 2 * 256 = 513, as MSB 1 * 256 + 2 = 258; mqttdfNone reads
    // like LSB. The signed rows use the extremes, where a lost sign or a wrong width changes the
    // result. The NaN row needs a Variant comparison that takes two NaNs as equal, unlike the
    // built-in one for floats.
    const Case cases[] = {
        {VT_UI2, {0x01, 0x02}, mqttdfLSB, Variant(static_cast<unsigned short>(513))},
        {VT_UI2, {0x01, 0x02}, mqttdfNone, Variant(static_cast<unsigned short>(513))},
        {VT_UI2, {0x01, 0x02}, mqttdfMSB, Variant(static_cast<unsigned short>(258))},
        {VT_UI1, {0xFF}, mqttdfMSB, Variant(static_cast<unsigned char>(255))},
        {VT_I1, {0xFF}, mqttdfLSB, Variant(static_cast<signed char>(-1))},
        {VT_I1, {0x80}, mqttdfMSB, Variant(static_cast<signed char>(-128))},
        {VT_I2, {0xFE, 0xFF}, mqttdfLSB, Variant(static_cast<short>(-2))},
        {VT_I2, {0xFF, 0xFE}, mqttdfMSB, Variant(static_cast<short>(-2))},
        {VT_I4, {0x78, 0x56, 0x34, 0x12}, mqttdfLSB, Variant(0x12345678)},
        {VT_I4, {0x12, 0x34, 0x56, 0x78}, mqttdfMSB, Variant(0x12345678)},
        {VT_I4, {0x00, 0x00, 0x00, 0x80}, mqttdfNone, Variant(INT_MIN)},
        {VT_UI4, {0xFF, 0xFF, 0xFF, 0xFF}, mqttdfLSB, Variant(4294967295u)},
        {VT_UI4, {0x00, 0x00, 0x00, 0x01}, mqttdfMSB, Variant(1u)},
        {VT_I8, {0, 0, 0, 0, 0, 0, 0, 0x80}, mqttdfLSB, Variant(static_cast<long long>(INT64_MIN))},
        {VT_I8, {0x80, 0, 0, 0, 0, 0, 0, 0x01}, mqttdfMSB, Variant(static_cast<long long>(INT64_MIN + 1))},
        {VT_R4, {0x00, 0x00, 0xC0, 0x3F}, mqttdfLSB, Variant(1.5f)},
        {VT_R4, {0x3F, 0xC0, 0x00, 0x00}, mqttdfMSB, Variant(1.5f)},
        {VT_R4, {0x00, 0x00, 0xC0, 0x7F}, mqttdfLSB, Variant(std::nanf(""))},
        {VT_R8, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, mqttdfLSB, Variant(1.5)},
        {VT_R8, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, mqttdfMSB, Variant(1.5)},
        {VT_R8, LittleEndian(-HUGE_VAL), mqttdfNone, Variant(-HUGE_VAL)},
        {VT_DATE, LittleEndian(45000.5), mqttdfLSB, Variant::FromDateTime(45000.5)},
        {VT_DATE, Reversed(LittleEndian(-2.25)), mqttdfMSB, Variant::FromDateTime(-2.25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.DataType << ", format " << int(c.Format));
        // The tag's own type stays VT_R8 in each row while the expected value has the payload's
        // type: decoding follows the data type, not the tag type.
        const auto tag = MakeMQTTTag(VT_R8, c.DataType, c.Format);
        EXPECT_EQ(MakeMessage(c.Payload).GetValueFromMessage(*tag), c.Expected);
    }
}

// One message serves several tags, so decoding must not reverse its bytes in place. If it did, the
// first MSB tag would leave 02 01 behind, and the second would turn them back and read 513 instead
// of 258.
TEST(MQTTMessageDecode, EveryTagOfATopicReadsTheBytesAsReceived)
{
    const TMQTTMessage message = MakeMessage({0x01, 0x02});
    const auto first = MakeMQTTTag(VT_UI2, VT_UI2, mqttdfMSB);
    const auto second = MakeMQTTTag(VT_UI2, VT_UI2, mqttdfMSB);
    const auto third = MakeMQTTTag(VT_UI2, VT_UI2, mqttdfLSB);
    EXPECT_EQ(message.GetValueFromMessage(*first), Variant(static_cast<unsigned short>(258)));
    EXPECT_EQ(message.GetValueFromMessage(*second), Variant(static_cast<unsigned short>(258)));
    EXPECT_EQ(message.GetValueFromMessage(*third), Variant(static_cast<unsigned short>(513)));
    EXPECT_EQ(message.Msg().payload, (Bytes{0x01, 0x02}));
}

TEST(MQTTMessageDecode, PayloadsOfTheWrongLengthAreRefused)
{
    // VT_BOOL and VT_BSTR are absent because they have no fixed size.
    const struct {
        VARTYPE DataType;
        size_t Size;
    } types[] = {{VT_UI1, 1}, {VT_I1, 1}, {VT_UI2, 2}, {VT_I2, 2}, {VT_I4, 4}, {VT_UI4, 4},
                 {VT_I8, 8},  {VT_R4, 4}, {VT_R8, 8},  {VT_DATE, 8}};
    for (const auto& type : types) {
        // One byte short, one byte long, empty and far too long. For the one-byte types "one
        // short" is the empty payload again.
        for (const size_t size : {size_t(0), type.Size - 1, type.Size + 1, size_t(64)}) {
            SCOPED_TRACE(::testing::Message() << "type " << type.DataType << ", " << size << " bytes");
            const auto tag = MakeMQTTTag(VT_R8, type.DataType, mqttdfMSB);
            EXPECT_EQ(DecodeError(*tag, Bytes(size, 0x11)), "Invalid data payloadlen");
        }
    }
}

TEST(MQTTMessageDecode, AnEmptyPayloadCarriesNoValueForAnyType)
{
    // An empty message is how a retained value is removed: no tag reads it as false or "".
    for (const VARTYPE dataType : {VT_BOOL, VT_BSTR}) {
        for (const TStringType stringType : {stASCII, stUnicode, stUTF8}) {
            const auto tag = MakeMQTTTag(VT_BSTR, dataType, mqttdfLSB, stringType);
            EXPECT_EQ(DecodeError(*tag, {}), "Invalid data payloadlen") << dataType;
        }
    }
}

// An unsupported data type is reported as such even when the payload is empty, so the type has to
// be judged before the length.
TEST(MQTTMessageDecode, DataTypesNoPayloadCarriesAreRefused)
{
    for (const VARTYPE dataType : {VT_EMPTY, VT_NULL, VT_UI8, static_cast<VARTYPE>(6), varString,
                                   static_cast<VARTYPE>(0xFFFF)}) {
        const auto tag = MakeMQTTTag(VT_R8, dataType);
        EXPECT_EQ(DecodeError(*tag, {0x01, 0x02}), "Invalid data type") << dataType;
        EXPECT_EQ(DecodeError(*tag, {}), "Invalid data type") << dataType;
    }
    // The data type is fine here, but the string type is none of the three encodings, which gives
    // the same error.
    const auto tag = MakeMQTTTag(VT_BSTR, VT_BSTR, mqttdfLSB, static_cast<TStringType>(3));
    EXPECT_EQ(DecodeError(*tag, TextBytes("abc")), "Invalid data type");
}

TEST(MQTTMessageDecode, DateTimesOutsideTheCalendarAreRefused)
{
    // NaN is false in every ordered comparison, so a check that only asks "too small or too large"
    // would let it through. The last two values are the nearest whole days outside the range.
    const double refused[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, 2958466.0, -657435.0};
    for (const double days : refused) {
        for (const TMQTTDataFormat format : {mqttdfLSB, mqttdfMSB}) {
            const auto tag = MakeMQTTTag(VT_DATE, VT_DATE, format);
            const Bytes payload = format == mqttdfMSB ? Reversed(LittleEndian(days)) : LittleEndian(days);
            EXPECT_EQ(DecodeError(*tag, payload), "Invalid date-time value") << days;
        }
    }
    // The first and the last day of the calendar still decode.
    const auto tag = MakeMQTTTag(VT_DATE, VT_DATE);
    // The lower limit itself is accepted; the upper one is open: 2958465.999 is a moment late on
    // the last day, and 2958466.0 is already refused.
    for (const double days : {-657434.0, 2958465.999})
        EXPECT_EQ(MakeMessage(LittleEndian(days)).GetValueFromMessage(*tag), Variant::FromDateTime(days));
}

TEST(MQTTMessageDecode, BoolIsTrueWhenAnyByteIsNotZero)
{
    // A boolean has no fixed length, and 0x80 shows that the whole byte counts, not just its
    // lowest bit.
    const struct {
        Bytes Payload;
        bool Expected;
    } cases[] = {{{0x00}, false}, {{0x00, 0x00, 0x00}, false}, {{0x00, 0x00, 0x01}, true},
                 {{0x80}, true},  {Bytes(1000, 0x00), false}};
    for (const auto& c : cases) {
        for (const TMQTTDataFormat format : {mqttdfLSB, mqttdfMSB}) {
            const auto tag = MakeMQTTTag(VT_BOOL, VT_BOOL, format);
            EXPECT_EQ(MakeMessage(c.Payload).GetValueFromMessage(*tag), Variant(c.Expected));
        }
    }
}

// ---- texts ----

TEST(MQTTMessageDecode, TextsInEveryEncoding)
{
    struct Case {
        TStringType StringType;
        Bytes Payload;
        std::string Expected;
    };
    // A text ends at its first zero character, before bad bytes are replaced: "ab", zero, FF gives
    // plain "ab". Rows with an inner zero pass an explicit length, as the literal alone would be
    // cut there. stUnicode is little-endian UTF-16: 1F 04 is U+041F, and D83D DE00 pair up as
    // U+1F600. A missing last byte counts as zero, so 'A', 0, 'B' still gives "AB". Lone
    // surrogates and malformed UTF-8 become U+FFFD.
    const Case cases[] = {
        {stASCII, TextBytes("12.5"), "12.5"},
        {stASCII, TextBytes(std::string_view("ab\0cd", 5)), "ab"},
        {stASCII, TextBytes(std::string_view("\0ab", 3)), ""},
        {stASCII, {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}, "Привет"},
        {stUnicode, {'A', 0, 'B', 0}, "AB"},
        {stUnicode, {0x1F, 0x04, 0x40, 0x04}, "Пр"},
        {stUnicode, {'A', 0, 'B'}, "AB"},
        {stUnicode, {'A'}, "A"},
        {stUnicode, {'A', 0, 0, 0, 'B', 0}, "A"},
        {stUnicode, {'A', 0, 0}, "A"},
        {stUnicode, {0x3D, 0xD8, 0x00, 0xDE}, "\U0001F600"},
        {stUnicode, {0x00, 0xD8, 'A', 0}, "\uFFFDA"},
        {stUnicode, {0x00, 0xDC}, "\uFFFD"},
        {stUTF8, TextBytes("Привет"), "Привет"},
        {stUTF8, TextBytes("ab\xFF" "cd"), "ab\uFFFDcd"},
        {stUTF8, TextBytes("\xD0"), "\uFFFD"},
        {stUTF8, TextBytes("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"},
        {stUTF8, TextBytes(std::string_view("ab\0\xFF", 4)), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "string type " << int(c.StringType) << ", expected " << c.Expected);
        // The byte order setting does not touch texts.
        for (const TMQTTDataFormat format : {mqttdfLSB, mqttdfMSB}) {
            const auto tag = MakeMQTTTag(VT_BSTR, VT_BSTR, format, c.StringType);
            const Variant value = MakeMessage(c.Payload).GetValueFromMessage(*tag);
            EXPECT_EQ(value, Variant(c.Expected));
            // Checked apart from the comparison, so an ill-formed expected text in the table
            // cannot hide an ill-formed result.
            EXPECT_TRUE(IsValidUtf8(value.StringView()));
        }
    }
}

TEST(MQTTMessageDecode, TextForABooleanTagIsReadByItsFirstCharacter)
{
    struct Case {
        TStringType StringType;
        Bytes Payload;
        bool Expected;
    };
    // True needs a first character of 1, t, y or д, in either case for the letters. The text is
    // decoded first and not trimmed: a leading space, zero or bad byte gives false. Whole
    // characters matter: in UTF-8 "да" and "нет" both begin with the byte D0, yet only the first
    // is true.
    const Case cases[] = {
        {stASCII, TextBytes("yes"), true},
        {stASCII, TextBytes("1"), true},
        {stASCII, TextBytes("True"), true},
        {stASCII, TextBytes("t"), true},
        {stASCII, TextBytes("Y"), true},
        {stASCII, TextBytes("0"), false},
        {stASCII, TextBytes("no"), false},
        {stASCII, TextBytes("false"), false},
        {stASCII, TextBytes(" yes"), false},
        {stASCII, TextBytes(std::string_view("\0yes", 4)), false},
        {stASCII, {0xC4, 0xE0}, true},             // "Да" in the ANSI code page
        {stUTF8, TextBytes("да"), true},
        {stUnicode, {0x14, 0x04, 0x30, 0x04}, true}, // "Да"
        {stUTF8, TextBytes("Äpfel"), false},
        {stUTF8, TextBytes("нет"), false},
        {stUTF8, TextBytes("\xFFyes"), false},
    };
    for (const Case& c : cases) {
        // The row number comes from the address of c within the table, so c must stay a reference.
        SCOPED_TRACE(::testing::Message() << "string type " << int(c.StringType) << ", case " << (&c - cases));
        const auto tag = MakeMQTTTag(VT_BOOL, VT_BSTR, mqttdfLSB, c.StringType);
        EXPECT_EQ(MakeMessage(c.Payload).GetValueFromMessage(*tag), Variant(c.Expected));
    }
}

TEST(MQTTMessageDecode, TextForANumericTagStaysText)
{
    // Whether the text is a number in range is decided when it is written to the device.
    for (const char* text : {"1200", "abc", "70000", "-1"}) {
        // 70000 and -1 do not fit VT_UI2 and "abc" is no number, yet each comes back unchanged as
        // text.
        const auto tag = MakeMQTTTag(VT_UI2, VT_BSTR, mqttdfMSB, stUTF8);
        EXPECT_EQ(MakeMessage(TextBytes(text)).GetValueFromMessage(*tag), Variant(text));
    }
}

// ---- the copy of a received record ----

TEST(MQTTMessage, CopiesTheRecordItIsGiven)
{
    char topic[] = "plant/level";
    uint8_t payload[] = {1, 2, 3};
    const TMQTTMessage message(7, topic, payload, 3, 1, true);
    // The caller's buffers are overwritten after construction; a message that kept only pointers
    // would now show "Xlant/level" and a first byte of 9.
    topic[0] = 'X';
    payload[0] = 9;
    ASSERT_TRUE(message.Valid());
    EXPECT_EQ(message.Msg().mid, 7);
    EXPECT_EQ(message.Msg().topic, "plant/level");
    EXPECT_EQ(message.Msg().payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(message.Msg().payloadlen(), 3);
    EXPECT_EQ(message.Msg().qos, 1);
    EXPECT_TRUE(message.Msg().retain);

    // A null payload is valid as long as the length is 0.
    const TMQTTMessage empty(8, "t", nullptr, 0, 0, false);
    EXPECT_TRUE(empty.Valid());
    EXPECT_EQ(empty.Msg().payloadlen(), 0);
}

TEST(MQTTMessage, ARecordThatCannotBeCopiedGivesAnInvalidMessage)
{
    const uint8_t payload[] = {1, 2};
    // A null topic, a negative length, or a null payload with a length other than 0 makes the
    // record invalid. A negative length must be caught before it becomes a size, where it would
    // turn into a huge number.
    const struct {
        const char* Topic;
        const void* Payload;
        int Length;
    } cases[] = {{nullptr, payload, 2}, {"t", payload, -1}, {"t", nullptr, 2}, {"t", nullptr, INT_MIN}};
    for (const auto& c : cases) {
        const TMQTTMessage message(1, c.Topic, c.Payload, c.Length, 0, false);
        EXPECT_FALSE(message.Valid()) << c.Length;
        // Even where the topic was usable, nothing of a refused record is kept.
        EXPECT_TRUE(message.Msg().topic.empty());
        EXPECT_TRUE(message.Msg().payload.empty());
    }
}

} // namespace quarn
