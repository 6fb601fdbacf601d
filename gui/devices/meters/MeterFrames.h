#pragma once
// The device frames of the electricity meters and the SPBus flow
// computers, declared on the generic form.
#include "gui/devices/Frames.h"

#include <cstdint>
#include <string>

namespace quarn {

class TSetCounter;

void BuildMercuryFrame(TFormModel& form, TDevice& device, const TEditContext& context);     // Mercury 230
void BuildPsCh4Frame(TFormModel& form, TDevice& device, const TEditContext& context);       // SET, PSCh, SEB
void BuildMercury200Frame(TFormModel& form, TDevice& device, const TEditContext& context);  // Mercury 200, 203, 206
void BuildSpBusDeviceFrame(TFormModel& form, TDevice& device, const TEditContext& context); // every SPBus model

// The SET/PSCh/SEB network number: an integer of at least 0; with the
// extended number not 0 (any 32-bit value), without it at most 255.
// "" when Text is such a number, else the reason.
std::string SetIDError(const std::string& text, bool extended);
// Stores a valid number in the device; false (and nothing stored) otherwise.
bool StoreSetID(TSetCounter& device, const std::string& text, bool extended);
// The three SET-4TM models that have no extended number.
bool HasExtendedID(TDeviceType kind);

// "Собственный адрес": the 65 items and the SelfID each stands for.
const std::vector<std::string>& SpBusSelfAddressItems();
int SpBusSelfAddressItem(int32_t selfID); // 0 ("Не используется") for an address not offered
int32_t SpBusSelfIDOfItem(int item);      // -1 for item 0 and anything not offered

} // namespace quarn
