#include "foundation/Progress.h"

#include "foundation/AppSettingsStore.h"
#include "platform/MainThreadQueue.h"
#include "platform/Session.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace quarn {

namespace {

struct TProgressState {
    std::mutex FactoryLock;
    TProgressViewFactory Factory;
    // Main thread only.
    std::unique_ptr<IProgressView> View;
    std::unique_ptr<IProgressView> Closing; // closed while one of its steps let events run
    uint32_t Maximum = 0;
    // Counted on the main thread, so that the gauge never goes back when
    // several workers step at once.
    uint32_t Counter = 0;
    int InEvents = 0;
    uint64_t Generation = 0;
    // Any thread.
    std::atomic<uint64_t> StepTarget{0}; // the window's generation; 0: no window
};

TProgressState& State()
{
    static TProgressState state;
    return state;
}

void ShowStep(uint64_t generation)
{
    TProgressState& state = State();
    if (state.StepTarget.load() != generation || !state.View)
        return;
    IProgressView* view = state.View.get();
    ++state.Counter;
    view->SetPosition(std::min(state.Counter, state.Maximum));
    ++state.InEvents;
    try {
        view->ProcessEvents();
    } catch (...) {
        --state.InEvents;
        throw;
    }
    if (--state.InEvents == 0)
        state.Closing.reset();
}

} // namespace

void SetProgressViewFactory(TProgressViewFactory factory)
{
    std::lock_guard guard(State().FactoryLock);
    State().Factory = std::move(factory);
}

void ShowProgress(const std::string& text, uint32_t maximum)
{
    if (StartedByCOM() || IsNonInteractiveSession())
        return;
    RunOnMainThread([&] {
        TProgressState& state = State();
        if (!state.View) {
            TProgressViewFactory factory;
            {
                std::lock_guard guard(state.FactoryLock);
                factory = state.Factory;
            }
            if (!factory)
                return;
            state.View = factory();
            if (!state.View)
                return;
            state.View->ShowView();
        }
        SetProgressStatus(text, maximum);
    });
}

void SetProgressStatus(const std::string& text, uint32_t maximum)
{
    RunOnMainThread([&] {
        TProgressState& state = State();
        if (!state.View)
            return;
        state.View->SetStatusText(text);
        state.Maximum = maximum;
        state.View->SetMaximum(maximum);
        state.Counter = 0;
        state.StepTarget = ++state.Generation;
    });
}

void CloseProgress()
{
    RunOnMainThread([] {
        TProgressState& state = State();
        if (!state.View)
            return;
        state.StepTarget = 0;
        state.View->CloseView();
        // A step that let events run is still inside this view.
        if (state.InEvents > 0)
            state.Closing = std::move(state.View);
        state.View.reset();
    });
}

bool ProgressShown() { return State().StepTarget.load() != 0; }

void StepProgress()
{
    TProgressState& state = State();
    const uint64_t generation = state.StepTarget.load();
    if (generation == 0)
        return;
    try {
        RunOnMainThread([generation] { ShowStep(generation); });
    } catch (...) {
        // A step only shows progress; the job goes on whatever the window does.
    }
}

} // namespace quarn
