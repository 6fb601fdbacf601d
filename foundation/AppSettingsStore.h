#pragma once
// The store of the application settings (settings.xml in the data folder:
// element "root" with one child element per setting, its value as the
// text, Booleans "-1"/"0") and the command-line state of the run.
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Reads settings.xml into AppSettings(). A missing element keeps its
// default; an element whose text does not convert is skipped and an
// out-of-range value falls back to its default, each with a warning; a
// missing or damaged file keeps every default. Then sets up the crash
// reporter and reads the CONFIG switch: when given, its value is the
// configuration path of the run and the file's "lastconfig" is not read.
// Runs once at start, before logging: its warnings wait in
// TakeSettingsWarnings for the log.
void LoadAppSettings();
std::vector<std::string> TakeSettingsWarnings();
// The reading of one settings document, without the crash reporter and
// the switch: false when the bytes hold no "root" element, with the reason
// (the XML parser's own error and offset) in Error. The file's
// "lastconfig" goes to LastConfig when the element exists.
bool ParseAppSettings(std::string_view bytes, std::string* lastConfig = nullptr, std::string* error = nullptr);

// Writes every setting into settings.xml, keeping the elements it does not
// know, through a temporary file renamed over the old one, and sets up the
// crash reporter again. "lastconfig" is written only when no CONFIG switch
// was given. False (with a log line) when the file could not be written.
bool SaveAppSettings();

// The switch "-CONFIG" (any case) at the start of an argument, its value
// after one optional ":" ("-CONFIG:/data/plant.cfx", "-config/data/plant.cfx");
// the first such argument counts.
void ReadConfigSwitch();
bool ConfigSwitchGiven();
const std::string& ConfigSwitchValue();

// Writes every argument to the application log, one line each; the
// argument "-embedding" (any case) also logs "Запуск через COM интерфейс"
// and marks the run as started by COM.
void ParseCommandLine();
bool StartedByCOM();
void SetStartedByCOM(bool value); // tests only; the run sets it once

// Installs the local crash report (a fatal signal writes a report into the
// logs folder) and decides whether reports may be sent: only in an
// interactive run, with "senderrors" on and an endpoint set.
void SetupCrashReporter();
bool CrashReportSendingEnabled();

} // namespace quarn
