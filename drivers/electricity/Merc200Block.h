#pragma once
// A read or write request unit of a Mercury 200-family meter: one command
// (and, through its first tag's row, one sub-command). A block keeps the
// last answer that reached its decoder, on which writes are composed.
#include "engine/Block.h"
#include "engine/TagsList.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

class TMerc200Block : public TBlock {
public:
    TMerc200Block(uint8_t cmd, bool writeable)
    {
        FCmd = cmd;
        SetWriteable(writeable);
    }

    uint8_t Cmd() const { return FCmd; }
    // The tags of the write in progress (not owned).
    TTagsList& WriteTags() { return FWriteTags; }

    // The stored answer: address, command and data, without the CRC.
    std::span<const uint8_t> DataBuff() const { return FData; }
    void SetDataBuff(std::span<const uint8_t> bytes) { FData.assign(bytes.begin(), bytes.end()); }

    // Per channel, the smallest poll period of the block's tags.
    void SetPeriods();

private:
    uint8_t FCmd = 0;
    TTagsList FWriteTags{false};
    std::vector<uint8_t> FData;
};

} // namespace quarn
