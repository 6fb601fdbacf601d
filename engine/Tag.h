#pragma once
// A tag: one named value of a device, what an OPC client sees as an item and
// an MQTT topic carries. Drivers set its value and quality on the polling
// thread and call UpdateOnChange; the tag decides whether anything changed
// and then tells its OPC subscriber and, bound to MQTT, its change hook.
//
// Threads: the value and the write value are guarded by the tag's own lock
// and may be read and written from any thread. Quality, update time, the
// subscriber and the OPC reference count are atomics, read by other threads.
// Everything else moves on the polling thread while the engine runs and is
// edited only while it is stopped.
//
// Hundreds of thousands of tags exist at once, so the rarely used parts (the
// scaling bounds, a pending write, the last logged error, the OPC
// subscriber, the MQTT binding) live on the heap only when a tag has them,
// behind one word.
#include "engine/MQTTPublishState.h"
#include "foundation/CompactText.h"
#include "foundation/LightLock.h"
#include "foundation/SharedText.h"
#include "foundation/SmallBlocks.h"
#include "foundation/Xml.h"
#include "platform/DateTime.h"
#include "platform/Guid.h"
#include "platform/Variant.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace quarn {

class TDevice;
class TGroup;

enum TTagAccessType : uint8_t { atFull = 0, atRead = 1, atWrite = 2 };
// How an MQTT payload carries a text.
enum TStringType : uint8_t { stASCII = 0, stUnicode = 1, stUTF8 = 2 };
// The byte order of a binary MQTT payload.
enum TMQTTDataFormat : uint8_t { mqttdfNone = 0, mqttdfLSB = 1, mqttdfMSB = 2 };

// The data-change callback a tag fires on the polling thread: value, quality
// and the update time as a UTC FILETIME. One subscriber per tag.
class TSubscriptionEvent {
public:
    virtual ~TSubscriptionEvent() = default;
    virtual void OnDataChange(const Variant& value, uint16_t quality, const FILETIME& timeStamp) = 0;
};

// The stored MQTT binding of a tag. The broker's name and the payload
// template are the same in most tags of a configuration: tags share them.
struct TTagMQTTSettings {
    TGUID BrokerGuid;
    TSharedText Broker; // the broker's name as stored
    std::string Topic;
    TSharedText Json; // payload template
    bool Publish = false;
    bool Subscribe = false;
    bool Retain = false;
    VARTYPE DataType = VT_UI2;
    TStringType StringType = stASCII;
    TMQTTDataFormat DataFormat = mqttdfLSB;
    uint8_t SubQos = 0;
    uint8_t PubQos = 0;
    uint8_t Points = 6; // decimal places of a real published as text

    friend bool operator==(const TTagMQTTSettings&, const TTagMQTTSettings&) = default;
};

class TTag;

// Told of every reported change of a tag that has an MQTT binding, on the
// polling thread, with the value just reported (nullptr: it could not be
// read) and the tick of the change (0: now). The engine's MQTT publisher is
// the hook and decides the rest.
class ITagChangeHook {
public:
    virtual ~ITagChangeHook() = default;
    virtual void TagChanged(TTag& tag, const Variant* value, uint64_t tick) = 0;
};
void SetTagChangeHook(ITagChangeHook* hook);
ITagChangeHook* GetTagChangeHook();

class TTag {
public:
    static constexpr uint32_t kDefaultPeriod = 1000;     // ms, a tag made in memory
    static constexpr uint32_t kStoredDefaultPeriod = 10000; // ms, "period" missing in a file

    TTag();
    virtual ~TTag();
    TTag(const TTag&) = delete;
    TTag& operator=(const TTag&) = delete;

    // Each kind of tag takes a small block of its own size (deleting a tag
    // passes the size of what it really is); one aligned beyond what the
    // heap gives by itself comes from the heap.
    static void* operator new(size_t size) { return AllocateSmallBlock(size); }
    static void operator delete(void* tag, size_t size) { FreeSmallBlock(tag, size); }
    static void* operator new(size_t size, std::align_val_t align) { return ::operator new(size, align); }
    static void operator delete(void* tag, size_t size, std::align_val_t align) { (void)size; ::operator delete(tag, align); }

    // ---- identity ----
    TDevice* Owner() const { return FOwner; }
    void SetOwner(TDevice* owner) { FOwner = owner; }
    std::string_view Name() const { return FName.View(); }
    void SetName(std::string_view name) { FName = TSharedText(name); }
    // Devices of one kind name their tags alike: such tags share the text.
    void SetSharedName(const TSharedText& name) { FName = name; }
    // The key of every tag list: device, group path and name joined by ".".
    // Computed by the device; lists are re-keyed separately. Lists file the
    // tag under this very text rather than a copy of it.
    std::string_view FullName() const { return FFullName.View(); }
    const TSharedText& SharedFullName() const { return FFullName; }
    void SetFullName(std::string_view fullName) { FFullName = TSharedText(fullName); }
    std::string_view Description() const { return FDescription.View(); }
    void SetDescription(std::string_view text) { FDescription = TSharedText(text); }
    // A description that many tags carry alike is kept once.
    void SetSharedDescription(const TSharedText& text) { FDescription = text; }
    TGroup* Group() const { return FGroup; }
    void SetGroup(TGroup* group) { FGroup = group; }
    // The full name of the tag's group; empty without a group.
    std::string OwnerFullPath() const;

    // ---- type ----
    VARTYPE vType() const { return FvType; }
    // Stores the type and resets value and old value to its zero.
    void SetvType(VARTYPE type);
    virtual std::string vTypeString() const;
    // VT_R8 for a scaled tag, else the tag's type.
    VARTYPE OPCType() const { return FSettings.EnableScale ? VT_R8 : FvType; }

    // ---- value ----
    // Stores a copy; Null stays Null, anything else is converted to the
    // tag's type first. A failed conversion raises and keeps the old value.
    virtual void SetValue(const Variant& value);
    // Null, or the stored value in the tag's type and, with scaling, the
    // engineering value as a real (unscaled when the scaling cannot be done).
    Variant Value() const;
    // The value last reported (the change test's reference).
    const Variant& OldValue() const { return FOldValue; }
    void SetOldValue(const Variant& value)
    {
        StoreOldValue(Variant(value));
        Touched(false);
    }
    // The value waiting to be written to the device. With scaling it is
    // turned back to raw and converted to the tag's type; a value that
    // cannot be scaled or converted, and an Empty value, are refused with
    // EVariantError and leave the old write value.
    void SetWriteValue(const Variant& value);
    Variant WriteValue() const;
    // SetWriteValue(OldValue()) for a command that has settled on its old
    // value: the write value then stays what the old value is now.
    void SettleWriteValue();
    // Sets the type's zero ("" for texts, False, 0) through SetValue.
    void SetZeroValue();
    // Only for a Bad quality: applies the setting "failaction"
    // (1 zero, 2 Null or zero for a write-only tag, else keep).
    void SetFailValue();

    uint16_t Quality() const { return FQuality.load(std::memory_order_acquire); }
    void SetQuality(uint16_t quality) { FQuality.store(quality, std::memory_order_release); }
    uint16_t OldQuality() const { return FOldQuality; }
    // Local time of the last reported change.
    TDateTime UpdateTime() const;
    void SetUpdateTime(TDateTime time);
    int64_t UpdateTimeUnixMs() const { return FUpdateTime.load(std::memory_order_acquire); }

    // ---- scaling: raw [MinRaw, MaxRaw] to engineering [MinEu, MaxEu] ----
    bool EnableScale() const { return FSettings.EnableScale; }
    void SetEnableScale(bool value) { FSettings.EnableScale = value; }
    // Clamp scaled values into the range.
    bool EnableBounds() const { return FSettings.EnableBounds; }
    void SetEnableBounds(bool value) { FSettings.EnableBounds = value; }
    // The bounds keep the form in which they were read or set.
    Variant MinRaw() const;
    Variant MaxRaw() const;
    Variant MinEu() const;
    Variant MaxEu() const;
    void SetMinRaw(const Variant& value);
    void SetMaxRaw(const Variant& value);
    void SetMinEu(const Variant& value);
    void SetMaxEu(const Variant& value);

    // ---- access, periods, flags ----
    virtual TTagAccessType AccessType() const { return FSettings.AccessType; }
    void SetAccessType(TTagAccessType type) { FSettings.AccessType = type; }
    virtual bool OnlyForRead() const = 0;
    // The stored access type is atWrite (not the virtual accessor).
    bool OnlyForWrite() const { return FSettings.AccessType == atWrite; }
    // Poll period of channel index 0 (main) or 1 (reserve); others raise EListError.
    uint32_t GetPeriod(int index) const;
    void SetPeriod(int index, uint32_t period);
    // The OPC reference count, changed by the OPC server while drivers read it.
    int32_t References() const { return FReferences.load(std::memory_order_acquire); }
    void SetReferences(int32_t count) { FReferences.store(count, std::memory_order_release); }
    void AddReference() { FReferences.fetch_add(1, std::memory_order_acq_rel); }
    // Never below 0.
    void ReleaseReference();
    bool History() const { return FSettings.History; }
    void SetHistory(bool value) { FSettings.History = value; }
    bool UnixTime() const { return FSettings.UnixTime; }
    void SetUnixTime(bool value) { FSettings.UnixTime = value; }
    bool PollOnce() const { return FSettings.PollOnce; }
    void SetPollOnce(bool value) { FSettings.PollOnce = value; }
    bool UpdateWithoutChanges() const { return FSettings.UpdateWithoutChanges; }
    void SetUpdateWithoutChanges(bool value) { FSettings.UpdateWithoutChanges = value; }
    // A forced poll is pending: the next change test reports a change.
    bool PollFlag() const { return FChange.PollFlag; }
    void SetPollFlag(bool value)
    {
        FChange.PollFlag = value;
        if (value)
            Touched(false);
    }
    bool ExceptionChange() const { return FChange.ExceptionChange; }

    // ---- MQTT binding ----
    TTagMQTTSettings MQTTSettings() const;
    void SetMQTTSettings(const TTagMQTTSettings& settings);
    // The binding without its topic (Topic is empty here), for reading the
    // payload settings without a copy.
    const TTagMQTTSettings& MQTTPayloadSettings() const;
    const TGUID& MQTTBrokerGuid() const { return MQTTPayloadSettings().BrokerGuid; }
    std::string_view MQTTBroker() const { return MQTTPayloadSettings().Broker; }
    std::string MQTTTopic() const;
    std::string_view MQTTJson() const { return MQTTPayloadSettings().Json; }
    bool MQTTPublish() const { return MQTTPayloadSettings().Publish; }
    bool MQTTSubscribe() const { return MQTTPayloadSettings().Subscribe; }
    bool MQTTRetain() const { return MQTTPayloadSettings().Retain; }
    VARTYPE MQTTDataType() const { return MQTTPayloadSettings().DataType; }
    TStringType MQTTStringType() const { return MQTTPayloadSettings().StringType; }
    TMQTTDataFormat MQTTDataFormat() const { return MQTTPayloadSettings().DataFormat; }
    uint8_t MQTTSUBQOS() const { return MQTTPayloadSettings().SubQos; }
    uint8_t MQTTPUBQOS() const { return MQTTPayloadSettings().PubQos; }
    uint8_t MQTTPoints() const { return MQTTPayloadSettings().Points; }
    void SetMQTTBrokerGuid(const TGUID& guid);
    void SetMQTTBroker(std::string name);
    void SetMQTTTopic(std::string topic);
    void SetMQTTJson(std::string json);
    void SetMQTTPublish(bool value);
    void SetMQTTSubscribe(bool value);
    void SetMQTTRetain(bool value);
    void SetMQTTDataType(VARTYPE type);
    void SetMQTTStringType(TStringType type);
    void SetMQTTDataFormat(TMQTTDataFormat format);
    void SetMQTTSUBQOS(uint8_t qos);
    void SetMQTTPUBQOS(uint8_t qos);
    void SetMQTTPoints(uint8_t points);

    // The broker of this run the tag is bound to (its index in the
    // configuration's broker list); -1: none.
    int32_t MQTTBrokerIndex() const;
    void SetMQTTBrokerIndex(int32_t index);

    // ---- change reporting (polling thread) ----
    // The change test; clears the poll flag.
    bool ValueChanged();
    // When the change test passes: old value and quality take the current
    // ones, the update time becomes now, and the events fire.
    void UpdateOnChange();
    // The same at a moment given as the wall time (Unix ms) and the tick:
    // the tags of one answer share the moment it was decoded, so that the
    // clock is read once for all of them.
    void UpdateOnChange(int64_t changeTimeMs, uint64_t tick);
    // A polled value and its quality at once: what SetValue, SetQuality,
    // SetFailValue and UpdateOnChange (at the moment given; Tick 0: now) do
    // in turn, in one hold of the value lock. Only the usual case is taken
    // (a value of the tag's type, old value of that type too, unscaled, no
    // forced poll, a quality not bad); false, with the tag untouched, leaves
    // the rest to those calls, Value too. Taken, Value may be moved from.
    // For tags that keep TTag's own SetValue.
    bool ReportPolledValue(Variant&& value, uint16_t quality, int64_t changeTimeMs, uint64_t tick);
    // Asks the cache for what reporting a value reads beyond the tag itself
    // (its MQTT binding), while the tag before it is reported: a device's
    // tags are cold between its reads on a plant of thousands of devices.
    void PrefetchReportParts() const
    {
        if (const TMQTTBinding* binding = MQTT()) {
            __builtin_prefetch(binding, 1);
            __builtin_prefetch(reinterpret_cast<const char*>(binding) + 64, 1);
        }
    }
    // The twin for command and service tags: compares the value only and
    // stores WriteValue as the new write value when it changed.
    void UpdateEventProc(const Variant& writeValue);
    // The same with the current value as the new write value (the value is read once).
    void UpdateEventProc();
    // A command tag has nothing to act on: its write value, value and old
    // value are the same and no poll is pending.
    bool CommandSettled() const;
    // Calls the subscriber, then the change hook of a tag bound to MQTT.
    void CallUpdateEvents();
    TSubscriptionEvent* UpdateEvent() const;
    // The subscriber is called under the tag's event lock (never under its
    // value lock); setting or clearing it takes that lock too, so once
    // these return the old subscriber is not running and is never called
    // again. Not to be called under a lock that the subscriber takes.
    void SetUpdateEvent(TSubscriptionEvent* event);
    // Clears the subscriber when it is still Event; false when it is another.
    bool ClearUpdateEvent(TSubscriptionEvent* event);
    // Writes Text to the application log unless it is the text logged last.
    void SetLogString(const std::string& text);
    std::string OldException() const;

    // ---- texts for the main window ----
    std::string ValueAsString() const;
    std::string QualityAsString() const;
    std::string UpdateTimeAsString() const;
    std::string AccessTypeString() const;
    std::string MainPeriodString() const { return std::to_string(FPeriod[0]); }
    std::string ResPeriodString() const { return std::to_string(FPeriod[1]); }

    // ---- copying and storing ----
    // Copies the settings (never value, quality, full name, owner, data or references).
    virtual void Assign(const TTag& source);
    virtual std::unique_ptr<TTag> CloneSelf() const = 0;
    // The attributes of a "tag" element.
    virtual void SaveSettings(TXmlNode node) const;
    void LoadSettings(TXmlNode node);
    // The same with the element's reader, which a derived tag goes on using
    // for its own attributes: they follow the common ones in the file.
    virtual void LoadSettings(TXmlNode node, TXmlAttributes& attributes);

protected:
    // Value, old value, write value, type or poll flag were just set (on
    // any thread; ValueSet: the value or the type, on the polling thread):
    // a tag whose changes its device looks for only on demand tells it here.
    virtual void Touched(bool valueSet) { (void)valueSet; }
    // The "type" attribute: 18 when missing, 256 read as 8, a code the tag
    // cannot hold read as 18.
    virtual VARTYPE LoadTypeSetting(TXmlAttributes& attributes) const;
    virtual VARTYPE LoadMQTTTypeSetting(TXmlAttributes& attributes) const;
    // A value of the element the tag could not take, noted for the
    // configuration's log with the tag's group and name (NoteLoadFault).
    void NoteLoadFault(TXmlAttributes& attributes, const std::string& what) const;
    void SaveMQTTSettings(TXmlNode node) const;
    void LoadMQTTSettings(TXmlNode node);
    // The same, going on from where the reading of the element stands.
    void LoadMQTTSettings(TXmlNode node, TXmlAttributes& attributes);
    // The stored value, copied under the lock, neither converted nor scaled.
    Variant StoredValue() const;
    // Stores Value, of the tag's type, in one hold of the value lock unless
    // the stored value is of that type and the same already: false then.
    // No touch: the caller tells what it set.
    bool StoreIfDifferent(const Variant& value);
    // SetWriteValue without the touch that tells the device of a command.
    void StoreWriteValue(const Variant& value);
    // Every change of the old value goes through here: a write value that
    // is the old value keeps what it was.
    void StoreOldValue(Variant&& value)
    {
        if (WriteIsOldValue()) [[unlikely]]
            StoreOldValueKeepingWrite(std::move(value));
        else
            FOldValue = std::move(value);
    }

private:
    struct TScale {
        Variant MinRaw, MaxRaw, MinEu, MaxEu;
    };
    // Only tags an OPC client subscribed to ever have one.
    struct TSubscriber {
        std::atomic<TSubscriptionEvent*> Event{nullptr};
        TLightCriticalSection Lock; // held while the subscriber runs
    };
    struct TMQTTBinding;
    // What few tags ever have. Made once, under FValueLock, and kept until
    // the tag goes; so is its subscriber part.
    struct TRareParts {
        Variant WriteValue; // under FValueLock
        std::unique_ptr<TScale> Scale;
        std::unique_ptr<std::string> OldException;
        std::atomic<TSubscriber*> Subscriber{nullptr};
        std::atomic<TMQTTBinding*> MQTT{nullptr}; // the tag's, not owned here
        ~TRareParts() { delete Subscriber.load(std::memory_order_relaxed); }
    };
    // The settings of a binding but its topic. Most tags of a configuration
    // have the same ones: tags share them and never change them in place.
    struct TMQTTShared {
        std::atomic<uint32_t> Refs{1};
        TTagMQTTSettings Settings; // Topic empty
    };
    class TMQTTSharedRef {
    public:
        TMQTTSharedRef() = default;
        explicit TMQTTSharedRef(TMQTTShared* shared) : FShared(shared) {}
        TMQTTSharedRef(const TMQTTSharedRef& other) : FShared(other.FShared)
        {
            if (FShared)
                FShared->Refs.fetch_add(1, std::memory_order_relaxed);
        }
        TMQTTSharedRef& operator=(TMQTTSharedRef other)
        {
            std::swap(FShared, other.FShared);
            return *this;
        }
        ~TMQTTSharedRef()
        {
            if (FShared && FShared->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete FShared;
        }
        const TMQTTShared* get() const { return FShared; }

    private:
        TMQTTShared* FShared = nullptr;
    };
    struct TMQTTBinding {
        static void* operator new(size_t size) { return AllocateSmallBlock(size); }
        static void operator delete(void* binding, size_t size) { FreeSmallBlock(binding, size); }

        TMQTTSharedRef Shared; // never empty
        TCompactText Topic;
        TMQTTPublishState Publish; // the broker index, then the publisher's
    };
    // The publisher keeps its state of the tag in the binding.
    friend class TMQTTPublisher;
    TMQTTPublishState* MQTTPublishState() const;
    TMQTTPublishState& EnsureMQTTPublishState();

    // FParts: nothing, the MQTT binding, or with kRareParts the rare parts,
    // which then hold the binding: most tags have one of the two at most.
    // It changes only under FValueLock and is read without it.
    static constexpr uintptr_t kRareParts = 2;
    // Most command tags have settled, and their write value is their old
    // value: rather than a rare part holding a copy, the lowest bit of
    // FParts says so. It is set only by the thread that moves the old
    // value; while it is set, the old value changes only under FValueLock
    // too, as other threads read it then as the write value.
    static constexpr uintptr_t kWriteIsOldValue = 1;
    static constexpr uintptr_t kPartsFlags = kRareParts | kWriteIsOldValue;
    TRareParts* Rare() const
    {
        const uintptr_t parts = FParts.load(std::memory_order_acquire);
        return parts & kRareParts ? reinterpret_cast<TRareParts*>(parts & ~kPartsFlags) : nullptr;
    }
    TRareParts& EnsureRare();
    // The same under FValueLock.
    TRareParts& EnsureRareLocked();
    bool WriteIsOldValue() const { return FParts.load(std::memory_order_relaxed) & kWriteIsOldValue; }
    // Under FValueLock.
    void SetWriteIsOldValue(bool value);
    // Under FValueLock: the write value as it is now (Empty: none).
    const Variant& CurrentWriteValue() const;
    void StoreOldValueKeepingWrite(Variant&& value);
    // The old value becomes Value and the write value with it (no touch).
    void SettleOn(Variant&& value);
    // Under FValueLock, before the old value becomes Next: a write value
    // that is the old value gets a copy of its own.
    void DetachWriteValue(const Variant& next);
    TSubscriber* Subscriber() const;
    TSubscriber& EnsureSubscriber();
    const TScale* Scale() const;
    TScale& EnsureScale();
    TMQTTBinding* MQTT() const
    {
        const uintptr_t parts = FParts.load(std::memory_order_acquire);
        if (parts & kRareParts) [[unlikely]]
            return reinterpret_cast<TRareParts*>(parts & ~kPartsFlags)->MQTT.load(std::memory_order_acquire);
        return reinterpret_cast<TMQTTBinding*>(parts & ~kPartsFlags);
    }
    TMQTTBinding& EnsureMQTT();
    // Settings equal to Settings but for the topic, shared with the tags
    // that were given the same ones just before.
    static TMQTTSharedRef SharedMQTTSettings(const TTagMQTTSettings& settings);
    template <class T>
    void SetMQTTField(T TTagMQTTSettings::*field, T value);
    // The change test on an already read current value; Current becomes
    // Null when the test failed with an error.
    bool ValueChangedOn(Variant& current);
    // What the value alone says, found in one hold of the value lock;
    // Undecided when the full test must decide (scaled, a forced poll, a
    // value not of the tag's type, an error).
    enum class TQuickChange : uint8_t { Unchanged, Changed, Undecided };
    // Most tests find nothing changed: this one says so without copying the
    // value. Given Current, it also copies out the value in the same hold of
    // the lock when that is what Value() would give (Copied), so that the
    // full test need not take it again; it is copied whenever it decides.
    TQuickChange QuickChangeTest(Variant* current = nullptr, bool* copied = nullptr) const;
    // The value differs from the old value as the change test sees it;
    // raises when the two cannot be compared.
    bool DiffersFromOld(const Variant& value) const;
    // UpdateOnChange at the moment given; without a time, now.
    void UpdateOnChangeAt(const int64_t* changeTimeMs, uint64_t tick);
    // The subscriber, then the change hook, with the value just read
    // (nullptr: it could not be read; Tick 0: now).
    void CallUpdateEvents(const Variant* value, uint64_t tick = 0);
    // Out of line: few tags have a subscriber, and every change of the
    // others would pay for the frame its call and lock need.
    [[gnu::noinline]] void CallSubscriber(TSubscriber& subscriber, const Variant& value);
    // The change test of UpdateEventProc: the value alone, or a forced poll.
    bool ValueChangedForEvent(Variant& current);
    // The usual UpdateEventProc (unscaled, no forced poll, a value of the
    // tag's type or Null) in one hold of the value lock: on a change the old
    // value and the write value become the value. Undecided leaves it all
    // to the full test.
    TQuickChange SettleIfChanged();
    Variant Scaled(const Variant& raw) const;

    TDevice* FOwner = nullptr;
    TGroup* FGroup = nullptr;
    TSharedText FName;
    TSharedText FFullName;
    TSharedText FDescription;
    std::atomic<uintptr_t> FParts{0};

    // Held only around moves of the fields it guards, never taken twice.
    mutable TLightMutex FValueLock;
    std::atomic<int32_t> FReferences{0};
    Variant FValue; // under FValueLock
    Variant FOldValue;

    std::atomic<int64_t> FUpdateTime; // Unix ms
    uint32_t FPeriod[2] = {kDefaultPeriod, kDefaultPeriod};
    std::atomic<uint16_t> FQuality{0};
    uint16_t FOldQuality = 0;
    VARTYPE FvType = VT_UI2;
    // Bits, not bools: every tag carries them. The settings change only
    // while the engine is stopped; the change test's marks only on the
    // polling thread. Kept in separate bytes so that writing the marks
    // never touches the byte other threads read the settings from.
    struct {
        TTagAccessType AccessType : 2 = atFull;
        bool EnableScale : 1 = false;
        bool EnableBounds : 1 = false;
        bool History : 1 = false;
        bool UnixTime : 1 = false;
        bool PollOnce : 1 = false;
        bool UpdateWithoutChanges : 1 = false;
    } FSettings;
    struct {
        bool PollFlag : 1 = false;
        bool ExceptionChange : 1 = false;
    } FChange;
};

// The name check of the tag editors: a tag name may not contain ".".
bool IsValidTagName(const std::string& name);
// The type codes (VARTYPE) a tag can hold.
bool IsTagType(int type);

} // namespace quarn
