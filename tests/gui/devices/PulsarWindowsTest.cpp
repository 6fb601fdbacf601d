/*
 * Checks the device dialogs and tag editors of the Pulsar kinds through the shared field-window
 * fixture. A test prepares a stored device or tag, opens a form on it, changes fields or leaves
 * them alone, and calls TryAccept. The outcome is then read from the form's own Device() or Tag(),
 * after result() has shown that the form was accepted. Tables of typed texts cover the refusals
 * and their messages, while the single tests cover what follows from a choice: shown and hidden
 * controls, locked access and the row a tag is bound to.
 */
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "gui/devices/ChannelsFrame.h"
#include "tests/gui/devices/FieldWindowsFixture.h"

#include <QComboBox>
#include <QRadioButton>

namespace quarn {
namespace {

using PulsarWindowsTest = test::TFieldWindowsTest;

// Runs one table of typed texts per device kind: the entries of the kind itself, then those shared
// by all four. An entry names the field, the text and the expected message; an accepted text has
// an empty message, a getter and the value the getter must give.
TEST_F(PulsarWindowsTest, FrameEntries)
{
    // Null until a form is opened through Opening below. The getters capture the variable and not
    // its value, so each reads the form open at the time of the check and must not be called
    // earlier.
    TDeviceForm* current = nullptr;
    auto name = [&] { return current->Device().Name(); };
    auto id = [&] { return current->Device().GetIDString(); };
    // The Modbus counter is asked for first, by a pointer cast that may fail quietly. The other
    // kinds go through TPulsarDevice by a reference cast, which throws if the device is neither.
    auto tries = [&] {
        if (auto* modbus = dynamic_cast<TPulsarModbusCounter*>(&current->Device()))
            return std::to_string(modbus->TryCount());
        return std::to_string(dynamic_cast<TPulsarDevice&>(current->Device()).TryCount());
    };
    auto delay = [&] {
        if (auto* modbus = dynamic_cast<TPulsarModbusCounter*>(&current->Device()))
            return std::to_string(modbus->TryDelay());
        return std::to_string(dynamic_cast<TPulsarDevice&>(current->Device()).TryDelay());
    };
    // Works for the Modbus counter only, as the cast throws for other kinds; its entry therefore
    // stands in that kind's table and not in the shared one.
    auto regs = [&] { return std::to_string(dynamic_cast<TPulsarModbusCounter&>(current->Device()).MaxRegsCount()); };
    // Added to the entries of every kind, so only texts that all four frames treat alike belong
    // here. A zero delay does not: the pulse counter takes it and the Modbus counter refuses it.
    const std::vector<test::TFieldEntry> own = {
        // The name is checked like every frame's.
        {"DeviceNameEdit", "a.b", "Некорректное имя!"},
        {"DeviceNameEdit", "Узел 2", "", name, "Узел 2"},
        {"TryCountEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"TryCountEdit", "abc", "'abc' is not a valid integer value"},
        {"TryCountEdit", "4", "", tries, "4"},
        {"TryDelayEdit", "1 000", "'1 000' is not a valid integer value"},
        {"TryDelayEdit", "-20", "Параметр не может принимать отрицательное значение!"},
        {"TryDelayEdit", "2500", "", delay, "2500"},
    };
    struct TKind {
        TDeviceType Kind;
        std::vector<test::TFieldEntry> Entries;
    };
    // The refused numbers sit next to the limits: 4294967296 is one above the largest 32-bit id,
    // and 126 registers is one above the 125 allowed.
    const TKind kinds[] = {
        {dtPulsarPulseCounter,
         {{"IDEdit", "4294967296", "Значение вне диапазона 0..4294967295"},
          {"IDEdit", "-1", "Параметр не может принимать отрицательное значение!"},
          {"IDEdit", "12345678", "", id, "12345678"},
          {"TryDelayEdit", "0", "", delay, "0"}}},
        {dtPulsarV4, {{"IDEdit", "abc", "'abc' is not a valid integer value"}, {"IDEdit", "87654321", "", id, "87654321"}}},
        {dtSANEXT, {{"IDEdit", "99999999", "", id, "99999999"}}},
        // One-byte unit ids: 300 is refused, never stored as 44; 0 addresses no counter.
        {dtPulsarModbusCounter,
         {{"IDEdit", "300", "Значение вне диапазона 1..255"},
          {"IDEdit", "0", "Значение вне диапазона 1..255"},
          {"IDEdit", "17", "", id, "17"},
          {"RegsCountEdit", "0", "Параметр не может быть меньше 0!"},
          {"RegsCountEdit", "-3", "Параметр не может быть меньше 0!"},
          {"RegsCountEdit", "126", "Параметр не может быть больше 125!"},
          {"RegsCountEdit", "60", "", regs, "60"},
          {"TryCountEdit", "0", "Значение вне диапазона 1..4294967295"},
          {"TryDelayEdit", "00", "Значение вне диапазона 1..4294967295"}}},
    };
    for (const TKind& kind : kinds) {
        // The shared entries fail with the same text for each kind, so the trace adds the kind's
        // number.
        SCOPED_TRACE(static_cast<int>(kind.Kind));
        auto stored = Engine.Configuration().CreateDevice(kind.Kind);
        stored->SetName("Stored");
        // A copy, since the table is constant and the shared entries are appended to it.
        std::vector<test::TFieldEntry> entries = kind.Entries;
        entries.insert(entries.end(), own.begin(), own.end());
        test::CheckFieldEntries(
            Opening(kind.Kind, *stored, current),
            entries);
    }
}

// Opens a filled device and presses OK without touching a field; all that is saved of it must come
// back unchanged. A frame that fails to load or to store one of its fields shows up here.
TEST_F(PulsarWindowsTest, FramesKeepAStoredDeviceThroughOk)
{
    for (TDeviceType kind : {dtPulsarPulseCounter, dtPulsarV4, dtSANEXT, dtPulsarModbusCounter}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // A dialog made without a stored device starts from the default name.
        TDeviceForm fresh(kind, Engine.Configuration());
        fresh.LoadForm();
        EXPECT_EQ(fresh.Form().Field("DeviceNameEdit").Text, "Устройство");

        auto stored = Engine.Configuration().CreateDevice(kind);
        stored->SetName("Stored");
        stored->SetDescription("подвал");
        stored->SetEnablePoll(false);
        // The casts pick the setters a class has. They are not exclusive: the pulse counter is a
        // TPulsarDevice too and gets its counter type on top.
        if (auto* pulsar = dynamic_cast<TPulsarDevice*>(stored.get())) {
            pulsar->SetID(12345678);
            pulsar->SetTryCount(9);
            pulsar->SetTryDelay(4321);
        }
        if (auto* counter = dynamic_cast<TPulsarPulseCounter*>(stored.get()))
            counter->SetCounterType(6);
        // The Modbus counter is not reached by the casts above and gets its own values. Index 1 of
        // the RTU flag is the reserve channel, 0 the main one.
        if (auto* modbus = dynamic_cast<TPulsarModbusCounter*>(stored.get())) {
            modbus->SetID(33);
            modbus->SetCounterType(pmtCH10);
            modbus->SetMaxRegsCount(64);
            modbus->SetRTUOverIP(1, true);
            modbus->SetTryCount(2);
        }
        // The reference is copied before the dialog opens, so nothing the dialog might do to the
        // stored device can change what it is compared with.
        auto expected = Engine.Configuration().CreateDevice(kind);
        expected->Assign(*stored);
        auto form = Open(kind, *stored);
        form->LoadForm();
        if (kind == dtPulsarPulseCounter)
            EXPECT_TRUE(form->findChild<QRadioButton*>("Channel6RadioButton")->isChecked());
        form->TryAccept();
        ASSERT_EQ(form->result(), QDialog::Accepted);
        // Compares the saved form of both devices and not single getters, so a setting that is
        // saved is covered without being named here.
        EXPECT_TRUE(test::SavedSettings(form->Device()) == test::SavedSettings(*expected));
    }
}

TEST_F(PulsarWindowsTest, ACounterTypeNoButtonShowsIsStoredAsSixteenChannels)
{
    auto stored = MakeDevice<TPulsarPulseCounter>();
    // The buttons stand for 2, 6, 10 and 16 channels, so 5 matches none of them.
    stored->SetCounterType(5);
    auto form = Open(dtPulsarPulseCounter, *stored);
    form->LoadForm();
    for (const char* button : {"Channel2RadioButton", "Channel6RadioButton", "Channel10RadioButton", "Channel16RadioButton"})
        EXPECT_FALSE(form->findChild<QRadioButton*>(button)->isChecked()) << button;
    // With no button checked the frame stores 16, so merely opening such a counter and pressing OK
    // turns its 5 into 16.
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(dynamic_cast<TPulsarPulseCounter&>(form->Device()).CounterType(), 16);
}

TEST_F(PulsarWindowsTest, TheRTUBoxOfAChannelShowsOnlyForANetworkChannel)
{
    // Both channels must exist before the form is opened, as its boxes are to offer them by name.
    Engine.AddChannel("COM1", ctSerial);
    Engine.AddChannel("TCP1", ctEthernet);
    auto stored = MakeDevice<TPulsarModbusCounter>();
    auto form = Open(dtPulsarModbusCounter, *stored);
    form->show();
    auto* channels = form->findChild<TChannelsFrame*>("ChannelsFrame");
    ASSERT_NE(channels, nullptr);
    // The first check box follows ChannelBox(0), the main channel, and the second follows
    // ChannelBox(1), the reserve. Each is changed alone below to show that neither reacts to the
    // other's channel.
    QWidget* mainBox = form->View()->Control("RTUOverIPCheckBox");
    QWidget* reserveBox = form->View()->Control("ResRTUOverIPCheckBox");
    // (On a page not shown: hidden means hidden by the rule.)
    EXPECT_TRUE(mainBox->isHidden());
    EXPECT_TRUE(reserveBox->isHidden());
    channels->ChannelBox(0)->setCurrentText("TCP1");
    EXPECT_FALSE(mainBox->isHidden());
    EXPECT_TRUE(reserveBox->isHidden());
    // A serial channel in the reserve place leaves the box hidden: being chosen is not enough, the
    // channel has to be a network one.
    channels->ChannelBox(1)->setCurrentText("COM1");
    EXPECT_TRUE(reserveBox->isHidden());
    channels->ChannelBox(1)->setCurrentText("TCP1");
    EXPECT_FALSE(reserveBox->isHidden());
    // The rule works backwards too: returning to the serial channel hides the main box again.
    channels->ChannelBox(0)->setCurrentText("COM1");
    EXPECT_TRUE(mainBox->isHidden());
    form->close();
}

// ---- tag editors ----

using PulsarTagEditorTest = test::TFieldWindowsTest;

// The tag stored here names an existing row that has a correction, otherwise the correction field
// would be hidden and its entries could not be tried.
TEST_F(PulsarTagEditorTest, EditorEntries)
{
    auto& device = Engine.AddDevice<TPulsarV4>("V4");
    TPulsarTag stored;
    stored.SetName("Imp1");
    // An internal name is the group, a dot and the row within the group.
    stored.SetInternalName("Текущие значения.Имп вход 1");
    stored.SetvType(VT_R4);
    TTagEditorForm* current = nullptr;
    auto correction = [&] { return dynamic_cast<TPulsarTag&>(current->Tag()).CorrectValueAsString(); };
    // Index 0 is the period on the main channel and 1 the one on the reserve.
    auto period = [&] { return std::to_string(current->Tag().GetPeriod(0)); };
    auto reserve = [&] { return std::to_string(current->Tag().GetPeriod(1)); };
    auto name = [&] { return std::string(current->Tag().Name()); };
    test::CheckFieldEntries(
        Opening(device, stored, current),
        {
            {"TagNameEdit", "a.b", "Некорректное имя тега!"},
            {"TagNameEdit", "Вход 1", "", name, "Вход 1"},
            {"PeriodEdit", "-1", "Параметр не может принимать отрицательное значение!"},
            {"PeriodEdit", "1 000", "'1 000' is not a valid integer value"},
            {"PeriodEdit", "2000", "", period, "2000"},
            {"ResPeriodEdit", "60000", "", reserve, "60000"},
            // A real row's correction is a "." number in the row's type.
            {"CorrectValueEdit", "abc", "'abc' is not a valid floating point value"},
            {"CorrectValueEdit", "1,5", "'1,5' is not a valid floating point value"},
            {"CorrectValueEdit", "-2.25", "", correction, "-2.25"},
        });
}

TEST_F(PulsarTagEditorTest, ATagWhoseRowIsGoneOpensOnTheFirstRowWithItsDescription)
{
    auto& device = Engine.AddDevice<TPulsarV4>("V4");
    TPulsarTag stored;
    stored.SetName("Lost");
    stored.SetDescription("мой старый тег");
    // Neither the group nor the row exists in the device, so the editor has nothing to select by.
    stored.SetInternalName("Нет такой группы.Канал №40");
    // The expected row is taken from the device's own lists, so a change of the parameter table
    // does not break the test.
    const std::string firstGroup = device.ParamsGroups().front();
    const TPulsarParam* first = device.GetParamsList(firstGroup).front();
    auto form = Edit(device, stored);
    form->LoadForm();
    auto* groups = qobject_cast<QComboBox*>(form->View()->Control("GroupsBox"));
    auto* params = qobject_cast<QComboBox*>(form->View()->Control("ParamsBox"));
    EXPECT_EQ(groups->currentText().toStdString(), firstGroup);
    EXPECT_EQ(params->currentText().toStdString(), first->IntName());
    EXPECT_EQ(form->Form().Field("DescrMemo").Text, first->Description);
    // OK binds the tag to the row now shown. Name, description and type all come from that row,
    // and the text the user once wrote as a description is replaced.
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    auto& tag = dynamic_cast<TPulsarTag&>(form->Tag());
    EXPECT_EQ(tag.InternalName(), first->FullName());
    EXPECT_EQ(tag.Description(), first->Description);
    EXPECT_EQ(tag.vType(), first->vType);
}

TEST_F(PulsarTagEditorTest, AReadOnlyRowLocksTheAccessAndACorrectionRowShowsItsOffset)
{
    auto& device = Engine.AddDevice<TPulsarV4>("V4");
    TPulsarTag stored;
    stored.SetName("T");
    stored.SetInternalName("Текущие значения.Температура под");
    // Full access is set on purpose although the row can only be read: the lock must come from the
    // row and not from the tag.
    stored.SetAccessType(atFull);
    auto form = Edit(device, stored);
    form->LoadForm();
    QWidget* access = form->View()->Control("AccessBox");
    QWidget* correction = form->View()->Control("CorrectValueEdit");
    EXPECT_FALSE(access->isEnabled());
    EXPECT_TRUE(correction->isHidden());
    // Selecting the row updates the dependent fields at once; the checks below see the new access,
    // the correction field and the description before anything is accepted.
    form->Form().SelectIndex("ParamsBox", 7); // "Имп вход 1": read only, with correction
    EXPECT_EQ(form->Form().Field("ParamsBox").Items[7], "Имп вход 1");
    EXPECT_EQ(qobject_cast<QComboBox*>(access)->currentText().toStdString(), "Только чтение");
    EXPECT_FALSE(correction->isHidden());
    EXPECT_EQ(form->Form().Field("DescrMemo").Text, "Имп.вход 1, [м3]");
    form->Form().EnterText("CorrectValueEdit", "0.5");
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    auto& tag = dynamic_cast<TPulsarTag&>(form->Tag());
    EXPECT_EQ(tag.InternalName(), "Текущие значения.Имп вход 1");
    // The row's limit wins over the atFull the tag was stored with.
    EXPECT_EQ(tag.AccessType(), atRead);
    EXPECT_TRUE(tag.OnlyForRead());
    EXPECT_EQ(tag.CorrectValueAsString(), "0.5");
}

TEST_F(PulsarTagEditorTest, ChoosingAGroupAndAWritableRowBindsTheTagToIt)
{
    auto& device = Engine.AddDevice<TPulsarPulseCounter>("Counter");
    // No stored tag is passed, so the form works on a new tag of its own, reached through Tag().
    auto form = TTagEditorForm::Create(NewTagEditorFor(dtPulsarPulseCounter), device, {});
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle().toStdString(), "Настройки тега Пульсар");
    // Set before LoadForm, which fills the fields from the tag. The name then has to come back
    // through OK.
    form->Tag().SetName("W3");
    form->LoadForm();
    auto* groups = qobject_cast<QComboBox*>(form->View()->Control("GroupsBox"));
    auto* params = qobject_cast<QComboBox*>(form->View()->Control("ParamsBox"));
    // The group goes first, because the rows offered in the second box are those of the chosen
    // group.
    groups->setCurrentText("Веса импульсов");
    EXPECT_EQ(params->count(), 16);
    EXPECT_EQ(groups->toolTip().toStdString(), "Веса импульсов");
    params->setCurrentText("Канал №3");
    QWidget* access = form->View()->Control("AccessBox");
    EXPECT_TRUE(access->isEnabled());
    // This row may be written, so the box is open for a choice, and its index 2 is stored as
    // atWrite.
    form->Form().SelectIndex("AccessBox", 2);
    // A tag polled once has no use for periods, so both period fields are switched off.
    form->Form().SetChecked("PollOnceCheckBox", true);
    EXPECT_FALSE(form->View()->Control("PeriodEdit")->isEnabled());
    EXPECT_FALSE(form->View()->Control("ResPeriodEdit")->isEnabled());
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    auto& tag = dynamic_cast<TPulsarTag&>(form->Tag());
    EXPECT_EQ(tag.InternalName(), "Веса импульсов.Канал №3");
    EXPECT_EQ(tag.vType(), VT_R8);
    EXPECT_EQ(tag.AccessType(), atWrite);
    EXPECT_TRUE(tag.PollOnce());
    EXPECT_EQ(tag.Name(), "W3");
}

TEST_F(PulsarTagEditorTest, ModbusEditorBindsTheRegisterOfTheRowAndKeepsATagThroughOk)
{
    auto& device = Engine.AddDevice<TPulsarModbusCounter>("Modbus");
    const TPulsarModbusParam* row = device.GetParam(0);
    ASSERT_NE(row, nullptr);
    TPulsarModbusTag stored;
    stored.SetName("Ch1");
    stored.BindParam(*row);
    stored.SetDescription("свой");
    stored.SetPeriod(0, 3000);
    stored.SetUpdateWithoutChanges(true);
    auto form = Edit(device, stored);
    form->LoadForm();
    EXPECT_EQ(form->windowTitle().toStdString(), "Настройки тега Пульсар");
    // This editor has no correction field at all, unlike the one above that hides it: the lookup
    // gives null.
    EXPECT_EQ(form->View()->Control("CorrectValueEdit"), nullptr);
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    // The tag was bound to its row by BindParam, so an untouched OK must give back the same row,
    // description, period and flag.
    EXPECT_TRUE(test::SavedSettings(form->Tag()) == test::SavedSettings(stored));

    // Another row: its register and type.
    auto second = Edit(device, stored);
    second->LoadForm();
    const auto groups = device.ParamsGroups();
    // The last row of the last group is as far as possible from the first row the tag was bound
    // to, so a selection that did not take effect is noticed.
    const TPulsarModbusParam* last = device.GetParamsList(groups.back()).back();
    second->Form().SelectIndex("GroupsBox", static_cast<int>(groups.size() - 1));
    // The index counts within the group's own list, so the group must already be selected.
    second->Form().SelectIndex("ParamsBox", static_cast<int>(device.GetParamsList(groups.back()).size() - 1));
    second->TryAccept();
    ASSERT_EQ(second->result(), QDialog::Accepted);
    auto& tag = dynamic_cast<TPulsarModbusTag&>(second->Tag());
    EXPECT_EQ(tag.InternalName(), last->FullName);
    EXPECT_EQ(tag.vType(), last->vType);
    // The tag holds only the low 12 bits of the row's number: 0x3012, for example, would give
    // 0x012.
    EXPECT_EQ(tag.Addr(), last->Addres & 0x0FFF);
}

} // namespace
} // namespace quarn
