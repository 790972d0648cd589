// Finding a program the way a shell would start it by name: the first
// folder of PATH (empty entries meaning the current folder) holding an
// executable regular file of that name.
#pragma once

#include <string>
#include <string_view>

namespace korvex::platform {

// The program's full path, or "" when no folder of PATH has it. A name
// holding "/" is not searched for.
std::string findProgramOnPath(std::string_view name);

// Whether path is a regular file this process may run.
bool isExecutableFile(const std::string& path);

}  // namespace korvex::platform
