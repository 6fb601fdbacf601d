#include "engine/ProcessDevicesThread.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"

#include <algorithm>

namespace quarn {

TProcessDevicesThread::TProcessDevicesThread(TDevicesList& devices, std::function<void()> publish,
                                             std::function<uint64_t()> publishDue)
    : TAuxilThread("ProcessDevices", false), FPoller(devices, std::move(publish), std::move(publishDue))
{
    FPoller.SetSignal([this] { SignalEvent(); });
}

namespace {

uint64_t RealTick() { return SystemClock::Instance().TickCount64(); }

uint64_t Until(uint64_t due, uint64_t now) { return due > now ? due - now : 0; }

} // namespace

void TProcessDevicesThread::Execute()
{
    FPoller.Begin();
    const auto terminated = [this] { return Terminated(); };
    uint64_t lastRegular = 0;
    while (!Terminated()) {
        const uint64_t start = RealTick();
        const bool regular = start - lastRegular >= static_cast<uint64_t>(kPassPause);
        if (regular)
            lastRegular = start;
        try {
            FPoller.Pass(terminated, regular);
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка в потоке управления устройствами: ") + e.what());
        }
        WaitForWork(start, lastRegular + kPassPause);
    }
    FPoller.End();
}

void TProcessDevicesThread::WaitForWork(uint64_t passStart, uint64_t regularAt)
{
    for (;;) {
        if (Terminated())
            return;
        const uint64_t now = RealTick();
        uint64_t wait = kLongestSleep;
        const uint64_t due = FPoller.NextDueTime();
        if (due != TDevicesPoller::kNever)
            wait = std::min(wait, Until(due, TickCount64()));
        if (FPoller.WantsRegularPass())
            wait = std::min(wait, Until(regularAt, now));
        if (FPoller.Woken())
            wait = std::min(wait, Until(passStart + kMinPassGap, now));
        if (&ProcessClock() != &SystemClock::Instance())
            wait = std::min<uint64_t>(wait, kPassPause);
        if (wait == 0)
            return;
        // Woken meanwhile, or the clock looked at: the loop looks again.
        const bool woken = WaitForEvent(static_cast<int>(wait));
        if (!woken && &ProcessClock() != &SystemClock::Instance())
            return;
    }
}

} // namespace quarn
