// A frame kept as its change from the frame before comes back exactly,
// costs about the bytes that changed, and a delta that is cut or broken is
// refused instead of read past its end.
#include "foundation/ByteDelta.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Delta(const TBytes& base, const TBytes& frame)
{
    TBytes out;
    AppendDelta(base, frame, out);
    return out;
}

// The base is copied so the caller's frame survives. EXPECT does not stop the test, so after a
// refusal the comparison at the call still runs.
TBytes Applied(TBytes base, const TBytes& delta)
{
    EXPECT_TRUE(ApplyDelta(base, delta));
    return base;
}

// Neighbours differ by 7 modulo 256: bytes 0, 1 and 37 are 1, 8 and 4 (260 wrapped). A shorter
// result is a prefix of a longer one, which the cases that grow or shrink a frame rely on.
TBytes Counting(size_t size)
{
    TBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TBytes Changed(TBytes bytes, std::initializer_list<size_t> at)
{
    for (size_t i : at)
        bytes[i] ^= 0xFF;
    return bytes;
}

// Every Step-th byte from First on changed, as registers whose low byte
// moves while the high byte stays.
TBytes ChangedEvery(TBytes bytes, size_t first, size_t step)
{
    // XOR with 0x5A moves a byte by 38 to 90 either way (64 less or plus 16 + 8 + 2), so in the
    // step form each such byte is a jump that must be given whole.
    for (size_t i = first; i < bytes.size(); i += step)
        bytes[i] ^= 0x5A;
    return bytes;
}

TBytes Resized(TBytes bytes, size_t size)
{
    // Taken before the resize, so that just the added bytes get a new pattern; when shrinking, the
    // loop does not run.
    const size_t old = bytes.size();
    bytes.resize(size);
    for (size_t i = old; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13);
    return bytes;
}

} // namespace

TEST(ByteDelta, FramesComeBackExactlyInAboutTheBytesThatChanged)
{
    const TBytes answer = Counting(69);
    struct TCase {
        const char* Name;
        TBytes Base;
        TBytes Frame;
        size_t MaxDelta;
    };
    // A delta is the length, then pairs of counts, kept and given, each followed by the bytes it
    // gives. One change at 30 of 69 reads length, 30, 1, the byte, 38, 0: six bytes. Changes at 10
    // and 12 cost 8 as one run of three, against 9 as two runs. Counts are varints, so 5000, 4000
    // and 999 take two bytes each, which makes 9 for the long frame.
    const std::vector<TCase> cases{
        {"nothing to nothing", {}, {}, 1},
        {"a first frame", {}, answer, 3 + 69},
        {"the same frame", answer, answer, 3},
        {"one byte at the start", answer, Changed(answer, {0}), 6},
        {"one byte in the middle", answer, Changed(answer, {30}), 6},
        {"the last byte", answer, Changed(answer, {68}), 4},
        {"two bytes close together", answer, Changed(answer, {10, 12}), 8},
        {"every other byte", answer, Changed(answer, {1, 3, 5, 7, 9, 11}), 5 + 11},
        {"longer", answer, Counting(100), 3 + 31 + 2},
        {"shorter", answer, TBytes(answer.begin(), answer.begin() + 9), 3},
        {"to nothing", answer, {}, 1},
        {"a long frame with one change", Counting(5000), Changed(Counting(5000), {4000}), 9},
        // Length, the mark, the mask, the bytes that differ and those past the base.
        {"a Modbus answer whose every register moves", answer, ChangedEvery(Changed(answer, {0, 1}), 10, 2),
         1 + 2 + 9 + 2 + 30},
        {"every other byte from the first", answer, ChangedEvery(answer, 0, 2), 1 + 2 + 9 + 35},
        {"every third byte of a long frame", Counting(3000), ChangedEvery(Counting(3000), 1, 3),
         2 + 2 + 375 + 1000},
        {"every other byte, and longer", answer, Resized(ChangedEvery(answer, 1, 2), 75), 1 + 2 + 9 + 34 + 6},
        {"every other byte, and shorter", answer, ChangedEvery(Resized(answer, 60), 1, 2), 1 + 2 + 8 + 30},
        {"every other byte of a frame with an odd length", Counting(13), ChangedEvery(Counting(13), 0, 2),
         1 + 2 + 2 + 7},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes delta = Delta(c.Base, c.Frame);
        EXPECT_LE(delta.size(), c.MaxDelta);
        EXPECT_EQ(Applied(c.Base, delta), c.Frame);
    }
}

TEST(ByteDelta, RandomChangesOfRandomFramesComeBackExactly)
{
    std::mt19937 rng(2024);
    TBytes frame;
    for (int i = 0; i < 3000; ++i) {
        TBytes next = frame;
        // The size usually drifts by -2 to +2, and the min keeps the unsigned sum from wrapping
        // when fewer than two bytes are left (1 + 0 - 1 = 0). Rounds divisible by 50 jump to any
        // size under 400, which also gets the empty first frame started.
        next.resize(i % 50 == 0 ? rng() % 400 : next.size() + rng() % 5 - std::min<size_t>(next.size(), 2));
        for (size_t k = rng() % 6; k > 0 && !next.empty(); --k)
            next[rng() % next.size()] = static_cast<uint8_t>(rng());
        const TBytes delta = Delta(frame, next);
        ASSERT_EQ(Applied(frame, delta), next) << "frame " << i;
        frame = next;
    }
}

TEST(ByteDelta, ACutOrBrokenDeltaIsRefused)
{
    const TBytes base = Counting(40);
    // Bytes 3 and 20 change inside the 40 the base has, and 50 lies among the 20 added, so the
    // cuts fall in counts, in given bytes and in the part past the base.
    const TBytes delta = Delta(base, Changed(Counting(60), {3, 20, 50}));
    for (size_t size = 0; size < delta.size(); ++size) {
        TBytes frame = base;
        EXPECT_FALSE(ApplyDelta(frame, TBytes(delta.begin(), delta.begin() + size))) << "cut at " << size;
    }
    TBytes longer = delta;
    longer.push_back(0);
    TBytes frame = base;
    EXPECT_FALSE(ApplyDelta(frame, longer));

    // Alternating changes favour the mask: length 1, mark 2, mask 5 for the 40 base bytes, 20
    // bytes that differ and 5 past the base make 33, where one run over the frame would take 1 + 2
    // + 45 = 48.
    const TBytes masked = Delta(base, ChangedEvery(Counting(45), 0, 2));
    ASSERT_EQ(masked[1], 0) << "the masked form";
    for (size_t size = 0; size < masked.size(); ++size) {
        TBytes cut = base;
        EXPECT_FALSE(ApplyDelta(cut, TBytes(masked.begin(), masked.begin() + size))) << "masked, cut at " << size;
    }
    longer = masked;
    longer.push_back(0);
    frame = base;
    EXPECT_FALSE(ApplyDelta(frame, longer));

    struct TCase {
        const char* Name;
        TBytes Delta;
    };
    // The base has 8 bytes. 0xE8, 0x07 is the varint 0x68 + 7 * 128 = 1000, more than the base and
    // the delta could fill. A 64-bit varint needs ten bytes at most, and eleven are given. A
    // leading 0, 0 marks the masked form, so {5, 0, 0} lacks its mask. 0x21 sets bits 0 and 5, and
    // bit 5 lies outside a frame of 4. A frame of length 0 ends right after its length.
    const std::vector<TCase> cases{
        {"kept past the length", {10, 11, 0}},
        {"given past the length", {2, 0, 3, 1, 2, 3}},
        {"a run of nothing", {5, 0, 0}},
        {"longer than base and bytes allow", {0xE8, 0x07, 0, 1, 9}},
        {"a count past 64 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        // A mask over the 8 bytes of the base (or fewer, for a shorter frame).
        {"a mask cut short", {10, 0, 0}},
        {"fewer bytes than the mask marks", {8, 0, 0, 0x03, 7}},
        {"more bytes than the mask marks", {8, 0, 0, 0x01, 7, 7}},
        {"the bytes past the base missing", {10, 0, 0, 0x01, 7, 8}},
        {"a mask bit past a shorter frame", {4, 0, 0, 0x21, 7, 8}},
        {"a mask of nothing", {0, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes applied = Counting(8);
        EXPECT_FALSE(ApplyDelta(applied, c.Delta));
    }
}

// Frames that take turns between runs of changes and bytes that alternate
// between kept and changed, so that one delta is written in one form and
// the next in the other, each from the frame the last one made.
TEST(ByteDelta, FramesAlternatingBetweenTheFormsComeBackExactly)
{
    std::mt19937 rng(71);
    TBytes frame = Counting(69);
    for (int i = 0; i < 2000; ++i) {
        TBytes next = frame;
        if (i % 40 == 0)
            next = Resized(next, rng() % 300);
        if (i % 2 == 0) {
            // Changes two to four bytes apart suit the mask. A random value may equal the old one,
            // which leaves a wider gap here and there.
            const size_t step = 2 + rng() % 3;
            for (size_t k = rng() % step; k < next.size(); k += step)
                next[k] = static_cast<uint8_t>(rng());
        } else {
            // At most three flips suit the runs. XOR with 0x81 always changes a byte, but an index
            // drawn twice gets its old value back, so a frame may also stay the same.
            for (size_t k = rng() % 4; k > 0 && !next.empty(); --k)
                next[rng() % next.size()] ^= 0x81;
        }
        const TBytes delta = Delta(frame, next);
        ASSERT_EQ(Applied(frame, delta), next) << "frame " << i;
        frame = next;
    }
}

// Bytes moved by Step from First on, every Every-th.
TBytes Stepped(TBytes bytes, size_t first, size_t every, int step)
{
    // The cast wraps modulo 256, so 0x03 moved by -8 becomes 0xFB. A large Every moves a single
    // byte: from 40 by 100 in 69 bytes touches index 40 alone.
    for (size_t i = first; i < bytes.size(); i += every)
        bytes[i] = static_cast<uint8_t>(bytes[i] + step);
    return bytes;
}

// A step is -8 to 8 without zero, 16 values, so it fits half a byte. The second mask has one bit
// per byte that differs, not per byte of the frame: 30 changes need 4 bytes of it and 15 of half
// bytes, 1 + 9 + 4 + 15 = 29. When byte 40 moves by 3 + 9 = 12 it goes whole, the other 29 steps
// still round up to 15 bytes, and the size is 30. An unchanged frame has no second mask.
TEST(ByteDelta, SmallStepsComeBackExactlyInHalfABytePerChange)
{
    const TBytes answer = Counting(69);
    struct TCase {
        const char* Name;
        TBytes Base;
        TBytes Frame;
        size_t Size;
    };
    // Length, the mask of bytes that differ, the mask of those given whole,
    // the half bytes, the whole bytes, the bytes past the base.
    const std::vector<TCase> cases{
        {"nothing to nothing", {}, {}, 1},
        {"a first frame", {}, answer, 1 + 69},
        {"a first byte", {}, {0x42}, 1 + 1},
        {"the same frame", answer, answer, 1 + 9},
        {"one byte, one up", {0x10}, {0x11}, 1 + 1 + 1 + 1},
        {"one byte, eight down across zero", {0x03}, {0xFB}, 1 + 1 + 1 + 1},
        {"one byte, nine up: whole", {0x10}, {0x19}, 1 + 1 + 1 + 1},
        {"one byte, nine down: whole", {0x10}, {0x07}, 1 + 1 + 1 + 1},
        {"every register's low byte up 7", answer, Stepped(answer, 10, 2, 7), 1 + 9 + 4 + 15},
        {"every byte, up and down", answer, Stepped(Stepped(answer, 0, 2, 8), 1, 2, -8), 1 + 9 + 9 + 35},
        {"a jump among small steps", answer, Stepped(Stepped(answer, 10, 2, 3), 40, 100, 9), 1 + 9 + 4 + 15 + 1},
        {"every other byte jumps", answer, ChangedEvery(answer, 0, 2), 1 + 9 + 5 + 35},
        {"longer", answer, Resized(Stepped(answer, 3, 5, -1), 80), 1 + 9 + 2 + 7 + 11},
        {"shorter", answer, Stepped(TBytes(answer.begin(), answer.begin() + 13), 12, 1, 1), 1 + 2 + 1 + 1},
        {"to nothing", answer, {}, 1},
        {"a long frame, every byte up 1", Counting(3000), Stepped(Counting(3000), 0, 1, 1), 2 + 375 + 375 + 1500},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes steps{0xEE}; // what the out holds already stays
        AppendSteps(c.Base, c.Frame, steps);
        ASSERT_EQ(steps.front(), 0xEE);
        EXPECT_EQ(steps.size() - 1, c.Size);
        TBytes applied = c.Base;
        EXPECT_TRUE(ApplySteps(applied, TBytes(steps.begin() + 1, steps.end())));
        EXPECT_EQ(applied, c.Frame);
    }
}

// Every pair of byte values, at the start, the middle and the end of a
// frame, beside bytes that moved the most a step may: given as a step
// exactly when it moved by at most 8, whole otherwise, and back exactly.
TEST(ByteDelta, EveryByteValuePairIsAStepExactlyWhenItMovedByAtMostEight)
{
    for (const int neighbour : {-8, 8})
        for (const size_t at : {size_t{0}, size_t{3}, size_t{7}})
            for (int from = 0; from < 256; ++from)
                for (int to = 0; to < 256; ++to) {
                    TBytes base(8, static_cast<uint8_t>(from ^ 0x80));
                    TBytes frame = Stepped(base, 0, 1, neighbour);
                    base[at] = static_cast<uint8_t>(from);
                    frame[at] = static_cast<uint8_t>(to);
                    // The difference is taken modulo 256 and read as -128 to 127: from 3 to 251 is
                    // 248, read as -8, and therefore still a step.
                    const int step = static_cast<int8_t>(static_cast<uint8_t>(to - from));
                    TBytes steps;
                    // The seven neighbours always move by a step, and seven halves already round
                    // up to four bytes. So an eighth step, or a tested byte that did not move,
                    // gives 7 in all, and a whole byte gives 8.
                    AppendSteps(base, frame, steps);
                    // Length, mask, kinds, 4 bytes of half steps, the byte given whole.
                    ASSERT_EQ(steps.size(), step >= -8 && step <= 8 ? 7u : 8u)
                        << from << " to " << to << " at " << at << " beside " << neighbour;
                    TBytes applied = base;
                    ASSERT_TRUE(ApplySteps(applied, steps));
                    ASSERT_EQ(applied, frame) << from << " to " << to << " at " << at << " beside " << neighbour;
                }
}

TEST(ByteDelta, RandomStepsAndJumpsComeBackExactly)
{
    std::mt19937 rng(5);
    TBytes frame;
    for (int i = 0; i < 3000; ++i) {
        TBytes next = frame;
        if (i % 50 == 0)
            next = Resized(next, rng() % 200);
        const unsigned every = 1 + rng() % 8;
        // About one touched byte in nine gets a random value; the others move by -8 to 8, zero
        // included. The cast keeps the low eight bits, so a sum below zero wraps as a step should:
        // 3 - 8 gives 251.
        for (uint8_t& byte : next)
            if (rng() % every == 0)
                byte = static_cast<uint8_t>(rng() % 9 == 0 ? rng() : byte + static_cast<int>(rng() % 17) - 8);
        TBytes steps;
        AppendSteps(frame, next, steps);
        TBytes applied = frame;
        ASSERT_TRUE(ApplySteps(applied, steps)) << "frame " << i;
        ASSERT_EQ(applied, next) << "frame " << i;
        frame = next;
    }
}

TEST(ByteDelta, CutOrBrokenStepsAreRefused)
{
    const TBytes base = Counting(20);
    TBytes steps;
    // Nine bytes differ: 1, 4, 7, 10, 13 and 16 by steps of 2, and 5, 12 and 19 by jumps. Length
    // 1, masks 3 and 2, half bytes 3, whole bytes 3 and 5 past the base make 17, so the cuts reach
    // each part of the form.
    AppendSteps(base, Resized(Stepped(Stepped(base, 1, 3, 2), 5, 7, 100), 25), steps);
    for (size_t size = 0; size < steps.size(); ++size) {
        TBytes frame = base;
        EXPECT_FALSE(ApplySteps(frame, TBytes(steps.begin(), steps.begin() + size))) << "cut at " << size;
    }
    TBytes longer = steps;
    longer.push_back(0);
    TBytes frame = base;
    EXPECT_FALSE(ApplySteps(frame, longer));

    // In the cases below 0x07 marks three bytes that differ, so two bytes of half steps are due
    // and 0x11 holds just two steps. The low half of a byte comes first: in 0x31 the 1 is the step
    // and the 3 belongs to nothing. Likewise 0x02 as the second mask names a second byte where one
    // differs.
    struct TCase {
        const char* Name;
        TBytes Steps;
    };
    // Against a base of 8 bytes.
    const std::vector<TCase> cases{
        {"no length", {}},
        {"no mask", {8}},
        {"no mask of the bytes given whole", {8, 0x07}},
        {"fewer steps than the mask marks", {8, 0x07, 0x00, 0x11}},
        {"more steps than the mask marks", {8, 0x01, 0x00, 0x01, 0x01}},
        {"a half byte after the last step", {8, 0x01, 0x00, 0x31}},
        {"a byte given whole past the bytes that differ", {8, 0x01, 0x02, 0x01}},
        {"a byte given whole missing", {8, 0x01, 0x01}},
        {"a mask bit past a shorter frame", {4, 0x10}},
        {"the bytes past the base missing", {10, 0x01, 0x00, 0x01, 7}},
        {"longer than base and bytes allow", {0xE8, 0x07, 0}},
        {"a count past 64 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes applied = Counting(8);
        EXPECT_FALSE(ApplySteps(applied, c.Steps));
    }
}

// AppendSmallest returns true when it wrote steps and false for a delta, and the reader needs that
// flag to pick ApplySteps or ApplyDelta. One change in 3000 bytes costs 9 as a run against 2 + 375
// + 1 + 1 = 379 as steps; 35 jumps cost 47 masked against 50 as steps. The unchanged 7 bytes stay
// a delta of 3 although steps would take 2, so the result can be a byte above the smallest.
TEST(ByteDelta, TheSmallestFormIsKeptAndComesBackExactly)
{
    const TBytes answer = Counting(69);
    struct TCase {
        const char* Name;
        TBytes Base;
        TBytes Frame;
        bool Steps;
        size_t Size;
    };
    const std::vector<TCase> cases{
        {"every register's low byte up 7", answer, Stepped(answer, 10, 2, 7), true, 1 + 9 + 4 + 15},
        {"one byte of a long frame up 1: a run is smaller", Counting(3000), Stepped(Counting(3000), 2000, 5000, 1),
         false, 2 + 2 + 1 + 1 + 2 + 1},
        {"a jump among small steps", answer, Stepped(Stepped(answer, 10, 2, 3), 40, 100, 90), true, 1 + 9 + 4 + 15 + 1},
        {"every other byte jumps: the masked delta is smaller", answer, ChangedEvery(answer, 0, 2), false,
         1 + 2 + 9 + 35},
        {"a first frame", {}, answer, true, 1 + 69},
        {"the same frame: a byte saved is not worth a second pass", Counting(7), Counting(7), false, 1 + 1 + 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes out{0xEE};
        EXPECT_EQ(AppendSmallest(c.Base, c.Frame, out), c.Steps);
        ASSERT_EQ(out.front(), 0xEE);
        EXPECT_EQ(out.size() - 1, c.Size);
        TBytes applied = c.Base;
        const TBytes change(out.begin() + 1, out.end());
        EXPECT_TRUE(c.Steps ? ApplySteps(applied, change) : ApplyDelta(applied, change));
        EXPECT_EQ(applied, c.Frame);
    }
}

// The bounds let a caller weigh another form against these without
// writing them: whatever the frames, the smallest form falls within them.
TEST(ByteDelta, TheSmallestFormFallsWithinItsBounds)
{
    // The least is a floor that the written form need not reach. With 35 of 69 bytes changed it is
    // 1 + 9 + 5 + 18 = 33, as if each were a half byte, while these jumps really take 47. For the
    // lone change in 3000 bytes it is 5, while the run takes 9.
    const TBytes answer = Counting(69);
    struct TCase {
        const char* Name;
        TBytes Base;
        TBytes Frame;
        size_t Least;
        size_t Most;
    };
    const std::vector<TCase> cases{
        // Length, the masks and 30 half bytes; the most: length, mark, mask and 30 bytes.
        {"every register's low byte up 7: the steps", answer, Stepped(answer, 10, 2, 7), 1 + 9 + 4 + 15,
         1 + 2 + 9 + 30},
        // Length, a pair of counts and the byte.
        {"one byte of a long frame: the runs", Counting(3000), Stepped(Counting(3000), 2000, 5000, 1), 2 + 2 + 1,
         2 + 2 + 375 + 1},
        {"every other byte jumps: the masked delta", answer, ChangedEvery(answer, 0, 2), 1 + 9 + 5 + 18,
         1 + 2 + 9 + 35},
        {"longer", {1, 2}, {1, 3, 4, 5}, 1 + 2 + 1 + 2, 1 + 2 + 1 + 1 + 2},
        {"to nothing", answer, {}, 1, 1 + 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSmallestBounds bounds = SmallestBounds(c.Base, c.Frame);
        EXPECT_EQ(bounds.Least, c.Least);
        EXPECT_EQ(bounds.Most, c.Most);
        TBytes out;
        AppendSmallest(c.Base, c.Frame, out);
        EXPECT_LE(bounds.Least, out.size());
        EXPECT_GE(bounds.Most, out.size());
    }

    std::mt19937 rng(3);
    TBytes frame;
    for (int i = 0; i < 3000; ++i) {
        TBytes next = frame;
        if (i % 40 == 0)
            next = Resized(next, rng() % 300);
        const unsigned every = 1 + rng() % 8;
        for (uint8_t& byte : next)
            if (rng() % every == 0)
                byte = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : byte + static_cast<int>(rng() % 17) - 8);
        TBytes out;
        AppendSmallest(frame, next, out);
        const TSmallestBounds bounds = SmallestBounds(frame, next);
        ASSERT_LE(bounds.Least, out.size()) << "frame " << i;
        ASSERT_GE(bounds.Most, out.size()) << "frame " << i;
        frame = next;
    }
}

TEST(ByteDelta, CountsRoundTripAtEveryWidth)
{
    // A varint byte carries seven bits, so 127 and 16383 are the last values of one and two bytes,
    // and 128 and 16384 the first of two and three. 1 << 35 has 36 bits and takes six bytes, the
    // full 64 bits take ten.
    for (uint64_t value : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{16383}, uint64_t{16384},
                           uint64_t{1} << 35, ~uint64_t{0}}) {
        TBytes bytes;
        AppendVarint(bytes, value);
        EXPECT_EQ(bytes.size(), VarintSize(value));
        size_t pos = 0;
        // Starts at 1 so that a read that stores nothing is noticed for the value 0.
        uint64_t read = 1;
        ASSERT_TRUE(ReadVarint(bytes, pos, read));
        EXPECT_EQ(read, value);
        EXPECT_EQ(pos, bytes.size());
    }
}

} // namespace quarn
