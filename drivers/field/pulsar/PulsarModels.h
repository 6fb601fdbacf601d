#pragma once
// The three counters of the Pulsar protocol: the pulse counter, the V4 heat
// meter and the SANEXT mono RM heat meter. They differ in their parameter
// tables and in how channel values are encoded.
#include "drivers/field/pulsar/PulsarDevice.h"

namespace quarn {

inline constexpr TDeviceKindId dtPulsarPulseCounter{43, "pulsarpulsecounter"};
inline constexpr TDeviceKindId dtPulsarV4{57, "pulsarv4"};
inline constexpr TDeviceKindId dtSANEXT{58, "sanext"};

class TPulsarPulseCounter : public TPulsarDevice {
public:
    TPulsarPulseCounter() { SetDeviceType(dtPulsarPulseCounter); }
    std::string GetDeviceTypeString() const override { return "Счётчик импульсов Пульсар"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TPulsarPulseCounter>(); }

    // The number of channels: 2, 6, 10 or 16 ("ctype").
    uint8_t CounterType() const { return FCounterType; }
    void SetCounterType(uint8_t channels) { FCounterType = channels; }

    void BuildParams() override;
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    // Every tag whose row exists takes the row's name, type and access; the
    // others (channels the counter no longer has) are removed.
    void RebindTags();

protected:
    uint16_t ParseValues(TPulsarBlock& block, std::span<const uint8_t> frame) override
    {
        return ParseDoubleValues(block, frame);
    }

private:
    uint8_t FCounterType = 16;
};

class TPulsarV4 : public TPulsarDevice {
public:
    TPulsarV4() { SetDeviceType(dtPulsarV4); }
    std::string GetDeviceTypeString() const override { return "Теплосчётчик Пульсар V4"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TPulsarV4>(); }
    void BuildParams() override;

protected:
    uint16_t ParseValues(TPulsarBlock& block, std::span<const uint8_t> frame) override
    {
        return ParseFourByteValues(block, frame);
    }
};

class TSanextMonoRM : public TPulsarDevice {
public:
    TSanextMonoRM() { SetDeviceType(dtSANEXT); }
    std::string GetDeviceTypeString() const override { return "Теплосчётчик SANEXT mono RM"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TSanextMonoRM>(); }
    void BuildParams() override;

protected:
    uint16_t ParseValues(TPulsarBlock& block, std::span<const uint8_t> frame) override
    {
        return ParseFourByteValues(block, frame);
    }
};

// Registers the three kinds and the counter over Modbus with the device factory.
void RegisterPulsarDrivers();

} // namespace quarn
