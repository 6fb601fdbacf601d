#pragma once
// Pieces the electricity-meter fuzz targets share: a meter on an idle line
// ready for a history read, a user tag on a catalogue parameter, and the
// end of a read whatever the answers did.
#include "drivers/electricity/ElectricCounter.h"
#include "engine/Group.h"
#include "fuzz/IdleLine.h"

#include <memory>
#include <string>

namespace quarn::fuzz {

// A meter of the given kind, started and polling, its history reads
// taken one step at a time by the target.
template <class Meter>
struct TMeterHistoryRig {
    TIdleLine Serial{ctSerial};
    std::unique_ptr<Meter> Device;

    TMeterHistoryRig()
    {
        Device = MakeDevice<Meter>();
        Device->SetChannel(TDevice::kMainChannel, &Serial);
        Device->SetMaxInSize(255);
        Device->UpdateTagsNames();
        Device->Start(true);
        Device->Prepare();
    }
};

// A user tag named "T<index>" in the group, bound to the parameter.
inline void AddParamTag(TDevice& meter, TGroup* group, int index, const TMercuryParam& param)
{
    auto* tag = new TMercuryTag;
    tag->SetName("T" + std::to_string(index));
    tag->SetGroup(group);
    tag->SetvType(param.vType);
    tag->SetIntName(param.FullName);
    meter.AddTag(tag);
}

// The line drops, so the read in work ends before its operation goes out
// of scope; then the line is back for the next input.
template <class Meter>
void EndHistoryRead(Meter& meter, const THistoryOperation& operation)
{
    meter.Connect(false);
    while (!operation.Ready())
        meter.Step();
    meter.Connect(true);
}

} // namespace quarn::fuzz
