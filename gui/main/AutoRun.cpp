/*
 * Turns start at log-on on or off by writing, deleting and reading back one small desktop entry on
 * disk. The writer and the reader both derive the file's path from the environment and the value
 * name, so they meet only when given the same name. The writer escapes the program's path into the
 * entry's Exec line, and the reader later looks for that line and for the two lines that switch an
 * entry off. Nothing is cached: each query goes to the file again.
 */
#include "gui/main/AutoRun.h"

#include "foundation/AppLog.h"
#include "foundation/TextRoutines.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace quarn {

namespace {

// An autostart entry is a few lines.
constexpr size_t kMaxEntrySize = size_t{64} << 10;

// An empty XDG_CONFIG_HOME counts as unset. HOME may be null, and a std::string must not be built
// from a null pointer, hence the fallback to "".
std::string AutostartFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config)
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/autostart";
}

// Changes only A to Z, whatever the locale; the bytes of UTF-8 letters outside ASCII pass through
// untouched.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    // A blank line must return here, because substr throws when it starts at npos.
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

std::string AutoRunFileName(const std::string& valueName) { return AutostartFolder() + "/" + Lower(valueName) + ".desktop"; }

std::string AutoRunEntry(const std::string& exePath)
{
    // Exec takes a quoted argument: ", `, $ and \ are escaped inside the
    // quotes, and % is doubled as a field code would otherwise be read.
    std::string quoted = "\"";
    for (const char c : exePath) {
        // The two backslashes put before ", ` or $ shrink to one when the string is unescaped, and
        // that one then satisfies the quoting rule. The path /opt/a$b 5% is written as "/opt/a\\$b
        // 5%%".
        if (c == '\\')
            quoted += "\\\\\\\\"; // four: string unescaping, then the quoting rule
        else if (c == '"' || c == '`' || c == '$')
            quoted += "\\\\";
        if (c == '%')
            quoted += '%';
        // The entry is read line by line, so a line break inside the path would cut the Exec value
        // short.
        if (c == '\n' || c == '\r')
            continue;
        // A backslash was already written in full above as its four characters.
        if (c != '\\')
            quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\nType=Application\nName=Quarn\nExec=" + quoted + "\nX-GNOME-Autostart-enabled=true\n";
}

bool IsAutoRunSet(const std::string& valueName)
{
    const std::string file = AutoRunFileName(valueName);
    // With an error code, exists() reports a failure as false instead of throwing, so an entry
    // that cannot be looked up reads as off.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return false;
    std::string text;
    if (!ReadWholeFile(file, text, kMaxEntrySize)) {
        AddAppLog("Нет доступа к реестру. Не удалось прочитать настройки автозапуска.");
        return false;
    }
    std::istringstream lines(text);
    bool exec = false;
    bool hidden = false;
    // The last Exec line wins, and an empty one clears the flag again, while a single line that
    // hides or disables the entry is enough to turn it off.
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.rfind("Exec=", 0) == 0)
            exec = !Trim(line.substr(5)).empty();
        else if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            hidden = true;
    }
    return exec && !hidden;
}

void SetAutoRun(bool enable, const std::string& valueName, const std::string& exePath)
{
    const std::string file = AutoRunFileName(valueName);
    try {
        if (enable) {
            // The autostart folder need not exist yet; creating one that is already there is no
            // error.
            std::filesystem::create_directories(AutostartFolder());
            SaveFileAtomically(file, AutoRunEntry(exePath), 0644);
        } else {
            std::error_code ec;
            // Removing a file that does not exist sets no error, so turning autostart off twice
            // succeeds.
            std::filesystem::remove(file, ec);
            if (ec)
                throw Exception(ec.message());
        }
    } catch (const std::exception& e) {
        // The exception thrown above for a failed removal lands here too, so a failure in either
        // branch is logged once and reaches the caller with the same heading, followed by the
        // cause.
        AddAppLog("Нет доступа к реестру. Не удалось сохранить настройки автозапуска.");
        throw Exception(std::string("Нет доступа к реестру.\n\rНе удалось сохранить настройки автозапуска.\n") + e.what());
    }
}

} // namespace quarn
