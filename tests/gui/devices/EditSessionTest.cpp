/*
 * Checks the editing session without any real window, by giving it a host that plays the user. The
 * session asks the host for an editor, shows it through ShowModal and, after an OK, checks the
 * name and writes the result back. The host answers each showing with the next step from a queue
 * and records the errors, questions and read-only flags it was given. A step works on the editor's
 * own tag or device, so a test can compare what the user typed with what reached the
 * configuration. Setting Running inside a step imitates polling that starts while a dialog is
 * open.
 */
#include "gui/devices/EditSession.h"

#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/SimulationDevice.h"
#include "platform/com/HResult.h"
#include "tests/support/EngineFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace quarn {
namespace {

// Holds a tag of its own, so whatever a step changes stays apart from the device's tag until the
// session writes it back. The read-only flag is merely stored for the host to record; it does not
// stop a step from changing the tag.
class TFakeTagEditor : public ITagEditor {
public:
    TTag& Tag() override { return FTag; }
    void SetOnlyForRead(bool value) override { OnlyForRead = value; }
    bool OnlyForRead = false;

private:
    TSimpleTag FTag;
};

// Owns the device it edits, so the reference from Device is valid only as long as the editor
// lives. As in the tag editor, the read-only flag blocks nothing by itself.
class TFakeDeviceEditor : public IDeviceEditor {
public:
    explicit TFakeDeviceEditor(std::unique_ptr<TDevice> device) : FDevice(std::move(device)) {}
    TDevice& Device() override { return *FDevice; }
    void SetOnlyForRead(bool value) override { OnlyForRead = value; }
    bool OnlyForRead = false;

private:
    std::unique_ptr<TDevice> FDevice;
};

// Each shown dialog takes the next scripted step: it may change the working
// copy and says whether the dialog ends with OK.
class TFakeHost : public IEditHost {
public:
    using TStep = std::function<bool(IEditorDialog&)>;
    explicit TFakeHost(TConfiguration& config) : FConfig(config) {}

    // Records the kind, which lets a test see which editor was chosen and how many were made. One
    // editor shown twice leaves one entry here and two in Shown.
    std::unique_ptr<ITagEditor> MakeTagEditor(TTagEditorKind kind, TDevice&) override
    {
        Editors.push_back(kind);
        return std::make_unique<TFakeTagEditor>();
    }
    std::unique_ptr<IDeviceEditor> MakeDeviceEditor(TDeviceType kind) override
    {
        // The configuration may return no device for a kind. The null is then passed on, so no
        // editor is built around a missing device.
        std::unique_ptr<TDevice> device = FConfig.CreateDevice(kind);
        return device ? std::make_unique<TFakeDeviceEditor>(std::move(device)) : nullptr;
    }
    // Records how the dialog was opened and then plays one step. With no steps left it returns
    // false, as if the user had cancelled, so a session that shows the dialog again after a
    // conflict cannot loop forever.
    bool ShowModal(IEditorDialog& dialog, bool registered) override
    {
        Shown.push_back(registered);
        // A dialog is one of the two fakes, so just one of these casts succeeds and ReadOnlyShown
        // gets one entry for each showing, in step with Shown.
        if (auto* tagEditor = dynamic_cast<TFakeTagEditor*>(&dialog))
            ReadOnlyShown.push_back(tagEditor->OnlyForRead);
        if (auto* deviceEditor = dynamic_cast<TFakeDeviceEditor*>(&dialog))
            ReadOnlyShown.push_back(deviceEditor->OnlyForRead);
        if (Steps.empty())
            return false;
        // The step is taken out of the queue before it runs, so the queue is already in order if
        // the step touches the host.
        TStep step = std::move(Steps.front());
        Steps.pop_front();
        return step(dialog);
    }
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    bool Confirm(const std::string& question) override
    {
        Questions.push_back(question);
        return Answer;
    }
    bool AskValue(TTag&, std::string& text, Variant& value) override
    {
        text = ValueText;
        value = Value;
        return true;
    }
    bool AskTagsSettings(TTagsSettings& settings) override
    {
        // Keeps what the session proposed before overwriting it with the prepared answer, so a
        // test can check both directions.
        Offered = settings;
        settings = Entered;
        return true;
    }
    bool AskName(std::string& name) override
    {
        name += "!";
        return true;
    }
    bool PollingRunning() const override { return Running; }
    // Polling makes the session read-only, and Locked does the same while nothing is running, so
    // the two causes can be tested apart.
    bool ReadOnly() const override { return Running || Locked; }
    void ConfigChanged() override { ++Changes; }

    // Steps.
    static TStep RenameTag(std::string name, bool ok = true)
    {
        // The name is captured by value, because the step runs long after this function has
        // returned.
        return [name, ok](IEditorDialog& dialog) {
            // A cast to a reference throws if the dialog is of another kind, so a step meant for a
            // tag cannot quietly pass over a device dialog.
            dynamic_cast<ITagEditor&>(dialog).Tag().SetName(name);
            return ok;
        };
    }
    static TStep RenameDevice(std::string name)
    {
        return [name](IEditorDialog& dialog) {
            dynamic_cast<IDeviceEditor&>(dialog).Device().SetName(name);
            return true;
        };
    }

    std::deque<TStep> Steps;
    std::vector<TTagEditorKind> Editors;
    std::vector<bool> Shown;
    std::vector<bool> ReadOnlyShown;
    std::vector<std::string> Errors;
    std::vector<std::string> Questions;
    // Yes by default, so that just the tests about refusing have to set it.
    bool Answer = true;
    std::string ValueText;
    Variant Value;
    TTagsSettings Offered;
    TTagsSettings Entered;
    bool Running = false;
    bool Locked = false;
    int Changes = 0;

private:
    TConfiguration& FConfig;
};

// Gives each test a simulation device with the tags A and B in the group Values and C in the group
// Others. Their full names are built as "Sim.Values.A", so the same short name may occur once in
// each group.
class EditSessionTest : public testing::Test {
protected:
    // Engine is declared first because Sim is a reference into it and both Host and Session are
    // built on its configuration.
    EditSessionTest() : Sim(Engine.AddDevice<TSimulationDevice>("Sim")), Host(Engine.Configuration()),
                        Session(Engine.Configuration(), Host)
    {
        Values = AddGroup("Values");
        Others = AddGroup("Others");
        A = AddTag("A", Values);
        B = AddTag("B", Values);
        AddTag("C", Others);
        // Called once the tags are in place, so that their full names are current before a test
        // looks for a conflict. Tests that add a tag of their own call it again.
        Sim.UpdateTagsNames();
    }
    TGroup* AddGroup(const std::string& name)
    {
        auto* group = new TGroup;
        group->SetName(name);
        Sim.Groups().Add(group);
        return group;
    }
    // The group and the owner are set before the device receives the tag. The returned pointer can
    // be used until the tag is deleted, which some tests do through the session.
    TSimpleTag* AddTag(const std::string& name, TGroup* group)
    {
        auto* tag = new TSimpleTag;
        tag->SetName(name);
        tag->SetvType(VT_R8);
        tag->SetGroup(group);
        tag->SetOwner(&Sim);
        Sim.AddTag(tag);
        return tag;
    }
    std::vector<std::string> TagNames() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < Sim.Tags().Count(); ++i)
            names.emplace_back(Sim.Tags().GetItem(i)->FullName());
        // Sorted, so that the expected lists do not depend on the order in which the device keeps
        // its tags.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TEngineFixture Engine;
    TSimulationDevice& Sim;
    TFakeHost Host;
    TEditSession Session;
    TGroup* Values = nullptr;
    TGroup* Others = nullptr;
    TSimpleTag* A = nullptr;
    TSimpleTag* B = nullptr;
};

TEST_F(EditSessionTest, ATagNameTakenInTheGroupShowsTheEditorAgainAndOtherNamesPass)
{
    // The first answer collides with the tag A in the same group, and the second is free there, so
    // the dialog is expected exactly twice.
    Host.Steps = {TFakeHost::RenameTag("A"), TFakeHost::RenameTag("C")};
    EXPECT_TRUE(Session.EditTag(Sim, *B, false));
    EXPECT_EQ(Host.Errors, std::vector<std::string>{"Тег с именем Sim.Values.A уже существует!"});
    EXPECT_EQ(Host.Shown.size(), 2u);
    // One entry against two showings: the same editor is shown again after the conflict, and what
    // the user typed is not lost with it.
    EXPECT_EQ(Host.Editors, std::vector<TTagEditorKind>{TTagEditorKind::SimulationTag});
    // "C" lives in the other group only: allowed here.
    EXPECT_EQ(B->Name(), "C");
    EXPECT_EQ(TagNames(), (std::vector<std::string>{"Sim.Others.C", "Sim.Values.A", "Sim.Values.C"}));
    // The rejected attempt is not reported as a change, only the one that was written back.
    EXPECT_EQ(Host.Changes, 1);

    // Keeping its own name finds the tag itself: no conflict.
    Host.Errors.clear();
    Host.Steps = {TFakeHost::RenameTag("A")};
    EXPECT_TRUE(Session.EditTag(Sim, *A, false));
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(EditSessionTest, NothingIsWrittenBackWhilePollingRunsAndTheEditorOpensReadOnly)
{
    // The editor opens normally, and polling begins before the user presses OK. The session must
    // therefore ask about the state again after the dialog closes, and not rely on what it saw at
    // the start.
    Host.Steps = {[this](IEditorDialog& dialog) {
        dynamic_cast<ITagEditor&>(dialog).Tag().SetName("Renamed");
        Host.Running = true; // a client started polling meanwhile
        return true;
    }};
    EXPECT_FALSE(Session.EditTag(Sim, *A, false));
    EXPECT_EQ(A->Name(), "A");
    EXPECT_EQ(Host.ReadOnlyShown, std::vector<bool>{false});
    EXPECT_EQ(Host.Changes, 0);

    // Running is still set from the previous step, so this time the editor opens read-only from
    // the start, and even an OK with a new name changes nothing.
    Host.Steps = {TFakeHost::RenameTag("Renamed")};
    EXPECT_FALSE(Session.EditTag(Sim, *A, false));
    EXPECT_EQ(Host.ReadOnlyShown, (std::vector<bool>{false, true}));
    EXPECT_EQ(A->Name(), "A");

    // Nothing is polling now, so the read-only flag can come from Locked alone.
    Host.Running = false;
    Host.Locked = true;
    Host.Steps = {TFakeHost::RenameTag("Renamed", false)};
    Session.EditTag(Sim, *A, false);
    EXPECT_EQ(Host.ReadOnlyShown.back(), true);
}

TEST_F(EditSessionTest, ACancelledDuplicateIsDeletedAndAConfirmedOneStays)
{
    TSimpleTag* copy = AddTag("B1", Values);
    Sim.UpdateTagsNames();
    Host.Steps = {TFakeHost::RenameTag("B2", false)};
    // The last argument marks the tag as a fresh duplicate, and cancelling then removes it from
    // the device. The pointer must not be used after this call, so a new tag is made for the
    // second half.
    EXPECT_FALSE(Session.EditTag(Sim, *copy, true));
    EXPECT_EQ(TagNames(), (std::vector<std::string>{"Sim.Others.C", "Sim.Values.A", "Sim.Values.B"}));

    copy = AddTag("B1", Values);
    Sim.UpdateTagsNames();
    Host.Steps = {TFakeHost::RenameTag("B2")};
    EXPECT_TRUE(Session.EditTag(Sim, *copy, true));
    EXPECT_EQ(TagNames(),
              (std::vector<std::string>{"Sim.Others.C", "Sim.Values.A", "Sim.Values.B", "Sim.Values.B2"}));
}

TEST_F(EditSessionTest, AddTagNeedsAGroupAndAFreeName)
{
    // Without a group the session reports the error and returns null. No steps have been queued,
    // so an editor is not expected here.
    EXPECT_EQ(Session.AddTag(Sim, nullptr), nullptr);
    EXPECT_EQ(Host.Errors, std::vector<std::string>{"Для добавления тега необходимо выбрать группу в устройстве."});
    Host.Errors.clear();

    Host.Steps = {TFakeHost::RenameTag("B"), TFakeHost::RenameTag("D")};
    TTag* added = Session.AddTag(Sim, Values);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(Host.Errors, std::vector<std::string>{"Тег с именем Sim.Values.B уже существует!"});
    EXPECT_EQ(added->FullName(), "Sim.Values.D");
    EXPECT_EQ(added->Group(), Values);
    EXPECT_EQ(added->Owner(), &Sim);

    // Cancelling adds nothing: the count stays at 4, the three tags of the fixture and "D".
    Host.Steps = {TFakeHost::RenameTag("E", false)};
    EXPECT_EQ(Session.AddTag(Sim, Values), nullptr);
    EXPECT_EQ(Sim.Tags().Count(), 4);
}

TEST_F(EditSessionTest, AddDeviceRefusesATakenFullNameAndGivesAModbusDeviceItsFirstGroup)
{
    RegisterModbusDriver();
    Host.Steps = {TFakeHost::RenameDevice("Sim"), TFakeHost::RenameDevice("Sim2")};
    TDevice* added = Session.AddDevice(dtSimulation, nullptr, nullptr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(Host.Errors, std::vector<std::string>{"Устройство \"Sim\" уже существует!"});
    EXPECT_EQ(added->Name(), "Sim2");
    // Looks the new device up by its full name and compares addresses, which proves that the
    // returned pointer is the device in the configuration and not a working copy.
    EXPECT_EQ(Engine.Devices().GetDevice(Engine.Devices().FindDeviceByFullName("Sim2")), added);
    // A simulation device starts without groups, unlike the Modbus device below, which gets one.
    EXPECT_EQ(added->Groups().Count(), 0);

    Host.Steps = {TFakeHost::RenameDevice("Pump")};
    TDevice* modbus = Session.AddDevice(dtModbus, nullptr, nullptr);
    ASSERT_NE(modbus, nullptr);
    ASSERT_EQ(modbus->Groups().Count(), 1);
    EXPECT_EQ(modbus->Groups().GetItem(0)->Name(), "Группа");

    // From a template: the template's groups only.
    Host.Steps = {TFakeHost::RenameDevice("Pump2")};
    TDevice* fromTemplate = Session.AddDevice(dtModbus, modbus, nullptr);
    ASSERT_NE(fromTemplate, nullptr);
    // The template already has one group. A count of 2 would mean that the default group had been
    // added on top of the copied one.
    EXPECT_EQ(fromTemplate->Groups().Count(), 1);

    // A start meanwhile adds nothing.
    const int count = Engine.Devices().Count();
    // Polling starts while the dialog is open, so the confirmed device must be dropped and the
    // number of devices must stay as it was.
    Host.Steps = {[this](IEditorDialog& dialog) {
        dynamic_cast<IDeviceEditor&>(dialog).Device().SetName("Late");
        Host.Running = true;
        return true;
    }};
    EXPECT_EQ(Session.AddDevice(dtSimulation, nullptr, nullptr), nullptr);
    EXPECT_EQ(Engine.Devices().Count(), count);
}

TEST_F(EditSessionTest, EditDeviceChecksOtherDevicesOnlyAndWritesBackWhileStopped)
{
    Engine.AddDevice<TSimulationDevice>("Other");
    // The name of another device is refused, and then the device's own name is accepted, which
    // shows that it is not compared with itself.
    Host.Steps = {TFakeHost::RenameDevice("Other"), TFakeHost::RenameDevice("Sim")};
    EXPECT_TRUE(Session.EditDevice(Sim));
    EXPECT_EQ(Host.Errors, std::vector<std::string>{"Устройство \"Other\" уже существует!"});
    EXPECT_EQ(Sim.Name(), "Sim");
    EXPECT_EQ(Sim.Tags().Count(), 3); // the tags came back with the copy

    Host.Steps = {[this](IEditorDialog& dialog) {
        dynamic_cast<IDeviceEditor&>(dialog).Device().SetName("Renamed");
        Host.Running = true;
        return true;
    }};
    EXPECT_FALSE(Session.EditDevice(Sim));
    EXPECT_EQ(Sim.Name(), "Sim");

    // The step confirms a new name with OK, but this path writes nothing back, so the device keeps
    // its name.
    Host.Steps = {TFakeHost::RenameDevice("Renamed")};
    Session.ShowDeviceReadOnly(Sim);
    EXPECT_EQ(Sim.Name(), "Sim");
    EXPECT_EQ(Host.ReadOnlyShown.back(), true);
    EXPECT_EQ(Host.Shown.back(), false); // the read-only view is not registered
}

TEST_F(EditSessionTest, DeletingTagsAsksFirst)
{
    // A refusal leaves the tag in place, which is why the same tag A can be passed again after the
    // answer is changed to yes.
    Host.Answer = false;
    EXPECT_FALSE(Session.DeleteTags(Sim, {A}));
    EXPECT_EQ(Host.Questions, std::vector<std::string>{"Вы действительно хотите удалить выбранные тег(и)?"});
    Host.Answer = true;
    EXPECT_TRUE(Session.DeleteTags(Sim, {A}));
    EXPECT_EQ(TagNames(), (std::vector<std::string>{"Sim.Others.C", "Sim.Values.B"}));
}

TEST_F(EditSessionTest, BulkSettingsReachEveryTagOfADeviceThatOffersThem)
{
    // The simulation device offers no bulk settings.
    EXPECT_FALSE(Session.ChangeTagsSettings(Sim, {A, B}));
    TSNMPDevice& snmp = Engine.AddDevice<TSNMPDevice>("Agent");
    std::vector<TTag*> tags;
    for (const char* name : {"T1", "T2"}) {
        std::unique_ptr<TTag> tag = snmp.CreateTag();
        tag->SetName(name);
        tag->SetPeriod(0, 700);
        tag->SetPeriod(1, 900);
        // The plain pointer is saved before release hands the tag over to the device, since the
        // unique_ptr is empty after that.
        tags.push_back(tag.get());
        snmp.AddTag(tag.release());
    }
    // The values are PollOnce, Period and ResPeriod in that order. They end up in both tags as
    // GetPeriod(0) = 100 and GetPeriod(1) = 200, in place of 700 and 900.
    Host.Entered = {true, 100, 200};
    EXPECT_TRUE(Session.ChangeTagsSettings(snmp, tags));
    EXPECT_EQ(Host.Offered.Period, 700u); // the first tag's values are offered
    EXPECT_EQ(Host.Offered.ResPeriod, 900u);
    for (TTag* tag : tags) {
        EXPECT_TRUE(tag->PollOnce());
        EXPECT_EQ(tag->GetPeriod(0), 100u);
        EXPECT_EQ(tag->GetPeriod(1), 200u);
    }
    // While polling runs the change is refused as a whole, so the period is still 100 and not 5.
    Host.Running = true;
    Host.Entered = {false, 5, 5};
    EXPECT_FALSE(Session.ChangeTagsSettings(snmp, tags));
    EXPECT_EQ(tags[0]->GetPeriod(0), 100u);
}

TEST_F(EditSessionTest, AManualWriteIsOfferedOnlyForWritableTagsAndWithClientsOnlyForSimulation)
{
    TSNMPDevice& snmp = Engine.AddDevice<TSNMPDevice>("Agent");
    std::unique_ptr<TTag> tag = snmp.CreateTag();
    TTag* other = tag.get();
    snmp.AddTag(tag.release());
    // The host has a usable value ready, so the two refusals below cannot be put down to missing
    // input.
    Host.ValueText = "1";
    Host.Value = Variant(1.0);
    // The last argument says that clients are connected, which is enough to refuse a tag of a
    // device that is not simulated. The second case uses a simulation tag without clients, so
    // there the read-only flag alone is the reason.
    EXPECT_FALSE(Session.WriteTag(snmp, *other, true));
    B->SetReadOnly(true);
    EXPECT_FALSE(Session.WriteTag(Sim, *B, false));
    EXPECT_EQ(Session.PendingWrites(), 0);
}

TEST_F(EditSessionTest, AManualWriteGoesAsAWriteTaskAndAFailureIsShownWhenItArrives)
{
    Host.ValueText = "12.5";
    Host.Value = Variant(12.5);
    Engine.Start();
    ASSERT_TRUE(Session.WriteTag(Sim, *A, true)); // simulated tags also with OPC clients
    // WriteTag returns as soon as the task is queued. The write counts as pending until
    // CheckWrites finds it finished.
    EXPECT_EQ(Session.PendingWrites(), 1);
    // Lets the engine work and calls CheckWrites after its passes, as the window would, until the
    // queue is empty. The value may be compared only after that.
    ASSERT_TRUE(Engine.PassUntil([this] {
        Session.CheckWrites();
        return Session.PendingWrites() == 0;
    }));
    EXPECT_EQ(A->Value(), Variant(12.5));
    EXPECT_TRUE(Host.Errors.empty());

    // Stopped: the device refuses the task, and the window says so.
    Engine.Stop();
    // The call still returns true, because the task was handed over. The failure becomes visible
    // in CheckWrites and not in this result.
    ASSERT_TRUE(Session.WriteTag(Sim, *A, false));
    Session.CheckWrites();
    ASSERT_EQ(Host.Errors.size(), 1u);
    // Finding the text at position 0 means that the message starts with it. The reason that
    // follows is left open.
    EXPECT_EQ(Host.Errors[0].rfind("Не удалось записать значение \"12.5\" в устройство!\n\rОшибка: ", 0), 0u)
        << Host.Errors[0];

    // A value the tag refuses is reported before anything is queued.
    Host.Errors.clear();
    // An empty value is turned down at once: the call returns false with one error and leaves
    // nothing pending, whereas the failed task above was reported later.
    Host.ValueText = "";
    Host.Value = Variant();
    EXPECT_FALSE(Session.WriteTag(Sim, *A, false));
    EXPECT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Session.PendingWrites(), 0);
}

} // namespace
} // namespace quarn
