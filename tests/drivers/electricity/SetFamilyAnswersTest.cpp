// Energy and journal answers on the polling thread: the length each model
// and journal must have, and a record whose date cannot be.
#include "engine/TagQuality.h"
#include "tests/drivers/electricity/SetFamilyRig.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

template <TDeviceType Type>
struct TAnswersRig : TSetFamilyRig<Type> {
    TGroup* Values = nullptr;

    TAnswersRig()
    {
        Values = new TGroup;
        Values->SetName("G");
        this->Device->Groups().Add(Values);
        this->Meter.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0});
        this->Meter.SetRegister({0x08, 0x12}, {0x00, 0x04, 0x00}); // 500 imp/kWh
    }

    TMercuryTag& AddTag(const std::string& param, VARTYPE type)
    {
        auto* tag = new TMercuryTag;
        tag->SetName("T" + std::to_string(this->Device->Tags().Count()));
        tag->SetGroup(Values);
        tag->SetIntName(param);
        tag->SetvType(type);
        tag->SetPeriod(0, 200);
        tag->SetPeriod(1, 200);
        this->Device->AddTag(tag);
        EXPECT_NE(this->Device->FindParam(param), nullptr) << param;
        return *tag;
    }

    // Polls until three answers (one request and two resends) were refused
    // or the tag is good, then a few passes more.
    void Poll(const TMercuryTag& tag)
    {
        this->Device->SetTryCount(2);
        this->Engine.Start();
        this->RunUntil([&] { return this->Counter("BadPackets") >= 3 || tag.Quality() == OPC_QUALITY_GOOD; }, 2000);
        this->Engine.Passes(3);
    }
};

const std::string kSum = "Энергия от сброса.Энергия по сумме тарифов A+";
const std::string kPowerOn = "Журналы событий.Время включения счетчика №1";

// 4000 pulses at 500 imp/kWh: 4 kWh.
TBytes Energy(size_t length)
{
    TBytes data(length, 0);
    data[2] = 0x0F;
    data[3] = 0xA0;
    return data;
}

TEST(SetFamilyAnswers, EnergyLengthIsTheModels)
{
    {
        TAnswersRig<dtSet4TM03> rig; // all energies at once: 32 bytes
        const TBytes request{0x0A, 0x00, 0x00, 0x00, 0xFF, 0x00};
        rig.Meter.SetRegister(request, Energy(16));
        TMercuryTag& sum = rig.AddTag(kSum, VT_R8);
        rig.Poll(sum);
        EXPECT_EQ(rig.CountRequests(request), 3u);
        EXPECT_EQ(sum.Quality(), 0x18);
        EXPECT_EQ(rig.Counter("BadPackets"), 3u);
    }
    {
        TAnswersRig<dtSet4TM03> rig;
        const TBytes request{0x0A, 0x00, 0x00, 0x00, 0xFF, 0x00};
        rig.Meter.SetRegister(request, Energy(32));
        TMercuryTag& sum = rig.AddTag(kSum, VT_R8);
        rig.Poll(sum);
        ASSERT_EQ(sum.Quality(), OPC_QUALITY_GOOD);
        EXPECT_DOUBLE_EQ(sum.Value().AsDouble(), 4.0);
    }
    {
        TAnswersRig<dtSet4TM01> rig; // 16 bytes, the short request
        const TBytes request{0x05, 0x00, 0x00};
        rig.Meter.SetRegister(request, Energy(32));
        TMercuryTag& sum = rig.AddTag(kSum, VT_UI4);
        rig.Poll(sum);
        EXPECT_EQ(sum.Quality(), 0x18);
        EXPECT_EQ(rig.Counter("BadPackets"), 3u);
    }
}

TEST(SetFamilyAnswers, JournalRecordLengthAndImpossibleDates)
{
    const TBytes request{0x09, 0x01, 0x00};
    // Off 10:20:30 05.03.2024, on 11:00:00 05.03.2024.
    const TBytes record{0x30, 0x20, 0x10, 0x02, 0x05, 0x03, 0x24, 0x00, 0x00, 0x11, 0x02, 0x05, 0x03, 0x24};
    {
        TAnswersRig<dtPSCh405MN> rig;
        rig.Meter.SetRegister(request, TBytes(record.begin(), record.begin() + 7));
        TMercuryTag& on = rig.AddTag(kPowerOn, VT_DATE);
        rig.Poll(on);
        EXPECT_EQ(rig.CountRequests(request), 3u);
        EXPECT_EQ(on.Quality(), 0x18);
    }
    {
        TAnswersRig<dtPSCh405MN> rig;
        TBytes impossible = record;
        impossible[12] = 0x13; // month 13
        rig.Meter.SetRegister(request, impossible);
        TMercuryTag& on = rig.AddTag(kPowerOn, VT_DATE);
        rig.Poll(on);
        EXPECT_GE(rig.CountRequests(request), 1u);
        EXPECT_EQ(rig.Counter("BadPackets"), 0u) << "a right length is taken";
        EXPECT_TRUE(on.Value().IsNull());
        EXPECT_EQ(on.Quality(), OPC_QUALITY_UNCERTAIN);
    }
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

// The constant and the ratios are polled for the energy blocks as well as
// for history reads: an idle pass without a read must not switch them off,
// or a first failed read of the constant would stop every energy for good.
TEST(SetFamilyAnswers, EnergyRecoversFromAFailedConstant)
{
    TAnswersRig<dtSet4TM03> rig;
    const TBytes request{0x0A, 0x00, 0x00, 0x00, 0xFF, 0x00};
    rig.Meter.SetRegister(request, Energy(32));
    rig.Meter.SetRegister({0x08, 0x12}, {0x00}); // a status answer of length 1: no constant
    rig.Meter.SetStatusFor(0x08, 0x00);
    TMercuryTag& sum = rig.AddTag(kSum, VT_R8);
    rig.Device->SetTryCount(1);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Counter("BadPackets") >= 4; }, 2000));
    rig.Engine.Passes(20); // idle passes: no history read is queued
    rig.Meter.ClearStatuses();
    rig.Meter.SetRegister({0x08, 0x12}, {0x00, 0x04, 0x00});
    ASSERT_TRUE(rig.RunUntil([&] { return sum.Quality() == OPC_QUALITY_GOOD; }, 3000));
    EXPECT_DOUBLE_EQ(sum.Value().AsDouble(), 4.0);
}

} // namespace
} // namespace quarn::test
