/*
 * Checks the form that arranges tag list columns per device kind, by selecting captions and then
 * moving, hiding, showing or resetting them. Results are read both from the two list boxes and
 * from the settings behind them, whose order also counts columns the boxes leave out.
 */
#include "gui/main/ColumnsViewForm.h"

#include "gui/main/WindowedApplication.h"
#include "tests/support/TempDir.h"

#include <QComboBox>
#include <QListWidget>
#include <gtest/gtest.h>

namespace quarn {

namespace {

std::vector<std::string> Captions(const QListWidget& box)
{
    std::vector<std::string> captions;
    for (int i = 0; i < box.count(); ++i)
        captions.push_back(box.item(i)->text().toStdString());
    return captions;
}

class ColumnsViewFormTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the platform variable is set before the
    // application starts Qt, which reads it then; offscreen needs no display.
    ColumnsViewFormTest() : FPlatform("QT_QPA_PLATFORM", "offscreen"), FApplication(CreateMainThreadQueue()) {}
    test::ScopedEnv FPlatform;
    TWindowedApplication FApplication;
};

// Deselects all other items, so a caption that is not found leaves nothing selected.
void Select(QListWidget& box, const std::string& caption)
{
    for (int i = 0; i < box.count(); ++i)
        box.item(i)->setSelected(box.item(i)->text().toStdString() == caption);
}

} // namespace

TEST_F(ColumnsViewFormTest, RunOnlyColumnsAreNotOfferedAndMovesPassHiddenOnes)
{
    TColumnsViewForm form;
    ASSERT_EQ(form.KindBox()->count(), 16);
    EXPECT_EQ(form.KindBox()->itemText(0).toStdString(), "Modbus");
    EXPECT_EQ(Captions(*form.VisibleBox()), (std::vector<std::string>{"Тег", "Тип", "Описание", "FullName", "Адрес"}));
    EXPECT_EQ(Captions(*form.HiddenBox()).front(), "Доступ");

    // "Описание" up passes the hidden "Однокр-й опрос" and the run-only
    // columns: it changes places with "Тип".
    Select(*form.VisibleBox(), "Описание");
    form.MoveSelected(true);
    EXPECT_EQ(Captions(*form.VisibleBox()), (std::vector<std::string>{"Тег", "Описание", "Тип", "FullName", "Адрес"}));
    EXPECT_TRUE(form.VisibleBox()->item(1)->isSelected());
    const TDeviceColumnsList& modbus = *form.Sett().FindSection("modbus");
    // These indexes count hidden and run-only columns too: one step up in the box is a swap
    // between positions 9 and 1 here.
    EXPECT_EQ(modbus.GetItem(1)->PropertyName, "Description");
    EXPECT_EQ(modbus.GetItem(9)->PropertyName, "vTypeString");

    Select(*form.VisibleBox(), "Тег");
    form.MoveSelected(true); // already first
    EXPECT_EQ(Captions(*form.VisibleBox()).front(), "Тег");

    // True applies to the whole list whatever is selected; false, used below, takes only the
    // selection.
    form.HideSelected(true);
    EXPECT_TRUE(Captions(*form.VisibleBox()).empty());
    Select(*form.HiddenBox(), "Формат");
    form.ShowSelected(false);
    EXPECT_EQ(Captions(*form.VisibleBox()), std::vector<std::string>{"Формат"});

    // Other kinds keep their own layouts; the defaults reset all of them.
    form.KindBox()->setCurrentIndex(15); // simulation
    form.HideSelected(true);
    form.Defaults();
    EXPECT_EQ(Captions(*form.VisibleBox()), (std::vector<std::string>{"Тег", "Тип", "Описание", "FullName"}));
    // Modbus was left showing one column, so seeing five again proves the reset reached a kind not
    // on display.
    form.KindBox()->setCurrentIndex(0);
    EXPECT_EQ(Captions(*form.VisibleBox()), (std::vector<std::string>{"Тег", "Тип", "Описание", "FullName", "Адрес"}));
}

} // namespace quarn
