#pragma once
// A Modbus device that numbers its data in points: points are grouped into
// ranges, and a point may hold more than one register. The data image of
// the generic device stays; every point is mapped onto it through its
// range, while blocks, tags and requests count points. In Modicon mode the
// same device is addressed with zero-based register numbers.
//
// The concrete device supplies the ranges and makes the read blocks
// (BuildBlocks, at every start); the generic block planning never runs.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/enron/EnronBlock.h"
#include "drivers/modbus/enron/EnronSpaces.h"
#include "drivers/modbus/enron/EnronTag.h"

namespace quarn {

class TEnronDevice : public TModbusDevice {
public:
    TEnronDevice() = default;

    // The wait after a failed probe of the other channel.
    uint32_t TryDelay() const { return FTryDelay; }
    void SetTryDelay(uint32_t value) { FTryDelay = value; }
    // Stored and copied; the blocks keep their own try counts.
    uint32_t TryCount() const { return FTryCount; }
    void SetTryCount(uint32_t value) { FTryCount = value; }
    bool Modicon() const { return FModicon; }
    void SetModicon(bool value) { FModicon = value; }

    // ---- point ranges ----
    const TEnronSpacesList& Spaces() const { return FSpacesList; }
    void AddSpace(uint16_t start, uint16_t count, uint16_t offset, uint16_t pointSize);
    // The first range that holds the point; nullptr when none does.
    const TEnronSpace* FindSpace(uint32_t point) const;
    // The point size of the point's range; 1 outside every range.
    uint16_t PointSizeOf(uint16_t point) const;
    // The image register of a point: (point - start) * size + offset of its
    // range, in 16-bit arithmetic; the point itself outside every range
    // (such a point is never read: its tags get no block).
    uint16_t ImageAddress(uint16_t point) const;
    // Exactly one range holds Start .. Start + Count - 1.
    bool FitsOneSpace(uint16_t start, uint32_t count) const;
    // The point after the tag's points; the tag's own point outside every range.
    uint16_t GetNextAddress(const TModbusRegister& tag) const;
    // The first user tag of that space whose points cover Point (write-only
    // tags included).
    TModbusRegister* FindReadableTag(uint16_t point, TModbusSpaceType space) const override;

    // ---- the device contract ----
    std::unique_ptr<TTag> CreateTag() const override { return std::make_unique<TEnronTag>(); }
    void Assign(const TDevice& source) override;
    // The generic attributes, then "trydelay", "trycount", "modicon".
    void SaveSettings(TXmlNode node) const override;
    void LoadSettings(TXmlNode node) override;
    // BuildBlocks, then the generic start; tags whose point lies in no range
    // keep the quality of a configuration error.
    void Start(bool manual) override;
    void PrepareBlocks() override {}
    // Makes the read blocks from the tags.
    virtual void BuildBlocks() = 0;

protected:
    void ProcessAnswer() override;
    void ProcessWrite() override;
    void SendReadRequest(TModbusTask& task, TModbusBlock& block, int index) override;
    uint16_t ImageAddressOf(uint16_t address) const override { return ImageAddress(address); }
    // A read block's registers (bits for functions 1 and 2) in the image:
    // its points, or farther when its tags reach farther (a packet point).
    uint16_t ImageCountOf(const TModbusBlock& block) const override;
    void DecodeTag(TModbusRegister& tag) override;
    // "Enable" turned false while the device is not connected stops polling
    // and fails pending writes, and leaves every quality as it is.
    void ProcessSystemTag(TTag& tag) override;

    // The tag's point lies in no range: the tag is left out, once logged.
    bool Unmapped(const TModbusRegister& tag) const { return FindSpace(tag.Addr()) == nullptr; }
    void LogUnmapped(const TModbusRegister& tag) const;

private:
    // Takes the data of a good answer; false when they do not fit the block.
    bool TakeReadData(TEnronBlock& block, std::span<const uint8_t> data);
    void TakeWriteEcho(TEnronBlock& block);
    // Write registers of a block: its points times their size.
    uint32_t EchoRegisters(const TEnronBlock& block) const;

    uint32_t FTryDelay = 1000;
    uint32_t FTryCount = 3;
    bool FModicon = false;
    bool FDisabledQuietly = false; // "Enable" went false while not connected
    TEnronSpacesList FSpacesList;
};

} // namespace quarn
