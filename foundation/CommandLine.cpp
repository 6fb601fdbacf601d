/*
 * Holds one process-wide argument list, replaced whole by SetCommandLine and searched in order for
 * switches. No lock guards it, so set it before other threads read it.
 */
#include "foundation/CommandLine.h"

#include "platform/Formats.h"

namespace quarn {

namespace {

std::vector<std::string>& Args()
{
    static std::vector<std::string> args;
    return args;
}

} // namespace

void SetCommandLine(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    SetCommandLine(std::move(args));
}

void SetCommandLine(std::vector<std::string> args) { Args() = std::move(args); }

// Refers to the kept list itself, so a later SetCommandLine changes what the holder sees.
const std::vector<std::string>& CommandLineArgs() { return Args(); }

bool IsCmdLineSwitch(std::string_view argument, std::string_view name)
{
    // The length test comes first, so front() never meets an empty argument.
    return argument.size() == name.size() + 1 && argument.front() == '-' &&
           LowerCaseAscii(argument.substr(1)) == LowerCaseAscii(name);
}

bool FindCmdLineSwitch(std::string_view name)
{
    for (const std::string& argument : Args())
        if (IsCmdLineSwitch(argument, name))
            return true;
    return false;
}

} // namespace quarn
