// How the form dialogs open and grow: the keyboard in the first field (the
// group name, a device's name), and a drop-down as wide as its longest
// item, also after its items followed another choice.
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/field/dlms/DLMSDevice.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "engine/SimulationDevice.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/SmallForms.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(DialogOpening, TheGroupNameAndTheDeviceDialogsOpenWithTheKeyboardInTheirFirstField)
{
    test::OffscreenApplication();
    std::string name = "Насосы";
    TFormDialog group;
    BuildGroupNameForm(group.Form(), name);
    group.BuildView();
    group.show();
    // Showing a window only queues part of the work. The events are processed here so that the
    // focus has settled before it is read.
    QApplication::processEvents();
    // The cast gives null both when nothing has the focus and when the focus is on something other
    // than a line edit, so the next check covers both cases.
    auto* edit = qobject_cast<QLineEdit*>(group.focusWidget());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->objectName().toStdString(), "GroupNameEdit");
    EXPECT_EQ(edit->selectedText().toStdString(), "Насосы") << "typing replaces it";
    group.close();

    RegisterFieldDrivers();
    test::TEngineFixture engine;
    for (TDeviceType kind : {dtSimulation, dtDLMS, dtSNMP}) {
        // Adds the device type to any failure message, since the same checks run for three
        // dialogs.
        SCOPED_TRACE(static_cast<int>(kind));
        TDeviceForm form(kind, engine.Configuration());
        form.show();
        QApplication::processEvents();
        ASSERT_NE(form.focusWidget(), nullptr);
        EXPECT_EQ(form.focusWidget()->objectName().toStdString(), "DeviceNameEdit");
        form.close();
    }
}

// The first drop-down decides what the second one offers. The test measures the dialog with the
// short list, switches to the long one and expects both the drop-down and the dialog to have
// grown.
TEST(DialogOpening, ADropDownGrowsToItsLongestItemWhenItsItemsChange)
{
    test::OffscreenApplication();
    TFormDialog dialog;
    int64_t kind = 0, item = 0;
    // Indexed by the choice in KindBox: 0 gives the short list and 1 the long one.
    const std::vector<std::vector<std::string>> lists = {
        {"Короткий"}, {"Время возврата за среднее значение активной мощности прямого направления за порог №10"}};
    // The setter looks up ItemBox by name when it runs and not when it is made, so this field can
    // be added before ItemBox exists.
    TFormField kinds = ChoiceField("KindBox", "Группа", {"Короткие", "Длинные"}, [&] { return kind; },
                                   [&](int64_t index) {
                                       kind = index;
                                       // The items are replaced first and the index is then put
                                       // back to 0, so that it points into the new list whatever
                                       // was selected in the old one.
                                       dialog.Form().Field("ItemBox").Items = lists[static_cast<size_t>(index)];
                                       dialog.Form().Field("ItemBox").Index = 0;
                                   });
    // The choice is taken as soon as it changes, so a single SelectIndex below is enough to run
    // the setter and swap the items.
    kinds.Take = TTakeMode::OnChange;
    dialog.Form().Add(std::move(kinds));
    TFormField items = ChoiceField("ItemBox", "Параметр", lists[0], [&] { return item; }, [&](int64_t i) { item = i; });
    dialog.Form().Add(std::move(items));
    dialog.BuildView();
    dialog.show();
    QApplication::processEvents();
    auto* box = qobject_cast<QComboBox*>(dialog.View()->Control("ItemBox"));
    ASSERT_NE(box, nullptr);
    // Measured after the dialog has been laid out with the short list, otherwise there would be no
    // proper width to compare with.
    const int before = dialog.width();
    dialog.Form().SelectIndex("KindBox", 1);
    QApplication::processEvents();
    ASSERT_EQ(box->currentText().toStdString(), lists[1][0]);
    // Strictly greater, because the frame and the arrow of the drop-down need room beside the
    // text.
    EXPECT_GT(box->width(), box->fontMetrics().horizontalAdvance(box->currentText()));
    EXPECT_GT(dialog.width(), before) << "the dialog grew with it";
    dialog.close();
}

} // namespace
} // namespace quarn
