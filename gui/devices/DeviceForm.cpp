#include "gui/devices/DeviceForm.h"

#include "engine/Configuration.h"
#include "gui/devices/ChannelsFrame.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/DeviceMQTTBind.h"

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
    BuildView({
        {"MQTTBind", [device, this](QWidget* parent) -> QWidget* { return new TDeviceMQTTBind(*device, FContext, parent); }},
        {"ChannelsFrame", [device, channels](QWidget* parent) -> QWidget* { return new TChannelsFrame(*device, *channels, parent); }},
    });
}

TDeviceForm::~TDeviceForm() = default;

} // namespace quarn
