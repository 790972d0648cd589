// msi-host's run of the test action library, in this process: the host and
// the dlopened library share the one installer session.
#include "msi_host/msi_host.h"

#include <gtest/gtest.h>

#include "tools/msi_host/tree_edit_case.h"

namespace korvex::test {
namespace {

// Takes the same cases as the test of the program, but calls the host's functions directly.
class TreeEditInProcess : public testing::TestWithParam<TreeEditCase> {};

// The result is compared whole here, whereas an exit status would show 1603 only as 67, its low 8
// bits.
TEST_P(TreeEditInProcess, LogsAndLeavesTheTreeAsExpected) {
  TempDir tree;
  makeTree(tree);
  std::string log;
  const auto request = msi_host::parseCommandLine(treeEditArguments(GetParam(), tree));
  // The callback gets lines without their ends; the newline added here lets the outcome check
  // split the log again.
  const unsigned result =
      msi_host::runInstallation(request, [&log](const std::string& line) { log += line + "\n"; });
  EXPECT_EQ(result, GetParam().expectedResult);
  expectTreeEditOutcome(GetParam(), tree, log);
}

INSTANTIATE_TEST_SUITE_P(All, TreeEditInProcess, testing::ValuesIn(kTreeEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The order is fixture, then NAME=VALUE settings, then one or more actions; a setting after an
// action is refused. A setting splits at its first equals sign, so "A=x=y" gives A the value
// "x=y".
TEST(MsiHostCommandLine, NeedsAFixtureAndAnActionWithPropertiesBetween) {
  EXPECT_THROW(msi_host::parseCommandLine({}), std::invalid_argument);
  EXPECT_THROW(msi_host::parseCommandLine({"f.session", "A=1"}), std::invalid_argument);
  EXPECT_THROW(msi_host::parseCommandLine({"f.session", "Act", "A=1"}), std::invalid_argument);
  const auto request = msi_host::parseCommandLine({"f.session", "A=x=y", "Act", "Next"});
  ASSERT_EQ(request.properties.size(), 1u);
  EXPECT_EQ(request.properties[0].second, u"x=y");
  EXPECT_EQ(request.actions, (std::vector<std::u16string>{u"Act", u"Next"}));
}

// The request is filled in by hand, so the error comes from the run and not from the parsing. It
// arrives as an exception, not as an installer result code.
TEST(MsiHostFixture, AnUnreadableOneIsAnError) {
  msi_host::HostRequest request;
  request.fixture = "/nonexistent/x.session";
  request.actions = {u"A"};
  EXPECT_THROW(msi_host::runInstallation(request, [](const std::string&) {}), std::runtime_error);
}

}  // namespace
}  // namespace korvex::test
