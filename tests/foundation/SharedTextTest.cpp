#include "foundation/SharedText.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn {

TEST(SharedTextPool, EqualTextsShareOneBodyAndOthersGetTheirOwn)
{
    TSharedTextPool pool(16);
    const TSharedText first = pool.Get("SentPackets");
    const TSharedText again = pool.Get(std::string("Sent") + "Packets");
    const TSharedText other = pool.Get("BadPackets");
    EXPECT_EQ(&first.str(), &again.str());
    EXPECT_NE(&first.str(), &other.str());
    EXPECT_EQ(again.str(), "SentPackets");
    EXPECT_EQ(other.str(), "BadPackets");
    EXPECT_TRUE(pool.Get("").empty());
    EXPECT_EQ(pool.Count(), 2u);
}

// Past its limit the pool starts afresh: texts handed out stay valid, and
// it never holds more than the limit.
TEST(SharedTextPool, ForgetsEverythingPastItsLimitWithoutHarmingTextsInUse)
{
    TSharedTextPool pool(3);
    const TSharedText a = pool.Get("a");
    pool.Get("b");
    pool.Get("c");
    EXPECT_EQ(pool.Count(), 3u);
    const TSharedText d = pool.Get("d");
    EXPECT_EQ(pool.Count(), 1u);
    const TSharedText aAgain = pool.Get("a");
    EXPECT_NE(&a.str(), &aAgain.str());
    EXPECT_EQ(a.str(), "a");
    EXPECT_EQ(d.str(), "d");
    EXPECT_EQ(&pool.Get("d").str(), &d.str());
}

} // namespace quarn
