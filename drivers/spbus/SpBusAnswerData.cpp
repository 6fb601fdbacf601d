// TSpBusDevice: the data part of an answer, group by group, into the tags.
//
// A group begins at HT and ends at the next FF; bytes between groups are
// passed over. Plain answers come as pairs of groups (HT ch HT param FF,
// then HT value ... FF); array answers as one header (HT ch HT param HT
// start ... FF) followed by the values of consecutive elements.
#include "drivers/spbus/SpBusDevice.h"

#include "engine/TagQuality.h"
#include "foundation/TextRoutines.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <limits>

namespace quarn {

namespace {

using TBytes = std::span<const uint8_t>;

// Calls Visit for every group of Data (from its HT, without its FF) until
// Visit returns false.
template <class TVisit>
void ForEachGroup(TBytes data, TVisit visit)
{
    size_t at = 0;
    while (at < data.size()) {
        if (data[at] != kSpBusHT) {
            ++at;
            continue;
        }
        const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), kSpBusFF);
        const size_t stop = static_cast<size_t>(end - data.begin());
        if (!visit(data.subspan(at, stop - at)))
            return;
        at = stop + 1;
    }
}

// The text of field Field (0 first) of a group: after its HT up to the next
// HT or the group's end (its FF). Cut at the longest field.
std::string FieldText(TBytes group, int field)
{
    size_t at = 0;
    for (int i = 0; i <= field; ++i) {
        while (at < group.size() && group[at] != kSpBusHT)
            ++at;
        if (at >= group.size())
            return {};
        ++at;
    }
    size_t end = at;
    while (end < group.size() && group[end] != kSpBusHT)
        ++end;
    const size_t length = std::min(end - at, kSpBusMaxFieldLength);
    return std::string(reinterpret_cast<const char*>(group.data() + at), length);
}

} // namespace

int32_t TSpBusDevice::ParseNumberField(TBytes group, int field, const char* failure)
{
    const std::string text = FieldText(group, field);
    try {
        const int64_t number = AnsiStrToInt(text);
        if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(number);
    } catch (const std::exception&) {
    }
    LogError(failure);
    return 0;
}

void TSpBusDevice::SetTagValue(TSpBusParamTag& tag, TBytes group)
{
    try {
        tag.SetValue(Variant(AnsiToUtf8(FieldText(group, 0))));
        tag.SetQuality(OPC_QUALITY_GOOD);
    } catch (const std::exception&) {
        tag.SetQuality(OPC_QUALITY_LAST_KNOWN);
    }
}

bool TSpBusDevice::ParseValuesAnswer(TBytes data)
{
    bool assigned = false;
    bool skipValue = false;
    std::vector<TSpBusParamTag*> pending;
    ForEachGroup(data, [&](TBytes group) {
        if (skipValue) {
            skipValue = false;
        } else if (pending.empty()) {
            const int32_t channel = ParseNumberField(group, 0, "Не удалось расшифровать номер канала!");
            const int32_t param = ParseNumberField(group, 1, "Не удалось расшифровать номер параметра");
            FindTags(pending, channel, param, -1);
            skipValue = pending.empty();
        } else {
            for (TSpBusParamTag* tag : pending)
                SetTagValue(*tag, group);
            pending.clear();
            assigned = true;
        }
        return true;
    });
    return assigned;
}

bool TSpBusDevice::ParseArrayAnswer(TBytes data)
{
    bool assigned = false;
    int32_t channel = 0;
    int32_t param = 0;
    int32_t index = 0;
    std::vector<TSpBusParamTag*> pending;
    ForEachGroup(data, [&](TBytes group) {
        if (pending.empty()) {
            channel = ParseNumberField(group, 0, "Не удалось расшифровать номер канала!");
            param = ParseNumberField(group, 1, "Не удалось расшифровать номер параметра");
            index = ParseNumberField(group, 2, "Не удалось расшифровать номер начального индекса массива");
            FindTags(pending, channel, param, index);
            return true;
        }
        for (TSpBusParamTag* tag : pending)
            SetTagValue(*tag, group);
        assigned = true;
        pending.clear();
        if (index == std::numeric_limits<int32_t>::max())
            return false;
        FindTags(pending, channel, param, ++index);
        return !pending.empty();
    });
    return assigned;
}

} // namespace quarn
