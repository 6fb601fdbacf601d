#include "engine/ProcessDevicesThread.h"

#include "foundation/AppLog.h"
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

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
    uint64_t regularAt = 0;
    while (!Terminated()) {
        const uint64_t start = RealTick();
        // A pass an event brings shortly before the regular one is due is
        // made the regular one: one wake-up instead of two, and still one
        // regular pass per kPassPause on the whole (none is caught up).
        const bool regular = start + kRegularSlack >= regularAt;
        if (regular)
            regularAt = std::max(regularAt, start) + kPassPause;
        const bool byEvent = FPoller.Woken();
        try {
            FPoller.Pass(terminated, regular);
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка в потоке управления устройствами: ") + e.what());
        }
        WaitForWork(start, regularAt, byEvent);
    }
    FPoller.End();
}

void TProcessDevicesThread::WaitForWork(uint64_t passStart, uint64_t regularAt, bool byEvent)
{
    for (;;) {
        if (Terminated())
            return;
        const uint64_t now = RealTick();
        uint64_t wait = kLongestSleep;
        const uint64_t tick = TickCount64();
        if (const uint64_t due = FPoller.NextDeviceDue(); due != TDevicesPoller::kNever) {
            const uint64_t gap = FPoller.SteppedDueAtOnce() ? 0 : Until(passStart + kMinDueGap, now);
            wait = std::min(wait, std::max(Until(due, tick), gap));
        }
        if (const uint64_t due = FPoller.NextServiceDue(); due != TDevicesPoller::kNever)
            wait = std::min(wait, Until(due, tick));
        if (FPoller.WantsRegularPass())
            wait = std::min(wait, Until(regularAt, now));
        if (FPoller.Woken())
            wait = std::min(wait, Until(passStart + kMinPassGap, now));
        if (&ProcessClock() != &SystemClock::Instance())
            wait = std::min<uint64_t>(wait, kPassPause);
        if (wait == 0)
            return;
        // While answers stream in, the next one comes within the gap, and no
        // event can bring the pass sooner than the gap's end: sleeping the
        // gap out without listening spares the answering thread a wake-up
        // call and this one a wake-up per event. When answers come seldom
        // (one device waiting for its next answer) the sleep would be a
        // wake-up of its own: it is made only while the last one found an
        // event at its end, or one is there already.
        const uint64_t gapLeft = Until(passStart + kMinPassGap, now);
        if (byEvent && gapLeft > 0 && (FGapSleepFoundEvent || FPoller.Woken())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, gapLeft)));
            FGapSleepFoundEvent = FPoller.Woken();
            continue;
        }
        // Woken meanwhile, or the clock looked at: the loop looks again (an
        // event within the gap still waits for the gap's end).
        const bool woken = WaitForEvent(static_cast<int>(wait));
        if (woken && byEvent && gapLeft > 0)
            FGapSleepFoundEvent = FPoller.Woken() && Until(passStart + kMinPassGap, RealTick()) > 0;
        if (!woken && &ProcessClock() != &SystemClock::Instance())
            return;
    }
}

} // namespace quarn
