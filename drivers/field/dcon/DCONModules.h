#pragma once
// The DCON module drivers, one per family of I/O modules. Each fixes the
// tags of the module's channels, the blocks that read them, the decoding of
// the answers, the writes and the variant that decides the channel count.
#include "drivers/field/dcon/DCONDevice.h"

namespace quarn {

inline constexpr TDeviceKindId dtI7017{2, "i7017"};
inline constexpr TDeviceKindId dtI7041{3, "i7041"};
inline constexpr TDeviceKindId dtI7043{4, "i7043"};
inline constexpr TDeviceKindId dtI7050{5, "i7050"};
inline constexpr TDeviceKindId dtI7012{7, "i7012"};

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
    TI7017Type I7017() const { return static_cast<TI7017Type>(ModuleVariant()); }
    // Takes effect when the device is assigned or loaded.
    void SetI7017(TI7017Type type) { SetModuleVariant(type); }

protected:
    void CreateModule() override;
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    std::string GetWriteCommand(const TDCONBlock&) override { return {}; }
};

class TI7043Device : public TDCONDevice {
public:
    TI7043Device();
    std::string GetDeviceTypeString() const override { return "I7043"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7043Device>(); }
    TI7043Type I7043() const { return static_cast<TI7043Type>(ModuleVariant()); }
    // Appends or removes outputs at the end; the read block stays.
    void SetI7043(TI7043Type type);
    uint16_t DOState() const { return FDOState; }

protected:
    void CreateModule() override;
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    std::string GetWriteCommand(const TDCONBlock& block) override;
    void MakeWriteBlocks() override;

private:
    void AddOutput(int channel, TTagAccessType access);
    void ShowOutputs();

    uint16_t FDOState = 0;
    uint16_t FDO = 0;
    TGroup* FDOGroup = nullptr;
};

// Discrete inputs each with a counter (the I-7041 and I-7050 families): the
// pairs (DInn, COUNTERnn) follow the module's first tags; read block 0 reads
// the inputs, block n the counter of pair n, and a write clears a counter.
class TDCONCounterModule : public TDCONDevice {
protected:
    TDCONCounterModule(const TDCONModuleKind& kind, int firstPair, const char* inputsBlock);
    // The number of pairs of the current variant.
    virtual int Pairs() const = 0;
    // The groups "DI" and "COUNTERS", the pairs and the read blocks.
    void CreatePairs();
    // Appends or removes pairs at the end for Variant, then rebuilds the blocks.
    void ChangeVariant(uint8_t variant);
    void CreateBlockTags() override;
    std::string GetReadCommand(const TDCONBlock& block) override;
    // The clear command of a counter; empty for other blocks.
    std::string GetWriteCommand(const TDCONBlock& block) override;
    void SetBlockQuality(TDCONBlock* block, uint16_t quality) override;
    // Any value written to a counter clears it; other writes are dropped.
    void MakeWriteBlocks() override;
    // A counter's answer, or its clearing confirmed.
    bool ParseCounter(TDCONBlock& block, const std::string& answer);

    TGroup* FDIGroup = nullptr;
    TGroup* FCountersGroup = nullptr;

private:
    void BuildBlocks();
    TTag* CounterOfBlock(int block) const { return Tags().GetItem(FFirstPair + 2 * block - 1); }

    const int FFirstPair;
    const char* const FInputsBlock;
};

class TI7041Device : public TDCONCounterModule {
public:
    TI7041Device();
    std::string GetDeviceTypeString() const override { return "I7041"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7041Device>(); }
    TI7041Type I7041() const { return static_cast<TI7041Type>(ModuleVariant()); }
    void SetI7041(TI7041Type type) { ChangeVariant(type); }

protected:
    void CreateModule() override { CreatePairs(); }
    int Pairs() const override { return I7041Channels(I7041()); }
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
};

// Eight discrete outputs before the pairs.
class TI7050Device : public TDCONCounterModule {
public:
    TI7050Device();
    std::string GetDeviceTypeString() const override { return "I7055"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TI7050Device>(); }
    TI7050Type I7050() const { return static_cast<TI7050Type>(ModuleVariant()); }
    void SetI7050(TI7050Type type) { ChangeVariant(type); }
    void Start(bool manual) override;

protected:
    void CreateModule() override;
    int Pairs() const override { return I7050Channels(I7050()); }
    bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) override;
    std::string GetWriteCommand(const TDCONBlock& block) override;
    void MakeWriteBlocks() override;

private:
    void ShowStates();

    uint16_t FDI = 0;
    uint8_t FDO = 0;
    TGroup* FDOGroup = nullptr;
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
