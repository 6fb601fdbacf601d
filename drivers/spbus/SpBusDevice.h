#pragma once
// The SPBus flow-computer driver: one device class for every SPT and SPG
// model, each model adding only its kind and its parameter dictionary.
//
// The user tags are grouped into read blocks (plain parameters, or runs of
// elements of one array), polled round robin one request at a time with
// retries; a written tag becomes a temporary block of its own, sent before
// any read. Failures rate the tags of the block: silence or an unrecognised
// answer 08h, an answer of another instrument 0Ch, a CRC error on the last
// try 18h. A CRC error or silence on the last try is the loss of the line,
// which may switch to the standby channel.
#include "drivers/spbus/SpBusDictionary.h"
#include "drivers/spbus/SpBusFrame.h"
#include "drivers/spbus/SpBusParamTag.h"
#include "engine/Device.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn {

class TSpBusBlock : public TBlock {
public:
    // The block's tags are elements of one array parameter.
    bool IndexParams() const { return FIndexParams; }
    void SetIndexParams(bool value) { FIndexParams = value; }

private:
    bool FIndexParams = false;
};

class TSpBusDevice : public TDevice {
public:
    static constexpr uint16_t kDefaultMaxParamsCount = 100;
    static constexpr uint32_t kDefaultTryCount = 3;
    static constexpr uint32_t kNewErrorDelay = 10000;    // a device made new
    static constexpr uint32_t kStoredErrorDelay = 1000;  // "trydelay" missing in a file

    explicit TSpBusDevice(const TSpBusDictionary& dictionary);
    ~TSpBusDevice() override;

    // The base tags, the statistics tags with "Enable" and "ID", and "SelfID".
    void Init() override;

    // ---- settings ----
    uint8_t ID() const { return FID; }
    void SetID(uint8_t value) { FID = value; }
    int32_t SelfID() const { return FSelfID; }
    void SetSelfID(int32_t value) { FSelfID = value; }
    uint16_t MaxParamsCount() const { return FMaxParamsCount; }
    void SetMaxParamsCount(uint16_t value) { FMaxParamsCount = value; }
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }
    uint32_t ErrorDelay() const { return FErrorDelay; }
    void SetErrorDelay(uint32_t value) { FErrorDelay = value; }

    // ---- the dictionary (shared by every device of the model) ----
    const TSpBusDictionary& Dictionary() const { return FDictionary; }
    int GetChannelsCount(TSpChannelType type) const { return FDictionary.GetChannelsCount(type); }
    // A tag of that row: its number, element, type, name and description, channel Channel.
    std::unique_ptr<TSpBusParamTag> MakeTag(const TSpBusParam& row, int32_t channel) const;

    // ---- the device contract ----
    std::string GetIDString() const override { return std::to_string(FID); }
    std::unique_ptr<TTag> CreateTag() const override;
    void Assign(const TDevice& source) override;
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    void Start(bool manual) override;
    void Stop() override;
    void ProcessSystemTags() override;
    void SetBlocksFail(TBlock* block, uint16_t quality) override;

    // ---- for tests and the answer decoders ----
    // The user tags in request order: by parameter, then channel, runs of
    // elements of one parameter by element index.
    std::vector<TSpBusParamTag*> SortTags() const;
    // Read blocks made again from the user tags.
    void BuildReadBlocks();
    // No user tag keeps a read block.
    void ForgetTagBlocks();
    TSpBusBlock* ReadBlock(int index) const;
    // The frame addressing from the "ID" and "SelfID" tags.
    TSpBusAddress Address() const;
    // The data part of an answer with function 03h / 14h; true when at
    // least one value group was assigned to tags.
    bool ParseValuesAnswer(std::span<const uint8_t> data);
    bool ParseArrayAnswer(std::span<const uint8_t> data);
    // The device's tags of that channel and parameter, and of that element
    // unless Index is -1, in list order.
    void FindTags(std::vector<TSpBusParamTag*>& found, int32_t channel, int32_t param, int32_t index) const;
    TSystemTag* SelfIDTag() const { return FSelfIDTag; }

protected:
    bool CheckReady() override;
    void CheckReserveChannel() override;
    void TakeWriteTask() override;
    void ProcessAnswer() override;
    void ProcessWrite() override;
    void ProcessRead() override;
    void ProcessSystemTag(TTag& tag) override;

private:
    // The request of a read block, or empty when it cannot be built.
    std::vector<uint8_t> ReadRequest(const TSpBusBlock& block) const;
    // Queues Request for Block on Task over the channel of Index.
    void SendTask(TChannelTask& task, TSpBusBlock& block, const std::vector<uint8_t>& request, bool write, int index);
    void Resend(TSpBusBlock& block);
    // The bytes a plain tag adds to a read request.
    static size_t PlainTagRequestSize(const TSpBusParamTag& tag);
    // A block "Block" with the device's try count and delay, not yet polled.
    std::unique_ptr<TSpBusBlock> NewBlock(bool indexParams) const;
    void FinishGood(TSpBusBlock& block);
    // Unanswered: the last try got no answer at all.
    void FinishFailed(TSpBusBlock& block, uint16_t rating, bool unanswered);
    void RemoveBlock(TSpBusBlock& block);
    // The write text of a tag in the ANSI code page; false (with its log
    // line) when it cannot be sent.
    bool WriteText(const TSpBusParamTag& tag, std::string& text) const;
    void SetTagsQuality(uint16_t quality, const TBlock* block);
    void UpdateConnectedState();
    // "Enable" false on a connected device: nothing polled, every value uncertain.
    void DisablePolling();
    // The group's number fields and value (Group begins at its HT).
    int32_t ParseNumberField(std::span<const uint8_t> group, int field, const char* failure);
    void SetTagValue(TSpBusParamTag& tag, std::span<const uint8_t> group);

    // The user tags by channel and number, in list order; made by
    // BuildReadBlocks, so that an answer finds its tags without a walk over all.
    std::unordered_map<uint64_t, std::vector<TSpBusParamTag*>> FTagsByParam;
    bool FTagsIndexed = false;

    const TSpBusDictionary& FDictionary;
    uint8_t FID = 0;
    int32_t FSelfID = 0;
    uint16_t FMaxParamsCount = kDefaultMaxParamsCount;
    uint32_t FTryCount = kDefaultTryCount;
    uint32_t FErrorDelay = kNewErrorDelay;
    int FBlockIndex = 0;
    TSystemTag* FSelfIDTag = nullptr;
};

} // namespace quarn
