// The frames of the DCON modules and the IVTM-7M meter. Single-block
// frames edit the one read block at OK; multi-block frames list the read
// blocks and edit the selected one at once. The list stays browsable when
// the dialog is read-only. A variant button rebuilds the module's tags and
// blocks at once, and the list follows.
#include "gui/devices/field/FieldFrames.h"

#include "drivers/field/dcon/DCONModules.h"
#include "drivers/field/ivtm/IVTM7Device.h"
#include "engine/Block.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/Frames.h"
#include "gui/devices/field/FieldFrameParts.h"

#include <memory>

namespace quarn {

namespace {

// The ID is one byte wide in the DCON modules and two in the meter, so each caller passes the
// matching maximum. CountField refuses anything above it, which keeps the narrowing cast in the
// setters from losing bits: with UINT8_MAX, 255 is taken and 256 is refused rather than stored as
// 0.
TFormField IDField(int64_t max, std::function<int64_t()> get, std::function<void(int64_t)> set)
{
    return CountField("IDEdit", "ID", max, std::move(get), std::move(set));
}

TFormField DCONIDField(TDCONDevice& device)
{
    // Both accessors hold the device by reference, so the edited device must outlive the form.
    return IDField(
        UINT8_MAX, [&device] { return int64_t(device.ID()); },
        [&device](int64_t value) { device.SetID(static_cast<uint8_t>(value)); });
}

const char* kReservePeriod = "Период опроса по рез. каналу, мс";

void BuildI7017Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    // A cast to a reference throws std::bad_cast when the device is of another class, so the kind
    // given in RegisterDCONFrames has to match the class named here.
    auto& module = dynamic_cast<TI7017Device&>(device);
    // This is a callable, not a block pointer: it asks the device for its first read block at each
    // use, so it holds no stale pointer after a variant change has rebuilt the blocks.
    TBlockSource block = FirstReadBlock(device);
    AddSingleBlockDevicePage(form, device, DCONIDField(module), block);
    // A two-way choice over the module's format: whatever is not dconHex shows as item 0, and
    // taking item 0 back stores dconReal.
    TFormField format = ChoiceField(
        "FormatBox", "Формат данных", {"Инженерная величина", "HEX (от 0x8000 до 0x7FFF)"},
        [&module] { return int64_t(module.DataFormat() == dconHex ? 1 : 0); },
        [&module](int64_t item) { module.SetDataFormat(item != 0 ? dconHex : dconReal); });
    form.Add(std::move(format));
    // The analog inputs follow the variant when the copy is taken back.
    form.Add(RadioField(
        "I7017VariantGroup", "", {"I7017/R/C/F", "I7017Z 10 каналов", "I7017Z 20 каналов"},
        {"I7017RCF", "I7017Z_10", "I7017Z_20"}, {I7017CRF, I7017Z10, I7017Z20},
        [&module] { return int64_t(module.I7017()); },
        [&module](int64_t value) { module.SetI7017(static_cast<TI7017Type>(value)); }));
    AddSingleBlockLinkPage(form, block, "Период опроса по рез., мс");
    AddMQTTBindPage(form);
}

void BuildI7043Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& module = dynamic_cast<TI7043Device&>(device);
    TBlockSource block = FirstReadBlock(device);
    AddSingleBlockDevicePage(form, device, DCONIDField(module), block);
    TFormField variant = RadioField(
        "I7043VariantGroup", "", {"I-7042", "I-7043/I-7045"}, {"I7042", "I7043"}, {tI7042, tI7043},
        [&module] { return int64_t(module.I7043()); },
        [&module](int64_t value) { module.SetI7043(static_cast<TI7043Type>(value)); });
    // The variant goes to the module as soon as it changes. The block fields need no rebinding
    // after that, because their source looks up the first read block anew at each access.
    variant.Take = TTakeMode::OnChange;
    form.Add(std::move(variant));
    AddSingleBlockLinkPage(form, block, kReservePeriod);
    AddMQTTBindPage(form);
}

void BuildIVTM7MFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& meter = dynamic_cast<TIVTM7Device&>(device);
    TBlockSource block = FirstReadBlock(device);
    // The meter's ID is two bytes wide, hence UINT16_MAX and the uint16_t cast: 65535 is the
    // largest ID the field takes.
    AddSingleBlockDevicePage(form, device,
                               IDField(
                                   UINT16_MAX, [&meter] { return int64_t(meter.ID()); },
                                   [&meter](int64_t value) { meter.SetID(static_cast<uint16_t>(value)); }),
                               block);
    AddSingleBlockLinkPage(form, block, kReservePeriod);
    AddMQTTBindPage(form);
}

// ---- multi-block frames ----

const char* kBlocksGroup = " Блоки опроса ";
// The fields that show the selected block, by the names they get in AddBlocksPage; the last four
// names are set inside the Block...Field helpers. A block field added to that page must be listed
// here too, or it keeps showing the previous block's value after another row is selected.
const char* kBlockFields[] = {"PeriodEdit",          "ResPeriodEdit",    "TryCountEdit",
                              "TryDelayEdit",        "EnableBlockCheckBox", "EnableOPCCheckBox"};

// The read blocks by name and the one shown.
struct TBlockList {
    // The device is not owned; the list is a view on it and must not outlive it.
    TDevice& Device;
    // Zero-based position in Device.ReadBlocks(), which is also the row in the list box.
    int Selected = 0;
    // The block is looked up at each call instead of being kept, since a variant change replaces
    // the blocks and a stored pointer would dangle.
    TBlock* SelectedBlock() const { return Device.ReadBlocks().GetItem(Selected); }
};

// Names come out in block order, so row i of the list box stands for read block i; Selected
// depends on this. A device without read blocks gives an empty list.
std::vector<std::string> BlockNames(TDevice& device)
{
    std::vector<std::string> names;
    for (int i = 0; i < device.ReadBlocks().Count(); ++i)
        names.push_back(device.ReadBlocks().GetItem(i)->Name());
    return names;
}

// Fills the list from the device's read blocks, selects the first, shows it.
void FillBlockList(TFormModel& form, TBlockList& list)
{
    // The selection is reset before the reloads because they read the block through it. If row 3
    // was selected and the new variant has only two blocks, the old index would point past the
    // end.
    list.Selected = 0;
    // The names are replaced before the list box is reloaded, so that the reload works on the new
    // rows.
    form.Field("BlocksListBox").Items = BlockNames(list.Device);
    form.Reload("BlocksListBox");
    for (const char* name : kBlockFields)
        form.Reload(name);
}

// A variant button of a multi-block frame: applied at once, the list follows.
TFormField VariantField(TFormModel& form, const std::shared_ptr<TBlockList>& list, std::string name,
                        std::vector<std::string> items, std::vector<std::string> buttons, std::function<int64_t()> get,
                        std::function<void(int64_t)> set)
{
    // The setter outlives the builder call, so it shares ownership of the list, while the form
    // that holds the field is captured by reference. No stored values are passed: the getter and
    // setter then deal in button positions, as in a plain choice.
    TFormField field = RadioField(std::move(name), "", std::move(items), std::move(buttons), {}, std::move(get),
                                  [&form, list, set](int64_t value) {
                                      set(value);
                                      // This has to follow set(value), which rebuilds the module's
                                      // blocks; filling the list earlier would show the names of
                                      // the old ones.
                                      FillBlockList(form, *list);
                                  });
    field.Take = TTakeMode::OnChange;
    return field;
}

void AddBlocksPage(TFormModel& form, const std::shared_ptr<TBlockList>& list)
{
    form.AddPage("Блоки опроса");
    // The items start empty and come from the load step at the end of this function, later from
    // FillBlockList after a variant change.
    TFormField blocks = ChoiceField(
        "BlocksListBox", "", {}, [list] { return int64_t(list->Selected); },
        [&form, list](int64_t index) {
            // The index is stored before the reloads, because each field's getter finds its block
            // through Selected. Choosing row 2 makes the fields read ReadBlocks().GetItem(2).
            list->Selected = static_cast<int>(index);
            for (const char* name : kBlockFields)
                form.Reload(name);
        });
    blocks.Group = kBlocksGroup;
    blocks.Take = TTakeMode::OnChange;
    // Moving through the rows is harmless to the device's settings: the setter above changes only
    // list->Selected and reloads the fields.
    blocks.Browsable = true;
    form.Add(std::move(blocks));
    // The source follows the selection, so one set of fields serves whichever block is selected.
    TBlockSource block = [list] { return list->SelectedBlock(); };
    // Marks a block field to be taken at once. The setters write to the block selected at the
    // moment they run, so a value held back until OK would land in the last selected block instead
    // of the one it was typed for.
    const auto onChange = [](TFormField field) {
        field.Take = TTakeMode::OnChange;
        return field;
    };
    form.Add(onChange(BlockPeriodField("PeriodEdit", "Период опроса, мс", 0, block, kBlocksGroup)));
    form.Add(onChange(BlockPeriodField("ResPeriodEdit", kReservePeriod, 1, block, kBlocksGroup)));
    form.Add(onChange(BlockTryCountField(block, kBlocksGroup)));
    form.Add(onChange(BlockTryDelayField(block, kBlocksGroup)));
    form.Add(onChange(BlockEnableField(block, kBlocksGroup)));
    form.Add(onChange(BlockEnableOPCField(block, kBlocksGroup)));
    // Supplies the names the list box was created without and puts the selection back on the first
    // block. Unlike FillBlockList, it does not reload the fields itself.
    form.AddLoadStep([&form, list] {
        list->Selected = 0;
        form.Field("BlocksListBox").Items = BlockNames(list->Device);
    });
}

// "Устройство" of the multi-block frames up to the variant buttons.
std::shared_ptr<TBlockList> AddMultiBlockDeviceFields(TFormModel& form, TDCONDevice& module)
{
    // One list is shared by the variant buttons and the blocks page. The caller must pass this
    // same pointer to both, or a variant change would reset a selection that the page does not
    // use.
    auto list = std::make_shared<TBlockList>(TBlockList{module});
    OpenDevicePage(form, module, DCONIDField(module));
    form.Add(CustomField("ChannelsFrame", kChannelsGroup));
    return list;
}

void BuildI7041Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& module = dynamic_cast<TI7041Device&>(device);
    auto list = AddMultiBlockDeviceFields(form, module);
    // The variant's setter refers to the list box and the block fields by name and only when it
    // runs, so it may be added before AddBlocksPage creates them.
    form.Add(VariantField(
        form, list, "I7041VariantGroup", {"I-7041", "I-7051/I-7053", "I-7052"}, {"I7041", "I7053", "I7052"},
        [&module] { return int64_t(module.I7041()); },
        [&module](int64_t value) { module.SetI7041(static_cast<TI7041Type>(value)); }));
    AddBlocksPage(form, list);
    AddMQTTBindPage(form);
}

void BuildI7050Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& module = dynamic_cast<TI7050Device&>(device);
    auto list = AddMultiBlockDeviceFields(form, module);
    form.Add(VariantField(
        form, list, "I7050VariantGroup", {"I-7044", "I-7050", "I-7055"}, {"I7044", "I7050", "I7055"},
        [&module] { return int64_t(module.I7050()); },
        [&module](int64_t value) { module.SetI7050(static_cast<TI7050Type>(value)); }));
    AddBlocksPage(form, list);
    AddMQTTBindPage(form);
}

void BuildI7012Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& module = dynamic_cast<TI7012Device&>(device);
    // With no variant to choose, nothing here calls FillBlockList; the names come from the load
    // step alone.
    auto list = AddMultiBlockDeviceFields(form, module);
    AddBlocksPage(form, list);
    AddMQTTBindPage(form);
}

} // namespace

void RegisterDCONFrames()
{
    // In each entry, Kind and Frame belong together, because the builder casts the device to one
    // class and throws on another. Designated initializers must also keep the order in which the
    // struct declares its members.
    RegisterKindWindows({.Kind = dtI7017, .DialogCaption = "Настройки модуля I-7017", .Frame = BuildI7017Frame,
                         .ChooserCaption = "I-7017", .ChooserPlace = 30, .ColumnLayout = "dcon"});
    RegisterKindWindows({.Kind = dtI7041, .DialogCaption = "Настройки модуля I-7041/I-7051/I-7053", .Frame = BuildI7041Frame,
                         .ChooserCaption = "I-7041/I-7051/I-7052/I-7053", .ChooserPlace = 31, .ColumnLayout = "dcon"});
    RegisterKindWindows({.Kind = dtI7043, .DialogCaption = "Настройки модуля I-7042/I-7043/I-7045", .Frame = BuildI7043Frame,
                         .ChooserCaption = "I-7042/I-7043/I-7045", .ChooserPlace = 32, .ColumnLayout = "dcon"});
    RegisterKindWindows({.Kind = dtI7050, .DialogCaption = "Настройки модуля I-7044/I-7050/I-7055", .Frame = BuildI7050Frame,
                         .ChooserCaption = "I-7044/I-7050/I-7055", .ChooserPlace = 33, .ColumnLayout = "dcon"});
    RegisterKindWindows({.Kind = dtI7012, .DialogCaption = "Настройки модуля I-7012", .Frame = BuildI7012Frame,
                         .ChooserCaption = "I-7012", .ChooserPlace = 34, .ColumnLayout = "dcon"});
    RegisterKindWindows({.Kind = dtIVTM7M, .DialogCaption = "Настройки модуля ИВТМ-7М", .Frame = BuildIVTM7MFrame,
                         .ChooserCaption = "ИВТМ-7М", .ChooserPlace = 35, .ColumnLayout = "ivtm"});
}

} // namespace quarn
