#pragma once
// The base of the DCON I/O module drivers. DCON is an ASCII request/answer
// protocol: a command text with the module's two-digit hexadecimal address,
// a two-character sum checksum and a carriage return; the module answers
// with one line of the same form. The base frames and checks the lines,
// serves the read blocks in turn (one request per pass, an empty pass after
// the last block), repeats a failed request TryCount times, probes the
// reserve channel and keeps the statistics; the module drivers say what to
// send and how an answer becomes tag values.
#include "engine/Device.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// How a module writes analog values in its answers.
enum TDCONFormat : uint8_t {
    dconReal = 0, // engineering units: a sign, digits and a decimal point per value
    dconHex = 1,  // 16-bit two's complement as four hexadecimal digits
};

class TDCONBlock : public TBlock {
public:
    // The module-specific command the block stands for.
    uint16_t Cmd() const { return FCmd; }
    void SetCmd(uint16_t cmd) { FCmd = cmd; }
    void Assign(const TBlock& source) override;

private:
    uint16_t FCmd = 0;
};

// What a module keeps beside its tags: a variant stored as "moduletype"
// (read within FirstVariant..LastVariant, DefaultVariant when missing) and,
// for analog inputs, the answer format stored as "format".
struct TDCONModuleKind {
    TDeviceKindId Type;
    bool HasVariant;
    uint8_t FirstVariant;
    uint8_t LastVariant;
    uint8_t DefaultVariant;
    bool StoresFormat;
};

class TDCONDevice : public TDevice {
public:
    // The longest answer a module may give.
    static constexpr uint32_t kMaxAnswerSize = 100;

    explicit TDCONDevice(const TDCONModuleKind& kind);
    // Base system tags, the module's tags and blocks, the statistics and
    // command tags, then the per-block tags.
    void Init() override;

    // The sum of the command's bytes modulo 256 as two upper-case hex digits.
    static std::string CalcDCONCRC(std::string_view command);
    // Body, two checksum characters, carriage return: the checksum matches
    // exactly (lower-case digits do not). Shorter than 4 characters fails.
    static bool CheckDCONCRC(std::string_view answer);
    // Command, checksum, carriage return.
    static std::vector<uint8_t> FrameCommand(std::string_view command);
    // The received bytes up to the first zero byte.
    static std::string AnswerText(std::span<const uint8_t> bytes);

    uint8_t ID() const { return FID; }
    void SetID(uint8_t id) { FID = id; }
    TDCONFormat DataFormat() const { return FDataFormat; }
    void SetDataFormat(TDCONFormat format) { FDataFormat = format; }

    std::string GetIDString() const override { return std::to_string(FID); }
    std::unique_ptr<TTag> CreateTag() const override;
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    void ProcessSystemTags() override;
    void UpdateTagsNames() override;
    void SetBlocksFail(TBlock* block, uint16_t quality) override;

protected:
    // ---- what a module driver provides ----
    // The module's groups, tags and read blocks (at Init).
    virtual void CreateModule() = 0;
    // Called with a checksum-correct answer; Quality comes in as 8. True:
    // accepted and stored. A wrong first character sets 12 and counts bad.
    virtual bool ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality) = 0;
    virtual std::string GetReadCommand(const TDCONBlock& block) = 0;
    virtual std::string GetWriteCommand(const TDCONBlock& block) = 0;
    // The user tags the block reads (all of them for nullptr) get Quality;
    // by default every user tag (a module of one read block).
    virtual void SetBlockQuality(TDCONBlock* block, uint16_t quality);
    // Turns WriteTags into write blocks; a module that cannot be written
    // drops them, so the client's write ends with E_FAIL.
    virtual void MakeWriteBlocks();
    // Rebuilds the per-block tags; by default those of the one read block in
    // the group "Блок опроса".
    virtual void CreateBlockTags();
    // The module variant: copied, stored and read with the device.
    uint8_t ModuleVariant() const { return FVariant; }
    void SetModuleVariant(uint8_t variant) { FVariant = variant; }
    // The tags, groups and blocks made afresh for the current variant.
    void RebuildModule();

    void TakeWriteTask() override;
    bool CheckReady() override;
    // The first enabled read block, once per its period on the other channel.
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    // "Enable" stops only new probes: one under way is still judged.
    bool ProbeJudgedWhileDisabled() const override { return true; }
    void ProcessAnswer() override;
    void ProcessWrite() override;
    void ProcessRead() override;

    // ---- helpers for module drivers ----
    // The address of the next commands: the "ID" tag's value as two
    // upper-case hex digits.
    std::string Address() const;
    // A user tag in Group.
    TSimpleTag* AddUserTag(TGroup* group, const std::string& name, VARTYPE type, bool readOnly,
                           TTagAccessType access, const std::string& description);
    TGroup* AddUserGroup(const std::string& name);
    // Channel's discrete input "DInn" in Inputs and its counter "COUNTERnn"
    // in Counters (the I-7041 and I-7050 input pairs).
    void AddInputWithCounter(TGroup* inputs, TGroup* counters, int channel);
    TDCONBlock* AddReadBlock(const std::string& name, uint16_t cmd);
    // A temporary write block holding Tags.
    TDCONBlock* AddWriteBlock(uint16_t cmd, const std::vector<TTag*>& tags);
    TDCONBlock* ReadBlock(int index) const { return static_cast<TDCONBlock*>(ReadBlocks().GetItem(index)); }
    // Fail action and change report per user tag, then "Connected".
    void SetFailValues();
    // A wrong first character: quality 12 and one bad packet.
    bool RejectFirstChar(const std::string& answer, char expected, uint16_t& quality);
    // The characters between the first one and the checksum.
    static std::string AnswerData(const std::string& answer);
    // A value that did not come keeps its value, with quality 12.
    void MarkNotDelivered(TTag& tag);
    // Stores Value with quality 192.
    static void StoreValue(TTag& tag, const Variant& value);
    // The per-block tags: the previous ones go, then a blocks group under
    // "System" named Name; child groups per block are added by AddBlockTags.
    TGroup* MakeBlocksGroup(const std::string& name);
    // The six tags of Block in Group (whose data becomes the block).
    void AddBlockTags(TGroup* group, TDCONBlock* block);
    TGroup* AddSystemChildGroup(TGroup* parent, const std::string& name);

private:
    void SendBlock(TChannelTask& task, TDCONBlock& block, int channel, bool write);
    void Resend(TDCONBlock& block);
    void DropTemporary(TDCONBlock& block, HRESULT result);
    // Unanswered: the last try got no answer at all.
    void Outcome(TDCONBlock& block, bool accepted, uint16_t quality, bool unanswered);
    // The values the last answer did not deliver.
    std::vector<TTag*> FNotDelivered;
    void ProcessBlockTags();
    TDCONBlock* FirstProbeBlock() const;

    const TDCONModuleKind& FKind;
    uint8_t FVariant;
    uint8_t FID = 1;
    TDCONFormat FDataFormat = dconReal;
    int FBlockIndex = 0;
};

} // namespace quarn
