#pragma once
// A tag editor ("Настройки тега") on a working tag of its own, drawn from
// the editor's declaration.
#include "gui/devices/EditSession.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/Frames.h"

namespace quarn {

class TTagEditorForm : public TFormDialog, public ITagEditor {
public:
    // The editor of Kind for a tag of Device; nullptr when this build has
    // no editor of that kind.
    static std::unique_ptr<TTagEditorForm> Create(TTagEditorKind kind, TDevice& device, const TEditContext& context,
                                                  QWidget* parent = nullptr);
    TTagEditorForm(std::unique_ptr<TTag> tag, const TEditorBuilder& builder, const TEditContext& context,
                   QWidget* parent = nullptr);

    TTag& Tag() override { return *FTag; }
    void SetOnlyForRead(bool value) override { SetReadOnly(value); }

private:
    std::unique_ptr<TTag> FTag;
};

} // namespace quarn
