#include "drivers/spbus/RegisterSpBusDriver.h"
#include "drivers/spbus/SpBusDevice.h"
#include "drivers/spbus/SpBusParamTag.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/TagEditorForm.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/FieldFormEntries.h"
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
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Shown.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        FTimer.start(10);
    }
    std::vector<std::string> Shown;

private:
    QTimer FTimer;
};

class MeterTagEditorsTest : public testing::Test {
public:
    MeterTagEditorsTest()
    {
        test::OffscreenApplication();
        RegisterSpBusDriver();
        FDevice = Engine.Configuration().CreateDevice(dtSPG761);
        FDevice->SetName("SPG");
        FSpBus = dynamic_cast<TSpBusDevice*>(FDevice.get());
    }

    std::unique_ptr<TTagEditorForm> OpenSp(const TSpBusParamTag* stored)
    {
        auto form = TTagEditorForm::Create(TTagEditorKind::SpParam, *FDevice, {});
        if (stored)
            form->Tag().Assign(*stored);
        form->LoadForm();
        return form;
    }
    static TSpBusParamTag& SpTag(TTagEditorForm& form) { return dynamic_cast<TSpBusParamTag&>(form.Tag()); }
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
        for (const TSpBusParamItem& item : FSpBus->Dictionary().GetParamsList(type))
            if (FSpBus->Dictionary().GetSubParamsList(item.Row->Param).empty() != withElements)
                return item.Row;
        return nullptr;
    }
    static std::string ItemText(const TSpBusParam& param) { return param.Name + " - " + param.Description; }

    test::TFakeBrokersFactory Brokers;
    test::TEngineFixture Engine;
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

    model.SelectIndex("SpChannelBox", 2);
    EXPECT_TRUE(model.Field("SpChNumBox").Visible);
    EXPECT_EQ(model.Field("SpChNumBox").Items, (std::vector<std::string>{"1", "2", "3"}));
    model.SelectIndex("SpChNumBox", 1);
    const TSpBusParam* plain = ParamOf(spPipe, false);
    ASSERT_NE(plain, nullptr);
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
    model.SelectIndex("IndexBox", 1);
    EXPECT_EQ(model.Field("TagNameEdit").Text, elements[1].Row->Name);
    EXPECT_EQ(model.Field("DescrMemo").Text, elements[1].Row->Description);
    // The proposal is a name like any typed one: a point makes it red.
    EXPECT_EQ(model.Field("TagNameEdit").Red, elements[1].Row->Name.find('.') != std::string::npos);
    model.EnterText("TagNameEdit", "Давление");
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    TSpBusParamTag& tag = SpTag(*form);
    EXPECT_EQ(tag.Name(), "Давление");
    EXPECT_EQ(tag.ChannelType(), spPipe);
    EXPECT_EQ(tag.Channel(), 2);
    EXPECT_EQ(tag.Param(), array->Param);
    EXPECT_EQ(tag.ParamIndex(), elements[1].Row->ParamIndex);
    EXPECT_EQ(tag.vType(), elements[1].Row->vType);
}

// What OK refuses, with the message box it shows.
TEST_F(MeterTagEditorsTest, SpBusEditorRefusesAnIncompleteChoice)
{
    struct TCase {
        const char* Name;
        std::function<void(MeterTagEditorsTest&, TFormModel&)> Choose;
        const char* Message;
    };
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
        TMessageBoxes boxes;
        auto form = OpenSp(nullptr);
        form->Form().EnterText("TagNameEdit", "T");
        item.Choose(*this, form->Form());
        form->TryAccept();
        EXPECT_NE(form->result(), QDialog::Accepted);
        EXPECT_EQ(boxes.Shown, (std::vector<std::string>{std::string("Настройки тега: ") + item.Message}));
    }
}

TEST_F(MeterTagEditorsTest, AnExistingSpBusTagKeepsItsNameAndComesBackUnchanged)
{
    const TSpBusParam* array = ParamOf(spPipe, true);
    ASSERT_NE(array, nullptr);
    const auto elements = FSpBus->Dictionary().GetSubParamsList(array->Param);
    ASSERT_GE(elements.size(), 2u);
    TSpBusParamTag stored;
    stored.SetName("Мой тег");
    stored.SetDescription("свой");
    stored.SetChannelType(spPipe);
    stored.SetChannel(3);
    stored.SetParam(array->Param);
    stored.SetParamIndex(elements[1].Row->ParamIndex);
    stored.SetvType(elements[1].Row->vType);
    stored.SetMQTTDataType(stored.vType()); // what the MQTT page offers an unbound tag
    stored.SetPeriod(0, 5000);
    stored.SetPeriod(1, 7000);
    stored.SetUpdateWithoutChanges(true);
    auto form = OpenSp(&stored);
    TFormModel& model = form->Form();
    EXPECT_EQ(model.Field("SpChannelBox").Index, 2);
    EXPECT_EQ(model.Field("SpChNumBox").Index, 2);
    EXPECT_EQ(model.Field("SpParamBox").Items[model.Field("SpParamBox").Index], ItemText(*array));
    EXPECT_EQ(model.Field("IndexBox").Index, 1);
    // Another element does not rename a tag that has its parameter.
    model.SelectIndex("IndexBox", 0);
    EXPECT_EQ(model.Field("TagNameEdit").Text, "Мой тег");
    model.SelectIndex("IndexBox", 1);
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(test::SavedSettings(form->Tag()), test::SavedSettings(static_cast<const TTag&>(stored)));

    // Entries: periods are not negative, names hold no point.
    TTagEditorForm* current = nullptr;
    auto open = [&] {
        auto editor = OpenSp(&stored);
        current = editor.get();
        return std::unique_ptr<TFormDialog>(std::move(editor));
    };
    auto period = [&] { return std::to_string(current->Tag().GetPeriod(0)); };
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
    EXPECT_TRUE(form->Tag().PollOnce());
    EXPECT_FALSE(form->Form().Field("PeriodEdit").Enabled);
    EXPECT_FALSE(form->Form().Field("ResPeriodEdit").Enabled);
    form->Form().SetChecked("PollOnceCheckBox", false);
    EXPECT_TRUE(form->Form().Field("PeriodEdit").Enabled);
}

} // namespace
} // namespace quarn
