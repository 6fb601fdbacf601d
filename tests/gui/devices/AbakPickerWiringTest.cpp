// Where the Abak+ parameter picker is used: the tag editor's "...", adding
// tags to a tag group, and tag groups made from the base's groups. The
// picker is answered through its port, working the model as a user would.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/abak/AbakXParams.h"
#include "engine/Group.h"
#include "gui/devices/EditSession.h"
#include "gui/devices/TagEditorForm.h"
#include "gui/devices/modbus/AbakPickerPort.h"
#include "gui/devices/modbus/AbakTagsAdding.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TempDir.h"

#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Answers the picker for one test; the picker's window again afterwards.
struct TScriptedPicker {
    // The script plays the user: it works the picker's model and returns true for OK or false for
    // cancel. One object should be alive at a time, as each replaces the port's function and the
    // destructor empties it.
    explicit TScriptedPicker(std::function<bool(TAbakTagsPicker&)> script)
    {
        // The function holds this object's address, so the object must stay in place until its
        // destructor clears the port.
        AbakPickerPort() = [this, script](TAbakTagsPicker& picker) {
            ++Shown;
            Modes.push_back(picker.Mode());
            return script(picker);
        };
    }
    ~TScriptedPicker() { AbakPickerPort() = {}; }
    int Shown = 0;
    std::vector<TAbakPickMode> Modes;
};

// The edit loop's host, for adding tags only.
class TAddOnlyHost : public IEditHost {
public:
    // Notes the request and offers no editor. The test of adding tags expects Editors to stay
    // empty, because for Abak+ the picker takes the editor's place.
    std::unique_ptr<ITagEditor> MakeTagEditor(TTagEditorKind kind, TDevice&) override
    {
        Editors.push_back(kind);
        return nullptr;
    }
    std::unique_ptr<IDeviceEditor> MakeDeviceEditor(TDeviceType) override { return nullptr; }
    bool ShowModal(IEditorDialog&, bool) override { return false; }
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    bool Confirm(const std::string&) override { return false; }
    bool AskValue(TTag&, std::string&, Variant&) override { return false; }
    bool AskTagsSettings(TTagsSettings&) override { return false; }
    bool AskName(std::string&) override { return false; }
    // Running answers both this and ReadOnly. A script can switch it while the picker is open, to
    // act out polling that starts in the meantime.
    bool PollingRunning() const override { return Running; }
    bool ReadOnly() const override { return Running; }
    void ConfigChanged() override { ++Changes; }

    std::vector<TTagEditorKind> Editors;
    std::vector<std::string> Errors;
    bool Running = false;
    int Changes = 0;
};

// Each test gets a device on version 45 with one empty tag group, "Узел". The base file has to be
// written before the device is created, since the device takes its base then.
class AbakPickerWiringTest : public testing::Test {
protected:
    AbakPickerWiringTest()
    {
        test::OffscreenApplication();
        RegisterModbusDriver();
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
        DevicePtr = Engine.Configuration().CreateDevice(dtAbak);
        Device = dynamic_cast<TAbakDevice*>(DevicePtr.get());
        Device->SetName("Абак");
        // Borrowed from the device, like Device itself. Nodes and parameters built from it are
        // compared by address with what the tags hold.
        Base = Device->XParams();
        Top = AddGroup("Узел", nullptr);
    }
    ~AbakPickerWiringTest() override { XParamsList().Clear(); }

    // A null parent makes a top-level group. The device's list receives the group, and the
    // returned pointer is for the test to refer to it.
    TGroup* AddGroup(const std::string& name, TGroup* parent)
    {
        auto* group = new TGroup;
        group->SetName(name);
        group->SetParent(parent);
        Device->Groups().Add(group);
        return group;
    }
    // Both indexes count from 0 in the order of the base. The test base has four groups: Часы,
    // Линия 1, Линия 2 and Общие, so Sub(1, 0) is the first sub-group of Линия 1.
    TAbakNode Sub(int group, int sub) const { return {Base->GetItem(group), Base->GetItem(group)->GetItem(sub)}; }
    // A null second part means the whole group with its sub-groups.
    TAbakNode Group(int group) const { return {Base->GetItem(group), nullptr}; }
    // Every tag as "full name=parameter".
    std::vector<std::string> Tags() const
    {
        // Tags without a group or in a hidden one are left out, and an unbound tag shows "-". Name
        // and parameter are given side by side because they may differ, as in "Абак.Узел.X_2=X_1".
        std::vector<std::string> tags;
        for (int i = 0; i < Device->Tags().Count(); ++i) {
            auto* tag = dynamic_cast<TAbakTag*>(Device->Tags().GetItem(i));
            if (tag && tag->Group() && tag->Group()->Visible())
                tags.push_back(std::string(tag->FullName()) + "=" + (tag->Param() ? tag->Param()->Tag() : "-"));
        }
        return tags;
    }
    std::vector<std::string> GroupNames() const
    {
        // Hidden groups are skipped. A group's full name starts at its top-level group, "Линия
        // 1.Параметры линии", whereas a tag's full name starts with the device.
        std::vector<std::string> names;
        for (int i = 0; i < Device->Groups().Count(); ++i)
            if (Device->Groups().GetItem(i)->Visible())
                names.push_back(Device->Groups().GetItem(i)->FullName());
        return names;
    }

    test::TempDir Data;
    test::ScopedEnv DataEnv{"QUARN_DATA_DIR", Data.Path()};
    test::TFakeBrokersFactory Brokers;
    test::TEngineFixture Engine;
    // Declared after Engine, so the device is destroyed before the configuration that created it.
    std::unique_ptr<TDevice> DevicePtr;
    TAbakDevice* Device = nullptr;
    const TXParams* Base = nullptr;
    TGroup* Top = nullptr;
};

TEST_F(AbakPickerWiringTest, TheTestBaseGivesAFullTree)
{
    // The picker's tree comes from the device's base; an empty one would
    // leave nothing to pick.
    ASSERT_NE(Base, nullptr);
    TAbakTagsPicker picker(Base, TAbakPickMode::Multi);
    ASSERT_EQ(picker.Tree().size(), 4u);
    EXPECT_EQ(picker.Tree()[1].Caption, "Линия 1");
    ASSERT_EQ(picker.Tree()[1].Children.size(), 1u);
    // The parameter list follows the selected nodes; the one sub-group of Линия 1 gives two
    // parameters, X_1 and Y_1.
    picker.SelectNodes({picker.Tree()[1].Children[0].Node});
    EXPECT_EQ(picker.Params().size(), 2u);
}

TEST_F(AbakPickerWiringTest, TagEditorDotsBindsThePickedParameter)
{
    struct TRow {
        const char* Why;
        const char* Picked; // nullptr: the picker is cancelled
        const char* Shown;  // AbakTagTagEdit afterwards
        bool Access;        // the access choice enabled
        bool CanScale;
    };
    const TRow rows[] = {
        {"a writable integer", "HOUR", "HOUR", true, true},
        {"a read-only float disables the access choice", "X_1", "X_1", false, true},
        {"a flag cannot be scaled", "G_FLAG", "G_FLAG", true, false},
        {"cancelled: nothing changes", nullptr, "NOPE", false, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        // Made anew for each row, so Shown and Modes count that row's picker alone.
        TScriptedPicker answer([&](TAbakTagsPicker& picker) {
            if (!row.Picked)
                return false;
            const TXParam* param = Base->GetParam(row.Picked);
            // A parameter's parent is its sub-group, and the parent of that is the group; the two
            // make up the tree node. The node is selected before the parameter, since the list
            // offers the parameters of selected nodes.
            picker.SelectNodes({{param->Parent()->Parent(), param->Parent()}});
            picker.SelectParam(param);
            return true;
        });
        auto editor = TTagEditorForm::Create(TTagEditorKind::AbakTag, *Device, TEditContext{});
        editor->LoadForm();
        TFormModel& form = editor->Form();
        form.EnterText("TagNameEdit", "Мой тег");
        // Starts from a name the base lacks, so the cancelled row has a visible state to keep: the
        // text NOPE, shown in red, with the access choice disabled.
        form.EnterText("AbakTagTagEdit", "NOPE");
        // Scaling is switched on before the pick, so that the G_FLAG row can show it being both
        // cleared and disabled by a parameter that can't be scaled.
        form.SetChecked("EnableScaleBox", true);
        form.EnterText("MaxRawEdit", "100");
        form.Click("SelectTagButton");
        EXPECT_EQ(answer.Shown, 1);
        EXPECT_EQ(answer.Modes, std::vector<TAbakPickMode>{TAbakPickMode::Single});
        EXPECT_EQ(form.Field("AbakTagTagEdit").Text, row.Shown);
        EXPECT_EQ(form.Field("AbakTagTagEdit").Red, row.Picked == nullptr);
        EXPECT_EQ(form.Field("AccessBox").Enabled, row.Access);
        EXPECT_EQ(form.Field("EnableScaleBox").Enabled, row.CanScale);
        if (!row.CanScale) {
            EXPECT_FALSE(form.Field("EnableScaleBox").Checked);
        }
        editor->TryAccept();
        ASSERT_EQ(editor->result(), QDialog::Accepted);
        auto& tag = dynamic_cast<TAbakTag&>(editor->Tag());
        EXPECT_EQ(tag.Name(), "Мой тег") << "the picker does not rename the tag";
        EXPECT_EQ(tag.AbakTagname(), row.Shown);
        // In the cancelled row the tag is still accepted, with NOPE as its parameter name and no
        // parameter bound.
        EXPECT_EQ(tag.Param(), row.Picked ? Base->GetParam(row.Picked) : nullptr);
    }
}

// "..." is drawn on the parameter name's row, and a click on the drawn
// button reaches the picker.
TEST_F(AbakPickerWiringTest, TheDotsButtonSitsBesideTheParameterName)
{
    TScriptedPicker answer([](TAbakTagsPicker&) { return false; });
    auto editor = TTagEditorForm::Create(TTagEditorKind::AbakTag, *Device, TEditContext{});
    editor->LoadForm();
    auto* dots = editor->findChild<QPushButton*>("SelectTagButton");
    auto* name = editor->findChild<QLineEdit*>("AbakTagTagEdit");
    ASSERT_TRUE(dots && name);
    editor->show();
    // Lets the layout place the widgets; the positions read below mean nothing before that.
    QApplication::processEvents();
    // The button's middle lies within the line edit's height, to its right.
    const QPoint middle = dots->mapTo(editor.get(), QPoint(0, dots->height() / 2));
    // Both widgets are mapped into the editor's coordinates, so they can be compared even if they
    // have different parents.
    const QRect edit(name->mapTo(editor.get(), QPoint(0, 0)), name->size());
    EXPECT_GE(middle.y(), edit.top());
    EXPECT_LE(middle.y(), edit.bottom());
    // The point was mapped from x = 0, so this is the button's left edge and the whole button lies
    // to the right of the edit.
    EXPECT_GT(middle.x(), edit.right());
    EXPECT_EQ(dots->text().toStdString(), "...");
    // Clicks the real widget and not the model, so the path from the view to the picker is tested
    // too.
    dots->click();
    EXPECT_EQ(answer.Shown, 1);
}

TEST_F(AbakPickerWiringTest, AddTagPicksParametersAndNamesTheTagsUniquely)
{
    TAddOnlyHost host;
    TEditSession session(Engine.Configuration(), host);
    // A tag already named like a parameter of another line.
    std::vector<const TXParam*> offeredSecondTime;
    int round = 0;
    TScriptedPicker answer([&](TAbakTagsPicker& picker) {
        ++round;
        if (round == 1) {
            // Y_1 is chosen before X_1, against the order of the base. The tags must come out in
            // the order of choice, and AddTag must return the first of them.
            picker.SelectNodes({Sub(1, 0)});
            picker.Choose({Base->GetParam("Y_1"), Base->GetParam("X_1")});
        } else {
            picker.SelectNodes({Sub(1, 0)});
            // Copied at once, because the next SelectNodes changes what Params() holds.
            offeredSecondTime.assign(picker.Params().begin(), picker.Params().end());
            // Choices from different sub-groups add up within one picker: X_2 from the second line
            // and HOUR from the clock group both become tags.
            picker.SelectNodes({Sub(2, 0)});
            picker.Choose({Base->GetParam("X_2")});
            picker.SelectNodes({Sub(0, 0)});
            picker.Choose({Base->GetParam("HOUR")});
        }
        return true;
    });
    TTag* first = session.AddTag(*Device, Top);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(host.Editors.empty()) << "no tag editor for Abak+";
    EXPECT_EQ(Tags(), (std::vector<std::string>{"Абак.Узел.Y_1=Y_1", "Абак.Узел.X_1=X_1"}));
    EXPECT_EQ(first->FullName(), "Абак.Узел.Y_1");
    EXPECT_EQ(dynamic_cast<TAbakTag&>(*first).Addr() + 1, Base->GetParam("Y_1")->Address()) << "the tag reads the parameter's register";

    // The same parameter name twice in a group: the second is counted on.
    Device->Tags().GetItem(Device->Tags().Count() - 1)->SetName("X_2");
    Device->UpdateTagsNames();
    ASSERT_NE(session.AddTag(*Device, Top), nullptr);
    EXPECT_TRUE(offeredSecondTime.empty()) << "parameters in the group are not offered again";
    EXPECT_EQ(Tags(), (std::vector<std::string>{"Абак.Узел.Y_1=Y_1", "Абак.Узел.X_2=X_1", "Абак.Узел.X_3=X_2",
                                                "Абак.Узел.HOUR=HOUR"}));
    EXPECT_EQ(answer.Modes, (std::vector<TAbakPickMode>{TAbakPickMode::Multi, TAbakPickMode::Multi}));
    // One change for each AddTag call, although both calls add two tags.
    EXPECT_EQ(host.Changes, 2);
}

TEST_F(AbakPickerWiringTest, AddTagAddsNothingWhenCancelledEmptyOrPollingStarted)
{
    struct TRow {
        const char* Why;
        bool Ok;
        bool Pick;
        bool PollingStarts;
    };
    for (const TRow& row : {TRow{"cancelled", false, true, false}, TRow{"OK with nothing chosen", true, false, false},
                            TRow{"polling started meanwhile", true, true, true}}) {
        SCOPED_TRACE(row.Why);
        TAddOnlyHost host;
        TEditSession session(Engine.Configuration(), host);
        TScriptedPicker answer([&](TAbakTagsPicker& picker) {
            picker.SelectNodes({Sub(1, 0)});
            if (row.Pick)
                picker.Choose({Base->GetParam("X_1")});
            // Switched after the choice, while the picker is still open, so the session must check
            // polling again once the picker returns. Even with OK pressed and X_1 chosen, nothing
            // may be added then.
            host.Running = row.PollingStarts;
            return row.Ok;
        });
        EXPECT_EQ(session.AddTag(*Device, Top), nullptr);
        EXPECT_TRUE(Tags().empty());
        EXPECT_EQ(host.Changes, 0);
    }
    // Without a tag group the picker is not shown.
    TAddOnlyHost host;
    TEditSession session(Engine.Configuration(), host);
    TScriptedPicker answer([](TAbakTagsPicker&) { return true; });
    // The missing group is reported before any picker opens, so Shown stays 0 although the script
    // would have answered OK.
    EXPECT_EQ(session.AddTag(*Device, nullptr), nullptr);
    EXPECT_EQ(answer.Shown, 0);
    EXPECT_EQ(host.Errors, std::vector<std::string>{"Для добавления тега необходимо выбрать группу в устройстве."});
}

TEST_F(AbakPickerWiringTest, ParametersInGroupAreThoseOfItsOwnTags)
{
    TGroup* other = AddGroup("Другая", nullptr);
    // Two groups with different tags, to show that one group's parameters don't appear in the
    // other's result. The result keeps the order of the tags, here X_1 and then HOUR.
    AddAbakTags(*Device, Top, {Base->GetParam("X_1"), Base->GetParam("HOUR")});
    AddAbakTags(*Device, other, {Base->GetParam("Y_1")});
    EXPECT_EQ(AbakParamsInGroup(*Device, Top),
              (std::vector<const TXParam*>{Base->GetParam("X_1"), Base->GetParam("HOUR")}));
    EXPECT_EQ(AbakParamsInGroup(*Device, other), std::vector<const TXParam*>{Base->GetParam("Y_1")});
    // No group means no parameters, not those of the whole device.
    EXPECT_TRUE(AbakParamsInGroup(*Device, nullptr).empty());
}

TEST_F(AbakPickerWiringTest, GroupsFromTheBaseHoldTheirSubGroupsAndTags)
{
    struct TRow {
        const char* Why;
        std::vector<TAbakNode> Nodes;
        // Whether the new groups go under "Узел" or to the top level of the device.
        bool UnderTop;
        std::vector<std::string> Groups; // visible groups after, besides "Узел"
        std::vector<std::string> Tags;
    };
    // The nodes are built from the first device's base and stay in use after the loop has replaced
    // that device, so the base has to outlive the device it was obtained from.
    const std::vector<TRow> rows = {
        {"a group with its sub-group", {Group(1)}, false, {"Линия 1", "Линия 1.Параметры линии"},
         {"Абак.Линия 1.Параметры линии.X_1=X_1", "Абак.Линия 1.Параметры линии.Y_1=Y_1"}},
        {"a sub-group alone under the selected group", {Sub(0, 0)}, true, {"Узел.Время"},
         {"Абак.Узел.Время.HOUR=HOUR", "Абак.Узел.Время.MINUTE=MINUTE", "Абак.Узел.Время.SECOND=SECOND",
          "Абак.Узел.Время.DAY=DAY", "Абак.Узел.Время.MONTH=MONTH", "Абак.Узел.Время.YEAR=YEAR",
          "Абак.Узел.Время.CONTRACTHOUR=CONTRACTHOUR"}},
        // The two lines' sub-groups share a caption: the second one may not
        // take the first one's name.
        {"equal sub-group captions", {Sub(1, 0), Sub(2, 0)}, true, {"Узел.Параметры линии", "Узел.Копия Параметры линии"},
         {"Абак.Узел.Параметры линии.X_1=X_1", "Абак.Узел.Параметры линии.Y_1=Y_1",
          "Абак.Узел.Копия Параметры линии.X_2=X_2", "Абак.Узел.Копия Параметры линии.Y_2=Y_2"}},
        {"the same group twice", {Group(3), Group(3)}, false,
         {"Общие", "Общие.Разное", "Копия Общие", "Копия Общие.Разное"},
         {"Абак.Общие.Разное.G_FLAG=G_FLAG", "Абак.Общие.Разное.G_NAME=G_NAME", "Абак.Общие.Разное.G_LEVEL=G_LEVEL",
          "Абак.Общие.Разное.G_BARE=G_BARE", "Абак.Копия Общие.Разное.G_FLAG=G_FLAG",
          "Абак.Копия Общие.Разное.G_NAME=G_NAME", "Абак.Копия Общие.Разное.G_LEVEL=G_LEVEL",
          "Абак.Копия Общие.Разное.G_BARE=G_BARE"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Why);
        // A fresh device per row.
        DevicePtr = Engine.Configuration().CreateDevice(dtAbak);
        // Device and Top pointed into the device just replaced and must be set again before use.
        // Starting afresh also matters for the names: groups left by an earlier row could force a
        // "Копия" prefix on this one.
        Device = dynamic_cast<TAbakDevice*>(DevicePtr.get());
        Device->SetName("Абак");
        Top = AddGroup("Узел", nullptr);
        const std::vector<TGroup*> added = AddAbakGroups(*Device, row.UnderTop ? Top : nullptr, row.Nodes);
        // One returned group for each node. Sub-groups made along the way aren't in the result:
        // Group(1) creates two groups and returns just "Линия 1". A node given twice counts twice.
        EXPECT_EQ(added.size(), row.Nodes.size());
        for (TGroup* group : added)
            EXPECT_EQ(group->Parent(), row.UnderTop ? Top : nullptr) << "returned groups lie directly under the parent";
        // "Узел" comes first because AddGroup made it before the others.
        std::vector<std::string> groups = {"Узел"};
        groups.insert(groups.end(), row.Groups.begin(), row.Groups.end());
        EXPECT_EQ(GroupNames(), groups);
        EXPECT_EQ(Tags(), row.Tags);
    }
}

TEST_F(AbakPickerWiringTest, WholeConfigurationTakesEveryGroupInOrder)
{
    const std::vector<TAbakNode> all = AllAbakGroups(Base);
    // One node for each group of the base, in its order and without a sub-group, so AddAbakGroups
    // takes each of them whole.
    EXPECT_EQ(all, (std::vector<TAbakNode>{Group(0), Group(1), Group(2), Group(3)}));
    EXPECT_TRUE(AllAbakGroups(nullptr).empty());
    AddAbakGroups(*Device, nullptr, all);
    EXPECT_EQ(GroupNames(), (std::vector<std::string>{"Узел", "Часы", "Часы.Время", "Линия 1", "Линия 1.Параметры линии",
                                                      "Линия 2", "Линия 2.Параметры линии", "Общие", "Общие.Разное"}));
    // Seven clock parameters, two for each of the two lines and four common ones: 15 tags in all.
    EXPECT_EQ(Tags().size(), 7u + 2u + 2u + 4u);
}

} // namespace
} // namespace quarn
