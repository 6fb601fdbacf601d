#pragma once
// The wire layer of the Mercury 200-family meters: requests carry the
// meter's 4-byte address (most significant byte first), the command, its
// data and a CRC-16/MODBUS; answers echo address and command and may come
// behind a run of FFh filler bytes. These routines know nothing of devices
// or tags, so that tests and the fuzz targets can drive them directly.
#include "drivers/electricity/Merc200Param.h"
#include "platform/Variant.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn {

// The read request of Cmd; the commands that read one of several tables
// carry SubCmd as their only data byte.
std::vector<uint8_t> Merc200ReadRequest(uint32_t address, uint8_t cmd, uint8_t subCmd);

enum TMerc200Check : uint8_t { mcOk, mcCRC, mcAddress, mcCommand };

struct TMerc200Answer {
    TMerc200Check Result = mcCRC;
    // On mcOk (and for the address and command faults): the frame from the
    // first address byte through the last data byte, CRC excluded.
    std::span<const uint8_t> Frame;
};

// Finds the frame behind any leading FFh filler and checks CRC, address
// and command echo.
TMerc200Answer Merc200CheckAnswer(std::span<const uint8_t> received, uint32_t address, uint8_t cmd);
// The log text of a failed check.
std::string Merc200CheckText(TMerc200Check result);

// Whether an answer of Length bytes (CRC excluded) is what Cmd answers.
bool Merc200AnswerLengthFits(uint8_t cmd, size_t length);

// The value of Row from a checked frame of fitting length. False: the row
// takes no value from this answer; true: Value holds it (Null included).
// TagType is the type of the tag that shows the row; ReadOnly whether that
// tag is read-only.
bool Merc200DecodeValue(const TMerc200Row& row, std::span<const uint8_t> frame, VARTYPE tagType, bool readOnly,
                        Variant& value);

struct TMerc200WriteItem {
    const TMerc200Row* Row = nullptr;
    Variant Value;
};

// The write sends fields it does not set as they were last read.
bool Merc200WriteKeepsReadFields(uint8_t cmd);

enum TMerc200Compose : uint8_t {
    mwRequest, // Request holds the frame to send
    mwNothing, // the command sends nothing for these values
    mwFault,   // a value that cannot be sent (Fault says why)
};

// The write request of Cmd for Items (in write order) on top of the stored
// answer of the matching read block (empty when there is none): the fields
// the write does not touch go out as last read.
TMerc200Compose Merc200WriteRequest(uint32_t address, uint8_t cmd, std::span<const uint8_t> stored,
                                    const std::vector<TMerc200WriteItem>& items, std::vector<uint8_t>& request,
                                    std::string& fault);

} // namespace quarn
