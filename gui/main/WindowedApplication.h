#pragma once
// The windowed run: the Qt application with its main window, on the
// program's main thread. No Qt type shows here, so the host can use it.
#include "platform/MainThreadQueue.h"

#include <functional>

#include <memory>

namespace quarn {

constexpr const char* kApplicationTitle = "Quarn сервер";

class TAppState;
class TConfiguration;

// What the main window shows and starts.
struct TMainWindowContext {
    TAppState* State = nullptr; // none: a state of its own without an engine
    TConfiguration* Configuration = nullptr;
    // Polling starts by itself when the window opens (the autostart entry).
    bool AutoRun = false;
};

class TWindowedApplication {
public:
    // The Qt application with the title "Quarn сервер", the main-thread
    // queue served by its event loop, the progress window for long jobs and
    // the error boxes (so a configuration loaded before the main window
    // shows its progress and its errors).
    explicit TWindowedApplication(TMainThreadQueue& queue);
    ~TWindowedApplication();
    TWindowedApplication(const TWindowedApplication&) = delete;
    TWindowedApplication& operator=(const TWindowedApplication&) = delete;

    // Shows the main window and runs the event loop until it closes;
    // returns the loop's exit code. Returns at once when CloseMainWindow
    // was called before.
    int Run(const TMainWindowContext& context = {});

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Main thread: closes the main window, which ends the run; before the
// window exists, the run ends as soon as it would show it.
void CloseMainWindow();

} // namespace quarn
