#pragma once
// The device dialog: one frame by the device kind on a working copy of a
// fresh device of that kind, named with the placeholder until the user
// names it. The caller fills the copy (Assign) before showing it and copies
// it back after OK (see TEditSession).
#include "gui/devices/EditSession.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/Frames.h"

namespace quarn {

class TConfiguration;

class TDeviceForm : public TFormDialog, public IDeviceEditor {
public:
    // Check HasFrame first: a kind without a frame makes an empty dialog.
    TDeviceForm(TDeviceType kind, TConfiguration& config, QWidget* parent = nullptr);
    ~TDeviceForm() override;
    static bool HasFrame(TDeviceType kind) { return FindFrame(kind) != nullptr; }

    TDevice& Device() override { return *FDevice; }
    void SetOnlyForRead(bool value) override { SetReadOnly(value); }
    TDeviceType Kind() const { return FKind; }

private:
    TDeviceType FKind;
    std::unique_ptr<TDevice> FDevice;
    TEditContext FContext;
};

} // namespace quarn
