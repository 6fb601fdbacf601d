#pragma once
// A block: one unit of polling (a register range, a parameter group) that a
// driver sends as one request and whose answer sets several tags at once.
// Drivers derive their blocks from it and add their addressing.
#include "engine/TagsList.h"
#include "foundation/ObjLists.h"
#include "foundation/Xml.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

class TBlock {
public:
    static constexpr uint32_t kDefaultPeriod = 1000;
    static constexpr uint32_t kDefaultTryCount = 3;
    static constexpr uint32_t kStoredDefaultTryDelay = 10; // "trydelay" missing in a file

    TBlock() = default;
    virtual ~TBlock() = default;
    TBlock(const TBlock&) = delete;
    TBlock& operator=(const TBlock&) = delete;

    // Name, periods, EnableConfig, TryCount, TryDelay, EnableOPC; no tags,
    // buffer or run-time state.
    virtual void Assign(const TBlock& source);
    // Resets the run-time state at every engine start.
    virtual void Start();
    // The attributes of a "block" element.
    virtual void SaveSettings(TXmlNode node) const;
    virtual void LoadSettings(TXmlNode node);

    // Polled in this run; set from EnableConfig at Start.
    bool Enable() const { return FEnable; }
    void SetEnable(bool value) { FEnable = value; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    // Poll period on channel index 0 (main) or 1 (reserve); others raise EListError.
    uint32_t GetPeriod(int index) const;
    void SetPeriod(int index, uint32_t period);
    // The stored enable flag.
    bool EnableConfig() const { return FEnableConfig; }
    void SetEnableConfig(bool value) { FEnableConfig = value; }
    // When the block was last polled or failed (tick); 0: due at once.
    uint64_t LastPollTime() const { return FLastPollTime; }
    void SetLastPollTime(uint64_t tick) { FLastPollTime = tick; }
    // Repeats of a failed request before the block fails, and those made so far.
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t count) { FTryCount = count; }
    uint32_t TryCounter() const { return FTryCounter; }
    void SetTryCounter(uint32_t count) { FTryCounter = count; }
    // How long a failed block waits from LastPollTime (ms).
    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t delay) { FTryDelay = delay; }
    // Made for one write and deleted when done.
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool value) { FTemporary = value; }
    bool Fail() const { return FFail; }
    void SetFail(bool value) { FFail = value; }
    // The driver shows the block's settings as tags to OPC.
    bool EnableOPC() const { return FEnableOPC; }
    void SetEnableOPC(bool value) { FEnableOPC = value; }
    void* Data() const { return FData; }
    void SetData(void* data) { FData = data; }
    // Requests of the block go to the channel's write queue.
    bool Writeable() const { return FWriteable; }
    void SetWriteable(bool value) { FWriteable = value; }
    // The tags the block's answer sets (not owned).
    TTagsList& Tags() { return FTags; }
    const TTagsList& Tags() const { return FTags; }
    uint16_t Quality() const { return FQuality; }
    void SetQuality(uint16_t quality) { FQuality = quality; }
    // Every tag of the block is read once per run.
    bool PollOnce() const { return FPollOnce; }
    bool PolledOnce() const { return FPolledOnce; }
    void SetPolledOnce(bool value) { FPolledOnce = value; }

    // The bytes of a write block: a copy of Size bytes. The buffer is kept
    // when the size stays the same.
    void SetWriteBuff(const void* data, uint32_t size);
    // Copies at most Size bytes, never more than were stored; returns how many.
    uint32_t GetWriteBuff(void* data, uint32_t size) const;
    uint32_t WriteBuffSize() const { return FWriteBuffSize; }
    const uint8_t* WriteBuff() const { return FWriteBuff.get(); }

    // PolledOnce cleared; PollOnce set when the block has tags and all of
    // them are poll-once tags.
    void CheckPollOnce();

private:
    std::string FName;
    uint32_t FPeriod[2] = {kDefaultPeriod, kDefaultPeriod};
    uint64_t FLastPollTime = 0;
    uint32_t FTryCount = kDefaultTryCount;
    uint32_t FTryCounter = 0;
    uint32_t FTryDelay = 0;
    uint32_t FWriteBuffSize = 0;
    std::unique_ptr<uint8_t[]> FWriteBuff;
    void* FData = nullptr;
    TTagsList FTags{false};
    uint16_t FQuality = 0;
    // The flags together at the end, where a driver's block continues with
    // its own small fields: a device has a block per request it polls.
    bool FEnable = true;
    bool FEnableConfig = true;
    bool FTemporary = false;
    bool FFail = false;
    bool FEnableOPC = false;
    bool FWriteable = false;
    bool FPollOnce = false;
    bool FPolledOnce = false;
};

// A device's read or write blocks.
class TBlocksList {
public:
    explicit TBlocksList(bool ownObjects) : FBlocks(ownObjects) {}
    TBlocksList(const TBlocksList&) = delete;
    TBlocksList& operator=(const TBlocksList&) = delete;

    int Count() const { return FBlocks.Count(); }
    // nullptr out of range.
    TBlock* GetItem(int index) const { return index >= 0 && index < Count() ? FBlocks[index] : nullptr; }
    int IndexOf(const TBlock* block) const { return FBlocks.IndexOf(block); }
    // Appends; a block without a name is named "Блок №" and the smallest
    // number from 1 that no block of the list bears. Returns the index.
    int Add(TBlock* block);
    void Insert(int index, TBlock* block) { FBlocks.Insert(index, block); }
    // Remove and, when owning, free.
    void Delete(int index) { FBlocks.Delete(index); }
    void Remove(TBlock* block) { FBlocks.Remove(block); }
    // Takes the block out without freeing it.
    TBlock* Extract(TBlock* block) { return FBlocks.Extract(block); }
    void Clear() { FBlocks.Clear(); }
    int FindBlockByName(const std::string& name) const;
    // Appends every block of Source that is not temporary (named as by Add).
    void FillList(const TBlocksList& source);

    auto begin() const { return FBlocks.begin(); }
    auto end() const { return FBlocks.end(); }

private:
    TObjList<TBlock> FBlocks;
};

} // namespace quarn
