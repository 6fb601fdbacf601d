/*
 * Checks TCopyPaste without a window: tags, tag groups, devices and device groups are copied, cut,
 * pasted and duplicated in a configuration built by the test itself. The fixture's helpers add the
 * objects and turn them into a TCopySelection, which is what a copy, cut or duplicate takes as its
 * source and a paste as its target. FMarks keeps the marks between the calls, so a copy or cut has
 * to come before the paste that uses it, and several pastes in a test may feed on one earlier
 * copy. The outcome is read twice: from the returned TPasteResult, and from the configuration's
 * names, counts, addresses and read blocks.
 */
#include "gui/main/CopyPaste.h"

#include "drivers/electricity/SetCounter.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/enron/EnronDevice.h"
#include "drivers/modbus/omni/OmniDevice.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/Tag.h"
#include "gui/main/ConfigTree.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <typeinfo>

namespace quarn {

namespace {

// The tree as indented lines, the way the window shows it.
void Dump(const TConfigNode& node, int depth, std::string& out)
{
    // A node is written before its children, which go one level deeper, so a node at depth 2
    // starts with four spaces.
    out += std::string(depth * 2, ' ') + node.Text + "\n";
    for (const auto& child : node.Children)
        Dump(*child, depth + 1, out);
}

// Builds the tree anew at each call, so two results can be compared to see whether a paste changed
// the structure. Tags are no nodes of it; a change among them has to be checked separately.
std::string Tree(TConfiguration& config)
{
    std::string out;
    Dump(*BuildConfigTree(config), 0, out);
    return out;
}

// gtest makes a new object of this class for each test, so no marks or devices carry over between
// tests. The Add helpers hand their objects to the lists and return plain pointers, good until the
// object is removed from its list.
class CopyPasteTest : public ::testing::Test {
protected:
    CopyPasteTest()
    {
        // Runs before each test body, so the registration has to bear being repeated within one
        // process.
        RegisterModbusDriver();
        RegisterSetFamilyDrivers();
    }

    // A null parent makes a top group. Groups of every depth go into the same flat list; the
    // nesting comes from the parent pointer alone.
    TDeviceGroup* AddDeviceGroup(const std::string& name, TDeviceGroup* parent)
    {
        auto* group = new TDeviceGroup;
        group->SetName(name);
        group->SetParent(parent);
        FConfig.GroupsList().Add(group);
        return group;
    }

    TDevice* AddDevice(TDeviceType type, const std::string& name, TDeviceGroup* owner = nullptr)
    {
        std::unique_ptr<TDevice> device = FConfig.CreateDevice(type);
        EXPECT_NE(device, nullptr);
        device->SetName(name);
        device->SetOwner(owner);
        // Taken before release(), which empties the unique_ptr as it hands the device to the list.
        TDevice* added = device.get();
        FConfig.Devices().Add(device.release());
        return added;
    }

    // Like device groups, the tag groups of a device lie in one flat list and nest through their
    // parent. No name is checked here, so a test may put the same name into several devices.
    static TGroup* AddTagGroup(TDevice& device, const std::string& name, TGroup* parent = nullptr)
    {
        auto* group = new TGroup;
        group->SetName(name);
        group->SetParent(parent);
        device.Groups().Add(group);
        return group;
    }

    // The device decides which class of tag it creates; T is the class the test expects and gets
    // back. If the created tag is no T, the expectation fails and the result is null, though the
    // tag is still added.
    template <class T = TTag>
    static T* AddTag(TDevice& device, TGroup* group, const std::string& name, VARTYPE type = VT_R4)
    {
        std::unique_ptr<TTag> tag = device.CreateTag();
        tag->SetName(name);
        tag->SetGroup(group);
        tag->SetOwner(&device);
        tag->SetvType(type);
        // Put together by hand from the device's path, the group's path and the name, as in
        // "Sim.G.T1". The tests find tags by this text, so it has to have the form that a paste
        // gives to its new tags.
        tag->SetFullName(device.FullName() + "." + group->FullName() + "." + name);
        auto* typed = dynamic_cast<T*>(tag.get());
        EXPECT_NE(typed, nullptr);
        device.Tags().Add(tag.release());
        return typed;
    }

    // Names in the order of the device's list, which lets tests check where new tags were put as
    // well as how they are called. Tags of subgroups are left out, since the group pointer itself
    // is compared.
    static std::vector<std::string> TagNames(const TDevice& device, const TGroup* group)
    {
        std::vector<std::string> names;
        for (int i = 0; i < device.Tags().Count(); ++i)
            if (device.Tags().GetItem(i)->Group() == group)
                names.emplace_back(device.Tags().GetItem(i)->Name());
        return names;
    }

    static TCopySelection Node(TSelectionKind kind, TDevice* device = nullptr, TGroup* group = nullptr,
                               TDeviceGroup* deviceGroup = nullptr)
    {
        TCopySelection selection;
        selection.Kind = kind;
        selection.Device = device;
        selection.Group = group;
        // An explicit device group wins; otherwise the device's owner is taken, and without a
        // device it is null. So Node(Device, sim) with sim in "Завод" carries "Завод" as well.
        selection.DeviceGroup = deviceGroup ? deviceGroup : device ? device->Owner() : nullptr;
        return selection;
    }
    // No group means the root node, so tests can write nullptr for "paste at the top level".
    static TCopySelection DeviceGroupNode(TDeviceGroup* group)
    {
        return Node(group ? TSelectionKind::DeviceGroup : TSelectionKind::Root, nullptr, nullptr, group);
    }
    // The list shows the tags of the tree's current group, so the kind stays TagGroup.
    // ListSelected is what tells rows from a mark on the group node itself.
    static TCopySelection Rows(TDevice* device, TGroup* group, std::vector<TTag*> tags)
    {
        TCopySelection selection = Node(TSelectionKind::TagGroup, device, group);
        selection.ListSelected = true;
        selection.Rows = std::move(tags);
        return selection;
    }

    // Declared first, so it is built before the configuration and destroyed after it.
    test::TAppLogCapture FLog;
    TConfiguration FConfig;
    // Declared after FConfig and so destroyed before it, while the objects its marks may refer to
    // still exist.
    TCopyPaste FMarks;
};

} // namespace

// A number at the end of the name is raised by one and loses its leading zeros: "007" gives "8",
// and "T000" gives "T1". Without digits at the end the name gets "Копия " in front, even when it
// has that prefix already.
TEST(CopyPasteNames, TrailingNumbersCountOnAsTextAndPlainNamesGetThePrefix)
{
    // Forty digits do not fit into any built-in integer, so this passes only if the carry is
    // worked digit by digit: it runs through all the nines and leaves a 1 with forty zeros.
    const std::string nines(40, '9');
    const struct {
        std::string Name, Next;
    } cases[] = {
        {"Temp5", "Temp6"},
        {"Temp", "Копия Temp"},
        {"Копия Temp", "Копия Копия Temp"},
        {"007", "8"},
        {"Group1", "Group2"},
        {"x9", "x10"},
        {"A099", "A100"},
        {"Temp0", "Temp1"},
        {"T000", "T1"},
        {"Счётчик 19", "Счётчик 20"},
        {"N" + nines, "N1" + std::string(40, '0')},
        {"N1234567890123456789012345678901234567890", "N1234567890123456789012345678901234567891"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCopyPaste::NextName(c.Name), c.Next) << c.Name;
}

// The name is moved on step by step until the group has no tag of that name. "Temp5" meets "Temp5"
// and "Temp6" and ends at "Temp7"; "Temp" meets itself and "Копия Temp", so it gets the prefix
// twice.
TEST_F(CopyPasteTest, AUniqueTagNameIsTheFirstFreeOneInItsOwnGroup)
{
    TDevice* device = AddDevice(dtSimulation, "Sim");
    TGroup* g = AddTagGroup(*device, "G");
    TGroup* other = AddTagGroup(*device, "H");
    for (const char* name : {"Temp5", "Temp6", "Temp", "Копия Temp", "P"})
        AddTag(*device, g, name);
    // The tag asked about sits in H, so it takes up no name in G itself and the five names above
    // are the only ones to clash with.
    TTag* elsewhere = AddTag(*device, other, "Q");
    const struct {
        std::string Name, Unique;
    } cases[] = {
        {"Temp5", "Temp7"},        // the next free number, not just the next one
        {"Temp6", "Temp7"},
        {"Temp", "Копия Копия Temp"},
        {"Free", "Free"},
        {"Q", "Q"},                // a name of another group is no clash
    };
    for (const auto& c : cases) {
        elsewhere->SetName(c.Name);
        EXPECT_EQ(TCopyPaste::MakeUniqueTagName(*device, g, *elsewhere), c.Unique) << c.Name;
    }
}

// A bool in a register moves one bit on, and from bit 15 to bit 0 of the next register; a coil
// address counts bits, so it just grows by one. Other types move by their size in 16-bit
// registers, so an 8-byte VT_R8 moves by four. Read and write addresses move separately: 10 bit 7
// becomes 10 bit 8 while 300 bit 15 becomes 301 bit 0.
TEST_F(CopyPasteTest, DuplicatesOfModbusTagsMoveToTheNextFreeAddress)
{
    // The first half of a row sets up the source tag, the second half holds what its duplicate
    // should have. Addresses are 16 bits wide, so 65534 plus 4 comes to 65538 and wraps to 2.
    const struct {
        const char* Case;
        VARTYPE Type;
        TModbusSpaceType Space;
        uint16_t Addr;
        uint8_t Bit;
        uint16_t WriteAddr;
        uint8_t WriteBit;
        uint16_t NewAddr;
        uint8_t NewBit;
        uint16_t NewWriteAddr;
        uint8_t NewWriteBit;
    } cases[] = {
        {"bool bit 3 of a holding register", VT_BOOL, msRHR, 40, 3, 40, 3, 40, 4, 40, 4},
        {"bool bit 15 goes to the next register", VT_BOOL, msRHR, 40, 15, 40, 15, 41, 0, 41, 0},
        {"bool of an input register, split write", VT_BOOL, msRIR, 10, 7, 300, 15, 10, 8, 301, 0},
        {"bool coil counts bits", VT_BOOL, msRC, 7, 0, 7, 0, 8, 0, 8, 0},
        {"float covers two registers", VT_R4, msRHR, 100, 0, 100, 0, 102, 0, 102, 0},
        {"double covers four", VT_R8, msRHR, 100, 0, 500, 0, 104, 0, 504, 0},
        {"16-bit addresses wrap", VT_UI2, msRHR, 65535, 0, 65535, 0, 0, 0, 0, 0},
        {"a wrap by four", VT_R8, msRIR, 65534, 0, 65534, 0, 2, 0, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // A configuration per case keeps "Reg6" free; in a shared group the second case would
        // already get "Reg7".
        TConfiguration config;
        std::unique_ptr<TDevice> owned = config.CreateDevice(dtModbus);
        TDevice* device = owned.get();
        device->SetName("PLC");
        config.Devices().Add(owned.release());
        TGroup* g = AddTagGroup(*device, "G");
        auto* tag = AddTag<TModbusRegister>(*device, g, "Reg5", c.Type);
        tag->SetSpaceType(c.Space);
        tag->SetAddr(c.Addr);
        tag->SetBitAddr(c.Bit);
        tag->SetWriteAddr(c.WriteAddr);
        tag->SetWriteBitAddr(c.WriteBit);

        TCopyPaste marks;
        // A duplicate needs no copy before it: the rows of the selection are its source and their
        // group is its target.
        const TPasteResult result = marks.DuplicateTag(config, Rows(device, g, {tag}));
        // Has to stop the test on failure, as the next line reads the first element.
        ASSERT_EQ(result.NewTags.size(), 1u);
        const auto* made = dynamic_cast<const TModbusRegister*>(result.NewTags[0]);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->Name(), "Reg6");
        // The full name has to follow the new name, or the duplicate could not be found under its
        // own path.
        EXPECT_EQ(made->FullName(), "PLC.G.Reg6");
        EXPECT_EQ(made->Addr(), c.NewAddr);
        EXPECT_EQ(made->BitAddr(), c.NewBit);
        EXPECT_EQ(made->WriteAddr(), c.NewWriteAddr);
        EXPECT_EQ(made->WriteBitAddr(), c.NewWriteBit);
        EXPECT_EQ(tag->Addr(), c.Addr) << "the source stays";
        EXPECT_EQ(marks.MarkKind(), TMarkKind::None) << "a duplicate empties the marks";
    }
}

// The step is the value's size in registers divided by the registers per point of the range the
// address falls in. A VT_R8 has four registers: in a range with points of two it moves from 6001
// to 6003, in one with points of four from 4001 to 4002.
TEST_F(CopyPasteTest, EnronDuplicatesMoveByPointsOfTheirRange)
{
    TDevice* omni = AddDevice(dtOmni, "Omni");
    TGroup* g = AddTagGroup(*omni, "G");
    const struct {
        uint16_t Addr;
        VARTYPE Type;
        uint16_t WriteAddr;
        uint16_t Next;
    } cases[] = {
        {5001, VT_UI4, 5001, 5002},  // two registers in a point of two
        {6001, VT_R8, 7000, 6003},   // four registers in points of two; the write address follows the read one
        {4001, VT_R8, 4001, 4002},   // four registers in a point of four
        {30000, VT_UI2, 30000, 30000}, // in no range: stays
    };
    for (const auto& c : cases) {
        // The address in the name keeps the cases apart in their shared group: the duplicate of
        // "P5001" becomes "P5002", which no other case uses.
        auto* tag = AddTag<TModbusRegister>(*omni, g, "P" + std::to_string(c.Addr), c.Type);
        tag->SetAddr(c.Addr);
        tag->SetWriteAddr(c.WriteAddr);
        const TPasteResult result = FMarks.DuplicateTag(FConfig, Rows(omni, g, {tag}));
        ASSERT_EQ(result.NewTags.size(), 1u);
        const auto* made = dynamic_cast<const TModbusRegister*>(result.NewTags[0]);
        ASSERT_NE(made, nullptr);
        // The duplicate has to keep the class of its source, since the way its address counts
        // depends on it.
        EXPECT_NE(dynamic_cast<const TEnronTag*>(made), nullptr);
        EXPECT_EQ(made->Addr(), c.Next) << c.Addr;
        EXPECT_EQ(made->WriteAddr(), c.Next) << c.Addr;
    }
}

// The direction matters: an Abak+ tag can become a plain Modbus register, but a Modbus tag cannot
// become an Abak+ tag. Between two simulation devices nothing has to be converted.
TEST_F(CopyPasteTest, TagsPasteOnlyBetweenKindsThatFitAndAbakTagsBecomeModbusRegisters)
{
    TDevice* plc = AddDevice(dtModbus, "PLC");
    TDevice* abak = AddDevice(dtAbak, "Abak");
    TDevice* sim = AddDevice(dtSimulation, "Sim");
    TDevice* sim2 = AddDevice(dtSimulation, "Sim2");
    TGroup* plcGroup = AddTagGroup(*plc, "G");
    TGroup* abakGroup = AddTagGroup(*abak, "G");
    TGroup* simGroup = AddTagGroup(*sim, "G");
    TGroup* sim2Group = AddTagGroup(*sim2, "G");
    auto* modbusTag = AddTag<TModbusRegister>(*plc, plcGroup, "M", VT_UI2);
    // Can be handled as a TModbusRegister because the Abak+ tag class derives from it, which is
    // also why the class check further down cannot rely on a cast.
    auto* abakTag = AddTag<TModbusRegister>(*abak, abakGroup, "A", VT_R4);
    abakTag->SetAddr(700);
    TTag* simTag = AddTag(*sim, simGroup, "S");

    const struct {
        const char* Case;
        TDevice* Source;
        TGroup* SourceGroup;
        TTag* Tag;
        TDevice* Target;
        TGroup* TargetGroup;
        bool Pasted;
    } cases[] = {
        {"Modbus into Abak+", plc, plcGroup, modbusTag, abak, abakGroup, false},
        {"simulation into Modbus", sim, simGroup, simTag, plc, plcGroup, false},
        {"Modbus into simulation", plc, plcGroup, modbusTag, sim, simGroup, false},
        {"simulation into simulation", sim, simGroup, simTag, sim2, sim2Group, true},
        {"Abak+ into Modbus", abak, abakGroup, abakTag, plc, plcGroup, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Counted anew for each case, as the targets are shared and keep what earlier cases
        // pasted.
        const int before = c.Target->Tags().Count();
        // Replaces the marks of the case before, so a refused paste cannot pass its tags on to the
        // next case.
        FMarks.CopyCommand(Rows(c.Source, c.SourceGroup, {c.Tag}));
        const TPasteResult result = FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, c.Target, c.TargetGroup));
        EXPECT_EQ(result.Effect, c.Pasted ? TPasteEffect::Tags : TPasteEffect::None);
        EXPECT_EQ(c.Target->Tags().Count(), before + (c.Pasted ? 1 : 0));
    }
    // The converted tag is a plain register with the Abak+ tag's settings,
    // and the Modbus device plans a block for it.
    TTag* converted = plc->Tags().FindTagByFullName("PLC.G.A");
    ASSERT_NE(converted, nullptr);
    // Compares the exact class: a dynamic_cast would also accept an Abak+ tag that was copied
    // without conversion.
    EXPECT_EQ(typeid(*converted), typeid(TModbusRegister));
    EXPECT_EQ(static_cast<TModbusRegister*>(converted)->Addr(), 700);
    EXPECT_EQ(converted->vType(), VT_R4);
    // The tag may land in any of the device's blocks, so they are all searched and one hit is
    // enough. Without a block the tag would be in the device but not be part of its planned reads.
    bool planned = false;
    for (int i = 0; i < plc->ReadBlocks().Count(); ++i)
        planned |= plc->ReadBlocks().GetItem(i)->Tags().IndexOf(converted) >= 0;
    EXPECT_TRUE(planned);
}

// A meter tag is tied to a parameter by its internal name. Rows are judged one at a time: the tag
// whose parameter the target lacks is left out, and the others are still pasted.
TEST_F(CopyPasteTest, MeterTagsPasteOnlyWhereTheTargetMeterKnowsTheirParameter)
{
    auto* source = dynamic_cast<TSetCounter*>(AddDevice(dtSet4TM03M, "A"));
    ASSERT_NE(source, nullptr);
    // A meter model that lacks some of the source's parameters.
    TSetCounter* target = nullptr;
    const TMercuryParam* known = nullptr;
    const TMercuryParam* unknown = nullptr;
    // Looks for a model that lacks a parameter of the source instead of naming one, so the test
    // doesn't depend on the contents of the parameter tables. The search ends at the first such
    // model; those tried before it stay in the configuration unused.
    for (int type = 25; type <= 40 && !unknown; ++type) {
        if (type == dtSet4TM03M)
            continue;
        auto* candidate = dynamic_cast<TSetCounter*>(AddDevice(static_cast<TDeviceType>(type), "B" + std::to_string(type)));
        // Both must belong to the candidate at hand. A parameter known to an earlier model may be
        // missing from this one.
        known = unknown = nullptr;
        // GetParam gives null past the last parameter, which ends the loop. The condition picks
        // the variable to assign, so each of the two ends up with the last parameter of its sort.
        for (int i = 0; const TMercuryParam* param = source->GetParam(i); ++i)
            (candidate->FindParam(param->FullName) ? known : unknown) = param;
        target = candidate;
    }
    // Also stops the test when the search ran out of models, before the null pointers would be
    // used below.
    ASSERT_NE(unknown, nullptr) << "every model knows every parameter of the source";
    ASSERT_NE(known, nullptr);
    TGroup* sourceGroup = AddTagGroup(*source, "G");
    TGroup* targetGroup = AddTagGroup(*target, "G");
    auto* knownTag = AddTag<TMercuryTag>(*source, sourceGroup, "Known");
    knownTag->SetIntName(known->FullName);
    auto* unknownTag = AddTag<TMercuryTag>(*source, sourceGroup, "Unknown");
    unknownTag->SetIntName(unknown->FullName);

    FMarks.CopyCommand(Rows(source, sourceGroup, {knownTag, unknownTag}));
    const TPasteResult result = FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, target, targetGroup));
    ASSERT_EQ(result.NewTags.size(), 1u);
    EXPECT_EQ(result.NewTags[0]->Name(), "Known");
    EXPECT_EQ(TagNames(*target, targetGroup), std::vector<std::string>{"Known"});
}

// Follows one device through two copy pastes and two cut pastes; each step builds on the names and
// counts the last one left.
TEST_F(CopyPasteTest, ACopyOfTagsPastesAgainAndACutMovesThemOnce)
{
    TDevice* sim = AddDevice(dtSimulation, "Sim");
    TGroup* g = AddTagGroup(*sim, "G");
    TGroup* h = AddTagGroup(*sim, "H");
    TTag* t1 = AddTag(*sim, g, "T1");
    TTag* t2 = AddTag(*sim, g, "T2");

    FMarks.CopyCommand(Rows(sim, g, {t1, t2}));
    FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, sim, h));
    // The second paste finds T1 and T2 taken in H. T1 counts on to T3, and T2 then finds T3 taken
    // too and becomes T4.
    FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, sim, h));
    EXPECT_EQ(TagNames(*sim, h), (std::vector<std::string>{"T1", "T2", "T3", "T4"}));
    EXPECT_EQ(FMarks.MarksCount(), 2u) << "copy marks stay";
    EXPECT_NE(sim->Tags().FindTagByFullName("Sim.H.T4"), nullptr);

    // Cut back into their own group: they keep their names.
    FMarks.CutCommand(Rows(sim, g, {t1, t2}));
    FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, sim, g));
    EXPECT_EQ(TagNames(*sim, g), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(FMarks.MarkKind(), TMarkKind::None) << "a cut paste empties the marks";
    // Two tags in G and four in H: the cut added none and lost none.
    EXPECT_EQ(sim->Tags().Count(), 6);

    // Cut into another group: moved, renamed where taken.
    TTag* moving = sim->Tags().FindTagByFullName("Sim.G.T1");
    // The tag was looked up by its full name because t1 is not to be relied on after the cut paste
    // above, which may have put a new object in its place.
    FMarks.CutCommand(Rows(sim, g, {moving}));
    const TPasteResult result = FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, sim, h));
    ASSERT_EQ(result.NewTags.size(), 1u);
    // H holds T1 to T4 by now, so the moved T1 counts on to T5.
    EXPECT_EQ(result.NewTags[0]->FullName(), "Sim.H.T5");
    EXPECT_EQ(TagNames(*sim, g), std::vector<std::string>{"T2"});
    // Still six, now one in G and five in H.
    EXPECT_EQ(sim->Tags().Count(), 6);
}

// A device's name has to be free only among its neighbours in the same device group, because its
// full name begins with the group's path. All four pastes of the first half use the one copy mark
// set at the start.
TEST_F(CopyPasteTest, ADevicePastedNextToItselfGetsThePrefixAndACutOneKeepsItsName)
{
    TDeviceGroup* plant = AddDeviceGroup("Завод", nullptr);
    TDeviceGroup* hall = AddDeviceGroup("Цех", nullptr);
    TDevice* sim = AddDevice(dtSimulation, "Sim", plant);
    TGroup* g = AddTagGroup(*sim, "G");
    AddTag(*sim, g, "T");

    FMarks.CopyCommand(Node(TSelectionKind::Device, sim));
    FMarks.PasteObjects(FConfig, DeviceGroupNode(plant));
    // The first paste took "Копия Sim", so this one has to add the prefix a second time.
    const TPasteResult again = FMarks.PasteObjects(FConfig, DeviceGroupNode(plant));
    ASSERT_EQ(again.Effect, TPasteEffect::Devices);
    EXPECT_EQ(again.Device->FullName(), "Завод.Копия Копия Sim");
    EXPECT_NE(again.Device->Tags().FindTagByFullName("Завод.Копия Копия Sim.G.T"), nullptr)
        << "the copy's tags are named after it";
    FMarks.PasteObjects(FConfig, DeviceGroupNode(hall));
    FMarks.PasteObjects(FConfig, DeviceGroupNode(nullptr));
    EXPECT_EQ(FConfig.Devices().FindDeviceByFullName("Цех.Sim") >= 0, true) << "another group: the name stays";
    EXPECT_EQ(FConfig.Devices().FindDeviceByFullName("Sim") >= 0, true);
    // Pasting onto a device or a tag group does nothing.
    EXPECT_EQ(FMarks.PasteObjects(FConfig, Node(TSelectionKind::Device, sim)).Effect, TPasteEffect::None);
    EXPECT_EQ(FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, sim, g)).Effect, TPasteEffect::None);

    // Taken after the copies were made, so the two moves below can show that they change no count.
    const int count = FConfig.Devices().Count();
    FMarks.CutCommand(Node(TSelectionKind::Device, sim));
    // A moved device stays the same object, so pointers to it remain good. Its own name is no
    // clash when it returns to its group.
    EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(plant)).Device, sim);
    EXPECT_EQ(sim->FullName(), "Завод.Sim");
    EXPECT_EQ(FConfig.Devices().Count(), count);

    // Has to be cut again, since the paste before emptied the marks.
    FMarks.CutCommand(Node(TSelectionKind::Device, sim));
    FMarks.PasteObjects(FConfig, DeviceGroupNode(hall));
    // The hall already has a "Sim" from the copy pasted above, so here the moved device must give
    // way and take the prefix.
    EXPECT_EQ(sim->FullName(), "Цех.Копия Sim");
    EXPECT_NE(sim->Tags().FindTagByFullName("Цех.Копия Sim.G.T"), nullptr);
    EXPECT_EQ(FConfig.Devices().Count(), count);
    EXPECT_EQ(FMarks.MarkKind(), TMarkKind::None);
}

// The copy takes the whole branch: subgroups, their devices and the tags in them. Names below the
// top group stay, as a new parent gives them new full names anyway.
TEST_F(CopyPasteTest, ADeviceGroupCopiesWithItsDevicesAndGroupsBelow)
{
    TDeviceGroup* plant = AddDeviceGroup("Завод", nullptr);
    TDeviceGroup* hall = AddDeviceGroup("Цех", plant);
    AddDevice(dtSimulation, "A", plant);
    TDevice* b = AddDevice(dtSimulation, "B", hall);
    AddTag(*b, AddTagGroup(*b, "G"), "T");
    TDeviceGroup* other = AddDeviceGroup("Склад", nullptr);

    FMarks.CopyCommand(DeviceGroupNode(plant));
    EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(other)).Effect, TPasteEffect::Tree);
    // Within a device group the subgroups come before its devices. The tag T doesn't show in this
    // text and is looked up by name further down.
    EXPECT_EQ(Tree(FConfig), "Конфигурация\n"
                             "  Завод\n"
                             "    Цех\n"
                             "      B (Симуляция)\n"
                             "        G\n"
                             "    A (Симуляция)\n"
                             "  Склад\n"
                             "    Завод\n"
                             "      Цех\n"
                             "        B (Симуляция)\n"
                             "          G\n"
                             "      A (Симуляция)\n");
    const int copied = FConfig.Devices().FindDeviceByFullName("Склад.Завод.Цех.B");
    // The lookup gives a negative index when there is no such device, so this has to hold before
    // GetDevice is called.
    ASSERT_GE(copied, 0);
    EXPECT_NE(FConfig.Devices().GetDevice(copied)->Tags().FindTagByFullName("Склад.Завод.Цех.B.G.T"), nullptr);
    EXPECT_GE(FConfig.Devices().FindDeviceByFullName("Склад.Завод.A"), 0);
    EXPECT_GE(FConfig.Devices().FindDeviceByFullName("Завод.Цех.B"), 0) << "the source stays";

    // A second copy into the same place is a "Копия ".
    FMarks.PasteObjects(FConfig, DeviceGroupNode(other));
    // Just the top group is renamed; "Цех" and "B" keep their names because the path above them
    // already differs.
    EXPECT_GE(FConfig.Devices().FindDeviceByFullName("Склад.Копия Завод.Цех.B"), 0);
}

// Going below itself would cut the branch off from the root and close a loop of parents. Going to
// the parent it already has is refused as well, for a copy as much as for a move.
TEST_F(CopyPasteTest, ADeviceGroupNeverPastesIntoItselfItsDescendantsOrItsOwnParent)
{
    TDeviceGroup* plant = AddDeviceGroup("Завод", nullptr);
    TDeviceGroup* hall = AddDeviceGroup("Цех", plant);
    TDeviceGroup* room = AddDeviceGroup("Комната", hall);
    AddDevice(dtSimulation, "A", room);
    // A null target stands for the root, which is the parent of the top group "Завод".
    const struct {
        const char* Case;
        bool Copy;
        TDeviceGroup* Marked;
        TDeviceGroup* Target;
    } cases[] = {
        {"copy into itself", true, hall, hall},
        {"copy into its child", true, hall, room},
        {"copy into its own parent", true, hall, plant},
        {"copy a top group to the root", true, plant, nullptr},
        {"move into itself", false, plant, plant},
        {"move into a grandchild", false, plant, room},
        {"move into its own parent", false, room, hall},
    };
    // Taken once, because no case may change anything; a paste that slipped through would also
    // show in the cases after it.
    const std::string before = Tree(FConfig);
    const int groups = FConfig.GroupsList().Count();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        if (c.Copy)
            FMarks.CopyCommand(DeviceGroupNode(c.Marked));
        else
            FMarks.CutCommand(DeviceGroupNode(c.Marked));
        EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(c.Target)).Effect, TPasteEffect::None);
        EXPECT_EQ(Tree(FConfig), before);
        // Checked besides the text, in case a group is left in the list without a place in the
        // tree.
        EXPECT_EQ(FConfig.GroupsList().Count(), groups);
        // A parent that lies within its own child means the chain of parents leads back to its
        // start.
        for (int i = 0; i < FConfig.GroupsList().Count(); ++i)
            EXPECT_FALSE(FConfig.GroupsList().GetItem(i)->Parent() &&
                         FConfig.GroupsList().GetItem(i)->Parent()->IsWithin(FConfig.GroupsList().GetItem(i)))
                << "no cycle";
    }
}

TEST_F(CopyPasteTest, AMovedDeviceGroupTakesThePrefixWhereItsNameIsTaken)
{
    TDeviceGroup* plant = AddDeviceGroup("Завод", nullptr);
    TDeviceGroup* hall = AddDeviceGroup("Цех", plant);
    // Serves only to occupy the name "Цех" at the root, where hall is about to be moved.
    TDeviceGroup* store = AddDeviceGroup("Цех", nullptr);
    TDevice* a = AddDevice(dtSimulation, "A", hall);
    AddTag(*a, AddTagGroup(*a, "G"), "T");
    (void)store;

    FMarks.CutCommand(DeviceGroupNode(hall));
    EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(nullptr)).Effect, TPasteEffect::Tree);
    // A moved device group stays the same object, so hall can be asked directly for its new name
    // and parent.
    EXPECT_EQ(hall->FullName(), "Копия Цех");
    EXPECT_EQ(hall->Parent(), nullptr);
    EXPECT_NE(a->Tags().FindTagByFullName("Копия Цех.A.G.T"), nullptr);
    // Finding the group by its new name must lead to the position of hall itself, not to some
    // other group of that name.
    EXPECT_EQ(FConfig.GroupsList().FindGroupByFullName("Копия Цех"), FConfig.GroupsList().IndexOf(hall));
    EXPECT_EQ(FMarks.MarkKind(), TMarkKind::None);
}

// Copies a branch of two groups into three places in turn, all from the same marks, then tries the
// targets that must refuse it.
TEST_F(CopyPasteTest, ATagGroupCopiesWithItsSubgroupsAndCountsItsNumberOn)
{
    TDevice* plc = AddDevice(dtModbus, "PLC");
    TGroup* group1 = AddTagGroup(*plc, "Group1");
    TGroup* inner = AddTagGroup(*plc, "Inner", group1);
    auto* r1 = AddTag<TModbusRegister>(*plc, group1, "R1", VT_UI2);
    r1->SetAddr(5);
    AddTag<TModbusRegister>(*plc, inner, "R2", VT_UI2)->SetAddr(6);
    TDevice* plc2 = AddDevice(dtModbus, "PLC2");
    AddTagGroup(*plc2, "Group1");

    // Into a device that has a Group1 at the same place: Group2.
    FMarks.CopyCommand(Node(TSelectionKind::TagGroup, plc, group1));
    const TPasteResult result = FMarks.PasteObjects(FConfig, Node(TSelectionKind::Device, plc2));
    ASSERT_EQ(result.Effect, TPasteEffect::TagGroups);
    ASSERT_EQ(result.NewGroups.size(), 2u);
    // The top copy comes first in the result and the subgroups follow. Only the top one counts on
    // from "Group1" to "Group2".
    EXPECT_EQ(result.NewGroups[0]->FullName(), "Group2");
    EXPECT_EQ(result.NewGroups[1]->FullName(), "Group2.Inner");
    TTag* copied = plc2->Tags().FindTagByFullName("PLC2.Group2.Inner.R2");
    ASSERT_NE(copied, nullptr);
    // Unlike a duplicate, a pasted copy keeps its addresses.
    EXPECT_EQ(static_cast<TModbusRegister*>(copied)->Addr(), 6);
    EXPECT_GT(plc2->ReadBlocks().Count(), 0) << "the Modbus target plans its blocks";
    // Below a tag group of the same device.
    FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, plc2, result.NewGroups[1]));
    // Uses the marks of the first copy again. Group2.Inner has no "Group1" below it yet, so here
    // the name stays.
    EXPECT_NE(plc2->Tags().FindTagByFullName("PLC2.Group2.Inner.Group1.Inner.R2"), nullptr);
    // Another device class: nothing.
    TDevice* sim = AddDevice(dtSimulation, "Sim");
    EXPECT_EQ(FMarks.PasteObjects(FConfig, Node(TSelectionKind::Device, sim)).Effect, TPasteEffect::None);
    EXPECT_EQ(sim->Groups().Count(), 0);
    // Onto itself, a device group or the root: nothing.
    EXPECT_EQ(FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, plc, group1)).Effect, TPasteEffect::None);
    EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(nullptr)).Effect, TPasteEffect::None);
}

// Moving a tag group builds new groups in the target and removes the old ones, unlike a moved
// device or device group, which stays the same object.
TEST_F(CopyPasteTest, AMovedTagGroupKeepsItsNameAtHomeAndNeverGoesBelowItself)
{
    TDevice* plc = AddDevice(dtModbus, "PLC");
    TGroup* a = AddTagGroup(*plc, "A");
    TGroup* b = AddTagGroup(*plc, "B", a);
    TGroup* c = AddTagGroup(*plc, "C", b);
    AddTag<TModbusRegister>(*plc, b, "R", VT_UI2)->SetAddr(9);

    // B itself and its child C are both refused as targets, and the refusal must leave the three
    // groups in place.
    for (TGroup* target : {b, c}) {
        FMarks.CutCommand(Node(TSelectionKind::TagGroup, plc, b));
        EXPECT_EQ(FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, plc, target)).Effect, TPasteEffect::None);
    }
    EXPECT_EQ(plc->Groups().Count(), 3);

    // Back under its own parent: the same name, the old groups gone.
    FMarks.CutCommand(Node(TSelectionKind::TagGroup, plc, b));
    const TPasteResult result = FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, plc, a));
    ASSERT_EQ(result.Effect, TPasteEffect::TagGroups);
    // The group being moved doesn't count as a clash with itself, so it gets no prefix and no
    // number.
    EXPECT_EQ(result.NewGroups[0]->FullName(), "A.B");
    EXPECT_EQ(plc->Groups().Count(), 3);
    // From here on b is just an old address to compare with; the group in its place is
    // result.NewGroups[0].
    EXPECT_EQ(plc->Groups().IndexOf(b), -1);
    TTag* moved = plc->Tags().FindTagByFullName("PLC.A.B.R");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(plc->Tags().Count(), 1);
    EXPECT_EQ(FMarks.MarkKind(), TMarkKind::None);

    // Moved to another Modbus device: the source's blocks no longer hold it.
    TDevice* plc2 = AddDevice(dtModbus, "PLC2");
    // Marks the group that the last paste made, since the old one no longer exists.
    FMarks.CutCommand(Node(TSelectionKind::TagGroup, plc, result.NewGroups[0]));
    FMarks.PasteObjects(FConfig, Node(TSelectionKind::Device, plc2));
    EXPECT_EQ(plc->Tags().Count(), 0);
    // The blocks themselves may stay, but no tag may be left in them: a block that still pointed
    // to a moved tag would use an object the device no longer has.
    for (int i = 0; i < plc->ReadBlocks().Count(); ++i)
        EXPECT_EQ(plc->ReadBlocks().GetItem(i)->Tags().Count(), 0);
    EXPECT_NE(plc2->Tags().FindTagByFullName("PLC2.B.R"), nullptr);
}

// Marks refer to objects that other commands can remove in the meantime. A paste therefore has to
// find out that its source is gone without reading it, and then do nothing.
TEST_F(CopyPasteTest, MarksOfObjectsThatAreGoneAreNeverPasted)
{
    TDevice* sim = AddDevice(dtSimulation, "Sim");
    TGroup* g = AddTagGroup(*sim, "G");
    TTag* t = AddTag(*sim, g, "T");
    TDevice* doomed = AddDevice(dtSimulation, "Doomed");
    TGroup* doomedGroup = AddTagGroup(*doomed, "D");

    // Each kind of mark, then its object freed behind the marks' back.
    FMarks.CopyCommand(Rows(sim, g, {t}));
    sim->RemoveTag(t);
    EXPECT_EQ(FMarks.PasteObjects(FConfig, Node(TSelectionKind::TagGroup, sim, g)).Effect, TPasteEffect::None);
    // The vain paste also drops the dead marks, so a later one cannot stumble over them.
    EXPECT_EQ(FMarks.MarkKind(), TMarkKind::None);

    FMarks.CopyCommand(Node(TSelectionKind::TagGroup, doomed, doomedGroup));
    doomed->RemoveGroup(doomedGroup);
    EXPECT_EQ(FMarks.PasteObjects(FConfig, Node(TSelectionKind::Device, sim)).Effect, TPasteEffect::None);

    FMarks.CopyCommand(Node(TSelectionKind::Device, doomed));
    FConfig.Devices().Remove(doomed);
    EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(nullptr)).Effect, TPasteEffect::None);
    EXPECT_EQ(FConfig.Devices().FindDeviceByFullName("Копия Doomed"), -1);

    TDeviceGroup* group = AddDeviceGroup("X", nullptr);
    FMarks.CopyCommand(DeviceGroupNode(group));
    FConfig.GroupsList().Remove(group, true);
    EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(nullptr)).Effect, TPasteEffect::None);

    FMarks.CopyCommand(Node(TSelectionKind::Device, sim));
    // The device still exists here, so nothing but the call to ForgetMarks keeps the paste from
    // copying it.
    FMarks.ForgetMarks();
    EXPECT_EQ(FMarks.PasteObjects(FConfig, DeviceGroupNode(nullptr)).Effect, TPasteEffect::None);
}

// The same tree group is marked as a group or as its rows, depending on whether the last click was
// in the tree or in the list. A device that doesn't allow editing gives up neither its groups nor
// its rows.
TEST_F(CopyPasteTest, TheMarksComeFromTheTreeOrFromTheListAsTheLastClickWas)
{
    TDeviceGroup* plant = AddDeviceGroup("Завод", nullptr);
    TDevice* sim = AddDevice(dtSimulation, "Sim", plant);
    TGroup* g = AddTagGroup(*sim, "G");
    TTag* t = AddTag(*sim, g, "T");
    TDevice* system = FConfig.SystemDevice(); // no editing allowed
    // The two cases with the system device prove something only while it refuses editing.
    ASSERT_FALSE(system->EnableEdit());
    TGroup* systemGroup = system->SystemGroup();

    TCopySelection listRows = Rows(sim, g, {t});
    TCopySelection systemRows = Rows(system, systemGroup, {system->SystemTags().GetItem(0)});
    const struct {
        const char* Case;
        TCopySelection Selection;
        TMarkKind Kind;
    } cases[] = {
        {"root", Node(TSelectionKind::Root), TMarkKind::None},
        {"device group", DeviceGroupNode(plant), TMarkKind::DeviceGroup},
        {"device", Node(TSelectionKind::Device, sim), TMarkKind::Device},
        {"tag group", Node(TSelectionKind::TagGroup, sim, g), TMarkKind::TagGroup},
        {"tag group of a device without editing", Node(TSelectionKind::TagGroup, system, systemGroup), TMarkKind::None},
        {"rows", listRows, TMarkKind::Tags},
        {"rows of a device without editing", systemRows, TMarkKind::None},
    };
    // The cases share FMarks, so one that expects None also shows that the marks of the case
    // before are cleared. Copy and cut mark the same objects and differ in Copying(), which is set
    // even when nothing gets marked.
    for (const auto& c : cases) {
        FMarks.CopyCommand(c.Selection);
        EXPECT_EQ(FMarks.MarkKind(), c.Kind) << c.Case;
        EXPECT_TRUE(FMarks.Copying());
        FMarks.CutCommand(c.Selection);
        EXPECT_EQ(FMarks.MarkKind(), c.Kind) << c.Case;
        EXPECT_FALSE(FMarks.Copying());
    }
}

// Covers what the window needs when the tag editor is cancelled: the new tags can be removed again
// without touching their sources.
TEST_F(CopyPasteTest, ADuplicateMakesOnlyNewTagsAndTakingThemBackLeavesTheRest)
{
    TDevice* plc = AddDevice(dtModbus, "PLC");
    TGroup* g = AddTagGroup(*plc, "G");
    auto* t5 = AddTag<TModbusRegister>(*plc, g, "Temp5", VT_UI2);
    auto* flag = AddTag<TModbusRegister>(*plc, g, "Flag", VT_UI2);
    const TPasteResult result = FMarks.DuplicateTag(FConfig, Rows(plc, g, {t5, flag}));
    ASSERT_EQ(result.NewTags.size(), 2u);
    // New tags go to the end of the list in the order of the marked rows, each named by its own
    // rule.
    EXPECT_EQ(TagNames(*plc, g), (std::vector<std::string>{"Temp5", "Flag", "Temp6", "Копия Flag"}));
    // The pointers in result.NewTags must not be used after this.
    TCopyPaste::RemoveTags(*plc, result.NewTags);
    EXPECT_EQ(TagNames(*plc, g), (std::vector<std::string>{"Temp5", "Flag"}));
    // Compares by pointer: whatever the blocks still hold must be one of the two source tags, so
    // none refers to a removed duplicate.
    for (int i = 0; i < plc->ReadBlocks().Count(); ++i)
        for (int j = 0; j < plc->ReadBlocks().GetItem(i)->Tags().Count(); ++j)
            EXPECT_TRUE(plc->ReadBlocks().GetItem(i)->Tags().GetItem(j) == t5 ||
                        plc->ReadBlocks().GetItem(i)->Tags().GetItem(j) == flag);

    // With a device node selected nothing is made.
    TCopySelection deviceRows = Rows(plc, nullptr, {t5});
    // The rows and ListSelected stay set; the kind of the tree node alone has to prevent the
    // duplicate.
    deviceRows.Kind = TSelectionKind::Device;
    EXPECT_TRUE(FMarks.DuplicateTag(FConfig, deviceRows).NewTags.empty());
    EXPECT_EQ(plc->Tags().Count(), 2);
}

} // namespace quarn
