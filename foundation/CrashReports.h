#pragma once
// Crash reports that earlier runs left in the logs folder, and their way to
// the crash-report endpoint when the settings allow it.
#include "foundation/AuxilThread.h"

#include <atomic>
#include <string>
#include <vector>

namespace quarn {

// The reports not sent yet ("crash_*.txt" in the logs folder), oldest name first.
std::vector<std::string> PendingCrashReports();

// Sends every pending report to the endpoint of the settings and renames
// each one that arrived to "*.txt.sent"; one log line per report. Nothing
// when sending is not enabled (CrashReportSendingEnabled). Abort ends it
// early. Gives the number sent.
int SendPendingCrashReports(const std::atomic<bool>* abort = nullptr);

// Sends the pending reports once, in the background.
class TCrashReportSender : public TAuxilThread {
public:
    TCrashReportSender() : TAuxilThread("CrashReports") {}
    ~TCrashReportSender() override { StopThread(); }
    // Ends a transfer under way, then waits for the thread.
    void StopThread() override;

protected:
    void Execute() override;

private:
    std::atomic<bool> FAbort{false};
};

} // namespace quarn
