// The Abak+ device frame: base versions, the base controls by channel, and
// the base read driven through a scripted reader.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "drivers/modbus/abak/AbakXParams.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/TagEditorForm.h"
#include "gui/devices/modbus/AbakFrame.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TempDir.h"

#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// A read the test plays: it ends when the test says so.
struct TScriptedRead {
    // Started, Stopped and FTP are written by the reader and checked by the test. The other fields
    // go the opposite way: the test sets them and the frame gets them through the reader.
    bool Started = false;
    bool Stopped = false;
    bool FTP = false;
    bool Finished = false;
    bool Success = false;
    int Position = 0;
    int MaxPosition = 0;
};

// Keeps its state in a struct outside itself, so the test can still look at Stopped after the
// frame has let go of the reader. The struct must outlive each reader made on it.
class TScriptedReader : public IAbakBaseReader {
public:
    explicit TScriptedReader(TScriptedRead& read) : FRead(read) {}
    void Start(const TChannel&, const TAbakDevice&, bool enableFTP) override
    {
        FRead.Started = true;
        FRead.FTP = enableFTP;
    }
    void Stop() override { FRead.Stopped = true; }
    bool Finished() const override { return FRead.Finished; }
    bool Success() const override { return FRead.Success; }
    int Position() const override { return FRead.Position; }
    int MaxPosition() const override { return FRead.MaxPosition; }

private:
    TScriptedRead& FRead;
};

class AbakFrameTest : public testing::Test {
protected:
    AbakFrameTest()
    {
        test::OffscreenApplication();
        RegisterModbusDriver();
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
        test::WriteFile(XParamsFileName(7), test::AbakTestBaseXml(7));
        // Every reader made during a test reports into the same Read, so a test that starts a
        // second read has to reset it first. The destructor empties the factory because the lambda
        // holds this fixture.
        SetAbakReaderFactory([this] { return std::make_unique<TScriptedReader>(Read); });
        Serial = new TSerialChannel;
        Serial->SetName("COM1");
        Engine.Configuration().Channels().Add(Serial);
        Tcp = new TEthernetChannel;
        Tcp->SetName("TCP");
        Engine.Configuration().Channels().Add(Tcp);
    }
    ~AbakFrameTest() override
    {
        SetAbakReaderFactory({});
        XParamsList().Clear();
    }
    // The channel and Tell are set before LoadForm, so the controls load for that channel and a
    // message raised while loading is caught too. Messages land in Told as "title: text", with "
    // (error)" appended for errors, and tests compare them as whole strings.
    std::unique_ptr<TDeviceForm> Open(TChannel* main)
    {
        auto form = std::make_unique<TDeviceForm>(dtAbak, Engine.Configuration());
        form->Device().SetChannel(0, main);
        form->Form().Tell = [this](const std::string& title, const std::string& text, bool error) {
            Told.push_back(title + ": " + text + (error ? " (error)" : ""));
        };
        form->LoadForm();
        return form;
    }
    // Throws std::bad_cast, and so fails the test, if the form made a device of another kind.
    static TAbakDevice& Abak(TDeviceForm& form) { return dynamic_cast<TAbakDevice&>(form.Device()); }

    // The bases of these tests only.
    test::TempDir Data;
    // Declared after Data, whose path it takes, and before Engine, so the folder is redirected by
    // the time the engine is built.
    test::ScopedEnv DataEnv{"QUARN_DATA_DIR", Data.Path()};
    test::TFakeBrokersFactory Brokers;
    test::TEngineFixture Engine;
    TScriptedRead Read;
    std::vector<std::string> Told;
    TSerialChannel* Serial = nullptr;
    TEthernetChannel* Tcp = nullptr;
};

TEST_F(AbakFrameTest, VersionsNewestFirstAndOkWantsOne)
{
    // A device whose version this machine lacks has none chosen, and OK says so.
    {
        // Built by hand instead of through Open, because the base number has to be set before
        // LoadForm fills the version list.
        auto stranger = std::make_unique<TDeviceForm>(dtAbak, Engine.Configuration());
        Abak(*stranger).SetBaseNum(99);
        stranger->Form().Tell = [this](const std::string& title, const std::string& text, bool error) {
            Told.push_back(title + ": " + text + (error ? " (error)" : ""));
        };
        stranger->LoadForm();
        EXPECT_EQ(stranger->Form().Field("BaseComboBox").Index, -1);
        // With the name filled in, the missing version is the one complaint left; Told must hold
        // exactly that message.
        stranger->Form().EnterText("DeviceNameEdit", "Абак");
        stranger->TryAccept();
        EXPECT_NE(stranger->result(), QDialog::Accepted);
        EXPECT_EQ(Told, std::vector<std::string>{"Настройка ИВК АБАК+: Не выбрана база параметров ИВК Абак! (error)"});
    }
    // From here each refused OK has a single wrong value: first the ID, then the register count.
    // The previous mistake is corrected before the next is made, so a refusal can't be blamed on
    // the wrong field.
    auto form = Open(Tcp);
    TFormModel& model = form->Form();
    EXPECT_EQ(model.Field("BaseComboBox").Items, (std::vector<std::string>{"45", "7"})); // newest first
    EXPECT_EQ(model.Field("BaseComboBox").Index, 0); // a new device takes the newest
    model.EnterText("DeviceNameEdit", "Абак");
    model.EnterText("IDEdit", "300"); // one byte
    EXPECT_EQ(model.Field("IDEdit").CurrentHint, "Значение вне диапазона 0..255");
    form->TryAccept();
    EXPECT_NE(form->result(), QDialog::Accepted);
    model.EnterText("IDEdit", "17");
    // Index 1 is the older version 7, which shows that OK stores the choice and not the default
    // 45.
    model.SelectIndex("BaseComboBox", 1);
    model.EnterText("RegsCountEdit", "200");
    EXPECT_EQ(model.Field("RegsCountEdit").CurrentHint, "Регистров должно быть от 1 до 125 включительно");
    form->TryAccept();
    EXPECT_NE(form->result(), QDialog::Accepted);
    model.EnterText("RegsCountEdit", "100");
    form->TryAccept();
    ASSERT_EQ(form->result(), QDialog::Accepted);
    // Read back from the device itself, to show that OK carried the edited values out of the form.
    EXPECT_EQ(Abak(*form).BaseNum(), 7);
    EXPECT_EQ(Abak(*form).MaxRegsCount(), 100);
    EXPECT_EQ(Abak(*form).ID(), 17);
}

TEST_F(AbakFrameTest, BaseControlsFollowTheMainChannel)
{
    struct TRow {
        const char* Channel;
        bool Rtu;
        // Expected enabled states of the two controls. FTP stands for NotUseFTPBox being
        // available, which holds for plain TCP alone: a serial line and RTU over IP leave it
        // disabled.
        bool Button, FTP;
    };
    for (const TRow& row : {TRow{"none", false, false, false}, TRow{"serial", false, true, false},
                            TRow{"tcp", false, true, true}, TRow{"tcp", true, true, false}}) {
        SCOPED_TRACE(std::string(row.Channel) + (row.Rtu ? " RTU" : ""));
        // The cast gives the conditional a common type, since pointers to the two channel classes
        // don't convert to each other. Names other than serial and tcp give a null channel.
        TChannel* main = std::string(row.Channel) == "serial" ? static_cast<TChannel*>(Serial)
                         : std::string(row.Channel) == "tcp"  ? Tcp
                                                              : nullptr;
        auto form = Open(main);
        if (row.Rtu)
            form->Form().SetChecked("RTUOverIPCheckBox", true); // taken at once
        EXPECT_EQ(form->Form().Field("ReadBaseButton").Enabled, row.Button);
        EXPECT_EQ(form->Form().Field("NotUseFTPBox").Enabled, row.FTP);
    }
}

TEST_F(AbakFrameTest, AReadShowsItsPagesAndEndsWithItsMessage)
{
    // Success comes first and leaves version 46 on disk, so each pass starts by undoing what the
    // last one did.
    for (bool success : {true, false}) {
        SCOPED_TRACE(success);
        Read = {};
        Told.clear();
        // If the file stayed, the failing pass would list 46 from the start and the last check,
        // which expects 45 in front, would fail. The loaded list is emptied as well, so the form
        // finds the versions anew.
        std::filesystem::remove(XParamsFileName(46));
        XParamsList().Clear();
        auto form = Open(Tcp);
        TFormModel& model = form->Form();
        auto* ok = form->OkButton();
        // The box is worded as a negative: ticked, it makes the reader start with enableFTP false.
        model.SetChecked("NotUseFTPBox", true);
        model.Click("ReadBaseButton");
        EXPECT_TRUE(Read.Started);
        EXPECT_FALSE(Read.FTP);
        EXPECT_TRUE(model.Busy());
        EXPECT_FALSE(ok->isEnabled());
        // Cancel is disabled along with OK, so neither button can close the window during a read.
        EXPECT_FALSE(form->findChild<QPushButton*>("CancelButton")->isEnabled());
        EXPECT_EQ(model.Field("ReadBaseButton").Caption, "Остановить чтение базы параметров");
        // The test calls Tick itself, so new progress values reach the caption at a known moment
        // and nothing depends on a timer.
        Read.Position = 3;
        Read.MaxPosition = 40;
        model.Tick();
        EXPECT_EQ(model.Field("ReadBaseButton").Caption, "Остановить чтение базы параметров (стр. 3 из 40)");
        // The model's caption and the real button's text are checked separately, since the first
        // can change without the view following.
        auto* button = qobject_cast<QPushButton*>(form->View()->Control("ReadBaseButton"));
        EXPECT_EQ(button->text().toStdString(), "Остановить чтение базы параметров (стр. 3 из 40)");
        EXPECT_TRUE(Told.empty());
        // The controller's base arrives as a new version.
        if (success)
            test::WriteFile(XParamsFileName(46), test::AbakTestBaseXml(46));
        // Set after the new file is written: the tick that sees the end also refills the version
        // list, and it would miss a file that came later.
        Read.Finished = true;
        Read.Success = success;
        // This one tick does all the closing work: it stops the reader, frees the buttons,
        // restores the caption, gives the message and refreshes the versions.
        model.Tick();
        EXPECT_TRUE(Read.Stopped);
        EXPECT_FALSE(model.Busy());
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(model.Field("ReadBaseButton").Caption, "Прочитать базу параметров");
        EXPECT_EQ(Told, std::vector<std::string>{success ? "База параметров: База параметров успешно прочитана!"
                                                         : "База параметров: Ошибка чтения базы параметров! (error)"});
        // A successful read puts 46 ahead of 45, because the newest is listed first; after a
        // failed one the list still begins with 45.
        EXPECT_EQ(model.Field("BaseComboBox").Items.front(), success ? "46" : "45");
    }
}

TEST_F(AbakFrameTest, AReadStoppedByHandOrByCancelSaysNothing)
{
    auto form = Open(Serial);
    TFormModel& model = form->Form();
    model.Click("ReadBaseButton");
    EXPECT_TRUE(Read.FTP); // asked for, though a serial line cannot use it
    // The same button starts and stops: a click while the model is busy ends the read, and without
    // a message.
    model.Click("ReadBaseButton"); // stop
    EXPECT_TRUE(Read.Stopped);
    EXPECT_FALSE(model.Busy());
    EXPECT_TRUE(Told.empty());

    // While a read runs the window does not close by itself; a cancel from
    // outside (a start of polling) ends the read first and closes it.
    Read = {};
    // Read was reset just above, so Stopped further down belongs to this second read and not to
    // the one stopped by hand.
    model.Click("ReadBaseButton");
    form->show();
    form->close();
    EXPECT_TRUE(form->isVisible());
    form->reject();
    EXPECT_TRUE(Read.Stopped);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_TRUE(Told.empty());
}

TEST_F(AbakFrameTest, TheTagEditorBindsTheTagByItsAbakNameAtOk)
{
    auto device = Engine.Configuration().CreateDevice(dtAbak);
    // The new device must come with a base; without one the editor would find no parameter and the
    // HOUR row could not pass.
    ASSERT_NE(dynamic_cast<TAbakDevice&>(*device).XParams(), nullptr);
    // Hint is the error text for an unknown name and the parameter's own text for a known one. The
    // "hour" row shows that the lookup is case-sensitive.
    struct TRow {
        const char* Typed;
        bool Known;
        const char* Hint;
    };
    for (const TRow& row : {TRow{"NOPE", false, "Указанного параметра нет в базе!"}, TRow{"hour", false,
                            "Указанного параметра нет в базе!"}, TRow{"HOUR", true, "Час"}}) {
        SCOPED_TRACE(row.Typed);
        auto editor = TTagEditorForm::Create(TTagEditorKind::AbakTag, *device, TEditContext{});
        editor->LoadForm();
        TFormModel& form = editor->Form();
        EXPECT_FALSE(form.Field("AccessBox").Enabled); // no parameter yet
        form.EnterText("TagNameEdit", "Час");
        form.EnterText("AbakTagTagEdit", row.Typed);
        EXPECT_EQ(form.Field("AbakTagTagEdit").Red, !row.Known);
        EXPECT_EQ(form.Field("AbakTagTagEdit").CurrentHint, row.Hint);
        editor->TryAccept(); // an unknown name does not keep the editor open
        ASSERT_EQ(editor->result(), QDialog::Accepted);
        auto& tag = dynamic_cast<TAbakTag&>(editor->Tag());
        // The typed text is kept even when the base has no such parameter; the tag is then
        // accepted with a null Param.
        EXPECT_EQ(tag.AbakTagname(), row.Typed);
        EXPECT_EQ(tag.Param() != nullptr, row.Known);
        if (row.Known) {
            // The same object, not an equal copy: the tag points into the base that its device
            // uses.
            EXPECT_EQ(tag.Param(), dynamic_cast<TAbakDevice&>(*device).XParams()->GetParam("HOUR"));
            EXPECT_EQ(tag.Addr() + 1, tag.Param()->Address()); // the parameter's register, counted from 0
        }
    }
}

} // namespace
} // namespace quarn
