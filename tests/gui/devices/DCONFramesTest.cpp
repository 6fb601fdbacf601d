/*
 * Checks the device dialog for DCON modules and the IVTM meter against the devices it edits. A
 * test creates a device from the fixture's configuration, opens a TDeviceForm on it and calls
 * LoadForm before using the fields. Edits land in the form's own copy, reached through Device(),
 * some of them at once and some only when TryAccept runs. Anything the dialog should show must
 * therefore be set on the stored device before the form is opened.
 */
#include "drivers/field/dcon/DCONModules.h"
#include "drivers/field/ivtm/IVTM7Device.h"
#include "engine/Block.h"
#include "tests/gui/devices/FieldWindowsFixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

namespace quarn {
namespace {

using DCONFramesTest = test::TFieldWindowsTest;

// Names are returned in block order, so an index into the result is also the index for
// ReadBlocks().GetItem and the row in the dialog's block list.
std::vector<std::string> BlockNames(TDevice& device)
{
    std::vector<std::string> names;
    for (int i = 0; i < device.ReadBlocks().Count(); ++i)
        names.push_back(device.ReadBlocks().GetItem(i)->Name());
    return names;
}

// Runs one table of typed texts against six kinds of device. Refused texts must give their
// message, and accepted ones must be readable from the device the form holds.
TEST_F(DCONFramesTest, EntriesAreRefusedNotCutAndAcceptedOnesReachTheCopy)
{
    struct TKindEntries {
        TDeviceType Kind;
        std::vector<test::TFieldEntry> Entries;
    };
    // Passed to Opening, the only place that can set it. The lambdas below capture the variable by
    // reference and read it when called, so they follow the form that is open at that moment.
    TDeviceForm* current = nullptr;
    auto id = [&] { return current->Device().GetIDString(); };
    auto block = [&] { return current->Device().ReadBlocks().GetItem(0); };
    // Period 0 is the one PeriodEdit changes and period 1 the one ResPeriodEdit changes. Both are
    // read from the first block.
    auto period = [&] { return std::to_string(block()->GetPeriod(0)); };
    auto reserve = [&] { return std::to_string(block()->GetPeriod(1)); };
    auto tries = [&] { return std::to_string(block()->TryCount()); };
    auto delay = [&] { return std::to_string(block()->TryDelay()); };
    auto name = [&] { return current->Device().Name(); };
    // An entry gives the field, the typed text and the expected message. An empty message means
    // the text is accepted, and then a getter and the value it must return follow.
    const std::vector<test::TFieldEntry> common = {
        {"IDEdit", "abc", "'abc' is not a valid integer value"},
        {"IDEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"PeriodEdit", "1 000", "'1 000' is not a valid integer value"},
        {"PeriodEdit", "-5", "Параметр не может принимать отрицательное значение!"},
        {"PeriodEdit", "2500", "", period, "2500"},
        {"ResPeriodEdit", "7000", "", reserve, "7000"},
        {"TryCountEdit", "-1", "Параметр не может принимать отрицательное значение!"},
        {"TryCountEdit", "5", "", tries, "5"},
        {"TryDelayEdit", "-100", "Параметр не может принимать отрицательное значение!"},
        {"TryDelayEdit", "0", "", delay, "0"},
        {"DeviceNameEdit", "a.b", "Некорректное имя!"},
        {"DeviceNameEdit", "Модуль 1", "", name, "Модуль 1"},
    };
    // Only the address range differs between the kinds, so just IDEdit is listed here. The number
    // 300 separates the two widths: it is too large for one byte but valid for the meter, whose
    // first refused value is 65536.
    const TKindEntries kinds[] = {
        // One-byte addresses: 300 is refused, never stored as 44.
        {dtI7017, {{"IDEdit", "300", "Значение вне диапазона 0..255"}, {"IDEdit", "255", "", id, "255"}}},
        {dtI7043, {{"IDEdit", "256", "Значение вне диапазона 0..255"}, {"IDEdit", "3", "", id, "3"}}},
        {dtI7041, {{"IDEdit", "300", "Значение вне диапазона 0..255"}, {"IDEdit", "17", "", id, "17"}}},
        {dtI7050, {{"IDEdit", "300", "Значение вне диапазона 0..255"}}},
        {dtI7012, {{"IDEdit", "300", "Значение вне диапазона 0..255"}}},
        // The meter's 16-bit number.
        {dtIVTM7M, {{"IDEdit", "65536", "Значение вне диапазона 0..65535"}, {"IDEdit", "300", "", id, "300"}}},
    };
    for (const TKindEntries& kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind.Kind));
        std::unique_ptr<TDevice> stored = Engine.Configuration().CreateDevice(kind.Kind);
        stored->SetName("Stored");
        std::vector<test::TFieldEntry> entries = kind.Entries;
        // The shared entries come after the kind's own, so the address limits are tried first on a
        // freshly opened form.
        entries.insert(entries.end(), common.begin(), common.end());
        test::CheckFieldEntries(
            Opening(kind.Kind, *stored, current),
            entries);
    }
}

// Opens each kind twice: once without a device, to see the name a new one gets, and once with a
// fully set device that must come through OK with the same saved settings.
TEST_F(DCONFramesTest, EveryFrameKeepsAStoredDeviceThroughOkAndShowsANewOneAsDevice)
{
    for (TDeviceType kind : {dtI7017, dtI7041, dtI7043, dtI7012, dtI7050, dtIVTM7M}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TDeviceForm fresh(kind, Engine.Configuration());
        fresh.LoadForm();
        EXPECT_EQ(fresh.Form().Field("DeviceNameEdit").Text, "Устройство");

        std::unique_ptr<TDevice> stored = Engine.Configuration().CreateDevice(kind);
        stored->SetName("Stored");
        stored->SetDescription("щит 3");
        // The variant first: it makes the blocks afresh.
        if (auto* i7041 = dynamic_cast<TI7041Device*>(stored.get()))
            i7041->SetI7041(tI7053);
        // Fetched only after the variant is set. A pointer taken earlier would refer to a block
        // that the variant has since replaced, and values set on it would be lost.
        TBlock* first = stored->ReadBlocks().GetItem(0);
        // The numbers all differ from one another, so two fields swapped by the form would show up
        // in the comparison.
        first->SetPeriod(0, 1500);
        first->SetPeriod(1, 4500);
        first->SetTryCount(7);
        first->SetTryDelay(900);
        first->SetEnableOPC(true);
        // One loop serves all six kinds: a dynamic_cast to a class the device does not have gives
        // null, and that setter is skipped.
        if (auto* module = dynamic_cast<TDCONDevice*>(stored.get()))
            module->SetID(42);
        if (auto* i7017 = dynamic_cast<TI7017Device*>(stored.get())) {
            i7017->SetI7017(I7017Z20);
            i7017->SetDataFormat(dconHex);
        }
        if (auto* meter = dynamic_cast<TIVTM7Device*>(stored.get()))
            meter->SetID(4242);
        // The variant's tags as a copy of the device has them.
        std::unique_ptr<TDevice> expected = Engine.Configuration().CreateDevice(kind);
        expected->Assign(*stored);
        auto form = Open(kind, *stored);
        form->LoadForm();
        EXPECT_EQ(form->Form().Field("PeriodEdit").Text, "1500");
        form->TryAccept();
        ASSERT_EQ(form->result(), QDialog::Accepted);
        EXPECT_TRUE(test::SavedSettings(form->Device()) == test::SavedSettings(*expected));
    }
}

// Covers a variant with several blocks, where list row i must stand for block i and the edit
// fields must follow the chosen row.
TEST_F(DCONFramesTest, I7052ListsItsBlocksAtOnceAndBlockEditsActOnTheSelectedBlock)
{
    auto stored = Engine.Configuration().CreateDevice(dtI7041);
    auto form = Open(dtI7041, *stored);
    form->LoadForm();
    auto* list = qobject_cast<QComboBox*>(form->View()->Control("BlocksListBox"));
    ASSERT_NE(list, nullptr);
    auto* i7052 = form->findChild<QRadioButton*>("I7052");
    ASSERT_NE(i7052, nullptr);
    // OK is never pressed in this test. The new blocks must already be in the form's copy, and
    // their names in the list, right after the click.
    i7052->click();
    const std::vector<std::string> expected = {"DI",       "COUNTER1", "COUNTER2", "COUNTER3", "COUNTER4",
                                               "COUNTER5", "COUNTER6", "COUNTER7", "COUNTER8"};
    EXPECT_EQ(dynamic_cast<TI7041Device&>(form->Device()).I7041(), tI7052);
    EXPECT_EQ(BlockNames(form->Device()), expected);
    // One DI block and eight counters make nine rows. The count is asserted first, so the loop
    // below cannot index past the expected names.
    ASSERT_EQ(list->count(), 9);
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(list->itemText(i).toStdString(), expected[static_cast<size_t>(i)]);
    EXPECT_EQ(list->currentIndex(), 0);

    // A block chosen in the list is the one the edits change, at once.
    list->setCurrentIndex(3);
    form->Form().EnterText("PeriodEdit", "3333");
    form->Form().EndEntry("PeriodEdit");
    form->Form().SetChecked("EnableBlockCheckBox", false);
    TBlock* counter3 = form->Device().ReadBlocks().GetItem(3);
    EXPECT_EQ(counter3->GetPeriod(0), 3333u);
    EXPECT_FALSE(counter3->EnableConfig());
    EXPECT_NE(form->Device().ReadBlocks().GetItem(0)->GetPeriod(0), 3333u);
    // "1 000" is refused and the block keeps its period.
    form->Form().EnterText("PeriodEdit", "1 000");
    // Tested before any EndEntry, so the field has to turn red from the typed text alone.
    EXPECT_TRUE(form->Form().Field("PeriodEdit").Red);
    EXPECT_EQ(counter3->GetPeriod(0), 3333u);
    // Showing another block shows its own settings.
    list->setCurrentIndex(0);
    EXPECT_EQ(form->Form().Field("PeriodEdit").Text,
              std::to_string(form->Device().ReadBlocks().GetItem(0)->GetPeriod(0)));
    // The box was unchecked for COUNTER3 only, so seeing it checked again proves that it was
    // reloaded for block 0.
    EXPECT_TRUE(form->Form().Field("EnableBlockCheckBox").Checked);
}

TEST_F(DCONFramesTest, AReadOnlyMultiBlockFrameStillBrowsesItsBlocks)
{
    auto stored = Engine.Configuration().CreateDevice(dtI7050);
    // Set on the second block of the stored device before the form opens, so the period seen later
    // can have come only from that block.
    stored->ReadBlocks().GetItem(1)->SetPeriod(0, 2222);
    auto form = Open(dtI7050, *stored);
    // The read-only mode is set before LoadForm, which fills the form with that mode already in
    // force.
    form->SetOnlyForRead(true);
    form->LoadForm();
    QWidget* list = form->View()->Control("BlocksListBox");
    EXPECT_TRUE(list->isEnabled());
    for (const char* name : {"PeriodEdit", "ResPeriodEdit", "TryCountEdit", "TryDelayEdit", "EnableBlockCheckBox",
                             "EnableOPCCheckBox", "DeviceNameEdit", "IDEdit", "ChannelsFrame", "I7050VariantGroup"})
        EXPECT_FALSE(form->View()->Control(name)->isEnabled()) << name;
    EXPECT_FALSE(form->OkButton()->isEnabled());
    // Choosing row 1 must still refresh the disabled fields, and 2222 in PeriodEdit shows that it
    // did.
    qobject_cast<QComboBox*>(list)->setCurrentIndex(1);
    EXPECT_EQ(form->Form().Field("PeriodEdit").Text, "2222");
}

// Sets side by side the two moments at which a variant is taken over: on the click for the I-7043,
// and on OK for the I-7017.
TEST_F(DCONFramesTest, SingleBlockVariantsAndFormat)
{
    // I-7043: the variant applies at once (its tags follow).
    auto i7043 = Engine.Configuration().CreateDevice(dtI7043);
    auto form = Open(dtI7043, *i7043);
    form->LoadForm();
    const int tagsBefore = form->Device().Tags().Count();
    form->findChild<QRadioButton*>("I7042")->click();
    EXPECT_EQ(dynamic_cast<TI7043Device&>(form->Device()).I7043(), tI7042);
    // Only a change in the number of tags is asked for, so the check does not depend on how many
    // tags either variant has.
    EXPECT_NE(form->Device().Tags().Count(), tagsBefore);

    // I-7017: variant and format are read at OK.
    auto i7017 = Engine.Configuration().CreateDevice(dtI7017);
    auto second = Open(dtI7017, *i7017);
    second->LoadForm();
    second->findChild<QRadioButton*>("I7017Z_10")->click();
    second->Form().SelectIndex("FormatBox", 1);
    second->TryAccept();
    ASSERT_EQ(second->result(), QDialog::Accepted);
    auto& module = dynamic_cast<TI7017Device&>(second->Device());
    EXPECT_EQ(module.I7017(), I7017Z10);
    // Row 1 of the format box stands for dconHex. A reordering of that box has to be matched here.
    EXPECT_EQ(module.DataFormat(), dconHex);
}

} // namespace
} // namespace quarn
