#pragma once
// The frame of a generic Modbus device: the device's settings, and its poll
// blocks edited in place on the dialog's working copy (several blocks may
// be selected; the panel shows the block selected alone last and applies
// timing and flags to every selected block).
#include "gui/devices/Frames.h"

#include <memory>
#include <vector>

namespace quarn {

class TModbusBlock;
class TModbusDevice;

// The block list and its panel; lives as long as the form's fields.
class TModbusBlocksEditor {
public:
    TModbusBlocksEditor(TFormModel& form, TModbusDevice& device);

    void AddFields();

    // The list's selection into Selected; the block shown changes only
    // when at most one block is selected.
    void ReadSelection();
    void ShowSelectedBlock();
    void FillBlocksList();
    void RefreshBlocksList();
    void StoreBlockDefaults();
    void AddBlock();
    void RemoveSelectedBlocks();
    void Recalculate();

    const std::vector<TModbusBlock*>& Selected() const { return FSelected; }
    TModbusBlock* SelectedBlock() const { return FSelectedBlock; }

private:
    void AddAddressField(const char* name, const char* caption);
    // Start, end or count typed into the shown block; the block's refusal
    // turns the field red.
    void TakeAddress(const std::string& name, int64_t value);
    void ForSelected(const std::function<void(TModbusBlock&)>& change);
    bool OneShown() const { return FSelectedBlock && FSelected.size() < 2; }

    TFormModel& FForm;
    TModbusDevice& FDevice;
    std::vector<TModbusBlock*> FSelected;
    TModbusBlock* FSelectedBlock = nullptr;
    // An address field is writing into the block and updating its sibling.
    bool FEditing = false;
};

void BuildModbusFrame(TFormModel& form, TDevice& device, const TEditContext& context);

// The channel fields every Modbus-family frame has: the channel choice and
// the RTU-over-TCP box of each channel, shown while a channel that is no
// serial line is bound at that index; the flags are taken at OK.
void AddModbusChannelFields(TFormModel& form, TModbusDevice& device, const std::string& group);
// "Modbus ID": one byte, 0..255, taken at OK.
TFormField ModbusIDField(TModbusDevice& device);
// "Отсутствие связи с устройством".
TFormField AllTagsBadField(TDevice& device);

} // namespace quarn
