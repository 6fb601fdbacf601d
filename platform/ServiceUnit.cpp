/*
 * Builds the text of a systemd unit from a TServiceUnit and puts it on disk or takes it away. The
 * folder and path are worked out from the environment at each call, so installing and removing
 * meet at the same file only if QUARN_UNIT_DIR and the name are the same both times. Failures
 * travel as Exception.
 */
#include "platform/ServiceUnit.h"

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quarn {

namespace {

// One argument of ExecStart: quoted, with the characters that systemd would
// otherwise read as escapes, specifiers or variables doubled.
std::string QuoteExecArgument(const std::string& text)
{
    // Example: /opt/50%/app comes out as "/opt/50%%/app", quotes included, which systemd reads
    // back as the single path.
    std::string quoted = "\"";
    for (const char c : text) {
        // The cast matters where char is signed: without it the bytes of UTF-8 letters, 0x80 and
        // up, would be negative and be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw Exception("the program path holds a control character");
        switch (c) {
        case '\\': quoted += "\\\\"; break;
        case '"': quoted += "\\\""; break;
        case '%': quoted += "%%"; break;
        case '$': quoted += "$$"; break;
        default: quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

std::string ResolveUnitFolder()
{
    const char* folder = std::getenv("QUARN_UNIT_DIR");
    return folder && *folder ? std::string(folder) : std::string("/etc/systemd/system");
}

std::string ServiceUnitPath(const std::string& name) { return ResolveUnitFolder() + "/" + name + ".service"; }

std::string ServiceUnitText(const TServiceUnit& unit)
{
    if (unit.ExecPath.empty() || unit.ExecPath.front() != '/')
        throw Exception("the program path is not absolute: " + unit.ExecPath);
    return "[Unit]\n"
           "Description=" + unit.Description + "\n"
           "After=network.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "NotifyAccess=main\n"
           "ExecStart=" + QuoteExecArgument(unit.ExecPath) + "\n" +
           (unit.BusName.empty() ? std::string() : "BusName=" + unit.BusName + "\n") +
           "Restart=on-failure\n"
           "LimitNOFILE=65536\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string InstallServiceUnit(const TServiceUnit& unit)
{
    // The text comes first because it checks the program path: a bad one raises before a folder is
    // made or an older unit replaced.
    const std::string text = ServiceUnitText(unit);
    const std::string folder = ResolveUnitFolder();
    if (!ForceFolder(folder))
        throw Exception("cannot make the folder " + folder);
    const std::string path = ServiceUnitPath(unit.Name);
    SaveFileAtomically(path, text, 0644);
    return path;
}

bool RemoveServiceUnit(const std::string& name)
{
    return RemoveFile(ServiceUnitPath(name));
}

} // namespace quarn
