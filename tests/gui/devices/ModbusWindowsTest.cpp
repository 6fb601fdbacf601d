// The Modbus device frame with its block list and the Modbus tag editor,
// driven through their forms on the offscreen platform.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/TagEditorForm.h"
#include "gui/devices/modbus/ModbusTagEditor.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Drives the tag editor and the device frame through their form models and checks both the shown
// fields and the engine objects behind them. A test fills the form's own tag or device first;
// LoadForm then brings it into the fields, and accepted entries go back to the object at once. A
// refused entry turns its field red and sets a hint, and TryAccept then leaves the form open. Some
// tests also look at the real widgets, to show that the view and the model agree. The engine
// fixture and the lazily made device are shared by the forms of one test.
class ModbusWindowsTest : public testing::Test {
protected:
    ModbusWindowsTest()
    {
        // Widgets can be built only once an application object exists, so this comes before any
        // form.
        test::OffscreenApplication();
        RegisterModbusDriver();
    }

    // The tag editor over a tag like Stored (a fresh tag when nullptr).
    std::unique_ptr<TTagEditorForm> OpenEditor(const TModbusRegister* stored = nullptr)
    {
        auto editor = TTagEditorForm::Create(TTagEditorKind::ModbusTag, Device(), TEditContext{});
        // Assign has to come before LoadForm, which fills the fields from the tag. Assigned later,
        // the fields would still show the fresh tag.
        if (stored)
            editor->Tag().Assign(*stored);
        editor->LoadForm();
        return editor;
    }
    // The cast to a reference throws std::bad_cast if the editor holds another kind of tag, so a
    // wrong kind fails the test at once.
    static TModbusRegister& Reg(TTagEditorForm& editor) { return dynamic_cast<TModbusRegister&>(editor.Tag()); }

    std::unique_ptr<TDeviceForm> OpenFrame(const std::function<void(TModbusDevice&)>& fill = {})
    {
        auto form = std::make_unique<TDeviceForm>(dtModbus, Engine.Configuration());
        // The callback changes the form's own device before the load, so the fields and the block
        // list start from what it set.
        if (fill)
            fill(dynamic_cast<TModbusDevice&>(form->Device()));
        form->LoadForm();
        return form;
    }
    static TModbusDevice& Modbus(TDeviceForm& form) { return dynamic_cast<TModbusDevice&>(form.Device()); }

    // Makes the device on first use and keeps it for the rest of the test, so several editors
    // opened by one test share the same device.
    TModbusDevice& Device()
    {
        if (!FDevice)
            FDevice = Engine.Configuration().CreateDevice(dtModbus);
        return dynamic_cast<TModbusDevice&>(*FDevice);
    }

    // Declared before Engine, so the broker factory is in place when the engine fixture is built
    // and is still there when that is destroyed.
    test::TFakeBrokersFactory Brokers;
    test::TEngineFixture Engine;

private:
    // Declared last and so destroyed first, while the configuration that created the device still
    // exists.
    std::unique_ptr<TDevice> FDevice;
};

// Turns literals into the vector of strings that form fields hold, so that lists can be compared
// directly.
std::vector<std::string> Strings(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// ---------------- the tag editor ----------------

TEST_F(ModbusWindowsTest, TypeItemsSetTheTypeAndOfferTheirByteOrdersSpacesAndFields)
{
    // An order text has one digit per byte, and a register holds two bytes: two digits mean one
    // register, four digits two registers and eight digits four registers.
    const auto two = Strings({"0123", "1032", "2301", "3210"});
    const auto four = Strings({"01234567", "10325476", "23016745", "32107654", "45670123", "54761032", "67452301",
                               "76543210"});
    const auto one = Strings({"01", "10"});
    struct TRow {
        int Item;
        VARTYPE Type;
        std::vector<std::string> Orders;
        const char* Order; // chosen for a tag whose order is not offered
        bool CanScale, SizeEnabled, BitsEnabled;
        int Spaces;
    };
    // Items 6 and 11 share VT_DATE, and items 9 and 10 share VT_BSTR, so the type alone does not
    // name an item. The preselected orders 10, 1032 and 10325476 all swap the bytes inside each
    // register and keep the registers in sequence.
    const TRow rows[] = {
        {0, VT_UI2, one, "10", true, false, true, 2},      {1, VT_R4, two, "1032", true, false, false, 2},
        {2, VT_I2, one, "10", true, false, false, 2},      {3, VT_I4, two, "1032", true, false, false, 2},
        {4, VT_UI4, two, "1032", true, false, false, 2},   {5, VT_BOOL, one, "10", false, false, false, 4},
        {6, VT_DATE, four, "10325476", false, false, false, 2}, {7, VT_R8, four, "10325476", true, false, false, 2},
        {8, VT_I8, four, "10325476", true, false, false, 2}, {9, VT_BSTR, one, "10", false, true, false, 2},
        {10, VT_BSTR, one, "10", false, true, false, 2},   {11, VT_DATE, two, "1032", false, false, false, 2},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(ModbusTagTypes()[row.Item].Text);
        // A scaled Word tag becomes the type: scaling leaves with a type that cannot scale.
        TModbusRegister stored;
        stored.SetEnableScale(true);
        stored.SetMinRaw(Variant(0.0));
        stored.SetMaxRaw(Variant(10.0));
        // Each row starts from a new editor, so what an earlier type changed in the tag cannot
        // carry over into the next row.
        auto editor = OpenEditor(&stored);
        TFormModel& form = editor->Form();
        // The stored tag has order 10. For Float that order is not in the list of four, so the
        // editor must move the tag to 1032; for Word it is offered and stays.
        form.SelectIndex("TagDataTypeBox", row.Item);
        TModbusRegister& reg = Reg(*editor);
        EXPECT_EQ(reg.vType(), row.Type);
        EXPECT_EQ(form.Field("TagDataFormatBox").Items, row.Orders);
        EXPECT_EQ(ModbusFormatText(reg.DataFormat()), row.Order);
        // The index of the box must point at the same order that the tag holds, or the user would
        // see one order and store another.
        EXPECT_EQ(form.Field("TagDataFormatBox").Items[form.Field("TagDataFormatBox").Index], row.Order);
        EXPECT_EQ(form.Field("EnableScaleBox").Enabled, row.CanScale);
        EXPECT_EQ(reg.EnableScale(), row.CanScale);
        EXPECT_EQ(form.Field("TagDataSizeEdit").Enabled, row.SizeEnabled);
        EXPECT_EQ(form.Field("EnableBitsBox").Enabled, row.BitsEnabled);
        EXPECT_EQ(form.Field("TagSpaceBox").Items.size(), size_t(row.Spaces));
        EXPECT_EQ(ModbusTypeItemOf(reg), row.Item); // the table read backwards
        // The view lists the same byte orders.
        auto* box = qobject_cast<QComboBox*>(editor->View()->Control("TagDataFormatBox"));
        ASSERT_EQ(box->count(), int(row.Orders.size()));
        EXPECT_EQ(box->currentText().toStdString(), row.Order);
    }
    // The Unix time flag decides between the two date items: 11 when it is set, 6 when it is not.
    TModbusRegister date;
    date.SetvType(VT_DATE);
    date.SetUnixTime(true);
    EXPECT_EQ(ModbusTypeItemOf(date), 11);
    date.SetUnixTime(false);
    EXPECT_EQ(ModbusTypeItemOf(date), 6);
    // The string type decides between the two text items in the same way: a Unicode string is item
    // 10.
    TModbusRegister text;
    text.SetvType(VT_BSTR);
    text.SetStringType(mstUnicode);
    EXPECT_EQ(ModbusTypeItemOf(text), 10);
    // VT_UI1 belongs to no item of the table, and the lookup then falls back to item 0, the Word
    // type.
    TModbusRegister other;
    other.SetvType(VT_UI1);
    EXPECT_EQ(ModbusTypeItemOf(other), 0);
}

TEST_F(ModbusWindowsTest, ANewWordTagIsShownInHoldingRegistersWithOrderTen)
{
    auto editor = OpenEditor();
    TFormModel& form = editor->Form();
    const TFormField& space = form.Field("TagSpaceBox");
    EXPECT_EQ(space.Items, Strings({"HOLDING REGS (0x03)", "INPUT REGS (0x04)"}));
    EXPECT_EQ(space.Index, 0);
    EXPECT_EQ(Reg(*editor).DataFormat(), mf_10);
    EXPECT_EQ(form.Field("TagDataSizeEdit").Text, "1");
    EXPECT_FALSE(form.Field("BitsFromBox").Enabled);
    // The two bit boxes follow the check box at once, with no reload of the form.
    form.SetChecked("EnableBitsBox", true);
    EXPECT_TRUE(form.Field("BitsFromBox").Enabled);
    EXPECT_TRUE(form.Field("BitsToBox").Enabled);

    // A Word tag stored in the coil space leaves in holding registers.
    TModbusRegister stored;
    // A Word tag is not offered the coil space. Loading the form therefore corrects the tag
    // itself, not only the box, and falls back to the first space in the list.
    stored.SetSpaceType(msRC);
    auto second = OpenEditor(&stored);
    EXPECT_EQ(second->Form().Field("TagSpaceBox").Index, 0);
    EXPECT_EQ(Reg(*second).SpaceType(), msRHR);
    // The box index counts the spaces offered for the type, so for a Word tag index 1 means the
    // input registers.
    second->Form().SelectIndex("TagSpaceBox", 1);
    EXPECT_EQ(Reg(*second).SpaceType(), msRIR);
}

TEST_F(ModbusWindowsTest, AddressTexts)
{
    struct TRow {
        int TypeItem;
        TModbusSpaceType Space;
        const char* Typed;
        bool Accepted;
        uint16_t Addr;
        uint8_t Bit;
    };
    // A Bool tag in a register space takes "register.bit", and a bit above 15 is cut to 15, so
    // "100.20" gives bit 15. A coil is a single bit already, so a dot is refused there, as it is
    // for Word. 65535 is the highest address; 70000 is refused rather than wrapped. Refused rows
    // expect 0 and 0, the addresses of a fresh tag.
    const TRow rows[] = {
        {5, msRHR, "100.7", true, 100, 7},   {5, msRHR, "100.20", true, 100, 15}, {5, msRHR, "100", true, 100, 0},
        {5, msRIR, "7.3", true, 7, 3},       {5, msRC, "100.7", false, 0, 0},     {0, msRHR, "100.7", false, 0, 0},
        {0, msRHR, "100.20", false, 0, 0},   {0, msRHR, "70000", false, 0, 0},    {0, msRHR, "-1", false, 0, 0},
        {0, msRHR, "", false, 0, 0},         {0, msRHR, "65535", true, 65535, 0}, {1, msRIR, "abc", false, 0, 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(ModbusTagTypes()[row.TypeItem].Text) + " \"" + row.Typed + "\"");
        auto editor = OpenEditor();
        TFormModel& form = editor->Form();
        form.SelectIndex("TagDataTypeBox", row.TypeItem);
        // Set on the tag directly and after the type, because the editor moves a tag out of a
        // space that its current type does not offer.
        Reg(*editor).SetSpaceType(row.Space);
        form.EnterText("TagAddressEdit", row.Typed);
        EXPECT_EQ(form.Field("TagAddressEdit").Red, !row.Accepted);
        // A refused text keeps the addresses; the locked write address follows an accepted one.
        for (bool writable : {false, true}) {
            // The first pass reads the read address and the second the write address. Both expect
            // the same numbers, because the lock is shut in a new editor.
            EXPECT_EQ(writable ? Reg(*editor).WriteAddr() : Reg(*editor).Addr(), row.Addr);
            EXPECT_EQ(writable ? Reg(*editor).WriteBitAddr() : Reg(*editor).BitAddr(), row.Bit);
        }
        if (row.Accepted) {
            EXPECT_EQ(form.Field("WriteAddrEdit").Text, Reg(*editor).AddrToString(false));
        }
    }
}

TEST_F(ModbusWindowsTest, TheWriteAddressLockKeepsOrPartsTheWriteAddress)
{
    auto editor = OpenEditor();
    TFormModel& form = editor->Form();
    TModbusRegister& reg = Reg(*editor);
    // The lock is taken from the view, since its icon and its checked state can be seen only on
    // the real button.
    auto* lock = qobject_cast<QToolButton*>(editor->View()->Control("AddressLockButton"));
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isCheckable());
    // Two pictures: the shut padlock and the open one.
    EXPECT_FALSE(lock->icon().pixmap(20, QIcon::Normal, QIcon::Off).toImage() ==
                 lock->icon().pixmap(20, QIcon::Normal, QIcon::On).toImage());
    // A shut lock means the write address is not the user's to enter, so its field is off.
    EXPECT_FALSE(form.Field("WriteAddrEdit").Enabled);

    form.EnterText("TagAddressEdit", "10");
    // With the lock shut, typing the read address 10 moves the write address to 10 as well.
    EXPECT_EQ(reg.WriteAddr(), 10);
    lock->click(); // unlocked
    EXPECT_TRUE(reg.SplitAddres());
    EXPECT_TRUE(form.Field("WriteAddrEdit").Enabled);
    // With the lock open the two entries are independent: the write address becomes 20, and moving
    // the read address to 11 leaves it there.
    form.EnterText("WriteAddrEdit", "20");
    form.EnterText("TagAddressEdit", "11");
    EXPECT_EQ(reg.Addr(), 11);
    EXPECT_EQ(reg.WriteAddr(), 20);
    // A tag with separate addresses prints them as read address, slash, write address.
    EXPECT_EQ(reg.AddressString(), "11/20");
    lock->click(); // locked again: written where read
    EXPECT_FALSE(reg.SplitAddres());
    // Shutting the lock discards the 20 and copies the read address 11 over it, in the tag and in
    // the field.
    EXPECT_EQ(reg.WriteAddr(), 11);
    EXPECT_EQ(form.Field("WriteAddrEdit").Text, "11");
    EXPECT_FALSE(lock->isChecked());
}

TEST_F(ModbusWindowsTest, TheLastBitNeverLiesBelowTheFirst)
{
    TModbusRegister stored;
    // The field starts as bits 0 to 3, so that moving the first bit past 3 forces the last bit to
    // move too.
    stored.SetEnableBits(true);
    stored.SetLastBit(3);
    auto editor = OpenEditor(&stored);
    TFormModel& form = editor->Form();
    // The second box lists only bits from the first one up. The old last bit 3 is no longer
    // offered, so it becomes 10, the lowest that is.
    form.SelectIndex("BitsFromBox", 10);
    EXPECT_EQ(form.Field("BitsToBox").Items, Strings({"10", "11", "12", "13", "14", "15"}));
    EXPECT_EQ(Reg(*editor).LastBit(), 10);
    EXPECT_EQ(form.Field("BitsToBox").Index, 0);
    // The index counts from the first offered bit, so index 3 is bit 10 + 3 = 13.
    form.SelectIndex("BitsToBox", 3);
    EXPECT_EQ(Reg(*editor).LastBit(), 13);
    // The list now runs from 12 to 15. Bit 13 is still in it, so the tag keeps 13 although its
    // index in the list has changed.
    form.SelectIndex("BitsFromBox", 12);
    EXPECT_EQ(Reg(*editor).LastBit(), 13); // still offered
    // A Float tag has no bit field.
    form.SelectIndex("TagDataTypeBox", 1);
    EXPECT_FALSE(form.Field("EnableBitsBox").Enabled);
    EXPECT_FALSE(form.Field("BitsFromBox").Enabled);
}

TEST_F(ModbusWindowsTest, StringRegisterCountsAndByteOrders)
{
    struct TRow {
        const char* Typed;
        bool Accepted;
        int Count;
    };
    // The accepted range is 1 to 125, tried at both ends and just outside them. The stored count
    // of 4 differs from every typed number, so an expected 4 shows that a refused text left the
    // tag alone.
    for (const TRow& row : {TRow{"0", false, 4}, TRow{"-1", false, 4}, TRow{"200", false, 4}, TRow{"126", false, 4},
                            TRow{"1", true, 1}, TRow{"125", true, 125}, TRow{"x", false, 4}}) {
        SCOPED_TRACE(row.Typed);
        TModbusRegister stored;
        stored.SetvType(VT_BSTR);
        stored.SetStringType(mstUnicode);
        stored.SetRegsCount(4);
        auto editor = OpenEditor(&stored);
        TFormModel& form = editor->Form();
        EXPECT_EQ(form.Field("TagDataFormatBox").Items, Strings({"01", "10"}));
        form.EnterText("TagDataSizeEdit", row.Typed);
        EXPECT_EQ(form.Field("TagDataSizeEdit").Red, !row.Accepted);
        if (!row.Accepted) {
            // Only the presence of a hint is checked here, not its wording.
            EXPECT_FALSE(form.Field("TagDataSizeEdit").CurrentHint.empty());
        }
        EXPECT_EQ(Reg(*editor).RegsCount(), row.Count);
        EXPECT_EQ(form.Field("TagDataFormatBox").Items, Strings({"01", "10"})); // whatever the count
        // The byte order can still be chosen while the size field is red; one refused field does
        // not block the others.
        form.SelectIndex("TagDataFormatBox", 0);
        EXPECT_EQ(Reg(*editor).DataFormat(), mf_01);
    }
}

TEST_F(ModbusWindowsTest, EqualRawBoundsAreRefusedAtOk)
{
    auto editor = OpenEditor();
    TFormModel& form = editor->Form();
    // A valid name is entered first, so that the name cannot be the reason why OK is refused
    // below.
    form.EnterText("TagNameEdit", "Level");
    EXPECT_FALSE(form.Field("MaxRawEdit").Red); // an unscaled tag's bounds are no fault
    form.SetChecked("EnableScaleBox", true);
    EXPECT_TRUE(form.Field("MinRawEdit").Enabled);
    // Both bounds are equal although nobody typed into them, so the fault has to be found when OK
    // is pressed and not only on entry.
    editor->TryAccept(); // both bounds still 0
    EXPECT_NE(editor->result(), QDialog::Accepted);
    EXPECT_TRUE(form.Field("MaxRawEdit").Red);
    form.EnterText("MinRawEdit", "4");
    form.EnterText("MaxRawEdit", "4");
    // Here the fault shows as soon as the second bound is typed, before OK is pressed.
    EXPECT_EQ(form.Field("MaxRawEdit").CurrentHint, "Границы значений датчика совпадают");
    editor->TryAccept();
    EXPECT_NE(editor->result(), QDialog::Accepted);
    // The raw bounds become 4 and 20.5, which differ, so the same editor can now be accepted
    // without being reopened.
    form.EnterText("MaxRawEdit", "20.5");
    form.EnterText("MaxEuEdit", "100");
    editor->TryAccept();
    ASSERT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Reg(*editor).MaxRaw().AsDouble(), 20.5);
    EXPECT_EQ(Reg(*editor).MinRaw().AsDouble(), 4);
    EXPECT_TRUE(Reg(*editor).EnableScale());
    EXPECT_EQ(Reg(*editor).Name(), "Level");
}

TEST_F(ModbusWindowsTest, ANameWithADotKeepsTheEditorOpen)
{
    auto editor = OpenEditor();
    editor->Form().EnterText("TagNameEdit", "a.b");
    EXPECT_EQ(editor->Form().Field("TagNameEdit").CurrentHint, "Некорректное имя тега!");
    // The hint appears while typing, and OK is refused as well, so a bad name cannot leave the
    // editor.
    editor->TryAccept();
    EXPECT_NE(editor->result(), QDialog::Accepted);
}

TEST_F(ModbusWindowsTest, AReadOnlyEditorChangesNothing)
{
    // Built by hand instead of with OpenEditor, which would call LoadForm before the read-only
    // flag could be set.
    auto editor = TTagEditorForm::Create(TTagEditorKind::ModbusTag, Device(), TEditContext{});
    editor->SetOnlyForRead(true);
    editor->LoadForm();
    for (const char* name : {"TagNameEdit", "TagAddressEdit", "AddressLockButton", "TagDataTypeBox", "TagSpaceBox",
                             "EnableScaleBox", "MQTTBrokersBox"})
        EXPECT_FALSE(editor->View()->Control(name)->isEnabled()) << name;
    EXPECT_FALSE(editor->OkButton()->isEnabled());
}

// ---------------- the device frame ----------------

TEST_F(ModbusWindowsTest, ANewDeviceShowsTheDefaultLimitsAndNoBlock)
{
    auto form = OpenFrame();
    TFormModel& model = form->Form();
    // 125 registers and 2000 bits are the most that one Modbus read request may ask for, so a new
    // device starts at the protocol's limits.
    EXPECT_EQ(model.Field("RegsCountEdit").Text, "125");
    EXPECT_EQ(model.Field("BitsCountEdit").Text, "2000");
    EXPECT_EQ(model.Field("RegsBreakEdit").Text, "1");
    EXPECT_EQ(model.Field("BitsBreakEdit").Text, "1");
    EXPECT_TRUE(model.Field("BlockListBox").Items.empty());
    // The block fields stay hidden while no block is selected, and a new device has none to
    // select.
    EXPECT_FALSE(model.Field("StartRegEdit").Visible);
    EXPECT_FALSE(model.Field("PeriodEdit").Visible);
    EXPECT_EQ(model.Field("DeviceNameEdit").Text, "Устройство");
}

TEST_F(ModbusWindowsTest, LimitsIdAndBlockTimingEntries)
{
    struct TRow {
        const char* Field;
        const char* Typed;
        const char* Hint; // "" accepted
    };
    // The rows try the borders of each range: for registers per request, 0 and 126 are refused. A
    // delay after a failure may be 0, while periods and the number of tries must be at least 1.
    const TRow rows[] = {
        {"RegsCountEdit", "0", "Регистров должно быть от 1 до 125 включительно"},
        {"RegsCountEdit", "126", "Регистров должно быть от 1 до 125 включительно"},
        {"RegsCountEdit", "64", ""},
        {"BitsCountEdit", "2001", "Битов должно быть от 1 до 2000 включительно"},
        {"BitsCountEdit", "2000", ""},
        {"RegsBreakEdit", "126", "Разрыв в регистрах должен быть от 1 до 125 включительно"},
        {"RegsBreakEdit", "10", ""},
        {"BitsBreakEdit", "2001", "Разрыв в битах должен быть от 1 до 2000 включительно"},
        {"BitsBreakEdit", "2000", ""},
        {"BitsBreakEdit", "abc", "'abc' is not a valid integer value"},
        {"IDEdit", "300", "Значение вне диапазона 0..255"},
        {"IDEdit", "-1", "Значение вне диапазона 0..255"},
        {"IDEdit", "255", ""},
        {"PeriodEdit", "0", "Период опроса не может быть менее 1 мс"},
        {"ResPeriodEdit", "0", "Период опроса не может быть менее 1 мс"},
        {"PeriodEdit", "250", ""},
        {"TryCountEdit", "0", "Количество отказов не может быть менее 1"},
        {"TryCountEdit", "5", ""},
        {"TryDelayEdit", "-1", "Ожидание после отказа не может быть менее 0 мс"},
        {"TryDelayEdit", "0", ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Field) + " <- " + row.Typed);
        // The timing fields belong to a block, so each form gets one. Loading the frame selects
        // it, and the entries below reach it without a selection step.
        auto form = OpenFrame([](TModbusDevice& device) {
            auto* block = new TModbusBlock;
            block->SetFixed(true);
            device.ReadBlocks().Add(block);
        });
        TModbusDevice& device = Modbus(*form);
        TModbusBlock& block = *device.ReadBlock(0);
        // A snapshot of the limits and timings together shows that a refused entry changed neither
        // its own value nor a neighbouring one.
        const std::string before = std::to_string(device.MaxRegsCount()) + std::to_string(device.MaxCoilsCount()) +
                                   std::to_string(device.RegsBreak()) + std::to_string(device.BitsBreak()) +
                                   std::to_string(block.GetPeriod(0)) + std::to_string(block.GetPeriod(1)) +
                                   std::to_string(block.TryCount()) + std::to_string(block.TryDelay());
        form->Form().EnterText(row.Field, row.Typed);
        const TFormField& field = form->Form().Field(row.Field);
        EXPECT_EQ(field.CurrentHint, row.Hint);
        // An empty hint marks a row whose entry is accepted.
        const bool accepted = *row.Hint == 0;
        EXPECT_EQ(field.Red, !accepted);
        const std::string after = std::to_string(device.MaxRegsCount()) + std::to_string(device.MaxCoilsCount()) +
                                  std::to_string(device.RegsBreak()) + std::to_string(device.BitsBreak()) +
                                  std::to_string(block.GetPeriod(0)) + std::to_string(block.GetPeriod(1)) +
                                  std::to_string(block.TryCount()) + std::to_string(block.TryDelay());
        if (!accepted) {
            EXPECT_EQ(after, before);
        }
        // OK must fail for as long as a refused text stands in any of these fields, and succeed
        // otherwise.
        form->TryAccept();
        EXPECT_EQ(form->result() == QDialog::Accepted, accepted);
        if (!accepted)
            continue;
        // Reached only for accepted rows, whose texts are all whole numbers, so the conversion
        // cannot throw.
        const int64_t typed = std::stoll(row.Typed);
        const std::string name = row.Field;
        // Maps the field name to the value it sets. ResPeriodEdit has no accepted row and so needs
        // no branch; the last branch serves TryDelayEdit.
        const int64_t stored = name == "RegsCountEdit"   ? device.MaxRegsCount()
                               : name == "BitsCountEdit" ? device.MaxCoilsCount()
                               : name == "RegsBreakEdit" ? device.RegsBreak()
                               : name == "BitsBreakEdit" ? device.BitsBreak()
                               : name == "IDEdit"        ? device.ID()
                               : name == "PeriodEdit"    ? block.GetPeriod(0)
                               : name == "TryCountEdit"  ? block.TryCount()
                                                         : block.TryDelay();
        EXPECT_EQ(stored, typed);
    }
}

TEST_F(ModbusWindowsTest, BlockAddressesFollowEachOtherWithinTheFunctionsLimit)
{
    // The three address fields keep End = Start + Count - 1. A new start moves the end and keeps
    // the count: 100 + 10 - 1 = 109. A new end keeps the start and changes the count: 30 - 10 + 1
    // = 21. A new count moves the end: 10 + 5 - 1 = 14.
    struct TRow {
        // Modbus functions 1 and 2 read bits, up to 2000 in one request; functions 3 and 4 read
        // registers, up to 125.
        int Function;
        const char* Field;
        const char* Typed;
        const char* Refusal; // "" accepted
        // On refusal these stay at 10, 19 and 10. A start of 65530 is refused because the block
        // would end at 65539, past the last address 65535, and an end of 9 because the count would
        // drop to 0.
        uint16_t Start, End, Count;
    };
    // The block starts as 10..19 (10 registers).
    const TRow rows[] = {
        {3, "StartRegEdit", "100", "", 100, 109, 10},
        {3, "EndRegEdit", "30", "", 10, 30, 21},
        {3, "CountEdit", "5", "", 10, 14, 5},
        {3, "CountEdit", "125", "", 10, 134, 125},
        {3, "CountEdit", "126", "Quantity of register > 125", 10, 19, 10},
        {4, "CountEdit", "126", "Quantity of register > 125", 10, 19, 10},
        {1, "CountEdit", "2000", "", 10, 2009, 2000},
        {2, "CountEdit", "2001", "Quantity of register > 2000", 10, 19, 10},
        {3, "CountEdit", "0", "Quantity of register < 1", 10, 19, 10},
        {3, "EndRegEdit", "9", "Quantity of register < 1", 10, 19, 10},
        {3, "StartRegEdit", "65530", "Invalid start address", 10, 19, 10},
        {3, "StartRegEdit", "70000", "Значение вне диапазона 0..65535", 10, 19, 10},
        {3, "StartRegEdit", "-1", "Значение вне диапазона 0..65535", 10, 19, 10},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.Function) + " " + row.Field + " <- " + row.Typed);
        auto form = OpenFrame([&row](TModbusDevice& device) {
            auto* block = new TModbusBlock;
            // The block must be fixed, since the address fields are off for any other block.
            block->SetFixed(true);
            block->SetCmd(static_cast<uint8_t>(row.Function));
            block->SetStartReg(10);
            block->SetCount(10);
            device.ReadBlocks().Add(block);
        });
        TFormModel& model = form->Form();
        model.EnterText(row.Field, row.Typed);
        const TModbusBlock& block = *Modbus(*form).ReadBlock(0);
        EXPECT_EQ(model.Field(row.Field).Red, *row.Refusal != 0);
        EXPECT_EQ(model.Field(row.Field).CurrentHint, row.Refusal);
        EXPECT_EQ(block.StartReg(), row.Start);
        EXPECT_EQ(block.EndReg(), row.End);
        EXPECT_EQ(block.Count(), row.Count);
        // An accepted entry rewrites all three fields, so the two that were not typed show the new
        // range too.
        if (*row.Refusal == 0) {
            EXPECT_EQ(model.Field("StartRegEdit").Text, std::to_string(row.Start));
            EXPECT_EQ(model.Field("EndRegEdit").Text, std::to_string(row.End));
            EXPECT_EQ(model.Field("CountEdit").Text, std::to_string(row.Count));
        }
        // The list label is checked for refused rows as well: it has to show the range the block
        // really has, not the one that was typed.
        EXPECT_EQ(model.Field("BlockListBox").Items.at(0), block.ShortLabel());
    }
}

TEST_F(ModbusWindowsTest, ACommandThatTheCountNoLongerFitsIsRefused)
{
    auto form = OpenFrame([](TModbusDevice& device) {
        auto* block = new TModbusBlock;
        block->SetFixed(true);
        block->SetCmd(1);
        // 2000 is the limit for reading bits but far above the limit of 125 for registers, so only
        // a change to a register command breaks it.
        block->SetCount(2000);
        device.ReadBlocks().Add(block);
    });
    TFormModel& model = form->Form();
    const TModbusBlock& block = *Modbus(*form).ReadBlock(0);
    // The box index is the command code less one, so index 2 asks for command 3. The box turns red
    // while the block keeps command 1.
    model.SelectIndex("CmdBox", 2); // READ HOLDING REGS
    EXPECT_EQ(block.Cmd(), 1);
    EXPECT_TRUE(model.Field("CmdBox").Red);
    EXPECT_EQ(model.Field("CmdBox").CurrentHint, "Quantity of register > 125");
    model.SelectIndex("CmdBox", 1); // READ DISCR INPUT: 2000 bits fit
    EXPECT_EQ(block.Cmd(), 2);
    EXPECT_FALSE(model.Field("CmdBox").Red);
    EXPECT_EQ(block.Count(), 2000); // a command change moves no address
    // With the count down to 100, a register command fits within 125 and is accepted.
    model.EnterText("CountEdit", "100");
    model.SelectIndex("CmdBox", 3);
    EXPECT_EQ(block.Cmd(), 4);
}

TEST_F(ModbusWindowsTest, SeveralSelectedBlocksShareTimingAndFlagsAndTheyBecomeTheDefaults)
{
    auto form = OpenFrame();
    TFormModel& model = form->Form();
    TModbusDevice& device = Modbus(*form);
    model.Click("AddBlockButton");
    model.Click("AddBlockButton");
    ASSERT_EQ(device.ReadBlocks().Count(), 2);
    // A new block is one register at 0 and reads so before and after an edit.
    EXPECT_EQ(model.Field("BlockListBox").Items, Strings({"Блок №1 (0 - 0)", "Блок №2 (0 - 0)"}));
    EXPECT_EQ(model.Field("EndRegEdit").Text, "0");
    EXPECT_EQ(model.Field("CountEdit").Text, "1");
    // Adding a block moves the selection to it, so the entries that follow go to the second block
    // and not to both.
    EXPECT_EQ(model.Field("BlockListBox").Selection, std::vector<int>{1}); // the new block alone
    EXPECT_TRUE(device.ReadBlock(1)->Fixed());
    // Typing the value that is already there must not shift anything: the end stays 0 + 1 - 1 = 0.
    model.EnterText("StartRegEdit", "0");
    model.EnterText("BlockNameEdit", "Уровни");
    EXPECT_EQ(model.Field("BlockListBox").Items[1], "Уровни (0 - 0)");
    EXPECT_EQ(model.Field("EndRegEdit").Text, "0");
    EXPECT_EQ(model.Field("CountEdit").Text, "1");

    // The first block is selected alone before both are, and this decides which block's name and
    // addresses the panel shows.
    model.SelectRows("BlockListBox", {0});
    model.SelectRows("BlockListBox", {0, 1});
    // The panel keeps the block selected alone last; its identity fields are off.
    EXPECT_EQ(model.Field("BlockNameEdit").Text, "Блок №1");
    // A name or an address range cannot sensibly be shared by several blocks, so these fields are
    // off while the timing fields stay on.
    for (const char* name : {"BlockNameEdit", "StartRegEdit", "EndRegEdit", "CountEdit", "CmdBox"})
        EXPECT_FALSE(model.Field(name).Enabled) << name;
    EXPECT_TRUE(model.Field("PeriodEdit").Enabled);

    // With two rows selected, each timing entry and flag goes to both blocks, and the loop below
    // checks them one by one.
    model.EnterText("PeriodEdit", "250");
    model.EnterText("ResPeriodEdit", "750");
    model.EnterText("TryCountEdit", "7");
    model.EnterText("TryDelayEdit", "0");
    model.SetChecked("EnableOPCCheckBox", true);
    model.SetChecked("EnableBlockCheckBox", false);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TModbusBlock& block = *device.ReadBlock(i);
        EXPECT_EQ(block.GetPeriod(0), 250u);
        EXPECT_EQ(block.GetPeriod(1), 750u);
        EXPECT_EQ(block.TryCount(), 7u);
        EXPECT_EQ(block.TryDelay(), 0u);
        EXPECT_TRUE(block.EnableOPC());
        EXPECT_FALSE(block.EnableConfig());
    }
    // The next block starts with the settings edited last.
    model.Click("AddBlockButton");
    const TModbusBlock& added = *device.ReadBlock(2);
    EXPECT_EQ(added.GetPeriod(0), 250u);
    EXPECT_EQ(added.GetPeriod(1), 750u);
    EXPECT_EQ(added.TryCount(), 7u);
    EXPECT_EQ(added.TryDelay(), 0u);
    EXPECT_TRUE(added.EnableOPC());
    EXPECT_FALSE(added.EnableConfig());
    EXPECT_EQ(model.Field("BlockListBox").Selection, std::vector<int>{2});

    // The view's list mirrors the model and passes a selection back.
    auto* list = qobject_cast<QListWidget*>(form->View()->Control("BlockListBox"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 3);
    EXPECT_TRUE(list->item(2)->isSelected());
    // Selecting a row in the widget adds it to the row already selected, and the model receives
    // both in ascending order.
    list->item(0)->setSelected(true);
    EXPECT_EQ(model.Field("BlockListBox").Selection, (std::vector<int>{0, 2}));
}

TEST_F(ModbusWindowsTest, AddressFieldsOfABlockThatIsNotFixedAreOff)
{
    // A block is not fixed unless it is told to be. Recalculation plans such blocks itself, so
    // their range is not offered for editing.
    auto form = OpenFrame([](TModbusDevice& device) { device.ReadBlocks().Add(new TModbusBlock); });
    TFormModel& model = form->Form();
    for (const char* name : {"StartRegEdit", "EndRegEdit", "CountEdit", "CmdBox"})
        EXPECT_FALSE(model.Field(name).Enabled) << name;
    // Ticking the box changes the block and turns the address fields on at once, without a reload.
    model.SetChecked("FixedBlockCheckBox", true);
    EXPECT_TRUE(Modbus(*form).ReadBlock(0)->Fixed());
    for (const char* name : {"StartRegEdit", "EndRegEdit", "CountEdit", "CmdBox"})
        EXPECT_TRUE(model.Field(name).Enabled) << name;
}

TEST_F(ModbusWindowsTest, RemovingBlocksAsksFirst)
{
    auto form = OpenFrame([](TModbusDevice& device) {
        for (int i = 0; i < 3; ++i)
            device.ReadBlocks().Add(new TModbusBlock);
    });
    TFormModel& model = form->Form();
    TModbusDevice& device = Modbus(*form);
    std::vector<std::string> asked;
    bool answer = false;
    // The hook stands in for the question box. It reads the answer variable by reference, so
    // changing that variable later changes the reply.
    model.Ask = [&](const std::string& text) {
        asked.push_back(text);
        return answer;
    };
    // Rows 0 and 2 leave a gap, which shows that removing one row does not shift the next removal
    // onto the wrong block.
    model.SelectRows("BlockListBox", {0, 2});
    model.Click("RemoveBlockButton");
    EXPECT_EQ(asked, Strings({"Вы действительно хотите удалить выбранные блоки?"}));
    EXPECT_EQ(device.ReadBlocks().Count(), 3);
    answer = true;
    // The Delete key in the list asks the same question as the button and removes the blocks in
    // the same way.
    model.PressDelete("BlockListBox");
    ASSERT_EQ(device.ReadBlocks().Count(), 1);
    // The block that stays keeps its name; the blocks are not numbered again after a removal.
    EXPECT_EQ(device.ReadBlock(0)->Name(), "Блок №2");
    EXPECT_EQ(model.Field("BlockListBox").Items.size(), 1u);
    EXPECT_FALSE(model.Field("PeriodEdit").Visible); // nothing selected
    // Nothing selected: the question still comes, and nothing goes.
    model.PressDelete("BlockListBox");
    // Two questions came from the earlier attempts and the third from this one, so the question
    // does not depend on a selection.
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(device.ReadBlocks().Count(), 1);
}

TEST_F(ModbusWindowsTest, RecalculatingKeepsFixedBlocksAndPlansTheRest)
{
    auto form = OpenFrame([](TModbusDevice& device) {
        auto* fixed = new TModbusBlock;
        fixed->SetFixed(true);
        fixed->SetStartReg(0);
        fixed->SetCount(10);
        device.ReadBlocks().Add(fixed);
        auto* planned = new TModbusBlock;
        // This block covers 500 - 501, where no tag lies, and it is not fixed, so the new plan
        // must drop it.
        planned->SetRange(500, 2);
        device.ReadBlocks().Add(planned);
        // Address 2 falls inside the fixed block 0 - 9 and needs nothing more. Addresses 200 and
        // 201 are neighbours and share one planned block, 200 - 201.
        for (uint16_t address : {2, 200, 201}) {
            auto tag = device.CreateTag();
            auto& reg = dynamic_cast<TModbusRegister&>(*tag);
            reg.SetName("T" + std::to_string(address));
            reg.SetAddr(address);
            reg.SetWriteAddr(address);
            // release() gives up the pointer's ownership, so the tag is not deleted at the end of
            // the loop body while the device's list still holds it.
            device.Tags().Add(tag.release());
        }
    });
    TFormModel& model = form->Form();
    model.Click("RecalcBlocksButton");
    const auto& items = model.Field("BlockListBox").Items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "Блок №1 (0 - 9)");
    EXPECT_NE(items[1].find("(200 - 201)"), std::string::npos) << items[1];
    // The old selection may point to blocks that are gone, so after recalculation the first row is
    // the one selected.
    EXPECT_EQ(model.Field("BlockListBox").Selection, std::vector<int>{0});
}

TEST_F(ModbusWindowsTest, RtuBoxesFollowTheChannelKind)
{
    // Both channels join the configuration before the frame is opened, so that the channel box can
    // list them.
    auto* serial = new TSerialChannel;
    serial->SetName("COM1");
    Engine.Configuration().Channels().Add(serial);
    auto* tcp = new TEthernetChannel;
    tcp->SetName("TCP");
    Engine.Configuration().Channels().Add(tcp);
    auto form = OpenFrame([&](TModbusDevice& device) {
        // Channel 0 is the one behind the main box and channel 1 the one behind the second, so
        // each RTU check box can be tested against a different kind of channel.
        device.SetChannel(0, serial);
        device.SetChannel(1, tcp);
    });
    TFormModel& model = form->Form();
    // RTU over IP makes sense only on a network channel, so the box is hidden for the serial
    // channel and shown for the TCP one.
    EXPECT_FALSE(model.Field("RTUOverIPCheckBox").Visible);
    EXPECT_TRUE(model.Field("ResRTUOverIPCheckBox").Visible);
    // Choosing the TCP channel in the main box shows the main box's RTU choice.
    auto* box = form->findChild<QComboBox*>("ChannelsBox");
    ASSERT_NE(box, nullptr);
    const int tcpItem = box->findText("TCP");
    ASSERT_GE(tcpItem, 0);
    box->setCurrentIndex(tcpItem);
    EXPECT_EQ(Modbus(*form).GetChannel(0), tcp);
    EXPECT_TRUE(model.Field("RTUOverIPCheckBox").Visible);
    model.SetChecked("RTUOverIPCheckBox", true);
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    // The tick must land on channel 0 alone, although channel 1 is the same TCP channel.
    EXPECT_TRUE(Modbus(*form).RTUOverIP(0));
    EXPECT_FALSE(Modbus(*form).RTUOverIP(1));
}

TEST_F(ModbusWindowsTest, AReadOnlyFrameStillShowsItsBlocks)
{
    // Built without OpenFrame, because the read-only flag has to be set before LoadForm turns
    // fields on or off.
    auto form = std::make_unique<TDeviceForm>(dtModbus, Engine.Configuration());
    Modbus(*form).ReadBlocks().Add(new TModbusBlock);
    Modbus(*form).ReadBlocks().Add(new TModbusBlock);
    form->SetOnlyForRead(true);
    form->LoadForm();
    // The list stays usable in a read-only frame, since selecting a row is the only way to see
    // another block's settings.
    EXPECT_TRUE(form->View()->Control("BlockListBox")->isEnabled());
    for (const char* name : {"AddBlockButton", "RemoveBlockButton", "PeriodEdit", "RecalcBlocksButton", "IDEdit",
                             "RegsCountEdit"})
        EXPECT_FALSE(form->View()->Control(name)->isEnabled()) << name;
    // The selection still refreshes the panel, so the second block can be read although nothing in
    // it can be changed.
    form->Form().SelectRows("BlockListBox", {1});
    EXPECT_EQ(form->Form().Field("BlockNameEdit").Text, "Блок №2");
}

} // namespace
} // namespace quarn
