// The Abak+ parameter picker's model in its three modes, over a small base.
#include "gui/devices/modbus/AbakTagsPicker.h"
#include "gui/devices/modbus/AbakTagsPickerDialog.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/gui/devices/GuiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace quarn {
namespace {

// gtest builds a new fixture for each test, so each one parses its own base and no selection or
// edit passes between tests. The base has four groups with one sub-group each, and the indices
// used by the helpers below are positions in it.
class AbakTagsPickerTest : public ::testing::Test {
protected:
    AbakTagsPickerTest() : Base(ParseXParams(test::AbakTestBaseXml(45))) {}

    TXParam* P(const char* tag) const { return Base->GetParam(tag); }
    // A node names its place by a pair of pointers: a sub-group node carries its group as well,
    // while Group() leaves the second half null. Both helpers dereference GetItem() at once, so
    // the indices must exist in the base.
    TAbakNode Sub(int group, int sub) const { return {Base->GetItem(group), Base->GetItem(group)->GetItem(sub)}; }
    TAbakNode Group(int group) const { return {Base->GetItem(group), nullptr}; }

    // Keeps the order of the list, so comparing the result checks the sequence as well as the
    // membership, and a failure prints tags instead of addresses. The entries are dereferenced, so
    // none may be null.
    static std::vector<std::string> Tags(const std::vector<TXParam*>& params)
    {
        std::vector<std::string> tags;
        for (const TXParam* param : params)
            tags.push_back(param->Tag());
        return tags;
    }

    // Owned here and handed to pickers and windows as a raw pointer. They are locals of the test
    // bodies and so are destroyed before the fixture frees the base.
    std::unique_ptr<TXParams> Base;
};

using TagList = std::vector<std::string>;

TEST_F(AbakTagsPickerTest, ModesSetCaptionWidthAndListsShown)
{
    struct Case {
        TAbakPickMode Mode;
        const char* Caption;
        int Width;
        bool Params, Chosen, TreeMulti;
    };
    // Single and Multi share a caption and differ in width and in the chosen list. Group shows
    // neither list but is the one mode whose tree takes several nodes.
    const Case cases[] = {
        {TAbakPickMode::Single, "Выбор тегов ИВК Абак+", 630, true, false, false},
        {TAbakPickMode::Multi, "Выбор тегов ИВК Абак+", 835, true, true, false},
        {TAbakPickMode::Group, "Выбор группы с параметрами ИВК Абак+", 450, false, false, true},
    };
    for (const Case& c : cases) {
        // The width differs in every row while the caption does not, so the width is what
        // identifies a failing case.
        SCOPED_TRACE(c.Width);
        TAbakTagsPicker picker(Base.get(), c.Mode);
        EXPECT_EQ(picker.Caption(), c.Caption);
        EXPECT_EQ(picker.Width(), c.Width);
        EXPECT_EQ(picker.ShowsParams(), c.Params);
        EXPECT_EQ(picker.ShowsChosen(), c.Chosen);
        EXPECT_EQ(picker.TreeMultiSelect(), c.TreeMulti);
    }
}

TEST_F(AbakTagsPickerTest, TreeHoldsGroupsAndTheirSubGroupsInOrder)
{
    TAbakTagsPicker picker(Base.get(), TAbakPickMode::Multi);
    const auto& tree = picker.Tree();
    // The loop indexes four entries, so a shorter tree has to stop the test here instead of being
    // read past its end. The assertion on Children does the same for Children[0].
    ASSERT_EQ(tree.size(), 4u);
    const char* groups[] = {"Часы", "Линия 1", "Линия 2", "Общие"};
    const char* subs[] = {"Время", "Параметры линии", "Параметры линии", "Разное"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tree[i].Caption, groups[i]);
        EXPECT_EQ(tree[i].Node, Group(i));
        ASSERT_EQ(tree[i].Children.size(), 1u);
        EXPECT_EQ(tree[i].Children[0].Caption, subs[i]);
        // Both lines have a sub-group with the same caption, "Параметры линии", so comparing the
        // node is what proves that each entry points into its own group.
        EXPECT_EQ(tree[i].Children[0].Node, Sub(i, 0));
    }
    EXPECT_TRUE(TAbakTagsPicker(nullptr, TAbakPickMode::Single).Tree().empty()) << "no base, no tree";
}

TEST_F(AbakTagsPickerTest, MiddleListShowsTheSubGroupLessChosenAndDisabled)
{
    struct Case {
        const char* Why;
        std::vector<TAbakNode> Selection;
        std::vector<const char*> Disabled;
        TagList Shown;
    };
    // Two rules combine here: the last selected node decides which sub-group is listed, then the
    // disabled parameters are taken out without changing the order of the rest. For Sub(3, 0) with
    // G_NAME and G_BARE disabled, the four tags shrink to G_FLAG, G_LEVEL.
    const Case cases[] = {
        {"nothing selected", {}, {}, {}},
        {"a group shows nothing", {Group(3)}, {}, {}},
        {"sub-group in order", {Sub(3, 0)}, {}, {"G_FLAG", "G_NAME", "G_LEVEL", "G_BARE"}},
        {"disabled never shown", {Sub(3, 0)}, {"G_NAME", "G_BARE"}, {"G_FLAG", "G_LEVEL"}},
        {"the last selected counts", {Sub(3, 0), Sub(1, 0)}, {}, {"X_1", "Y_1"}},
        {"line 2 has its own parameters", {Sub(2, 0)}, {"X_1"}, {"X_2", "Y_2"}},
        {"all disabled", {Sub(1, 0)}, {"X_1", "Y_1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Why);
        std::vector<const TXParam*> disabled;
        for (const char* tag : c.Disabled)
            disabled.push_back(P(tag));
        // The disabled parameters are given at construction, so each case needs its own picker.
        // This also keeps the selection of one case out of the next.
        TAbakTagsPicker picker(Base.get(), TAbakPickMode::Multi, disabled);
        picker.SelectNodes(c.Selection);
        EXPECT_EQ(Tags(picker.Params()), c.Shown);
    }
}

TEST_F(AbakTagsPickerTest, ChosenParametersLeaveTheMiddleListAndComeBackWhenRemoved)
{
    TAbakTagsPicker picker(Base.get(), TAbakPickMode::Multi, {P("G_NAME")});
    picker.SelectNodes({Sub(3, 0)});
    // The tags are passed against their order in the base, where G_FLAG comes before G_LEVEL, so
    // the expectation below can tell insertion order from base order.
    picker.Choose({P("G_LEVEL"), P("G_FLAG")});
    EXPECT_EQ(Tags(picker.Chosen()), (TagList{"G_LEVEL", "G_FLAG"})) << "appended in the order given";
    // Four parameters in the sub-group, less the disabled G_NAME and the two just chosen, leave
    // G_BARE.
    EXPECT_EQ(Tags(picker.Params()), (TagList{"G_BARE"}));

    // Disabled, already chosen and not shown (another sub-group) are refused.
    picker.Choose({P("G_NAME"), P("G_FLAG"), P("X_1")});
    EXPECT_EQ(Tags(picker.Chosen()), (TagList{"G_LEVEL", "G_FLAG"}));

    picker.SelectNodes({Sub(1, 0)});
    picker.Choose({P("Y_1")});
    EXPECT_EQ(Tags(picker.Chosen()), (TagList{"G_LEVEL", "G_FLAG", "Y_1"})) << "the list spans sub-groups";
    EXPECT_EQ(Tags(picker.Params()), (TagList{"X_1"}));

    // The rows index the chosen list G_LEVEL, G_FLAG, Y_1: row 2 is Y_1, row 0 is G_LEVEL and row
    // 7 does not exist, so G_FLAG stays.
    picker.Remove({2, 0, 7});
    EXPECT_EQ(Tags(picker.Chosen()), (TagList{"G_FLAG"})) << "rows out of range ignored";
    // G_LEVEL was removed too, but it belongs to the sub-group that is not selected now, so of the
    // two just Y_1 reappears in this list.
    EXPECT_EQ(Tags(picker.Params()), (TagList{"X_1", "Y_1"})) << "removed one is back";
    // In this mode the result is the chosen list, and SelectedGroups() stays empty although a node
    // is selected.
    EXPECT_EQ(Tags(picker.ParamsList()), (TagList{"G_FLAG"}));
    EXPECT_TRUE(picker.SelectedGroups().empty());
}

TEST_F(AbakTagsPickerTest, SingleModeGivesTheSelectedParameterOnly)
{
    TAbakTagsPicker picker(Base.get(), TAbakPickMode::Single, {P("Y_1")});
    picker.SelectNodes({Sub(1, 0)});
    EXPECT_TRUE(picker.ParamsList().empty()) << "nothing selected, nothing picked";
    // X_1 is listed and enabled at this point, so the mode alone is the reason for the refusal.
    picker.Choose({P("X_1")});
    EXPECT_TRUE(picker.Chosen().empty()) << "no chosen list in single mode";
    picker.SelectParam(P("Y_1"));
    EXPECT_TRUE(picker.ParamsList().empty()) << "a disabled parameter cannot be picked";
    picker.SelectParam(P("X_1"));
    EXPECT_EQ(Tags(picker.ParamsList()), (TagList{"X_1"}));
    // The picked parameter must belong to the sub-group on display. Without this reset the picker
    // would return X_1 while the list shows the parameters of another group.
    picker.SelectNodes({Sub(3, 0)});
    EXPECT_TRUE(picker.ParamsList().empty()) << "another sub-group drops the selection";
}

TEST_F(AbakTagsPickerTest, GroupModeGivesNodesLastSelectedFirst)
{
    TAbakTagsPicker picker(Base.get(), TAbakPickMode::Group);
    TAbakNode stranger{nullptr, nullptr};
    // The node with two null halves is skipped and the repeated Group(1) keeps its first place,
    // which leaves Group(1), Sub(3, 0), Group(0). Read from the end, that is the expected
    // Group(0), Sub(3, 0), Group(1).
    picker.SelectNodes({Group(1), Sub(3, 0), stranger, Group(1), Group(0)});
    EXPECT_TRUE(picker.Params().empty()) << "no parameter list in group mode";
    EXPECT_EQ(picker.SelectedGroups(), (std::vector<TAbakNode>{Group(0), Sub(3, 0), Group(1)}));
    EXPECT_TRUE(picker.ParamsList().empty());

    TAbakTagsPicker multi(Base.get(), TAbakPickMode::Multi);
    multi.SelectNodes({Group(1), Sub(3, 0)});
    EXPECT_EQ(multi.SelectedNodes(), (std::vector<TAbakNode>{Sub(3, 0)})) << "one node outside group mode";
}

// The window only shows the model: adding by button and "Удалить из списка"
// move rows between the lists, and the result is the model's.
TEST_F(AbakTagsPickerTest, WindowMovesRowsThroughTheModel)
{
    // Qt needs an application object before the first widget is created, so this call comes ahead
    // of the dialog in each window test.
    test::OffscreenApplication();
    TAbakTagsPickerDialog picker(Base.get(), TAbakPickMode::Multi, {P("G_NAME")});
    EXPECT_EQ(picker.windowTitle().toStdString(), "Выбор тегов ИВК Абак+");
    // The widgets are looked up by object name, so renaming one in the dialog makes findChild
    // return null and the assertion below stop the test.
    auto* tree = picker.findChild<QTreeWidget*>("TreeView");
    auto* params = picker.findChild<QTreeWidget*>("TagsListView");
    auto* chosen = picker.findChild<QListWidget*>("TagsListBox");
    ASSERT_TRUE(tree && params && chosen);
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    tree->topLevelItem(3)->child(0)->setSelected(true);
    ASSERT_EQ(params->topLevelItemCount(), 3) << "G_NAME is disabled";
    EXPECT_EQ(params->topLevelItem(1)->text(0).toStdString(), "G_LEVEL");
    EXPECT_EQ(params->topLevelItem(1)->text(1).toStdString(), "Уровень");

    // The list holds G_FLAG, G_LEVEL, G_BARE, so rows 0 and 2 move over and G_LEVEL is the one
    // left behind.
    params->topLevelItem(0)->setSelected(true);
    params->topLevelItem(2)->setSelected(true);
    picker.findChild<QPushButton*>("AddButton")->click();
    ASSERT_EQ(chosen->count(), 2);
    EXPECT_EQ(chosen->item(0)->text().toStdString(), "G_FLAG");
    EXPECT_EQ(params->topLevelItemCount(), 1);

    chosen->item(0)->setSelected(true);
    // The action hangs on the list widget itself, so it can be triggered directly without opening
    // a context menu, which would wait for input.
    auto* remove = chosen->findChild<QAction*>("DeleteMenuItem");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text().toStdString(), "Удалить из списка");
    remove->trigger();
    EXPECT_EQ(chosen->count(), 1);
    // G_FLAG returns beside G_LEVEL, and G_BARE remains as the result checked next.
    EXPECT_EQ(params->topLevelItemCount(), 2);
    EXPECT_EQ(Tags(picker.ParamsList()), (TagList{"G_BARE"}));
}

// Dropping on the chosen list moves the middle list's selected rows, as the
// button does; the dragged data itself is not trusted.
TEST_F(AbakTagsPickerTest, DropOnTheChosenListMovesTheSelectedParameters)
{
    test::OffscreenApplication();
    TAbakTagsPickerDialog picker(Base.get(), TAbakPickMode::Multi);
    auto* tree = picker.findChild<QTreeWidget*>("TreeView");
    auto* params = picker.findChild<QTreeWidget*>("TagsListView");
    auto* chosen = picker.findChild<QListWidget*>("TagsListBox");
    ASSERT_TRUE(tree && params && chosen);
    EXPECT_TRUE(params->dragEnabled());
    EXPECT_TRUE(chosen->acceptDrops());
    tree->topLevelItem(1)->child(0)->setSelected(true);
    ASSERT_EQ(params->topLevelItemCount(), 2);
    params->topLevelItem(1)->setSelected(true);

    QMimeData data;
    // X_2 belongs to the other line and is not in the list on display, so the expected Y_1 can
    // come from the selected row but not from this text.
    data.setText("X_2"); // whatever a drag carries
    const QPointF at = chosen->viewport()->rect().center();
    QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &data, Qt::LeftButton, {});
    // Qt's item views take drag and drop events through their viewport, not through the widget
    // itself. sendEvent() delivers at once, so the outcome can be checked right after it, and the
    // enter event precedes the drop as in a real drag.
    QApplication::sendEvent(chosen->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "drops are always welcome";
    QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(chosen->viewport(), &drop);

    ASSERT_EQ(chosen->count(), 1);
    EXPECT_EQ(chosen->item(0)->text().toStdString(), "Y_1");
    ASSERT_EQ(params->topLevelItemCount(), 1) << "the dropped one leaves the middle list";
    EXPECT_EQ(params->topLevelItem(0)->text(0).toStdString(), "X_1");
    EXPECT_EQ(Tags(picker.ParamsList()), (TagList{"Y_1"}));
}

// A caller that has used every parameter: nothing is offered anywhere and
// OK gives nothing in any mode.
TEST_F(AbakTagsPickerTest, AllParametersDisabledOffersNothing)
{
    test::OffscreenApplication();
    std::vector<const TXParam*> all;
    std::vector<TAbakNode> subs;
    for (int g = 0; g < Base->Count(); ++g)
        for (int s = 0; s < Base->GetItem(g)->Count(); ++s) {
            subs.push_back(Sub(g, s));
            for (int p = 0; p < Base->GetItem(g)->GetItem(s)->Count(); ++p)
                all.push_back(Base->GetItem(g)->GetItem(s)->GetItem(p));
        }
    // Makes sure the walk reached the whole base before "all" is used as the disabled list. The
    // last group accounts for four and the two lines for two each, which leaves seven for the
    // first group.
    ASSERT_EQ(all.size(), 15u);
    for (TAbakPickMode mode : {TAbakPickMode::Single, TAbakPickMode::Multi}) {
        TAbakTagsPicker picker(Base.get(), mode, all);
        EXPECT_EQ(picker.Tree().size(), 4u) << "the tree stays";
        for (const TAbakNode& sub : subs) {
            picker.SelectNodes({sub});
            EXPECT_TRUE(picker.Params().empty());
            // These calls go past the middle list, which is empty here, so the model itself has to
            // refuse a disabled parameter in both modes. GetItem(0) relies on each sub-group
            // having at least one parameter.
            picker.Choose({sub.SubGroup->GetItem(0)});
            picker.SelectParam(sub.SubGroup->GetItem(0));
        }
        EXPECT_TRUE(picker.Chosen().empty());
        EXPECT_TRUE(picker.ParamsList().empty());
    }
    TAbakTagsPickerDialog window(Base.get(), TAbakPickMode::Multi, all);
    auto* tree = window.findChild<QTreeWidget*>("TreeView");
    auto* params = window.findChild<QTreeWidget*>("TagsListView");
    tree->topLevelItem(3)->child(0)->setSelected(true);
    EXPECT_EQ(params->topLevelItemCount(), 0);
    // Called with nothing to select in the middle list, so the chosen list must stay empty.
    window.AddSelected();
    EXPECT_EQ(window.findChild<QListWidget*>("TagsListBox")->count(), 0);
}

// Group mode: the tree takes several nodes and the window keeps the order
// they were selected in.
TEST_F(AbakTagsPickerTest, GroupWindowKeepsTheSelectionOrder)
{
    test::OffscreenApplication();
    TAbakTagsPickerDialog picker(Base.get(), TAbakPickMode::Group);
    EXPECT_EQ(picker.windowTitle().toStdString(), "Выбор группы с параметрами ИВК Абак+");
    auto* tree = picker.findChild<QTreeWidget*>("TreeView");
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    tree->topLevelItem(2)->setSelected(true);
    tree->topLevelItem(0)->child(0)->setSelected(true);
    tree->topLevelItem(3)->setSelected(true);
    // Deselecting the second of three nodes must not disturb the order of the others: Group(2),
    // Sub(0, 0), Group(3) becomes Group(2), Group(3). It is reported last first, so Group(3) leads
    // although it stands lower in the tree.
    tree->topLevelItem(0)->child(0)->setSelected(false);
    EXPECT_EQ(picker.SelectedGroups(), (std::vector<TAbakNode>{Group(3), Group(2)}));
}

} // namespace
} // namespace quarn
