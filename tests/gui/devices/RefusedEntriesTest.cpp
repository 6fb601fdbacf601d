// A refused entry in the dialogs on the screen: the reason stands under the
// red field (no hovering needed), OK and the move to another row are
// refused while it is red, and nothing the user did not mean is stored.
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/ChannelsForm.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/FormView.h"
#include "gui/main/SettingsForm.h"
#include "tests/gui/devices/GuiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Types Text into the edit key by key, as a user does.
void Type(QLineEdit& edit, const std::string& text)
{
    edit.setFocus();
    edit.clear();
    for (char c : text)
        edit.insert(QString(QChar(c)));
}

QLabel* Reason(const QWidget& dialog, const std::string& field)
{
    return dialog.findChild<QLabel*>(QString::fromStdString(field + "Reason"));
}

class RefusedEntriesTest : public testing::Test {
protected:
    RefusedEntriesTest() { test::OffscreenApplication(); }
};

TEST_F(RefusedEntriesTest, TheChannelsEditorShowsWhyAndKeepsTheUserOnTheRedField)
{
    TChannelsList channels(true);
    auto* tcp = new TEthernetChannel;
    tcp->SetName("ПЛК");
    tcp->SetPort(5020);
    channels.Add(tcp);
    auto* com = new TSerialChannel;
    com->SetName("Линия");
    channels.Add(com);
    TChannelsForm form(channels, {});
    form.show();
    QApplication::processEvents();
    auto* port = form.findChild<QLineEdit*>("PortEdit");
    ASSERT_NE(port, nullptr);
    QLabel* reason = Reason(form, "PortEdit");
    ASSERT_NE(reason, nullptr);
    EXPECT_FALSE(reason->isVisible());

    Type(*port, "70000");
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text().toStdString(), "Значение вне диапазона 1..65535");
    QTreeWidget* list = form.ChannelsView();
    EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), "5020") << "no prefix in the row";

    // Another row, a new channel, OK: all refused, back to the red field.
    list->setCurrentItem(list->topLevelItem(1));
    QApplication::processEvents();
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    EXPECT_FALSE(list->topLevelItem(1)->isSelected());
    EXPECT_EQ(form.Model().Focused(), form.Model().RowChannel(0));
    EXPECT_EQ(port->text().toStdString(), "70000") << "what was typed is still there";
    form.findChild<QPushButton*>("Button1")->click(); // "Дубликат"
    EXPECT_EQ(form.Model().RowCount(), 2);
    form.findChild<QPushButton*>("OkButton")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(dynamic_cast<TEthernetChannel&>(*form.Model().RowChannel(0)).Port(), 5020);

    Type(*port, "7000");
    EXPECT_FALSE(reason->isVisible());
    form.findChild<QPushButton*>("OkButton")->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(dynamic_cast<TEthernetChannel&>(*form.Model().RowChannel(0)).Port(), 7000);
}

TEST_F(RefusedEntriesTest, AFormDialogShowsTheReasonUnderTheFieldAndRefusesOk)
{
    int64_t stored = 10;
    TFormDialog dialog;
    dialog.Form().Add(IntegerField("PeriodEdit", "Период, мс", 0, 1000, [&] { return stored; },
                                   [&](int64_t value) { stored = value; }));
    dialog.BuildView();
    dialog.show();
    QApplication::processEvents();
    auto* edit = dialog.findChild<QLineEdit*>("PeriodEdit");
    QLabel* reason = Reason(dialog, "PeriodEdit");
    ASSERT_TRUE(edit && reason);
    Type(*edit, "12a");
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text().toStdString(), "'12a' is not a valid integer value");
    dialog.OkButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(stored, 10);
    Type(*edit, "250");
    EXPECT_FALSE(reason->isVisible());
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(stored, 250);
}

TEST_F(RefusedEntriesTest, TheSettingsDialogShowsWhyANumberIsRefused)
{
    TSettingsActions actions;
    actions.IsAutoRunSet = [] { return false; };
    actions.IsServiceModeSet = [] { return false; };
    actions.ReadStartType = [] { return TServiceStartType{}; };
    actions.ServiceRunning = [] { return false; };
    TSettingsForm form(nullptr, actions);
    form.show();
    QApplication::processEvents();
    auto* edit = form.findChild<QLineEdit*>("UpdatePeriodEdit");
    QLabel* reason = Reason(form, "UpdatePeriodEdit");
    ASSERT_TRUE(edit && reason);
    EXPECT_TRUE(reason->isHidden());
    // What typing does: the text changes and the edit says it was edited.
    const auto type = [edit](const char* text) {
        edit->setText(QString::fromUtf8(text));
        emit edit->textEdited(edit->text());
    };
    type("-1");
    EXPECT_FALSE(reason->isHidden()); // on its page, not the page shown
    EXPECT_EQ(reason->text().toStdString(), "Значение вне диапазона 1..2147483647");
    EXPECT_EQ(reason->text(), edit->toolTip());
    type("500");
    EXPECT_TRUE(reason->isHidden());
    form.close();
}

} // namespace
} // namespace quarn
