#pragma once
// A Modbus block: one request of one function code over a contiguous range
// of coils, discrete inputs or registers. Read blocks are planned from the
// tags (or configured by hand and marked fixed); temporary blocks carry one
// write or the read-back after it.
#include "engine/Block.h"

#include <cstdint>
#include <string>

namespace quarn {

class TModbusBlock : public TBlock {
public:
    // The largest reads the protocol allows.
    static constexpr uint16_t kMaxReadBits = 2000;
    static constexpr uint16_t kMaxReadRegisters = 125;

    TModbusBlock() = default;

    uint16_t StartReg() const { return FStartReg; }
    uint16_t EndReg() const { return FEndReg; }
    uint16_t Count() const { return FCount; }
    // For functions 1 to 4 (others ignore the value): the start moves, the
    // count stays. Exception "Invalid start address" when the end would
    // pass 65535.
    void SetStartReg(uint16_t value);
    // For functions 1 to 4: the end moves, the start stays. Exception
    // "Quantity of register < 1" for an end below the start, "Quantity of
    // register > 2000" / "> 125" for a count over the function's limit.
    void SetEndReg(uint16_t value);
    // For functions 1 to 4: the count, the end following it; the same
    // exceptions as SetEndReg.
    void SetCount(uint16_t value);

    // The Modbus function: 1 to 4 for reads; 5, 6, 15, 16 for writes.
    uint8_t Cmd() const { return FCmd; }
    void SetCmd(uint8_t value) { FCmd = value; }
    // The user's block: planning never moves, grows, cuts or trims it.
    bool Fixed() const { return FFixed; }
    void SetFixed(bool value) { FFixed = value; }
    // The exception code of the last answer (0 after any other answer).
    uint8_t ModbusError() const { return FModbusError; }
    void SetModbusError(uint8_t value) { FModbusError = value; }
    // The block takes no tag merely because it covers it.
    bool EnableDublicate() const { return FEnableDublicate; }
    void SetEnableDublicate(bool value) { FEnableDublicate = value; }

    // The largest count of the block's function (2000 bits or 125
    // registers; 0 for a function that is no read).
    uint16_t CountLimit() const;
    // Start and end as they are, without the setters' checks (planning,
    // which keeps to the limits itself, and temporary blocks).
    void SetRange(uint16_t start, uint16_t count);

    // "%s (%d - %d)" of name, start and end.
    std::string ShortLabel() const;

    // The block settings, then start, end, count, function, fixed, duplicates flag.
    void Assign(const TBlock& source) override;
    void SaveSettings(TXmlNode node) const override;
    // Reads the stored range as it is; the device checks it (CheckStoredRange).
    void LoadSettings(TXmlNode node) override;
    // A stored range made to fit the setters' rules: the count at least 1
    // and within the function's limit, the end not past 65535, the end
    // following the count. Empty when count and start were sound, else the
    // setter's error text. Exception for a function that is no read.
    std::string CheckStoredRange();

private:
    // One register at 0: the end is the start plus the count less one, from
    // the first moment on (a new block reads "0 - 0" before and after an edit).
    uint16_t FStartReg = 0;
    uint16_t FEndReg = 0;
    uint16_t FCount = 1;
    uint8_t FCmd = 3;
    bool FFixed = false;
    uint8_t FModbusError = 0;
    bool FEnableDublicate = false;
};

} // namespace quarn
