#pragma once
// What the tests of the field-device frames and tag editors share: the
// dialogs over copies of stored objects, table checks of typed entries (red
// with the hint, or accepted and stored), and the saved form of an object
// for round trips.
#include "drivers/field/RegisterFieldDrivers.h"
#include "engine/Device.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/TagEditorForm.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/gui/devices/GuiTestSupport.h"
#include "tests/support/EngineFixture.h"

#include <QDialog>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quarn::test {

template <class T>
std::string SavedSettings(const T& object)
{
    TXmlDocument doc;
    object.SaveSettings(doc.append_child("saved"));
    std::ostringstream text;
    doc.save(text);
    return text.str();
}

struct TFieldEntry {
    const char* Field;
    const char* Typed;
    const char* Hint; // "" accepted
    // What reached the working copy after OK, as text.
    std::function<std::string()> Stored = {};
    const char* Expected = "";
};

// Each entry on a freshly opened dialog: the field's colour and hint in the
// model and on the screen, and whether OK closes and what it stored.
inline void CheckFieldEntries(const std::function<std::unique_ptr<TFormDialog>()>& open,
                              const std::vector<TFieldEntry>& entries)
{
    for (const TFieldEntry& entry : entries) {
        SCOPED_TRACE(std::string(entry.Field) + " <- \"" + entry.Typed + "\"");
        std::unique_ptr<TFormDialog> dialog = open();
        dialog->LoadForm();
        dialog->Form().EnterText(entry.Field, entry.Typed);
        const TFormField& field = dialog->Form().Field(entry.Field);
        const bool refused = *entry.Hint != 0;
        EXPECT_EQ(field.Red, refused);
        if (refused)
            EXPECT_EQ(field.CurrentHint, entry.Hint);
        QWidget* control = dialog->View()->Control(entry.Field);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->styleSheet().contains("background-color: red"), refused);
        EXPECT_EQ(control->styleSheet().contains("color: yellow"), refused);
        if (refused)
            EXPECT_EQ(control->toolTip().toStdString(), entry.Hint);
        dialog->TryAccept();
        EXPECT_EQ(dialog->result() == QDialog::Accepted, !refused);
        if (!refused && entry.Stored)
            EXPECT_EQ(entry.Stored(), entry.Expected);
    }
}

// An engine with the field drivers, and the dialogs over copies.
class TFieldWindowsTest : public testing::Test {
protected:
    TFieldWindowsTest()
    {
        OffscreenApplication();
        RegisterFieldDrivers();
    }
    // The device dialog of Kind over a copy of Stored.
    std::unique_ptr<TDeviceForm> Open(TDeviceType kind, const TDevice& stored)
    {
        auto form = std::make_unique<TDeviceForm>(kind, Engine.Configuration());
        form->Device().Assign(stored);
        return form;
    }
    // The editor the main window opens for Tag of Device, over a copy.
    std::unique_ptr<TTagEditorForm> Edit(TDevice& device, const TTag& tag)
    {
        auto form = TTagEditorForm::Create(TagEditorFor(tag, device), device, {});
        form->Tag().Assign(tag);
        return form;
    }

    // For CheckFieldEntries: a fresh dialog per entry, remembered in Current.
    std::function<std::unique_ptr<TFormDialog>()> Opening(TDeviceType kind, const TDevice& stored,
                                                          TDeviceForm*& current)
    {
        return [this, kind, &stored, &current] {
            auto form = Open(kind, stored);
            current = form.get();
            return std::unique_ptr<TFormDialog>(std::move(form));
        };
    }
    std::function<std::unique_ptr<TFormDialog>()> Opening(TDevice& device, const TTag& tag, TTagEditorForm*& current)
    {
        return [this, &device, &tag, &current] {
            auto form = Edit(device, tag);
            current = form.get();
            return std::unique_ptr<TFormDialog>(std::move(form));
        };
    }

    TFakeBrokersFactory Brokers; // before the configuration
    TEngineFixture Engine;
};

} // namespace quarn::test
