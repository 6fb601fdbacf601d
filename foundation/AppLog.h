#pragma once
// The program-wide face of logging: application lines, the registration of
// log sources, and the start and end of logging as a whole (the setting
// "enablelogs"). While logging is off nothing is kept or written.
#include "foundation/LogRecord.h"
#include "foundation/LogsSource.h"

#include <cstdint>
#include <string>

namespace quarn {

class TLogsPipeServer;

// The record of the application (source "APPLICATION").
class TAppLogRecord : public TLogRecord {
public:
    TAppLogRecord(std::string sourceName, std::string text, TDateTime time = 0)
        : TLogRecord(std::move(sourceName), time, std::move(text), lskApplication)
    {
    }
};

// Writes one line of the application log; a time of 0 means now.
// Any thread may call it, under any lock.
void AddAppLog(const std::string& text, TDateTime time = 0);

// A message made for a box, its parts on lines of their own ("\n\r"
// between them), as one log line: each line break becomes a blank.
std::string OneLogLine(const std::string& text);

// Registers or removes a source (a channel's, an MQTT broker's) while
// logging runs; otherwise nothing.
void AddLogsSource(const ILogsSourcePtr& source);
void RemoveLogsSource(const ILogsSourcePtr& source);

// The writer's size cap per file and the logs folder's quota, in MB.
void SetLogMaxSize(int64_t megabytes);
void SetLogDiskQuota(int64_t megabytes);
// Closes the log file being written and gives its path ("" while logging
// is off); the next line opens a new file.
std::string CloseCurrentLogFile();

// Main thread. Starts logging when "enablelogs" is on (the file writer,
// the log stream's consumer when a stream server is set, the application
// source); when logging runs already, only applies "maxlogsize" again.
void InitLogs();
// Main thread. Ends logging; every queued line is written first.
void DoneLogs();
bool LogsRunning();

// The process's log-stream server, made at start and kept for the whole
// run; InitLogs feeds it. Null to forget it.
void SetLogStreamServer(TLogsPipeServer* server);
TLogsPipeServer* LogStreamServer();

} // namespace quarn
