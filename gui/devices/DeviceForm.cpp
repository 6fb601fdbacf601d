#include "gui/devices/DeviceForm.h"

#include "engine/Configuration.h"
#include "gui/devices/ChannelsFrame.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/DeviceMQTTBind.h"

#include <QComboBox>

namespace quarn {

TDeviceForm::TDeviceForm(TDeviceType kind, TConfiguration& config, QWidget* parent)
    : TFormDialog(parent), FKind(kind), FDevice(config.CreateDevice(kind))
{
    setObjectName("DeviceForm");
    FContext.Brokers = config.MQTTBrokers();
    if (!FDevice)
        return;
    FDevice->SetName(kPlaceholderDeviceName);
    setWindowTitle(QString::fromUtf8(DeviceDialogCaption(*FDevice).c_str()));
    if (const TFrameBuilder* frame = FindFrame(kind))
        (*frame)(Form(), *FDevice, FContext);
    TDevice* device = FDevice.get();
    TChannelsList* channels = &config.Channels();
    // The custom parts show the copy as it is when the dialog is shown
    // (the caller fills it after making the dialog).
    BuildView({
        {"MQTTBind",
         [device, this](QWidget* parent) -> QWidget* {
             auto* bind = new TDeviceMQTTBind(*device, FContext, parent);
             Form().AddLoadStep([bind] { bind->Fill(); });
             return bind;
         }},
        {"ChannelsFrame",
         [device, channels, this](QWidget* parent) -> QWidget* {
             auto* frame = new TChannelsFrame(*device, *channels, parent);
             Form().AddLoadStep([frame] { frame->Fill(); });
             // Rules of a frame may look at the chosen channels (after the frame took the choice).
             for (int i = 0; i < 2; ++i)
                 connect(frame->ChannelBox(i), &QComboBox::currentIndexChanged, this, [this] { Form().Refresh(); });
             return frame;
         }},
    });
}

TDeviceForm::~TDeviceForm() = default;

} // namespace quarn
