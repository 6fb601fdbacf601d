/*
 * Turns a group of a device's parameter table into ready-made tags. Both functions hand
 * PredefinedGroupsOf a callback for their device class; it receives the device and a group name
 * and returns a bound tag for each listed parameter, paired with the parameter's IntName.
 */
#include "drivers/field/pulsar/PulsarGroups.h"

#include "drivers/field/pulsar/PulsarDevice.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarTag.h"

namespace quarn {

TPredefinedGroups PulsarGroups()
{
    return PredefinedGroupsOf<TPulsarDevice>([](TPulsarDevice& pulsar, const std::string& group, bool) {
        std::vector<TPredefinedTag> tags;
        for (const TPulsarParam* listed : pulsar.GetParamsList(group)) {
            // The tag binds to the device's own parameter, not the listed copy.
            TPulsarParam* param = pulsar.FindParam(listed->FullName());
            auto tag = std::make_unique<TPulsarTag>();
            tag->BindParam(*param);
            // The name comes from the parameter, so it does not matter that the tag is moved away
            // in the same expression.
            tags.push_back({std::move(tag), param->IntName()});
        }
        return tags;
    });
}

TPredefinedGroups PulsarModbusGroups()
{
    return PredefinedGroupsOf<TPulsarModbusCounter>([](TPulsarModbusCounter& counter, const std::string& group, bool) {
        std::vector<TPredefinedTag> tags;
        for (const TPulsarModbusParam* param : counter.GetParamsList(group)) {
            auto tag = std::make_unique<TPulsarModbusTag>();
            // Unlike the callback above, this one sets the name and description itself before
            // binding.
            tag->SetName(param->IntName);
            tag->SetDescription(param->Description);
            tag->BindParam(*param);
            tags.push_back({std::move(tag), param->IntName});
        }
        return tags;
    });
}

} // namespace quarn
