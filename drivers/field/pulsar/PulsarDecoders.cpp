// TPulsarDevice: the decoders of replies, each returning the block quality.
#include "drivers/field/pulsar/PulsarDevice.h"

#include "platform/DateTime.h"
#include "platform/opc/OpcConstants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn {

namespace {

// Sets Value, plus the tag's correction where its parameter takes one;
// Null when the tag's type cannot hold it.
void SetEntry(TPulsarTag& tag, double value)
{
    // The guard covers the correction as well: if it does not convert to a number, the tag becomes
    // Null rather than showing an uncorrected value.
    try {
        if (tag.Param()->EnableCorrection)
            value += tag.CorrectValue().AsDouble();
        tag.SetValue(Variant(value));
    } catch (const std::exception&) {
        tag.SetValue(Variant::Null());
    }
}

void SetOrNull(TPulsarTag& tag, const Variant& value)
{
    try {
        tag.SetValue(value);
    } catch (const std::exception&) {
        tag.SetValue(Variant::Null());
    }
}

} // namespace

// Gives the order in which values are looked up in a reply: ascending by index, each index once.
// Tags with indexes 7, 2 and 7 give {2, 7}, so both tags with 7 read entry 1. Sorting must come
// before unique, which drops only neighbouring duplicates.
std::vector<int32_t> TPulsarDevice::RequestedIndexes(const TPulsarBlock& block)
{
    std::vector<int32_t> indexes;
    for (int i = 0; i < block.Tags().Count(); ++i)
        if (const auto* tag = dynamic_cast<const TPulsarTag*>(block.Tags().GetItem(i)); tag && tag->Param())
            indexes.push_back(tag->Param()->Index);
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

uint16_t TPulsarDevice::ParseDoubleValues(TPulsarBlock& block, std::span<const uint8_t> frame)
{
    // A reply that is too short is refused before any tag is touched, so the tags keep their
    // values and only the returned quality tells of it.
    if (PulsarLength(frame) < 18)
        return OPC_QUALITY_DEVICE_FAILURE;
    const std::vector<int32_t> indexes = RequestedIndexes(block);
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TPulsarTag*>(block.Tags().GetItem(i));
        if (!tag || !tag->Param())
            continue;
        // The search cannot miss: the list was built from these same tags under the same
        // conditions. The distance from the start is the entry's place in the reply.
        const auto at = std::find(indexes.begin(), indexes.end(), tag->Param()->Index);
        const std::optional<double> entry =
            PulsarDoubleEntry(frame, static_cast<size_t>(at - indexes.begin()));
        // An entry the frame does not hold makes only its own tag Null; the block still returns
        // good for the rest.
        if (!entry)
            tag->SetValue(Variant::Null());
        else
            SetEntry(*tag, *entry);
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TPulsarDevice::ParseFourByteValues(TPulsarBlock& block, std::span<const uint8_t> frame)
{
    if (PulsarLength(frame) < 14)
        return OPC_QUALITY_DEVICE_FAILURE;
    const std::vector<int32_t> indexes = RequestedIndexes(block);
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TPulsarTag*>(block.Tags().GetItem(i));
        if (!tag || !tag->Param())
            continue;
        const auto position = static_cast<size_t>(
            std::find(indexes.begin(), indexes.end(), tag->Param()->Index) - indexes.begin());
        // The tag's type decides how the four bytes are read. A missing entry, or a type other
        // than these two, falls through to the Null below. A 32-bit integer passes through
        // SetEntry's double without loss.
        if (tag->vType() == VT_R4) {
            if (const std::optional<float> entry = PulsarSingleEntry(frame, position)) {
                SetEntry(*tag, *entry);
                continue;
            }
        } else if (tag->vType() == VT_UI4) {
            if (const std::optional<uint32_t> entry = PulsarUInt32Entry(frame, position)) {
                SetEntry(*tag, *entry);
                continue;
            }
        }
        tag->SetValue(Variant::Null());
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TPulsarDevice::ParseClock(TPulsarBlock& block, std::span<const uint8_t> frame)
{
    // The length test alone does not cover subspan(6, 6), which needs 12 bytes actually present in
    // the buffer, so the size is tested too.
    if (PulsarLength(frame) < 16 || frame.size() < 16)
        return OPC_QUALITY_DEVICE_FAILURE;
    // The clock is stored before the check for a write block, because a write that replaces single
    // fields takes the remaining ones from FClock.
    FClock = TPulsarClock::FromBytes(frame.subspan(6, 6));
    if (block.Writeable())
        return OPC_QUALITY_GOOD; // read for a write: its tags are the written ones
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TPulsarTag*>(block.Tags().GetItem(i));
        if (!tag || !tag->Param())
            continue;
        const int index = tag->Param()->Index;
        if (index == 0) {
            // The counter's year is an offset from 2000: a Year of 24 is shown as 2024.
            SetOrNull(*tag, Variant(2000 + FClock.Year));
        } else if (index >= 1 && index <= 5) {
            SetOrNull(*tag, Variant(static_cast<int>(FClock.Field(index))));
        } else if (index == -1) {
            // Index -1 stands for the whole date and time. A clock that is no real date, such as
            // month 13, gives Null here, while the single-field tags still show the raw numbers.
            TDateTime time = 0;
            const TDateTimeParts parts{2000 + FClock.Year, FClock.Month,  FClock.Day, FClock.Hour,
                                       FClock.Minute,      FClock.Second, 0};
            if (TryEncodeDateTime(parts, time))
                SetOrNull(*tag, Variant::FromDateTime(time));
            else
                tag->SetValue(Variant::Null());
        } else {
            tag->SetValue(Variant::Null());
        }
    }
    return OPC_QUALITY_GOOD;
}

uint16_t TPulsarDevice::ParseClockWriteAck(std::span<const uint8_t> frame)
{
    if (PulsarLength(frame) != 14)
        return OPC_QUALITY_DEVICE_FAILURE;
    // An acknowledgement of the right length with a result byte other than 1 is a configuration
    // error, kept apart from a malformed reply.
    return frame[6] == 1 ? OPC_QUALITY_GOOD : OPC_QUALITY_CONFIG_ERROR;
}

uint16_t TPulsarDevice::ParseParam(TPulsarBlock& block, std::span<const uint8_t> frame)
{
    if (PulsarLength(frame) != 18)
        return OPC_QUALITY_DEVICE_FAILURE;
    const std::span<const uint8_t> data = frame.subspan(6, 8);
    // Low byte first: 10 27 in hex gives 0x2710, which is 10000. The 32-bit value extends the same
    // word with the next two bytes.
    const uint16_t word = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint32_t dword = static_cast<uint32_t>(word) | static_cast<uint32_t>(data[2]) << 16 |
                           static_cast<uint32_t>(data[3]) << 24;
    for (int i = 0; i < block.Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TPulsarTag*>(block.Tags().GetItem(i));
        if (!tag || !tag->Param())
            continue;
        // The block's parameter number fixes the type of the data, so all tags of one block are
        // decoded the same way.
        switch (block.SubCmd()) {
        case 1:
            SetOrNull(*tag, Variant(word == 1));
            break;
        case 3:
        case 4: {
            float value = 0;
            // The bits are copied, not converted: 0x3F800000 becomes 1.0, where a cast would give
            // 1065353216.
            std::memcpy(&value, &dword, sizeof value);
            SetOrNull(*tag, Variant(value));
            break;
        }
        case 5:
            SetOrNull(*tag, Variant(static_cast<unsigned int>(word)));
            break;
        case 6:
            // Each tag shows one bit of the first byte, chosen by the low three bits of its index.
            // With a byte of 0x05, index 2 gives true and index 1 gives false.
            SetOrNull(*tag, Variant(((data[0] >> (tag->Param()->Index & 7)) & 1) != 0));
            break;
        case 12:
            SetOrNull(*tag, Variant(static_cast<unsigned long long>(dword)));
            break;
        default:
            break;
        }
    }
    return OPC_QUALITY_GOOD;
}

} // namespace quarn
