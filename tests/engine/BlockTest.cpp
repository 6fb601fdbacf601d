/*
 * Checks the list that names, finds and copies blocks, and then a single block: its poll-once
 * flag, write buffer, run-time state and settings. Blocks made with new are handed to a list
 * constructed with true, and the tests delete only the one they extract. Tags live on the stack
 * and are added by pointer, so they are declared before the blocks that refer to them. Settings
 * are compared after a round trip through XML and after Assign, which must both give the same
 * block.
 */
#include "engine/Block.h"
#include "engine/SimpleTag.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

TBlock* Named(const char* name)
{
    auto* block = new TBlock;
    block->SetName(name);
    return block;
}

} // namespace

TEST(BlocksList, UnnamedBlocksTakeTheSmallestFreeNumber)
{
    TBlocksList list(true);
    TBlock* first = new TBlock;
    list.Add(first);
    list.Add(new TBlock);
    list.Add(new TBlock);
    EXPECT_EQ(first->Name(), "Блок №1");
    EXPECT_EQ(list.GetItem(2)->Name(), "Блок №3");
    // Leaves numbers 1 and 3. The next unnamed block fills the gap with 2, and the one after it
    // gets 4, because the lower-case name added below does not occupy that number.
    list.Delete(1);
    list.Add(Named("блок №4")); // another letter case is another name
    list.Add(new TBlock);
    EXPECT_EQ(list.GetItem(3)->Name(), "Блок №2");
    list.Add(new TBlock);
    EXPECT_EQ(list.GetItem(4)->Name(), "Блок №4");
    EXPECT_EQ(list.FindBlockByName("Блок №3"), 1);
    EXPECT_EQ(list.FindBlockByName("блок №3"), -1);
    // The list holds five blocks, at 0 to 4, so 5 is the first index past the end and gives null.
    EXPECT_EQ(list.GetItem(5), nullptr);
}

TEST(BlocksList, FillListSkipsTemporaryBlocksAndExtractKeepsTheBlock)
{
    TBlocksList source(true);
    source.Add(Named("a"));
    TBlock* temporary = Named("write");
    temporary->SetTemporary(true);
    source.Add(temporary);
    source.Add(Named("b"));
    TBlocksList copy(false);
    copy.FillList(source);
    // Fatal because with fewer blocks GetItem(1) would return null and the next line would call
    // Name() through it.
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetItem(1)->Name(), "b");

    TBlock* taken = source.Extract(temporary);
    EXPECT_EQ(taken, temporary);
    EXPECT_EQ(source.IndexOf(temporary), -1);
    // Extract took the block out of the list without destroying it, so it has to be freed here.
    delete taken;
}

TEST(Block, PollOnceOnlyWhenEveryTagIsPollOnce)
{
    TSimpleTag once1, once2, always;
    once1.SetPollOnce(true);
    once2.SetPollOnce(true);
    const struct {
        std::vector<TTag*> Tags;
        // A block without tags counts as not poll-once, although "every tag" would hold for an
        // empty list.
        bool PollOnce;
    } cases[] = {{{}, false}, {{&once1}, true}, {{&once1, &once2}, true}, {{&once1, &always}, false}};
    for (const auto& c : cases) {
        TBlock block;
        for (TTag* tag : c.Tags)
            block.Tags().Add(tag);
        // Set beforehand so that the false expected below can only come from CheckPollOnce
        // clearing it.
        block.SetPolledOnce(true);
        block.CheckPollOnce();
        EXPECT_EQ(block.PollOnce(), c.PollOnce) << c.Tags.size();
        EXPECT_FALSE(block.PolledOnce());
    }
}

TEST(Block, TheWriteBufferIsKeptForTheSameSizeAndNeverOverRead)
{
    TBlock block;
    uint8_t out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(block.GetWriteBuff(out, sizeof(out)), 0u);

    const uint8_t data[] = {1, 2, 3};
    block.SetWriteBuff(data, 3);
    // Data of the same size is written over the old bytes in place, so this pointer stays valid
    // and shows 4 after the second call.
    const uint8_t* buffer = block.WriteBuff();
    const uint8_t other[] = {4, 5, 6};
    block.SetWriteBuff(other, 3);
    EXPECT_EQ(block.WriteBuff(), buffer);
    EXPECT_EQ(block.WriteBuff()[0], 4);

    // Asking for more than was stored copies only what was stored.
    EXPECT_EQ(block.GetWriteBuff(out, sizeof(out)), 3u);
    EXPECT_EQ(out[2], 6);
    // The 0xAA filler shows that the bytes after the three copied ones were left alone.
    EXPECT_EQ(out[3], 0xAA);

    const uint8_t longer[] = {7, 8, 9, 10, 11};
    block.SetWriteBuff(longer, 5);
    EXPECT_EQ(block.WriteBuffSize(), 5u);
    // The result is the number of bytes copied, limited here by the room offered (2) and not by
    // the five stored.
    EXPECT_EQ(block.GetWriteBuff(out, 2), 2u);
    EXPECT_EQ(out[1], 8);
}

TEST(Block, StartResetsTheRunTimeState)
{
    TSimpleTag tag;
    tag.SetPollOnce(true);
    TBlock block;
    block.Tags().Add(&tag);
    block.SetEnableConfig(false);
    block.SetLastPollTime(123);
    block.SetFail(true);
    block.SetTryCounter(2);
    block.Start();
    // Start takes the running state from the configured one, which was switched off above.
    EXPECT_FALSE(block.Enable());
    EXPECT_EQ(block.Quality(), 64);
    EXPECT_EQ(block.LastPollTime(), 0u);
    EXPECT_FALSE(block.Fail());
    EXPECT_EQ(block.TryCounter(), 0u);
    // The flag was not set by hand: Start works it out from the tags.
    EXPECT_TRUE(block.PollOnce());
}

TEST(Block, SettingsAndTheirReadingDefaults)
{
    TBlock made;
    EXPECT_EQ(made.TryDelay(), 0u);
    EXPECT_EQ(made.TryCount(), 3u);
    EXPECT_TRUE(made.EnableConfig());

    TXmlDocument doc;
    // Values out of range go to the nearest limit: -7 becomes 0, and 5000000000 becomes 4294967295
    // instead of wrapping round to 705032704. Text that is no number gives the default.
    ASSERT_TRUE(LoadXMLFromString(doc, R"(<block period="-7" rperiod="5000000000" trycount="x"/>)"));
    TBlock read;
    read.LoadSettings(doc.child("block"));
    EXPECT_EQ(read.Name(), "");
    EXPECT_EQ(read.GetPeriod(0), 0u);
    EXPECT_EQ(read.GetPeriod(1), 4294967295u);
    EXPECT_EQ(read.TryCount(), 3u);
    // A new block has 0 here, so the default used in reading is a separate one.
    EXPECT_EQ(read.TryDelay(), 10u); // missing in the file
    EXPECT_TRUE(read.EnableConfig());
    EXPECT_FALSE(read.EnableOPC());

    TBlock source;
    source.SetName("Регистры 1-10");
    source.SetPeriod(0, 250);
    source.SetPeriod(1, 750);
    source.SetEnableConfig(false);
    source.SetTryCount(5);
    source.SetTryDelay(40);
    source.SetEnableOPC(true);
    // The poll time is run-time state: 99 must reach neither the XML nor the assigned copy, and
    // both show 0 below.
    source.SetLastPollTime(99);
    TXmlDocument out;
    TXmlNode node = out.append_child("block");
    source.SaveSettings(node);
    TBlock loaded;
    loaded.LoadSettings(node);
    TBlock assigned;
    assigned.Assign(source);
    for (const TBlock* b : {&loaded, &assigned}) {
        EXPECT_EQ(b->Name(), "Регистры 1-10");
        EXPECT_EQ(b->GetPeriod(0), 250u);
        EXPECT_EQ(b->GetPeriod(1), 750u);
        EXPECT_FALSE(b->EnableConfig());
        EXPECT_EQ(b->TryCount(), 5u);
        EXPECT_EQ(b->TryDelay(), 40u);
        EXPECT_TRUE(b->EnableOPC());
        EXPECT_EQ(b->LastPollTime(), 0u);
    }
}

} // namespace quarn
