/*
 * Builds the predefined tag groups of two meter families. Each function hands PredefinedGroupsOf a
 * callback that takes a meter and a group name, walks the parameters the meter lists for that
 * group and returns one filled tag per parameter, paired with the parameter's internal name.
 * Nothing is kept between calls.
 */
#include "drivers/electricity/MeterGroups.h"

#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/electricity/Mercury20x.h"

namespace quarn {

TPredefinedGroups ElectricCounterGroups()
{
    return PredefinedGroupsOf<TElectricCounter>([](TElectricCounter& meter, const std::string& group, bool allGroups) {
        std::vector<TPredefinedTag> tags;
        for (const TMercuryParam* param : meter.GetParamsList(group)) {
            auto tag = std::make_unique<TMercuryTag>();
            tag->SetIntName(param->FullName);
            // The whole-configuration command names the tags after the descriptions.
            tag->SetName(allGroups ? param->Description : param->IntName);
            tag->SetDescription(param->Description);
            tag->SetvType(param->vType);
            // Access type and read-only flag are both derived from the same ReadOnly value and
            // must stay in agreement.
            tag->SetAccessType(param->ReadOnly ? atRead : atFull);
            tag->SetReadOnly(param->ReadOnly);
            tags.push_back({std::move(tag), param->IntName});
        }
        return tags;
    });
}

TPredefinedGroups Mercury20xGroups()
{
    // The third argument is left unnamed because these tags take the internal name whether one
    // group or the whole configuration is asked for.
    return PredefinedGroupsOf<TMercury20x>([](TMercury20x& meter, const std::string& group, bool) {
        std::vector<TPredefinedTag> tags;
        for (const TMerc200Param* param : meter.GetParamsList(group)) {
            auto tag = std::make_unique<TMerc200Tag>();
            tag->SetIntName(param->FullName());
            tag->SetName(param->IntName());
            tag->SetDescription(param->Description());
            tag->SetvType(param->vType());
            tag->SetAccessType(param->Access());
            tag->SetReadOnly(param->Access() == atRead);
            tags.push_back({std::move(tag), param->IntName()});
        }
        return tags;
    });
}

} // namespace quarn
