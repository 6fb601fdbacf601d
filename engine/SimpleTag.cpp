#include "engine/SimpleTag.h"

#include "engine/Device.h"
#include "platform/Exception.h"

namespace quarn {

// Every device has a score of these: one byte more and each takes a
// 160-byte heap chunk instead of 144.
static_assert(sizeof(TSystemTag) <= 136, "a system tag outgrew its 144-byte heap chunk");

void TSimpleTag::Assign(const TTag& source)
{
    const auto* simple = dynamic_cast<const TSimpleTag*>(&source);
    if (!simple)
        throw EConvertError("Invalid class typecast: a simple tag copies only a simple tag");
    TTag::Assign(source);
    FReadOnly = simple->OnlyForRead();
}

std::unique_ptr<TTag> TSimpleTag::CloneSelf() const
{
    auto clone = std::make_unique<TSimpleTag>();
    clone->Assign(*this);
    return clone;
}

void TSystemTag::SetValue(const Variant& value)
{
    // Devices set their counters and connection flags on every pass: a
    // value of the tag's own type is compared and stored in one hold of the
    // lock, and what the tag now holds is the value itself.
    if (value.VType() == vType() && !EnableScale()) {
        if (StoreIfDifferent(value))
            NoteSet(value);
        return;
    }
    const Variant stored = StoredValue();
    if (!value.IsNull() && !stored.IsNull() && stored.VType() == vType()) {
        // A value of the tag's own type (a counter, a flag) needs no conversion.
        if (value.VType() == vType()) {
            if (VarSameValue(value, stored))
                return;
        } else if (Variant typed; value.TryChangeType(vType(), typed) && VarSameValue(typed, stored)) {
            return;
        }
    }
    TSimpleTag::SetValue(value);
}

void TSystemTag::Touched(bool valueSet)
{
    if (!valueSet) {
        TellOwner();
        return;
    }
    Variant value;
    try {
        value = Value();
    } catch (const std::exception&) {
        FFlag.store(kOther, std::memory_order_release);
        TellOwner();
        return;
    }
    NoteSet(value);
}

void TSystemTag::NoteSet(const Variant& value)
{
    int8_t flag = kOther;
    try {
        if (value.VType() == VT_BOOL)
            flag = value.AsBoolean() ? kTrue : kFalse;
        else if (!value.IsNull() && !value.IsEmpty() && value.AsBoolean())
            flag = kTrue;
    } catch (const std::exception&) {
        flag = kOther;
    }
    FFlag.store(flag, std::memory_order_release);
    TellOwner();
}

void TSystemTag::TellOwner()
{
    if (TDevice* device = Owner())
        device->SystemTagPending(FSystemIndex);
}

void TSystemTag::Assign(const TTag& source)
{
    if (&source == this)
        return;
    SetvType(source.vType());
    SetMQTTSettings(source.MQTTSettings());
}

std::unique_ptr<TTag> TSystemTag::CloneSelf() const
{
    auto clone = std::make_unique<TSystemTag>();
    clone->Assign(*this);
    return clone;
}

void TSystemTag::SaveSettings(TXmlNode node) const
{
    SetNodeAttribute(node, "name", Name());
    SaveMQTTSettings(node);
}

void TSystemTag::LoadSettings(TXmlNode node, TXmlAttributes& attributes) { LoadMQTTSettings(node, attributes); }

} // namespace quarn
