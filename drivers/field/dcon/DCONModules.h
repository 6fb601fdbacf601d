#pragma once
// The DCON module drivers, one per family of I/O modules. Each fixes the
// tags of the module's channels, the blocks that read them, the decoding of
// the answers, the writes and the variant that decides the channel count.
#include "drivers/field/dcon/DCONDevice.h"

namespace quarn {

// Analog inputs.
enum TI7017Type : uint8_t { I7017CRF = 0, I7017Z10 = 1, I7017Z20 = 2 };
// Discrete inputs with counters.
enum TI7041Type : uint8_t { tI7041 = 0, tI7053 = 1, tI7052 = 2 };
// Discrete outputs.
enum TI7043Type : uint8_t { tI7042 = 0, tI7043 = 1 };
// Discrete inputs and outputs with counters.
enum TI7050Type : uint8_t { tI7044 = 0, tI7050 = 1, tI7055 = 2 };

// The block commands of the module drivers.
enum TDCONCommand : uint16_t {
    dcReadAnalog = 0,
    dcReadInputs = 1,
    dcReadCounter = 2,
    dcClearCounter = 3,
    dcReadOutputs = 4,
    dcSetOutputs = 5,
    dcReadDigital7012 = 9,
    dcReadCounter7012 = 10,
    dcClearCounter7012 = 11,
    dcSetOutputs7012 = 12,
};

int I7017Channels(TI7017Type type);
int I7041Channels(TI7041Type type);
int I7043Outputs(TI7043Type type);
int I7050Channels(TI7050Type type);

class TI7017Device : public TDCONDevice {
public:
    TI7017Device();
    std::string GetDeviceTypeString() const override { return "I7017"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7017Device>(); }
    TI7017Type I7017() const { return FI7017; }
    // Takes effect when the device is assigned or loaded.
    void SetI7017(TI7017Type type) { FI7017 = type; }

protected:
    void CreateModule() override;
    void CreateBlockTags() override;
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    std::string GetWriteCommand(const TDCONBlock&) override { return {}; }
    void SetBlockQuality(TDCONBlock* block, uint16_t quality) override;
    void AssignVariant(const TDCONDevice& source) override;
    void SaveVariant(TXmlNode node) const override;
    void LoadVariant(TXmlNode node) override;

private:
    TI7017Type FI7017 = I7017CRF;
};

class TI7041Device : public TDCONDevice {
public:
    TI7041Device();
    std::string GetDeviceTypeString() const override { return "I7041"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7041Device>(); }
    TI7041Type I7041() const { return FI7041; }
    // Appends or removes input/counter pairs at the end, then rebuilds the blocks.
    void SetI7041(TI7041Type type);

protected:
    void CreateModule() override;
    void CreateBlockTags() override;
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    std::string GetWriteCommand(const TDCONBlock& block) override;
    void SetBlockQuality(TDCONBlock* block, uint16_t quality) override;
    void MakeWriteBlocks() override;
    void AssignVariant(const TDCONDevice& source) override;
    void SaveVariant(TXmlNode node) const override;
    void LoadVariant(TXmlNode node) override;

private:
    void BuildBlocks();

    TI7041Type FI7041 = tI7041;
    TGroup* FDIGroup = nullptr;
    TGroup* FCountersGroup = nullptr;
};

class TI7043Device : public TDCONDevice {
public:
    TI7043Device();
    std::string GetDeviceTypeString() const override { return "I7043"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7043Device>(); }
    TI7043Type I7043() const { return FI7043; }
    // Appends or removes outputs at the end; the read block stays.
    void SetI7043(TI7043Type type);
    uint16_t DOState() const { return FDOState; }

protected:
    void CreateModule() override;
    void CreateBlockTags() override;
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    std::string GetWriteCommand(const TDCONBlock& block) override;
    void SetBlockQuality(TDCONBlock* block, uint16_t quality) override;
    void MakeWriteBlocks() override;
    void AssignVariant(const TDCONDevice& source) override;
    void SaveVariant(TXmlNode node) const override;
    void LoadVariant(TXmlNode node) override;

private:
    void AddOutput(int channel, TTagAccessType access);
    void ShowOutputs();

    uint16_t FDOState = 0;
    uint16_t FDO = 0;
    TI7043Type FI7043 = tI7043;
    TGroup* FDOGroup = nullptr;
};

class TI7050Device : public TDCONDevice {
public:
    TI7050Device();
    std::string GetDeviceTypeString() const override { return "I7055"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7050Device>(); }
    TI7050Type I7050() const { return FI7050; }
    void SetI7050(TI7050Type type);
    void Start(bool manual) override;

protected:
    void CreateModule() override;
    void CreateBlockTags() override;
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    std::string GetWriteCommand(const TDCONBlock& block) override;
    void SetBlockQuality(TDCONBlock* block, uint16_t quality) override;
    void MakeWriteBlocks() override;
    void AssignVariant(const TDCONDevice& source) override;
    void SaveVariant(TXmlNode node) const override;
    void LoadVariant(TXmlNode node) override;

private:
    void BuildBlocks();
    void ShowStates();

    uint16_t FDI = 0;
    uint8_t FDO = 0;
    TI7050Type FI7050 = tI7044;
    TGroup* FDOGroup = nullptr;
    TGroup* FDIGroup = nullptr;
    TGroup* FCountersGroup = nullptr;
};

class TI7012Device : public TDCONDevice {
public:
    TI7012Device();
    std::string GetDeviceTypeString() const override { return "I7012"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7012Device>(); }
    void Start(bool manual) override;

protected:
    void CreateModule() override;
    void CreateBlockTags() override;
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    std::string GetWriteCommand(const TDCONBlock& block) override;
    void SetBlockQuality(TDCONBlock* block, uint16_t quality) override;
    void MakeWriteBlocks() override;

private:
    TDCONBlock* FAIBlock = nullptr;
    TDCONBlock* FDIDOBlock = nullptr;
    TDCONBlock* FCounterBlock = nullptr;
    uint8_t FDOState = 0;
    uint8_t FDOWrite = 0;
};

// ---- decoding helpers shared by the modules ----
// Two hex digits (either case) as a byte; false for anything else.
bool DCONHexByte(std::string_view text, uint8_t& value);
// A decimal integer 0..65535 filling the whole text.
bool DCONWord(std::string_view text, uint16_t& value);
// A decimal number with "." filling the whole text.
bool DCONReal(std::string_view text, double& value);
// Prefix and a two-digit channel number ("AI01").
std::string DCONNumbered(const char* prefix, int n);
// One upper-case hex digit.
std::string DCONHexDigit(int value);
// Two upper-case hex digits.
std::string DCONHex2(unsigned value);
// The position of Tag in the user tag list; -1 when absent.
int TagPosition(const TTagsList& tags, const TTag* tag);

} // namespace quarn
