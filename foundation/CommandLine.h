#pragma once
// The program's command line, kept once at start for everybody who asks.
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Keeps the arguments after the program's own name.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<std::string> args);
const std::vector<std::string>& CommandLineArgs();

// A switch is a whole argument "-" + Name in any letter case. Only "-"
// marks a switch, so that an absolute path is never taken for one.
bool IsCmdLineSwitch(std::string_view argument, std::string_view name);
bool FindCmdLineSwitch(std::string_view name);

} // namespace quarn
