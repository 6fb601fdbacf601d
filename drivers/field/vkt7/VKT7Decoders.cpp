/*
 * Decodes the meter's binary answers into parameter properties and tag values.
 * VKT7ParseActiveElements records the size of each listed element and VKT7ParseProperties the
 * decimal places; VKT7ParseValues depends on both to find and scale the values, so they have to
 * run before it. The device information, archive date and clock decoders need neither and work on
 * a tag list directly. Values reach the tags through Store, which turns a value the tag refuses
 * into Null.
 */
#include "drivers/field/vkt7/VKT7Decoders.h"

#include "drivers/field/vkt7/VKT7Tag.h"
#include "engine/TagQuality.h"
#include "engine/TagsList.h"
#include "platform/DateTime.h"

#include <cmath>
#include <cstring>
#include <numeric>

namespace quarn {

namespace {

// A value the tag's type cannot hold leaves the tag Null.
void Store(TTag& tag, const Variant& value)
{
    try {
        tag.SetValue(value);
    } catch (const std::exception&) {
        tag.SetValue(Variant::Null());
    }
}

Variant DateValue(int year, int month, int day, int hour, int minute, int second)
{
    // A date that cannot be encoded becomes Null, which VKT7ParseDateInterval uses to decide on
    // the quality.
    TDateTime result = 0;
    if (!TryEncodeDateTime({year, month, day, hour, minute, second, 0}, result))
        return Variant::Null();
    return Variant::FromDateTime(result);
}

// Bytes 01 02 00 00 give 513. Each byte is widened before its shift, so a high bit in the last one
// does not land in the sign of an int.
uint32_t LowFirst32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Gives null for a tag of another class, which callers have to expect.
TVKT7Tag* AsTag(TTagsList& tags, int i)
{
    return dynamic_cast<TVKT7Tag*>(tags.GetItem(i));
}

} // namespace

uint16_t VKT7ParseProperties(std::span<const uint8_t> data, const std::vector<uint8_t>& properties,
                             const std::vector<TVKT7Param*>& activeParams)
{
    // A short answer would leave the later elements with the previous
    // session's places: refuse it whole.
    if (data.size() < 3 * properties.size())
        return OPC_QUALITY_DEVICE_FAILURE;
    // Entry i starts at byte 3 * i and only its first byte is used. Several parameters may share
    // one property element, so the search does not stop at the first match.
    for (size_t i = 0; i < properties.size(); ++i)
        for (TVKT7Param* param : activeParams)
            if (param->PropNum() == properties[i])
                param->SetPoints(data[3 * i]);
    return OPC_QUALITY_GOOD;
}

uint16_t VKT7ParseActiveElements(std::span<const uint8_t> data, const std::vector<std::unique_ptr<TVKT7Param>>& params,
                                 std::vector<TVKT7Param*>& deviceActive)
{
    deviceActive.clear();
    // Clearing every tag first is what turns off the tags of elements the meter no longer lists.
    for (const auto& param : params)
        for (TVKT7Tag* tag : param->TagsList())
            tag->SetActive(false);
    // An incomplete entry at the end is ignored: 20 bytes are read as three entries.
    for (size_t entry = 0; entry + 6 <= data.size(); entry += 6) {
        TVKT7Param* found = nullptr;
        for (const auto& param : params)
            if (param->ParamNum() == data[entry]) {
                found = param.get();
                break;
            }
        if (!found)
            continue;
        found->SetDataSize(static_cast<uint16_t>(data[entry + 4] | data[entry + 5] << 8));
        for (TVKT7Tag* tag : found->TagsList())
            tag->SetActive(true);
        // The list keeps the order of the answer. Its pointers belong to params and are good only
        // as long as that table lives.
        deviceActive.push_back(found);
    }
    return OPC_QUALITY_GOOD;
}

uint16_t VKT7ParseValues(std::span<const uint8_t> data, const std::vector<TVKT7Param*>& activeParams, uint64_t now)
{
    // Sizes 4, 2 and 1 with two status bytes each make 6 + 4 + 3 = 13 bytes. An exact match is
    // required because a wrong size would shift every element after it.
    const size_t expected = std::accumulate(activeParams.begin(), activeParams.end(), size_t{0},
                                            [](size_t sum, const TVKT7Param* p) { return sum + p->DataSize() + 2; });
    if (data.size() != expected)
        return OPC_QUALITY_DEVICE_FAILURE;
    size_t at = 0;
    for (TVKT7Param* param : activeParams) {
        const uint8_t* bytes = data.data() + at;
        const size_t size = param->DataSize();
        const uint8_t s1 = bytes[size];
        const uint8_t s2 = bytes[size + 1];
        // Ten to the power of at most 255 places still fits a double.
        const double divisor = std::round(std::pow(10.0, param->Points()));
        Variant value = Variant::Null();
        uint16_t quality = s1;
        // A one-byte element is a flag, true only for 2Ah. Its quality hangs on the second status
        // byte: 0 or FFh means good, otherwise the first status byte is used.
        if (size == 1) {
            value = Variant(bytes[0] == 0x2A);
            quality = s2 == 0 || s2 == 0xFF ? OPC_QUALITY_GOOD : s1;
        } else if (size == 2) {
            // The cast to 16 bits brings back the sign: bytes 38 FF are -200, and with one decimal
            // place the value is -20.0.
            value = Variant(static_cast<int16_t>(bytes[0] | bytes[1] << 8) / divisor);
        } else if (size == 4 && param->PropNum() == kVKT7NoElement) {
            // Four bytes without a property element are an unsigned whole number, so values above
            // 2147483647 stay positive.
            value = Variant(static_cast<double>(LowFirst32(bytes)));
        } else if (size == 4 && divisor > 1) {
            // With decimal places set, four bytes are a signed integer to be scaled; with none,
            // the branch below reads the same bytes as a float. Wrong places therefore change the
            // kind of number and not just its scale.
            value = Variant(static_cast<int32_t>(LowFirst32(bytes)) / divisor);
        } else if (size == 4) {
            const uint32_t raw = LowFirst32(bytes);
            float real = 0;
            // The bits are copied, not converted: 00 00 80 3F is 1.0.
            std::memcpy(&real, &raw, sizeof real);
            value = Variant(static_cast<double>(real));
        } else {
            // Any other size has no known reading, so the value stays Null, but the element is
            // still stepped over.
            quality = OPC_QUALITY_UNCERTAIN;
        }
        for (TVKT7Tag* tag : param->TagsList()) {
            Store(*tag, value);
            tag->SetQuality(quality);
            tag->SetLastReadTime(now);
        }
        at += size + 2;
    }
    return OPC_QUALITY_GOOD;
}

uint16_t VKT7ParseDeviceInfo(std::span<const uint8_t> data, TTagsList& tags, uint64_t now)
{
    if (data.size() != 16)
        return OPC_QUALITY_DEVICE_FAILURE;
    for (int i = 0; i < tags.Count(); ++i) {
        TVKT7Tag* tag = AsTag(tags, i);
        if (!tag)
            continue;
        tag->SetLastReadTime(now);
        // Each meter tag is cleared first, so one without a parameter, or with an index not
        // handled below, ends up Null.
        Store(*tag, Variant::Null());
        if (!tag->Param())
            continue;
        const int index = tag->Param()->Index();
        Variant value = Variant::Null();
        switch (index) {
        case 0:
            // The two halves of the byte are the two numbers: 19h gives "1.9".
            value = Variant(std::to_string(data[0] >> 4) + "." + std::to_string(data[0] & 0x0F));
            break;
        case 1:
        case 3:
            // These words come high byte first, unlike the measured values: 12h 34h is 4660.
            value = Variant(static_cast<unsigned short>(data[index] << 8 | data[index + 1]));
            break;
        case 5: {
            const char* text = reinterpret_cast<const char*>(data.data() + 5);
            // The text takes at most bytes 5 to 12 and may fill them without a closing zero, hence
            // the bounded length.
            value = Variant(std::string(text, strnlen(text, 8)));
            break;
        }
        case 13:
        case 14:
        case 15:
            value = Variant(data[index]);
            break;
        default:
            continue;
        }
        Store(*tag, value);
        tag->SetQuality(OPC_QUALITY_GOOD);
    }
    return OPC_QUALITY_GOOD;
}

uint16_t VKT7ParseDateInterval(std::span<const uint8_t> data, TTagsList& tags, uint64_t now)
{
    if (data.size() != 12)
        return OPC_QUALITY_DEVICE_FAILURE;
    for (int i = 0; i < tags.Count(); ++i) {
        TVKT7Tag* tag = AsTag(tags, i);
        if (!tag || !tag->Param())
            continue;
        // The parameter's index is the offset of its date in the answer; 8 is the last offset at
        // which four bytes fit.
        const size_t at = static_cast<size_t>(tag->Param()->Index());
        if (at + 4 > data.size())
            continue;
        // The order is day, month, year, hour: 05 03 18 0A is 5 March 2024, 10:00.
        const Variant value = DateValue(2000 + data[at + 2], data[at + 1], data[at], data[at + 3], 0, 0);
        Store(*tag, value);
        if (!value.IsNull())
            tag->SetQuality(OPC_QUALITY_GOOD);
        tag->SetLastReadTime(now);
    }
    return OPC_QUALITY_GOOD;
}

uint16_t VKT7ParseDateTime(std::span<const uint8_t> data, TTagsList& tags, uint64_t now)
{
    if (data.size() != 6 && data.size() != 8)
        return OPC_QUALITY_DEVICE_FAILURE;
    // Only the longer answer has minutes and seconds; six bytes give the time at the full hour.
    const bool seconds = data.size() == 8;
    const Variant value =
        DateValue(2000 + data[2], data[1], data[0], data[3], seconds ? data[4] : 0, seconds ? data[5] : 0);
    for (int i = 0; i < tags.Count(); ++i) {
        TTag* tag = tags.GetItem(i);
        Store(*tag, value);
        tag->SetQuality(OPC_QUALITY_GOOD);
        if (TVKT7Tag* own = AsTag(tags, i))
            own->SetLastReadTime(now);
    }
    return OPC_QUALITY_GOOD;
}

} // namespace quarn
