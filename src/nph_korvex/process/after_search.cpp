/*
 * Turns the configured slots into command records and sweeps them on the calling thread, starting
 * each command whose wait is over and passing progress and endings to the events object. The
 * records' running and finished flags carry the state between a command's thread and the sweep. A
 * Percolator command that may not run enters the sweep already finished with exit code 0, so its
 * waiters still start. The flag placeholder has to be filled before the run, because each record
 * copies its slot's words; rescoringOutcome reads a record after its command has ended.
 */
#include "nph_korvex/process/after_search.h"

#include <string_view>
#include <utility>

#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/process/kx_thread.h"

namespace korvex {
namespace {

constexpr std::string_view kPercolatorFlags = "$PercolatorExeFlags";

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

void startCommand(tessolin::CExternalCommand& command) {
  // Set before the thread exists: set afterwards, it could overwrite the end of a quick command
  // and leave the record running for good.
  command.running.store(true);
  // The thread keeps a bare pointer to the record, so the record must stay in place until the
  // thread is joined.
  command.thread = new tessolin::kx_thread::CThread(
      &tessolin::runCommandThread, &command, -1, true,
      tessolin::kx_thread::CThread::kDefaultStackSize);
  if (!command.thread->started()) {
    // No thread, so nobody will end the record: end it here as a failed
    // start.
    command.exitCode = -1;
    command.errorNumber = -1;
    command.errorText = "Cannot start the command's thread";
    command.running.store(false);
    command.finished.store(true);
  }
}

// Level 0 logs nothing, 1 successes, 2 failures and 3 both.
bool shouldLog(int logging, int exitCode) {
  return logging == 3 || (logging == 1 && exitCode == 0) || (logging == 2 && exitCode != 0);
}

}  // namespace

std::string percolatorSkipReason(const PercolatorFacts& facts) {
  std::string reason;
  if (!facts.percolatorOption) reason = "Percolator set to 0 in korvex.dat";
  // The chain names only the first prerequisite not met: a decoy MS/MS search with 500 spectra,
  // 750 required, gives the spectra text and never looks at the sequences. A count equal to its
  // minimum passes.
  if (!facts.msmsSearch) {
    reason += "not an MS-MS search";
  } else if (!facts.decoySearch) {
    reason += "not a decoy search";
  } else if (facts.errorTolerant) {
    reason += "ET searches are not compatible with percolator";
  } else if (facts.spectra < facts.minQueries) {
    reason += "search has " + std::to_string(facts.spectra) + " spectra but " +
              std::to_string(facts.minQueries) + " are required for percolator";
  } else if (facts.sequences < facts.minSequences) {
    reason += "search against " + std::to_string(facts.sequences) + " sequences but " +
              std::to_string(facts.minSequences) + " are required for percolator";
  }
  return reason;
}

bool isRescoringAsked(const AfterSearchCommand& command, bool percolatorOption) {
  return percolatorOption && !command.words.empty() && contains(command.flags, "percolator:1");
}

std::string notRescoredSentence(const std::string& reason) {
  return tessolin::kNotRescoredSentenceStart + reason + ".";
}

// The order of the tests picks the most telling cause. A timeout comes first because a stopped
// program may also carry a failing exit code, and a command that never started holds exit code -1,
// which must not be reported as the program's own. The results are checked last, once the exit
// code is known to be 0.
RescoringOutcome rescoringOutcome(const tessolin::CExternalCommand& command,
                                  const std::function<std::string()>& checkResults) {
  // A program ended by a signal comes back as 128 plus its number.
  constexpr int kSignalBase = 128;
  constexpr int kLastSignal = 64;
  const auto reason = [](std::string_view start, const std::string& detail) {
    return std::string(start) + detail;
  };
  if (command.timedOut) {
    return {tessolin::kShortfallRescoringTimedOut,
            reason(tessolin::kRescoringTimedOutReason,
                   std::to_string(command.timeLimitSeconds) + " s and was stopped")};
  }
  if (command.errorNumber != 0) {
    return {tessolin::kShortfallRescoringFailed,
            reason(tessolin::kRescoringNotStartedReason, command.errorText)};
  }
  if (command.startTime == 0) {
    return {tessolin::kShortfallRescoringFailed,
            reason(tessolin::kRescoringNotRunReason,
                   std::to_string(command.waitFor) + ") did not succeed")};
  }
  // Exit code 137 gives signal 9; 128 itself and codes above 192 fall through as ordinary
  // failures.
  if (command.exitCode > kSignalBase && command.exitCode <= kSignalBase + kLastSignal) {
    return {tessolin::kShortfallRescoringKilled,
            reason(tessolin::kRescoringKilledReason, std::to_string(command.exitCode - kSignalBase))};
  }
  if (command.exitCode != 0) {
    return {tessolin::kShortfallRescoringFailed,
            reason(tessolin::kRescoringExitCodeReason, std::to_string(command.exitCode))};
  }
  const std::string refused = checkResults();
  if (!refused.empty()) {
    return {tessolin::kShortfallRescoringRefused, reason(tessolin::kRescoringRefusedReason, refused)};
  }
  return {};
}

void replacePercolatorFlags(std::vector<std::string>& words,
                            const std::vector<std::string>& flagWords) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == kPercolatorFlags) {
      // With no flag words the placeholder simply disappears, so the program gets no empty
      // argument in its place.
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), flagWords.begin(),
                   flagWords.end());
      return;
    }
    const std::size_t at = words[i].find(kPercolatorFlags);
    if (at != std::string::npos) {
      std::string text;
      // The flags are joined by blanks but remain within one argument: "x=$PercolatorExeFlags"
      // with the flags -a and -b becomes "x=-a -b".
      for (const std::string& flag : flagWords) text += (text.empty() ? "" : " ") + flag;
      words[i].replace(at, kPercolatorFlags.size(), text);
      return;
    }
  }
}

std::string displayCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    // An empty word is quoted too, otherwise it would vanish from the line.
    const bool quote = word.empty() || word.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      line += word;
      continue;
    }
    line += '"';
    for (const char c : word) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

void runAfterSearchCommands(std::vector<std::unique_ptr<tessolin::CExternalCommand>>& commands,
                            const std::vector<AfterSearchCommand>& configured,
                            const PercolatorFacts& facts, const AfterSearchSettings& settings,
                            AfterSearchEvents& events) {
  // Threads left from an earlier call are joined before the records are destroyed, since they
  // still point into them.
  for (auto& command : commands) {
    if (command->thread != nullptr) {
      command->thread->join();
      delete command->thread;
      command->thread = nullptr;
    }
  }
  commands.clear();

  for (const AfterSearchCommand& slot : configured) {
    auto command = std::make_unique<tessolin::CExternalCommand>();
    command->arguments = slot.words;
    command->commandLine = displayCommandLine(slot.words);
    command->label = slot.title;
    command->waitFor = slot.waitfor;
    command->loggingLevel = slot.logging;
    // Holds until the command ends, so a record that has not run cannot pass for a success.
    command->exitCode = -1;
    command->nullStdin = true;
    command->nullStdout = settings.batch;
    command->nullStderr = settings.batch;
    command->keepCgiEnvironment = !contains(slot.flags, "cgienv:0");
    command->timeLimitSeconds = settings.timeLimitSeconds;
    if (!slot.words.empty() && contains(slot.flags, "percolator:1")) {
      const std::string reason = percolatorSkipReason(facts);
      if (!reason.empty()) {
        // Rescoring asked for (Percolator 1) and not run is a failure of
        // the command at the level that logs failures too.
        const bool asked = facts.percolatorOption;
        if (slot.logging == 3 || (slot.logging == 2 && asked)) {
          events.reportPercolatorSkipped(command->commandLine, reason);
        }
        command->exitCode = 0;
        command->finished.store(true);
        // Keeps the sweep from logging the skipped command as one that ended.
        command->reported = true;
      }
    }
    // Slots without words are stored as well: waitfor is a slot number and is looked up by
    // position.
    commands.push_back(std::move(command));
  }

  auto commandNumber = [&commands](int waitfor) -> tessolin::CExternalCommand* {
    if (waitfor < 1 || waitfor > static_cast<int>(commands.size())) return nullptr;
    return commands[waitfor - 1].get();
  };

  while (true) {
    bool active = false;
    for (auto& owned : commands) {
      tessolin::CExternalCommand& command = *owned;
      if (command.arguments.empty()) continue;
      if (command.running.load()) {
        // The first sweep that finds a command running shows nothing, the second shows its title
        // and later ones a dot each, so short commands leave no trace on the page.
        ++command.pollCount;
        if (command.pollCount == 2) {
          events.showTitle(command.label);
        } else if (command.pollCount > 2) {
          events.showProgressDot();
        }
        active = true;
      } else if (command.finished.load()) {
        // A finished record is reported once, though later sweeps still pass over it while other
        // commands run.
        if (command.reported) continue;
        command.reported = true;
        if (command.pollCount > 2) events.showExit(command.exitCode);
        if (shouldLog(command.loggingLevel, command.exitCode)) {
          events.reportCommandEnded(command.commandLine, command.exitCode, command.errorText);
        }
      } else if (command.waitFor == 0) {
        startCommand(command);
        active = true;
      } else {
        tessolin::CExternalCommand* awaited = commandNumber(command.waitFor);
        // A waitfor naming no configured command never finishes; the
        // configuration check refuses such values, so treat one as failed.
        const bool awaitedDone = awaited == nullptr || awaited->finished.load();
        // Waiting does not count as activity; the awaited command keeps the loop going. Two
        // commands that wait for each other therefore end the loop with neither run, instead of
        // hanging it.
        if (!awaitedDone) continue;
        // The exit code is read only after finished was seen true, as the command's thread may
        // still be at work before that.
        if (awaited != nullptr && awaited->exitCode == 0) {
          startCommand(command);
        } else {
          // The failure is passed on: a command waiting for this one finds it finished with -1 and
          // is not run either.
          command.exitCode = -1;
          command.finished.store(true);
          command.reported = true;
          if (command.loggingLevel >= 2) events.reportNotRun(command.commandLine, command.waitFor);
        }
        active = true;
      }
    }
    if (!active) break;
    // Counts from 1 like the slots; 0 means that nothing is running at this moment.
    int firstRunning = 0;
    for (std::size_t i = 0; i < commands.size() && firstRunning == 0; ++i) {
      if (commands[i]->running.load()) firstRunning = static_cast<int>(i) + 1;
    }
    events.setProgress(firstRunning);
    events.sleepMs(settings.sleepMs);
  }

  // A finished flag does not prove that the thread has returned, so each one is joined before its
  // object is deleted. The records stay in the list for the caller to read.
  for (auto& command : commands) {
    if (command->thread != nullptr) {
      command->thread->join();
      delete command->thread;
      command->thread = nullptr;
    }
  }
}

}  // namespace korvex
