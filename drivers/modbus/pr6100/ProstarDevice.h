#pragma once
// The PR6100 frequency converter ("pr6100") over Modbus. Its tags are
// parameters of the converter's table, each read by a block of its own;
// parameter writes cover two registers (the parameter's and a zero word);
// the "Start/Stop" and "Freq" control tags start and stop the motor and set
// its frequency (registers 8192 and 8193). The converter's read answers
// carry their data one byte later than plain Modbus, and a silent
// converter's tags show 8 (not 24), though its line counts as lost.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/pr6100/ProstarParams.h"
#include "drivers/modbus/pr6100/ProstarTag.h"

#include <vector>

namespace quarn {

inline constexpr TDeviceKindId dtProstarPR6100{21, "pr6100"};

class TProstarPR6100 : public TModbusDevice {
public:
    static constexpr uint16_t kRunRegister = 0x2000;
    static constexpr uint16_t kRunCommand = 18;
    static constexpr uint16_t kStopCommand = 1;

    TProstarPR6100();
    // The control group and tags after the generic ones.
    void Init() override;

    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t value) { FTryDelay = value; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }
    TSystemTag* StartTag() const { return FStartTag; }
    TSystemTag* FreqTag() const { return FFreqTag; }

    int ParamsCount() const { return static_cast<int>(ProstarParams().size()); }
    const TProstarParam& GetParam(int index) const { return ProstarParams().at(static_cast<size_t>(index)); }
    const TProstarParam* FindParam(uint16_t addr) const { return FindProstarParam(addr); }
    // "%s (%s)" of name and description of a group's rows, in table order.
    std::vector<std::pair<std::string, const TProstarParam*>> GetParamsList(const std::string& groupName) const;

    std::string GetDeviceTypeString() const override { return "Prostar PR6100"; }
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TProstarTag>(); }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TProstarPR6100>(); }
    void Assign(const TDevice& source) override;
    // The generic attributes and "trydelay", "trycount"; no blocks.
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void PrepareBlocks() override {}
    // One read block per tag, then the generic start.
    void Start(bool manual) override;
    void Stop() override;
    // The generic step, then the control tags.
    void ProcessSystemTags() override;

protected:
    void ProcessSystemTag(TTag& tag) override;
    void BuildWriteBlocks() override;
    void ProcessWrite() override;
    void ProcessAnswer() override;

private:
    void CreateReadBlocks();
    // Sends the run command and frequency when they changed.
    void CheckControl();
    void SendControl();
    // A command that could not be carried out: the control tags show what
    // the converter last accepted again.
    void RestoreControl(const std::string& reason);
    bool ControlPending() const;
    void EndFailedRequest(TModbusBlock& block, uint16_t quality, bool unanswered = false);

    bool FStartFlag = false;
    bool FOldStartFlag = false;
    float FFreq = 0;
    float FOldFreq = 0;
    // What the converter took with its last answered command, and what is
    // on its way.
    bool FAcceptedStart = false;
    float FAcceptedFreq = 0;
    bool FSentStart = false;
    float FSentFreq = 0;
    int FControlsPending = 0;
    TSystemTag* FStartTag = nullptr;
    TSystemTag* FFreqTag = nullptr;
    TGroup* FControlGroup = nullptr;
    uint32_t FTryDelay = 1000;
    uint32_t FTryCount = 3;
};

} // namespace quarn
