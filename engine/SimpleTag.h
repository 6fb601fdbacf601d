#pragma once
// The ordinary tag, a device's service tag and a tag whose samples come from
// a device archive.
#include "engine/Tag.h"

#include <atomic>

namespace quarn {

class TSimpleTag : public TTag {
public:
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }

    bool OnlyForRead() const override { return FReadOnly; }
    // TTag's settings, then ReadOnly from the source's OnlyForRead; the
    // source must be a TSimpleTag (else EConvertError).
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;

private:
    bool FReadOnly = false;
};

// A device's own tag in its "System" group. Only its name and MQTT binding
// are stored; copying takes the type and the MQTT binding and keeps the
// name, description, group, access and ReadOnly.
//
// Its device walks the system tags only after one of them was touched, so
// every change reaches the device; setting the value it already holds is
// no change.
class TSystemTag : public TSimpleTag {
public:
    void SetValue(const Variant& value) override;
    // The value as a flag (false for Null, Empty or a value that is no
    // Boolean), read without a lock on every pass.
    bool Flag() const { return FFlag.load(std::memory_order_acquire) == kTrue; }
    // The value is exactly the Boolean Value.
    bool HoldsFlag(bool value) const { return FFlag.load(std::memory_order_acquire) == (value ? kTrue : kFalse); }
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;
    // Its position in its device's system tags, for the device's marks of
    // touched tags; -1 (the default) has every system tag visited.
    void SetSystemIndex(int index) { FSystemIndex = index; }
    int SystemIndex() const { return FSystemIndex; }
    // What the tag stands for in its device (a Modbus block's tags: the block).
    void* Data() const { return FData; }
    void SetData(void* data) { FData = data; }

protected:
    void Touched(bool valueSet) override;

private:
    // kOther: Null, Empty, or true or false only when read as a flag.
    enum : int8_t { kOther, kFalse, kTrue };
    // Value was just stored: the flag follows it and the device is told.
    void NoteSet(const Variant& value);
    void TellOwner();
    std::atomic<int8_t> FFlag{kOther};
    int FSystemIndex = -1;
    void* FData = nullptr;
};

// A tag whose samples a driver reads from the device's archive for HDA.
class THistoryTag : public TSimpleTag {
public:
    THistoryTag() { SetHistory(true); }

    // For advise reads: the time of the last sample delivered.
    TDateTime AdwiseTime() const { return FAdwiseTime; }
    void SetAdwiseTime(TDateTime time) { FAdwiseTime = time; }

private:
    TDateTime FAdwiseTime = 0;
};

} // namespace quarn
