// The command line of iis_probe:
//   iis_probe [/q] [/log:PATH] /out:PATH [/site:NAME] [QUERY [; QUERY ...]]
// Options come first and begin with "/" or "-" (names are case-sensitive);
// they end at the first empty argument or the first one that begins with
// neither. A repeated option replaces the earlier value. Then come the
// queries, each one argument, two of them separated by an argument that is
// exactly ";" (one at the very end is allowed). The only query is
// "site_bindings". Arguments arrive as the process got them: nothing splits
// or unquotes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace iis_probe {

inline constexpr std::u16string_view kSiteBindingsQuery = u"site_bindings";

struct ProbeCommandLine {
  bool quiet = false;  // errors are logged only, never shown
  std::u16string logPath;
  std::u16string outputPath;
  std::u16string siteFilter;            // empty: every site
  std::vector<std::u16string> queries;  // in the order given
};

// Fills commandLine as it reads, so that a /q before a bad argument already
// holds. MSIError E_INVALIDARG: "Unknown or invalid option: %s" (an option
// without a value, or none we know), "Empty query", "Invalid query: %s",
// "Expected query separator". A missing /out: is not checked here.
void ReadCommandLine(const std::vector<std::u16string>& arguments, ProbeCommandLine& commandLine);

}  // namespace iis_probe
