#pragma once
// The progress window of long jobs (configuration load and save, CSV): a
// status text and a gauge that worker threads advance one step at a time
// while the main thread waits for them. Shown only in an interactive
// windowed run that was not started by COM; everywhere else every call
// does nothing and never blocks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quarn {

// What the window shows; the windowed run gives a Qt form. Main thread only.
class IProgressView {
public:
    virtual ~IProgressView() = default;
    virtual void ShowView() = 0; // shown without waiting, on top of the others
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetMaximum(uint32_t maximum) = 0;
    virtual void SetPosition(uint32_t position) = 0;
    virtual void ProcessEvents() = 0; // lets the window repaint while its thread is busy
    virtual void CloseView() = 0;     // closing is allowed from now on; closes
};

using TProgressViewFactory = std::function<std::unique_ptr<IProgressView>()>;
// Set by the windowed run; without a factory no window is ever made.
void SetProgressViewFactory(TProgressViewFactory factory);

// Main thread (a call from elsewhere is handed to it and waited for).
// Makes the window when there is none, then SetProgressStatus.
void ShowProgress(const std::string& text, uint32_t maximum);
// With a window: new text and maximum, the step counter starts again at 0.
void SetProgressStatus(const std::string& text, uint32_t maximum);
// Closes the window; later steps do nothing.
void CloseProgress();
bool ProgressShown();

// Any thread: one step more. The main thread counts it and shows the
// count on the gauge (never more than the maximum) and lets the window
// repaint; the caller waits until that is done.
void StepProgress();

} // namespace quarn
