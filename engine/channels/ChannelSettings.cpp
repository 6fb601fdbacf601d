/*
 * Copies and compares settings sets, each kind running the base step for the common fields before
 * its own. The argument's real kind is found by dynamic_cast: from a foreign kind, Assign takes
 * only the common fields, and IsSame reports a difference that needs no reconnection. A kind's
 * IsSame leaves its verdict on reconnecting in the object it was called on, so NeedReconect must
 * be read from that same object, after the call.
 */
#include "engine/channels/ChannelSettings.h"

namespace quarn {

// A channel keeps three sets.
static_assert(sizeof(TEthSettings) <= 72, "TCP settings outgrew their 80-byte heap chunk");

void TChannelSettings::Assign(const TChannelSettings& source)
{
    FTimeout = source.FTimeout;
    FDelay = source.FDelay;
    FInterval = source.FInterval;
    FEnableDevices = source.FEnableDevices;
}

bool TChannelSettings::IsSame(const TChannelSettings& other)
{
    // FNeedReconect is not touched here; each override sets it on every path.
    return FTimeout == other.FTimeout && FDelay == other.FDelay && FInterval == other.FInterval;
}

void TSerialSettings::Assign(const TChannelSettings& source)
{
    TChannelSettings::Assign(source);
    const auto* serial = dynamic_cast<const TSerialSettings*>(&source);
    if (!serial)
        return;
    FPortName = serial->FPortName;
    FBaudRate = serial->FBaudRate;
    FByteSize = serial->FByteSize;
    FParity = serial->FParity;
    FStopBits = serial->FStopBits;
    FRTSMode = serial->FRTSMode;
    FDTRMode = serial->FDTRMode;
    FCTSEnable = serial->FCTSEnable;
    FDSREnable = serial->FDSREnable;
}

bool TSerialSettings::IsSame(const TChannelSettings& other)
{
    // The base result is kept instead of returned at once, so that FNeedReconect is refreshed even
    // when the timing differs; an early return would leave the flag of the previous comparison.
    const bool same = TChannelSettings::IsSame(other);
    const auto* serial = dynamic_cast<const TSerialSettings*>(&other);
    if (!serial) {
        FNeedReconect = false;
        return false;
    }
    // Only the name raises the flag: going from 9600 to 19200 baud makes the sets differ with the
    // flag false.
    FNeedReconect = FPortName != serial->FPortName;
    return same && !FNeedReconect && FBaudRate == serial->FBaudRate && FByteSize == serial->FByteSize &&
           FParity == serial->FParity && FStopBits == serial->FStopBits && FRTSMode == serial->FRTSMode &&
           FDTRMode == serial->FDTRMode && FCTSEnable == serial->FCTSEnable && FDSREnable == serial->FDSREnable;
}

void TEthSettings::Assign(const TChannelSettings& source)
{
    TChannelSettings::Assign(source);
    // TSNMPSettings derives from this class, so the cast accepts it too.
    const auto* eth = dynamic_cast<const TEthSettings*>(&source);
    if (!eth)
        return;
    FHost = eth->FHost;
    FPort = eth->FPort;
    FReconnectPeriod = eth->FReconnectPeriod;
    FIPv4 = eth->FIPv4;
}

bool TEthSettings::IsSame(const TChannelSettings& other)
{
    const bool same = TChannelSettings::IsSame(other);
    const auto* eth = dynamic_cast<const TEthSettings*>(&other);
    if (!eth) {
        FNeedReconect = false;
        return false;
    }
    // A changed FReconnectPeriod alone returns false but leaves the flag down, so it asks for no
    // new connection.
    FNeedReconect = FHost != eth->FHost || FPort != eth->FPort || FIPv4 != eth->FIPv4;
    return same && !FNeedReconect && FReconnectPeriod == eth->FReconnectPeriod;
}

void TEthServerSettings::Assign(const TChannelSettings& source)
{
    TChannelSettings::Assign(source);
    const auto* server = dynamic_cast<const TEthServerSettings*>(&source);
    if (!server)
        return;
    FPort = server->FPort;
    FInactivePeriod = server->FInactivePeriod;
}

bool TEthServerSettings::IsSame(const TChannelSettings& other)
{
    const bool same = TChannelSettings::IsSame(other);
    const auto* server = dynamic_cast<const TEthServerSettings*>(&other);
    if (!server) {
        FNeedReconect = false;
        return false;
    }
    // Changing FInactivePeriod from 60 to 120 gives a difference without the flag; a new port
    // gives both.
    FNeedReconect = FPort != server->FPort;
    return same && FInactivePeriod == server->FInactivePeriod && !FNeedReconect;
}

} // namespace quarn
