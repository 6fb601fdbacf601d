/*
 * Builds the setting for the device tests: an engine with one or two channels answered by a test
 * instrument, a device on them and a group for its tags. A test adds tags, sets the instrument's
 * values or faults, starts Engine and steps it; the requests then go through Line to Instrument,
 * and the answers reach the tags. The standby channel exists only when an instrument for it is
 * passed in.
 */
#pragma once
// An СПТ 961 мод. 1,2 device on a stepped engine whose line is answered by
// a test instrument.
#include "drivers/spbus/SPT961_1.h"
#include "engine/Group.h"
#include "tests/drivers/spbus/SpBusInstrumentChannel.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

namespace quarn::test {

class TSpBusDeviceRig {
public:
    TSpBusDeviceRig() : TSpBusDeviceRig(nullptr) {}
    // The caller keeps ownership of reserve, which must outlive the rig.
    explicit TSpBusDeviceRig(TSpBusInstrument* reserve)
    {
        Line = new TSpBusInstrumentChannel(Instrument);
        Line->SetName("Линия");
        Engine.Configuration().Channels().Add(Line);
        if (reserve) {
            Reserve = new TSpBusInstrumentChannel(*reserve);
            Reserve->SetName("Резерв");
            Engine.Configuration().Channels().Add(Reserve);
        }
        Device = &Engine.AddDevice<TSPT961_1>("SPT", Line, Reserve);
        Device->SetID(1);
        Device->SetSelfID(-1);
        Device->SetErrorDelay(1000);
        auto* group = new TGroup;
        group->SetName("G");
        Device->Groups().Add(group);
        Group = group;
    }

    // A tag of the dictionary row Param/Index on Channel, period 1000 ms.
    TSpBusParamTag& Tag(int32_t param, int32_t index = -1, int32_t channel = 0, const std::string& name = {})
    {
        const TSpBusDictionary& dictionary = Device->Dictionary();
        const TSpBusParam* row = index == -1 ? dictionary.FindParam(param) : dictionary.FindSubParam(param, index);
        EXPECT_NE(row, nullptr) << param << "/" << index;
        std::unique_ptr<TSpBusParamTag> tag = Device->MakeTag(*row, channel);
        tag->SetGroup(Group);
        // The current tag count in the default name keeps two tags of one row and channel apart.
        tag->SetName(name.empty() ? row->Name + "_" + std::to_string(channel) + "_" + std::to_string(Device->Tags().Count())
                                  : name);
        TSpBusParamTag* added = tag.release();
        Device->AddTag(added);
        return *added;
    }

    std::vector<TBytes> Sent() const { return Line->Requests(); }

    TAppLogCapture Log; // before the engine, which logs at its end
    TSpBusInstrument Instrument{1};
    // Declared after Instrument and so destroyed before it: the engine's channels answer through
    // that object.
    TEngineFixture Engine;
    TSpBusInstrumentChannel* Line = nullptr;
    TSpBusInstrumentChannel* Reserve = nullptr;
    TSPT961_1* Device = nullptr;
    TGroup* Group = nullptr;
};

} // namespace quarn::test
