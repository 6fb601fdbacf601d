#pragma once
// The tag search: every user tag of every device, in list order, whose own
// name matches the text asked for, ignoring letter case (Unicode case
// folding: "ТЕМП" finds "темп1") unless asked not to.
#include "gui/main/WindowPorts.h"

#include <string>
#include <vector>

namespace quarn {

class TDevicesList;

struct TFoundTag {
    std::string Name;     // the tag's own name
    std::string ItemName; // its full item name (device.group.name)
    friend bool operator==(const TFoundTag&, const TFoundTag&) = default;
};

std::vector<TFoundTag> FindTags(const TDevicesList& devices, const TTagSearchRequest& request);

// "Нет совпадений по указанному имени "…"" with the text as compared.
std::string NoMatchText(const TTagSearchRequest& request);

// The command: the dialog, the search, then the warning or the hits.
// Hits: empty when the dialog was cancelled or nothing matched.
std::vector<TFoundTag> RunTagSearch(const TDevicesList& devices, IWindowPorts& ports, const std::string& caption);

} // namespace quarn
