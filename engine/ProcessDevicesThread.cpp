#include "engine/ProcessDevicesThread.h"

#include "foundation/AppLog.h"

namespace quarn {

TProcessDevicesThread::TProcessDevicesThread(TDevicesList& devices, std::function<void()> publish)
    : TAuxilThread("ProcessDevices", false), FPoller(devices, std::move(publish))
{
}

void TProcessDevicesThread::Execute()
{
    FPoller.Begin();
    const auto terminated = [this] { return Terminated(); };
    while (!Terminated()) {
        try {
            FPoller.Pass(terminated);
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка в потоке управления устройствами: ") + e.what());
        }
        WaitForEvent(kPassPause);
    }
    FPoller.End();
}

} // namespace quarn
