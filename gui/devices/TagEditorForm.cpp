/*
 * Chooses a tag object and a matching field builder for an editor kind and shows them as one
 * dialog. Create makes the pair, and the constructor takes ownership of the tag and lets the
 * builder describe the form.
 */
#include "gui/devices/TagEditorForm.h"

#include "engine/Device.h"
#include "mqtt/MQTTDeviceTag.h"

namespace quarn {

std::unique_ptr<TTagEditorForm> TTagEditorForm::Create(TTagEditorKind kind, TDevice& device,
                                                       const TEditContext& context, QWidget* parent)
{
    switch (kind) {
    case TTagEditorKind::SimulationTag:
        return std::make_unique<TTagEditorForm>(std::make_unique<TSimpleTag>(), BuildSimulationTagEditor, context, parent);
    case TTagEditorKind::SimpleTag:
        return std::make_unique<TTagEditorForm>(std::make_unique<TSimpleTag>(), BuildSimpleTagEditor, context, parent);
    case TTagEditorKind::MQTTDeviceTag:
        return std::make_unique<TTagEditorForm>(device.CreateTag(), BuildMQTTDeviceTagEditor, context, parent);
    default:
        if (const TEditorBuilder* builder = FindTagEditor(kind)) {
            // The caller's context is const, so the device is set on a copy.
            TEditContext ofDevice = context;
            ofDevice.Device = &device;
            return std::make_unique<TTagEditorForm>(device.CreateTag(), *builder, ofDevice, parent);
        }
        // A kind with no registered builder gives null, which the caller has to expect.
        return nullptr;
    }
}

TTagEditorForm::TTagEditorForm(std::unique_ptr<TTag> tag, const TEditorBuilder& builder, const TEditContext& context,
                               QWidget* parent)
    : TFormDialog(parent), FTag(std::move(tag))
{
    setWindowTitle(QString::fromUtf8("Настройки тега"));
    // The builder must run before the caption is read and the view is built, since it fills the
    // form; it gets FTag because the parameter has been moved from.
    builder(Form(), *FTag, context);
    if (!Form().Caption.empty())
        setWindowTitle(QString::fromUtf8(Form().Caption.c_str()));
    BuildView();
}

} // namespace quarn
