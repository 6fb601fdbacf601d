/*
 * Turns a chosen group of the meter's parameters into tags that take their name and description
 * from the parameter and are already bound to it when the caller receives them.
 */
#include "drivers/field/vkt7/VKT7Groups.h"

#include "drivers/field/vkt7/VKT7Device.h"
#include "drivers/field/vkt7/VKT7Tag.h"

namespace quarn {

TPredefinedGroups VKT7Groups()
{
    return PredefinedGroupsOf<TVKT7Device>([](TVKT7Device& vkt7, const std::string& group, bool) {
        std::vector<TPredefinedTag> tags;
        for (TVKT7Param* param : vkt7.GetParamsList(group)) {
            auto tag = std::make_unique<TVKT7Tag>();
            tag->SetName(param->IntName());
            tag->SetDescription(param->Description());
            tag->BindParam(param);
            tags.push_back({std::move(tag), param->IntName()});
        }
        return tags;
    });
}

} // namespace quarn
