/*
 * Checks the tag editors of SPBus devices and electricity meters: what a new tag is offered, how
 * one choice changes the fields after it, what OK refuses and what the tag holds afterwards. A
 * test opens an editor over a device, with a copy of a stored tag if there is one, makes choices
 * through the form model and calls TryAccept. Expected texts are taken from the device's own
 * parameter tables, so few parameter names are written out here. The fixture for the meter editors
 * builds on the SPBus one and adds openers for other devices and kinds.
 */
#include "drivers/electricity/ElectricCounter.h"
#include "drivers/electricity/Merc200Tag.h"
#include "drivers/electricity/Mercury200Models.h"
#include "drivers/electricity/Mercury20x.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "drivers/spbus/SpBusDevice.h"
#include "drivers/spbus/SpBusModels.h"
#include "drivers/spbus/SpBusParamTag.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/TagEditorForm.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/FieldWindowsFixture.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Closes every message box that comes up and keeps its caption and text.
class TMessageBoxes {
public:
    TMessageBoxes()
    {
        // A modal message box blocks the call that shows it, so a test cannot close it on the next
        // line. The timer keeps firing in the box's own event loop and closes it from there. Other
        // modal widgets fail the cast and are left alone.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Shown.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        FTimer.start(10);
    }
    // Entries have the form "caption: text", in the order in which the boxes came up.
    std::vector<std::string> Shown;

private:
    // Declared after Shown, so it is destroyed first and cannot fire into a vector that is already
    // gone.
    QTimer FTimer;
};

// The members are public because the case table below calls ParamOf through a reference to this
// class from inside a derived test, where protected access would not compile.
class MeterTagEditorsTest : public testing::Test {
public:
    MeterTagEditorsTest()
    {
        test::OffscreenApplication();
        RegisterSpBusDriver();
        RegisterElectricityDrivers();
        FDevice = Engine.Configuration().CreateDevice(dtSPG761);
        FDevice->SetName("SPG");
        // A typed view of the device that FDevice owns. It must not be deleted or used after
        // FDevice is gone.
        FSpBus = dynamic_cast<TSpBusDevice*>(FDevice.get());
    }

    // A null pointer opens the editor for a new tag. Otherwise the stored tag is copied in before
    // LoadForm, so the fields show its values and the caller's tag is not the one being edited.
    std::unique_ptr<TTagEditorForm> OpenSp(const TSpBusParamTag* stored)
    {
        auto form = TTagEditorForm::Create(TTagEditorKind::SpParam, *FDevice, {});
        if (stored)
            form->Tag().Assign(*stored);
        form->LoadForm();
        return form;
    }
    static TSpBusParamTag& SpTag(TTagEditorForm& form) { return dynamic_cast<TSpBusParamTag&>(form.Tag()); }
    // Gives the position of the first item with exactly this text, or -1 when there is none.
    static int ItemOf(const TFormField& field, const std::string& text)
    {
        for (size_t i = 0; i < field.Items.size(); ++i)
            if (field.Items[i] == text)
                return static_cast<int>(i);
        return -1;
    }
    // The first plain parameter of the type with (or without) elements.
    const TSpBusParam* ParamOf(TSpChannelType type, bool withElements) const
    {
        // The comparison covers both requests. For a plain parameter the element list is empty, so
        // true differs from a false withElements and the row is returned. For an array it is false
        // against true.
        for (const TSpBusParamItem& item : FSpBus->Dictionary().GetParamsList(type))
            if (FSpBus->Dictionary().GetSubParamsList(item.Row->Param).empty() != withElements)
                return item.Row;
        // Null means that the dictionary has no such parameter for this channel type.
        return nullptr;
    }
    // Builds the same text as a line of the parameter list. It has to follow that format exactly,
    // or ItemOf finds nothing and gives -1.
    static std::string ItemText(const TSpBusParam& param) { return param.Name + " - " + param.Description; }

    test::TFakeBrokersFactory Brokers;
    test::TEngineFixture Engine;
    // Comes after Engine, so the device is destroyed before the configuration that created it.
    std::unique_ptr<TDevice> FDevice;
    TSpBusDevice* FSpBus = nullptr;
};

TEST_F(MeterTagEditorsTest, ANewSpBusTagTakesTheChosenEntrysNameAndDescription)
{
    auto form = OpenSp(nullptr);
    TFormModel& model = form->Form();
    EXPECT_EQ(model.Field("SpChannelBox").Items,
              (std::vector<std::string>{"Системный канал", "Потребитель", "Трубопровод"}));
    EXPECT_EQ(model.Field("SpChannelBox").Index, 0);
    EXPECT_FALSE(model.Field("SpChNumBox").Visible); // the system channel has no numbers

    // Item 2 is the pipe channel. Choosing it must bring up the number list that the system
    // channel keeps hidden.
    model.SelectIndex("SpChannelBox", 2);
    EXPECT_TRUE(model.Field("SpChNumBox").Visible);
    EXPECT_EQ(model.Field("SpChNumBox").Items, (std::vector<std::string>{"1", "2", "3"}));
    model.SelectIndex("SpChNumBox", 1);
    const TSpBusParam* plain = ParamOf(spPipe, false);
    ASSERT_NE(plain, nullptr);
    // The tag is new, so choosing a parameter fills in both name and description. A parameter
    // without elements leaves the element box locked.
    model.SelectIndex("SpParamBox", ItemOf(model.Field("SpParamBox"), ItemText(*plain)));
    EXPECT_EQ(model.Field("TagNameEdit").Text, plain->Name);
    EXPECT_EQ(model.Field("DescrMemo").Text, plain->Description);
    EXPECT_FALSE(model.Field("IndexBox").Enabled);

    // An array: the element chosen proposes its own name.
    const TSpBusParam* array = ParamOf(spPipe, true);
    ASSERT_NE(array, nullptr);
    model.SelectIndex("SpParamBox", ItemOf(model.Field("SpParamBox"), ItemText(*array)));
    EXPECT_TRUE(model.Field("IndexBox").Enabled);
    const auto elements = FSpBus->Dictionary().GetSubParamsList(array->Param);
    // The items of the element box follow the order of GetSubParamsList, so item 1 corresponds to
    // elements[1].
    model.SelectIndex("IndexBox", 1);
    EXPECT_EQ(model.Field("TagNameEdit").Text, elements[1].Row->Name);
    EXPECT_EQ(model.Field("DescrMemo").Text, elements[1].Row->Description);
    // The proposal is a name like any typed one: a point makes it red.
    EXPECT_EQ(model.Field("TagNameEdit").Red, elements[1].Row->Name.find('.') != std::string::npos);
    // Typing replaces the proposed name. This also lets OK succeed when the proposal contains a
    // point, which the editor would refuse.
    model.EnterText("TagNameEdit", "Давление");
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    TSpBusParamTag& tag = SpTag(*form);
    EXPECT_EQ(tag.Name(), "Давление");
    EXPECT_EQ(tag.ChannelType(), spPipe);
    // The channel is the number shown and not the position in the list: item 1 reads "2", and 2 is
    // stored.
    EXPECT_EQ(tag.Channel(), 2);
    EXPECT_EQ(tag.Param(), array->Param);
    EXPECT_EQ(tag.ParamIndex(), elements[1].Row->ParamIndex);
    EXPECT_EQ(tag.vType(), elements[1].Row->vType);
}

// What OK refuses, with the message box it shows.
TEST_F(MeterTagEditorsTest, SpBusEditorRefusesAnIncompleteChoice)
{
    // Choose makes the partial selection and gets the fixture as well as the form, because the
    // array case has to look up a parameter. Message is the text of the box without its caption.
    struct TCase {
        const char* Name;
        std::function<void(MeterTagEditorsTest&, TFormModel&)> Choose;
        const char* Message;
    };
    // Each case stops one step short, and the message names the step that is missing. The system
    // channel has no numbers, so choosing it alone goes straight to the missing parameter.
    const TCase cases[] = {
        {"pipe without a number", [](MeterTagEditorsTest&, TFormModel& form) { form.SelectIndex("SpChannelBox", 2); },
         "Не выбран номер канала!"},
        // Consumers have numbered channels too.
        {"consumer without a number", [](MeterTagEditorsTest&, TFormModel& form) { form.SelectIndex("SpChannelBox", 1); },
         "Не выбран номер канала!"},
        {"no parameter", [](MeterTagEditorsTest&, TFormModel& form) { form.SelectIndex("SpChannelBox", 0); },
         "Не выбран параметр!"},
        {"array without an element",
         [](MeterTagEditorsTest& test, TFormModel& form) {
             form.SelectIndex("SpChannelBox", 2);
             form.SelectIndex("SpChNumBox", 0);
             const TSpBusParam* array = test.ParamOf(spPipe, true);
             form.SelectIndex("SpParamBox", ItemOf(form.Field("SpParamBox"), ItemText(*array)));
         },
         "Не выбран элемент параметра!"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        // Must exist before TryAccept, which would otherwise wait on the message box with nobody
        // to close it. A new object per case also starts with an empty list.
        TMessageBoxes boxes;
        auto form = OpenSp(nullptr);
        // A valid name is typed first, so that an empty name is not the reason for the refusal.
        form->Form().EnterText("TagNameEdit", "T");
        item.Choose(*this, form->Form());
        form->TryAccept();
        EXPECT_NE(form->result(), QDialog::Accepted);
        // Comparing the whole list also proves that exactly one box was shown.
        EXPECT_EQ(boxes.Shown, (std::vector<std::string>{std::string("Настройки тега: ") + item.Message}));
    }
}

TEST_F(MeterTagEditorsTest, AnExistingSpBusTagKeepsItsNameAndComesBackUnchanged)
{
    const TSpBusParam* array = ParamOf(spPipe, true);
    ASSERT_NE(array, nullptr);
    const auto elements = FSpBus->Dictionary().GetSubParamsList(array->Param);
    // The test switches between elements 0 and 1, so the array needs at least two.
    ASSERT_GE(elements.size(), 2u);
    TSpBusParamTag stored;
    stored.SetName("Мой тег");
    stored.SetDescription("свой");
    stored.SetChannelType(spPipe);
    stored.SetChannel(3);
    stored.SetParam(array->Param);
    // The tag stores the element's own index from the dictionary row, which need not equal its
    // position in the box.
    stored.SetParamIndex(elements[1].Row->ParamIndex);
    stored.SetvType(elements[1].Row->vType);
    stored.SetMQTTDataType(stored.vType()); // what the MQTT page offers an unbound tag
    stored.SetPeriod(0, 5000);
    stored.SetPeriod(1, 7000);
    stored.SetUpdateWithoutChanges(true);
    auto form = OpenSp(&stored);
    TFormModel& model = form->Form();
    // Both boxes show item 2 for different reasons: the pipe is the third channel type, and
    // channel 3 is the third number in the list.
    EXPECT_EQ(model.Field("SpChannelBox").Index, 2);
    EXPECT_EQ(model.Field("SpChNumBox").Index, 2);
    EXPECT_EQ(model.Field("SpParamBox").Items[model.Field("SpParamBox").Index], ItemText(*array));
    EXPECT_EQ(model.Field("IndexBox").Index, 1);
    // Another element does not rename a tag that has its parameter.
    model.SelectIndex("IndexBox", 0);
    EXPECT_EQ(model.Field("TagNameEdit").Text, "Мой тег");
    // Goes back to the stored element, so that the saved settings can be compared in full after
    // OK.
    model.SelectIndex("IndexBox", 1);
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(test::SavedSettings(form->Tag()), test::SavedSettings(static_cast<const TTag&>(stored)));

    // Entries: periods are not negative, names hold no point.
    TTagEditorForm* current = nullptr;
    auto open = [&] {
        auto editor = OpenSp(&stored);
        // The raw pointer is taken before ownership moves into the return value. It refers to the
        // newest editor, and the getter below reads the tag through it.
        current = editor.get();
        return std::unique_ptr<TFormDialog>(std::move(editor));
    };
    auto period = [&] { return std::to_string(current->Tag().GetPeriod(0)); };
    // PeriodEdit stores the number as typed, so "2500" gives 2500. A thousands space is refused
    // and not skipped.
    test::CheckFieldEntries(open, {
                                      {"PeriodEdit", "-1", "Значение вне диапазона 0..4294967295"},
                                      {"PeriodEdit", "1 000", "'1 000' is not a valid integer value"},
                                      {"PeriodEdit", "2500", "", period, "2500"},
                                      {"TagNameEdit", "a.b", "Некорректное имя тега!"},
                                  });
}

TEST_F(MeterTagEditorsTest, PollOnceDisablesTheSpBusPeriods)
{
    auto form = OpenSp(nullptr);
    form->Form().SetChecked("PollOnceCheckBox", true);
    // The flag is expected on the tag right after the click, without pressing OK.
    EXPECT_TRUE(form->Tag().PollOnce());
    EXPECT_FALSE(form->Form().Field("PeriodEdit").Enabled);
    EXPECT_FALSE(form->Form().Field("ResPeriodEdit").Enabled);
    // Unticking must unlock the period again, so the lock follows the box in both directions.
    form->Form().SetChecked("PollOnceCheckBox", false);
    EXPECT_TRUE(form->Form().Field("PeriodEdit").Enabled);
}

// ---- the electricity-meter editors ----

class MeterParamEditorsTest : public MeterTagEditorsTest {
public:
    // Works like OpenSp but for a given device and editor kind. The device is passed by reference,
    // so it has to outlive the returned form.
    std::unique_ptr<TTagEditorForm> Open(TDevice& device, TTagEditorKind kind, const TTag* stored)
    {
        auto form = TTagEditorForm::Create(kind, device, {});
        if (stored)
            form->Tag().Assign(*stored);
        form->LoadForm();
        return form;
    }
    // Gives -1 for a text that is not in the list, so a failed lookup does not point at a real
    // row.
    static int Item(const TFormField& field, const std::string& text)
    {
        const auto found = std::find(field.Items.begin(), field.Items.end(), text);
        return found == field.Items.end() ? -1 : static_cast<int>(found - field.Items.begin());
    }
    // Chooses the row in the editor as a user does: its group, then its name.
    template <class TRow>
    static void Choose(TFormModel& form, const std::string& group, const std::string& name)
    {
        // The group must be chosen first because it refills ParamsBox. The lookup in the next
        // statement then searches the new list.
        form.SelectIndex("GroupsBox", Item(form.Field("GroupsBox"), group));
        form.SelectIndex("ParamsBox", Item(form.Field("ParamsBox"), name));
    }
};

TEST_F(MeterParamEditorsTest, AMercuryTagIsBoundToTheChosenParameter)
{
    auto device = Engine.Configuration().CreateDevice(dtMercury230);
    auto& meter = dynamic_cast<TElectricCounter&>(*device);
    // A new tag: the first group, its first parameter and that description.
    auto form = Open(*device, TTagEditorKind::MercuryTag, nullptr);
    TFormModel& model = form->Form();
    // Find gives null for a field that the editor does not have, which is how the absence of the
    // access box is checked.
    EXPECT_EQ(model.Find("AccessBox"), nullptr); // the row decides the access
    EXPECT_EQ(model.Field("GroupsBox").Items, meter.ParamsGroups());
    EXPECT_EQ(model.Field("GroupsBox").Index, 0);
    // Row 0 of the meter's table is expected to be the first parameter of the first group, and so
    // the one a new tag starts on.
    const TMercuryParam* first = meter.GetParam(0);
    EXPECT_EQ(model.Field("ParamsBox").Items[model.Field("ParamsBox").Index], first->IntName);
    EXPECT_EQ(model.Field("DescrMemo").Text, first->Description);

    // Another group: its parameters, the first chosen, its description shown.
    const std::string group = meter.ParamsGroups()[3];
    const auto rows = meter.GetParamsList(group);
    model.SelectIndex("GroupsBox", 3);
    ASSERT_EQ(model.Field("ParamsBox").Items.size(), rows.size());
    EXPECT_EQ(model.Field("ParamsBox").Index, 0);
    EXPECT_EQ(model.Field("DescrMemo").Text, rows[0]->Description);
    // The last row is taken because the editor preselects the first one. In a group of several
    // rows, a selection that had no effect would then show up in the checks below.
    const TMercuryParam* chosen = rows.back();
    model.SelectIndex("ParamsBox", static_cast<int>(rows.size() - 1));
    model.EnterText("TagNameEdit", "Энергия");
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    auto& tag = dynamic_cast<TMercuryTag&>(form->Tag());
    // The list shows the row's IntName, but the tag keeps the row's FullName under IntName. The
    // stored name is what leads the editor back to the right group and row.
    EXPECT_EQ(tag.IntName(), chosen->FullName);
    EXPECT_EQ(tag.vType(), chosen->vType);
    EXPECT_EQ(tag.Description(), chosen->Description);
    // Access is not chosen by the user here: a read-only row gives atRead and any other row gives
    // atFull.
    EXPECT_EQ(tag.AccessType(), chosen->ReadOnly ? atRead : atFull);
    EXPECT_EQ(tag.ReadOnly(), chosen->ReadOnly);

    // A stored tag comes back unchanged; one whose parameter is gone opens on the first row.
    TMercuryTag stored;
    // Starts from the tag just accepted, so it is bound to a real parameter in group 3.
    stored.Assign(tag);
    stored.SetPeriod(0, 3000);
    stored.SetPollOnce(true);
    stored.SetMQTTDataType(stored.vType()); // what the MQTT page offers an unbound tag
    auto again = Open(*device, TTagEditorKind::MercuryTag, &stored);
    EXPECT_EQ(again->Form().Field("GroupsBox").Index, 3);
    EXPECT_FALSE(again->Form().Field("PeriodEdit").Enabled);
    again->TryAccept();
    ASSERT_EQ(again->result(), QDialog::Accepted);
    EXPECT_EQ(test::SavedSettings(again->Tag()), test::SavedSettings(static_cast<const TTag&>(stored)));
    // No parameter has this name, so the editor cannot find a row and falls back to the first
    // group and its first parameter.
    stored.SetIntName("Нет.такого");
    auto lost = Open(*device, TTagEditorKind::MercuryTag, &stored);
    EXPECT_EQ(lost->Form().Field("GroupsBox").Index, 0);
    EXPECT_EQ(lost->Form().Field("DescrMemo").Text, first->Description);

    TTagEditorForm* current = nullptr;
    auto open = [&] {
        // The stored tag was set to be polled once, which locks the period fields. The flag is
        // cleared so that the entries below can be typed.
        stored.SetPollOnce(false);
        auto editor = Open(*device, TTagEditorKind::MercuryTag, &stored);
        current = editor.get();
        return std::unique_ptr<TFormDialog>(std::move(editor));
    };
    auto reserve = [&] { return std::to_string(current->Tag().GetPeriod(1)); };
    auto name = [&] { return std::string(current->Tag().Name()); };
    // The second period takes "60000" and stores it unscaled. The name is read from the tag of the
    // open editor, which shows that a valid name is stored and one with a point is not.
    test::CheckFieldEntries(open, {
                                      {"PeriodEdit", "-1", "Параметр не может принимать отрицательное значение!"},
                                      {"ResPeriodEdit", "abc", "'abc' is not a valid integer value"},
                                      {"ResPeriodEdit", "60000", "", reserve, "60000"},
                                      {"TagNameEdit", "a.b", "Некорректное имя тега!"},
                                      {"TagNameEdit", "Ua", "", name, "Ua"},
                                  });
}

TEST_F(MeterParamEditorsTest, Mercury200AccessAndScalingFollowTheParameter)
{
    auto device = Engine.Configuration().CreateDevice(dtMercury206);
    auto& meter = dynamic_cast<TMercury20x&>(*device);
    const TMerc200Param* readOnly = nullptr;
    const TMerc200Param* full = nullptr;
    const TMerc200Param* flag = nullptr;
    const TMerc200Param* number = nullptr;
    // Takes the first parameter that fits each of the four roles. The tests are independent, so
    // one parameter may fill several roles, for example a read-only number.
    for (int i = 0; i < meter.ParamsCount(); ++i) {
        const TMerc200Param* param = meter.GetParam(i);
        if (!readOnly && param->Access() == atRead)
            readOnly = param;
        if (!full && param->Access() == atFull)
            full = param;
        if (!flag && param->vType() == VT_BOOL)
            flag = param;
        if (!number && (param->vType() == VT_R4 || param->vType() == VT_R8))
            number = param;
    }
    // The rows are dereferenced from here on, so the test stops if the meter lacks one of the
    // roles.
    ASSERT_TRUE(readOnly && full && flag && number);

    // A tag with scaling on and a raw range of 0 to 10. It is opened here and again for the
    // entries at the end.
    TMerc200Tag scaled;
    scaled.SetIntName(number->FullName());
    scaled.SetvType(number->vType());
    scaled.SetEnableScale(true);
    scaled.SetMinRaw(Variant(0.0));
    scaled.SetMaxRaw(Variant(10.0));
    auto form = Open(*device, TTagEditorKind::Merc200Tag, &scaled);
    TFormModel& model = form->Form();
    EXPECT_TRUE(model.Field("EnableScaleBox").Checked);
    // A boolean cannot be scaled, so moving to it must untick the box, lock it and clear the flag
    // on the tag before OK.
    Choose<TMerc200Param>(model, flag->GroupName(), flag->IntName());
    EXPECT_FALSE(model.Field("EnableScaleBox").Checked);
    EXPECT_FALSE(model.Field("EnableScaleBox").Enabled);
    EXPECT_FALSE(form->Tag().EnableScale()); // cleared at once
    // Going back to a number only unlocks the box again.
    Choose<TMerc200Param>(model, number->GroupName(), number->IntName());
    EXPECT_TRUE(model.Field("EnableScaleBox").Enabled);
    EXPECT_EQ(model.Field("MaxRawEdit").Text, "10"); // the tag's own range stays

    Choose<TMerc200Param>(model, full->GroupName(), full->IntName());
    // Item 0 is full access and item 1 is reading only. A parameter that allows both leaves the
    // choice open, while a read-only one forces item 1 and locks the box.
    EXPECT_EQ(model.Field("AccessBox").Index, 0);
    EXPECT_TRUE(model.Field("AccessBox").Enabled);
    Choose<TMerc200Param>(model, readOnly->GroupName(), readOnly->IntName());
    EXPECT_EQ(model.Field("AccessBox").Index, 1);
    EXPECT_FALSE(model.Field("AccessBox").Enabled);
    model.EnterText("TagNameEdit", "U");
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    auto& tag = dynamic_cast<TMerc200Tag&>(form->Tag());
    // The tag must end up with the access and the name of the last row chosen, with nothing left
    // over from the rows visited before it.
    EXPECT_EQ(tag.AccessType(), atRead);
    EXPECT_EQ(tag.IntName(), readOnly->FullName());

    // A new tag's bounds (0 and 0) are not judged while scaling is off,
    // and refuse OK once it is ticked.
    auto fresh = Open(*device, TTagEditorKind::Merc200Tag, nullptr);
    fresh->Form().EnterText("TagNameEdit", "F");
    // A numeric parameter is chosen so that the scaling box can be ticked at all.
    Choose<TMerc200Param>(fresh->Form(), number->GroupName(), number->IntName());
    EXPECT_FALSE(fresh->Form().Field("MaxRawEdit").Red);
    fresh->Form().SetChecked("EnableScaleBox", true);
    fresh->TryAccept();
    EXPECT_NE(fresh->result(), QDialog::Accepted);
    EXPECT_EQ(fresh->Form().Field("MaxRawEdit").CurrentHint, "Границы значений датчика совпадают");

    // Entries of the scaling page and the periods.
    TTagEditorForm* current = nullptr;
    auto open = [&] {
        // The editor works on a copy, so the scaled tag keeps its range of 0 to 10 and each
        // opening starts from the same values.
        auto editor = Open(*device, TTagEditorKind::Merc200Tag, &scaled);
        current = editor.get();
        return std::unique_ptr<TFormDialog>(std::move(editor));
    };
    auto maxRaw = [&] { return current->Tag().MaxRaw().AsString(); };
    // With the lower bound at 0, typing "0" as the upper one makes the two equal and is refused,
    // while "12.5" is stored. Bounds need a decimal point, so "1,5" is not accepted as a number.
    test::CheckFieldEntries(open, {
                                      {"MinRawEdit", "1,5", "'1,5' is not a valid floating point value"},
                                      {"MaxRawEdit", "abc", "'abc' is not a valid floating point value"},
                                      {"MaxRawEdit", "0", "Границы значений датчика совпадают"},
                                      {"MaxRawEdit", "12.5", "", maxRaw, "12.5"},
                                      {"PeriodEdit", "-1", "Параметр не может принимать отрицательное значение!"},
                                      {"TagNameEdit", "a.b", "Некорректное имя тега!"},
                                  });
}

} // namespace
} // namespace quarn
