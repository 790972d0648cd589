/*
 * Tables of inputs with expected results: how a command line splits into arguments, and which code
 * a DNS name gets, 0 where it is accepted.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "platform/name_lookup.h"

namespace korvex::platform {
namespace {

using Items = std::vector<std::string>;

TEST(SplitWindowsCommandLine, FollowsTheQuotingRules) {
  // In five quotes the first opens, the next two give one literal quote and end the quoting, and
  // the last two open and close again: one quote in all. In the program name a backslash before
  // the closing quote stays literal.
  const std::pair<const char*, Items> cases[] = {
      {"", {}},
      {"  prog  a\tb ", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" \"a b\"", {"C:\\Program Files\\x.exe", "a b"}},
      {"p a\\\\b \"c\\\\\" d\\\"e", {"p", "a\\\\b", "c\\", "d\"e"}},
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {"p \"\"\"\"\" \"a\"\"\"\"", {"p", "\"", "a\""}},
      {"p a&b | c", {"p", "a&b", "|", "c"}},
      {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
  };
  for (const auto& [line, items] : cases) EXPECT_EQ(splitWindowsCommandLine(line), items) << line;
}

TEST(ValidateDnsName, StandardNamesAndTheirNearMisses) {
  // Without the flag a dot is refused, as in a.b; the last name is 64 characters, one more than a
  // DNS label may have.
  const std::tuple<const char*, bool, int> cases[] = {
      {"web.example.org", true, 0},  {"web.example.org.", true, 0}, {"my_host", false, 9556},
      {"-web", false, 9556},         {"a b", false, 9560},          {"a..b", true, 123},
      {"a.b", false, 123},           {"", false, 123},
      {"x123456789012345678901234567890123456789012345678901234567890123", false, 123},
  };
  for (const auto& [name, full, code] : cases) EXPECT_EQ(validateDnsName(name, full), code) << name;
}

}  // namespace
}  // namespace korvex::platform
