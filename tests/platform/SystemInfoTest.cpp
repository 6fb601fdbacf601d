/*
 * Checks the system description and address lookup against facts that do not depend on the
 * particular Linux machine.
 */
#include "platform/Network.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(SystemInfo, DescribesThisMachine)
{
    EXPECT_FALSE(GetOSName().empty());
    EXPECT_EQ(GetOSVersion().rfind("Linux ", 0), 0u);
    // A 64-bit process proves a 64-bit system; a 32-bit one proves nothing either way.
    if (sizeof(void*) == 8) {
        EXPECT_TRUE(Is64BitSystem());
        EXPECT_FALSE(IsWow64());
    }
}

TEST(Network, ResolvesLoopbackNamesAndFailsQuietly)
{
    EXPECT_EQ(ResolveHostAddress("127.0.0.1", false), "127.0.0.1");
    EXPECT_EQ(ResolveHostAddress("::1", true), "::1");
    EXPECT_EQ(ResolveHostAddress("", false), "");
    // The .invalid domain is reserved and never resolves.
    EXPECT_EQ(ResolveHostAddress("no-such-host.invalid", false), "");
}

} // namespace quarn
