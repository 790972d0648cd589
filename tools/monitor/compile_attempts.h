// The monitor's memory of its database compiles, round to round: which
// recipe each database was last compiled from, and for one that failed how
// long to wait before the next try. A failed compile is tried again in the
// next round, then after 1, 3, 7 ... rounds (doubling, at most
// kMaxRoundsBetweenTries), so that a directory whose permission is mended
// is served without anyone touching the FASTA file, while a database that
// keeps failing does not compile every round. The log gets one line per
// failure, not one per try: a try that fails as the one before it says
// nothing.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "makedb/database_recipe.h"

namespace korvex::monitor {

class CompileAttempts {
 public:
  static constexpr int kMaxRoundsBetweenTries = 64;

  // Whether database name is to be compiled from recipe this round; known
  // is what the database was last compiled from (its recipe file), by this
  // monitor or by hand.
  bool due(const std::string& name, const makedb::CompiledRecipe& recipe,
           const makedb::CompiledRecipe& known);
  // Whether the try now due is the first of its recipe (the monitor says
  // then that it compiles; retries say nothing unless they fail anew).
  bool firstTry(const std::string& name) const;
  // The outcome of the try that due() allowed: errors is what the compiler
  // wrote to its error stream, passed on to log unless it repeats the last
  // failure's.
  void succeeded(const std::string& name, const std::string& errors, std::ostream& log);
  void failed(const std::string& name, const std::string& errors, std::ostream& log);

 private:
  struct Attempt {
    makedb::CompiledRecipe recipe;
    bool failed = false;
    int failures = 0;      // in a row, of this recipe
    int roundsToWait = 0;  // before the next try
    std::string lastErrors;
  };
  std::map<std::string, Attempt> m_attempts;
};

}  // namespace korvex::monitor
