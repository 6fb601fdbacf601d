/*
 * Trims and sorts history samples for a client's request and carries the results of a client's
 * write back from the device thread. A history operation holds the times, count and bound flag,
 * and a values set reads them in ProcessBounds to cut its samples and set its quality. A write
 * task holds one result per tag, which counts as failed until the device fills it in; Ready is set
 * last and tells the requester that the results can be read. Both kinds of request can be given a
 * pointer to a cancel flag that the caller owns.
 */
#include "engine/HistoryOperation.h"
#include "engine/SimpleTag.h"
#include "engine/WriteTask.h"
#include "platform/opc/OpcConstants.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace quarn {

namespace {

// One fixed day for the stamps, so their order follows from hour and minute alone.
TDateTime At(int hour, int minute) { return EncodeDateTime({2024, 5, 1, hour, minute, 0, 0}); }

std::vector<TDateTime> Stamps(const THistoryValuesSet& set)
{
    std::vector<TDateTime> stamps;
    for (int i = 0; i < set.ValuesCount(); ++i)
        stamps.push_back(set.GetValue(i)->TimeStamp);
    return stamps;
}

// One request with the samples it meets and what must be left. A time of 0 means that side is
// open, a count of 0 means no limit, and a Start later than End asks for the range backward.
struct BoundsCase {
    const char* What;
    std::vector<TDateTime> Samples;
    TDateTime Start, End;
    uint32_t Count;
    // When false, a sample exactly at End is dropped while one exactly at Start stays. Forward
    // from 10:00 to 11:00 that loses 11:00; backward from 11:00 to 10:00 it loses 10:00.
    bool Bound;
    std::vector<TDateTime> Kept;
    HRESULT Quality;
};

// Found by gtest through argument-dependent lookup, so a failed case is shown by its text and not
// as a dump of bytes.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.What; }

class HistoryBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(HistoryBounds, TrimTheSamplesToTheRequest)
{
    const BoundsCase& c = GetParam();
    THistoryOperation operation;
    operation.SetStartTime(c.Start);
    operation.SetEndTime(c.End);
    operation.SetCount(c.Count);
    operation.SetBound(c.Bound);
    THistoryValuesSet set;
    for (TDateTime t : c.Samples)
        set.Add(Variant(t), OPC_QUALITY_GOOD, t);
    set.ProcessBounds(operation);
    EXPECT_EQ(Stamps(set), c.Kept);
    EXPECT_EQ(set.Quality(), c.Quality);
}

// One sample before the hour, one on each edge, one inside and one after, so a wrong comparison at
// either edge changes the result.
const std::vector<TDateTime> kHour = {At(9, 59), At(10, 0), At(10, 30), At(11, 0), At(11, 1)};

// Any ordinary count reports more data, even 10 with three samples left; 0 and 0xFFFFFFFF do not.
// Equal times do not select by time: the first stored sample, 9:59, stays although 10:00 is there.
// A single sample is not checked at all, so 9:00 stays for a request from 10:00 to 11:00.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryBounds,
    testing::Values(
        BoundsCase{"forward, bound", kHour, At(10, 0), At(11, 0), 0, true, {At(10, 0), At(10, 30), At(11, 0)}, 0},
        BoundsCase{"forward, no bound", kHour, At(10, 0), At(11, 0), 0, false, {At(10, 0), At(10, 30)}, 0},
        BoundsCase{"backward, bound", kHour, At(11, 0), At(10, 0), 0, true, {At(10, 0), At(10, 30), At(11, 0)}, 0},
        BoundsCase{"backward, no bound", kHour, At(11, 0), At(10, 0), 0, false, {At(10, 30), At(11, 0)}, 0},
        BoundsCase{"start only", kHour, At(10, 30), 0, 0, false, {At(10, 30), At(11, 0), At(11, 1)}, 0},
        BoundsCase{"end only", kHour, 0, At(10, 0), 0, true, {At(9, 59), At(10, 0)}, 0},
        BoundsCase{"count cuts from the end", kHour, At(9, 0), 0, 2, false, {At(9, 59), At(10, 0)}, OPC_S_MOREDATA},
        BoundsCase{"count above what is left still says more data",
                   kHour,
                   At(10, 0),
                   At(11, 0),
                   10,
                   true,
                   {At(10, 0), At(10, 30), At(11, 0)},
                   OPC_S_MOREDATA},
        BoundsCase{"the largest count is no limit: all samples were sent",
                   kHour,
                   At(10, 0),
                   At(11, 0),
                   0xFFFFFFFFu,
                   true,
                   {At(10, 0), At(10, 30), At(11, 0)},
                   0},
        BoundsCase{"start equal to end keeps the first sample", kHour, At(10, 0), At(10, 0), 0, true, {At(9, 59)}, 0},
        BoundsCase{"no times and no count change nothing", kHour, 0, 0, 0, false, kHour, 0},
        BoundsCase{"a single sample is left alone", {At(9, 0)}, At(10, 0), At(11, 0), 1, false, {At(9, 0)}, 0}));

// Without times the count is not used as a limit: a count of 3 over five samples leaves one. With
// a count of 0 the table above expects all five.
TEST(HistoryBounds, BothTimesZeroWithACountKeepTheFirstSample)
{
    THistoryOperation operation;
    operation.SetCount(3);
    THistoryValuesSet set;
    for (TDateTime t : kHour)
        set.Add(Variant(1), OPC_QUALITY_GOOD, t);
    set.ProcessBounds(operation);
    EXPECT_EQ(Stamps(set), std::vector<TDateTime>{At(9, 59)});
}

// NaN compares false with every number, so a plain "less than" would break the strict ordering
// std::sort relies on. The sort has to place such a stamp itself, and it goes last in both
// directions.
TEST(HistoryValuesSet, SortsBothWaysAndSurvivesStampsThatAreNoNumber)
{
    THistoryValuesSet set;
    set.Add(Variant(2), 192, At(10, 30));
    set.Add(Variant(1), 192, At(10, 0));
    set.Add(Variant(9), 192, std::nan(""));
    set.Add(Variant(3), 192, At(11, 0));
    set.Sort(false);
    EXPECT_EQ(set.GetValue(0)->TimeStamp, At(11, 0));
    EXPECT_EQ(set.GetValue(2)->TimeStamp, At(10, 0));
    EXPECT_TRUE(std::isnan(set.GetValue(3)->TimeStamp));
    set.Sort(true);
    EXPECT_EQ(set.GetValue(0)->Value, Variant(1));
    EXPECT_EQ(set.GetValue(2)->Value, Variant(3));
    EXPECT_TRUE(std::isnan(set.GetValue(3)->TimeStamp));
    // An index past the end gives null and does not throw.
    EXPECT_EQ(set.GetValue(4), nullptr);
    set.ClearResults();
    EXPECT_EQ(set.ValuesCount(), 0);
}

TEST(HistoryOperation, SetsAreFoundByTagAndOwnedByTheOperation)
{
    THistoryTag first, second;
    EXPECT_TRUE(first.History());
    THistoryOperation operation;
    EXPECT_TRUE(operation.Success());
    EXPECT_FALSE(operation.Ready());
    EXPECT_FALSE(operation.Canceled());
    // Returns the position of the new set. The first argument is the client's number, read back as
    // hServer.
    EXPECT_EQ(operation.AddValuesSet(7, &first), 0);
    EXPECT_EQ(operation.AddValuesSet(8, &second), 1);
    EXPECT_EQ(operation.GetValuesSetByTag(&second)->hServer(), 8u);
    EXPECT_EQ(operation.GetItems(2), nullptr);
    operation.GetItems(0)->Add(Variant(1), 192, 1.0);
    // Empties the samples but keeps the sets, so GetItems(0) is still valid afterwards.
    operation.ClearResults();
    EXPECT_EQ(operation.GetItems(0)->ValuesCount(), 0);

    std::atomic<bool> cancel{false};
    // The operation keeps the pointer and looks through it at each call, so a cancel set later is
    // seen. The flag must live as long as it may be asked.
    operation.SetCancelFlag(&cancel);
    cancel = true;
    EXPECT_TRUE(operation.Canceled());

    THistoryOperationsList owning(true);
    owning.Add(new THistoryOperation);
    // An index outside the list is ignored: the one entry stays.
    owning.Delete(5);
    EXPECT_EQ(owning.GetOperation(1), nullptr);
    EXPECT_EQ(owning.Count(), 1);
}

TEST(DeviceWriteTask, ResultsStartFailedAndACancelFlagIsOptional)
{
    TSimpleTag a, b;
    TDeviceWriteTask task;
    EXPECT_FALSE(task.Canceled());
    task.AddTag(&a, 3);
    task.AddTag(&b, 5);
    EXPECT_EQ(task.ResultsCount(), 2);
    EXPECT_EQ(task.Tags().Count(), 2);
    // 1 is the position in the task, 5 the number the caller gave with the tag. The two are
    // independent.
    EXPECT_EQ(task.GetWriteTask(1)->OperationIndex, 5u);
    // An entry the device never gets to therefore reads as a failure and not as a success.
    EXPECT_EQ(task.GetWriteTask(0)->Error, E_FAIL);
    EXPECT_EQ(task.GetWriteTask(2), nullptr);
    EXPECT_EQ(task.IndexOfTag(&b), 1);
    EXPECT_EQ(task.IndexOfTag(nullptr), -1);
    task.SetResultForAll(S_OK);
    EXPECT_EQ(task.GetWriteTask(1)->Error, S_OK);

    std::atomic<bool> cancel{false};
    TDeviceWriteTask cancellable(&cancel);
    EXPECT_FALSE(cancellable.Canceled());
    cancel = true;
    EXPECT_TRUE(cancellable.Canceled());
}

TEST(DeviceWriteTask, TheRequesterSeesEveryResultOnceReady)
{
    // The device thread writes the results and then sets Ready; the
    // requester waiting for Ready must see all of them.
    for (int round = 0; round < 200; ++round) {
        std::vector<TSimpleTag> tags(16);
        TDeviceWriteTask task;
        // The entries are complete before the thread starts, so the thread needs no lock to read
        // the list.
        for (size_t i = 0; i < tags.size(); ++i)
            task.AddTag(&tags[i], static_cast<uint32_t>(i));
        std::thread device([&] {
            for (int i = 0; i < task.ResultsCount(); ++i)
                task.GetWriteTask(i)->Error = S_OK;
            // Must come after the last result: set earlier, it would let the requester read an
            // E_FAIL that is about to be replaced.
            task.SetReady(true);
        });
        while (!task.Ready())
            std::this_thread::yield();
        for (int i = 0; i < task.ResultsCount(); ++i)
            ASSERT_EQ(task.GetWriteTask(i)->Error, S_OK);
        // Joined after the checks on purpose. A join makes the thread's writes visible by itself
        // and would hide a Ready flag that does not.
        device.join();
    }
}

} // namespace

} // namespace quarn
