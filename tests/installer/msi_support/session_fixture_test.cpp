// The fixture reader of the session stand-in, as msi-host meets it.
#include "platform/installer_session/session_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvex::installer_session {
namespace {

// The second argument of parseFixture is used only as the name in front of messages. Lines count
// from 1 and blank ones are included: in the case with an empty line after [Features], the bad
// state is reported at f:3.
TEST(SessionFixture, NamesTheLineOfWhatItRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"A=1\n", "f:1: a line outside any section"},
      {"[Nope]\n", "f:1: unknown section [Nope]"},
      {"[Features]\nWeb=3\n", "f:2: expected two install states: installed and action"},
      {"[Features]\n\nWeb=3 x\n", "f:3: an install state that is not a number"},
      {"[Answers]\nA=IDMAYBE\n", "f:2: unknown answer IDMAYBE"},
      {"[Table:T]\nK*\tV\na\t1\na\t2\n", "f:4: a row whose key is already in the table"},
      {"[Table:T]\nK*\na\tb\n", "f:3: a row with more cells than columns"},
      {"[Properties]\nno value\n", "f:2: expected NAME=VALUE"},
  };
  // Only std::runtime_error is caught, so another exception type fails the test, as does a text
  // that is accepted.
  for (const auto& [text, message] : cases) {
    try {
      parseFixture(text, "f");
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

TEST(SessionFixture, ReadsEverySection) {
  const Fixture fixture = parseFixture(
      "# comment\n[Properties]\nA = x = y \n[Components]\nC=3 -1\t/opt/c/\n"
      "[Table:T]\nK*\tV\na\t\n[Accounts]\nweb=www-data\n",
      "f");
  // The line is split at its first equals sign and blanks around both parts are dropped, so the
  // second sign stays in the value.
  EXPECT_EQ(fixture.properties.at(u"A"), u"x = y");
  EXPECT_EQ(fixture.components.at(u"C").directory, u"/opt/c/");
  EXPECT_EQ(fixture.components.at(u"C").states.action, -1);
  // A cell with nothing in it is read as null, not as an empty string.
  EXPECT_EQ(fixture.tables.at(u"T").rows.at(0), (std::vector<Cell>{u"a", std::nullopt}));
  EXPECT_EQ(fixture.accounts.at(u"web"), u"www-data");
}

}  // namespace
}  // namespace korvex::installer_session
