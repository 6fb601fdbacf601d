/*
 * Keeps one replaceable view under a lock and calls it on the main thread.
 */
#include "foundation/ErrorBoxes.h"

#include "foundation/AppSettingsStore.h"
#include "platform/MainThreadQueue.h"
#include "platform/Session.h"

#include <mutex>

namespace quarn {

namespace {

std::mutex gViewLock;
TErrorBoxView gView;

} // namespace

void SetErrorBoxView(TErrorBoxView view)
{
    std::lock_guard guard(gViewLock);
    gView = std::move(view);
}

void ShowErrorBox(const std::string& caption, const std::string& text)
{
    if (StartedByCOM() || IsNonInteractiveSession())
        return;
    // Copied under the lock but called outside it, so a box left open does not hold up
    // SetErrorBoxView.
    TErrorBoxView view;
    {
        std::lock_guard guard(gViewLock);
        view = gView;
    }
    if (view)
        RunOnMainThread([&] { view(caption, text); });
}

} // namespace quarn
