// Power-profile history reads of SET-family meters, handed to the device from
// another thread as the HDA server does: queued under the device lock, waited
// for through Ready. The simulated meter keeps hour blocks (a header row and
// one row per integration period) in its profile memory.
#include "engine/TagQuality.h"
#include "tests/drivers/electricity/SetFamilyRig.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

namespace quarn::test {
namespace {

constexpr uint8_t kArray1 = 0x03;
constexpr uint8_t kArray2 = 0x08;
constexpr uint8_t kArray3 = 0x09;
constexpr uint32_t kHour30 = 24; // bytes of an hour block with Ti 30: header and two slices

uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

TDateTime At(int hour, int minute, int day = 10) { return EncodeDateTime({2024, 3, day, hour, minute, 0, 0}); }

int64_t Ms(TDateTime time) { return std::llround(time * kMsPerDay); }

// A header row as the meter writes it: hour, day, month, year - 2000 in BCD,
// two unused bytes, the 8-bit sum of bytes 0..5, one unused byte.
TBytes Header(TDateTime hour, int sumError = 0)
{
    const TDateTimeParts p = DecodeDateTime(hour);
    TBytes row{Bcd(p.Hour), Bcd(p.Day), Bcd(p.Month), Bcd(p.Year - 2000), 0x11, 0x22, 0, 0};
    int sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += row[i];
    row[6] = static_cast<uint8_t>(sum + sumError);
    return row;
}

TBytes Slice(uint16_t w0, uint16_t w2 = 0, uint16_t w4 = 0, uint16_t w6 = 0)
{
    TBytes row;
    for (uint16_t word : {w0, w2, w4, w6}) {
        row.push_back(static_cast<uint8_t>(word >> 8));
        row.push_back(static_cast<uint8_t>(word));
    }
    return row;
}

// The pointer answer 08h 04h: slice start minute, hour, day, month, year in
// BCD (bit 7 of the first byte the wrap flag), then the row address.
TBytes PointerAnswer(TDateTime slice, uint16_t pointer, bool overflow)
{
    const TDateTimeParts p = DecodeDateTime(slice);
    return {static_cast<uint8_t>(Bcd(p.Minute) | (overflow ? 0x80 : 0)),
            Bcd(p.Hour),
            Bcd(p.Day),
            Bcd(p.Month),
            Bcd(p.Year - 2000),
            static_cast<uint8_t>(pointer >> 8),
            static_cast<uint8_t>(pointer)};
}

template <TDeviceType Type>
struct TProfileRig : TSetFamilyRig<Type> {
    using Base = TSetFamilyRig<Type>;

    TProfileRig()
    {
        this->Meter.SetRegister({0x08, 0x12}, {0x00, 0x04, 0x00}); // 500 imp/kWh
        this->Meter.SetRegister({0x08, 0x02}, {0x00, 0x02, 0x00, 0x03, 0, 0, 0, 0, 0, 0}); // Kn 2, Ki 3
        for (uint8_t array = 0; array < 3; ++array)
            SetTi(array, 30);
    }

    void SetTi(uint8_t array, uint8_t ti) { this->Meter.SetRegister({0x08, 0x06, array}, {0x00, ti}); }
    void SetPointer(uint8_t array, TDateTime slice, uint16_t pointer, bool overflow = false)
    {
        this->Meter.SetRegister({0x08, 0x04, array}, PointerAnswer(slice, pointer, overflow));
    }
    // One hour block: its header and the slice rows given.
    void WriteHour(uint8_t memory, uint32_t address, TDateTime hour, const std::vector<TBytes>& slices,
                   int sumError = 0)
    {
        this->Meter.WriteProfileRow(memory, address, Header(hour, sumError));
        for (size_t i = 0; i < slices.size(); ++i)
            this->Meter.WriteProfileRow(memory, address + 8 * static_cast<uint32_t>(i + 1), slices[i]);
    }

    THistoryTag* Tag(const std::string& group, const std::string& name)
    {
        for (int i = 0; i < this->Device->HistoryTags().Count(); ++i) {
            TTag* tag = this->Device->HistoryTags().GetItem(i);
            if (tag->Name() == name && tag->Group() && tag->Group()->Name() == group)
                return static_cast<THistoryTag*>(tag);
        }
        throw std::runtime_error("no history tag " + group + "." + name);
    }

    // The engine runs on a thread of its own; this thread plays the HDA
    // server. Returns whether the read became Ready in time.
    bool Read(THistoryOperation& operation, const std::function<void()>& whileWaiting = {})
    {
        if (!this->Engine.Running())
            this->Engine.Start();
        if (!this->RunUntil([&] { return this->Device->Connected(); }))
            return false;
        std::atomic<bool> stop{false};
        std::thread polling([&] {
            while (!stop.load()) {
                this->Engine.Pass();
                this->Engine.Advance(10);
            }
        });
        this->Device->AddHistoryOperation(&operation);
        if (whileWaiting)
            whileWaiting();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!operation.Ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.store(true);
        polling.join();
        return operation.Ready();
    }

    // The 06h requests: memory, address, byte count.
    std::vector<TBytes> ProfileRequests()
    {
        std::vector<TBytes> found;
        for (const TBytes& request : this->Meter.Requests())
            if (!request.empty() && request[0] == 0x06)
                found.push_back(request);
        return found;
    }
};

struct TSample {
    int64_t Stamp;
    Variant Value;
};

std::vector<TSample> Samples(const THistoryOperation& operation, const THistoryTag* tag)
{
    std::vector<TSample> samples;
    const THistoryValuesSet* set = operation.GetValuesSetByTag(tag);
    for (int i = 0; set && i < set->ValuesCount(); ++i)
        samples.push_back({Ms(set->GetValue(i)->TimeStamp), set->GetValue(i)->Value});
    return samples;
}

std::vector<int64_t> Stamps(const THistoryOperation& operation, const THistoryTag* tag)
{
    std::vector<int64_t> stamps;
    for (const TSample& sample : Samples(operation, tag))
        stamps.push_back(sample.Stamp);
    return stamps;
}

// The stamps of the samples that are gaps (Null, quality 40h); every other
// sample must be a good value.
std::vector<int64_t> Gaps(const THistoryOperation& operation, const THistoryTag* tag)
{
    std::vector<int64_t> gaps;
    const THistoryValuesSet* set = operation.GetValuesSetByTag(tag);
    for (int i = 0; set && i < set->ValuesCount(); ++i) {
        const THistoryValue& sample = *set->GetValue(i);
        if (sample.Value.IsNull() && sample.Quality == OPC_QUALITY_UNCERTAIN)
            gaps.push_back(Ms(sample.TimeStamp));
        else
            EXPECT_EQ(sample.Quality, OPC_QUALITY_GOOD) << Ms(sample.TimeStamp);
    }
    return gaps;
}

std::vector<int64_t> MsOf(std::initializer_list<TDateTime> times)
{
    std::vector<int64_t> result;
    for (TDateTime time : times)
        result.push_back(Ms(time));
    return result;
}

using TMeter35 = TProfileRig<dtSet4TM03M>;

// Three hours in array 1 from address 0, the current slice 12:30 (pointer at
// its row, 48 + 16).
void ThreeHours(TMeter35& rig, uint8_t memory = kArray1, uint8_t array = 0)
{
    rig.WriteHour(memory, 0, At(10, 0), {Slice(1000, 10, 20, 30), Slice(0x8123, 11, 21, 31)});
    rig.WriteHour(memory, kHour30, At(11, 0), {Slice(2000), Slice(3000)});
    rig.WriteHour(memory, 2 * kHour30, At(12, 0), {Slice(4000), Slice(5000)});
    rig.SetPointer(array, At(12, 30), 2 * kHour30 + 16);
}

TEST(SetFamilyProfile, GroupsAndTagsByModel)
{
    const auto arrays = [](TDeviceType type) {
        std::unique_ptr<TSetCounter> device = CreateSetCounter(type);
        std::vector<std::string> names;
        for (int i = 0; i < device->Groups().Count(); ++i)
            if (dynamic_cast<THistoryGroup*>(device->Groups().GetItem(i)))
                names.push_back(device->Groups().GetItem(i)->FullName());
        return std::make_pair(names, device->HistoryTags().Count());
    };
    EXPECT_EQ(arrays(dtSet4TM03M).first,
              (std::vector<std::string>{"Профили мощностей", "Профили мощностей.Массив 1", "Профили мощностей.Массив 2",
                                        "Профили мощностей.Массив 3"}));
    EXPECT_EQ(arrays(dtSet4TM03M).second, 27);
    EXPECT_EQ(arrays(dtPSCh405MN).second, 18);
    EXPECT_TRUE(arrays(dtSeb1TM01).first.empty());
    EXPECT_EQ(arrays(dtSeb1TM01).second, 0);
    EXPECT_EQ(arrays(dtSeb1TM02D).first,
              (std::vector<std::string>{"Профили мощностей", "Профили мощностей.Массив 1"}));

    struct TTagCase {
        TDeviceType Type;
        std::string Name;
        std::string Description;
        VARTYPE Type2;
        uint8_t Index;
        bool Energy;
    };
    const TTagCase cases[] = {
        {dtSet4TM03M, "Q+", "Рективная мощность прямого направления", VT_R8, 4, false},
        {dtSet4TM03M, "EP-", "Активная обратная энергия", VT_R8, 2, true},
        {dtSet4TM03M, "Valid", "Достоверный срез", VT_BOOL, 0, false},
        {dtSeb1TM02, "T", "Температура", VT_I2, 6, false},
        {dtSeb1TM02, "EP+", "Активная прямая энергия", VT_R8, 0, true},
        {dtSeb1TM02D, "EP+", "Активная прямая энер,гия", VT_R8, 0, true},
        {dtSeb1TM02M, "EQ+", "Рективная прямая энергия", VT_R8, 4, true},
        {dtSeb1TM02M, "U", "Напряжение", VT_R8, 2, false},
    };
    for (const TTagCase& c : cases) {
        std::unique_ptr<TSetCounter> device = CreateSetCounter(c.Type);
        const TMercuryHistoryTag* found = nullptr;
        for (int i = 0; i < device->HistoryTags().Count(); ++i)
            if (device->HistoryTags().GetItem(i)->Name() == c.Name)
                found = static_cast<const TMercuryHistoryTag*>(device->HistoryTags().GetItem(i));
        ASSERT_NE(found, nullptr) << c.Name;
        EXPECT_EQ(found->Description(), c.Description) << c.Name;
        EXPECT_EQ(found->vType(), c.Type2) << c.Name;
        EXPECT_EQ(found->Index(), c.Index) << c.Name;
        EXPECT_EQ(found->Energy(), c.Energy) << c.Name;
    }
}

TEST(SetFamilyProfile, HistoryGroupsAreRebuiltAfterCopyAndLoad)
{
    std::unique_ptr<TSetCounter> source = CreateSetCounter(dtSet4TM03M);
    std::unique_ptr<TSetCounter> copy = CreateSetCounter(dtSet4TM03M);
    copy->Assign(*source);
    EXPECT_EQ(copy->HistoryTags().Count(), 27);
    pugi::xml_document document;
    TXmlNode node = document.append_child("device");
    source->SaveSettings(node);
    copy->LoadSettings(node);
    EXPECT_EQ(copy->HistoryTags().Count(), 27);
    EXPECT_GE(copy->Groups().FindGroupByFullName("Профили мощностей.Массив 3"), 0);
}

TEST(SetFamilyProfile, SlicesOfAWindowWithTheirFormulas)
{
    TMeter35 rig;
    ThreeHours(rig);
    THistoryOperation operation;
    THistoryTag* power = rig.Tag("Массив 1", "P+");
    THistoryTag* energy = rig.Tag("Массив 1", "EP+");
    THistoryTag* valid = rig.Tag("Массив 1", "Valid");
    THistoryTag* reverse = rig.Tag("Массив 1", "P-");
    for (THistoryTag* tag : {power, energy, valid, reverse})
        operation.AddValuesSet(0, tag);
    operation.SetStartTime(At(10, 0));
    operation.SetEndTime(At(12, 15));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_TRUE(operation.Success());
    EXPECT_EQ(Stamps(operation, power), MsOf({At(10, 0), At(10, 30), At(11, 0), At(11, 30), At(12, 0)}));
    const std::vector<TSample> p = Samples(operation, power);
    const std::vector<TSample> e = Samples(operation, energy);
    const std::vector<TSample> v = Samples(operation, valid);
    ASSERT_EQ(p.size(), 5u);
    ASSERT_EQ(e.size(), 5u);
    // Power: W × 60 / (2 A Ti) × Kn × Ki; energy W / (2 A) × Kn × Ki.
    EXPECT_DOUBLE_EQ(p[0].Value.AsDouble(), 1000.0 * 60 / (2 * 500 * 30) * 6);
    EXPECT_DOUBLE_EQ(e[0].Value.AsDouble(), 1000.0 / 1000 * 6);
    EXPECT_DOUBLE_EQ(Samples(operation, reverse)[0].Value.AsDouble(), 10.0 * 60 / (2 * 500 * 30) * 6);
    // A flagged word: the slice is not valid and the flag is no part of the value.
    EXPECT_TRUE(v[0].Value.AsBoolean());
    EXPECT_FALSE(v[1].Value.AsBoolean());
    EXPECT_DOUBLE_EQ(e[1].Value.AsDouble(), 0x0123 / 1000.0 * 6);
    EXPECT_DOUBLE_EQ(e[4].Value.AsDouble(), 4000.0 / 1000 * 6);
    for (const TSample& sample : p)
        EXPECT_EQ(rig.Device->HistOperation(), choNone) << sample.Stamp;
}

TEST(SetFamilyProfile, ReversedWindowComesBackDescending)
{
    TMeter35 rig;
    ThreeHours(rig);
    THistoryOperation operation;
    THistoryTag* energy = rig.Tag("Массив 1", "EP+");
    operation.AddValuesSet(0, energy);
    operation.SetStartTime(At(12, 0));
    operation.SetEndTime(At(11, 0));
    operation.SetBound(true);
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_EQ(Stamps(operation, energy), MsOf({At(12, 0), At(11, 30), At(11, 0)}));
}

// Where a read starts, by the window table: start, end and count given or
// not, and a start older than the ring holds.
TEST(SetFamilyProfile, WindowTableRows)
{
    struct TCase {
        const char* Name;
        TDateTime Start, End;
        uint32_t Count;
        std::vector<int64_t> Stamps;
    };
    const TCase cases[] = {
        {"start and count", At(10, 30), 0, 3, MsOf({At(10, 30), At(11, 0), At(11, 30)})},
        {"end and count", 0, At(12, 0), 2, MsOf({At(11, 30), At(11, 0)})},
        {"start equals end", At(11, 30), At(11, 30), 0, MsOf({At(11, 30)})},
        {"start after the last slice", At(13, 0), At(14, 0), 0, {}},
        {"start older than the ring", EncodeDateTime({2023, 1, 1, 0, 0, 0, 0}), At(10, 30), 0,
         MsOf({At(10, 0), At(10, 30)})},
    };
    for (const TCase& c : cases) {
        TMeter35 rig;
        ThreeHours(rig);
        THistoryOperation operation;
        THistoryTag* power = rig.Tag("Массив 1", "P+");
        operation.AddValuesSet(0, power);
        operation.SetStartTime(c.Start);
        operation.SetEndTime(c.End);
        operation.SetCount(c.Count);
        operation.SetBound(true);
        ASSERT_TRUE(rig.Read(operation)) << c.Name;
        EXPECT_TRUE(operation.Success()) << c.Name;
        EXPECT_EQ(Stamps(operation, power), c.Stamps) << c.Name;
    }
}

TEST(SetFamilyProfile, AdviseReadRunsFromTheAdviseTimeToTheCurrentSlice)
{
    TMeter35 rig;
    ThreeHours(rig);
    THistoryOperation operation;
    THistoryTag* power = rig.Tag("Массив 1", "P+");
    operation.AddValuesSet(0, power);
    operation.GetItems(0)->SetAdwiseTime(At(11, 30));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_EQ(Stamps(operation, power), MsOf({At(11, 30), At(12, 0), At(12, 30)}));
    EXPECT_EQ(Ms(operation.GetItems(0)->AdwiseTime()), Ms(At(13, 0)));
}

// An advise kept for ten reports while the meter closes one more slice
// between reports: each report holds only the slices after the last one it
// was sent.
TEST(SetFamilyProfile, AnAdviseKeptForTenReportsSendsEachSliceOnce)
{
    TMeter35 rig;
    ThreeHours(rig);
    THistoryTag* power = rig.Tag("Массив 1", "P+");
    TDateTime from = At(11, 30);
    std::vector<int64_t> stamps;
    for (int report = 0; report < 10; ++report) {
        SCOPED_TRACE(report);
        THistoryOperation operation;
        operation.AddValuesSet(0, power);
        operation.GetItems(0)->SetAdwiseTime(from);
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_TRUE(operation.Success());
        const std::vector<int64_t> sent = Stamps(operation, power);
        ASSERT_EQ(sent.size(), report == 0 ? 3u : 1u);
        EXPECT_EQ(sent.front(), Ms(from)) << "goes on right after the last report";
        stamps.insert(stamps.end(), sent.begin(), sent.end());
        from = operation.GetItems(0)->AdwiseTime();
        EXPECT_EQ(Ms(from), sent.back() + Ms(At(0, 30)) - Ms(At(0, 0)));
        // The meter closes the next slice: a new hour block every second time.
        const int slice = 6 + report; // 10:00 is slice 0
        const TDateTime hour = At(10 + slice / 2, 0);
        const auto address = static_cast<uint16_t>(kHour30 * (slice / 2));
        if (slice % 2 == 0)
            rig.WriteHour(kArray1, address, hour, {Slice(static_cast<uint16_t>(100 * slice)), Slice(0)});
        rig.SetPointer(0, At(10 + slice / 2, 30 * (slice % 2)), static_cast<uint16_t>(address + 8 + 8 * (slice % 2)));
    }
    ASSERT_EQ(stamps.size(), 12u);
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i], Ms(At(11, 30)) + static_cast<int64_t>(i) * (Ms(At(0, 30)) - Ms(At(0, 0)))) << i;
}

// The first address: the current hour's header lies (minute div Ti + 1) rows
// before the pointer; a wrapped ring adds (RingHours + 1) hour blocks.
TEST(SetFamilyProfile, StartAddressAndWrap)
{
    {
        // 10:47 with Ti 30 and pointer 1000: the header of 10:00 is at 984.
        TMeter35 rig;
        rig.WriteHour(kArray1, 984, At(10, 0), {Slice(1), Slice(2)});
        rig.SetPointer(0, At(10, 47), 1000);
        THistoryOperation operation;
        operation.AddValuesSet(0, rig.Tag("Массив 1", "P+"));
        operation.SetStartTime(At(10, 0));
        operation.SetEndTime(At(10, 59));
        ASSERT_TRUE(rig.Read(operation));
        ASSERT_FALSE(rig.ProfileRequests().empty());
        EXPECT_EQ(rig.ProfileRequests()[0], (TBytes{0x06, kArray1, 984 >> 8, 984 & 0xFF, 88}));
        EXPECT_EQ(Stamps(operation, rig.Tag("Массив 1", "P+")), MsOf({At(10, 0), At(10, 30)}));
    }
    {
        // Not wrapped: an address below 0 becomes 0.
        TMeter35 rig;
        ThreeHours(rig);
        THistoryOperation operation;
        operation.AddValuesSet(0, rig.Tag("Массив 1", "P+"));
        operation.SetStartTime(At(5, 0));
        operation.SetEndTime(At(10, 0));
        operation.SetBound(true);
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_EQ(rig.ProfileRequests()[0], (TBytes{0x06, kArray1, 0, 0, 88}));
        EXPECT_EQ(Stamps(operation, rig.Tag("Массив 1", "P+")), MsOf({At(10, 0)}));
    }
    {
        // Wrapped: 8192 rows with Ti 30 hold 2730 whole hours (65520 bytes).
        // The current hour (12:00) at 24, 11:00 at 0; three hours back is
        // 24 - 72 + 2730 × 24 = 65472, where the meter wrote 9:00 before
        // it wrapped.
        TMeter35 rig;
        rig.WriteHour(kArray1, 65448, At(8, 0), {Slice(800), Slice(830)});
        rig.WriteHour(kArray1, 65472, At(9, 0), {Slice(900), Slice(930)});
        rig.WriteHour(kArray1, 65496, At(10, 0), {Slice(1000), Slice(1030)});
        rig.WriteHour(kArray1, 0, At(11, 0), {Slice(1100), Slice(1130)});
        rig.WriteHour(kArray1, 24, At(12, 0), {Slice(1200)});
        rig.SetPointer(0, At(12, 0), 32, true);
        THistoryOperation operation;
        THistoryTag* energy = rig.Tag("Массив 1", "EP+");
        operation.AddValuesSet(0, energy);
        operation.SetStartTime(At(9, 0));
        operation.SetEndTime(At(12, 0));
        operation.SetBound(true);
        ASSERT_TRUE(rig.Read(operation));
        EXPECT_TRUE(rig.Device->EnergyOverflow(0));
        const std::vector<TBytes> requests = rig.ProfileRequests();
        ASSERT_GE(requests.size(), 2u);
        // The ring's end is read up to its last whole hour, then from 0.
        EXPECT_EQ(requests[0], (TBytes{0x06, kArray1, 65472 >> 8, 65472 & 0xFF, 48}));
        EXPECT_EQ(requests[1], (TBytes{0x06, kArray1, 0, 0, 88}));
        EXPECT_EQ(Stamps(operation, energy),
                  MsOf({At(9, 0), At(9, 30), At(10, 0), At(10, 30), At(11, 0), At(11, 30), At(12, 0)}));
        const std::vector<TSample> e = Samples(operation, energy);
        ASSERT_EQ(e.size(), 7u);
        EXPECT_DOUBLE_EQ(e[4].Value.AsDouble(), 1100.0 / 1000 * 6);
    }
    {
        // Wrapped, and the start more hours back than the ring holds: the
        // read begins at the oldest whole hour, the one after the current.
        TMeter35 rig;
        rig.WriteHour(kArray1, 48, At(9, 0, 9), {Slice(900), Slice(930)});
        rig.WriteHour(kArray1, 0, At(11, 0), {Slice(1100), Slice(1130)});
        rig.WriteHour(kArray1, 24, At(12, 0), {Slice(1200)});
        rig.SetPointer(0, At(12, 0), 32, true);
        THistoryOperation operation;
        THistoryTag* energy = rig.Tag("Массив 1", "EP+");
        operation.AddValuesSet(0, energy);
        operation.SetStartTime(EncodeDateTime({2023, 1, 1, 0, 0, 0, 0}));
        operation.SetEndTime(At(11, 0));
        operation.SetBound(true);
        ASSERT_TRUE(rig.Read(operation));
        ASSERT_FALSE(rig.ProfileRequests().empty());
        EXPECT_EQ(rig.ProfileRequests()[0], (TBytes{0x06, kArray1, 0, 48, 88}));
        // From the first hour read on, every slice the ring's empty rows
        // did not deliver is a gap; nothing before that hour is.
        std::vector<int64_t> every;
        for (int64_t stamp = Ms(At(9, 0, 9)); stamp <= Ms(At(11, 0)); stamp += 30 * 60000)
            every.push_back(stamp);
        EXPECT_EQ(Stamps(operation, energy), every);
        std::vector<int64_t> gaps(every.begin() + 2, every.end() - 1);
        EXPECT_EQ(Gaps(operation, energy), gaps) << "the values of 9:00, 9:30 and 11:00 were read";
    }
}

// Hour blocks by integration time: (60 div Ti + 1) rows.
TEST(SetFamilyProfile, HourBlocksByIntegrationTime)
{
    struct TCase {
        uint8_t Ti;
        uint16_t HourBytes;
    };
    for (const TCase c : {TCase{60, 16}, TCase{30, 24}, TCase{15, 40}, TCase{1, 488}}) {
        TMeter35 rig;
        rig.SetTi(0, c.Ti);
        const int slices = 60 / c.Ti;
        std::vector<TBytes> rows(static_cast<size_t>(slices), Slice(100));
        rig.WriteHour(kArray1, 0, At(10, 0), rows);
        rig.WriteHour(kArray1, c.HourBytes, At(11, 0), rows);
        rig.SetPointer(0, At(11, 0), static_cast<uint16_t>(c.HourBytes + 8));
        THistoryOperation operation;
        THistoryTag* power = rig.Tag("Массив 1", "P+");
        operation.AddValuesSet(0, power);
        operation.SetStartTime(At(10, 0));
        operation.SetEndTime(At(11, 0));
        operation.SetBound(true);
        ASSERT_TRUE(rig.Read(operation)) << int(c.Ti);
        const std::vector<int64_t> stamps = Stamps(operation, power);
        ASSERT_EQ(stamps.size(), static_cast<size_t>(slices + 1)) << int(c.Ti);
        EXPECT_EQ(stamps.back(), Ms(At(11, 0))) << int(c.Ti);
        EXPECT_EQ(stamps[1] - stamps[0], int64_t{c.Ti} * 60000) << int(c.Ti);
        for (const TBytes& request : rig.ProfileRequests())
            EXPECT_EQ(request[4] % 8, 0) << int(c.Ti); // whole rows only
    }
}

TEST(SetFamilyProfile, InvalidHeadersAreLoggedAndTheirHourSkipped)
{
    TAppLogCapture log;
    TMeter35 rig;
    ThreeHours(rig);
    rig.WriteHour(kArray1, kHour30, At(11, 0), {Slice(2000), Slice(3000)}, 1); // bad sum
    THistoryOperation operation;
    THistoryTag* power = rig.Tag("Массив 1", "P+");
    operation.AddValuesSet(0, power);
    operation.SetStartTime(At(10, 0));
    operation.SetEndTime(At(12, 15));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_EQ(Stamps(operation, power), MsOf({At(10, 0), At(10, 30), At(11, 0), At(11, 30), At(12, 0)}));
    EXPECT_EQ(Gaps(operation, power), MsOf({At(11, 0), At(11, 30)})) << "the skipped hour is a gap";
    rig.Engine.Stop();
    EXPECT_EQ(log.Count("Несовпала контрольная сумма в заголовке архивной записи"), 1u);
}

// A ring whose headers are all zero or bad ends once its used bytes are read,
// with success and every slice asked for a gap, instead of going round for ever.
TEST(SetFamilyProfile, RingWithoutAValidHeaderEnds)
{
    TMeter35 rig;
    rig.Device->SetMaxInSize(255);
    rig.Meter.SetProfileMemory(kArray1, TBytes(8192 * 8, 0));
    rig.SetTi(0, 60);
    rig.SetPointer(0, At(12, 0), 8);
    THistoryOperation operation;
    operation.AddValuesSet(0, rig.Tag("Массив 1", "P+"));
    operation.SetStartTime(At(10, 0));
    operation.SetEndTime(At(12, 0));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_TRUE(operation.Success());
    EXPECT_EQ(Gaps(operation, rig.Tag("Массив 1", "P+")), MsOf({At(10, 0), At(11, 0)})) << "the end bound left out";
    EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 2);
    size_t bytes = 0;
    for (const TBytes& request : rig.ProfileRequests())
        bytes += request[4];
    EXPECT_GE(bytes, 65536u);
    EXPECT_LT(bytes, 65536u + 255u);
}

// The meter's clock was set back two hours at 23:59, so hours 22 and 23
// were written twice. Reading 21:00-01:00 starts three hour blocks back
// from the current one, at the first 23:00, and the next header (22:00)
// leads back in time, which ends the read. The slices the meter holds but
// the read did not reach come back as gaps: Null with quality 40h.
TEST(SetFamilyProfile, AClockSetBackLeavesNoHiddenGap)
{
    TMeter35 rig;
    const int day = 10;
    rig.WriteHour(kArray1, 0, At(21, 0, day), {Slice(2100), Slice(2130)});
    rig.WriteHour(kArray1, kHour30, At(22, 0, day), {Slice(2200), Slice(2230)});
    rig.WriteHour(kArray1, 2 * kHour30, At(23, 0, day), {Slice(2300), Slice(2330)});
    rig.WriteHour(kArray1, 3 * kHour30, At(22, 0, day), {Slice(2201), Slice(2231)});
    rig.WriteHour(kArray1, 4 * kHour30, At(23, 0, day), {Slice(2301), Slice(2331)});
    rig.WriteHour(kArray1, 5 * kHour30, At(0, 0, day + 1), {Slice(1), Slice(31)});
    rig.SetPointer(0, At(0, 30, day + 1), 5 * kHour30 + 16);
    THistoryOperation operation;
    THistoryTag* energy = rig.Tag("Массив 1", "EP+");
    THistoryTag* valid = rig.Tag("Массив 1", "Valid");
    operation.AddValuesSet(0, energy);
    operation.AddValuesSet(1, valid);
    operation.SetStartTime(At(21, 0, day));
    operation.SetEndTime(At(1, 0, day + 1));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_TRUE(operation.Success());
    const std::vector<int64_t> every = MsOf({At(21, 0, day), At(21, 30, day), At(22, 0, day), At(22, 30, day),
                                             At(23, 0, day), At(23, 30, day), At(0, 0, day + 1), At(0, 30, day + 1)});
    for (const THistoryTag* tag : {energy, valid}) {
        ASSERT_EQ(Stamps(operation, tag), every) << tag->Name() << ": every slice up to the current one";
        const THistoryValuesSet* set = operation.GetValuesSetByTag(tag);
        for (int i = 0; i < set->ValuesCount(); ++i) {
            const bool read = i == 4 || i == 5; // the first 23:00 block
            EXPECT_EQ(set->GetValue(i)->Quality, read ? OPC_QUALITY_GOOD : OPC_QUALITY_UNCERTAIN) << i;
            EXPECT_EQ(set->GetValue(i)->Value.IsNull(), !read) << i;
        }
    }
    EXPECT_DOUBLE_EQ(Samples(operation, energy)[4].Value.AsDouble(), 2300.0 / 1000 * 6);
    EXPECT_DOUBLE_EQ(Samples(operation, energy)[5].Value.AsDouble(), 2330.0 / 1000 * 6);
}

TEST(SetFamilyProfile, EachArrayReadsItsOwnMemory)
{
    TMeter35 rig;
    ThreeHours(rig, kArray2, 1);
    rig.WriteHour(kArray3, 0, At(12, 0), {Slice(777)});
    rig.SetPointer(2, At(12, 0), 8);
    rig.SetTi(2, 30);
    THistoryOperation operation;
    THistoryTag* second = rig.Tag("Массив 2", "EP+");
    THistoryTag* third = rig.Tag("Массив 3", "EP+");
    operation.AddValuesSet(0, second);
    operation.AddValuesSet(1, third);
    operation.SetStartTime(At(12, 0));
    operation.SetEndTime(At(12, 0));
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_EQ(Stamps(operation, second), MsOf({At(12, 0)}));
    EXPECT_EQ(Stamps(operation, third), MsOf({At(12, 0)}));
    EXPECT_DOUBLE_EQ(Samples(operation, third)[0].Value.AsDouble(), 777.0 / 1000 * 6);
    bool sawSecond = false;
    bool sawThird = false;
    for (const TBytes& request : rig.ProfileRequests()) {
        sawSecond = sawSecond || request[1] == kArray2;
        sawThird = sawThird || request[1] == kArray3;
        EXPECT_NE(request[1], kArray1);
    }
    EXPECT_TRUE(sawSecond);
    EXPECT_TRUE(sawThird);
}

// What fails a read instead of leaving it waiting or dividing by zero.
TEST(SetFamilyProfile, ReadsThatFail)
{
    struct TCase {
        const char* Name;
        std::function<void(TMeter35&)> Spoil;
    };
    const TCase cases[] = {
        {"integration time 0", [](TMeter35& rig) { rig.SetTi(0, 0); }},
        {"constant unknown", [](TMeter35& rig) { rig.Meter.SetRegister({0x08, 0x12}, {0x00, 0x0F, 0x00}); }},
        {"slice start no date",
         [](TMeter35& rig) { rig.Meter.SetRegister({0x08, 0x04, 0x00}, {0x30, 0x12, 0x32, 0x13, 0x24, 0, 64}); }},
        {"pointer refused", [](TMeter35& rig) { rig.Meter.SetRegister({0x08, 0x04, 0x00}, {0x01}); }},
        {"chunk short", [](TMeter35& rig) { rig.Meter.SetProfileShortBy(8); }},
        {"line lost mid-read", [](TMeter35& rig) { rig.Meter.SetSilentFor(0x06); }},
    };
    for (const TCase& c : cases) {
        TMeter35 rig;
        ThreeHours(rig);
        c.Spoil(rig);
        THistoryOperation operation;
        operation.AddValuesSet(0, rig.Tag("Массив 1", "P+"));
        operation.SetStartTime(At(10, 0));
        operation.SetEndTime(At(12, 0));
        ASSERT_TRUE(rig.Read(operation)) << c.Name;
        EXPECT_FALSE(operation.Success()) << c.Name;
        EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0) << c.Name;
    }
}

TEST(SetFamilyProfile, CancelledReadIsDropped)
{
    TMeter35 rig;
    rig.Meter.SetProfileMemory(kArray1, TBytes(8192 * 8, 0)); // a long read: no valid header anywhere
    rig.SetPointer(0, At(12, 0), 8);
    std::atomic<bool> cancel{false};
    size_t atCancel = 0;
    THistoryOperation operation;
    operation.SetCancelFlag(&cancel);
    operation.AddValuesSet(0, rig.Tag("Массив 1", "P+"));
    operation.SetStartTime(At(10, 0));
    operation.SetEndTime(At(12, 0));
    ASSERT_TRUE(rig.Read(operation, [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rig.ProfileRequests().size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancel.store(true);
        atCancel = rig.ProfileRequests().size();
    }));
    EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0);
    // At most the request then in flight follows (the ring takes 745 chunks).
    EXPECT_LE(rig.ProfileRequests().size(), atCancel + 1);
    EXPECT_LT(atCancel, 745u);
    EXPECT_EQ(rig.Device->HistOperation(), choNone);
}

// SEB-1TM.02D: U and I are scaled by the ratios (1 on this model) and
// hundredths, T is the low byte as a signed number.
TEST(SetFamilyProfile, SebSliceWords)
{
    TProfileRig<dtSeb1TM02D> rig;
    rig.Meter.SetRegister({0x08, 0x06}, {0x00, 30});
    rig.Meter.SetRegister({0x08, 0x04}, PointerAnswer(At(10, 30), 16, false));
    rig.WriteHour(kArray1, 0, At(10, 0), {Slice(1000, 23012, 512, 0x12FB)});
    THistoryOperation operation;
    for (const char* name : {"P+", "U", "I", "T"})
        operation.AddValuesSet(0, rig.Tag("Массив 1", name));
    operation.SetStartTime(At(10, 0));
    operation.SetEndTime(At(10, 0));
    ASSERT_TRUE(rig.Read(operation));
    ASSERT_EQ(operation.GetItems(3)->ValuesCount(), 1);
    EXPECT_EQ(operation.GetItems(3)->GetValue(0)->Value.AsInteger(), -5);
    EXPECT_DOUBLE_EQ(operation.GetItems(1)->GetValue(0)->Value.AsDouble(), 230.12);
    EXPECT_DOUBLE_EQ(operation.GetItems(2)->GetValue(0)->Value.AsDouble(), 5.12);
    EXPECT_DOUBLE_EQ(operation.GetItems(0)->GetValue(0)->Value.AsDouble(), 1000.0 * 60 / (2 * 500 * 30));
}

// "maxinsize" is kept within 8..255: outside it a chunk would hold no row,
// or more bytes than its one-byte count can ask for.
TEST(SetFamilyProfile, MaxInSizeIsClamped)
{
    struct TCase {
        int Written;
        uint16_t Used;
    };
    for (const TCase c : {TCase{0, 8}, TCase{7, 8}, TCase{8, 8}, TCase{93, 93}, TCase{255, 255}, TCase{256, 255},
                          TCase{260, 255}, TCase{70000, 255}}) {
        std::unique_ptr<TSetCounter> device = CreateSetCounter(dtSet4TM03M);
        pugi::xml_document document;
        TXmlNode node = document.append_child("device");
        device->SaveSettings(node);
        node.attribute("maxinsize").set_value(c.Written);
        device->LoadSettings(node);
        EXPECT_EQ(device->MaxInSize(), c.Used) << c.Written;
        device->SetMaxInSize(static_cast<uint16_t>(std::min(c.Written, 0xFFFF)));
        EXPECT_EQ(device->MaxInSize(), c.Used) << c.Written;
    }
    // Chunks of one row still end a read.
    TMeter35 rig;
    ThreeHours(rig);
    rig.Device->SetMaxInSize(7);
    THistoryOperation operation;
    operation.AddValuesSet(0, rig.Tag("Массив 1", "P+"));
    operation.SetStartTime(At(11, 0));
    operation.SetEndTime(At(12, 0));
    operation.SetBound(true);
    ASSERT_TRUE(rig.Read(operation));
    EXPECT_EQ(Stamps(operation, rig.Tag("Массив 1", "P+")), MsOf({At(11, 0), At(11, 30), At(12, 0)}));
    for (const TBytes& request : rig.ProfileRequests())
        EXPECT_EQ(request[4], 8);
}

} // namespace
} // namespace quarn::test

namespace quarn::test {
namespace {

// Start, Stop and Start again on one model, with tags spread over its whole
// dictionary and a history read in flight at the Stop: nothing of the first
// run may be left bound or pending (the ASan build catches a block freed
// under a tag or a read).
template <TDeviceType Type>
void StartStopStart()
{
    TProfileRig<Type> rig;
    auto* group = new TGroup;
    group->SetName("G");
    rig.Device->Groups().Add(group);
    std::vector<TMercuryTag*> tags;
    const TMercuryCatalogue& catalogue = rig.Device->Catalogue();
    for (int i = 0; i < catalogue.ParamsCount(); i += 37) {
        auto* tag = new TMercuryTag;
        tag->SetName("T" + std::to_string(i));
        tag->SetGroup(group);
        tag->SetIntName(catalogue.GetParam(i)->FullName);
        tag->SetvType(catalogue.GetParam(i)->vType);
        rig.Device->AddTag(tag);
        tags.push_back(tag);
    }
    rig.Device->UpdateTagsNames();
    rig.WriteHour(kArray1, 0, At(10, 0), {Slice(1000), Slice(2000)});
    rig.SetPointer(0, At(10, 30), 16);
    // This model asks for its only array without a sub-parameter.
    rig.Meter.SetRegister({0x08, 0x06}, {0x00, 30});
    rig.Meter.SetRegister({0x08, 0x04}, PointerAnswer(At(10, 30), 16, false));
    const int model = Type;
    for (int run = 0; run < 2; ++run) {
        rig.Engine.Start();
        ASSERT_TRUE(rig.RunUntil([&] { return rig.Device->Connected(); })) << model << " run " << run;
        THistoryOperation operation;
        if (rig.Device->HistoryTags().Count() > 0) {
            operation.AddValuesSet(0, static_cast<THistoryTag*>(rig.Device->HistoryTags().GetItem(0)));
            operation.SetStartTime(At(10, 0));
            operation.SetEndTime(At(10, 30));
            rig.Device->AddHistoryOperation(&operation);
        }
        rig.RunUntil([] { return false; }, 5); // the read is under way
        rig.Engine.Stop();
        if (rig.Device->HistoryTags().Count() > 0)
            EXPECT_TRUE(operation.Ready()) << model;
        EXPECT_EQ(rig.Device->HistOperation(), choNone) << model;
        for (const TMercuryTag* tag : tags)
            EXPECT_EQ(tag->Block(), nullptr) << model << " " << tag->IntName();
    }
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Device->Connected(); })) << model;
    if (rig.Device->HistoryTags().Count() > 0) {
        THistoryOperation operation;
        operation.AddValuesSet(0, static_cast<THistoryTag*>(rig.Device->HistoryTags().GetItem(0)));
        operation.SetStartTime(At(10, 0));
        operation.SetEndTime(At(10, 0));
        ASSERT_TRUE(rig.Read(operation)) << model;
        EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 1) << model;
    }
}

TEST(SetFamilyProfile, StartStopStartOnEveryModel)
{
    StartStopStart<dtPSCh405>();
    StartStopStart<dtPSCh405M>();
    StartStopStart<dtPSCh405D>();
    StartStopStart<dtPSCh405MD>();
    StartStopStart<dtPSCh405MK>();
    StartStopStart<dtPSCh405MN>();
    StartStopStart<dtSet4TM01>();
    StartStopStart<dtSet4TM02>();
    StartStopStart<dtSet4TM03>();
    StartStopStart<dtSet4TM02M>();
    StartStopStart<dtSet4TM03M>();
    StartStopStart<dtSeb1TM01>();
    StartStopStart<dtSeb1TM02>();
    StartStopStart<dtSeb1TM02D>();
    StartStopStart<dtSeb1TM02M>();
    StartStopStart<dtSeb1TM03>();
}

// The auxiliary blocks are asked only while a read needs them; the run's
// blocks carry the names the device dialog shows.
TEST(SetFamilyProfile, AuxiliaryBlocksOnlyForAReadAndNamedRunBlocks)
{
    TMeter35 rig;
    ThreeHours(rig);
    rig.Engine.Start();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Device->Connected(); }));
    rig.RunUntil([] { return false; }, 50);
    const TBytes pointer{0x08, 0x04, 0x00};
    EXPECT_EQ(rig.CountRequests(pointer), 0u) << "no user tag needs the pointer";
    std::map<std::string, std::string> names;
    for (TBlock* block : rig.Device->ReadBlocks()) {
        const auto* meterBlock = static_cast<TMercuryBlock*>(block);
        char key[16];
        std::snprintf(key, sizeof key, "%02X %02X %04X", meterBlock->Cmd(), meterBlock->Param(), meterBlock->SubParam());
        names[key] = block->Name();
    }
    EXPECT_EQ(names["00 00 FFFF"], "Тест канала связи");
    EXPECT_EQ(names["01 00 FFFF"], "Открытие сессии");
    EXPECT_EQ(names["03 08 FFFF"], "Фиксация данных");
    EXPECT_EQ(names["03 0D FFFF"], "Коррекция времени");
    EXPECT_EQ(names["06 00 FFFF"], "Блок чтения архивов");
    EXPECT_EQ(names["08 02 FFFF"], "Коэффициенты трансформации");
    EXPECT_EQ(names["08 12 FFFF"], "Вариант исполнения счетчика");
    EXPECT_EQ(names["08 06 0001"], "Время интегрирования 2-го массива");
    EXPECT_EQ(names["08 04 0002"], "Указатель на 3 массив");

    THistoryOperation operation;
    operation.AddValuesSet(0, rig.Tag("Массив 1", "P+"));
    operation.SetStartTime(At(12, 0));
    operation.SetEndTime(At(12, 0));
    ASSERT_TRUE(rig.Read(operation));
    const size_t asked = rig.CountRequests(pointer);
    EXPECT_GE(asked, 1u);
    EXPECT_EQ(rig.CountRequests({0x08, 0x04, 0x01}), 0u) << "only the read's array";
    rig.RunUntil([] { return false; }, 50);
    EXPECT_EQ(rig.CountRequests(pointer), asked) << "disabled again after the read";
}

} // namespace
} // namespace quarn::test
