// Planning the read blocks of a Modbus device from its tags, and the rules
// of a block's range.
#include "drivers/modbus/ModbusBlock.h"
#include "drivers/modbus/ModbusDevice.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {

namespace {

// One tag of a plan. Size is in registers, and 0 leaves the number to the type: one for VT_UI2,
// two for VT_R4, four for VT_R8, as the expected ranges show.
struct TTagSpec {
    VARTYPE Type;
    TModbusSpaceType Space;
    uint16_t Addr;
    int Size = 0; // strings only
    TTagAccessType Access = atFull;
};

// A read block as the tests compare it, both ends included: {3, 0, 3} is four registers. Cmd
// follows the space: 1 for msRC, 2 for msRDI, 3 for msRHR, 4 for msRIR.
struct TRange {
    uint8_t Cmd;
    uint16_t Start;
    uint16_t End;
    friend bool operator==(const TRange&, const TRange&) = default;
};

std::ostream& operator<<(std::ostream& out, const TRange& range)
{
    // Without the cast Cmd, a uint8_t, would be printed as a character.
    return out << "{" << int(range.Cmd) << ", " << range.Start << ".." << range.End << "}";
}

// A device with one group, to which the tests add tags. The blocks are planned by the device
// itself, and Ranges reads them back.
class TPlanned {
public:
    TPlanned()
    {
        Device = MakeDevice<TModbusDevice>();
        Group = new TGroup;
        Group->SetName("G");
        Device->Groups().Add(Group);
    }
    // AddTag comes last because it plans the tag into the read blocks at once, so type, space,
    // address, access and size have to be set by then.
    void Add(const TTagSpec& spec)
    {
        auto* tag = new TModbusRegister;
        // Names run T0, T1 and on in the order of adding; the log test looks for T0.
        tag->SetName("T" + std::to_string(Device->Tags().Count()));
        tag->SetGroup(Group);
        tag->SetvType(spec.Type);
        tag->SetSpaceType(spec.Space);
        tag->SetAddr(spec.Addr);
        tag->SetAccessType(spec.Access);
        if (spec.Size)
            tag->SetRegsCount(spec.Size);
        Device->AddTag(tag);
    }
    // Keeps the device's own order of blocks, which need not follow the addresses, so a comparison
    // pins that order as well.
    std::vector<TRange> Ranges() const
    {
        std::vector<TRange> ranges;
        for (int i = 0; i < Device->ReadBlocks().Count(); ++i) {
            const TModbusBlock* block = Device->ReadBlock(i);
            ranges.push_back({block->Cmd(), block->StartReg(), block->EndReg()});
        }
        return ranges;
    }
    std::unique_ptr<TModbusDevice> Device;
    TGroup* Group;
};

struct TPlanCase {
    std::string Name;
    uint32_t MaxRegs;
    // The largest step from a block's last address to the next tag that still joins it. Tags at 0
    // and 2 share a block 0..2 with a break of 2 and stay apart with 1.
    uint16_t RegsBreak;
    std::vector<TTagSpec> Tags;
    std::vector<TRange> Expected;
};

// Each case turns on one rule. With a limit of 4, two VT_R8 tags fill 0..3 and 4..7. A stored
// limit of 200 counts as 125, so strings of 100 and 30 registers, 130 together, are split. Four
// registers from 65534 would run past 65535, so that tag gets no block.
TEST(ModbusBlockPlanning, BlocksFollowTheTagsWithinLimitsAndBreaks)
{
    const std::vector<TPlanCase> cases = {
        {"adjacent only", 125, 1, {{VT_UI2, msRHR, 0}, {VT_UI2, msRHR, 2}}, {{3, 0, 0}, {3, 2, 2}}},
        {"gap of one merged", 125, 2, {{VT_UI2, msRHR, 0}, {VT_UI2, msRHR, 2}}, {{3, 0, 2}}},
        {"wide tags joined", 125, 1, {{VT_R4, msRHR, 10}, {VT_UI2, msRHR, 12}}, {{3, 10, 12}}},
        {"limit splits", 4, 1, {{VT_R8, msRHR, 0}, {VT_R8, msRHR, 4}}, {{3, 0, 3}, {3, 4, 7}}},
        {"tag above the limit left out", 125, 1, {{VT_BSTR, msRHR, 0, 130}, {VT_UI2, msRHR, 200}}, {{3, 200, 200}}},
        {"spaces apart", 125, 10,
         {{VT_BOOL, msRC, 0}, {VT_BOOL, msRC, 9}, {VT_BOOL, msRDI, 3}, {VT_I4, msRIR, 5}, {VT_UI2, msRHR, 5}},
         {{1, 0, 9}, {2, 3, 3}, {4, 5, 6}, {3, 5, 5}}},
        {"unordered tags sorted", 125, 1, {{VT_UI2, msRHR, 3}, {VT_UI2, msRHR, 1}, {VT_UI2, msRHR, 2}}, {{3, 1, 3}}},
        {"write-only ends no block", 125, 3, {{VT_UI2, msRHR, 5}, {VT_UI2, msRHR, 7, 0, atWrite}}, {{3, 5, 5}}},
        {"stored limit kept to 125", 200, 1, {{VT_BSTR, msRHR, 0, 100}, {VT_BSTR, msRHR, 100, 30}},
         {{3, 0, 99}, {3, 100, 129}}},
        {"past the last address left out", 125, 1, {{VT_BSTR, msRHR, 65534, 4}, {VT_UI2, msRHR, 65535}},
         {{3, 65535, 65535}}},
    };
    for (const TPlanCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPlanned plan;
        plan.Device->SetMaxRegsCount(c.MaxRegs);
        plan.Device->SetRegsBreak(c.RegsBreak);
        // Bit spaces have a break of their own; given the same value of 10, coils 0 and 9 end up
        // in one block.
        plan.Device->SetBitsBreak(c.RegsBreak);
        for (const TTagSpec& tag : c.Tags)
            plan.Add(tag);
        // Planned from scratch, as the device dialog's recalculation does.
        plan.Device->RemoveUnfixedBlocks();
        // Planning afresh does not depend on the order of adding: tags 3, 1, 2 give one block
        // 1..3, whereas growing existing blocks, as the next test shows, leaves two.
        plan.Device->PrepareBlocks();
        EXPECT_EQ(plan.Ranges(), c.Expected);
    }
}

TEST(ModbusBlockPlanning, AddedTagsGrowTheBlocksThatExist)
{
    // Each added tag is planned into the blocks there are: a tag between
    // two blocks joins the nearer one's growth rather than a new plan.
    TPlanned plan;
    plan.Add({VT_UI2, msRHR, 3});
    plan.Add({VT_UI2, msRHR, 1});
    // A step of 2 is too wide for the device's default break, so there are two blocks, in the
    // order of adding.
    ASSERT_EQ(plan.Ranges(), (std::vector<TRange>{{3, 3, 3}, {3, 1, 1}}));
    plan.Add({VT_UI2, msRHR, 2});
    // Register 2 touches both blocks and goes to the first, which grows downwards. The two are now
    // adjacent and still not merged.
    EXPECT_EQ(plan.Ranges(), (std::vector<TRange>{{3, 2, 3}, {3, 1, 1}}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(plan.Device->ReadBlock(i)->Tags().Count(), i == 0 ? 2 : 1);
}

TEST(ModbusBlockPlanning, FixedBlocksKeepTheirRangeAndPlannedOnesAreTrimmed)
{
    TPlanned plan;
    // Two blocks with the same range 0..99, the fixed one first, so that any difference in the
    // result comes from the flag.
    for (bool fixed : {true, false}) {
        auto* block = new TModbusBlock;
        block->SetRange(0, 100);
        block->SetFixed(fixed);
        plan.Device->ReadBlocks().Add(block);
    }
    auto* empty = new TModbusBlock;
    // No tag lies in the input registers, so nothing supports this block.
    empty->SetCmd(4);
    empty->SetRange(10, 20);
    plan.Device->ReadBlocks().Add(empty);
    // Adding the tag runs the planning over the stored blocks as well; no call to PrepareBlocks is
    // needed here.
    plan.Add({VT_UI2, msRHR, 50});

    // The fixed block takes the tag; the other loses every address no tag covers; the empty one goes.
    ASSERT_EQ(plan.Ranges(), (std::vector<TRange>{{3, 0, 99}, {3, 50, 50}}));
    EXPECT_EQ(plan.Device->ReadBlock(0)->Tags().Count(), 1);
    // The trimmed block holds no tag, as the fixed one took it, but stays because a readable tag
    // covers its address 50.
    EXPECT_EQ(plan.Device->ReadBlock(1)->Tags().Count(), 0);
}

// Trimming asks every user tag of the block's space that can be read, also
// one too large to be polled: a write-only tag or a tag of another space
// keeps no address, a tag left out of polling keeps the addresses it covers.
TEST(ModbusBlockPlanning, TrimmingCountsEveryReadableTagOfTheSpace)
{
    TPlanned plan;
    plan.Add({VT_UI2, msRHR, 2, 0, atWrite});
    plan.Add({VT_UI2, msRIR, 0});
    plan.Add({VT_R4, msRHR, 5});
    plan.Add({VT_BSTR, msRHR, 38, 130});
    // The write-only tag and the string of 130 registers get no block; the others come in the
    // order of adding.
    ASSERT_EQ(plan.Ranges(), (std::vector<TRange>{{4, 0, 0}, {3, 5, 6}}));
    auto* stored = new TModbusBlock;
    // Covers 0..40. From below, 0 to 4 go: the tag at 0 is in another space and the one at 2 is
    // write-only. At the top, 40 lies inside the string's 38..167 and stays. Only the ends are
    // cut, so the uncovered 7..37 remain.
    stored->SetRange(0, 41);
    plan.Device->ReadBlocks().Add(stored);
    plan.Device->PrepareBlocks();

    EXPECT_EQ(plan.Ranges(), (std::vector<TRange>{{4, 0, 0}, {3, 5, 6}, {3, 5, 40}}));
    EXPECT_EQ(plan.Device->ReadBlock(2)->Tags().Count(), 0);
}

TEST(ModbusBlockPlanning, AStartLogsTheTagsTooLargeForOneRequest)
{
    TPlanned plan;
    plan.Device->SetName("PLC");
    plan.Add({VT_BSTR, msRHR, 0, 130});
    // The log line names the tag by its full name, put together from device, group and tag, so
    // this follows SetName.
    plan.Device->UpdateTagsNames();
    // Has to exist before Start, whose messages it counts.
    test::TAppLogCapture log;
    plan.Device->Start(true);
    EXPECT_EQ(log.Count("Тег \"PLC.G.T0\" исключен из опроса, размер данных тега превышает максимальный "
                        "размер Modbus блока"),
              1u);
    EXPECT_EQ(plan.Device->ReadBlocks().Count(), 0);
    plan.Device->Stop();
}

// A refused value must throw and leave the block as it was. Moving the start keeps the count, so
// 100 turns 0..9 into 100..109; moving the end changes it, so 10..135 would be 126 registers, one
// too many. Seven registers from 65530 would end at 65536, past the last address.
TEST(ModbusBlock, RangeSettersKeepTheProtocolLimits)
{
    struct TCase {
        uint8_t Cmd;
        uint16_t Start, Count; // the block before
        char Setter;           // 'c' count, 's' start, 'e' end
        uint16_t Value;
        std::string Error;     // empty: accepted
        uint16_t ExpectStart, ExpectEnd, ExpectCount;
    };
    const std::vector<TCase> cases = {
        {3, 0, 1, 'c', 0, "Quantity of register < 1", 0, 0, 1},
        {3, 0, 1, 'c', 126, "Quantity of register > 125", 0, 0, 1},
        {3, 0, 1, 'c', 125, "", 0, 124, 125},
        {1, 0, 1, 'c', 2001, "Quantity of register > 2000", 0, 0, 1},
        {2, 0, 1, 'c', 2000, "", 0, 1999, 2000},
        {3, 65530, 1, 'c', 7, "Invalid start address", 65530, 65530, 1},
        {3, 0, 10, 's', 65530, "Invalid start address", 0, 9, 10},
        {3, 0, 10, 's', 100, "", 100, 109, 10},
        {3, 10, 1, 'e', 9, "Quantity of register < 1", 10, 10, 1},
        {3, 10, 1, 'e', 135, "Quantity of register > 125", 10, 10, 1},
        {4, 10, 1, 'e', 20, "", 10, 20, 11},
        {16, 10, 1, 'c', 0, "", 10, 10, 1}, // a write block ignores the setters
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(1, c.Setter) + std::to_string(c.Value) + " on function " + std::to_string(c.Cmd));
        TModbusBlock block;
        block.SetCmd(c.Cmd);
        // Gives a write block its range too, although the single setters do nothing there.
        block.SetRange(c.Start, c.Count);
        std::string error;
        // The text stays empty when nothing is thrown, so one comparison covers both accepted and
        // refused values.
        try {
            if (c.Setter == 'c')
                block.SetCount(c.Value);
            else if (c.Setter == 's')
                block.SetStartReg(c.Value);
            else
                block.SetEndReg(c.Value);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(block.StartReg(), c.ExpectStart);
        EXPECT_EQ(block.EndReg(), c.ExpectEnd);
        EXPECT_EQ(block.Count(), c.ExpectCount);
    }
}

TEST(ModbusBlock, ShortLabelAndCopy)
{
    TModbusBlock block;
    block.SetName("Блок №1");
    block.SetCmd(4);
    block.SetRange(100, 20);
    block.SetFixed(true);
    block.SetTryDelay(77);
    TModbusBlock copy;
    copy.Assign(block);
    // The label shows the last address, not the count: 100 + 20 - 1 = 119.
    EXPECT_EQ(copy.ShortLabel(), "Блок №1 (100 - 119)");
    EXPECT_EQ(copy.Cmd(), 4);
    EXPECT_TRUE(copy.Fixed());
    EXPECT_EQ(copy.TryDelay(), 77u);
}

} // namespace

} // namespace quarn
