/*
 * Decides round by round whether a database is compiled, from a record per name of the last recipe
 * and its outcome. due() creates or resets the record and comes first; the outcome then returns
 * through failed(), which sets the wait, or succeeded(), which clears it.
 */
#include "monitor/compile_attempts.h"

#include <algorithm>

namespace korvex::monitor {

bool CompileAttempts::due(const std::string& name, const makedb::CompiledRecipe& recipe,
                          const makedb::CompiledRecipe& known) {
  Attempt& attempt = m_attempts[name];
  if (known == recipe) {
    // Compiled, by this monitor or by korvex-makedb run by hand.
    attempt = Attempt{};
    attempt.recipe = recipe;
    return false;
  }
  if (!(attempt.recipe == recipe)) {
    attempt = Attempt{};
    attempt.recipe = recipe;
    return true;
  }
  // The recipe was already handed out and no failure reported, so it is not offered again.
  if (!attempt.failed) return false;
  if (attempt.roundsToWait > 0) {
    --attempt.roundsToWait;
    return false;
  }
  return true;
}

bool CompileAttempts::firstTry(const std::string& name) const {
  const auto found = m_attempts.find(name);
  return found == m_attempts.end() || found->second.failures == 0;
}

void CompileAttempts::succeeded(const std::string& name, const std::string& errors,
                                std::ostream& log) {
  Attempt& attempt = m_attempts[name];
  log << errors;
  if (attempt.failures > 0) {
    log << "korvex-monitor: compiled " << name << " after " << attempt.failures
        << (attempt.failures == 1 ? " failed try\n" : " failed tries\n");
  }
  attempt.failed = false;
  attempt.failures = 0;
  attempt.roundsToWait = 0;
  attempt.lastErrors.clear();
}

void CompileAttempts::failed(const std::string& name, const std::string& errors,
                             std::ostream& log) {
  Attempt& attempt = m_attempts[name];
  attempt.failed = true;
  ++attempt.failures;
  // 0, 1, 3, 7 ... rounds: tries in rounds 1, 2, 4, 8 ... after the first.
  const int doubling = 1 << std::min(attempt.failures - 1, 30);
  // After the 4th failure in a row doubling is 8 and 7 rounds are skipped; from the 8th on, 127
  // and more are cut to 64.
  attempt.roundsToWait = std::min(doubling - 1, kMaxRoundsBetweenTries);
  // Only the message is dropped for a repeated failure; the longer wait is already set.
  if (errors == attempt.lastErrors) return;
  attempt.lastErrors = errors;
  log << "korvex-monitor: " << name << " stays as it was, tried again in later rounds: " << errors;
  if (errors.empty() || errors.back() != '\n') log << "\n";
}

}  // namespace korvex::monitor
