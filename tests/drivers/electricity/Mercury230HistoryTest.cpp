// History reads of the power profile, handed to the device from another
// thread as the HDA server does: queued under the device lock, waited for
// through Ready, cancelled through the requester's flag.
#include "engine/TagQuality.h"
#include "tests/drivers/electricity/Mercury230Rig.h"
#include "tests/drivers/modbus/ReferenceFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quarn::test {
namespace {

// The part before the dot names the group and the rest the parameter; together they bind a tag to
// its row in the catalogue.
const std::string kEnergyAPlus = "Накопленная энергия от сброса.A+ по сумме тарифов, кВт*ч";

// The date is fixed to the day that Configure gives the meter, so tests state only the time of
// day.
TDateTime At(int hour, int minute) { return EncodeDateTime({2023, 12, 31, hour, minute, 0, 0}); }

// Holds for 0 to 99 only: 31 becomes 3 << 4 | 1, which is 31h.
uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// The meter's profile state: last record at 12:00 of 2023-12-31.
struct TProfileMeter {
    // Records lie 16 addresses apart, so address 32 is record 2.
    uint16_t Pointer = 32; // record 2
    // True means that the ring has wrapped, so the records before number 0 continue at the ring's
    // end. False means that nothing exists before record 0.
    bool Overflow = true;
    // Integration period in minutes. It turns the energy of a record into power.
    uint8_t Ti = 30;
    uint8_t ConstantCode = 3; // 500 pulses per kWh
    bool ProfileKept = true;
    bool LargeMemory = false;
    bool PowerLoss = false;
};

// Loads every register that a history read asks for. A test that needs another answer must call
// SetRegister after this, because a later call for the same key replaces the one made here.
void Configure(TMercury230Simulator& meter, const TProfileMeter& p)
{
    // The second byte carries the constant's code in its low bits and the profile flag in 20h, so
    // code 3 with a kept profile is 23h. The top bit of the fourth byte marks the large memory.
    meter.SetRegister({0x08, 0x12}, {0, static_cast<uint8_t>(p.ConstantCode | (p.ProfileKept ? 0x20 : 0)), 0,
                                     static_cast<uint8_t>(p.LargeMemory ? 0x80 : 0), 0, 0});
    meter.SetRegister({0x08, 0x03}, {0x02, 0x00, 0x00}); // old firmware: the pointer is an address
    // Both transformer ratios are 1, so the expected energies need no scaling.
    meter.SetRegister({0x08, 0x02}, {0x00, 0x01, 0x00, 0x01});
    // Pointer with the high byte first, then the overflow flag in bit 0, then hour, minute, day,
    // month and year of the last record in BCD, and last the period as a plain binary number.
    meter.SetRegister({0x08, 0x13}, {static_cast<uint8_t>(p.Pointer >> 8), static_cast<uint8_t>(p.Pointer),
                                     static_cast<uint8_t>(p.Overflow ? 1 : 0), Bcd(12), Bcd(0), Bcd(31), Bcd(12),
                                     Bcd(23), p.Ti});
    meter.SetRegister({0x08, 0x1E}, {static_cast<uint8_t>(p.PowerLoss ? 0x80 : 0), 0});
    // The meter's clock stands at 12:05:00, five minutes after the last record.
    meter.SetRegister({0x04, 0x00}, {0x00, 0x05, 0x12, 0x07, 0x31, 0x12, 0x23, 0x01});
}

// Record Index ending at Time with the active forward count N.
TProfileRecord Record(TDateTime time, uint16_t n, uint8_t status = 0)
{
    // The time is split into calendar fields because the record stores its end time that way. The
    // period is 30 minutes whatever TProfileMeter says, and the other three counts are fixed, so a
    // test can tell the channels apart: the reverse active count is 2000 against the caller's n.
    const TDateTimeParts parts = DecodeDateTime(time);
    TProfileRecord record;
    record.Status = status;
    record.Year = parts.Year;
    record.Month = parts.Month;
    record.Day = parts.Day;
    record.Hour = parts.Hour;
    record.Minute = parts.Minute;
    record.Ti = 30;
    record.Counts[0] = n;
    record.Counts[1] = 2000;
    record.Counts[2] = 500;
    record.Counts[3] = 0;
    return record;
}

// The energy register and the tag give the device ordinary polling to do, so each history read has
// to share the line with it.
struct THistoryRig : TMercury230Rig {
    THistoryRig()
    {
        Meter.SetRegister({0x05, 0x00, 0x00}, TBytes(16, 0));
        AddTag("AP", kEnergyAPlus);
    }

    // Throws on an unknown name, so a misspelt tag ends the test at once instead of putting a null
    // tag into the operation.
    THistoryTag* HistoryTag(const std::string& name)
    {
        for (int i = 0; i < Device->HistoryTags().Count(); ++i)
            if (Device->HistoryTags().GetItem(i)->Name() == name)
                return static_cast<THistoryTag*>(Device->HistoryTags().GetItem(i));
        throw std::runtime_error("no history tag " + name);
    }

    // The engine runs on a thread of its own; this thread plays the HDA
    // server. Returns whether the read became Ready in time.
    bool Read(THistoryOperation& operation)
    {
        // The link is brought up on this thread first. From the moment the polling thread starts
        // until it is joined, only that thread may drive the engine.
        Engine.Start();
        if (!RunUntil([&] { return Device->Connected(); }))
            return false;
        std::atomic<bool> stop{false};
        std::thread polling([&] {
            while (!stop.load()) {
                Engine.Pass();
                Engine.Advance(10);
            }
        });
        Device->AddHistoryOperation(&operation);
        // The limit is in real time, because the polling thread advances the engine's clock by 10
        // per pass, independently of the wall clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!operation.Ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The join must come before any return: destroying a joinable std::thread terminates the
        // program. It also lets the caller inspect the operation and the meter's request list
        // without a lock, as nothing else is running the engine by then.
        stop.store(true);
        polling.join();
        // Ready says only that the read has ended. Whether it ended well is told by Success, which
        // the tests check separately.
        return operation.Ready();
    }

    // Picks the profile reads by their function code 06h and keeps their order, so front() is the
    // first chunk asked for. The size is tested first because the code is the second byte. The
    // frames still carry their CRC.
    std::vector<TBytes> ProfileRequests()
    {
        std::vector<TBytes> found;
        for (const TBytes& request : Meter.Requests())
            if (request.size() > 1 && request[1] == 0x06)
                found.push_back(request);
        return found;
    }
};

// Flattens one tag's samples into pairs of time and value. A null value becomes -1.0, and a tag
// without a values set gives an empty list.
std::vector<std::pair<TDateTime, double>> Samples(const THistoryOperation& operation, THistoryTag* tag)
{
    std::vector<std::pair<TDateTime, double>> samples;
    const THistoryValuesSet* set = operation.GetValuesSetByTag(tag);
    for (int i = 0; set && i < set->ValuesCount(); ++i) {
        const THistoryValue* value = set->GetValue(i);
        samples.emplace_back(value->TimeStamp, value->Value.IsNull() ? -1.0 : value->Value.AsDouble());
    }
    return samples;
}

// With 500 pulses per kWh a count of 1000 is 1000 / (2 * 500) = 1.0 of energy, and over 30 minutes
// that is a power of 1.0 * 60 / 30 = 2.0.
TEST(Mercury230History, EnergyAndPowerOfARecord)
{
    THistoryRig rig;
    Configure(rig.Meter, {});
    rig.Meter.SetRecord(2, Record(At(12, 0), 1000));
    THistoryOperation operation;
    operation.AddValuesSet(1, rig.HistoryTag("EP+"));
    operation.AddValuesSet(2, rig.HistoryTag("P+"));
    operation.AddValuesSet(3, rig.HistoryTag("Valid"));
    // The window is narrower than two periods, so only the record of 12:00 falls into it.
    operation.SetStartTime(At(11, 45));
    operation.SetEndTime(At(12, 15));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_TRUE(operation.Success());
    const auto energy = Samples(operation, rig.HistoryTag("EP+"));
    const auto power = Samples(operation, rig.HistoryTag("P+"));
    ASSERT_EQ(energy.size(), 1u);
    ASSERT_EQ(power.size(), 1u);
    EXPECT_DOUBLE_EQ(energy[0].second, 1.0);
    EXPECT_DOUBLE_EQ(power[0].second, 2.0);
    EXPECT_NEAR(energy[0].first, At(12, 0), 1e-9);
    EXPECT_TRUE(operation.GetValuesSetByTag(rig.HistoryTag("Valid"))->GetValue(0)->Value.AsBoolean());
    // Record 2 lies at address 0020h, and one record takes 15 bytes in the answer although the
    // addresses step by 16.
    EXPECT_EQ(rig.ProfileRequests().front(), RTUFrame({1, 0x06, 0x03, 0x00, 0x20, 15}));
}

// A read with an end and a count but no start is placed by counting back from the pointer. Five
// back from record 2 is -3. In a wrapped ring that is record 4093, at address 4093 * 16 = FFD0h.
// Without overflow the start is held at record 0, and fewer samples come than were asked for.
TEST(Mercury230History, FirstRequestOfAReadFiveRecordsBack)
{
    const struct {
        bool Overflow;
        TBytes First;
        size_t Samples;
    } cases[] = {{true, RTUFrame({1, 0x06, 0x03, 0xFF, 0xD0, 15}), 5}, {false, RTUFrame({1, 0x06, 0x03, 0x00, 0x00, 15}), 2}};
    for (const auto& c : cases) {
        THistoryRig rig;
        TProfileMeter meter;
        meter.Overflow = c.Overflow;
        Configure(rig.Meter, meter);
        // Times are in days, so 30 / 1440.0 is half an hour. Records 0 to 2 end at 11:00, 11:30
        // and 12:00.
        for (int k = 0; k < 3; ++k)
            rig.Meter.SetRecord(static_cast<uint32_t>(k), Record(At(12, 0) - (2 - k) * 30 / 1440.0, 1000));
        // The end of the ring continues the same series backwards: record 4095 ends at 10:30 and
        // record 4093 at 9:30.
        for (int k = 4093; k < 4096; ++k)
            rig.Meter.SetRecord(static_cast<uint32_t>(k), Record(At(12, 0) - (4098 - k) * 30 / 1440.0, 1000));
        THistoryOperation operation;
        operation.AddValuesSet(1, rig.HistoryTag("EP+"));
        operation.SetEndTime(At(12, 0));
        // The count limits the samples delivered. It is not the number of records fetched, since
        // the first request already lies five records before the pointer's.
        operation.SetCount(5);
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_TRUE(operation.Success());
        EXPECT_EQ(rig.ProfileRequests().front(), c.First) << c.Overflow;
        const auto samples = Samples(operation, rig.HistoryTag("EP+"));
        EXPECT_EQ(samples.size(), c.Samples) << c.Overflow;
        for (size_t i = 1; i < samples.size(); ++i)
            EXPECT_GT(samples[i - 1].first, samples[i].first) << "descending: the read went back from its end";
    }
}

// A limit of 15 leaves room for exactly one record in an answer, so the read has to cross the ring
// end between two requests.
TEST(Mercury230History, SmallestAnswersStillReadAcrossTheRingEnd)
{
    THistoryRig rig;
    rig.Device->SetMaxInSize(15);
    Configure(rig.Meter, {});
    for (int k = 0; k < 3; ++k)
        rig.Meter.SetRecord(static_cast<uint32_t>(k), Record(At(12, 0) - (2 - k) * 30 / 1440.0, 1000));
    for (int k = 4093; k < 4096; ++k)
        rig.Meter.SetRecord(static_cast<uint32_t>(k), Record(At(12, 0) - (4098 - k) * 30 / 1440.0, 1000));
    THistoryOperation operation;
    operation.AddValuesSet(1, rig.HistoryTag("EP+"));
    operation.SetEndTime(At(12, 0));
    operation.SetCount(5);
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_TRUE(operation.Success());
    EXPECT_EQ(Samples(operation, rig.HistoryTag("EP+")).size(), 5u);
    // Byte 5 of the frame is the length asked for. Records 4093, 4094 and 4095 take the first
    // three requests, so the fourth, at index 3, has to start again at address 0.
    for (const TBytes& request : rig.ProfileRequests())
        EXPECT_EQ(request[5], 15) << "one record per request";
    EXPECT_EQ(rig.ProfileRequests()[3], RTUFrame({1, 0x06, 0x03, 0x00, 0x00, 15})) << "after the wrap";
}

// A period whose record is unusable still yields a sample, so the client sees a gap with a time
// stamp instead of nothing. Only the affected channel is null: the reverse count of 2000 in the
// first record still gives 2000 / (2 * 500) = 2.0.
TEST(Mercury230History, RecordsWithoutValuesGiveUncertainNulls)
{
    THistoryRig rig;
    Configure(rig.Meter, {});
    rig.Meter.SetRecord(1, Record(At(11, 30), 0xFFFF, 0x02));
    rig.Meter.SetRecord(2, Record(At(10, 0), 1000)); // a record of another period
    THistoryOperation operation;
    for (const char* name : {"EP+", "P+", "EP-", "Valid"})
        operation.AddValuesSet(operation.ItemsCount() + 1, rig.HistoryTag(name));
    operation.SetStartTime(At(11, 15));
    operation.SetEndTime(At(12, 15));
    ASSERT_TRUE(rig.Read(operation));
    const THistoryValuesSet* energy = operation.GetValuesSetByTag(rig.HistoryTag("EP+"));
    ASSERT_EQ(energy->ValuesCount(), 2);
    EXPECT_TRUE(energy->GetValue(0)->Value.IsNull());
    EXPECT_EQ(energy->GetValue(0)->Quality, OPC_QUALITY_UNCERTAIN);
    EXPECT_TRUE(energy->GetValue(1)->Value.IsNull()) << "the expected period had another record";
    // The time stamp is that of the period expected at this place in the ring, not the 10:00
    // written in the record.
    EXPECT_NEAR(energy->GetValue(1)->TimeStamp, At(12, 0), 1e-9);
    const THistoryValuesSet* reverse = operation.GetValuesSetByTag(rig.HistoryTag("EP-"));
    EXPECT_DOUBLE_EQ(reverse->GetValue(0)->Value.AsDouble(), 2.0);
    EXPECT_FALSE(operation.GetValuesSetByTag(rig.HistoryTag("Valid"))->GetValue(0)->Value.AsBoolean());
}

// A garbled date drops the sample altogether, unlike the record of another period, which leaves a
// null. The refused loss flag must not fail the read, so Success stays true and PowerLoss stays
// false.
TEST(Mercury230History, RecordsWithoutADateGiveNoSampleAndARefusedLossFlagIsNoLossProfile)
{
    THistoryRig rig;
    Configure(rig.Meter, {});
    rig.Meter.RemoveRegister({0x08, 0x1E}); // refused with status 1
    TProfileRecord garbled = Record(At(11, 30), 1000);
    garbled.Garbled = true;
    rig.Meter.SetRecord(1, garbled);
    rig.Meter.SetRecord(2, Record(At(12, 0), 1000));
    THistoryOperation operation;
    operation.AddValuesSet(1, rig.HistoryTag("EP+"));
    operation.SetStartTime(At(11, 15));
    operation.SetEndTime(At(12, 15));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_TRUE(operation.Success());
    const auto samples = Samples(operation, rig.HistoryTag("EP+"));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_NEAR(samples[0].first, At(12, 0), 1e-9);
    EXPECT_FALSE(rig.Device->PowerLoss());
}

// An empty result can be a success or a failure. A meter that keeps no profile and an unknown
// constant both end well with no samples, while a period of 0 ends the read as failed.
TEST(Mercury230History, ReadsThatEndWithoutSamples)
{
    const struct {
        const char* Name;
        TProfileMeter Meter;
        bool Success;
    } cases[] = {
        {"no profile kept", {32, true, 30, 3, false}, true},
        {"integration period 0", {32, true, 0, 3, true}, false},
        {"unknown meter constant gives no sample", {32, true, 30, 6, true}, true},
    };
    for (const auto& c : cases) {
        THistoryRig rig;
        Configure(rig.Meter, c.Meter);
        // Replaces the clock that Configure has just set, so it has to come after it. Each case
        // thus also runs with a date that does not exist.
        rig.Meter.SetRegister({0x04, 0x00}, {0x00, 0x05, 0x12, 0x07, 0x31, 0x02, 0x23, 0x01}); // 31 February
        rig.Meter.SetRecord(2, Record(At(12, 0), 1000));
        THistoryOperation operation;
        operation.AddValuesSet(1, rig.HistoryTag("EP+"));
        operation.SetStartTime(At(11, 45));
        operation.SetEndTime(At(12, 15));
        ASSERT_TRUE(rig.Read(operation)) << c.Name;
        EXPECT_EQ(operation.Success(), c.Success) << c.Name;
        EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0) << c.Name;
    }
}

// Every record carries the same time, so time never moves past the window's end and cannot stop
// the read. It has to end after one turn of the ring.
TEST(Mercury230History, ReadOfDuplicateTimesEndsAfterOneRing)
{
    THistoryRig rig;
    // 255 bytes hold 17 records of 15 bytes, which keeps the number of requests for a whole ring
    // small.
    rig.Device->SetMaxInSize(255);
    TProfileMeter meter;
    meter.Pointer = 0;
    meter.Overflow = true;
    Configure(rig.Meter, meter);
    for (uint32_t k = 0; k < 4096; ++k)
        rig.Meter.SetRecord(k, Record(At(12, 0), 1000));
    THistoryOperation operation;
    operation.AddValuesSet(1, rig.HistoryTag("EP+"));
    operation.SetStartTime(At(11, 45));
    operation.SetEndTime(At(12, 15));
    ASSERT_TRUE(rig.Read(operation));
    // Samples with equal times collapse into one.
    EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 1);
    // 4096 / 17 is 240 in whole numbers, so the bound is 242 requests.
    EXPECT_LE(rig.ProfileRequests().size(), 4096u / 17 + 2);
}

TEST(Mercury230History, LargeMemoryAddressesAboveFFFFh)
{
    THistoryRig rig;
    TProfileMeter meter;
    meter.Pointer = 0x0020;
    meter.LargeMemory = true;
    Configure(rig.Meter, meter);
    // Old firmware with bit 4 of D2: pointer 10020h, record 4098.
    rig.Meter.SetRegister({0x08, 0x13}, {0x00, 0x20, 0x11, Bcd(12), Bcd(0), Bcd(31), Bcd(12), Bcd(23), 30});
    rig.Meter.SetRecord(4098, Record(At(12, 0), 1000));
    THistoryOperation operation;
    operation.AddValuesSet(1, rig.HistoryTag("EP+"));
    operation.SetStartTime(At(11, 45));
    operation.SetEndTime(At(12, 15));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_EQ(rig.Device->MaxRowsCount(), 8192u);
    // Address bit 16 appears as 80h in the third byte, turning 03h into 83h, and the low 16 bits
    // stay 0020h.
    EXPECT_EQ(rig.ProfileRequests().front(), RTUFrame({1, 0x06, 0x83, 0x00, 0x20, 15}));
    EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 1);
}

TEST(Mercury230History, CancelledAndLostReadsEnd)
{
    {
        // Cancelled after a first chunk gave samples: the read leaves the
        // queue without them.
        THistoryRig rig;
        rig.Device->SetMaxInSize(30);
        TProfileMeter meter;
        // Record 40 is the last one and nothing has wrapped, so a read over the last 20 hours
        // starts at record 0.
        meter.Pointer = 40 * 16;
        meter.Overflow = false;
        Configure(rig.Meter, meter);
        for (int k = 0; k <= 40; ++k)
            rig.Meter.SetRecord(static_cast<uint32_t>(k), Record(At(12, 0) - (40 - k) * 30 / 1440.0, 1000));
        std::atomic<bool> cancel{false};
        // At 30 bytes a chunk holds two records, so the second chunk starts at record 2, address
        // 0020h.
        const TBytes second = RTUFrame({1, 0x06, 0x03, 0x00, 0x20, 30});
        // Runs when the meter receives a request, hence on the polling thread; that is why the
        // flag is atomic. Setting it at the second chunk guarantees that the first has already
        // been answered.
        rig.Meter.SetOnRequest([&](const TBytes& request) {
            if (request == second)
                cancel.store(true);
        });
        THistoryOperation operation;
        operation.SetCancelFlag(&cancel);
        operation.AddValuesSet(1, rig.HistoryTag("EP+"));
        operation.SetStartTime(At(12, 0) - 40 * 30 / 1440.0);
        operation.SetEndTime(At(12, 0));
        // A cancelled read must still become Ready, otherwise the requester would wait until its
        // time limit.
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0);
        EXPECT_EQ(rig.Device->HistOperation(), choNone);
        // All 41 records would need 21 requests at two per chunk.
        EXPECT_LT(rig.ProfileRequests().size(), 5u) << "the read went no further";
    }
    {
        THistoryRig rig;
        Configure(rig.Meter, {});
        THistoryOperation operation;
        operation.AddValuesSet(1, rig.HistoryTag("EP+"));
        operation.SetEndTime(At(12, 0));
        operation.SetCount(100);
        // 100 back from record 2 wraps to record 3998 at F9E0h, so F9F0h is the request after the
        // first.
        rig.Line->LoseLineOn(RTUFrame({1, 0x06, 0x03, 0xF9, 0xF0, 15})); // the second chunk
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_FALSE(operation.Success());
        EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0);
    }
    {
        // Lost after a first chunk gave samples: none of them is delivered.
        THistoryRig rig;
        rig.Device->SetMaxInSize(30);
        TProfileMeter meter;
        meter.Pointer = 40 * 16;
        meter.Overflow = false;
        Configure(rig.Meter, meter);
        for (int k = 0; k <= 40; ++k)
            rig.Meter.SetRecord(static_cast<uint32_t>(k), Record(At(12, 0) - (40 - k) * 30 / 1440.0, 1000));
        THistoryOperation operation;
        operation.AddValuesSet(1, rig.HistoryTag("EP+"));
        operation.SetStartTime(At(12, 0) - 40 * 30 / 1440.0);
        operation.SetEndTime(At(12, 0));
        rig.Line->LoseLineOn(RTUFrame({1, 0x06, 0x03, 0x00, 0x20, 30})); // the second chunk
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_FALSE(operation.Success());
        EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0);
    }
    {
        THistoryRig rig;
        Configure(rig.Meter, {});
        THistoryOperation operation;
        operation.AddValuesSet(1, rig.HistoryTag("EP+"));
        operation.SetEndTime(At(12, 0));
        operation.SetCount(100);
        // Here the line stays up and only the meter stops answering, so the read has to fail
        // through its timeouts instead of through the loss of the line.
        rig.Meter.SetSilentOn(RTUFrame({1, 0x06, 0x03, 0xF9, 0xF0, 15}));
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_FALSE(operation.Success()) << "the meter fell silent mid-read";
    }
}

} // namespace
} // namespace quarn::test
