#pragma once
// The point ranges of a device that numbers its data in points: each range
// holds Count points of PointSize registers from FStartReg on, kept in the
// data image from register FOffsetAddr on.
#include <cstdint>
#include <memory>
#include <vector>

namespace quarn {

struct TEnronSpace {
    uint16_t FStartReg = 0;
    uint16_t FCount = 1;
    uint16_t FPointSize = 1;
    uint16_t FOffsetAddr = 0;

    uint16_t EndReg() const { return static_cast<uint16_t>(FStartReg + FCount - 1); }
    bool Holds(uint32_t point) const { return point >= FStartReg && point <= uint32_t{FStartReg} + FCount - 1; }
};

class TEnronSpacesList {
public:
    void AddSpace(const TEnronSpace& space) { FList.push_back(std::make_unique<TEnronSpace>(space)); }
    // nullptr outside the list.
    const TEnronSpace* GetItem(int index) const
    {
        return index >= 0 && index < Count() ? FList[static_cast<size_t>(index)].get() : nullptr;
    }
    int Count() const { return static_cast<int>(FList.size()); }
    void Clear() { FList.clear(); }

private:
    std::vector<std::unique_ptr<TEnronSpace>> FList;
};

} // namespace quarn
