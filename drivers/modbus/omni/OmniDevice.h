#pragma once
// The Omni flow computer ("OmniCom"): a point-numbered Modbus device with a
// fixed map of twelve point ranges. A tag's value type, byte order and space
// follow from its point; the read blocks are made from the tags at every
// start and never stored; writes are composed into blocks of adjacent
// points; the other channel is probed with a read of point 3001; groups
// and tags are exported to and imported from CSV.
#include "drivers/modbus/enron/EnronDevice.h"

#include <vector>

namespace quarn {

inline constexpr TDeviceKindId dtOmni{20, "omni"};

class TOmniDevice : public TEnronDevice {
public:
    TOmniDevice();

    // The value type of a point, Default outside the typed ranges.
    static VARTYPE TypeByAddress(uint16_t point, VARTYPE defaultType);
    // The registers of a point's text, Default elsewhere.
    static int RegsByAddress(uint16_t point, int defaultCount);

    std::string GetDeviceTypeString() const override { return "OmniCom"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TOmniDevice>(); }

    void BuildBlocks() override;
    // The Enron settings without any block.
    void SaveSettings(TXmlNode node) const override;
    // Blocks found in the file are dropped: they are made at every start.
    void LoadSettings(TXmlNode node) override;
    void ExportToCSV(const std::string& fileName) override;
    // Into a copy, taken over only when the file was read; raises with the
    // texts it logs when it could not be read or some rows were left out.
    void ImportFromCSV(const std::string& fileName) override;

protected:
    void BuildWriteBlocks() override;
    TProbeChoice ChooseProbe(int other) override;

private:
    void MakeWriteBlocks(std::vector<TModbusRegister*>& registers, std::vector<TModbusRegister*>& coils, bool write);

    TEnronBlock FProbeBlock;
};

} // namespace quarn
