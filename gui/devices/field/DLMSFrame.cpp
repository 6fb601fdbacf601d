// The DLMS device's frame: its addresses, retry settings and channels.
#include "gui/devices/field/FieldFrames.h"

#include "drivers/field/dlms/DLMSDevice.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/Frames.h"
#include "gui/devices/field/FieldFrameParts.h"

#include <cstdint>

namespace quarn {

namespace {

// A DLMS address is one byte: a larger one is refused, never cut to its low byte.
TFormField AddressField(const char* name, const char* caption, std::function<int64_t()> get,
                        std::function<void(int64_t)> set)
{
    return CountField(name, caption, UINT8_MAX, std::move(get), std::move(set));
}

// The settings belong to the device itself and not to a read block, so the accessors bind the
// meter directly and need no TBlockSource or null check.
void BuildDLMSFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& meter = dynamic_cast<TDLMSDevice&>(device);
    // The page is put together field by field because it holds two addresses, where OpenDevicePage
    // takes a single ID field.
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    form.Add(AddressField("ClientIDEdit", "Номер клиента", [&meter] { return int64_t(meter.ClientID()); },
                          [&meter](int64_t value) { meter.SetClientID(value); }));
    form.Add(AddressField("ServerIDEdit", "Номер сервера", [&meter] { return int64_t(meter.ServerID()); },
                          [&meter](int64_t value) { meter.SetServerID(value); }));
    form.Add(DeviceDescriptionField(device));
    form.Add(EnablePollField(device));
    form.Add(CheckField("EnableOPCCheckBox", "Разрешить доступ к настройкам по OPC",
                        [&meter] { return meter.EnableOPC(); }, [&meter](bool value) { meter.SetEnableOPC(value); }));
    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", kChannelsGroup));
    // The maximum equals what the uint32_t cast can hold, so 4294967295 passes unchanged and
    // 4294967296 is refused instead of wrapping to 0. Zero is accepted, for the delay below as
    // well.
    form.Add(CountField("TryCountEdit", "Макс. кол-во отказов", UINT32_MAX,
                        [&meter] { return int64_t(meter.TryCount()); },
                        [&meter](int64_t value) { meter.SetTryCount(static_cast<uint32_t>(value)); }));
    form.Add(CountField("TryDelayEdit", "Ожидание после отказа, мс", UINT32_MAX,
                        [&meter] { return int64_t(meter.TryDelay()); },
                        [&meter](int64_t value) { meter.SetTryDelay(static_cast<uint32_t>(value)); }));
}

} // namespace

void RegisterDLMSFrame()
{
    // Only the kind, the caption and the frame are given; the remaining members keep their
    // defaults, so no chooser entry or tag editor is named here.
    RegisterKindWindows({.Kind = dtDLMS, .DialogCaption = "Настройка DLMS устройства", .Frame = BuildDLMSFrame});
}

} // namespace quarn
