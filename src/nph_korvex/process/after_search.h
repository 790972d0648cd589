// The commands run after the last chunk of the last pass (the Options keys
// ExecAfterSearch_1 to ExecAfterSearch_10, Percolator among them). Each
// command runs on a thread of its own; a command may wait for an earlier
// one and then runs only when that one succeeded; Percolator commands whose
// prerequisites the search does not meet are skipped and count as
// succeeded. The main thread sweeps the list every 300 milliseconds until
// no command is active.
//
// The configured commands arrive already split into words with their
// placeholders filled per word (kx_aftersearchcommands::expandCommand), so
// a results path or session id holding blanks or quotes stays one argument.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessolin/process/external_command.h"

namespace korvex {

// One configured command, slot n at index n - 1.
struct AfterSearchCommand {
  std::vector<std::string> words;  // empty: slot not configured
  std::string title;
  int waitfor = 0;
  int logging = 0;
  std::string flags;
};

// What decides whether a "percolator:1" command may run.
struct PercolatorFacts {
  bool percolatorOption = true;  // Options Percolator not 0
  bool msmsSearch = true;
  bool decoySearch = true;
  bool errorTolerant = false;
  long spectra = 0;
  long minQueries = 750;
  long sequences = 0;
  long minSequences = 100;
};

// Empty when a Percolator command may run; otherwise why not.
std::string percolatorSkipReason(const PercolatorFacts& facts);

// Whether a command is a rescoring asked for: Percolator 1 and a
// configured command whose flags hold "percolator:1".
bool isRescoringAsked(const AfterSearchCommand& command, bool percolatorOption);

// How a rescoring command that the search let run ended: cause 0 when it
// completed, else the shortfall cause bit (tessolin::SearchShortfall) and
// the reason in the results file's words.
struct RescoringOutcome {
  std::uint32_t cause = 0;
  std::string reason;
};

// The results file's sentence for a rescoring asked for and not completed.
std::string notRescoredSentence(const std::string& reason);

// checkResults reads the command's results back against the search: "" when
// they fit, else why not; it is asked only when the program succeeded.
RescoringOutcome rescoringOutcome(const tessolin::CExternalCommand& command,
                                  const std::function<std::string()>& checkResults);

// Puts Percolator's run flags with its files (one argument each) in place of
// the first "$PercolatorExeFlags": a word that is exactly the placeholder
// becomes the flag words; inside a longer word the flags' text is put in.
void replacePercolatorFlags(std::vector<std::string>& words,
                            const std::vector<std::string>& flagWords);

// The words as one line for the progress page and the log; words with
// blanks or quotes are quoted.
std::string displayCommandLine(const std::vector<std::string>& words);

class AfterSearchEvents {
 public:
  virtual ~AfterSearchEvents() = default;
  virtual void showTitle(const std::string& title) = 0;
  virtual void showProgressDot() = 0;
  virtual void showExit(int exitCode) = 0;
  // 87: the command's end by its logging level.
  virtual void reportCommandEnded(const std::string& commandLine, int exitCode,
                                  const std::string& errorText) = 0;
  // 565: not run because the command it waits for failed.
  virtual void reportNotRun(const std::string& commandLine, int waitfor) = 0;
  // 535: a Percolator command skipped.
  virtual void reportPercolatorSkipped(const std::string& commandLine,
                                       const std::string& reason) = 0;
  // Progress 99 % with the number of the first running command.
  virtual void setProgress(int firstRunningCommand) = 0;
  virtual void sleepMs(int milliseconds) = 0;
};

struct AfterSearchSettings {
  bool batch = false;
  int sleepMs = 300;
  // Above 0: each command is stopped once it has run this many seconds.
  int timeLimitSeconds = 0;
};

// Builds the records into `commands` (emptied first) and runs them until
// every started command has ended.
void runAfterSearchCommands(std::vector<std::unique_ptr<tessolin::CExternalCommand>>& commands,
                            const std::vector<AfterSearchCommand>& configured,
                            const PercolatorFacts& facts, const AfterSearchSettings& settings,
                            AfterSearchEvents& events);

}  // namespace korvex
