#pragma once
// The VKT-7 heat meter. It has no plain registers: every value is reached
// through a session of selections on a few service registers. One request
// is in flight at a time and each answered request moves the session one
// state on:
//
//   open, version, data type "properties", element list, properties,
//   active elements, then in a cycle: current values (type, list, read),
//   integral values (type, list, read), device information, archive
//   dates, clock.
//
// Blocks not due are skipped without a request; after a values read the
// next read of the same kind skips its selections when nothing else was
// selected in between. A request that fails is repeated "trycount" times,
// then the session starts again after "trydelay".
#include "drivers/field/vkt7/VKT7Frame.h"
#include "drivers/field/vkt7/VKT7Param.h"
#include "drivers/field/vkt7/VKT7Tag.h"
#include "engine/Device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

inline constexpr TDeviceKindId dtVKT7{45, "vkt7"};

enum TVKT7State : uint8_t {
    vkt7stSeans,
    vkt7stVersion,
    vkt7stProperties,
    vkt7stSetElProp,
    vkt7stGetElProp,
    vkt7stCurrValues,
    vkt7stGetActiveCurrVal,
    vkt7stSetReadCurrVal,
    vkt7stGetReadCurrVal,
    vkt7stTotalValues,
    vkt7stSetReadTotalVal,
    vkt7stGetReadTotalVal,
    vkt7stGetDeviceInfo,
    vkt7stGetDateInterval,
    vkt7stGetDateTime,
};

class TVKT7Device : public TDevice {
public:
    static constexpr uint64_t kProbePeriod = 60000;
    static constexpr size_t kVersionAnswerSize = 179; // whole frame, CRC included

    TVKT7Device();
    ~TVKT7Device() override;
    void Init() override;

    // ---- settings ----
    uint8_t ID() const { return FID; }
    void SetID(uint8_t value) { FID = value; }
    uint8_t ExtID() const { return FExtID; }
    void SetExtID(uint8_t value) { FExtID = value; }
    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t value) { FTryDelay = value; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }
    TVKTAddresType AddrType() const { return FAddrType; }
    void SetAddrType(TVKTAddresType value) { FAddrType = value; }

    // ---- the parameter table ----
    const std::vector<std::string>& ParamsGroups() const { return VKT7ParamsGroups(); }
    std::vector<TVKT7Param*> GetParamsList(const std::string& group) const;
    TVKT7Param* GetParam(int index) const;
    TVKT7Param* FindParam(const std::string& fullName) const;
    TVKT7Param* FindParamByNum(uint8_t element) const;
    // Tags meet parameters; RemoveUnboundTags then drops the tags that met none.
    void BindTags();
    void RemoveUnboundTags();

    TVKT7State CurrentState() const { return FCurrentState; }
    TSystemTag* ExtIDTag() const { return FExtIDTag; }

    // ---- the device contract ----
    std::string GetDeviceTypeString() const override { return "Теплосчётчик ВКТ-7"; }
    std::string GetIDString() const override { return std::to_string(FID); }
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TVKT7Tag>(); }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TVKT7Device>(); }
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;

protected:
    bool CheckReady() override;
    // Its own session opening every probe period, judged as the answer step judges.
    TProbeChoice ChooseProbe(int other) override;
    TProbeVerdict JudgeProbeAnswer(TChannelTask& probe, int other) override;
    bool SendProbe(TChannelTask& probe, TBlock& block, int other) override;
    // Only a client's write of false stops the meter, and only a connected one.
    TEnableOff EnableOffRule() const override { return eoWrittenWhileConnected; }
    void ProcessAnswer() override;
    void ProcessWrite() override {}
    void ProcessRead() override;
    void ProcessSystemTag(TTag& tag) override;

private:
    void FillParams();
    uint8_t Address() const;
    uint8_t ExtAddress() const;
    // The request of State for Block, queued on Task over Index.
    void SendRequest(TChannelTask& task, TVKT7Block& block, int index, TVKT7State state);
    // Answer step 9: the state's own check and decoding; C0h when accepted.
    uint16_t AcceptAnswer(const TVKT7Answer& answer);
    void AnswerError(const std::string& text);
    // FActiveParams from Tags, without duplicates, and FPropertiesList.
    void CollectActiveParams(TTagsList& tags, bool clear);
    void FilterActiveParams();
    // Block's tags := the bound user tags whose parameter reads through Owner.
    void FillBlockTags(TVKT7Block& block, TVKT7Block& owner);
    // A record block's tags due on the current channel; false when none.
    bool FillDueRecordTags(TVKT7Block& block);
    void RequestFailed(uint16_t quality);

    uint8_t FID = 1;
    uint8_t FExtID = 1;
    uint32_t FTryDelay = 30000;
    uint32_t FTryCount = 3;
    TVKTAddresType FAddrType = vatSimple;
    std::vector<std::unique_ptr<TVKT7Param>> FParams;
    TVKT7State FCurrentState = vkt7stSeans;
    TVKT7State FOldState = vkt7stSeans;
    uint64_t FFailTime = 0;
    std::vector<TVKT7Param*> FActiveParams;
    std::vector<uint8_t> FPropertiesList;
    std::vector<TVKT7Param*> FDeviceActiveParams;
    TSystemTag* FExtIDTag = nullptr;
    TVKT7Blocks FBlocks;
    TVKT7Block* FCurrentBlock = nullptr;
};

} // namespace quarn
