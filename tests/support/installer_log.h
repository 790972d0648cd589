// Reading what msi-host wrote (its log on standard output, ending with every
// property of the session) and filling in session fixtures.
#pragma once

#include <string>

namespace korvex::test {

// Whether the log holds the whole line.
bool installerLogHas(const std::string& log, const std::string& line);
// The property's value at the end of the run, "<unset>" when it has none.
std::string installerLogProperty(const std::string& log, const std::string& name);
// Every placeholder in the fixture text replaced.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value);

}  // namespace korvex::test
