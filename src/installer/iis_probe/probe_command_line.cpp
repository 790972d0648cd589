/*
 * Turns the argument list into a ProbeCommandLine in two passes over one index: leading options go
 * through ReadOption into their fields, and the rest must alternate between queries and
 * separators. The first argument that fits neither pattern ends the run of ReadCommandLine with an
 * exception.
 */
#include "installer/iis_probe/probe_command_line.h"

#include <array>
#include <utility>

#include "installer/msi_support/msi_error.h"

namespace iis_probe {

namespace {

namespace win32 = korvex::platform::win32;

bool IsOption(const std::u16string& argument) {
  return !argument.empty() && (argument.front() == u'/' || argument.front() == u'-');
}

// The option's value into its field; false for an option we do not know
// or one without a value.
bool ReadOption(std::u16string_view body, ProbeCommandLine& commandLine) {
  if (body == u"q") {
    commandLine.quiet = true;
    return true;
  }
  const std::array<std::pair<std::u16string_view, std::u16string*>, 3> valued = {{
      {u"log:", &commandLine.logPath},
      {u"out:", &commandLine.outputPath},
      {u"site:", &commandLine.siteFilter},
  }};
  for (const auto& [name, field] : valued) {
    // The size test rejects a name without a value, such as "/out:".
    if (body.starts_with(name) && body.size() > name.size()) {
      *field = std::u16string(body.substr(name.size()));
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadCommandLine(const std::vector<std::u16string>& arguments, ProbeCommandLine& commandLine) {
  std::size_t next = 0;
  for (; next < arguments.size() && IsOption(arguments[next]); ++next) {
    const std::u16string& argument = arguments[next];
    // IsOption has ruled out empty arguments, so dropping the first character is valid; a lone "/"
    // leaves an empty body and is refused.
    if (!ReadOption(std::u16string_view(argument).substr(1), commandLine))
      msiu::ThrowMSIError(win32::E_INVALIDARG, u"Unknown or invalid option: %s", argument);
  }
  while (next < arguments.size()) {
    const std::u16string& query = arguments[next++];
    if (query.empty()) msiu::ThrowMSIError(win32::E_INVALIDARG, u"Empty query");
    if (query != kSiteBindingsQuery)
      msiu::ThrowMSIError(win32::E_INVALIDARG, u"Invalid query: %s", query);
    commandLine.queries.push_back(query);
    if (next == arguments.size()) break;
    // After a final ";" the index is at the end and the loop stops, which is why a trailing
    // separator passes.
    if (arguments[next++] != u";")
      msiu::ThrowMSIError(win32::E_INVALIDARG, u"Expected query separator");
  }
}

}  // namespace iis_probe
