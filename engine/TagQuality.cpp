/*
 * Turns an OPC quality word into display text in three parts: class word, substatus phrase, limit
 * phrase. The phrases of the first two end in a space, so the parts join without separators, and
 * an unnamed substatus adds nothing.
 */
#include "engine/TagQuality.h"

namespace quarn {

namespace {

// The status keeps its two class bits, so each case is compared with the whole constant, not with
// a bare substatus number.
const char* BadSubstatus(uint16_t status)
{
    switch (status) {
    case OPC_QUALITY_CONFIG_ERROR: return "Config error ";
    case OPC_QUALITY_NOT_CONNECTED: return "not connected ";
    case OPC_QUALITY_DEVICE_FAILURE: return "device failure ";
    case OPC_QUALITY_SENSOR_FAILURE: return "sensor failure ";
    case OPC_QUALITY_LAST_KNOWN: return "last known ";
    case OPC_QUALITY_COMM_FAILURE: return "comm failure ";
    case OPC_QUALITY_OUT_OF_SERVICE: return "out of service ";
    default: return "";
    }
}

const char* UncertainSubstatus(uint16_t status)
{
    switch (status) {
    case OPC_QUALITY_LAST_USABLE: return "last usable ";
    case OPC_QUALITY_SENSOR_CAL: return "sensor cal ";
    case OPC_QUALITY_EGU_EXCEEDED: return "egu exceeded ";
    case OPC_QUALITY_SUB_NORMAL: return "sub normal ";
    default: return "";
    }
}

} // namespace

// For 0x1A the class bits are 0x00, the status is 0x18 and the limit is 2, which gives "Bad comm
// failure limit high".
std::string QualityToText(uint16_t quality)
{
    std::string text;
    const uint16_t status = quality & OPC_STATUS_MASK;
    switch (quality & OPC_QUALITY_MASK) {
    case OPC_QUALITY_BAD:
        text = std::string("Bad ") + BadSubstatus(status);
        break;
    case OPC_QUALITY_UNCERTAIN:
        text = std::string("Uncertain ") + UncertainSubstatus(status);
        break;
    case OPC_QUALITY_GOOD:
        text = status == OPC_QUALITY_LOCAL_OVERRIDE ? "Good local override " : "Good ";
        break;
    default: // 10: no status word
        break;
    }
    static const char* const kLimits[] = {"limit ok", "limit low", "limit high", "limit const"};
    // The mask leaves 0 to 3, so the index stays inside the four entries.
    return text + kLimits[quality & OPC_LIMIT_MASK];
}

} // namespace quarn
