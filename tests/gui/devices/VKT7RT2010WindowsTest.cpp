/*
 * Drives the VKT7 and RT2010 device frames and tag editors the way a user would: text goes into
 * fields, list rows are picked, the form is accepted. Entry tables go to CheckFieldEntries with an
 * opener that points the test's form pointer at the open form, which the getters then read. The
 * other tests open a form directly, call LoadForm() before working its controls, and call
 * TryAccept() before looking at the result. Round trips compare SavedSettings of the form's object
 * with those of the stored one.
 */
#include "drivers/field/rt2010/RT2010Device.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "tests/gui/devices/FieldWindowsFixture.h"

#include <QComboBox>

namespace quarn {
namespace {

using VKT7RT2010WindowsTest = test::TFieldWindowsTest;

// Both device kinds share one table of entries, and only VKT7 gets extra rows. An entry with a
// getter names the text that getter must return afterwards; the others name the complaint expected
// for the typed text.
TEST_F(VKT7RT2010WindowsTest, FrameEntries)
{
    TDeviceForm* current = nullptr;
    // The getters capture the pointer by reference and dereference it only when called, so it may
    // start null but must point at a live form before the first value is checked.
    auto id = [&] { return current->Device().GetIDString(); };
    auto extId = [&] { return std::to_string(dynamic_cast<TVKT7Device&>(current->Device()).ExtID()); };
    // The two kinds reach the retry settings through different classes. The pointer cast gives
    // null for RT2010 and falls through to TWAKEDevice, where the reference cast throws
    // std::bad_cast if the device is neither.
    auto tries = [&] {
        if (auto* vkt = dynamic_cast<TVKT7Device*>(&current->Device()))
            return std::to_string(vkt->TryCount());
        return std::to_string(dynamic_cast<TWAKEDevice&>(current->Device()).TryCount());
    };
    auto delay = [&] {
        if (auto* vkt = dynamic_cast<TVKT7Device*>(&current->Device()))
            return std::to_string(vkt->TryDelay());
        return std::to_string(dynamic_cast<TWAKEDevice&>(current->Device()).TryDelay());
    };
    const std::vector<test::TFieldEntry> common = {
        // One-byte addresses: 300 is refused, never stored as 44.
        {"IDEdit", "300", "Значение вне диапазона 0..255"},
        {"IDEdit", "abc", "'abc' is not a valid integer value"},
        {"IDEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"IDEdit", "200", "", id, "200"},
        {"TryDelayEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"TryDelayEdit", "1 000", "'1 000' is not a valid integer value"},
        {"TryDelayEdit", "15000", "", delay, "15000"},
        {"TryCountEdit", "-2", "Параметр не может принимать отрицательное значение!"},
        {"TryCountEdit", "6", "", tries, "6"},
        {"DeviceNameEdit", "a.b", "Некорректное имя!"},
    };
    // The table is built once outside the loop and copied for each kind, so the ExtIDEdit rows
    // added for VKT7 do not leak into the RT2010 pass.
    for (TDeviceType kind : {dtVKT7, dtRT2010}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto stored = Engine.Configuration().CreateDevice(kind);
        stored->SetName("Stored");
        std::vector<test::TFieldEntry> entries = common;
        if (kind == dtVKT7) {
            // ExtIDEdit is hidden for the other address types, as a later test checks, so the
            // stored device has to start on vatExt before entries are made in that field.
            dynamic_cast<TVKT7Device&>(*stored).SetAddrType(vatExt);
            // 256 is the first value past the one-byte range; stored in eight bits it would wrap
            // to 0.
            entries.push_back({"ExtIDEdit", "256", "Значение вне диапазона 0..255"});
            entries.push_back({"ExtIDEdit", "9", "", extId, "9"});
        }
        test::CheckFieldEntries(
            Opening(kind, *stored, current),
            entries);
    }
}

// Accepting an untouched form must hand back the same settings it was opened with. The stored
// values are distinctive, such as polling off and a delay of 700 or 800, so that a field replaced
// by a default shows up in the comparison.
TEST_F(VKT7RT2010WindowsTest, FramesKeepAStoredDeviceThroughOk)
{
    for (TDeviceType kind : {dtVKT7, dtRT2010}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // A form built without a stored device must offer the default name; this is checked apart
        // from the round trip below.
        TDeviceForm fresh(kind, Engine.Configuration());
        fresh.LoadForm();
        EXPECT_EQ(fresh.Form().Field("DeviceNameEdit").Text, "Устройство");
        auto stored = Engine.Configuration().CreateDevice(kind);
        stored->SetName("Stored");
        stored->SetDescription("ИТП");
        stored->SetEnablePoll(false);
        // The casts select the setters by actual class: one that does not match yields null and
        // its block is skipped.
        if (auto* vkt = dynamic_cast<TVKT7Device*>(stored.get())) {
            vkt->SetID(7);
            vkt->SetExtID(12);
            vkt->SetAddrType(vatFFFF);
            vkt->SetTryCount(5);
            vkt->SetTryDelay(700);
        }
        if (auto* wake = dynamic_cast<TWAKEDevice*>(stored.get())) {
            wake->SetID(99);
            wake->SetPollAfterWrite(true);
            wake->SetTryDelay(800);
        }
        auto form = Open(kind, *stored);
        form->LoadForm();
        form->TryAccept();
        // An assertion rather than an expectation, since comparing settings means little if the
        // form was refused.
        ASSERT_EQ(form->result(), QDialog::Accepted);
        EXPECT_TRUE(test::SavedSettings(form->Device()) == test::SavedSettings(*stored));
    }
}

// Walks AddrTypeBox from index 0 to 2 to 1. Only index 2 reveals ExtIDEdit, and going on to 1 must
// hide it again, so the row follows the choice in both directions.
TEST_F(VKT7RT2010WindowsTest, TheExtendedIdShowsOnlyForTheExtendedAddress)
{
    auto stored = MakeDevice<TVKT7Device>();
    auto form = Open(dtVKT7, *stored);
    form->LoadForm();
    EXPECT_EQ(form->Form().Field("AddrTypeBox").Index, 0);
    QWidget* ext = form->View()->Control("ExtIDEdit");
    // isHidden() reports the widget's own hidden flag, so the check does not depend on the window
    // being on screen as isVisible() would.
    EXPECT_TRUE(ext->isHidden());
    // setCurrentIndex() emits currentIndexChanged but not activated, so the frame must react to
    // the former for this step to work.
    qobject_cast<QComboBox*>(form->View()->Control("AddrTypeBox"))->setCurrentIndex(2);
    EXPECT_FALSE(ext->isHidden());
    qobject_cast<QComboBox*>(form->View()->Control("AddrTypeBox"))->setCurrentIndex(1);
    EXPECT_TRUE(ext->isHidden());
    form->TryAccept();
    EXPECT_EQ(dynamic_cast<TVKT7Device&>(form->Device()).AddrType(), vatFFFF);
}

TEST_F(VKT7RT2010WindowsTest, VKT7EditorLocksEveryRowOnReadAndKeepsATagThroughOk)
{
    auto& device = Engine.AddDevice<TVKT7Device>("VKT");
    TVKT7Tag stored;
    stored.SetName("t1");
    stored.SetInternalName("Текущие значения.t1_1");
    stored.SetvType(VT_R8);
    stored.SetAccessType(atRead);
    stored.SetReadOnly(true);
    stored.SetPeriod(1, 20000);
    stored.SetMQTTDataType(VT_R8); // an unbound tag's MQTT page offers the tag's own type
    auto form = Edit(device, stored);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Настройки тега ВКТ-7");
    form->LoadForm();
    EXPECT_EQ(form->Form().Field("DescrMemo").Text, "");
    // Covers each parameter of each group, because the lock is applied when a row is selected and
    // a single row could miss it. The row count is read again after each group selection, as
    // ParamsBox lists the parameters of the chosen group.
    for (int group = 0; group < static_cast<int>(device.ParamsGroups().size()); ++group) {
        form->Form().SelectIndex("GroupsBox", group);
        const int rows = static_cast<int>(form->Form().Field("ParamsBox").Items.size());
        for (int row = 0; row < rows; ++row) {
            form->Form().SelectIndex("ParamsBox", row);
            EXPECT_FALSE(form->View()->Control("AccessBox")->isEnabled());
            EXPECT_EQ(form->Form().Field("AccessBox").Index, 1);
        }
    }
    // The loop has moved the first form's selection to another parameter, so the round trip needs
    // a new form that still stands on the stored one.
    auto again = Edit(device, stored);
    again->LoadForm();
    again->TryAccept();
    ASSERT_EQ(again->result(), QDialog::Accepted);
    EXPECT_EQ(test::SavedSettings(again->Tag()), test::SavedSettings(stored));
}

TEST_F(VKT7RT2010WindowsTest, RT2010EditorOpensForItsTagsAndScalesOnlyWhereTheParameterAllows)
{
    auto& device = Engine.AddDevice<TRT2010Device>("RT");
    TWAKETag stored;
    stored.SetName("KP1");
    stored.SetInternalName("Настройки регулятора №1.KP");
    stored.SetvType(VT_I4);
    // The editor kind is chosen from the tag and its device together; a TWAKETag on an RT2010
    // device must get the RT2010 editor.
    EXPECT_EQ(TagEditorFor(stored, device), TTagEditorKind::RT2010Tag);
    auto form = Edit(device, stored);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "RT2010TagForm");
    form->LoadForm();
    // The pointer is fetched once and reused across row changes, so the editor has to enable and
    // disable this same widget rather than build a new one.
    QWidget* scale = form->View()->Control("EnableScaleBox");
    EXPECT_TRUE(scale->isEnabled());
    EXPECT_TRUE(form->View()->Control("AccessBox")->isEnabled());
    EXPECT_EQ(form->Form().Field("AccessBox").Index, 0);
    form->Form().SetChecked("EnableScaleBox", true);
    EXPECT_TRUE(form->View()->Control("MinRawEdit")->isEnabled());
    // "Режим" has no scaling: the box is cleared and locked with its ranges.
    form->Form().SelectIndex("ParamsBox", 0);
    EXPECT_EQ(form->Form().Field("ParamsBox").Items[0], "Режим");
    EXPECT_FALSE(scale->isEnabled());
    EXPECT_FALSE(form->Form().Field("EnableScaleBox").Checked);
    EXPECT_FALSE(form->View()->Control("MinRawEdit")->isEnabled());
    // Back on a scalable row the box shows what the tag holds: off.
    form->Form().SelectIndex("ParamsBox", 2);
    EXPECT_TRUE(scale->isEnabled());
    EXPECT_FALSE(form->Form().Field("EnableScaleBox").Checked);
    EXPECT_FALSE(form->Tag().EnableScale());
    // Accepting on another row rebinds the tag: the name becomes group, dot, parameter, and the
    // type follows the parameter, from the stored VT_I4 to VT_UI1.
    form->Form().SelectIndex("ParamsBox", 0);
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(dynamic_cast<TWAKETag&>(form->Tag()).InternalName(), "Настройки регулятора №1.Режим");
    EXPECT_FALSE(form->Tag().EnableScale());
    EXPECT_EQ(form->Tag().vType(), VT_UI1);

    // A state parameter has no write block: read only.
    auto state = Edit(device, stored);
    state->LoadForm();
    // No ParamsBox row is picked after this, so changing the group must by itself apply the access
    // rule of the row it lands on.
    state->Form().SelectIndex("GroupsBox", 1);
    EXPECT_EQ(state->Form().Field("GroupsBox").Items[1], "Состояние регулятора №1");
    EXPECT_FALSE(state->View()->Control("AccessBox")->isEnabled());
    EXPECT_EQ(state->Form().Field("AccessBox").Index, 1);
}

TEST_F(VKT7RT2010WindowsTest, RT2010ScalingEntriesAreNumbers)
{
    auto& device = Engine.AddDevice<TRT2010Device>("RT");
    TWAKETag stored;
    stored.SetName("KP1");
    stored.SetInternalName("Настройки регулятора №1.KP");
    stored.SetvType(VT_I4);
    stored.SetEnableScale(true);
    // With the lower raw bound at 0, typing 0 as the upper bound makes the two equal and is
    // refused, while 1.5 is accepted. The decimal separator is a point: 1,5 is not a number here.
    stored.SetMinRaw(Variant(0.0));
    stored.SetMaxRaw(Variant(100.0));
    TTagEditorForm* current = nullptr;
    auto maxRaw = [&] { return current->Tag().MaxRaw().AsString(); };
    auto minEu = [&] { return current->Tag().MinEu().AsString(); };
    test::CheckFieldEntries(
        Opening(device, stored, current),
        {
            {"MaxRawEdit", "abc", "'abc' is not a valid floating point value"},
            {"MaxRawEdit", "1,5", "'1,5' is not a valid floating point value"},
            {"MaxRawEdit", "0", "Границы значений датчика совпадают"},
            {"MaxRawEdit", "1.5", "", maxRaw, "1.5"},
            {"MinEuEdit", "-40.25", "", minEu, "-40.25"},
            {"PeriodEdit", "-1", "Параметр не может принимать отрицательное значение!"},
            {"TagNameEdit", "a.b", "Некорректное имя тега!"},
        });
}

// With no stored tag the editor must prefill from the device's first parameter, and accepting
// without edits must bind the tag to it by its full name.
TEST_F(VKT7RT2010WindowsTest, ANewRT2010TagTakesTheFirstRowsSettings)
{
    auto& device = Engine.AddDevice<TRT2010Device>("RT");
    auto form = TTagEditorForm::Create(NewTagEditorFor(dtRT2010), device, {});
    ASSERT_NE(form, nullptr);
    form->LoadForm();
    const TParam* first = device.Params().GetItem(0);
    EXPECT_EQ(form->Form().Field("TagNameEdit").Text, first->Name());
    EXPECT_EQ(form->Form().Field("DescrMemo").Text, first->Description());
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(dynamic_cast<TWAKETag&>(form->Tag()).InternalName(), first->FullName());
}

} // namespace
} // namespace quarn
