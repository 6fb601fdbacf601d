#pragma once
// Attribute readers shared by the stored objects of the engine.
#include "foundation/Xml.h"

#include <cstdint>
#include <limits>

namespace quarn {

// A 32-bit unsigned setting stored as a 64-bit number (periods, counts):
// a negative number reads as 0, one beyond 32 bits as the largest; a missing
// attribute or a text that is no number gives the default.
inline uint32_t ClampToUInt32(int64_t value)
{
    if (value < 0)
        return 0;
    if (value > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

inline uint32_t GetUInt32Attribute(TXmlNode node, const char* name, uint32_t defaultValue)
{
    return ClampToUInt32(GetNodeAttribute(node, name, static_cast<int64_t>(defaultValue)));
}

inline uint32_t GetUInt32Attribute(TXmlAttributes& attributes, const char* name, uint32_t defaultValue)
{
    return ClampToUInt32(GetNodeAttribute(attributes, name, static_cast<int64_t>(defaultValue)));
}

// An integer setting with a fixed range (codes, small counts): a value
// outside Low..High reads as the default.
inline int GetRangedAttribute(TXmlNode node, const char* name, int defaultValue, int low, int high)
{
    const int value = GetNodeAttribute(node, name, defaultValue);
    return value < low || value > high ? defaultValue : value;
}

inline int GetRangedAttribute(TXmlAttributes& attributes, const char* name, int defaultValue, int low, int high)
{
    const int value = GetNodeAttribute(attributes, name, defaultValue);
    return value < low || value > high ? defaultValue : value;
}

} // namespace quarn
