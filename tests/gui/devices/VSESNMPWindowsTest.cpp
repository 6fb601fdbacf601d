/*
 * Drives the VSE and SNMP device frames and the SNMP tag editor through field entries, list
 * choices and acceptance. Entry tables are run by CheckFieldEntries, whose opener sets the form
 * pointer that the getters read back through. The remaining tests work on a form directly:
 * LoadForm() fills it, a control is changed, and either the form's tag is inspected at once or
 * TryAccept() is called and the result compared with what was stored. Values the lists cannot show
 * and scaling limits get tests of their own.
 */
#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/field/snmp/SNMPTag.h"
#include "drivers/field/vse/VSEDevice.h"
#include "engine/Block.h"
#include "tests/gui/devices/FieldWindowsFixture.h"

#include <QComboBox>
#include <QPushButton>

namespace quarn {
namespace {

using VSESNMPWindowsTest = test::TFieldWindowsTest;

// The entries cover the device itself and its first read block, because the frame edits both at
// once.
TEST_F(VSESNMPWindowsTest, VSEFrameEntries)
{
    auto stored = MakeDevice<TVSEDevice>();
    stored->SetName("Stored");
    TDeviceForm* current = nullptr;
    // 40000 lies above 32767, the signed 16-bit maximum, so reading it back unchanged also shows
    // that the number is kept as unsigned.
    auto id = [&] { return current->Device().GetIDString(); };
    // Period and retry count live on read block 0, not on the device. The block is looked up at
    // each call, since the form behind the pointer is known only then.
    auto block = [&] { return current->Device().ReadBlocks().GetItem(0); };
    auto period = [&] { return std::to_string(block()->GetPeriod(0)); };
    auto tries = [&] { return std::to_string(block()->TryCount()); };
    auto name = [&] { return current->Device().Name(); };
    test::CheckFieldEntries(
        Opening(dtVSE, *stored, current),
        {
            // The 16-bit serial number is refused beyond its width, not cut.
            {"IDEdit", "65536", "Значение вне диапазона 0..65535"},
            {"IDEdit", "-1", "Параметр не может принимать отрицательное значение!"},
            {"IDEdit", "40000", "", id, "40000"},
            {"PeriodEdit", "1 000", "'1 000' is not a valid integer value"},
            {"PeriodEdit", "-1", "Параметр не может принимать отрицательное значение!"},
            {"PeriodEdit", "3000", "", period, "3000"},
            {"TryCountEdit", "-1", "Параметр не может принимать отрицательное значение!"},
            {"TryCountEdit", "2", "", tries, "2"},
            {"TryDelayEdit", "abc", "'abc' is not a valid integer value"},
            // The name is checked like every frame's.
            {"DeviceNameEdit", "a.b", "Некорректное имя!"},
            {"DeviceNameEdit", "Расходомер", "", name, "Расходомер"},
        });
}

// SNMP words its refusals differently from the other frames: counts must be positive, so 0 is
// turned down along with negative numbers, and each field has its own message.
TEST_F(VSESNMPWindowsTest, SNMPFrameEntries)
{
    auto stored = MakeDevice<TSNMPDevice>();
    stored->SetName("Stored");
    TDeviceForm* current = nullptr;
    // The reference cast throws std::bad_cast if the form holds another kind of device, so a wrong
    // form fails loudly instead of giving odd values.
    auto snmp = [&]() -> TSNMPDevice& { return dynamic_cast<TSNMPDevice&>(current->Device()); };
    auto count = [&] { return std::to_string(snmp().MaxBlockSize()); };
    auto tries = [&] { return std::to_string(snmp().TryCount()); };
    auto delay = [&] { return std::to_string(snmp().TryDelay()); };
    test::CheckFieldEntries(
        Opening(dtSNMP, *stored, current),
        {
            // Zero is refused as well: it would be ignored silently.
            {"ParamsCountEdit", "0", "Количество параметров может быть только положительным"},
            {"ParamsCountEdit", "-1", "Количество параметров может быть только положительным"},
            {"ParamsCountEdit", "abc", "'abc' is not a valid integer value"},
            {"ParamsCountEdit", "25", "", count, "25"},
            {"TryCountEdit", "0", "Максимальное количество отказов может быть только положительным"},
            {"TryCountEdit", "7", "", tries, "7"},
            {"TryDelayEdit", "-5", "Ожидание после отказа может быть только положительным"},
            {"TryDelayEdit", "1 000", "'1 000' is not a valid integer value"},
            {"TryDelayEdit", "1500", "", delay, "1500"},
            {"DeviceNameEdit", "a.b", "Некорректное имя!"},
        });
}

// Saved settings must survive opening and accepting without edits, for a device whose options sit
// partly on a read block and for one that keeps them itself.
TEST_F(VSESNMPWindowsTest, FramesKeepAStoredDeviceThroughOk)
{
    for (TDeviceType kind : {dtVSE, dtSNMP}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TDeviceForm fresh(kind, Engine.Configuration());
        fresh.LoadForm();
        EXPECT_EQ(fresh.Form().Field("DeviceNameEdit").Text, "Устройство");
        auto stored = Engine.Configuration().CreateDevice(kind);
        stored->SetName("Stored");
        stored->SetDescription("узел учёта");
        if (auto* vse = dynamic_cast<TVSEDevice*>(stored.get())) {
            vse->SetID(31000);
            // The pointer refers to the block inside the stored device, so these setters change
            // what the form is opened with and what the result is compared to.
            TBlock* block = vse->ReadBlocks().GetItem(0);
            block->SetPeriod(1, 9000);
            block->SetTryDelay(333);
            block->SetEnableOPC(true);
        }
        if (auto* snmp = dynamic_cast<TSNMPDevice*>(stored.get())) {
            snmp->SetMaxBlockSize(4);
            snmp->SetTryCount(8);
            snmp->SetTryDelay(250);
            snmp->SetAllTagsBad(true);
            snmp->SetEnablePoll(false);
        }
        auto form = Open(kind, *stored);
        form->LoadForm();
        // AllTagsBad(true) is shown as index 0, the reverse of turning a bool into an index, where
        // true would give 1. Mixing this up would flip the setting on acceptance.
        if (kind == dtSNMP)
            EXPECT_EQ(form->Form().Field("AllTagsComboBox").Index, 0);
        form->TryAccept();
        ASSERT_EQ(form->result(), QDialog::Accepted);
        EXPECT_TRUE(test::SavedSettings(form->Device()) == test::SavedSettings(*stored));
    }
}

// ---- the SNMP tag editor ----

TEST_F(VSESNMPWindowsTest, SNMPTagEditorEntries)
{
    auto& device = Engine.AddDevice<TSNMPDevice>("Agent");
    TSNMPTag stored;
    stored.SetName("Uptime");
    // The type is a scalable one and scaling is on, which the raw bound entries below need for the
    // check on equal bounds to apply.
    stored.SetASNType(2);
    stored.SetEnableScale(true);
    stored.SetMinRaw(Variant(0.0));
    stored.SetMaxRaw(Variant(100.0));
    TTagEditorForm* current = nullptr;
    auto tag = [&]() -> TSNMPTag& { return dynamic_cast<TSNMPTag&>(current->Tag()); };
    auto oid = [&] { return tag().OID(); };
    auto period = [&] { return std::to_string(tag().GetPeriod(0)); };
    auto minRaw = [&] { return tag().MinRaw().AsString(); };
    // The 0 typed into MaxRawEdit is refused because it meets the stored lower bound of 0. That
    // works only if the -0.5 accepted for MinRawEdit just before is not carried over, so entries
    // must start from the stored tag.
    test::CheckFieldEntries(
        Opening(device, stored, current),
        {
            // One leading "." is dropped, and only one.
            {"OIDEdit", ".1.3.6.1.2.1.1.5.0", "", oid, "1.3.6.1.2.1.1.5.0"},
            {"OIDEdit", "..1.3", "", oid, ".1.3"},
            {"OIDEdit", "1.3.6.1.2.1.1.3.0", "", oid, "1.3.6.1.2.1.1.3.0"},
            {"PeriodEdit", "-1", "Период может быть только положительным!"},
            {"PeriodEdit", "1 000", "'1 000' is not a valid integer value"},
            {"PeriodEdit", "500", "", period, "500"},
            {"ResPeriodEdit", "-7", "Период может быть только положительным!"},
            {"MinRawEdit", "abc", "'abc' is not a valid floating point value"},
            {"MinRawEdit", "1,5", "'1,5' is not a valid floating point value"},
            {"MinRawEdit", "-0.5", "", minRaw, "-0.5"},
            {"MaxRawEdit", "0", "Границы значений датчика совпадают"},
            {"TagNameEdit", "a.b", "Некорректное имя тега!"},
        });
}

// Choosing an ASN type decides which decodings are offered, and type and decoding together decide
// the tag's value type and whether it can be scaled. For example, TIMETICKS as a counter is VT_UI8
// and scalable, but as a string it is VT_BSTR and not.
TEST_F(VSESNMPWindowsTest, TypeAndDecodeChooseTheTagTypeAndScaling)
{
    auto& device = Engine.AddDevice<TSNMPDevice>("Agent");
    auto form = TTagEditorForm::Create(NewTagEditorFor(dtSNMP), device, {});
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Настройки тега");
    form->LoadForm();
    // The tag is read through this reference with no TryAccept() in between, so the editor has to
    // write type and decoding to it as soon as a box changes.
    auto& tag = dynamic_cast<TSNMPTag&>(form->Tag());
    auto* types = qobject_cast<QComboBox*>(form->View()->Control("DataTypeBox"));
    auto* decode = qobject_cast<QComboBox*>(form->View()->Control("DecodeBox"));
    QWidget* scale = form->View()->Control("EnableScaleBox");
    struct TStep {
        const char* Type;
        int Decode; // -1: keep what the type chose
        std::vector<std::string> DecodeItems;
        VARTYPE TagType;
        bool Scalable;
    };
    // The steps run in order on one form and build on each other. OCTET STRING follows a step that
    // left decoding at 1, and INTEGER follows one that left it at 2, so both also check that a new
    // type puts decoding back to 0.
    const TStep steps[] = {
        {"TIMETICKS", -1, {"Счетчик", "Строка"}, VT_UI8, true},
        {"TIMETICKS", 1, {"Счетчик", "Строка"}, VT_BSTR, false},
        {"OCTET STRING", -1, {"Строка", "MAC адрес", "Дата и время"}, VT_BSTR, false},
        {"OCTET STRING", 2, {"Строка", "MAC адрес", "Дата и время"}, VT_DATE, false},
        {"INTEGER", -1, {}, VT_I4, true},
        {"GAUGE", -1, {}, VT_UI4, true},
        {"COUNTER64", -1, {}, VT_UI8, true},
        {"IP ADDRESS", -1, {}, VT_BSTR, false},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(std::string(step.Type) + " " + std::to_string(step.Decode));
        // On a box that is not editable, setCurrentText() does nothing when no item matches, and
        // picking the current text again emits no change. The second TIMETICKS step therefore
        // changes only the decoding.
        types->setCurrentText(QString::fromUtf8(step.Type));
        if (step.Decode >= 0)
            decode->setCurrentIndex(step.Decode);
        else
            EXPECT_EQ(tag.DecodeIndex(), 0);
        std::vector<std::string> shown;
        for (int i = 0; i < decode->count(); ++i)
            shown.push_back(decode->itemText(i).toStdString());
        EXPECT_EQ(shown, step.DecodeItems);
        // Types with a single reading offer no decodings, and then the box must be hidden as well
        // as empty.
        EXPECT_EQ(decode->isHidden(), step.DecodeItems.empty());
        EXPECT_EQ(tag.vType(), step.TagType);
        EXPECT_EQ(scale->isEnabled(), step.Scalable);
    }
    // Poll-once disables both periods.
    form->Form().SetChecked("PollOnceCheckBox", true);
    EXPECT_FALSE(form->View()->Control("PeriodEdit")->isEnabled());
    EXPECT_FALSE(form->View()->Control("ResPeriodEdit")->isEnabled());
}

// A stored type or decoding that has no list item leaves its box at -1. Acceptance must then keep
// the stored value and not write the missing index or a default over it.
TEST_F(VSESNMPWindowsTest, ATypeTheListLacksIsKeptThroughOk)
{
    auto& device = Engine.AddDevice<TSNMPDevice>("Agent");
    struct TCase {
        uint8_t ASN;
        uint8_t Decode;
    };
    // The first case has a type missing from the list; the second has a listed type whose decoding
    // 3 lies past the offered items, which end at index 2 for OCTET STRING.
    for (const TCase c : {TCase{68, 0}, TCase{4, 3}}) {
        SCOPED_TRACE(c.ASN);
        TSNMPTag stored;
        stored.SetName("Raw");
        stored.SetOID("1.3.6.1.4.1.1");
        stored.SetASNType(c.ASN);
        stored.SetDecodeIndex(c.Decode);
        stored.SetvType(VT_ARRAY | VT_UI1);
        // Set to the tag's own type, as in the VKT7 editor test, so that the MQTT page has nothing
        // to change before saved settings are compared.
        stored.SetMQTTDataType(VT_ARRAY | VT_UI1);
        auto form = Edit(device, stored);
        form->LoadForm();
        if (c.ASN == 68)
            EXPECT_EQ(form->Form().Field("DataTypeBox").Index, -1);
        else
            EXPECT_EQ(form->Form().Field("DecodeBox").Index, -1);
        form->TryAccept();
        ASSERT_EQ(form->result(), QDialog::Accepted);
        auto& tag = dynamic_cast<TSNMPTag&>(form->Tag());
        EXPECT_EQ(tag.ASNType(), c.ASN);
        EXPECT_EQ(tag.DecodeIndex(), c.Decode);
        EXPECT_EQ(tag.vType(), VT_ARRAY | VT_UI1);
        EXPECT_TRUE(test::SavedSettings(tag) == test::SavedSettings(stored));
    }
}

// The same pair of bounds, 0 and 0, goes from accepted to refused and back as scaling is switched,
// without either bound being edited.
TEST_F(VSESNMPWindowsTest, EqualRawBoundsAreRefusedOnlyWhileScalingIsOn)
{
    auto& device = Engine.AddDevice<TSNMPDevice>("Agent");
    TSNMPTag stored; // scaling off, both raw bounds 0
    stored.SetName("Level");
    stored.SetASNType(2); // INTEGER: scalable
    auto form = Edit(device, stored);
    form->LoadForm();
    // Held by reference, so the checks below see the field's mark change after each toggle without
    // fetching it again.
    const TFormField& maxRaw = form->Form().Field("MaxRawEdit");
    EXPECT_FALSE(maxRaw.Red);
    // Ticking the box must recheck the bounds by itself; waiting for an edit of MaxRawEdit would
    // leave the clash unmarked.
    form->Form().SetChecked("EnableScaleBox", true);
    EXPECT_TRUE(maxRaw.Red);
    EXPECT_EQ(maxRaw.CurrentHint, "Границы значений датчика совпадают");
    // A refused attempt must leave the form usable, as the same one is accepted further down.
    form->TryAccept();
    EXPECT_NE(form->result(), QDialog::Accepted);
    form->Form().SetChecked("EnableScaleBox", false);
    EXPECT_FALSE(maxRaw.Red);
    form->TryAccept();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->Tag().EnableScale());
}

TEST_F(VSESNMPWindowsTest, AReadOnlySNMPEditorChangesNothing)
{
    auto& device = Engine.AddDevice<TSNMPDevice>("Agent");
    auto form = TTagEditorForm::Create(NewTagEditorFor(dtSNMP), device, {});
    // Set before LoadForm(), so that loading the tag, which also enables controls by type and
    // scaling, has to respect the read-only state.
    form->SetOnlyForRead(true);
    form->LoadForm();
    EXPECT_FALSE(form->OkButton()->isEnabled());
    // Samples controls from naming, polling, access, scaling, bounds and MQTT; the name is
    // streamed so that a failure tells which one stayed enabled.
    for (const char* name : {"TagNameEdit", "OIDEdit", "DataTypeBox", "PeriodEdit", "AccessBox", "EnableScaleBox",
                             "MinRawEdit", "BoundsCheckBox", "MQTTTopicEdit"})
        EXPECT_FALSE(form->View()->Control(name)->isEnabled()) << name;
}

} // namespace
} // namespace quarn
