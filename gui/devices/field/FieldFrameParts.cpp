/*
 * Builds the form fields and page sections that the field-device frames have in common. The number
 * fields rest on CountField, which fixes the lower bound and its message. The block fields take a
 * TBlockSource and call it at each read and write, so they follow a changing selection or a
 * rebuilt block list. When the source gives null, they show zero or unchecked and drop the write.
 * The two page helpers assemble these fields for devices with a single read block.
 */
#include "gui/devices/field/FieldFrameParts.h"

#include "engine/Block.h"
#include "engine/Device.h"
#include "gui/devices/Frames.h"

namespace quarn {

TFormField CountField(std::string name, std::string caption, int64_t max, std::function<int64_t()> get,
                      std::function<void(int64_t)> set)
{
    TFormField field = IntegerField(std::move(name), std::move(caption), 0, max, std::move(get), std::move(set));
    field.BelowMessage = kNegativeNumberText;
    return field;
}

TFormField PositiveCountField(std::string name, std::string caption, int64_t max, std::function<int64_t()> get,
                              std::function<void(int64_t)> set)
{
    // The range stays 0..Max, so a negative number still gets CountField's own message; only zero
    // is left for the check below.
    TFormField field = CountField(std::move(name), std::move(caption), max, std::move(get), std::move(set));
    // Runs on a text already read as a whole number in 0..Max.
    field.Check = [max](const std::string& text) {
        // Text made up of nothing but "-" and "0" is zero in some spelling: "0", "000" and "-0"
        // are refused with the range. In "10" the search stops at the "1", and the empty string
        // returned means the text is accepted.
        return text.find_first_not_of("-0") == std::string::npos ? "Значение вне диапазона 1.." + std::to_string(max)
                                                                 : std::string();
    };
    return field;
}

TFormField BlockPeriodField(const std::string& name, const std::string& caption, int channel, TBlockSource block,
                            const std::string& group)
{
    // Channel 0 is used for the main period and channel 1 for the reserve one.
    return InGroup(CountField(
                       name, caption, UINT32_MAX,
                       [block, channel] { return block() ? int64_t(block()->GetPeriod(channel)) : 0; },
                       [block, channel](int64_t value) {
                           // The source is asked again at the time of writing, so the value goes
                           // to the block that is current then, and is dropped when there is none.
                           if (block())
                               block()->SetPeriod(channel, static_cast<uint32_t>(value));
                       }),
                   group);
}

TFormField BlockTryCountField(TBlockSource block, const std::string& group)
{
    return InGroup(CountField(
                       "TryCountEdit", "Макс. кол-во отказов", UINT32_MAX,
                       [block] { return block() ? int64_t(block()->TryCount()) : 0; },
                       [block](int64_t value) {
                           if (block())
                               block()->SetTryCount(static_cast<uint32_t>(value));
                       }),
                   group);
}

TFormField BlockTryDelayField(TBlockSource block, const std::string& group)
{
    return InGroup(CountField(
                       "TryDelayEdit", "Ожидание после отказа, мс", UINT32_MAX,
                       [block] { return block() ? int64_t(block()->TryDelay()) : 0; },
                       [block](int64_t value) {
                           if (block())
                               block()->SetTryDelay(static_cast<uint32_t>(value));
                       }),
                   group);
}

TFormField BlockEnableField(TBlockSource block, const std::string& group)
{
    // Without a block the getter's && stops before the dereference and the box shows unchecked.
    return InGroup(CheckField(
                       "EnableBlockCheckBox", "Разрешить опрос", [block] { return block() && block()->EnableConfig(); },
                       [block](bool value) {
                           if (block())
                               block()->SetEnableConfig(value);
                       }),
                   group);
}

TFormField BlockEnableOPCField(TBlockSource block, const std::string& group)
{
    return InGroup(CheckField(
                       "EnableOPCCheckBox", "Разрешить доступ к настройкам по OPC",
                       [block] { return block() && block()->EnableOPC(); },
                       [block](bool value) {
                           if (block())
                               block()->SetEnableOPC(value);
                       }),
                   group);
}

TBlockSource FirstReadBlock(TDevice& device)
{
    // Captures the device by reference and fetches item 0 at each call, so the result stays right
    // after the device replaces its blocks; the device must outlive the returned source.
    return [&device] { return device.ReadBlocks().GetItem(0); };
}

// "Связь" of the single-block frames: channels and periods in the group, tries below.
void AddSingleBlockLinkPage(TFormModel& form, TBlockSource block, const std::string& reservePeriodCaption)
{
    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", kChannelsGroup));
    form.Add(BlockPeriodField("PeriodEdit", "Период опроса, мс", 0, block, kChannelsGroup));
    form.Add(BlockPeriodField("ResPeriodEdit", reservePeriodCaption, 1, block, kChannelsGroup));
    // No group is passed, so the tries stand outside the channel group.
    form.Add(BlockTryCountField(block));
    form.Add(BlockTryDelayField(block));
}

// "Устройство" fields every single-block frame starts with.
void AddSingleBlockDevicePage(TFormModel& form, TDevice& device, TFormField id, TBlockSource block)
{
    // This opens the page, so it must run before the block's switches are added.
    OpenDevicePage(form, device, std::move(id));
    form.Add(BlockEnableField(block));
    form.Add(BlockEnableOPCField(block));
}

TFormField RadioField(std::string name, std::string caption, std::vector<std::string> items,
                      std::vector<std::string> buttonNames, std::vector<int64_t> values, std::function<int64_t()> get,
                      std::function<void(int64_t)> set)
{
    // Starts as an ordinary choice and is then turned into radio buttons. Items, buttonNames and
    // values are parallel lists: with values {2, 6, 10, 16}, the third button stands for a stored
    // 10. An empty values list leaves the field working by position.
    TFormField field = ChoiceField(std::move(name), std::move(caption), std::move(items), std::move(get), std::move(set));
    field.Kind = TFieldKind::Radio;
    field.ItemNames = std::move(buttonNames);
    field.Values = std::move(values);
    return field;
}

} // namespace quarn
