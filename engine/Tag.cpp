/*
 * Holds a tag's value, its last reported value, its write value and its settings, and passes
 * changes on to a subscriber and to the MQTT hook. A value arrives through SetValue or
 * ReportPolledValue and is compared with FOldValue, by a quick test under the lock or by a full
 * one; a difference becomes the new old value before CallUpdateEvents hands it out. FValueLock
 * guards the stored value and the making of optional parts. Those parts (scaling bounds, a
 * separate write value, subscriber, last logged text, MQTT binding) are made on demand and hang
 * from the single word FParts. The remaining methods copy the settings and move them to and from
 * XML.
 */
#include "engine/Tag.h"

#include "engine/Group.h"
#include "engine/LoadNotes.h"
#include "foundation/SettingsAttributes.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "foundation/AppSettings.h"
#include "platform/Clock.h"
#include "platform/Formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <mutex>

namespace quarn {

namespace {

// One default object is handed out by reference, so a tag without a binding can answer for its
// settings without allocating.
const TTagMQTTSettings& DefaultMQTTSettings()
{
    static const TTagMQTTSettings settings;
    return settings;
}

// The tags read one after another from a file nearly all name the same
// broker and the same (mostly empty) payload template: a text equal to the
// one this thread gave last is shared rather than kept again.
TSharedText SharedText(std::string_view text, TSharedText& last)
{
    // Only the last text is remembered: the sequence x, x, y, x makes three texts, not two.
    if (text != last.View())
        last = TSharedText(text);
    return last;
}

TSharedText SharedBrokerName(std::string_view name)
{
    thread_local TSharedText last;
    return SharedText(name, last);
}

TSharedText SharedTemplate(std::string_view json)
{
    thread_local TSharedText last;
    return SharedText(json, last);
}

// Devices of one kind name their tags alike ("SentPackets", "r0"...): a tag
// read from a file shares its name with the tags read before it.
TSharedText SharedTagName(std::string_view name)
{
    // A pool for each thread needs no lock; the price is that two threads reading the same name
    // may each keep a copy.
    thread_local TSharedTextPool names(4096);
    return names.Get(name);
}

// The same holds for descriptions: devices made alike describe their tags
// alike.
TSharedText SharedTagDescription(std::string_view description)
{
    thread_local TSharedTextPool descriptions(4096);
    return descriptions.Get(description);
}

const TSharedText& DefaultTagName()
{
    static const TSharedText name("Тег");
    return name;
}

bool IsSpecialReal(double value) { return std::isnan(value) || std::isinf(value); }

// Clamps Value into the range of the two bounds, whichever of them is lower.
Variant Clamp(const Variant& value, const Variant& bound1, const Variant& bound2)
{
    // Bounds 100 and 0 work like 0 and 100. A value of 120 returns the bound 100 itself, in the
    // variant type of that bound, so a caller that needs a certain type must convert. A NaN value
    // fails both comparisons and comes back unchanged.
    const double low = std::fmin(bound1.AsDouble(), bound2.AsDouble());
    const double high = std::fmax(bound1.AsDouble(), bound2.AsDouble());
    const double v = value.AsDouble();
    if (v < low)
        return bound1.AsDouble() == low ? bound1 : bound2;
    if (v > high)
        return bound1.AsDouble() == high ? bound1 : bound2;
    return value;
}

std::atomic<ITagChangeHook*> gChangeHook{nullptr};

} // namespace

// The release store pairs with the acquire load in GetTagChangeHook: a thread that sees the hook
// also sees what was written to it before. The pointer is not owned, and replacing it does not
// wait for a call in progress, so the old hook must outlive such calls.
void SetTagChangeHook(ITagChangeHook* hook) { gChangeHook.store(hook, std::memory_order_release); }

ITagChangeHook* GetTagChangeHook() { return gChangeHook.load(std::memory_order_acquire); }

// varString is not accepted here; LoadTypeSetting turns it into VT_BSTR before it asks.
bool IsTagType(int type)
{
    switch (type) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

// FOldValue is copied from FValue, so FValue must stay declared before it. The equal pair means
// that a new tag starts without a change of value.
TTag::TTag() : FName(DefaultTagName()), FValue(static_cast<unsigned short>(0)), FOldValue(FValue), FUpdateTime(UnixTimeMs()) {}

// The binding goes first: once rare parts exist, its pointer is kept inside them and could not be
// reached after they are deleted.
TTag::~TTag()
{
    delete MQTT();
    delete Rare();
}

std::string TTag::OwnerFullPath() const { return FGroup ? FGroup->FullName() : std::string(); }

// ---- type ----

void TTag::SetvType(VARTYPE type)
{
    // Setting a type starts the tag's value over, even when the type is the one it already had.
    FvType = type;
    Variant zero = type == VT_BSTR ? Variant("") : type == VT_BOOL ? Variant(false) : Variant(0);
    Variant typed;
    // If zero cannot be converted to the type, the unconverted zero is stored rather than an error
    // raised.
    if (zero.TryChangeType(type, typed))
        zero = typed;
    {
        std::lock_guard lock(FValueLock);
        FValue = zero;
        // The write value may be standing on FOldValue. It has to be detached before the old value
        // is overwritten, or a write value of 5 would silently turn into zero.
        DetachWriteValue(zero);
        FOldValue = zero;
    }
    Touched(true);
}

std::string TTag::vTypeString() const
{
    switch (FvType) {
    case VT_I2: return "ShortInt";
    case VT_I4: return "Integer";
    case VT_R4: return "Float";
    case VT_R8: return "Double";
    case VT_DATE: return FSettings.UnixTime ? "UnixTime" : "DateTime";
    case VT_BSTR: return "String";
    case VT_BOOL: return "Boolean";
    case VT_UI1: return "Byte";
    case VT_UI2: return "Word";
    case VT_UI4: return "DWord";
    case VT_I8: return "Int64";
    case VT_UI8: return "UInt64";
    default: return {};
    }
}

// ---- value ----

void TTag::SetValue(const Variant& value)
{
    // The conversion runs before the lock is taken, so one that fails throws and leaves the stored
    // value as it was. Null is kept as Null whatever the type.
    Variant stored = value.IsNull() || value.VType() == FvType ? value : value.ChangeType(FvType);
    {
        std::lock_guard lock(FValueLock);
        FValue = std::move(stored);
    }
    Touched(true);
}

Variant TTag::StoredValue() const
{
    std::lock_guard lock(FValueLock);
    return FValue;
}

bool TTag::StoreIfDifferent(const Variant& value)
{
    std::lock_guard lock(FValueLock);
    // A stored Null or a value of another type is replaced even by an equal one, and the result is
    // then true. The new value is neither converted nor announced through Touched.
    if (!FValue.IsNull() && FValue.VType() == FvType && VarSameValue(value, FValue))
        return false;
    FValue = value;
    return true;
}

Variant TTag::Scaled(const Variant& raw) const
{
    const TScale* scale = Scale();
    if (!FSettings.EnableScale || !scale)
        return raw;
    try {
        const TScale& s = *scale;
        // With raw bounds 0 to 4000 and scaled bounds 0 to 100, a raw 1000 shows as 25. A raw 5000
        // gives 125, which EnableBounds brings down to 100.
        Variant result = LinearInterpolation(raw, s.MinRaw, s.MaxRaw, s.MinEu, s.MaxEu);
        // Clamp may return a bound in the type it was stored in, text after loading from a file,
        // so the result is made a double again.
        if (FSettings.EnableBounds)
            result = Variant(Clamp(result, s.MinEu, s.MaxEu).AsDouble());
        return result;
    } catch (const std::exception&) {
        return raw; // a scaling that cannot be done shows the raw value
    }
}

Variant TTag::Value() const
{
    Variant stored = StoredValue();
    if (stored.IsNull() || (stored.VType() == FvType && !FSettings.EnableScale))
        return stored;
    // This conversion lies outside the try block in Scaled, so a stored value that does not fit
    // the type raises from here. ValueChangedOn, ValueChangedForEvent, CallUpdateEvents and
    // ValueAsString catch it.
    return Scaled(stored.ChangeType(FvType));
}

void TTag::SetWriteValue(const Variant& value)
{
    // Storing and touching are separate steps because SettleOn also stores a write value, one that
    // merely follows the tag's value and is no command.
    StoreWriteValue(value);
    Touched(false);
}

void TTag::StoreWriteValue(const Variant& value)
{
    if (value.IsEmpty())
        throw EVariantTypeCastError("An empty value cannot be written to tag \"" + std::string(FullName()) + "\"");
    // Without scaling the write value stays in the type it came in; only the scaled path converts
    // to FvType.
    Variant stored = value;
    if (FSettings.EnableScale) {
        const TScale empty;
        const TScale& s = Scale() ? *Scale() : empty;
        // This is the way back from Scaled: with raw 0 to 4000 and scaled 0 to 100, writing 25
        // stores 1000. Writing 120 gives 4800, which the bounds cut to 4000.
        Variant raw = LinearInterpolation(value, s.MinEu, s.MaxEu, s.MinRaw, s.MaxRaw);
        // Clamped before the conversion, so that a value beyond the type's
        // range is clamped rather than refused.
        if (FSettings.EnableBounds)
            raw = Clamp(raw, s.MinRaw, s.MaxRaw);
        stored = raw.ChangeType(FvType);
    }
    {
        std::lock_guard lock(FValueLock);
        // The lock is already held here, hence EnsureRareLocked: EnsureRare may try to take the
        // same lock itself.
        EnsureRareLocked().WriteValue = std::move(stored);
        SetWriteIsOldValue(false);
    }
}

Variant TTag::WriteValue() const
{
    std::lock_guard lock(FValueLock);
    return CurrentWriteValue();
}

// The caller must hold FValueLock, since the reference points into the tag. While the flag is set
// the write value is FOldValue and has no copy of its own. A tag without rare parts and without
// the flag answers Empty.
const Variant& TTag::CurrentWriteValue() const
{
    static const Variant kNoWrite;
    if (WriteIsOldValue())
        return FOldValue;
    const TRareParts* rare = Rare();
    return rare ? rare->WriteValue : kNoWrite;
}

void TTag::SettleWriteValue()
{
    if (FOldValue.IsEmpty()) {
        SetWriteValue(FOldValue); // refused, as every Empty write
        return;
    }
    // SettleOn moves its argument into FOldValue, so it is given a copy and not FOldValue itself.
    SettleOn(Variant(FOldValue));
    Touched(false);
}

void TTag::SettleOn(Variant&& value)
{
    // A scaled write value is kept raw: it is no copy of the old value.
    if (FSettings.EnableScale || value.IsEmpty()) {
        // StoreWriteValue throws on Empty, so an empty value becomes the old value only. The write
        // value is stored first because the move below takes the contents of value.
        if (!value.IsEmpty())
            StoreWriteValue(value);
        StoreOldValue(std::move(value));
        return;
    }
    std::lock_guard lock(FValueLock);
    FOldValue = std::move(value);
    // From here the flag says what the write value is. Dropping the separate copy keeps a long
    // text from being held twice.
    if (TRareParts* rare = Rare())
        rare->WriteValue = Variant();
    SetWriteIsOldValue(true);
}

void TTag::StoreOldValueKeepingWrite(Variant&& value)
{
    std::lock_guard lock(FValueLock);
    // A write value that shares the old one is copied out first, so that a pending command
    // survives the change of the old value.
    DetachWriteValue(value);
    FOldValue = std::move(value);
}

// Call this with FValueLock held and before FOldValue is replaced. If an integer write value
// shares an old value of 5, a next value of 7 makes a separate copy of 5, while a next value of 5
// copies nothing.
void TTag::DetachWriteValue(const Variant& next)
{
    if (!WriteIsOldValue())
        return;
    // An equal value keeps the write value as it is; reals only bit for
    // bit, which the comparison does not promise for zeros and NaNs.
    const VARTYPE type = next.VType();
    if (type != VT_R4 && type != VT_R8 && type != VT_DATE && next == FOldValue)
        return;
    EnsureRareLocked().WriteValue = FOldValue;
    SetWriteIsOldValue(false);
}

// Only the flag bit is changed, so the pointer in the same word stays intact. The callers in this
// code hold FValueLock, which orders the flag with the values it describes; relaxed access is
// enough for that.
void TTag::SetWriteIsOldValue(bool value)
{
    if (value)
        FParts.fetch_or(kWriteIsOldValue, std::memory_order_relaxed);
    else
        FParts.fetch_and(~kWriteIsOldValue, std::memory_order_relaxed);
}

void TTag::SetZeroValue()
{
    if (FvType == VT_BSTR || FvType == varString)
        SetValue(Variant(""));
    else if (FvType == VT_BOOL)
        SetValue(Variant(false));
    else
        SetValue(Variant(0));
}

void TTag::SetFailValue()
{
    // The quality decides whether anything happens, so it must be set before this call.
    if (!IsBadQuality(Quality()))
        return;
    // Setting 1 zeroes the tag. Setting 2 zeroes a write-only tag and makes the others Null. With
    // another setting the last value stays.
    switch (AppSettings().failaction.load()) {
    case 1:
        SetZeroValue();
        break;
    case 2:
        if (FSettings.AccessType == atWrite)
            SetZeroValue();
        else
            SetValue(Variant::Null());
        break;
    default:
        break;
    }
}

TDateTime TTag::UpdateTime() const { return UnixMsToDateTime(UpdateTimeUnixMs()); }

void TTag::SetUpdateTime(TDateTime time) { FUpdateTime.store(DateTimeToUnixMs(time), std::memory_order_release); }

// ---- the rare parts ----

TTag::TRareParts& TTag::EnsureRare()
{
    // The first look takes no lock, as the parts usually exist after the first use;
    // EnsureRareLocked looks again under the lock.
    if (TRareParts* rare = Rare())
        return *rare;
    // A write from another thread may be making it at the same moment.
    std::lock_guard lock(FValueLock);
    return EnsureRareLocked();
}

// The caller holds FValueLock. FParts is a pointer with flags in its low bits, which the alignment
// leaves free. Without rare parts it points to the MQTT binding, or is null; with them kRareParts
// is set, it points to the rare parts, and the binding's pointer moves inside.
TTag::TRareParts& TTag::EnsureRareLocked()
{
    if (TRareParts* rare = Rare())
        return *rare;
    auto* rare = new TRareParts;
    static_assert(alignof(TRareParts) > kPartsFlags);
    const uintptr_t parts = FParts.load(std::memory_order_relaxed);
    // The binding is moved over before the new pointer is published with release. A reader that
    // sees the rare parts therefore also finds the binding, and the write flag is carried along
    // below.
    rare->MQTT.store(reinterpret_cast<TMQTTBinding*>(parts & ~kPartsFlags), std::memory_order_relaxed);
    FParts.store(reinterpret_cast<uintptr_t>(rare) | kRareParts | (parts & kWriteIsOldValue),
                 std::memory_order_release);
    return *rare;
}

const TTag::TScale* TTag::Scale() const
{
    const TRareParts* rare = Rare();
    return rare ? rare->Scale.get() : nullptr;
}

// ---- scaling bounds ----

TTag::TScale& TTag::EnsureScale()
{
    TRareParts& rare = EnsureRare();
    if (!rare.Scale)
        rare.Scale = std::make_unique<TScale>();
    return *rare.Scale;
}

// Reading a bound never makes the part: a tag without bounds answers Empty, and only the setters
// allocate.
Variant TTag::MinRaw() const { return Scale() ? Scale()->MinRaw : Variant(); }
Variant TTag::MaxRaw() const { return Scale() ? Scale()->MaxRaw : Variant(); }
Variant TTag::MinEu() const { return Scale() ? Scale()->MinEu : Variant(); }
Variant TTag::MaxEu() const { return Scale() ? Scale()->MaxEu : Variant(); }
void TTag::SetMinRaw(const Variant& value) { EnsureScale().MinRaw = value; }
void TTag::SetMaxRaw(const Variant& value) { EnsureScale().MaxRaw = value; }
void TTag::SetMinEu(const Variant& value) { EnsureScale().MinEu = value; }
void TTag::SetMaxEu(const Variant& value) { EnsureScale().MaxEu = value; }

// ---- access and periods ----

uint32_t TTag::GetPeriod(int index) const
{
    // Index 0 is the period saved as "period", index 1 the one saved as "rperiod".
    if (index != 0 && index != 1)
        throw EListError("Period index out of bounds (" + std::to_string(index) + ")");
    return FPeriod[index];
}

void TTag::SetPeriod(int index, uint32_t period)
{
    if (index != 0 && index != 1)
        throw EListError("Period index out of bounds (" + std::to_string(index) + ")");
    FPeriod[index] = period;
}

void TTag::ReleaseReference()
{
    // The count stops at zero, so a surplus release has no effect. A failed exchange reloads
    // count, and the loop tests the fresh number before it tries again. Nothing is deleted at
    // zero; this only counts.
    int32_t count = FReferences.load(std::memory_order_acquire);
    while (count > 0 && !FReferences.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
        ;
}

// ---- MQTT ----

TTag::TMQTTBinding& TTag::EnsureMQTT()
{
    // Every tag bound to a broker has one: it stays within its heap chunk.
    static_assert(sizeof(TMQTTBinding) <= 72, "a tag's MQTT binding outgrew its 80-byte heap chunk");
    if (TMQTTBinding* binding = MQTT())
        return *binding;
    // The binding is prepared outside the lock to keep the locked part short. If another thread
    // installs one meanwhile, the check below returns that one and the unique_ptr frees this.
    auto made = std::make_unique<TMQTTBinding>();
    made->Shared = SharedMQTTSettings(DefaultMQTTSettings());
    static_assert(alignof(TMQTTBinding) > kPartsFlags);
    std::lock_guard lock(FValueLock);
    if (TMQTTBinding* binding = MQTT())
        return *binding;
    TMQTTBinding* binding = made.release();
    const uintptr_t parts = FParts.load(std::memory_order_relaxed);
    // Where the pointer goes depends on whether rare parts exist. In the plain word the write flag
    // must be kept, or a write value that stands on FOldValue would be lost.
    if (TRareParts* rare = Rare())
        rare->MQTT.store(binding, std::memory_order_release);
    else
        FParts.store(reinterpret_cast<uintptr_t>(binding) | (parts & kWriteIsOldValue), std::memory_order_release);
    return *binding;
}

TTag::TMQTTSharedRef TTag::SharedMQTTSettings(const TTagMQTTSettings& settings)
{
    // Tags read or bound one after another mostly end with the same
    // settings, but each passes through a few on the way (the defaults, then
    // its own; its broker's name, then its broker's number): the few this
    // thread made last are all looked at, the one found moved to the front.
    thread_local std::array<TMQTTSharedRef, 4> recent;
    TTagMQTTSettings withoutTopic = settings;
    // The topic belongs to the single tag and lives in its binding. With it cleared, tags that
    // differ only in topic can share one settings object.
    withoutTopic.Topic.clear();
    // The slots start out empty, hence the test of the pointer before the comparison.
    auto found = std::find_if(recent.begin(), recent.end(), [&](const TMQTTSharedRef& shared) {
        return shared.get() && shared.get()->Settings == withoutTopic;
    });
    if (found == recent.end()) {
        auto* made = new TMQTTShared;
        made->Settings = std::move(withoutTopic);
        // Nothing matched, so the last slot, the one longest unused, is overwritten.
        found = recent.end() - 1;
        *found = TMQTTSharedRef(made);
    }
    // The entry used moves to the front and the ones before it shift back by one. With A, B, C, D,
    // finding C gives C, A, B, D; a new E in place of D gives E, A, B, C.
    std::rotate(recent.begin(), found, found + 1);
    return recent.front();
}

// The topic in these settings is always empty; MQTTSettings adds the tag's own to a copy.
const TTagMQTTSettings& TTag::MQTTPayloadSettings() const
{
    const TMQTTBinding* binding = MQTT();
    return binding ? binding->Shared.get()->Settings : DefaultMQTTSettings();
}

std::string TTag::MQTTTopic() const
{
    const TMQTTBinding* binding = MQTT();
    return binding ? binding->Topic.str() : std::string();
}

TTagMQTTSettings TTag::MQTTSettings() const
{
    TTagMQTTSettings settings = MQTTPayloadSettings();
    settings.Topic = MQTTTopic();
    return settings;
}

void TTag::SetMQTTSettings(const TTagMQTTSettings& settings)
{
    // Defaults given to an unbound tag change nothing that can be read back, so no binding is made
    // for them.
    if (!MQTT() && settings == DefaultMQTTSettings())
        return;
    TMQTTBinding& binding = EnsureMQTT();
    // The publish state hears of a topic only when the text differs, so that storing the same
    // settings again does not disturb it.
    if (binding.Topic.View() != settings.Topic) {
        binding.Topic = settings.Topic;
        binding.Publish.TopicChanged();
    }
    binding.Shared = SharedMQTTSettings(settings);
}

// Changes one field of the shared settings. Other tags may hold the same object, so it is never
// edited in place: a copy takes the new value and is then exchanged for a matching shared object
// or a new one.
template <class T>
void TTag::SetMQTTField(T TTagMQTTSettings::*field, T value)
{
    // A tag without a binding keeps none while it is given the defaults.
    if (!MQTT() && DefaultMQTTSettings().*field == value)
        return;
    TMQTTBinding& binding = EnsureMQTT();
    TTagMQTTSettings settings = binding.Shared.get()->Settings;
    settings.*field = std::move(value);
    binding.Shared = SharedMQTTSettings(settings);
}

void TTag::SetMQTTBrokerGuid(const TGUID& guid) { SetMQTTField(&TTagMQTTSettings::BrokerGuid, guid); }
void TTag::SetMQTTBroker(std::string name)
{
    SetMQTTField(&TTagMQTTSettings::Broker, SharedBrokerName(std::move(name)));
}
void TTag::SetMQTTTopic(std::string topic)
{
    // An unbound tag already answers with an empty topic, so there is nothing to store.
    if (!MQTT() && topic.empty())
        return;
    TMQTTBinding& binding = EnsureMQTT();
    if (binding.Topic.View() != topic) {
        binding.Topic = topic;
        binding.Publish.TopicChanged();
    }
}

void TTag::SetMQTTJson(std::string json) { SetMQTTField(&TTagMQTTSettings::Json, SharedTemplate(std::move(json))); }
void TTag::SetMQTTPublish(bool value) { SetMQTTField(&TTagMQTTSettings::Publish, value); }
void TTag::SetMQTTSubscribe(bool value) { SetMQTTField(&TTagMQTTSettings::Subscribe, value); }
void TTag::SetMQTTRetain(bool value) { SetMQTTField(&TTagMQTTSettings::Retain, value); }
void TTag::SetMQTTDataType(VARTYPE type) { SetMQTTField(&TTagMQTTSettings::DataType, type); }
void TTag::SetMQTTStringType(TStringType type) { SetMQTTField(&TTagMQTTSettings::StringType, type); }
void TTag::SetMQTTDataFormat(TMQTTDataFormat format) { SetMQTTField(&TTagMQTTSettings::DataFormat, format); }
void TTag::SetMQTTSUBQOS(uint8_t qos) { SetMQTTField(&TTagMQTTSettings::SubQos, qos); }
void TTag::SetMQTTPUBQOS(uint8_t qos) { SetMQTTField(&TTagMQTTSettings::PubQos, qos); }
void TTag::SetMQTTPoints(uint8_t points) { SetMQTTField(&TTagMQTTSettings::Points, points); }

int32_t TTag::MQTTBrokerIndex() const
{
    const TMQTTBinding* binding = MQTT();
    return binding ? binding->Publish.BrokerIndex : -1;
}

void TTag::SetMQTTBrokerIndex(int32_t index)
{
    // An unbound tag reads as -1, so setting -1 on it needs no binding.
    if (MQTT() || index != -1)
        EnsureMQTT().Publish.BrokerIndex = index;
}

TMQTTPublishState* TTag::MQTTPublishState() const
{
    TMQTTBinding* binding = MQTT();
    return binding ? &binding->Publish : nullptr;
}

TMQTTPublishState& TTag::EnsureMQTTPublishState() { return EnsureMQTT().Publish; }

// ---- change reporting ----

TTag::TQuickChange TTag::QuickChangeTest(Variant* current, bool* copied) const
{
    // Undecided sends the caller to its full test. That happens with scaling, with a pending poll
    // flag, with a stored value of another type, or when the comparison raises.
    if (FSettings.EnableScale || FChange.PollFlag)
        return TQuickChange::Undecided;
    try {
        std::lock_guard lock(FValueLock);
        if (!FValue.IsNull() && FValue.VType() != FvType)
            return TQuickChange::Undecided;
        // A caller that passes current must pass copied too. If the comparison below raises,
        // copied stays true, and the full test works on this same value rather than on a later
        // one.
        if (current) {
            *current = FValue;
            *copied = true;
        }
        return DiffersFromOld(FValue) ? TQuickChange::Changed : TQuickChange::Unchanged;
    } catch (const std::exception&) {
        return TQuickChange::Undecided;
    }
}

bool TTag::DiffersFromOld(const Variant& value) const
{
    if ((FvType == VT_R4 || FvType == VT_R8) && !value.IsNull() && !FOldValue.IsNull()) {
        const double now = value.AsDouble();
        const double before = FOldValue.AsDouble();
        // NaN is not equal even to itself, so without this rule a tag stuck at NaN would report a
        // change on every pass. Two infinities count as unchanged as well.
        if ((std::isnan(now) && std::isnan(before)) || (std::isinf(now) && std::isinf(before)))
            return false;
        // With the equal pairs gone, one special value against an ordinary one is a change, such
        // as 1.5 turning into NaN; the general comparison is not asked.
        if (IsSpecialReal(now) || IsSpecialReal(before))
            return true;
    }
    return !VarSameValue(value, FOldValue);
}

bool TTag::ReportPolledValue(Variant&& value, uint16_t quality, int64_t changeTimeMs, uint64_t tick)
{
    // Anything else could raise, take the fail action or need the full
    // test: the caller goes the long way.
    const bool oldOfType = FOldValue.IsEmpty() || FOldValue.IsNull() || FOldValue.VType() == FvType;
    // False is returned before anything has been stored, so the caller can start over with the
    // full procedure.
    if (value.VType() != FvType || !oldOfType || FSettings.EnableScale || FChange.PollFlag || IsBadQuality(quality))
        return false;
    bool changed = false;
    {
        std::lock_guard lock(FValueLock);
        // This is a copy, not a move: value is needed again below as the new old value.
        FValue = value;
        // An integer against an old value of its type, the most polled case,
        // is what DiffersFromOld would compare, without the call.
        if (FOldValue.VType() == FvType && Variant::IsIntegerType(FvType))
            changed = !(FValue == FOldValue);
        else
            changed = DiffersFromOld(FValue);
    }
    Touched(true);
    SetQuality(quality);
    FChange.ExceptionChange = false;
    // A new quality is reported even if the value stayed the same.
    if (changed || quality != FOldQuality) {
        StoreOldValue(std::move(value));
        FOldQuality = quality;
        // With a tick of 0 the time passed in is ignored and the clock is read. The time is stored
        // before the events because CallSubscriber stamps its call with it.
        FUpdateTime.store(tick ? changeTimeMs : UnixTimeMs(), std::memory_order_release);
        // A tag with neither rare parts nor an MQTT binding has nobody to
        // tell: most tags of a device without OPC clients or MQTT.
        if (FParts.load(std::memory_order_acquire) & ~kWriteIsOldValue)
            CallUpdateEvents(&FOldValue, tick);
    }
    return true;
}

// True means that the value, the write value and the old value all agree, so neither a command nor
// a report is outstanding. Whatever the short comparison cannot judge, scaling, a poll flag or a
// failing comparison, counts as not settled.
bool TTag::CommandSettled() const
{
    if (FSettings.EnableScale || FChange.PollFlag)
        return false;
    try {
        std::lock_guard lock(FValueLock);
        return FValue.VType() == FvType && VarSameValue(CurrentWriteValue(), FValue) &&
               VarSameValue(FValue, FOldValue);
    } catch (const std::exception&) {
        return false;
    }
}

// Leaves the tested value in current, so that the caller stores and reports exactly what was
// compared. A change of quality counts here, unlike in ValueChangedForEvent.
bool TTag::ValueChangedOn(Variant& current)
{
    bool copied = false;
    const TQuickChange quick = QuickChangeTest(&current, &copied);
    if (quick != TQuickChange::Undecided) {
        FChange.ExceptionChange = false;
        return quick == TQuickChange::Changed || Quality() != FOldQuality;
    }
    bool changed = false;
    try {
        if (!copied)
            current = Value();
        if ((FvType == VT_R4 || FvType == VT_R8) && !current.IsNull() && !FOldValue.IsNull()) {
            const double now = current.AsDouble();
            const double before = FOldValue.AsDouble();
            if ((std::isnan(now) && std::isnan(before)) || (std::isinf(now) && std::isinf(before)))
                changed = false;
            else if (IsSpecialReal(now) || IsSpecialReal(before))
                changed = true;
            else
                changed = !VarSameValue(current, FOldValue);
        } else {
            changed = !VarSameValue(current, FOldValue);
        }
        // A poll flag forces a report of an unchanged value.
        changed = changed || Quality() != FOldQuality || FChange.PollFlag;
        FChange.ExceptionChange = false;
    } catch (const std::exception& e) {
        // A value that cannot be read or compared becomes Null with uncertain quality, so readers
        // do not take it for a good one.
        current = Variant::Null();
        SetValue(current);
        SetQuality(OPC_QUALITY_UNCERTAIN);
        SetLogString("Ошибка при проверке на изменение значения тега \"" + std::string(FullName()) + "\": " + e.what());
        // Only the first failure in a row counts as a change. ExceptionChange remembers it until a
        // test succeeds, which keeps a lasting fault from reporting on every pass.
        changed = !FChange.ExceptionChange;
        FChange.ExceptionChange = true;
    }
    // The flag is used up by this test: one request forces one report.
    FChange.PollFlag = false;
    return changed;
}

bool TTag::ValueChanged()
{
    Variant current;
    return ValueChangedOn(current);
}

void TTag::UpdateOnChange() { UpdateOnChangeAt(nullptr, 0); }

void TTag::UpdateOnChange(int64_t changeTimeMs, uint64_t tick) { UpdateOnChangeAt(&changeTimeMs, tick); }

void TTag::UpdateOnChangeAt(const int64_t* changeTimeMs, uint64_t tick)
{
    Variant current;
    if (!ValueChangedOn(current))
        return;
    // Old value, old quality and time are all settled before the events go out, since the events
    // carry FOldValue and read the stored time.
    StoreOldValue(std::move(current));
    FOldQuality = Quality();
    // The clock is read only once a change is found.
    FUpdateTime.store(changeTimeMs ? *changeTimeMs : UnixTimeMs(), std::memory_order_release);
    CallUpdateEvents(&FOldValue, tick);
}

// Here the caller supplies the write value, where the overload without arguments lets it follow
// the tag's value. A change of quality alone triggers neither of them.
void TTag::UpdateEventProc(const Variant& writeValue)
{
    Variant current;
    if (!ValueChangedForEvent(current))
        return;
    SetWriteValue(writeValue);
    StoreOldValue(Value());
    FUpdateTime.store(UnixTimeMs(), std::memory_order_release);
    CallUpdateEvents();
}

void TTag::UpdateEventProc()
{
    // Service tags are walked after every counter change: most take the
    // short way.
    const TQuickChange quick = SettleIfChanged();
    // On Changed, the old and write values have already been settled under the lock; only the time
    // and the events remain.
    if (quick != TQuickChange::Undecided) {
        FChange.ExceptionChange = false;
        if (quick == TQuickChange::Unchanged)
            return;
        FUpdateTime.store(UnixTimeMs(), std::memory_order_release);
        CallUpdateEvents(&FOldValue);
        return;
    }
    Variant current;
    if (!ValueChangedForEvent(current))
        return;
    // The write value follows the value: no command, so no touch.
    SettleOn(std::move(current));
    FUpdateTime.store(UnixTimeMs(), std::memory_order_release);
    // The value just tested is the one the events carry; after a failed
    // test they read it anew and say so if it still cannot be read.
    if (FChange.ExceptionChange)
        CallUpdateEvents();
    else
        CallUpdateEvents(&FOldValue);
}

// Tests and settles under one lock, so the value cannot change between the comparison and the
// copy. The end state is the one SettleOn leaves: a new old value, with the write value standing
// on it.
TTag::TQuickChange TTag::SettleIfChanged()
{
    if (FSettings.EnableScale || FChange.PollFlag)
        return TQuickChange::Undecided;
    try {
        std::lock_guard lock(FValueLock);
        // An empty value needs the special treatment in SettleOn, so it goes the long way.
        if (FValue.IsEmpty() || (!FValue.IsNull() && FValue.VType() != FvType))
            return TQuickChange::Undecided;
        if (!DiffersFromOld(FValue))
            return TQuickChange::Unchanged;
        FOldValue = FValue;
        if (TRareParts* rare = Rare())
            rare->WriteValue = Variant();
        SetWriteIsOldValue(true);
        return TQuickChange::Changed;
    } catch (const std::exception&) {
        return TQuickChange::Undecided;
    }
}

// Looks at the value and the poll flag but not at the quality. After a failure it only hands back
// Null in current; unlike ValueChangedOn it leaves the stored value and the quality alone and logs
// nothing.
bool TTag::ValueChangedForEvent(Variant& current)
{
    bool copied = false;
    const TQuickChange quick = QuickChangeTest(&current, &copied);
    if (quick != TQuickChange::Undecided) {
        FChange.ExceptionChange = false;
        return quick == TQuickChange::Changed;
    }
    bool changed = false;
    try {
        if (!copied)
            current = Value();
        changed = !VarSameValue(current, FOldValue) || FChange.PollFlag;
        FChange.ExceptionChange = false;
    } catch (const std::exception&) {
        current = Variant::Null();
        changed = !FChange.ExceptionChange;
        FChange.ExceptionChange = true;
    }
    FChange.PollFlag = false;
    return changed;
}

TTag::TSubscriber* TTag::Subscriber() const
{
    const TRareParts* rare = Rare();
    return rare ? rare->Subscriber.load(std::memory_order_acquire) : nullptr;
}

TTag::TSubscriber& TTag::EnsureSubscriber()
{
    // EnsureRare comes before the lock because it may take the same lock itself.
    TRareParts& rare = EnsureRare();
    if (TSubscriber* subscriber = rare.Subscriber.load(std::memory_order_acquire))
        return *subscriber;
    std::lock_guard lock(FValueLock);
    // Another thread may have made the subscriber since the first look, so it is read again under
    // the lock.
    TSubscriber* subscriber = rare.Subscriber.load(std::memory_order_relaxed);
    if (!subscriber) {
        subscriber = new TSubscriber;
        rare.Subscriber.store(subscriber, std::memory_order_release);
    }
    return *subscriber;
}

TSubscriptionEvent* TTag::UpdateEvent() const
{
    const TSubscriber* subscriber = Subscriber();
    return subscriber ? subscriber->Event.load(std::memory_order_acquire) : nullptr;
}

void TTag::SetUpdateEvent(TSubscriptionEvent* event)
{
    // Without the part no subscriber ever was, so none runs to wait for.
    TSubscriber* subscriber = event ? &EnsureSubscriber() : Subscriber();
    if (!subscriber)
        return;
    // CallSubscriber holds this lock for the whole of OnDataChange. Once the exchange is done, the
    // previous event is no longer being called and its owner may let it go.
    std::lock_guard lock(subscriber->Lock);
    subscriber->Event.store(event, std::memory_order_release);
}

bool TTag::ClearUpdateEvent(TSubscriptionEvent* event)
{
    TSubscriber* subscriber = Subscriber();
    if (!subscriber)
        return event == nullptr;
    std::lock_guard lock(subscriber->Lock);
    // The event is removed only if it is still the one named. A subscriber that has been replaced
    // gets false and cannot cut off its successor.
    if (subscriber->Event.load(std::memory_order_acquire) != event)
        return false;
    subscriber->Event.store(nullptr, std::memory_order_release);
    return true;
}

void TTag::CallUpdateEvents()
{
    Variant value;
    try {
        value = Value();
    } catch (const std::exception&) {
        // A value that cannot be read fails the subscriber's call.
        if (UpdateEvent())
            SetLogString("Сбой в процедуре OnDataChange - " + std::string(FullName()));
        // Null stands for a value that could not be read: the subscriber is passed over, but the
        // MQTT hook is still told and must accept a null pointer.
        CallUpdateEvents(nullptr);
        return;
    }
    CallUpdateEvents(&value);
}

void TTag::CallUpdateEvents(const Variant* value, uint64_t tick)
{
    TSubscriber* subscriber = Subscriber();
    // This look without the lock spares tags without a subscriber the call; CallSubscriber looks
    // again under the lock.
    if (value && subscriber && subscriber->Event.load(std::memory_order_acquire))
        CallSubscriber(*subscriber, *value);
    if (!MQTT())
        return;
    // The hook hears only of tags with an MQTT binding, and after the subscriber has returned.
    if (ITagChangeHook* hook = GetTagChangeHook())
        hook->TagChanged(*this, value, tick);
}

void TTag::CallSubscriber(TSubscriber& subscriber, const Variant& value)
{
    // The value was read before the event lock: the value lock is never
    // held around the subscriber, which takes locks of its own.
    try {
        const uint16_t quality = Quality();
        const FILETIME timeStamp = UnixMsToFileTime(UpdateTimeUnixMs());
        std::lock_guard lock(subscriber.Lock);
        // The event may have been cleared since the caller looked, so it is read again under the
        // lock that guards it.
        if (TSubscriptionEvent* event = subscriber.Event.load(std::memory_order_acquire))
            event->OnDataChange(value, quality, timeStamp);
    } catch (...) {
        // Whatever the subscriber throws ends here, so one that fails does not keep the MQTT hook
        // from being told.
        SetLogString("Сбой в процедуре OnDataChange - " + std::string(FullName()));
    }
}

// Logs a text unless it equals the last one logged for this tag. The sequence A, A, B, A gives
// three log entries, as only the latest text is remembered.
void TTag::SetLogString(const std::string& text)
{
    TRareParts* rare = Rare();
    if (rare && rare->OldException && *rare->OldException == text)
        return;
    AddAppLog(text);
    // Rare parts are made only when there is a text to keep, so tags that never fail go without
    // them.
    if (!rare)
        rare = &EnsureRare();
    if (rare->OldException)
        *rare->OldException = text;
    else
        rare->OldException = std::make_unique<std::string>(text);
}

std::string TTag::OldException() const
{
    const TRareParts* rare = Rare();
    return rare && rare->OldException ? *rare->OldException : std::string();
}

// ---- texts ----

std::string TTag::ValueAsString() const
{
    const Variant stored = StoredValue();
    // Null and a value that cannot be turned into text both show as an empty string.
    if (stored.IsNull())
        return {};
    try {
        if (FSettings.EnableScale) {
            const Variant value = Value();
            if (value.VType() == VT_R8)
                return FloatToStr(value.AsDouble(), 15);
            return VarToStr(value);
        }
        // A 4-byte real widened to double shows digits it never held: 0.1 becomes 0.10000000149.
        // It is therefore formatted with 8 where a double gets 15.
        if (stored.VType() == VT_R4)
            return FloatToStr(stored.AsDouble(), 8);
        if (stored.VType() == VT_R8)
            return FloatToStr(stored.AsDouble(), 15);
        return VarToStr(stored);
    } catch (const std::exception&) {
        return {};
    }
}

std::string TTag::QualityAsString() const { return QualityToText(Quality()); }

std::string TTag::UpdateTimeAsString() const { return DateTimeToStr(UpdateTime()); }

std::string TTag::AccessTypeString() const
{
    switch (AccessType()) {
    case atRead: return "Чтение";
    case atWrite: return "Запись";
    default: return "Чтение/Запись";
    }
}

// ---- copying and storing ----

void TTag::Assign(const TTag& source)
{
    // Assigning a tag to itself would reset its value through SetvType.
    if (&source == this)
        return;
    FName = source.FName;
    FDescription = source.FDescription;
    FGroup = source.FGroup;
    // Only the type is taken over, not the value: the copy starts at zero of that type.
    SetvType(source.FvType);
    FSettings.EnableScale = source.FSettings.EnableScale;
    // Bounds are copied, not shared. If the source has none, existing ones are dropped, but no
    // rare parts are made just to hold nothing.
    if (const TScale* scale = source.Scale())
        EnsureScale() = *scale;
    else if (TRareParts* rare = Rare())
        rare->Scale.reset();
    FSettings.EnableBounds = source.FSettings.EnableBounds;
    FSettings.AccessType = source.AccessType();
    FPeriod[0] = source.FPeriod[0];
    FPeriod[1] = source.FPeriod[1];
    FSettings.History = source.FSettings.History;
    FSettings.UnixTime = source.FSettings.UnixTime;
    // This makes a binding only for settings other than the defaults. The broker index is part of
    // the publish state and is not copied.
    SetMQTTSettings(source.MQTTSettings());
    FSettings.UpdateWithoutChanges = source.FSettings.UpdateWithoutChanges;
    FSettings.PollOnce = source.FSettings.PollOnce;
}

VARTYPE TTag::LoadTypeSetting(TXmlAttributes& attributes) const
{
    // A missing attribute gives VT_UI2 without a note; only a number that is no tag type is
    // recorded as a load fault. Loading goes on in both cases.
    const int type = GetNodeAttribute(attributes, "type", static_cast<int>(VT_UI2));
    if (type == varString)
        return VT_BSTR;
    if (IsTagType(type))
        return static_cast<VARTYPE>(type);
    NoteLoadFault(attributes, "неизвестный тип " + std::to_string(type) + ", взят тип " + std::to_string(VT_UI2));
    return VT_UI2;
}

void TTag::NoteLoadFault(TXmlAttributes& attributes, const std::string& what) const
{
    // The group is read from the attributes because FGroup is not set by loading. The tag's name
    // must already be loaded for the note to name the right tag, which is why LoadSettings reads
    // it first.
    const std::string group = GetNodeAttribute(attributes, "group", std::string());
    // The namespace is spelled out because the method's own name hides the free function.
    quarn::NoteLoadFault("тег \"" + (group.empty() ? std::string(Name()) : group + "." + std::string(Name())) +
                         "\": " + what);
}

VARTYPE TTag::LoadMQTTTypeSetting(TXmlAttributes& attributes) const
{
    return static_cast<VARTYPE>(GetRangedAttribute(attributes, "mqtt_type", VT_UI2, 0, 0xFFFF));
}

void TTag::SaveMQTTSettings(TXmlNode node) const
{
    const TTagMQTTSettings m = MQTTSettings();
    SetNodeAttribute(node, "broker", m.Broker.View());
    SetNodeAttribute(node, "topic", m.Topic);
    SetNodeAttribute(node, "publish", m.Publish);
    SetNodeAttribute(node, "subscribe", m.Subscribe);
    SetNodeAttribute(node, "mqtt_template", m.Json.View());
    SetNodeAttribute(node, "mqtt_type", static_cast<int>(m.DataType));
    SetNodeAttribute(node, "mqtt_string_type", static_cast<int>(m.StringType));
    SetNodeAttribute(node, "mqtt_format", static_cast<int>(m.DataFormat));
    SetNodeAttribute(node, "mqtt_subqos", static_cast<int>(m.SubQos));
    SetNodeAttribute(node, "mqtt_pubqos", static_cast<int>(m.PubQos));
    SetNodeAttribute(node, "mqtt_retain", m.Retain);
    SetNodeAttribute(node, "mqtt_points", static_cast<int>(m.Points));
}

void TTag::LoadMQTTSettings(TXmlNode node)
{
    TXmlAttributes attributes(node);
    LoadMQTTSettings(node, attributes);
}

void TTag::LoadMQTTSettings(TXmlNode, TXmlAttributes& a)
{
    // Starting from the present settings keeps what is not read here, such as the broker's GUID.
    // Format, both QoS levels, retain and points keep their present value when the attribute is
    // missing, while broker, topic, publish and subscribe fall back to empty or false.
    TTagMQTTSettings m = MQTTSettings();
    m.Broker = SharedBrokerName(GetNodeAttribute(a, "broker", std::string()));
    m.Topic = GetNodeAttribute(a, "topic", std::string());
    m.Publish = GetNodeAttribute(a, "publish", false);
    m.Subscribe = GetNodeAttribute(a, "subscribe", false);
    m.Json = SharedTemplate(GetNodeAttribute(a, "mqtt_template", std::string()));
    m.DataType = LoadMQTTTypeSetting(a);
    m.StringType = static_cast<TStringType>(GetRangedAttribute(a, "mqtt_string_type", stASCII, stASCII, stUTF8));
    m.DataFormat =
        static_cast<TMQTTDataFormat>(GetRangedAttribute(a, "mqtt_format", m.DataFormat, mqttdfNone, mqttdfMSB));
    m.SubQos = static_cast<uint8_t>(GetRangedAttribute(a, "mqtt_subqos", m.SubQos, 0, 2));
    m.PubQos = static_cast<uint8_t>(GetRangedAttribute(a, "mqtt_pubqos", m.PubQos, 0, 2));
    m.Retain = GetNodeAttribute(a, "mqtt_retain", m.Retain);
    m.Points = static_cast<uint8_t>(GetRangedAttribute(a, "mqtt_points", m.Points, 0, 255));
    // All fields are stored at once, so the shared settings are looked up a single time and not
    // once for each field.
    SetMQTTSettings(m);
}

void TTag::SaveSettings(TXmlNode node) const
{
    SetNodeAttribute(node, "name", Name());
    SetNodeAttribute(node, "type", static_cast<int>(FvType));
    // The full path of the group is written, but LoadSettings does not turn it back into FGroup;
    // the code that loads the tag has to place it in its group.
    SetNodeAttribute(node, "group", OwnerFullPath());
    SetNodeAttribute(node, "desc", Description());
    SetNodeAttribute(node, "period", FPeriod[0]);
    SetNodeAttribute(node, "rperiod", FPeriod[1]);
    SetNodeAttribute(node, "access", static_cast<int>(FSettings.AccessType));
    SetNodeAttribute(node, "hist", FSettings.History);
    SetNodeAttribute(node, "unixtime", FSettings.UnixTime);
    SetNodeAttribute(node, "updchanges", FSettings.UpdateWithoutChanges);
    SetNodeAttribute(node, "pollonce", FSettings.PollOnce);
    // Bounds of a tag whose scaling is off are not stored. HasScalingAttributes relies on this to
    // pass quickly over most tags.
    if (FSettings.EnableScale) {
        SetNodeAttribute(node, "scale", true);
        SetNodeAttribute(node, "bounds", FSettings.EnableBounds);
        SetNodeAttribute(node, "minraw", VarToStr(MinRaw()));
        SetNodeAttribute(node, "maxraw", VarToStr(MaxRaw()));
        SetNodeAttribute(node, "mineu", VarToStr(MinEu()));
        SetNodeAttribute(node, "maxeu", VarToStr(MaxEu()));
    }
    SaveMQTTSettings(node);
}

namespace {

// Whether the element holds any attribute of scaling. They are written only
// while scaling is on, so most tags have none: one walk over the element
// answers for all six names, where six lookups that miss would walk it six
// times. The first letters sort out nearly every other name at once.
bool HasScalingAttributes(TXmlNode node)
{
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        switch (name[0]) {
        case 's':
            if (std::strcmp(name, "scale") == 0)
                return true;
            break;
        case 'b':
            if (std::strcmp(name, "bounds") == 0)
                return true;
            break;
        case 'm':
            // The second letter already rules out the many names beginning with "mqtt_", so they
            // cost no text comparison. After an 'm' that position is at worst the end of the text.
            if ((name[1] == 'i' || name[1] == 'a') &&
                (std::strcmp(name, "minraw") == 0 || std::strcmp(name, "maxraw") == 0 ||
                 std::strcmp(name, "mineu") == 0 || std::strcmp(name, "maxeu") == 0))
                return true;
            break;
        default: break;
        }
    }
    return false;
}

} // namespace

void TTag::LoadSettings(TXmlNode node)
{
    TXmlAttributes attributes(node);
    LoadSettings(node, attributes);
}

void TTag::LoadSettings(TXmlNode node, TXmlAttributes& a)
{
    // The name comes first because notes on faults in later attributes quote it.
    FName = SharedTagName(GetNodeAttribute(a, "name", std::string()));
    // Setting the type also resets the value, so a tag that is loaded again starts from zero.
    SetvType(LoadTypeSetting(a));
    FDescription = SharedTagDescription(GetNodeAttribute(a, "desc", std::string()));
    const bool scalingStored = HasScalingAttributes(node);
    FSettings.EnableScale = scalingStored && GetNodeAttribute(a, "scale", false);
    FSettings.EnableBounds = scalingStored && GetNodeAttribute(a, "bounds", false);
    // Bounds read as their attribute text; a tag that never had bounds
    // keeps none unless it scales.
    static const char* const kBounds[] = {"minraw", "maxraw", "mineu", "maxeu"};
    // A tag that already has bounds reads them again even if the element holds none. Missing
    // attributes then replace the earlier bounds with empty text, and nothing stale remains.
    bool anyBound = FSettings.EnableScale || Scale() != nullptr;
    for (const char* name : kBounds)
        anyBound = anyBound || (scalingStored && HasNodeAttribute(a, name));
    if (anyBound) {
        TScale& s = EnsureScale();
        // The bounds stay text; Clamp turns them into numbers each time it compares.
        s.MinRaw = Variant(GetNodeAttribute(a, "minraw", std::string()));
        s.MaxRaw = Variant(GetNodeAttribute(a, "maxraw", std::string()));
        s.MinEu = Variant(GetNodeAttribute(a, "mineu", std::string()));
        s.MaxEu = Variant(GetNodeAttribute(a, "maxeu", std::string()));
    }
    FPeriod[0] = GetUInt32Attribute(a, "period", kStoredDefaultPeriod);
    FPeriod[1] = GetUInt32Attribute(a, "rperiod", kStoredDefaultPeriod);
    FSettings.AccessType = static_cast<TTagAccessType>(GetRangedAttribute(a, "access", atFull, atFull, atWrite));
    FSettings.History = GetNodeAttribute(a, "hist", false);
    FSettings.UnixTime = GetNodeAttribute(a, "unixtime", false);
    FSettings.UpdateWithoutChanges = GetNodeAttribute(a, "updchanges", false);
    FSettings.PollOnce = GetNodeAttribute(a, "pollonce", false);
    LoadMQTTSettings(node, a);
}

// The dot joins group and tag into a full name, so a name containing one could not be told from a
// group path. An empty name passes this test.
bool IsValidTagName(const std::string& name) { return name.find('.') == std::string::npos; }

} // namespace quarn
