// A frame kept as the small steps of its 16-bit words comes back exactly,
// costs half a byte a register that moved a little, and steps that are cut
// or broken are refused instead of read past their end.
#include "foundation/WordSteps.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quarn {

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Counting(size_t size)
{
    TBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// The big-endian word at At moved by Step.
TBytes WordMoved(TBytes bytes, size_t at, int step)
{
    const auto word = static_cast<uint16_t>((bytes[at] << 8 | bytes[at + 1]) + step);
    bytes[at] = static_cast<uint8_t>(word >> 8);
    bytes[at + 1] = static_cast<uint8_t>(word);
    return bytes;
}

// Every word from First on moved by Step.
TBytes WordsMoved(TBytes bytes, size_t first, int step)
{
    for (size_t at = first; at + 1 < bytes.size(); at += 2)
        bytes = WordMoved(std::move(bytes), at, step);
    return bytes;
}

TBytes WordSteps(const TBytes& base, const TBytes& frame)
{
    TBytes out{0xEE}; // what the out holds already stays
    AppendWordSteps(base, frame, out);
    EXPECT_EQ(out.front(), 0xEE);
    const TBytes steps(out.begin() + 1, out.end());
    // Below a limit only when they take fewer bytes; the out is left as it was otherwise.
    for (const size_t limit : {steps.size(), steps.size() + 1}) {
        TBytes below{0xEE};
        EXPECT_EQ(AppendWordStepsBelow(base, frame, limit, below), steps.size() < limit) << "limit " << limit;
        EXPECT_EQ(below, steps.size() < limit ? out : TBytes{0xEE}) << "limit " << limit;
    }
    return steps;
}

} // namespace

TEST(WordSteps, FramesComeBackExactlyInHalfAByteAWord)
{
    // A Modbus TCP answer of 30 registers: 69 bytes, the first on its own
    // and 34 words, the registers from the fifth on.
    const TBytes answer = Counting(69);
    struct TCase {
        const char* Name;
        TBytes Base;
        TBytes Frame;
        size_t Size; // length, half bytes, units given whole, bytes past the base
    };
    const std::vector<TCase> cases{
        {"nothing to nothing", {}, {}, 1},
        {"a first frame", {}, answer, 1 + 69},
        {"the same frame", answer, answer, 1 + 18},
        {"every register up 7", answer, WordsMoved(answer, 9, 7), 1 + 18},
        {"every register down 7", answer, WordsMoved(answer, 9, -7), 1 + 18},
        {"every register up 8: whole", answer, WordsMoved(answer, 9, 8), 1 + 18 + 60},
        {"every register down 8: whole", answer, WordsMoved(answer, 9, -8), 1 + 18 + 60},
        {"a step that carries into the high byte", {0x01, 0xFE}, {0x02, 0x03}, 1 + 1},
        {"a step across zero", {0xFF, 0xFE}, {0x00, 0x03}, 1 + 1},
        {"a step down across zero", {0x00, 0x02}, {0xFF, 0xFB}, 1 + 1},
        {"the high byte alone moved: whole", {0x01, 0x02}, {0x02, 0x02}, 1 + 1 + 2},
        {"the first byte on its own, up 1", {0x10, 0x00, 0x00}, {0x11, 0x00, 0x00}, 1 + 1},
        {"the first byte on its own, jumped", {0x10, 0x00, 0x00}, {0x90, 0x00, 0x00}, 1 + 1 + 1},
        {"the transaction number and every register up", answer, WordMoved(WordsMoved(answer, 9, 1), 1, 256),
         1 + 18 + 2},
        {"longer", answer, [&] {
             TBytes longer = WordsMoved(answer, 9, 3);
             longer.insert(longer.end(), {1, 2, 3, 4, 5});
             return longer;
         }(),
         1 + 18 + 5},
        // 13 bytes shared: the first on its own and 6 words.
        {"shorter", answer, WordsMoved(TBytes(answer.begin(), answer.begin() + 13), 1, -1), 1 + 4},
        {"to nothing", answer, {}, 1},
        {"a long frame, every word up 1", Counting(3000), WordsMoved(Counting(3000), 0, 1), 2 + 750},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes steps = WordSteps(c.Base, c.Frame);
        EXPECT_EQ(steps.size(), c.Size);
        TBytes applied = c.Base;
        EXPECT_TRUE(ApplyWordSteps(applied, steps));
        EXPECT_EQ(applied, c.Frame);
    }
}

// Every step from -9 to 9 of a word, from values at the edges of its
// bytes, at the start, the middle and the end of a frame, and of the first
// byte when it stands alone: a step exactly when it moved by at most 7.
TEST(WordSteps, AUnitIsAStepExactlyWhenItMovedByAtMostSeven)
{
    for (const size_t length : {size_t{8}, size_t{9}})
        for (const size_t at : {size_t{0}, size_t{2}, size_t{6}})
            for (const unsigned from : {0x0000u, 0x0003u, 0x00FCu, 0x00FFu, 0x7FFFu, 0x8000u, 0xFFF9u, 0xFFFFu})
                for (int step = -9; step <= 9; ++step) {
                    TBytes base = Counting(length);
                    const size_t word = at + length % 2; // past the first byte when it stands alone
                    base[word] = static_cast<uint8_t>(from >> 8);
                    base[word + 1] = static_cast<uint8_t>(from);
                    const TBytes frame = WordMoved(base, word, step);
                    const bool small = step >= -7 && step <= 7;
                    const size_t units = length / 2 + length % 2;
                    SCOPED_TRACE(testing::Message() << "length " << length << ", word at " << word << ", from "
                                                    << from << ", step " << step);
                    const TBytes steps = WordSteps(base, frame);
                    EXPECT_EQ(steps.size(), 1 + (units + 1) / 2 + (small ? 0 : 2));
                    TBytes applied = base;
                    ASSERT_TRUE(ApplyWordSteps(applied, steps));
                    ASSERT_EQ(applied, frame);
                }
    for (int from = 0; from < 256; ++from)
        for (int step = -9; step <= 9; ++step) {
            const TBytes base{static_cast<uint8_t>(from), 0x12, 0x34};
            TBytes frame = base;
            frame[0] = static_cast<uint8_t>(from + step);
            const TBytes steps = WordSteps(base, frame);
            ASSERT_EQ(steps.size(), 1 + 1 + (step >= -7 && step <= 7 ? 0 : 1)) << from << " by " << step;
            TBytes applied = base;
            ASSERT_TRUE(ApplyWordSteps(applied, steps));
            ASSERT_EQ(applied, frame) << from << " by " << step;
        }
}

TEST(WordSteps, RandomStepsAndJumpsComeBackExactly)
{
    std::mt19937 rng(17);
    TBytes frame;
    for (int i = 0; i < 3000; ++i) {
        TBytes next = frame;
        if (i % 50 == 0) {
            const size_t old = next.size();
            next.resize(rng() % 200);
            for (size_t k = old; k < next.size(); ++k)
                next[k] = static_cast<uint8_t>(rng());
        }
        const unsigned every = 1 + rng() % 6;
        for (size_t at = next.size() % 2; at + 1 < next.size(); at += 2)
            if (rng() % every == 0)
                next = WordMoved(std::move(next), at, rng() % 9 == 0 ? static_cast<int>(rng()) : static_cast<int>(rng() % 15) - 7);
        if (!next.empty() && rng() % 4 == 0)
            next[0] = static_cast<uint8_t>(rng());
        const TBytes steps = WordSteps(frame, next);
        TBytes applied = frame;
        ASSERT_TRUE(ApplyWordSteps(applied, steps)) << "frame " << i;
        ASSERT_EQ(applied, next) << "frame " << i;
        frame = next;
    }
}

TEST(WordSteps, CutOrBrokenStepsAreRefused)
{
    const TBytes base = Counting(21);
    TBytes frame = WordMoved(WordsMoved(base, 1, 2), 5, 100);
    frame[0] ^= 0x80;
    frame.insert(frame.end(), {9, 8, 7});
    const TBytes steps = WordSteps(base, frame);
    for (size_t size = 0; size < steps.size(); ++size) {
        TBytes applied = base;
        EXPECT_FALSE(ApplyWordSteps(applied, TBytes(steps.begin(), steps.begin() + size))) << "cut at " << size;
    }
    TBytes longer = steps;
    longer.push_back(0);
    TBytes applied = base;
    EXPECT_FALSE(ApplyWordSteps(applied, longer));

    struct TCase {
        const char* Name;
        TBytes Steps;
    };
    // Against a base of 5 bytes: the first on its own and two words.
    const std::vector<TCase> cases{
        {"no length", {}},
        {"no half bytes", {5}},
        {"half bytes cut short", {5, 0x00}},
        {"a half byte after the last unit", {5, 0x00, 0x10}},
        {"the first byte given whole missing", {5, 0x08, 0x00}},
        {"a word given whole cut short", {5, 0x80, 0x00, 0x01}},
        {"a word given whole missing", {5, 0x00, 0x08}},
        {"a byte past the base missing", {7, 0x00, 0x00, 1}},
        {"longer than base and bytes allow", {0xE8, 0x07, 0}},
        {"a count past 64 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes broken = Counting(5);
        EXPECT_FALSE(ApplyWordSteps(broken, c.Steps));
    }
}

} // namespace quarn
