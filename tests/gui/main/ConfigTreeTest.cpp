/*
 * Checks how a configuration becomes the tree of nodes shown in the main window. Small helpers
 * fill a configuration with device groups, devices and tag groups, BuildConfigTree turns it into
 * nodes, and Dump prints those as indented text, so one string comparison covers nesting, order
 * and captions. The second test asks nodes for their place among siblings.
 */
#include "gui/main/ConfigTree.h"

#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "tests/support/AppLogCapture.h"

#include <gtest/gtest.h>
#include <string>

namespace quarn {

namespace {

// The tree as indented lines: "text" per node, two spaces per level.
void Dump(const TConfigNode& node, int depth, std::string& out)
{
    out += std::string(depth * 2, ' ') + node.Text + "\n";
    for (const auto& child : node.Children)
        Dump(*child, depth + 1, out);
}

std::string Dump(const TConfigNode& root)
{
    std::string out;
    Dump(root, 0, out);
    return out;
}

// One helper serves both device groups and tag groups. The parent is set before the group joins
// the list.
template <class T>
T* AddGroup(TGroupList& list, const std::string& name, TGroup* parent)
{
    auto* group = new T;
    group->SetName(name);
    group->SetParent(parent);
    list.Add(group);
    return group;
}

TDevice* AddDevice(TConfiguration& config, const std::string& name, TDeviceGroup* owner,
                   const std::string& description = {})
{
    auto device = MakeDevice<TSimulationDevice>();
    device->SetName(name);
    device->SetOwner(owner);
    device->SetDescription(description);
    // The raw pointer is kept because the unique_ptr is empty after release, and callers still
    // need the device.
    TDevice* raw = device.release();
    config.Devices().Add(raw);
    return raw;
}

} // namespace

TEST(ConfigTreeTest, ParentsComeBeforeChildrenWhateverTheListOrder)
{
    test::TAppLogCapture log;
    TConfiguration config;
    // Children listed before their parents, devices before groups in the list.
    auto* plant = new TDeviceGroup;
    plant->SetName("Завод");
    auto* hall = AddGroup<TDeviceGroup>(config.GroupsList(), "Цех", plant);
    TDevice* boiler = AddDevice(config, "Котёл", hall, "газовый");
    AddDevice(config, "Насос", nullptr);
    // The parent joins the list after its child Цех, so a builder that made one pass in list order
    // would not find it.
    config.GroupsList().Add(plant);
    // Tag groups: a nested one first, and one under an invisible group.
    TGroup* child = AddGroup<TGroup>(boiler->Groups(), "Внутренняя", nullptr);
    TGroup* top = AddGroup<TGroup>(boiler->Groups(), "Верхняя", nullptr);
    // Linked only now, which leaves the child ahead of its parent in the list.
    child->SetParent(top);
    auto* history = AddGroup<THistoryGroup>(boiler->Groups(), "История", nullptr);
    // The history group gets no node, so this child has no parent node to go under. It lands
    // directly under the device, and one log line reports it.
    AddGroup<TGroup>(boiler->Groups(), "Архив", history);

    const std::unique_ptr<TConfigNode> root = BuildConfigTree(config);
    EXPECT_EQ(Dump(*root), "Конфигурация\n"
                           "  Завод\n"
                           "    Цех\n"
                           "      Котёл (Симуляция) - газовый\n"
                           "        Верхняя\n"
                           "          Внутренняя\n"
                           "        Архив\n"
                           "  Насос (Симуляция)\n")
        << "the hidden system device gets no node";
    EXPECT_EQ(log.Count("Группа \"История.Архив\" не найдена в дереве своей родительской группы"), 1u);

    // Follows first children down: Завод, Цех, Котёл, Верхняя, Внутренняя.
    const TConfigNode& inner = *root->Children[0]->Children[0]->Children[0]->Children[0]->Children[0];
    EXPECT_EQ(inner.AsTagGroup(), child);
    EXPECT_EQ(inner.DeviceOfNode(), boiler);
    EXPECT_EQ(root->Children[0]->AsDeviceGroup(), plant);
}

TEST(ConfigTreeTest, MoveCommandsSeeSiblingsOfTheSameKind)
{
    TConfiguration config;
    auto* a = AddGroup<TDeviceGroup>(config.GroupsList(), "A", nullptr);
    auto* b = AddGroup<TDeviceGroup>(config.GroupsList(), "B", nullptr);
    (void)a;
    (void)b;
    AddDevice(config, "D1", nullptr);
    AddDevice(config, "D2", nullptr);
    const std::unique_ptr<TConfigNode> root = BuildConfigTree(config);
    ASSERT_EQ(root->Children.size(), 4u);
    struct TCase {
        size_t Index;
        bool First;
        bool Last;
    };
    // The root's children are A, B, D1, D2. B is the last group although devices follow it, and D1
    // is the first device although groups precede it.
    for (const TCase& c : {TCase{0, true, false}, TCase{1, false, true}, TCase{2, true, false}, TCase{3, false, true}}) {
        EXPECT_EQ(root->Children[c.Index]->FirstOfKind(), c.First) << c.Index;
        EXPECT_EQ(root->Children[c.Index]->LastOfKind(), c.Last) << c.Index;
    }
}

} // namespace quarn
