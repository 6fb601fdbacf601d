#pragma once
// The pieces the field-device frames share: the channel group, the MQTT
// page, whole-number fields that refuse what the stored setting cannot
// hold, and the poll settings of one block.
#include "gui/devices/FormModel.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quarn {

class TBlock;
class TDevice;

constexpr const char* kNegativeNumberText = "Параметр не может принимать отрицательное значение!";
constexpr const char* kChannelsGroup = " Каналы связи ";

// A whole number in 0..Max: a negative one is refused with
// kNegativeNumberText, one above Max with the range (never cut to width).
TFormField CountField(std::string name, std::string caption, int64_t max, std::function<int64_t()> get,
                      std::function<void(int64_t)> set);
// A whole number in 1..Max: negative ones as CountField, 0 with the range.
TFormField PositiveCountField(std::string name, std::string caption, int64_t max, std::function<int64_t()> get,
                              std::function<void(int64_t)> set);

// The poll settings of one block, read through Block (nullptr: none shown).
using TBlockSource = std::function<TBlock*()>;
TFormField BlockPeriodField(const std::string& name, const std::string& caption, int channel, TBlockSource block,
                            const std::string& group = {});
TFormField BlockTryCountField(TBlockSource block, const std::string& group = {});
TFormField BlockTryDelayField(TBlockSource block, const std::string& group = {});
TFormField BlockEnableField(TBlockSource block, const std::string& group = {});
TFormField BlockEnableOPCField(TBlockSource block, const std::string& group = {});

// The device's first read block (the single-block frames).
TBlockSource FirstReadBlock(TDevice& device);

// The pages of a single-block device (DCON single-block modules, IVTM-7M,
// VSE): "Устройство" with name, ID, description and the block's switches;
// "Связь" with the channels and the block's periods in the group, its tries below.
void AddSingleBlockDevicePage(TFormModel& form, TDevice& device, TFormField id, TBlockSource block);
void AddSingleBlockLinkPage(TFormModel& form, TBlockSource block, const std::string& reservePeriodCaption);

// Radio buttons stored like a choice, each button named.
TFormField RadioField(std::string name, std::string caption, std::vector<std::string> items,
                      std::vector<std::string> buttonNames, std::vector<int64_t> values, std::function<int64_t()> get,
                      std::function<void(int64_t)> set);

} // namespace quarn
