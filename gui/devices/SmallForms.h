#pragma once
// The small dialogs around the tree and the tag list, as forms: a group's
// name, the bulk tag settings, a value typed for a manual write, and the
// predefined parameter groups of a meter.
#include "gui/devices/EditSession.h"
#include "gui/devices/FormModel.h"
#include "platform/Variant.h"

#include <string>
#include <vector>

namespace quarn {

class TDevice;
class TTag;

// "GroupNameEdit": a name with "." or an empty one is refused.
void BuildGroupNameForm(TFormModel& form, std::string& name);
// "PeriodEdit", "ResPeriodEdit" (not below 0, 32 bits), "PollOnceCheckBox"
// (which disables both periods).
void BuildTagsSettingsForm(TFormModel& form, TTagsSettings& settings);

// The value a typed text gives for a manual write to the tag: a flag from
// "TRUE"/"FALSE", a date or text converted to the tag's type, a real when
// the tag is scaled, else the tag's type; numbers with "." only and within
// the type's range. Error: the reason, with Null returned.
Variant ManualValue(const TTag& tag, const std::string& text, std::string& error);
// "ValEdit" (or "ValBox" with "TRUE"/"FALSE" for a flag), filled from the
// tag; at OK Text and Value take the entry.
void BuildValueForm(TFormModel& form, const TTag& tag, std::string& text, Variant& value);

// The predefined parameter groups a device offers; empty for the others.
std::vector<std::string> PredefinedGroups(const TDevice& device);

} // namespace quarn
