// The Omni and PR6100 device frames and tag editors, driven through their
// forms on the offscreen platform.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/omni/OmniDevice.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/TagEditorForm.h"
#include "gui/devices/modbus/OmniWindows.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Types text into form fields by name, as a user would, then compares the field state (red,
// enabled, hint, index) with the tag or device behind the form. The fixture owns the engine and
// the one device a tag editor is opened over. The Open helpers create that device, build the
// editor, optionally copy a stored tag into it and load the form, in that order. Tests of the
// device frames skip the helpers and let TDeviceForm supply its own device. Saving goes through
// TryAccept, whose outcome is read from result().
class OmniWindowsTest : public testing::Test {
protected:
    // gtest builds a new fixture for each TEST_F, so both calls run again before each test and
    // must tolerate repetition. The application has to exist before a test opens its first form.
    OmniWindowsTest()
    {
        test::OffscreenApplication();
        RegisterModbusDriver();
    }
    // Replaces FDevice, which destroys the device of an earlier call, so a reference from that
    // call dangles afterwards. Tests that loop let their editor go out of scope before asking for
    // the next device. The modicon flag is ignored for a device that is not a TOmniDevice.
    TDevice& Device(TDeviceType kind, bool modicon = false)
    {
        FDevice = Engine.Configuration().CreateDevice(kind);
        if (auto* omni = dynamic_cast<TOmniDevice*>(FDevice.get()))
            omni->SetModicon(modicon);
        return *FDevice;
    }
    std::unique_ptr<TTagEditorForm> OpenOmniTag(bool modicon, const TModbusRegister* stored = nullptr)
    {
        auto editor = TTagEditorForm::Create(TTagEditorKind::OmniTag, Device(dtOmni, modicon), TEditContext{});
        // The stored tag must be in place before LoadForm, because the form takes its starting
        // field values and enabled states from the tag. A null pointer leaves the new tag as the
        // editor made it.
        if (stored)
            editor->Tag().Assign(*stored);
        editor->LoadForm();
        return editor;
    }
    std::unique_ptr<TTagEditorForm> OpenProstarTag(const TModbusRegister* stored = nullptr)
    {
        auto editor = TTagEditorForm::Create(TTagEditorKind::ProstarTag, Device(dtProstarPR6100), TEditContext{});
        if (stored)
            editor->Tag().Assign(*stored);
        editor->LoadForm();
        return editor;
    }
    // The reference form of dynamic_cast throws std::bad_cast if the editor holds another kind of
    // tag, so a wrong type fails the test instead of reading bad memory.
    static TModbusRegister& Reg(TTagEditorForm& editor) { return dynamic_cast<TModbusRegister&>(editor.Tag()); }

    test::TFakeBrokersFactory Brokers;
    test::TEngineFixture Engine;
    // Declared after Engine and therefore destroyed before it, so the device never outlives the
    // engine whose configuration created it.
    std::unique_ptr<TDevice> FDevice;
};

TEST_F(OmniWindowsTest, OmniAddressesSetTypeSpaceOrderAndCount)
{
    // Type, Space, Format and Regs are what the tag must hold after the entry. Refused rows repeat
    // the stored tag's values (VT_UI2, msRHR, mf_10, 1), which proves that a refused address
    // changes nothing. TypeFree counts only for accepted rows.
    struct TRow {
        bool Modicon;
        const char* Typed;
        bool Accepted;
        VARTYPE Type; // of a Word tag after the entry
        TModbusSpaceType Space;
        TModbusFormat Format;
        int Regs;
        bool TypeFree;
    };
    // The rows pair addresses on either side of a limit: 526 is accepted and 527 refused, 4992
    // accepted and 4995 refused. Point 150 depends on the Modicon flag alone, refused without it
    // and accepted with it. Some addresses impose a type on the Word tag: 4001 turns it into a
    // string of 4 registers, 14001 into one of 8, and 7000 into a VT_R4 of 2 registers in mf_1032
    // order.
    const TRow rows[] = {
        {false, "100", true, VT_UI2, msRHR, mf_10, 1, true},
        {false, "150", false, VT_UI2, msRHR, mf_10, 1, false},
        {true, "150", true, VT_UI2, msRHR, mf_10, 1, true},
        {false, "526", true, VT_UI2, msRHR, mf_10, 1, true},
        {false, "527", false, VT_UI2, msRHR, mf_10, 1, false},
        {true, "601", false, VT_UI2, msRHR, mf_10, 1, false},
        {false, "1001", true, VT_BOOL, msRC, mf_10, 1, false},
        {false, "3001", true, VT_UI2, msRHR, mf_10, 1, false},
        {false, "4001", true, VT_BSTR, msRHR, mf_01, 4, false},
        {false, "4992", true, VT_BSTR, msRHR, mf_01, 4, false},
        {false, "4995", false, VT_UI2, msRHR, mf_10, 1, false},
        {false, "5001", true, VT_UI4, msRHR, mf_3210, 2, false},
        {false, "7000", true, VT_R4, msRHR, mf_1032, 2, false},
        {false, "9000", false, VT_UI2, msRHR, mf_10, 1, false},
        {false, "13001", true, VT_UI2, msRHR, mf_10, 1, false},
        {false, "14001", true, VT_BSTR, msRHR, mf_01, 8, false},
        {false, "14500", false, VT_UI2, msRHR, mf_10, 1, false},
        {false, "16999", true, VT_UI4, msRHR, mf_3210, 2, false},
        {false, "18999", true, VT_R4, msRHR, mf_1032, 2, false},
        {false, "0", false, VT_UI2, msRHR, mf_10, 1, false},
        {false, "-1", false, VT_UI2, msRHR, mf_10, 1, false},
        {false, "70000", false, VT_UI2, msRHR, mf_10, 1, false},
        {false, "3001.x", false, VT_UI2, msRHR, mf_10, 1, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Typed) + (row.Modicon ? " Modicon" : ""));
        // A Word tag at point 3001 (which is no free point).
        TModbusRegister stored;
        stored.SetvType(VT_UI2);
        stored.SetAddr(3001);
        stored.SetWriteAddr(3001);
        stored.SetDataFormat(mf_10);
        auto editor = OpenOmniTag(row.Modicon, &stored);
        TFormModel& form = editor->Form();
        form.EnterText("TagAddressEdit", row.Typed);
        const TFormField& address = form.Field("TagAddressEdit");
        EXPECT_EQ(address.Red, !row.Accepted);
        const TModbusRegister& reg = Reg(*editor);
        EXPECT_EQ(reg.vType(), row.Type);
        EXPECT_EQ(reg.SpaceType(), row.Space);
        EXPECT_EQ(reg.DataFormat(), row.Format);
        EXPECT_EQ(reg.RegsCount(), row.Regs);
        // A refused entry leaves the tag at 3001. For an accepted one the write address must
        // follow the read address, although only one field was typed.
        EXPECT_EQ(reg.Addr(), row.Accepted ? std::stoi(row.Typed) : 3001);
        EXPECT_EQ(reg.WriteAddr(), reg.Addr());
        // The type can be chosen only at a free point. After a refusal the tag is still at 3001,
        // which fixes its type, so the box stays disabled.
        EXPECT_EQ(form.Field("TagDataTypeBox").Enabled, row.Accepted && row.TypeFree);
        // The hint for an unused address is checked for refused numbers such as 527 or 0. The
        // malformed 3001.x, 70000 and -1 are left out, so for them only the red state is checked.
        if (!row.Accepted && std::string(row.Typed) != "3001.x" && std::string(row.Typed) != "70000" &&
            std::string(row.Typed) != "-1") {
            EXPECT_EQ(address.CurrentHint, "Неиспользуемый адрес!");
        }
    }
}

// With Modicon set, 300 is a free point, so the string's length comes from the size field and not
// from the address. Size and scaling exclude each other here: a string has the first, a Word the
// second.
TEST_F(OmniWindowsTest, OnlyAStringAtAFreePointHasItsOwnSize)
{
    TModbusRegister stored;
    stored.SetvType(VT_BSTR);
    stored.SetRegsCount(4);
    stored.SetAddr(300);
    auto editor = OpenOmniTag(true, &stored);
    TFormModel& form = editor->Form();
    EXPECT_TRUE(form.Field("TagDataSizeEdit").Enabled);
    EXPECT_FALSE(form.Field("EnableSacelBox").Enabled);
    // Refused sizes lie on both sides of the valid range, and 10 is taken at once, before OK.
    for (const char* refused : {"0", "-1", "200"}) {
        form.EnterText("TagDataSizeEdit", refused);
        EXPECT_TRUE(form.Field("TagDataSizeEdit").Red) << refused;
    }
    form.EnterText("TagDataSizeEdit", "10");
    EXPECT_EQ(Reg(*editor).RegsCount(), 10);
    form.SelectIndex("TagDataTypeBox", 0); // Word
    EXPECT_EQ(Reg(*editor).vType(), VT_UI2);
    EXPECT_FALSE(form.Field("TagDataSizeEdit").Enabled);
    EXPECT_TRUE(form.Field("EnableSacelBox").Enabled);
    // Scaling takes "." numbers.
    form.SetChecked("EnableSacelBox", true);
    form.EnterText("MaxRawEdit", "12,5");
    EXPECT_TRUE(form.Field("MaxRawEdit").Red);
    form.EnterText("MaxRawEdit", "12.5");
    form.EnterText("MaxEuEdit", "1");
    // The stored tag was given no name, so one is entered before accepting.
    form.EnterText("TagNameEdit", "Flow");
    editor->TryAccept();
    ASSERT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Reg(*editor).MaxRaw().AsDouble(), 12.5);
}

TEST_F(OmniWindowsTest, PollingOnceTurnsThePeriodsOffOnBothEditors)
{
    // Both editors must behave alike, though they name their period fields differently.
    for (TTagEditorKind kind : {TTagEditorKind::OmniTag, TTagEditorKind::ProstarTag}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const bool omni = kind == TTagEditorKind::OmniTag;
        auto editor = omni ? OpenOmniTag(false) : OpenProstarTag();
        TFormModel& form = editor->Form();
        const char* main = omni ? "TagPeriodEdit" : "PeriodEdit";
        const char* reserve = omni ? "ResTagPeriodEdit" : "ResPeriodEdit";
        EXPECT_TRUE(form.Field(main).Enabled);
        form.SetChecked("PollOnceCheckBox", true);
        EXPECT_FALSE(form.Field(main).Enabled);
        EXPECT_FALSE(form.Field(reserve).Enabled);
        EXPECT_TRUE(editor->Tag().PollOnce());
        form.SetChecked("PollOnceCheckBox", false);
        EXPECT_TRUE(form.Field(reserve).Enabled);
        // Poll once is already cleared here, so read-only mode alone must account for the disabled
        // period.
        form.SetReadOnly(true);
        EXPECT_FALSE(form.Field(main).Enabled);
    }
}

TEST_F(OmniWindowsTest, ANewProstarTagTakesTheFirstParameterAndItsAddressAtOk)
{
    auto editor = OpenProstarTag();
    TFormModel& form = editor->Form();
    // FDevice is filled by OpenProstarTag, so the cast has to come after it.
    auto& device = dynamic_cast<TProstarPR6100&>(*FDevice);
    const TProstarParam& first = device.GetParam(0);
    EXPECT_EQ(form.Field("GroupsBox").Index, 0);
    EXPECT_EQ(form.Field("ParamsBox").Index, 0);
    EXPECT_EQ(form.Field("DescrMemo").Text, first.Description);
    form.EnterText("TagNameEdit", "Частота");
    editor->TryAccept();
    ASSERT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Reg(*editor).Addr(), first.Addr);
    EXPECT_EQ(Reg(*editor).Description(), first.Description);
}

TEST_F(OmniWindowsTest, AReadOnlyProstarParameterIsReadOnlyAndAnotherGroupListsItsOwn)
{
    auto editor = OpenProstarTag();
    TFormModel& form = editor->Form();
    const auto& groups = ProstarGroups();
    // Find a group with a writable and a read-only parameter somewhere.
    int writableGroup = -1;
    int readOnlyGroup = -1;
    // There is no break, so each index ends at the last group with a matching parameter. Selecting
    // a group also selects its first parameter, so the checks below need that first parameter to
    // be writable in one group and read-only in the other.
    for (size_t g = 0; g < groups.size(); ++g)
        for (const TProstarParam& param : ProstarParams())
            if (param.GroupName == groups[g])
                (param.ReadOnly ? readOnlyGroup : writableGroup) = static_cast<int>(g);
    ASSERT_GE(writableGroup, 0);
    ASSERT_GE(readOnlyGroup, 0);

    form.SelectIndex("GroupsBox", writableGroup);
    EXPECT_TRUE(form.Field("AccessBox").Enabled);
    // Index 2 is picked so that the later move to index 1 is a visible change forced by the
    // read-only parameter.
    form.SelectIndex("AccessBox", 2);
    form.SelectIndex("GroupsBox", readOnlyGroup);
    EXPECT_EQ(form.Field("ParamsBox").Index, 0);
    EXPECT_FALSE(form.Field("AccessBox").Enabled);
    EXPECT_EQ(form.Field("AccessBox").Index, 1); // "Только чтение"
    const auto& items = form.Field("ParamsBox").Items;
    ASSERT_FALSE(items.empty());
    const auto& device = dynamic_cast<TProstarPR6100&>(*FDevice);
    const auto listed = device.GetParamsList(groups[static_cast<size_t>(readOnlyGroup)]);
    EXPECT_EQ(items.front(), listed.front().first);
    if (listed.size() > 1) {
        form.SelectIndex("ParamsBox", 1);
        EXPECT_EQ(form.Field("DescrMemo").Text, listed[1].second->Description);
    }
    form.EnterText("TagNameEdit", "Ток");
    editor->TryAccept();
    ASSERT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Reg(*editor).AccessType(), atRead);
    // The expected entry follows the branch above: the second parameter if the group has more than
    // one, otherwise the first.
    EXPECT_EQ(Reg(*editor).Addr(), listed[listed.size() > 1 ? 1 : 0].second->Addr);
}

TEST_F(OmniWindowsTest, ProstarScalingTakesDotNumbersAndARedOneKeepsTheOldValue)
{
    TModbusRegister stored;
    stored.SetName("F");
    stored.SetEnableScale(true);
    stored.SetMinRaw(Variant(0.0));
    stored.SetMaxRaw(Variant(50.0));
    auto editor = OpenProstarTag(&stored);
    TFormModel& form = editor->Form();
    form.EnterText("MaxRawEdit", "abc");
    EXPECT_TRUE(form.Field("MaxRawEdit").Red);
    // The name is already stored, so the red field is what stops this attempt. The tag keeps 50,
    // and the same editor can be accepted once the field holds 60.5.
    editor->TryAccept();
    EXPECT_NE(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Reg(*editor).MaxRaw().AsDouble(), 50.0);
    form.EnterText("MaxRawEdit", "60.5");
    editor->TryAccept();
    ASSERT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Reg(*editor).MaxRaw().AsDouble(), 60.5);
}

TEST_F(OmniWindowsTest, FrameEntries)
{
    struct TRow {
        TDeviceType Kind;
        const char* Field;
        const char* Typed;
        bool Accepted;
    };
    const TRow rows[] = {
        {dtOmni, "IDEdit", "300", false},          {dtProstarPR6100, "IDEdit", "256", false},
        {dtOmni, "IDEdit", "255", true},           {dtOmni, "TryCountEdit", "-1", false},
        {dtProstarPR6100, "TryDelayEdit", "-5", false}, {dtOmni, "TryDelayEdit", "0", true},
        {dtProstarPR6100, "TryCountEdit", "7", true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Field) + " <- " + row.Typed);
        // A new form for each row keeps a refused entry from affecting the next.
        TDeviceForm form(row.Kind, Engine.Configuration());
        form.LoadForm();
        form.Form().EnterText(row.Field, row.Typed);
        EXPECT_EQ(form.Form().Field(row.Field).Red, !row.Accepted);
        // With a name given, acceptance depends only on the field under test.
        form.Form().EnterText("DeviceNameEdit", "D");
        form.TryAccept();
        EXPECT_EQ(form.result() == QDialog::Accepted, row.Accepted);
        // Refused rows stop here, since std::stoul would wrap a text like -1 into a huge number
        // instead of failing.
        if (!row.Accepted)
            continue;
        auto& modbus = dynamic_cast<TModbusDevice&>(form.Device());
        const std::string name = row.Field;
        uint32_t stored = 0;
        if (name == "IDEdit")
            stored = modbus.ID();
        else if (auto* omni = dynamic_cast<TOmniDevice*>(&modbus))
            stored = name == "TryCountEdit" ? omni->TryCount() : omni->TryDelay();
        else if (auto* pr = dynamic_cast<TProstarPR6100*>(&modbus))
            stored = name == "TryCountEdit" ? pr->TryCount() : pr->TryDelay();
        EXPECT_EQ(stored, static_cast<uint32_t>(std::stoul(row.Typed)));
    }
}

TEST_F(OmniWindowsTest, TheOmniFrameStoresModiconAndPollAfterWriteAtOk)
{
    TDeviceForm form(dtOmni, Engine.Configuration());
    form.LoadForm();
    // The reference is taken before the boxes are ticked, so the same object can be watched before
    // and after OK.
    auto& omni = dynamic_cast<TOmniDevice&>(form.Device());
    EXPECT_FALSE(form.Form().Find("ModiconCheckBox") == nullptr);
    form.Form().SetChecked("ModiconCheckBox", true);
    form.Form().SetChecked("WritePollBox", true);
    EXPECT_FALSE(omni.Modicon()); // taken at OK
    form.Form().EnterText("DeviceNameEdit", "Omni");
    form.TryAccept();
    ASSERT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(omni.Modicon());
    EXPECT_TRUE(omni.PollAfterWrite());
    TDeviceForm prostar(dtProstarPR6100, Engine.Configuration());
    EXPECT_EQ(prostar.Form().Find("ModiconCheckBox"), nullptr);
}

} // namespace
} // namespace quarn
