/*
 * Describes the settings pages of a Modbus device as form fields whose getters and setters work
 * straight on the device, which must therefore outlive them. The block page is run by
 * TModbusBlocksEditor: ReadSelection turns list rows into block pointers, setters change those
 * blocks, and RefreshBlocksList turns the pointers back into rows. FSelected holds all the
 * selected blocks, FSelectedBlock the one whose values are shown. The editor looks fields up by
 * name, so they must be added before the list is filled.
 */
#include "gui/devices/modbus/ModbusFrame.h"

#include "drivers/modbus/ModbusDevice.h"
#include "engine/channels/SerialChannel.h"
#include "platform/Exception.h"

#include <algorithm>

namespace quarn {

namespace {

constexpr const char* kBlocksGroup = " Блоки опроса ";

// A channel is bound at Index and is no serial line.
bool SocketChannelAt(const TDevice& device, int index)
{
    const TChannel* channel = device.GetChannel(index);
    return channel && !dynamic_cast<const TSerialChannel*>(channel);
}

} // namespace

// ---- shared by the Modbus-family frames ----

void AddModbusChannelFields(TFormModel& form, TModbusDevice& device, const std::string& group)
{
    form.Add(CustomField("ChannelsFrame", group));
    const char* names[] = {"RTUOverIPCheckBox", "ResRTUOverIPCheckBox"};
    for (int index = 0; index < 2; ++index) {
        TFormField rtu = CheckField(names[index], "RTU через TCP", [&device, index] { return device.RTUOverIP(index); },
                                    [&device, index](bool value) { device.SetRTUOverIP(index, value); });
        rtu.Group = group;
        // Evaluated on each call, so the box follows the channel bound at that moment; it is
        // hidden for an unbound or serial one.
        rtu.VisibleWhen = [&device, index] { return SocketChannelAt(device, index); };
        form.Add(std::move(rtu));
    }
}

// The range 0 to 255 keeps the cast to uint8_t lossless; a wider one would let 256 through as 0.
TFormField ModbusIDField(TModbusDevice& device)
{
    // Requests carry one byte.
    return IntegerField("IDEdit", "Modbus ID", 0, 255, [&device] { return int64_t(device.ID()); },
                        [&device](int64_t value) { device.SetID(static_cast<uint8_t>(value)); });
}

// Item positions carry the meaning: 0 is true, 1 is false. Reordering the captions means changing
// both lambdas.
TFormField AllTagsBadField(TDevice& device)
{
    return ChoiceField("AllTagsComboBox", "Отсутствие связи с устройством", {"Все теги в BAD", "Любой из тегов в BAD"},
                       [&device] { return int64_t(device.AllTagsBad() ? 0 : 1); },
                       [&device](int64_t item) { device.SetAllTagsBad(item == 0); });
}

// ---- the block list ----

TModbusBlocksEditor::TModbusBlocksEditor(TFormModel& form, TModbusDevice& device) : FForm(form), FDevice(device) {}

// Rows without a block are skipped. One block becomes FSelectedBlock, none clears it, several
// leave it as it was: after row 2 alone and then rows 2 and 4, FSelected has both blocks and
// FSelectedBlock is still the one at row 2. Setters call this first so that they act on the
// current rows.
void TModbusBlocksEditor::ReadSelection()
{
    FSelected.clear();
    for (int row : FForm.Field("BlockListBox").Selection)
        if (TModbusBlock* block = FDevice.ReadBlock(row))
            FSelected.push_back(block);
    if (FSelected.size() > 1)
        return; // the panel keeps the block selected alone last
    FSelectedBlock = FSelected.empty() ? nullptr : FSelected.front();
}

void TModbusBlocksEditor::ShowSelectedBlock()
{
    ReadSelection();
    for (const char* name : {"BlockNameEdit", "StartRegEdit", "EndRegEdit", "CountEdit", "CmdBox", "PeriodEdit",
                             "ResPeriodEdit", "EnableBlockCheckBox", "TryCountEdit", "TryDelayEdit",
                             "FixedBlockCheckBox", "EnableOPCCheckBox"})
        FForm.Reload(name);
}

// Seeds FSelected with the first block, lets RefreshBlocksList turn it into row 0, then reads it
// back for the panel. An empty device leaves FSelectedBlock null.
void TModbusBlocksEditor::FillBlocksList()
{
    FSelected.clear();
    if (FDevice.ReadBlocks().Count() > 0)
        FSelected.push_back(FDevice.ReadBlock(0));
    RefreshBlocksList();
    ShowSelectedBlock();
}

// Restores the selection by comparing block pointers, so it survives changed labels and positions.
// Row i must stay block i, since ReadSelection passes the row straight to ReadBlock.
void TModbusBlocksEditor::RefreshBlocksList()
{
    TFormField& list = FForm.Field("BlockListBox");
    list.Items.clear();
    list.Selection.clear();
    for (int i = 0; i < FDevice.ReadBlocks().Count(); ++i) {
        TModbusBlock* block = FDevice.ReadBlock(i);
        list.Items.push_back(block->ShortLabel());
        if (std::find(FSelected.begin(), FSelected.end(), block) != FSelected.end())
            list.Selection.push_back(i);
    }
    FForm.Refresh();
}

// Hands the shown block to the device as the source of its block defaults; without one the
// defaults stay as they are.
void TModbusBlocksEditor::StoreBlockDefaults()
{
    if (FSelectedBlock)
        FDevice.SetDeviceDefaultSettingsFromBlock(*FSelectedBlock);
}

void TModbusBlocksEditor::AddBlock()
{
    auto block = std::make_unique<TModbusBlock>();
    FDevice.SetBlockDefaultSettings(*block);
    // The address fields and CmdBox are enabled only for a fixed block, so a new one can be edited
    // at once.
    block->SetFixed(true);
    // Taken before release() empties the unique_ptr; from then on the device's list holds the
    // block and FSelected merely points at it.
    TModbusBlock* added = block.get();
    FDevice.ReadBlocks().Add(block.release());
    FSelected = {added};
    RefreshBlocksList();
    ShowSelectedBlock();
}

void TModbusBlocksEditor::RemoveSelectedBlocks()
{
    if (!FForm.Confirm("Вы действительно хотите удалить выбранные блоки?"))
        return;
    ReadSelection();
    for (TModbusBlock* block : FSelected)
        FDevice.ReadBlocks().Remove(block);
    // Both are cleared before the refresh, so that no getter called during it reaches a removed
    // block.
    FSelected.clear();
    FSelectedBlock = nullptr;
    RefreshBlocksList();
    ShowSelectedBlock();
}

void TModbusBlocksEditor::Recalculate()
{
    // Unfixed blocks go before PrepareBlocks runs. The pointers are cleared next, since they may
    // refer to removed blocks, and FillBlocksList selects the first block of the new list.
    FDevice.RemoveUnfixedBlocks();
    FDevice.PrepareBlocks();
    FSelected.clear();
    FSelectedBlock = nullptr;
    FillBlocksList();
}

// Applies one change to all the selected blocks, then stores the defaults once, from the block in
// the panel. With nothing selected neither step does anything.
void TModbusBlocksEditor::ForSelected(const std::function<void(TModbusBlock&)>& change)
{
    ReadSelection();
    for (TModbusBlock* block : FSelected)
        change(*block);
    StoreBlockDefaults();
}

// Writes one address field to the shown block, with name choosing the setter. FEditing drops calls
// that come back in while the sibling and the list are redrawn, so one edit cannot start another.
// A refused value turns the field red, with the exception's text as its hint.
void TModbusBlocksEditor::TakeAddress(const std::string& name, int64_t value)
{
    if (FEditing)
        return;
    ReadSelection();
    if (!FSelectedBlock)
        return;
    FEditing = true;
    try {
        const auto typed = static_cast<uint16_t>(value);
        if (name == "StartRegEdit")
            FSelectedBlock->SetStartReg(typed);
        else if (name == "EndRegEdit")
            FSelectedBlock->SetEndReg(typed);
        else
            FSelectedBlock->SetCount(typed);
        // The sibling follows: the start moves the end, the end the count,
        // the count the end.
        FForm.Reload(name == "EndRegEdit" ? "CountEdit" : "EndRegEdit");
        RefreshBlocksList();
    } catch (const Exception& refusal) {
        TFormField& field = FForm.Field(name);
        field.Red = true;
        field.CurrentHint = refusal.what();
    }
    // Reached after a refusal too, so the next edit is not dropped.
    FEditing = false;
}

// The getter here and TakeAddress both treat a name other than StartRegEdit and EndRegEdit as the
// count, so a fourth field would need its own branch in each.
void TModbusBlocksEditor::AddAddressField(const char* name, const char* caption)
{
    const std::string field = name;
    TFormField address = OnChange(IntegerField(
        name, caption, 0, 65535,
        [this, field]() -> int64_t {
            if (!FSelectedBlock)
                return 0;
            return field == "StartRegEdit" ? FSelectedBlock->StartReg()
                   : field == "EndRegEdit" ? FSelectedBlock->EndReg()
                                           : FSelectedBlock->Count();
        },
        [this, field](int64_t value) { TakeAddress(field, value); }));
    address.Group = kBlocksGroup;
    address.VisibleWhen = [this] { return FSelectedBlock != nullptr; };
    address.EnabledWhen = [this] { return OneShown() && FSelectedBlock->Fixed(); };
    FForm.Add(std::move(address));
}

void TModbusBlocksEditor::AddFields()
{
    const auto shown = [this] { return FSelectedBlock != nullptr; };
    const auto inGroup = [](TFormField field) {
        field.Group = kBlocksGroup;
        field.Take = TTakeMode::OnChange;
        return field;
    };

    TFormField list;
    list.Name = "BlockListBox";
    list.Kind = TFieldKind::List;
    list.Group = kBlocksGroup;
    list.Browsable = true; // blocks may be looked at while polling runs
    list.Changed = [this] { ShowSelectedBlock(); };
    list.DeleteKey = [this] { RemoveSelectedBlocks(); };
    FForm.Add(std::move(list));
    FForm.Add(inGroup(ButtonField("AddBlockButton", "Добавить", [this] { AddBlock(); })));
    FForm.Add(inGroup(ButtonField("RemoveBlockButton", "Удалить", [this] { RemoveSelectedBlocks(); })));

    TFormField name = inGroup(TextField(
        "BlockNameEdit", "Имя", [this] { return FSelectedBlock ? FSelectedBlock->Name() : std::string(); },
        [this](const std::string& text) {
            ReadSelection();
            if (FSelectedBlock)
                FSelectedBlock->SetName(text);
        }));
    name.Changed = [this] { RefreshBlocksList(); };
    name.VisibleWhen = shown;
    // The name goes to one block, unlike the fields that use ForSelected, so it is locked when two
    // or more are selected.
    name.EnabledWhen = [this] { return FSelected.size() < 2; };
    FForm.Add(std::move(name));

    AddAddressField("StartRegEdit", "Начальный адрес");
    AddAddressField("EndRegEdit", "Конечный адрес");
    AddAddressField("CountEdit", "Количество");

    // With no block the getter answers 3, which is one of the listed codes; 0 would match none.
    TFormField command = inGroup(ChoiceField(
        "CmdBox", "Команда чтения",
        {"READ COIL (0x01)", "READ DISCR INPUT (0x02)", "READ HOLDING REGS (0x03)", "READ INPUT REGS (0x04)"},
        [this] { return int64_t(FSelectedBlock ? FSelectedBlock->Cmd() : 3); },
        [this](int64_t function) {
            ReadSelection();
            if (!FSelectedBlock)
                return;
            // The block's count must fit the new function's limit.
            TModbusBlock probe;
            // The command and start go into the scratch block first, so SetCount runs with both in
            // place. If it throws, the real block has not been touched.
            probe.SetCmd(static_cast<uint8_t>(function));
            probe.SetStartReg(FSelectedBlock->StartReg());
            TFormField& box = FForm.Field("CmdBox");
            try {
                probe.SetCount(FSelectedBlock->Count());
                FSelectedBlock->SetCmd(static_cast<uint8_t>(function));
                box.Red = false;
                box.CurrentHint.clear();
            } catch (const Exception& refusal) {
                box.Red = true;
                box.CurrentHint = refusal.what();
            }
        }));
    // Pairs the captions with codes 1 to 4, so the lambdas deal in function codes;
    // AllTagsComboBox, without Values, deals in item positions.
    command.Values = {1, 2, 3, 4};
    command.VisibleWhen = shown;
    command.EnabledWhen = [this] { return OneShown() && FSelectedBlock->Fixed(); };
    FForm.Add(std::move(command));

    const char* periodNames[] = {"PeriodEdit", "ResPeriodEdit"};
    const char* periodCaptions[] = {"Период опроса, мс", "Период опроса рез. канала, мс"};
    // The index picks the name, caption and period together, and is captured by value because the
    // lambdas outlive the loop.
    for (int index = 0; index < 2; ++index) {
        TFormField period = inGroup(IntegerField(
            periodNames[index], periodCaptions[index], 1, UINT32_MAX,
            [this, index] { return int64_t(FSelectedBlock ? FSelectedBlock->GetPeriod(index) : 0); },
            [this, index](int64_t value) {
                ForSelected([index, value](TModbusBlock& block) { block.SetPeriod(index, static_cast<uint32_t>(value)); });
            }));
        period.BelowMessage = "Период опроса не может быть менее 1 мс";
        period.VisibleWhen = shown;
        FForm.Add(std::move(period));
    }

    // Builds a check box from a pair of member function pointers. The getter gives false without a
    // block; the setter writes to all selected blocks, so ticking it with three selected changes
    // three.
    const auto blockCheck = [this, shown](const char* name, const char* caption, bool (TModbusBlock::*get)() const,
                                          void (TModbusBlock::*set)(bool)) {
        TFormField box = CheckField(
            name, caption, [this, get] { return FSelectedBlock && (FSelectedBlock->*get)(); },
            [this, set](bool value) { ForSelected([set, value](TModbusBlock& block) { (block.*set)(value); }); });
        box.Group = kBlocksGroup;
        box.Take = TTakeMode::OnChange;
        box.VisibleWhen = shown;
        return box;
    };
    FForm.Add(blockCheck("EnableBlockCheckBox", "Разрешить опрос", &TModbusBlock::EnableConfig,
                         &TModbusBlock::SetEnableConfig));

    TFormField tries = inGroup(IntegerField(
        "TryCountEdit", "Макс. кол-во отказов", 1, UINT32_MAX,
        [this] { return int64_t(FSelectedBlock ? FSelectedBlock->TryCount() : 0); },
        [this](int64_t value) {
            ForSelected([value](TModbusBlock& block) { block.SetTryCount(static_cast<uint32_t>(value)); });
        }));
    tries.BelowMessage = "Количество отказов не может быть менее 1";
    tries.VisibleWhen = shown;
    FForm.Add(std::move(tries));
    TFormField delay = inGroup(IntegerField(
        "TryDelayEdit", "Ожидание после отказа, мс", 0, UINT32_MAX,
        [this] { return int64_t(FSelectedBlock ? FSelectedBlock->TryDelay() : 0); },
        [this](int64_t value) {
            ForSelected([value](TModbusBlock& block) { block.SetTryDelay(static_cast<uint32_t>(value)); });
        }));
    delay.BelowMessage = "Ожидание после отказа не может быть менее 0 мс";
    delay.VisibleWhen = shown;
    FForm.Add(std::move(delay));

    // Fixed() also decides whether the address fields and CmdBox are enabled, so a change here has
    // to reload them.
    TFormField fixed = blockCheck("FixedBlockCheckBox", "Фиксированный блок", &TModbusBlock::Fixed, &TModbusBlock::SetFixed);
    fixed.Changed = [this] { ShowSelectedBlock(); }; // the address fields follow
    FForm.Add(std::move(fixed));
    FForm.Add(blockCheck("EnableOPCCheckBox", "Разрешить доступ к настройкам по OPC", &TModbusBlock::EnableOPC,
                         &TModbusBlock::SetEnableOPC));

    // Works on the whole list, whatever is selected.
    FForm.Add(ButtonField("RecalcBlocksButton", "Пересчитать блоки опроса", [this] { Recalculate(); }));
}

// ---- the frame ----

void BuildModbusFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // A reference cast throws std::bad_cast for a device of another type, so no null check is
    // needed. Lambdas capturing modbus refer to the device itself, not to this local.
    auto& modbus = dynamic_cast<TModbusDevice&>(device);
    form.AddPage("Устройство");
    form.Add(ModbusIDField(modbus));
    form.Add(DeviceNameField(device));
    form.Add(DeviceDescriptionField(device));
    AddModbusChannelFields(form, modbus, " Каналы связи ");
    form.Add(EnablePollField(device, "EnablePollBox"));

    form.AddPage("Блоки опроса");
    // The editor lives as long as the fields that call it.
    auto blocks = std::make_shared<TModbusBlocksEditor>(form, modbus);
    blocks->AddFields();
    // The pointer copied into this step keeps the editor alive once the function returns: its
    // fields capture a raw this, and dropping the step would leave them dangling.
    form.AddLoadStep([blocks] { blocks->FillBlocksList(); });

    form.AddPage("Дополнительно");
    form.Add(AllTagsBadField(device));
    form.Add(CheckField("Use06CmdBox", "Использовать команду 6 (0x06) Write Single Register для записи одиночных регистров",
                        [&modbus] { return modbus.Use06Cmd(); }, [&modbus](bool value) { modbus.SetUse06Cmd(value); }));
    form.Add(CheckField("Use05CmdBox", "Использовать команду 5 (0x05) Write Single Coil для записи одиночных битов",
                        [&modbus] { return modbus.Use05Cmd(); }, [&modbus](bool value) { modbus.SetUse05Cmd(value); }));
    form.Add(CheckField("WritePollBox", "Опрашивать теги после записи", [&device] { return device.PollAfterWrite(); },
                        [&device](bool value) { device.SetPollAfterWrite(value); }));
    struct TLimit {
        const char* Name;
        const char* Caption;
        int64_t Max;
        const char* Message;
        uint16_t (TModbusDevice::*Get)() const;
        std::function<void(uint16_t)> Set;
    };
    // The message repeats Max in words, so the two must change together. The largest, 2000, fits
    // the uint16_t the setters take.
    const TLimit limits[] = {
        {"RegsCountEdit", "Размер блока в регистрах", 125, "Регистров должно быть от 1 до 125 включительно",
         &TModbusDevice::MaxRegsCount, [&modbus](uint16_t value) { modbus.SetMaxRegsCount(value); }},
        {"BitsCountEdit", "Размер блока в битах", 2000, "Битов должно быть от 1 до 2000 включительно",
         &TModbusDevice::MaxCoilsCount, [&modbus](uint16_t value) { modbus.SetMaxCoilsCount(value); }},
        {"RegsBreakEdit", "Разрыв в регистрах", 125, "Разрыв в регистрах должен быть от 1 до 125 включительно",
         &TModbusDevice::RegsBreak, [&modbus](uint16_t value) { modbus.SetRegsBreak(value); }},
        {"BitsBreakEdit", "Разрыв в битах", 2000, "Разрыв в битах должен быть от 1 до 2000 включительно",
         &TModbusDevice::BitsBreak, [&modbus](uint16_t value) { modbus.SetBitsBreak(value); }},
    };
    for (const TLimit& limit : limits) {
        // Get and Set are copied into the lambdas because the table is local and gone by the time
        // the form calls them.
        TFormField field = OnChange(IntegerField(limit.Name, limit.Caption, 1, limit.Max,
                                                 [&modbus, get = limit.Get] { return int64_t((modbus.*get)()); },
                                                 [set = limit.Set](int64_t value) { set(static_cast<uint16_t>(value)); }));
        field.RangeMessage = limit.Message;
        form.Add(std::move(field));
    }

    AddMQTTBindPage(form);
}

} // namespace quarn
