/*
 * Holds the arguments and executable path in unlocked globals; references from CommandLine see
 * what a later SetCommandLine stores.
 */
#include "platform/os/CommandLine.h"

namespace os {
namespace {
std::vector<std::string> gArgs;
std::string gExe;
}  // namespace
void SetCommandLine(std::vector<std::string> args) { gArgs = std::move(args); }
const std::vector<std::string>& CommandLine() { return gArgs; }
std::string ParamStr0() { return gExe; }
void SetParamStr0(std::string exe) { gExe = std::move(exe); }
}  // namespace os
