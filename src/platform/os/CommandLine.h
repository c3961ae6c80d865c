// The station's command-line parameters (without the program name).
#pragma once

#include <string>
#include <vector>

namespace os {
void SetCommandLine(std::vector<std::string> args);
const std::vector<std::string>& CommandLine();
std::string ParamStr0();  // the executable's path
void SetParamStr0(std::string exe);
}  // namespace os
