// korvex-monitor --stop/--pause/--resume JOB, --priority JOB LEVEL: an
// administrator's command to a running search. The job numbers are the job
// list's (korvex-jobs).
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "monitor/monitor.h"

namespace korvex::monitor {

namespace {

struct JobCommandOption {
  std::string_view option;
  tessolin::JobCommand command;
  std::string_view told;  // what the search was told, after "Job N "
};

constexpr std::array<JobCommandOption, 4> kJobCommandOptions = {{
    {"--stop", tessolin::JobCommand::kKill, "told to stop"},
    {"--pause", tessolin::JobCommand::kPause, "told to pause"},
    {"--resume", tessolin::JobCommand::kResume, "told to run on"},
    {"--priority", tessolin::JobCommand::kSetPriority, "given priority"},
}};

// The row supplies both the command carried out and the words reported. A command without a row
// would be taken as the first one, --stop, so a new JobCommand needs its row in the table.
const JobCommandOption& rowOf(tessolin::JobCommand command) {
  for (const JobCommandOption& row : kJobCommandOptions) {
    if (row.command == command) return row;
  }
  return kJobCommandOptions.front();
}

}  // namespace

std::optional<tessolin::JobCommand> jobCommandOption(const std::string& option) {
  for (const JobCommandOption& row : kJobCommandOptions) {
    if (row.option == option) return row.command;
  }
  return std::nullopt;
}

// The whole text must be a number: "12x" stops before the end, an empty text or one too large for
// int gives an error, and "0" fails the lower bound. job may have been written even when the
// result is false, so use it only after true.
bool parseJobNumber(const std::string& text, int& job) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, job);
  return error == std::errc() && stop == end && job >= 1;
}

// Parses into a local first, so level keeps its value when the text is malformed or outside
// kLowestPriority to kHighestPriority, both of which are allowed.
bool parsePriorityLevel(const std::string& text, int& level) {
  const char* end = text.data() + text.size();
  int parsed = 0;
  const auto [stop, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || stop != end || parsed < kLowestPriority ||
      parsed > kHighestPriority) {
    return false;
  }
  level = parsed;
  return true;
}

int runJobCommand(const MonitorArguments& arguments, std::ostream& out, std::ostream& err) {
  tessolin::kx_datfile datfile;
  if (!readDatFile(arguments.configPath, datfile, err)) return kExitFailed;
  tessolin::kx_controlfile controlFile;
  std::string reason;
  try {
    controlFile.open(datfile.getKorvexOptions(), false, false);
  } catch (const tessolin::CControlFileError& failure) {
    reason = ": " + failure.cause();
  }
  // Covers both an open that threw, with its cause in reason, and one that returned without
  // opening, where reason stays empty.
  if (!controlFile.isOpen()) {
    err << "korvex-monitor: cannot open the job control file "
        << datfile.getKorvexOptions()->getKorvexControlFile() << reason << "\n";
    return kExitFailed;
  }
  // arguments.jobCommand must hold a value here; it is dereferenced without a check.
  const JobCommandOption& row = rowOf(*arguments.jobCommand);
  int systemError = 0;
  switch (tessolin::applyJobCommand(controlFile, row.command, arguments.job, arguments.priority,
                                    &systemError)) {
    case tessolin::JobCommandOutcome::kRefused:
      err << "korvex-monitor: job " << arguments.job << ": priority " << arguments.priority
          << " refused by the system (" << std::strerror(systemError)
          << "): the search keeps its priority\n";
      return kExitFailed;
    case tessolin::JobCommandOutcome::kApplied:
      out << "Job " << arguments.job << " " << row.told;
      // Only the priority row's words need the level after them; the others are complete as they
      // stand.
      if (row.command == tessolin::JobCommand::kSetPriority) out << " " << arguments.priority;
      out << "\n";
      return kExitOk;
    case tessolin::JobCommandOutcome::kNotRunning:
      err << "korvex-monitor: job " << arguments.job << " is not running\n";
      return kExitFailed;
    // Leaves the switch for the message below, which names the control file searched, so that a
    // wrong configuration can be noticed.
    case tessolin::JobCommandOutcome::kNotFound:
      break;
  }
  err << "korvex-monitor: no job " << arguments.job << " in " << controlFile.getPath() << "\n";
  return kExitFailed;
}

}  // namespace korvex::monitor
