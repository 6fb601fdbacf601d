/*
 * Builds the system tags through which a client sees and tunes one polling block, and carries
 * their values back to that block. The group's data pointer links the two halves: creation stores
 * the block there, and whoever applies the tags later gets the block back from the tag's group.
 * Settings travel from tag to block, while the error counter travels from block to tag.
 */
#include "drivers/field/FieldBlockTags.h"

#include "engine/Device.h"
#include "engine/TagQuality.h"

#include <memory>

namespace quarn {

void AddFieldBlockTags(TDevice& owner, TTagsList& list, TGroup& group, TBlock& block, bool withResPeriod)
{
    group.SetData(&block);
    auto add = [&](const char* name, VARTYPE type, const Variant& value, bool writable, const char* description) {
        auto tag = std::make_unique<TSystemTag>();
        tag->SetName(name);
        tag->SetDescription(description);
        tag->SetGroup(&group);
        tag->SetvType(type);
        tag->SetReadOnly(!writable);
        tag->SetOwner(&owner);
        tag->SetValue(value);
        tag->SetOldValue(tag->Value());
        if (writable)
            tag->SetWriteValue(tag->Value());
        tag->SetQuality(OPC_QUALITY_GOOD);
        // Until release the unique_ptr frees the tag if a setter above throws; from here on the
        // list has it.
        list.Add(tag.release());
    };
    add("Enable", VT_BOOL, Variant(block.EnableConfig()), true, "Тег разрешающий блоку опрос");
    add("TryCount", VT_UI4, Variant(block.TryCount()), true, "Максимальное количестов разрешенных ошибок подряд");
    add("TryCounter", VT_UI4, Variant(block.TryCounter()), false, "Текущее количество ошибок подряд");
    add("TryDelay", VT_UI4, Variant(block.TryDelay()), true, "Пауза после возникновения ошибки");
    add("Period", VT_UI4, Variant(block.GetPeriod(TDevice::kMainChannel)), true, "Период опроса, мс");
    if (withResPeriod)
        add("ResPeriod", VT_UI4, Variant(block.GetPeriod(TDevice::kReserveChannel)), true,
            "Период опроса резервного канала, мс");
}

void ApplyFieldBlockTag(TTag& tag, TBlock& block)
{
    const std::string_view name = tag.Name();
    // The counter is taken from the block on each call, so it is handled before any write value is
    // looked at.
    if (name == "TryCounter") {
        tag.SetValue(Variant(block.TryCounter()));
        return;
    }
    const Variant written = tag.WriteValue();
    // Without a pending write value the tag's current value is applied again. A failed conversion
    // throws here, before the tag or the block has changed.
    const Variant value = written.IsNull() || written.IsEmpty() ? tag.Value() : written.ChangeType(tag.vType());
    tag.SetValue(value);
    if (name == "Enable") {
        block.SetEnable(value.AsBoolean());
        return;
    }
    const auto number = static_cast<uint32_t>(value.AsInteger());
    if (name == "TryCount")
        block.SetTryCount(number);
    else if (name == "TryDelay")
        block.SetTryDelay(number);
    else if (name == "Period")
        block.SetPeriod(TDevice::kMainChannel, number);
    else if (name == "ResPeriod")
        block.SetPeriod(TDevice::kReserveChannel, number);
}

} // namespace quarn
