// The log ring keeps exactly the last records of a source, whatever their
// lengths and wherever they wrap, in about the bytes they need.
#include "foundation/LogRing.h"

#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quarn {

namespace {

struct TRecordCopy {
    TDateTime Time;
    uint32_t SourceCode;
    std::string Text;
    bool operator==(const TRecordCopy&) const = default;
};

std::vector<TRecordCopy> Contents(const TLogRing& ring)
{
    std::vector<TRecordCopy> records;
    ring.ForEach([&](const TLogRing::TRecord& record) {
        records.push_back({record.Time, record.SourceCode, record.Text});
        return true;
    });
    return records;
}

// Text number I, of the given length, that differs from its neighbours.
std::string Text(size_t i, size_t length)
{
    std::string text(length, static_cast<char>('a' + i % 26));
    if (length > 0)
        text.back() = static_cast<char>('0' + i % 10);
    return text;
}

// Pushes a polled exchange (the request sent, then its answer) to the ring,
// and its records to Expected, the last 100 records as a plain list.
void PushExchange(TLogRing& ring, std::deque<TRecordCopy>& expected, TDateTime sentTime, TDateTime answerTime,
                  const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer)
{
    const TTrafficParts sent{"127.0.0.1:502", true, request};
    const TTrafficParts received{"127.0.0.1:502", false, answer};
    ring.PushTraffic(sentTime, lskChannel, sent);
    ring.PushTraffic(answerTime, lskChannel, received);
    expected.push_back({sentTime, lskChannel, TrafficLogText(sent)});
    expected.push_back({answerTime, lskChannel, TrafficLogText(received)});
    while (expected.size() > 100)
        expected.pop_front();
}

} // namespace

// Each case pushes texts whose lengths follow one pattern and compares the
// ring with a plain list of the last Depth records after every push.
TEST(LogRing, KeepsExactlyTheLastRecordsWhateverTheirLengths)
{
    struct TCase {
        const char* Name;
        size_t Depth;
        size_t Pushes;
        std::function<size_t(size_t, std::mt19937&)> Length;
    };
    const std::vector<TCase> cases{
        {"short texts", 100, 1000, [](size_t, std::mt19937&) { return size_t{20}; }},
        {"empty texts", 100, 300, [](size_t, std::mt19937&) { return size_t{0}; }},
        {"random lengths, texts split at the end", 100, 3000,
         [](size_t, std::mt19937& rng) { return size_t{rng() % 300}; }},
        {"a long text now and then", 10, 500,
         [](size_t i, std::mt19937&) { return i % 37 == 0 ? size_t{5000} : size_t{7}; }},
        {"long texts, then short ones", 20, 400,
         [](size_t i, std::mt19937&) { return i < 100 ? size_t{20000} : size_t{3}; }},
        {"growing lengths", 50, 400, [](size_t i, std::mt19937&) { return i * 13; }},
        {"one record kept", 1, 50, [](size_t i, std::mt19937&) { return i % 5 * 40; }},
        {"nothing kept", 0, 20, [](size_t, std::mt19937&) { return size_t{10}; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 rng(1215);
        TLogRing ring(c.Depth);
        std::deque<TRecordCopy> expected;
        for (size_t i = 0; i < c.Pushes; ++i) {
            const TRecordCopy record{45000.0 + static_cast<double>(i) / 1000, static_cast<uint32_t>(1u << (i % 3)),
                                     Text(i, c.Length(i, rng))};
            ring.Push(record.Time, record.SourceCode, record.Text);
            expected.push_back(record);
            if (expected.size() > c.Depth)
                expected.pop_front();
            ASSERT_EQ(ring.Count(), expected.size()) << "push " << i;
            ASSERT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end())) << "push " << i;
        }
    }
}

TEST(LogRing, HoldsAboutTheBytesItsRecordsNeed)
{
    TLogRing ring(100);
    const auto bytesOf = [](size_t records, size_t textLength) { return records * (16 + textLength); };
    for (size_t i = 0; i < 1000; ++i)
        ring.Push(45000, 2, Text(i, 60));
    EXPECT_LE(ring.Capacity(), bytesOf(100, 60) * 5 / 4 + bytesOf(1, 60));

    // Long texts make it grow; once they are gone it gives the room back.
    for (size_t i = 0; i < 100; ++i)
        ring.Push(45000, 2, Text(i, 10000));
    EXPECT_GE(ring.Capacity(), bytesOf(100, 10000));
    for (size_t i = 0; i < 100; ++i)
        ring.Push(45000, 2, Text(i, 60));
    EXPECT_LE(ring.Capacity(), 4 * bytesOf(100, 60));
    EXPECT_EQ(Contents(ring).front().Text, Text(0, 60));
}

// Traffic records are kept as their parts; read back, each is the text a
// traffic record shows, in order among plain texts, wherever the ring wraps.
TEST(LogRing, TrafficRecordsComeBackAsTheirTextsAmongOtherRecords)
{
    struct TCase {
        const char* Name;
        size_t Depth;
        size_t Pushes;
        size_t MaxBytes;
        std::string Address;
    };
    const std::vector<TCase> cases{
        {"a Modbus exchange", 100, 700, 70, "127.0.0.1:502"},
        {"no address, empty frames", 20, 200, 3, ""},
        {"an address longer than 255 bytes", 10, 120, 40, std::string(300, 'h') + ":502"},
        {"large frames", 5, 60, 4000, "plc:502"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 rng(77);
        TLogRing ring(c.Depth);
        std::deque<TRecordCopy> expected;
        for (size_t i = 0; i < c.Pushes; ++i) {
            const TDateTime time = 45000.0 + static_cast<double>(i) / 1000;
            if (i % 3 == 2) {
                const TRecordCopy record{time, lskApplication, Text(i, rng() % 50)};
                ring.Push(record.Time, record.SourceCode, record.Text);
                expected.push_back(record);
            } else {
                std::vector<uint8_t> bytes(rng() % c.MaxBytes);
                for (uint8_t& byte : bytes)
                    byte = static_cast<uint8_t>(rng());
                const TTrafficParts parts{c.Address, i % 3 == 0, bytes};
                ring.PushTraffic(time, lskChannel, parts);
                expected.push_back({time, lskChannel, TrafficLogText(parts)});
            }
            if (expected.size() > c.Depth)
                expected.pop_front();
            ASSERT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end())) << "push " << i;
        }
    }
}

// A ring keeps one source code and one traffic address for the records
// that share them; records whose code or address differs must still come
// back with their own, also when the shared one changes as the old records
// leave, and when the ring wraps.
TEST(LogRing, RecordsKeepTheirOwnCodeAndAddressWhenTheyDifferFromTheirNeighbours)
{
    struct TCase {
        const char* Name;
        size_t Depth;
        std::function<std::string(size_t)> Address;
        std::function<uint32_t(size_t)> Code;
    };
    const std::vector<TCase> cases{
        {"two addresses in turn", 10, [](size_t i) { return i % 2 ? "a:1" : "bb:2"; },
         [](size_t) { return uint32_t{lskChannel}; }},
        {"the address moves once the old records are gone", 8,
         [](size_t i) { return "host" + std::to_string(i / 20) + ":502"; }, [](size_t) { return uint32_t{lskChannel}; }},
        {"a rare other address", 16, [](size_t i) { return i % 7 == 3 ? "other:1" : "main:502"; },
         [](size_t i) { return i % 5 == 0 ? uint32_t{lskApplication} : uint32_t{lskChannel}; }},
        {"the code moves once the old records are gone", 6, [](size_t) { return "x:1"; },
         [](size_t i) { return static_cast<uint32_t>(10 + i / 15); }},
        {"one record kept", 1, [](size_t i) { return "h" + std::to_string(i % 3); },
         [](size_t i) { return static_cast<uint32_t>(i % 2); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 rng(5);
        TLogRing ring(c.Depth);
        std::deque<TRecordCopy> expected;
        for (size_t i = 0; i < 200; ++i) {
            const TDateTime time = 45000.0 + static_cast<double>(i) / 1000;
            const uint32_t code = c.Code(i);
            if (i % 4 == 1) {
                const std::string text = Text(i, rng() % 30);
                ring.Push(time, code, text);
                expected.push_back({time, code, text});
            } else {
                std::vector<uint8_t> bytes(1 + rng() % 40, static_cast<uint8_t>(i));
                const std::string address = c.Address(i);
                const TTrafficParts parts{address, i % 2 == 0, bytes};
                ring.PushTraffic(time, code, parts);
                expected.push_back({time, code, TrafficLogText(parts)});
            }
            if (expected.size() > c.Depth)
                expected.pop_front();
            ASSERT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end())) << "push " << i;
        }
    }
}

TEST(LogRing, ATrafficRecordTakesAboutItsBytesNotItsText)
{
    const std::string address = "127.0.0.1:40000";
    const std::vector<uint8_t> answer(69, 0xA5);
    const TTrafficParts parts{address, false, answer};
    TLogRing ring(100);
    for (size_t i = 0; i < 300; ++i)
        ring.PushTraffic(45000, lskChannel, parts);
    // The address, shared by every record of the channel, is not repeated.
    const size_t packed = 100 * (12 + 1 + answer.size()) + address.size();
    const size_t asText = 100 * (16 + TrafficLogText(parts).size());
    EXPECT_LE(ring.Capacity(), packed * 9 / 8 + 256);
    EXPECT_LT(ring.Capacity(), asText / 2);
}

enum class TTimes {
    Drifting, // fractions of a millisecond apart
    Wild,     // bits that share nothing
    Clock,    // whole milliseconds as the clock gives them, now and then set back
    Mixed,    // the three in turn
};

// A polled line repeats itself: each frame is kept as its change from the
// one before in the same direction, each time as its change from the time
// before. Read back, every record is exactly what was pushed, as the oldest
// leave and the ring wraps, whatever the frames and times do.
TEST(LogRing, FramesAndTimesKeptAsTheirChangesComeBackExactly)
{
    struct TCase {
        const char* Name;
        size_t Depth;
        size_t Pushes;
        size_t Length; // of the first frames
        size_t Changes; // bytes changed from one frame to the next
        bool LengthsMove;
        TTimes Times;
    };
    const std::vector<TCase> cases{
        {"the same exchange over and over", 100, 700, 69, 0, false, TTimes::Drifting},
        {"a polled line", 100, 700, 69, 3, false, TTimes::Drifting},
        {"lengths that grow and shrink", 30, 600, 20, 2, true, TTimes::Drifting},
        {"long frames with few changes", 8, 100, 3000, 4, false, TTimes::Drifting},
        {"times anywhere", 20, 300, 12, 1, false, TTimes::Wild},
        {"one record kept", 1, 60, 10, 2, true, TTimes::Wild},
        {"every register moving, times of the clock", 100, 700, 69, 40, false, TTimes::Clock},
        {"half the bytes moving, lengths too", 30, 600, 40, 20, true, TTimes::Clock},
        {"times of the clock among others", 40, 600, 69, 30, false, TTimes::Mixed},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mt19937 rng(31);
        TLogRing ring(c.Depth);
        std::deque<TRecordCopy> expected;
        std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(c.Length, 0x11), std::vector<uint8_t>(c.Length / 2, 0x22)};
        TDateTime time = 46000.125;
        int64_t clockMs = 1'765'000'000'000;
        for (size_t i = 0; i < c.Pushes; ++i) {
            const TTimes times = c.Times == TTimes::Mixed ? TTimes(i / 3 % 3) : c.Times;
            if (times == TTimes::Wild) {
                const uint64_t bits = (uint64_t{rng()} << 32 | rng()) & 0x7FEFFFFFFFFFFFFFull; // finite
                std::memcpy(&time, &bits, sizeof(time));
            } else if (times == TTimes::Clock) {
                clockMs += rng() % 3 == 0 ? -static_cast<int64_t>(rng() % 5000) : rng() % 2000;
                time = UnixMsToDateTime(clockMs);
            } else if (i % 2 == 0) {
                time += static_cast<double>(rng() % 1000) / 86'400'000; // the answer comes in the same millisecond
            }
            if (i % 9 == 4) {
                const TRecordCopy record{time, lskApplication, Text(i, rng() % 40)};
                ring.Push(record.Time, record.SourceCode, record.Text);
                expected.push_back(record);
            } else {
                std::vector<uint8_t>& frame = frames[i % 2];
                if (c.LengthsMove)
                    frame.resize(1 + (frame.size() + rng() % 7) % 60);
                for (size_t k = 0; k < c.Changes; ++k)
                    frame[rng() % frame.size()] = static_cast<uint8_t>(rng());
                const TTrafficParts parts{"127.0.0.1:502", i % 2 == 0, frame};
                ring.PushTraffic(time, lskChannel, parts);
                expected.push_back({time, lskChannel, TrafficLogText(parts)});
            }
            if (expected.size() > c.Depth)
                expected.pop_front();
            ASSERT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end())) << "push " << i;
        }
    }
}

// A Modbus TCP line polled for the same registers: the transaction number
// counts up and a few values change. Its hundred records take about the
// bytes that changed, not the frames.
TEST(LogRing, APolledLineTakesAboutTheBytesThatChanged)
{
    std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
    std::vector<uint8_t> answer{0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x03, 0x3C};
    answer.resize(answer.size() + 60, 0x5A);
    TLogRing ring(100);
    TDateTime time = 46000.5;
    for (uint16_t exchange = 0; exchange < 300; ++exchange) {
        time += 0.1 / 86'400; // polled every 100 ms
        for (std::vector<uint8_t>* frame : {&request, &answer}) {
            (*frame)[0] = static_cast<uint8_t>(exchange >> 8);
            (*frame)[1] = static_cast<uint8_t>(exchange);
        }
        for (size_t i = 0; i < 8; ++i) // four registers
            answer[9 + i] = static_cast<uint8_t>(exchange * 31 + i);
        ring.PushTraffic(time, lskChannel, {"127.0.0.1:502", true, request});
        ring.PushTraffic(time, lskChannel, {"127.0.0.1:502", false, answer});
    }
    // Per exchange: two headers (flags, length, the time's changed bytes),
    // the transaction number twice and the four registers, with their runs.
    const size_t changedBytes = 2 * (2 + 6) + 2 + 2 + 8 + 2 * 6;
    EXPECT_LE(ring.Capacity(), 50 * changedBytes * 9 / 8 + 256);
}

// Lines polled as a plant polls them, each with records of its own length:
// while its ring fills, it never takes much more room than it holds once
// full, and once full it keeps that room as its records come and go.
TEST(LogRing, AFillingLineGrowsToAboutWhatItHoldsWhenFull)
{
    for (size_t registers = 1; registers <= 60; registers += 7) {
        SCOPED_TRACE(std::to_string(registers) + " registers");
        std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
        std::vector<uint8_t> answer{0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x03, 0x3C};
        answer.resize(answer.size() + 2 * registers, 0x12);
        TLogRing ring(100);
        size_t largest = 0, full = 0;
        for (uint16_t exchange = 0; exchange < 400; ++exchange) {
            for (std::vector<uint8_t>* frame : {&request, &answer}) {
                (*frame)[0] = static_cast<uint8_t>(exchange >> 8);
                (*frame)[1] = static_cast<uint8_t>(exchange);
            }
            for (size_t reg = 0; reg < registers; ++reg)
                answer[10 + 2 * reg] = static_cast<uint8_t>(exchange * 7 + reg * 131);
            const TDateTime time = UnixMsToDateTime(1'765'000'000'000 + 1000 * int64_t{exchange});
            ring.PushTraffic(time, lskChannel, {"127.0.0.1:502", true, request});
            ring.PushTraffic(time + 0.002 / 86'400, lskChannel, {"127.0.0.1:502", false, answer});
            largest = std::max(largest, ring.Capacity());
            if (exchange == 49)
                full = ring.Capacity();
        }
        EXPECT_LE(largest, std::max<size_t>(256, full * 17 / 16));
        EXPECT_EQ(ring.Capacity(), full);
    }
}

// Times come back bit for bit whatever they are, and times of the clock a
// second apart take a record two bytes (the milliseconds between them),
// not the three or four bytes their bits differ in.
TEST(LogRing, TimesComeBackBitForBitAndClockTimesTakeTheirMilliseconds)
{
    const auto bitsOf = [](TDateTime time) {
        uint64_t bits;
        std::memcpy(&bits, &time, sizeof(bits));
        return bits;
    };
    const auto fromBits = [](uint64_t bits) {
        TDateTime time;
        std::memcpy(&time, &bits, sizeof(time));
        return time;
    };
    const int64_t start = 1'765'000'000'000;
    struct TCase {
        const char* Name;
        std::function<TDateTime(size_t)> Time;
        size_t MaxTimeBytes; // per record, once the ring is full
    };
    const std::vector<TCase> cases{
        {"a second apart", [&](size_t i) { return UnixMsToDateTime(start + 1000 * static_cast<int64_t>(i)); }, 2},
        {"the same millisecond", [&](size_t i) { return UnixMsToDateTime(start + static_cast<int64_t>(i / 50)); }, 2},
        {"set back an hour now and then",
         [&](size_t i) { return UnixMsToDateTime(start + 1000 * static_cast<int64_t>(i % 70) - 3'600'000 * (i / 70 % 2)); },
         5},
        {"days apart, either way",
         [&](size_t i) { return UnixMsToDateTime(start + (i % 2 ? 1 : -1) * 86'400'000 * static_cast<int64_t>(i)); }, 8},
        {"whole milliseconds near day 0", [](size_t i) { return static_cast<double>(i % 3) + (i * 7 % 1000) / 86'400'000.0; },
         8},
        {"before 1899, a zero of either sign, not a number",
         [&](size_t i) {
             const TDateTime times[] = {-1.5, UnixMsToDateTime(start), -0.0, 0.0, fromBits(0x7FF8000000000001ull),
                                        UnixMsToDateTime(start + 1)};
             return times[i % 6];
         },
         8},
        {"a millisecond and a bit", [&](size_t i) { return UnixMsToDateTime(start + 1000 * static_cast<int64_t>(i)) + 1e-12 * (i % 2); },
         8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogRing ring(100);
        for (size_t i = 0; i < 400; ++i) {
            ring.Push(c.Time(i), 7, "");
            std::vector<uint64_t> times;
            ring.ForEach([&](const TLogRing::TRecord& record) {
                times.push_back(bitsOf(record.Time));
                return true;
            });
            const size_t first = i + 1 - times.size();
            for (size_t k = 0; k < times.size(); ++k)
                ASSERT_EQ(times[k], bitsOf(c.Time(first + k))) << "push " << i << ", record " << first + k;
        }
        // A record: the flags, the length of its empty text, its time (the
        // first one's in full: the ring takes its size when it first fills).
        EXPECT_LE(ring.Capacity(), std::max<size_t>(256, (100 * (2 + c.MaxTimeBytes) + 8) * 9 / 8));
    }
}

// Every register of the answer moves each poll (its low byte; the high
// byte stays): the answer is kept as the bytes that changed and a mask of
// where, not as the whole register area.
TEST(LogRing, APolledLineWhoseEveryRegisterMovesTakesAboutTheBytesThatChanged)
{
    std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
    std::vector<uint8_t> answer{0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x03, 0x3C};
    answer.resize(answer.size() + 60, 0x12);
    TLogRing ring(100);
    std::deque<TRecordCopy> expected;
    const int64_t start = 1'765'000'000'000;
    for (uint16_t exchange = 0; exchange < 300; ++exchange) {
        const int64_t sentMs = start + 1000 * int64_t{exchange};
        for (std::vector<uint8_t>* frame : {&request, &answer}) {
            (*frame)[0] = static_cast<uint8_t>(exchange >> 8);
            (*frame)[1] = static_cast<uint8_t>(exchange);
        }
        for (size_t reg = 0; reg < 30; ++reg)
            answer[10 + 2 * reg] = static_cast<uint8_t>(exchange * 7 + reg * 131);
        PushExchange(ring, expected, UnixMsToDateTime(sentMs), UnixMsToDateTime(sentMs + exchange % 2), request,
                     answer);
    }
    EXPECT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end()));
    // The request: flags, length, 2 time bytes, its delta (length, the
    // transaction number's run, the rest kept). The answer: flags, length,
    // at most 1 time byte, its delta (length, mark, a 9-byte mask, the
    // transaction number and 30 registers' low bytes).
    const size_t perExchange = (4 + 1 + 2 + 2 + 2) + (3 + 1 + 2 + 9 + 2 + 30);
    EXPECT_LE(ring.Capacity(), 50 * perExchange * 9 / 8);
}

// Registers that move by a few counts each poll (counters, slow values),
// now and then by a jump, under a transaction number that jumps (one
// counter for all the lines): a frame is kept as half a byte per small
// change, and every record comes back exactly as the forms take turns.
TEST(LogRing, APolledLineWhoseValuesMoveBySmallStepsTakesHalfAByteAChange)
{
    std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
    std::vector<uint8_t> answer{0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x03, 0x3C};
    answer.resize(answer.size() + 60, 0x12);
    const auto exchanges = [&](bool jumps, TLogRing& ring) {
        std::deque<TRecordCopy> expected;
        const int64_t start = 1'765'000'000'000;
        for (uint16_t exchange = 0; exchange < 300; ++exchange) {
            const int64_t sentMs = start + 1000 * int64_t{exchange};
            const auto transaction = static_cast<uint16_t>(exchange * 2003);
            for (std::vector<uint8_t>* frame : {&request, &answer}) {
                (*frame)[0] = static_cast<uint8_t>(transaction);
                (*frame)[1] = static_cast<uint8_t>(transaction >> 8);
            }
            const int jump = jumps && exchange % 10 == 9 ? 100 : 0;
            for (size_t reg = 0; reg < 30; ++reg) {
                const auto value = static_cast<uint16_t>(exchange * 7 + reg * 131 + jump);
                answer[9 + 2 * reg] = static_cast<uint8_t>(value >> 8);
                answer[10 + 2 * reg] = static_cast<uint8_t>(value);
            }
            PushExchange(ring, expected, UnixMsToDateTime(sentMs), UnixMsToDateTime(sentMs + 1), request, answer);
            ASSERT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end()))
                << "exchange " << exchange;
        }
    };
    TLogRing ring(100);
    exchanges(true, ring);

    // Without jumps: the request: flags, length, 2 time bytes, its runs
    // (length, the transaction number's, the rest kept). The answer: flags,
    // length, 1 time byte, its steps (length, a 9-byte mask, a 5-byte one
    // of the bytes given whole, 16 bytes of half steps: 30 low bytes and a
    // carry, the transaction number).
    TLogRing smooth(100);
    exchanges(false, smooth);
    const size_t perExchange = (4 + 1 + 2 + 2 + 2) + (3 + 1 + 9 + 5 + 16 + 2);
    EXPECT_LE(smooth.Capacity(), 50 * perExchange * 9 / 8);
}

// Registers that count up by a few each poll, as 16-bit words whose low
// byte now and then carries into the high one, some up and some down, one
// jumping now and then: a frame is kept as half a byte per register, and
// every record comes back exactly.
TEST(LogRing, APolledLineWhoseRegistersCountTakesHalfAByteARegister)
{
    std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
    std::vector<uint8_t> answer{0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x03, 0x3C};
    answer.resize(answer.size() + 60);
    TLogRing ring(100);
    std::deque<TRecordCopy> expected;
    const int64_t start = 1'765'000'000'000;
    for (uint16_t exchange = 1; exchange <= 300; ++exchange) {
        const int64_t sentMs = start + 1000 * int64_t{exchange};
        for (std::vector<uint8_t>* frame : {&request, &answer}) {
            (*frame)[0] = static_cast<uint8_t>(exchange >> 8);
            (*frame)[1] = static_cast<uint8_t>(exchange);
        }
        for (size_t reg = 0; reg < 30; ++reg) {
            const int step = reg % 3 == 2 ? -3 : 7;
            const int jump = reg == 11 && exchange % 25 == 0 ? 1000 : 0;
            const auto value = static_cast<uint16_t>(exchange * step + reg * 131 + jump);
            answer[9 + 2 * reg] = static_cast<uint8_t>(value >> 8);
            answer[10 + 2 * reg] = static_cast<uint8_t>(value);
        }
        PushExchange(ring, expected, UnixMsToDateTime(sentMs), UnixMsToDateTime(sentMs + 1), request,
                     answer);
        ASSERT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end())) << "exchange " << exchange;
    }
    // The request: flags, length, 2 time bytes, a length and 3 bytes of
    // half steps. The answer: flags, length, 1 time byte, a length, 18
    // bytes of half steps (the first byte and 34 words) and the word of the
    // transaction number's low byte given whole; now and then a jump. The
    // ring takes its size when it first fills, with the first frames whole.
    const size_t perExchange = (4 + 1 + 3) + (3 + 1 + 18 + 2);
    EXPECT_LE(ring.Capacity(), (50 * perExchange + request.size() + answer.size()) * 17 / 16);
}

// A line whose registers stood still (nothing to gain by words) and then
// start to count: within a few polls its answers are kept in words again.
TEST(LogRing, ALineWhoseRegistersStartToCountIsKeptInWordsAgain)
{
    std::vector<uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x1E};
    std::vector<uint8_t> answer{0x00, 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x03, 0x3C};
    answer.resize(answer.size() + 60, 0x12);
    TLogRing ring(100);
    std::deque<TRecordCopy> expected;
    for (uint16_t exchange = 1; exchange <= 400; ++exchange) {
        const TDateTime time = UnixMsToDateTime(1'765'000'000'000 + 1000 * int64_t{exchange});
        for (std::vector<uint8_t>* frame : {&request, &answer})
            (*frame)[1] = static_cast<uint8_t>(exchange);
        if (exchange > 300)
            for (size_t reg = 0; reg < 30; ++reg)
                answer[10 + 2 * reg] = static_cast<uint8_t>(exchange * 3 + reg);
        PushExchange(ring, expected, time, time, request, answer);
    }
    EXPECT_EQ(Contents(ring), std::vector<TRecordCopy>(expected.begin(), expected.end()));
    // The last 50 answers in words (a length, 18 bytes of half steps, the
    // transaction number's word whole) but for the first few polls, which
    // take a 9-byte mask, a 4-byte one and 16 bytes of half steps. The ring
    // took its size from the short records and grew by an eighth since.
    const size_t perExchange = (4 + 1 + 3) + (3 + 1 + 18 + 2);
    EXPECT_LE(ring.Capacity(), (50 * perExchange + 16 * (9 + 4 + 16 - 18)) * 9 / 8);
}

TEST(LogRing, AVisitThatSaysStopEndsTheWalk)
{
    TLogRing ring(5);
    for (size_t i = 0; i < 8; ++i)
        ring.Push(45000, 1, Text(i, 4));
    std::vector<std::string> seen;
    ring.ForEach([&](const TLogRing::TRecord& record) {
        seen.push_back(record.Text);
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{Text(3, 4), Text(4, 4)}));
}

} // namespace quarn
