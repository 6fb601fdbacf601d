/*
 * Checks the task-memory helpers, which null the caller's pointer when they free it, and the
 * conversion of access rights to and from their numeric OPC form.
 */
#include "opc/OpcMemory.h"

#include <gtest/gtest.h>

namespace quarn {

TEST(OpcMemory, ZeroedMemoryAndAFreeThatClearsItsVariable)
{
    auto* bytes = static_cast<uint8_t*>(TaskMemAlloc(64));
    std::fill(bytes, bytes + 64, 0xAB);
    TaskMemFree(bytes);
    EXPECT_EQ(bytes, nullptr);
    // The first free left null in the variable, so this call does not release the same block
    // twice.
    TaskMemFree(bytes); // nothing held: nothing done

    auto* zeroed = static_cast<uint32_t*>(TaskMemAllocZero(16 * sizeof(uint32_t)));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zeroed[i], 0u);
    TaskMemFree(zeroed);
    EXPECT_EQ(zeroed, nullptr);
}

TEST(OpcMemory, AccessRightsKeepTheLowByteBothWays)
{
    const struct {
        uint32_t Opc;
        bool Read, Write;
        uint32_t Back;
    } cases[] = {
        {0, false, false, 0},
        {OPC_READABLE, true, false, 1},
        {OPC_WRITEABLE, false, true, 2},
        {OPC_READABLE | OPC_WRITEABLE, true, true, 3},
        {0x1FF, true, true, 0xFF}, // bits above the low byte are dropped, the rest kept
    };
    for (const auto& c : cases) {
        // Back is the value after a round trip: 0x1FF has both right bits set and returns as 0xFF.
        const TAccessRights rights = OpcToAccessRights(c.Opc);
        EXPECT_EQ(rights.Read(), c.Read) << c.Opc;
        EXPECT_EQ(rights.Write(), c.Write) << c.Opc;
        EXPECT_EQ(AccessRightsToOpc(rights), c.Back) << c.Opc;
    }
    EXPECT_EQ(AccessRightsToOpc(iaRead | iaWrite), OPC_READABLE | OPC_WRITEABLE);
}

} // namespace quarn
