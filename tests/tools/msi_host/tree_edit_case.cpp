/*
 * Supplies the two tree-edit installations and the steps around a run: make the folder, build the
 * arguments, then check the log and the files left behind. A case's failLater flag decides whether
 * the arguments ask for a failing step, and so whether the edit is committed or rolled back. The
 * same TempDir must go to all three steps, because its path is both passed to the host and masked
 * in the log.
 */
#include "tools/msi_host/tree_edit_case.h"

#include <gtest/gtest.h>

#include "support/test_data.h"

namespace korvex::test {

// Files are listed as .dat, .bak, .tmp. A commit leaves the edited file and the original as .bak;
// a rollback restores the original and leaves neither copy.
const TreeEditCase kTreeEditCases[2] = {
    {"Commit", false, "tree_edit_commit.log", 0, {"edited\n", kOriginalContent, ""}},
    {"Rollback", true, "tree_edit_rollback.log", 1603, {kOriginalContent, "", ""}},
};

namespace {

// The folder differs on each run, so its path must go before the comparison. The search restarts
// from the beginning after each replacement, so tree must not be empty or be part of "<TREE>".
std::string masked(std::string log, const std::string& tree) {
  for (std::size_t at; (at = log.find(tree)) != std::string::npos;) log.replace(at, tree.size(), "<TREE>");
  return log;
}

std::string contentOrEmpty(const std::filesystem::path& path) {
  return std::filesystem::exists(path) ? readFile(path) : std::string();
}

}  // namespace

void makeTree(const TempDir& tree) { writeFile(tree / "korvex.dat", kOriginalContent); }

std::vector<std::string> treeEditArguments(const TreeEditCase& testCase, const TempDir& tree) {
  std::vector<std::string> arguments = {testDataPath("installer/tree_edit.session").string(),
                                        "TREE=" + tree.path().string()};
  // The action tests only whether the property is set, so it is left out altogether for the commit
  // case.
  if (testCase.failLater) arguments.push_back("FAIL_LATER=1");
  arguments.push_back("ScheduleTreeEdit");
  return arguments;
}

void expectTreeEditOutcome(const TreeEditCase& testCase, const TempDir& tree,
                           const std::string& log) {
  const auto actual = linesOf(masked(log, tree.path().string()));
  const auto expected =
      linesOf(readFile(testDataPath(std::string("installer/") + testCase.expectedLog)));
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i)
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>",
              i < expected.size() ? expected[i] : "<none>")
        << "log line " << i + 1;
  const std::vector<std::string> files = {contentOrEmpty(tree / "korvex.dat"),
                                          contentOrEmpty(tree / "korvex.dat.bak"),
                                          contentOrEmpty(tree / "korvex.dat.tmp")};
  EXPECT_EQ(files, testCase.expectedFiles);
}

}  // namespace korvex::test
