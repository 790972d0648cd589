#include "monitor/compile_attempts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvex::monitor {
namespace {

makedb::CompiledRecipe recipeOf(const std::string& fasta) {
  makedb::CompiledRecipe recipe;
  recipe.fasta = makedb::FileStamp{fasta, 10, 20};
  return recipe;
}

// A database that fails to compile round after round: tried in rounds 1, 2,
// 4, 8, 16 ... (the wait doubling up to a bound), logged once while the
// failure stays the same and again when it changes; a success logs the
// count of failed tries and ends the retries.
TEST(CompileAttemptsTest, FailuresAreTriedAgainWithAGrowingWaitAndLoggedOnce) {
  CompileAttempts attempts;
  const makedb::CompiledRecipe wanted = recipeOf("/db/x_2.fasta");
  const makedb::CompiledRecipe known = recipeOf("/db/x_1.fasta");
  std::ostringstream log;
  std::vector<int> tried;
  for (int round = 1; round <= 40; ++round) {
    if (!attempts.due("X", wanted, known)) continue;
    tried.push_back(round);
    EXPECT_EQ(attempts.firstTry("X"), round == 1);
    attempts.failed("X",
                    round < 30 ? "korvex-makedb: cannot make a directory in /db\n"
                               : "korvex-makedb: cannot open /db/x_2.fasta\n",
                    log);
  }
  EXPECT_EQ(tried, (std::vector<int>{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(log.str(),
            "korvex-monitor: X stays as it was, tried again in later rounds: korvex-makedb: "
            "cannot make a directory in /db\n"
            "korvex-monitor: X stays as it was, tried again in later rounds: korvex-makedb: "
            "cannot open /db/x_2.fasta\n");

  std::vector<int> later;
  for (int round = 41; round <= 200; ++round) {
    if (!attempts.due("X", wanted, known)) continue;
    later.push_back(round);
    attempts.failed("X", "korvex-makedb: cannot open /db/x_2.fasta\n", log);
  }
  // The wait stops growing at its bound.
  EXPECT_EQ(later, (std::vector<int>{64, 128, 128 + CompileAttempts::kMaxRoundsBetweenTries + 1}));

  log.str("");
  attempts.succeeded("X", "", log);
  EXPECT_EQ(log.str(), "korvex-monitor: compiled X after 9 failed tries\n");
  EXPECT_FALSE(attempts.due("X", wanted, known));
}

// A new recipe is tried at once, whatever the wait of the old one; a recipe
// that is already compiled (by hand, say) is not compiled again.
TEST(CompileAttemptsTest, ANewRecipeIsTriedAtOnceAndACompiledOneNever) {
  CompileAttempts attempts;
  std::ostringstream log;
  const makedb::CompiledRecipe old = recipeOf("/db/x_1.fasta");
  ASSERT_TRUE(attempts.due("X", recipeOf("/db/x_2.fasta"), old));
  attempts.failed("X", "korvex-makedb: failed\n", log);
  ASSERT_TRUE(attempts.due("X", recipeOf("/db/x_2.fasta"), old));
  attempts.failed("X", "korvex-makedb: failed\n", log);
  EXPECT_FALSE(attempts.due("X", recipeOf("/db/x_2.fasta"), old));
  EXPECT_TRUE(attempts.due("X", recipeOf("/db/x_3.fasta"), old));
  EXPECT_TRUE(attempts.firstTry("X"));
  EXPECT_FALSE(attempts.due("X", recipeOf("/db/x_3.fasta"), recipeOf("/db/x_3.fasta")));
  EXPECT_FALSE(attempts.due("Y", old, old));
}

}  // namespace
}  // namespace korvex::monitor
