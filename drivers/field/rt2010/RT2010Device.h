#pragma once
// The RT-2010 heating regulator on the WAKE link: two regulator channels,
// nine temperature sensors, a clock, a holiday calendar, daily set-point
// schedules and return-water graphs. The device keeps an image of the
// regulator's records; answers fill it, and a write sends a whole record
// built from a fresh read of that record with only the written fields
// changed.
#include "drivers/field/rt2010/RT2010Records.h"
#include "drivers/field/wake/WAKEDevice.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

inline constexpr TDeviceKindId dtRT2010{49, "rt2010"};

// A block of the regulator: Channel packs the regulator or sensor number
// (from 1), the schedule day or first graph point, and the point count
// (see RT2010Channel). A write block names the read block of its record.
class TRT2010Block : public TWAKEBlock {
public:
    TRT2010Block(uint8_t cmd, uint32_t channel, TRT2010Block* record = nullptr)
        : TWAKEBlock(cmd), FChannel(channel), FRecord(record)
    {
    }
    uint32_t Channel() const { return FChannel; }
    TRT2010Block* Record() const { return FRecord; }
    void Assign(const TBlock& source) override;

    // A field of the record that the pending write changes.
    struct TEdit {
        size_t Index;
        int64_t Value;
    };
    std::vector<TEdit>& Edits() { return FEdits; }

private:
    uint32_t FChannel;
    TRT2010Block* FRecord;
    std::vector<TEdit> FEdits;
};

class TRT2010Param : public TWAKEParam {
public:
    using TWAKEParam::TWAKEParam;
};

class TRT2010Device : public TWAKEDevice {
public:
    static constexpr size_t kRegulatorSize = 448;
    static constexpr size_t kRegulators = 2;
    static constexpr size_t kSensors = 9;
    static constexpr size_t kSensorSize = 7;
    static constexpr size_t kHolidaysSize = 32;

    TRT2010Device();

    std::string GetDeviceTypeString() const override { return "Терморегулятор РТ-2010"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TRT2010Device>(); }
    void Start(bool manual) override;

    // The image, for the tests: a regulator's 448 bytes, the binary clock.
    std::span<const uint8_t> Regulator(size_t number) const { return FRegulators.at(number - 1); }
    const TRT2010Clock& Clock() const { return FClock; }

protected:
    void FillParams() override;
    std::optional<std::vector<uint8_t>> RequestData(const TWAKEBlock& block) override;
    uint16_t ParseAnswer(std::span<const uint8_t> frame, TWAKEBlock& block) override;
    void PrepareWrites() override;
    TWAKEBlock* RefreshBlock(const TWAKEBlock& block) const override;
    bool BuildWrite(TWAKEBlock& block) override;

private:
    // The image bytes of the record of Cmd (read or write command) for
    // Block's channel; empty when the channel does not name one.
    std::span<uint8_t> RecordOf(uint8_t cmd, uint32_t channel);
    // A written value checked against its field; nothing when it does not fit.
    std::optional<int64_t> CheckedValue(const TTag& tag, const TRT2010Block& block, size_t index) const;

    std::array<std::array<uint8_t, kRegulatorSize>, kRegulators> FRegulators{};
    TRT2010Clock FClock{};
    std::array<std::array<uint8_t, kSensorSize>, kSensors> FTermoSensors{};
    std::array<uint8_t, kHolidaysSize> FHolidays{};
};

} // namespace quarn
