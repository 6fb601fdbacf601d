#pragma once
// One quantity of a Mercury 200-family meter: how it is read (command,
// sub-command, data byte, bit) and written, and what the tag editor shows.
// The rows of a model are built once per process and shared by all its
// devices; each device gives every row its own blocks (TMerc200Param).
#include "engine/Tag.h"
#include "platform/Variant.h"

#include <cstdint>
#include <string>

namespace quarn {

class TMerc200Block;

struct TMerc200Row {
    uint8_t ReadCmd = 0;  // 0: cannot be read
    uint8_t WriteCmd = 0; // 0: cannot be written
    uint8_t SubCmd = 0;
    uint8_t Index = 0;    // data-byte position in the answer or request
    uint8_t BitIndex = 0;
    std::string GroupName;
    std::string IntName;
    std::string FullName; // GroupName "." IntName
    std::string Description;
    VARTYPE vType = VT_EMPTY;
    TTagAccessType Access = atFull;
    int ReadBlock = -1;  // index into the model's block list; -1 none
    int WriteBlock = -1;
};

// A row bound to the blocks of one device.
class TMerc200Param {
public:
    explicit TMerc200Param(const TMerc200Row& row) : FRow(&row) {}
    const TMerc200Row& Row() const { return *FRow; }
    uint8_t ReadCmd() const { return FRow->ReadCmd; }
    uint8_t WriteCmd() const { return FRow->WriteCmd; }
    uint8_t SubCmd() const { return FRow->SubCmd; }
    uint8_t Index() const { return FRow->Index; }
    uint8_t BitIndex() const { return FRow->BitIndex; }
    const std::string& GroupName() const { return FRow->GroupName; }
    const std::string& IntName() const { return FRow->IntName; }
    const std::string& FullName() const { return FRow->FullName; }
    const std::string& Description() const { return FRow->Description; }
    VARTYPE vType() const { return FRow->vType; }
    TTagAccessType Access() const { return FRow->Access; }

    TMerc200Block* ReadBlock() const { return FReadBlock; }
    TMerc200Block* WriteBlock() const { return FWriteBlock; }
    void SetBlocks(TMerc200Block* read, TMerc200Block* write)
    {
        FReadBlock = read;
        FWriteBlock = write;
    }

private:
    const TMerc200Row* FRow;
    TMerc200Block* FReadBlock = nullptr;
    TMerc200Block* FWriteBlock = nullptr;
};

} // namespace quarn
