#pragma once
// The ordinary tag, a device's service tag and a tag whose samples come from
// a device archive.
#include "engine/Tag.h"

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
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;

protected:
    void Touched() override;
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
