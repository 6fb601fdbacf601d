// A step of a block-by-block meter that fails with a write under way, over
// the Mercury 200 and the SANEXT counter: the client hears E_FAIL at once,
// the write never goes out after the device's rest, the next one does.
#include "drivers/electricity/Mercury200Models.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "tests/drivers/electricity/Mercury20xRig.h"
#include "tests/drivers/field/PulsarRig.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/DeviceElement.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/SimulatorLine.h"
#include "tests/support/TagByName.h"

#include <utility>

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TBytes;

// A meter whose write step fails once when told, as an error that escapes
// a driver's step does.
template <class TMeter>
class TFailingWrite : public TMeter {
public:
    bool FailWrite = false;

protected:
    void ProcessWrite() override
    {
        if (std::exchange(FailWrite, false))
            throw Exception("сбой шага записи");
        TMeter::ProcessWrite();
    }
};

// The hour of a Mercury 200: its clock block is written back whole.
struct TMercury200Hour {
    using TSimulator = test::TMercury20xSimulator;
    using TDevice = TFailingWrite<TMercury200>;
    static TSimulator MakeMeter() { return TSimulator{1}; }
    static std::string DeviceXml()
    {
        return "<device name=\"Meter\" channel=\"COM1\"><groups><group name=\"G\" parent=\"\"/></groups><tags>" +
               test::TagXml("T", 17, "Календарь.Часы") + "</tags></device>";
    }
    static constexpr int kPassesToRead = 3;
    static bool ReadIn(const TTag& tag) { return tag.Value().AsInteger() == 10; }
    static Variant Failed() { return Variant(23); }
    static Variant Next() { return Variant(22); }
    static size_t WritesSent(const TSimulator& meter) { return meter.CountRequests(0x02); }
    // The hour the meter holds.
    static uint8_t Stored(const TSimulator& meter) { return meter.Data(0x21)[1]; }
    static uint8_t StoredBefore() { return 0x10; }
    static uint8_t StoredNext() { return 0x22; }
};

// The date and time of a SANEXT counter: the clock is sent whole.
struct TSanextClock {
    using TSimulator = test::TPulsarSimulator;
    using TDevice = TFailingWrite<TSanextMonoRM>;
    static TSimulator MakeMeter() { return TSimulator(12345678, 4); }
    static std::string DeviceXml()
    {
        return "<device name=\"Counter\" channel=\"COM1\" id=\"12345678\"><groups><group name=\"G\" "
               "parent=\"\"/></groups><tags>" +
               test::PulsarTagXml("T", 7, "Системное время.Дата и время") + "</tags></device>";
    }
    static constexpr int kPassesToRead = 4;
    static bool ReadIn(const TTag& tag) { return !tag.Value().IsNull(); }
    static Variant Failed() { return Variant::FromDateTime(EncodeDateTime({2027, 2, 28, 1, 2, 3, 0})); }
    static Variant Next() { return Variant::FromDateTime(EncodeDateTime({2028, 3, 1, 4, 5, 6, 0})); }
    static size_t WritesSent(const TSimulator& counter) { return counter.CountRequests(5); }
    static TBytes Stored(const TSimulator& counter) { return counter.Clock(); }
    static TBytes StoredBefore() { return {26, 12, 15, 10, 20, 30}; }
    static TBytes StoredNext() { return {28, 3, 1, 4, 5, 6}; }
};

template <class TKind>
class FailedWriteStepTest : public testing::Test {};

using TKinds = testing::Types<TMercury200Hour, TSanextClock>;
TYPED_TEST_SUITE(FailedWriteStepTest, TKinds);

// The write under way when a step fails ends with E_FAIL and never goes out
// after the device's rest; the next write is taken as usual.
TYPED_TEST(FailedWriteStepTest, AFailedStepDropsTheWriteUnderWay)
{
    using TKind = TypeParam;
    test::TAppLogCapture log;
    auto meter = TKind::MakeMeter();
    test::TEngineFixture engine;
    auto* line = new test::TSimulatorLine<typename TKind::TSimulator>(meter);
    line->SetName("COM1");
    engine.Configuration().Channels().Add(line);
    auto& device = test::LoadDeviceElementAs<typename TKind::TDevice>(engine.Configuration(), TKind::DeviceXml());
    TTag& tag = test::TagByName(device.Tags(), "T");
    engine.Start();
    engine.Passes(TKind::kPassesToRead);
    ASSERT_TRUE(TKind::ReadIn(tag));

    const auto failed = engine.WriteThroughFailedStep(tag, TKind::Failed(), [&] { device.FailWrite = true; });
    EXPECT_TRUE(failed.EndedAtOnce);
    EXPECT_EQ(failed.Task->GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(log.Count("сбой шага записи"), 1u);
    EXPECT_EQ(TKind::WritesSent(meter), 0u) << "a write its client was told failed";
    EXPECT_EQ(TKind::Stored(meter), TKind::StoredBefore());

    const auto next = engine.Write(tag, TKind::Next());
    ASSERT_TRUE(engine.RunUntil([&] { return next->Ready(); }, 2000));
    EXPECT_EQ(next->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(TKind::Stored(meter), TKind::StoredNext());
}

} // namespace

} // namespace quarn
