/*
 * Searches the tag names of a device list for the text that the window ports' dialog returns.
 * RunTagSearch asks for the request, FindTags walks the devices, and NoMatchText words the
 * warning. All folding goes through Compared, so the search and the warning use the same form of
 * the text.
 */
#include "gui/main/TagSearch.h"

#include "engine/Device.h"
#include "engine/DevicesList.h"
#include "engine/Tag.h"
#include "platform/TextCase.h"

namespace quarn {

namespace {

std::string Compared(const std::string& text, const TTagSearchRequest& request)
{
    return request.CaseSensitive ? text : FoldCase(text);
}

} // namespace

std::vector<TFoundTag> FindTags(const TDevicesList& devices, const TTagSearchRequest& request)
{
    const std::string wanted = Compared(request.Text, request);
    std::vector<TFoundTag> found;
    for (int d = 0; d < devices.Count(); ++d) {
        const TTagsList& tags = devices.GetDevice(d)->Tags();
        for (int i = 0; i < tags.Count(); ++i) {
            const TTag* tag = tags.GetItem(i);
            const std::string name = Compared(std::string(tag->Name()), request);
            // An empty text is found at position 0 of every name, so a partial search for it
            // returns every tag; an exact one returns only tags with an empty name.
            if (request.ExactMatch ? name == wanted : name.find(wanted) != std::string::npos)
                found.push_back({std::string(tag->Name()), std::string(tag->FullName())});
        }
    }
    return found;
}

std::string NoMatchText(const TTagSearchRequest& request)
{
    return "Нет совпадений по указанному имени \"" + Compared(request.Text, request) + "\"";
}

std::vector<TFoundTag> RunTagSearch(const TDevicesList& devices, IWindowPorts& ports, const std::string& caption)
{
    const std::optional<TTagSearchRequest> request = ports.AskTagSearch();
    if (!request)
        return {};
    std::vector<TFoundTag> found = FindTags(devices, *request);
    if (found.empty())
        ports.ShowWarning(caption, NoMatchText(*request));
    return found;
}

} // namespace quarn
