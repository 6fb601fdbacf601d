// Browse masks and continuation points as clients send them: any bytes as
// mask and name, any code units as a continuation point.
#include "opc/BrowseFilter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view mask = input.substr(0, split);
    const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    MatchesMask(name, mask);
    // A lone star passes every name.
    if (!MatchesMask(name, "*"))
        std::abort();

    std::u16string point;
    for (size_t i = 0; i + 1 < size; i += 2)
        point.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    uint32_t index = 0;
    if (ParseContinuationPoint(point, index) && !point.empty() &&
        (index > 0x7FFFFFFF || std::to_string(index).size() > point.size()))
        std::abort();
    return 0;
}
