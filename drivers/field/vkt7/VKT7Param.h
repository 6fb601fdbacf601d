#pragma once
// The VKT-7's parameters and the service blocks that read them. The meter's
// decimal places and element sizes live here between sessions.
#include "engine/Block.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {

class TVKT7Tag;

// One service register; the tags it carries are those one request reads.
class TVKT7Block : public TBlock {
public:
    TVKT7Block(uint16_t addr, uint8_t paramType);
    uint16_t Addr() const { return FAddr; }
    uint16_t RegsCount() const { return FRegsCount; }
    uint8_t ParamType() const { return FParamType; }

private:
    uint16_t FAddr;
    uint16_t FRegsCount = 0;
    uint8_t FParamType;
};

constexpr uint8_t kVKT7NoElement = 255;

class TVKT7Param {
public:
    TVKT7Param(std::string group, std::string intName, uint8_t paramNum, uint8_t propNum, std::string description,
               TVKT7Block* block, uint16_t vType, int index);

    const std::string& GroupName() const { return FGroupName; }
    const std::string& IntName() const { return FIntName; }
    const std::string& FullName() const { return FFullName; }
    uint8_t ParamNum() const { return FParamNum; }
    uint8_t PropNum() const { return FPropNum; }
    const std::string& Description() const { return FDescription; }
    TVKT7Block* Block() const { return FBlock; }
    uint16_t vType() const { return FvType; }
    bool ReadOnly() const { return true; }
    uint8_t Points() const { return FPoints; }
    void SetPoints(uint8_t value) { FPoints = value; }
    uint16_t DataSize() const { return FDataSize; }
    void SetDataSize(uint16_t value) { FDataSize = value; }
    int Index() const { return FIndex; }
    // Bound tags (not owned).
    std::vector<TVKT7Tag*>& TagsList() { return FTagsList; }
    const std::vector<TVKT7Tag*>& TagsList() const { return FTagsList; }

private:
    std::string FGroupName;
    std::string FIntName;
    std::string FFullName;
    uint8_t FParamNum;
    uint8_t FPropNum;
    std::string FDescription;
    TVKT7Block* FBlock;
    uint16_t FvType;
    uint8_t FPoints = 0;
    uint16_t FDataSize = 0;
    std::vector<TVKT7Tag*> FTagsList;
    int FIndex;
};

// The service blocks of one device, in the order they join its read blocks.
struct TVKT7Blocks {
    TVKT7Block* StartSeans = nullptr;     // 3FFFh session opening
    TVKT7Block* Data = nullptr;           // 3FFEh data read; current values
    TVKT7Block* TotalData = nullptr;      // 3FFEh integral values (never sent itself)
    TVKT7Block* SetDataType = nullptr;    // 3FFDh data-type selection
    TVKT7Block* GetActiveElements = nullptr; // 3FFCh the meter's active elements
    TVKT7Block* SetActiveElements = nullptr; // 3FFFh element-list selection
    TVKT7Block* DeviceInfo = nullptr;     // 3FF9h
    TVKT7Block* DateInterval = nullptr;   // 3FF6h archive start dates
    TVKT7Block* GetDateTime = nullptr;    // 3FFBh clock
    TVKT7Block* GetOutputs = nullptr;     // 3FEEh discrete outputs, never requested
};

// The group names in table order.
const std::vector<std::string>& VKT7ParamsGroups();
// The parameter table for a device's blocks.
std::vector<std::unique_ptr<TVKT7Param>> MakeVKT7Params(const TVKT7Blocks& blocks);

} // namespace quarn
