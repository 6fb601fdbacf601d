#pragma once
// The settings of an electricity meter spoken to by DLMS/COSEM: client and
// server address, retry settings and its channels. The device has no
// exchange with the meter: it is stored and edited, never polled, and it
// never holds up the other devices.
#include "engine/Device.h"

#include <cstdint>

namespace quarn {

inline constexpr TDeviceKindId dtDLMS{53, "dlms"};

class TDLMSDevice : public TDevice {
public:
    static constexpr uint8_t kDefaultClientID = 16;
    static constexpr uint8_t kDefaultServerID = 1;
    static constexpr uint32_t kDefaultTryCount = 3;
    static constexpr uint32_t kDefaultTryDelay = 10000;

    TDLMSDevice();

    uint8_t ClientID() const { return FClientID; }
    uint8_t ServerID() const { return FServerID; }
    // Addresses are one byte: a larger one is refused with a log line and
    // the address stays; false then.
    bool SetClientID(int64_t id);
    bool SetServerID(int64_t id);
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t count) { FTryCount = count; }
    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t delay) { FTryDelay = delay; }
    bool EnableOPC() const { return FEnableOPC; }
    void SetEnableOPC(bool value) { FEnableOPC = value; }

    std::string GetDeviceTypeString() const override { return "DLMS/СПОДЭС"; }
    std::unique_ptr<TTag> CreateTag() const override;
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TDLMSDevice>(); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;

protected:
    // Never ready: the device has nothing to exchange; a write that
    // reaches it ends with E_FAIL at once.
    bool CheckReady() override;
    void CheckReserveChannel() override {}
    void ProcessAnswer() override {}
    void ProcessWrite() override {}
    void ProcessRead() override {}

private:
    bool SetAddress(uint8_t& field, int64_t id, const char* what);

    uint8_t FClientID = kDefaultClientID;
    uint8_t FServerID = kDefaultServerID;
    uint32_t FTryCount = kDefaultTryCount;
    uint32_t FTryDelay = kDefaultTryDelay;
    bool FEnableOPC = false;
};

} // namespace quarn
