#pragma once
// The windows of the Omni flow computer and the PR6100 frequency
// converter: their device frames and tag editors.
#include "drivers/modbus/ModbusFormat.h"
#include "gui/devices/Frames.h"
#include "platform/Variant.h"

#include <optional>
#include <string>

namespace quarn {

// What an Omni point decides about the tag at it. Unset fields leave the
// tag's own value; Free points let the user choose type and size.
struct TOmniPoint {
    bool Free = false;
    std::optional<VARTYPE> Type;
    TModbusSpaceType Space = msRHR;
    std::optional<TModbusFormat> Format;
    std::optional<int> Regs;
};
// The point's meaning; nullopt for a point the Omni does not use (without
// Modicon addressing only 1..126, 201..326 and 401..526 of 1..600 are free).
std::optional<TOmniPoint> OmniPointOf(int point, bool modicon);
// The point of an address text: the number before a "." (the text after
// it must be a number too) or the whole text; nullopt when it is none.
std::optional<int> OmniPointText(const std::string& text);

void BuildOmniFrame(TFormModel& form, TDevice& device, const TEditContext& context);
void BuildOmniTagEditor(TFormModel& form, TTag& tag, const TEditContext& context);
void BuildPR6100Frame(TFormModel& form, TDevice& device, const TEditContext& context);
void BuildProstarTagEditor(TFormModel& form, TTag& tag, const TEditContext& context);

} // namespace quarn
