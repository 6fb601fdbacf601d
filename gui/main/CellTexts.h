#pragma once
// The texts of the main list's cells: one registry of the published
// property names of tags and devices. A column names a property; an object
// that does not publish it gives no text (an empty cell).
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

class TDevice;
class TTag;

std::optional<std::string> TagPropertyText(const TTag& tag, std::string_view property);
std::optional<std::string> DevicePropertyText(const TDevice& device, std::string_view property);

} // namespace quarn
