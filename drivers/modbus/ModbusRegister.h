#pragma once
// The tag of a Modbus device: where its value lives in the device's data
// image, how many registers it covers, in which byte order it is kept,
// where it is written and which bits of a register it means. The tags of
// the other Modbus-style devices derive from it.
#include "drivers/modbus/ModbusFormat.h"
#include "engine/Tag.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

class TModbusRegister : public TTag {
public:
    // A register of the holding space at address 0, no byte order chosen yet.
    TModbusRegister();

    // The read address: a register or a bit number.
    uint16_t Addr() const { return FAddr; }
    void SetAddr(uint16_t value) { FAddr = value; }
    // The bit of the register at Addr that a boolean tag of a register space means.
    uint8_t BitAddr() const { return FBitAddr; }
    void SetBitAddr(uint8_t value) { FBitAddr = value; }
    uint16_t WriteAddr() const { return FWriteAddr; }
    void SetWriteAddr(uint16_t value) { FWriteAddr = value; }
    uint8_t WriteBitAddr() const { return FWriteBitAddr; }
    void SetWriteBitAddr(uint8_t value) { FWriteBitAddr = value; }
    // The write address was set apart from the read address.
    bool SplitAddres() const { return FSplitAddres; }
    void SetSplitAddres(bool value) { FSplitAddres = value; }

    TModbusSpaceType SpaceType() const { return FSpaceType; }
    void SetSpaceType(TModbusSpaceType value) { FSpaceType = value; }
    TModbusFormat DataFormat() const { return FDataFormat; }
    void SetDataFormat(TModbusFormat value) { FDataFormat = value; }

    // The registers the tag covers: fixed by the value type (1 for 16-bit
    // types and booleans, 2 for 32-bit ones and Unix times, 4 for 64-bit
    // ones and other date-times), the stored count for any other type
    // (strings above all).
    int RegsCount() const;
    // Stores the count that RegsCount reads back for the tag's type: the
    // type's own count, 0 for a boolean, the given count for other types.
    void SetRegsCount(int count);

    // The tag is a bit field FirstBit..LastBit of a 16-bit register.
    bool EnableBits() const { return FEnableBits; }
    void SetEnableBits(bool value) { FEnableBits = value; }
    uint8_t FirstBit() const { return FFirstBit; }
    void SetFirstBit(uint8_t value) { FFirstBit = value; }
    uint8_t LastBit() const { return FLastBit; }
    void SetLastBit(uint8_t value) { FLastBit = value; }
    TModbusStringType StringType() const { return FStringType; }
    void SetStringType(TModbusStringType value) { FStringType = value; }

    // The read address as text ("40.3" for a boolean tag of a register
    // space, else "40"); with Writable the write address.
    std::string AddrToString(bool writable) const;
    // Reads such a text into the read or the write address and bit. A bit
    // above 15 is taken as 15. EConvertError for a text that is no number,
    // an address outside 0..65535 or a negative bit.
    void StringToAddr(const std::string& text, bool writable);

    // Texts of the main window's tag list.
    // The read address, and "/" with the write address when that reads differently.
    virtual std::string AddressString() const;
    std::string RegsCountString() const;
    // The read function of the tag's space, as "READ HOLD REGS (0x03)".
    std::string CommandString() const;
    std::string DataFormatString() const;
    std::string BitsString() const;

    // Access atRead.
    bool OnlyForRead() const override;
    // "String (ASCII)" or "String (Unicode)" for a text; else the tag's own name.
    std::string vTypeString() const override;
    // The tag's settings, then every register setting; the source must be
    // a TModbusRegister (else EConvertError).
    void Assign(const TTag& source) override;
    std::unique_ptr<TTag> CloneSelf() const override;
    void SaveSettings(TXmlNode node) const override;
    // A stored tag without "format" is kept in the order "1032"; without
    // "splitaddr" (or with it false) it is written where it is read.
    using TTag::LoadSettings;
    void LoadSettings(TXmlNode node, TXmlAttributes& attributes) override;

private:
    // A stored address outside 0..65535 was read as Taken: noted for the log.
    void NoteAddressFault(TXmlAttributes& attributes, const char* name, uint16_t taken) const;

    // Widest first and the two flags in one byte: the fields fill the
    // tag's tail padding in 16 bytes.
    uint16_t FAddr = 0;
    uint16_t FWriteAddr = 0;
    int FRegsCount = 1;
    uint8_t FBitAddr = 0;
    uint8_t FWriteBitAddr = 0;
    uint8_t FFirstBit = 0;
    uint8_t FLastBit = 15;
    TModbusSpaceType FSpaceType = msRHR;
    TModbusFormat FDataFormat = mf_None;
    TModbusStringType FStringType = mstASCII;
    bool FSplitAddres : 1 = false;
    bool FEnableBits : 1 = false;
};

} // namespace quarn
