/*
 * Hands a search over to a second copy of the program and serves two smaller request steps, the
 * e-mail address check and the advertisement line. For the hand-over, makeRelaunchCommand turns
 * the driver's and process's state into a command, and runRelaunchedSearch starts it, feeds its
 * output to the reporter character by character and returns its exit status. The input file named
 * in the command must exist by the time the copy starts. Failures are reported here as numbered
 * search messages, so callers only look at the returned value.
 */
#include "nph_korvex/driver/search_handover.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/driver/search_process.h"
#include "nph_korvex/params/search_messages.h"
#include "platform/process_spawn.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kRelaunchedMode = 5;
constexpr int kClusterMasterMode = 0x1005;
constexpr int kClusterMode2MasterMode = 0x5005;
constexpr int kFirstScriptRefusal = 371;

void reportNumber(int number, int line, const std::string& argument) {
  const tessolin::ReportArgument arg(argument);
  searchMessageSink().report(number, line, __FILE__,
                             std::span<const tessolin::ReportArgument>(&arg, 1));
}

int cannotSpawn() {
  reportSearchMessage(kCannotSpawnChild, __LINE__, __FILE__);
  return tessolin::CErrorReporter::exitCodeFor(kCannotSpawnChild);
}

// The running program itself, resolved in the parent.
std::string ownExecutable() {
  // The error_code overload keeps a failed lookup from throwing; the link path itself then serves
  // as the program.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("/proc/self/exe") : self.string();
}


std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool holdsForbiddenCharacter(const std::string& address) {
  constexpr std::string_view kForbidden = "\"`;,\\<>()[] ";
  for (const char c : address) {
    // Without the cast, bytes from 128 up would be negative where char is signed and fall under
    // the control-character test; as it stands, 0xE9 is 233 and passes.
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127 || kForbidden.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// The script's exit status; -1 when it could not be run.
int runVerifyScript(const std::string& script, const std::string& address) {
  platform::ChildSetup setup;
  // The script gets the null device as input, so it cannot consume the request data on the
  // parent's standard input.
  setup.input = platform::StreamSource::kNullDevice;
  int pid = -1;
  if (platform::spawnProcess({script, address}, platform::processEnvironment(), setup, pid) != 0) {
    return -1;
  }
  int status = -1;
  if (platform::waitForExit(pid, status) != 0) return -1;
  return status;
}

}  // namespace

RelaunchCommand makeRelaunchCommand(const CExeDriver& driver, const SearchProcess& process,
                                    const std::string& resultsFileName) {
  int mode = kRelaunchedMode;
  // A split asked of a computer that is no master goes to the child as
  // asked: the child, which writes the results file, says it ran alone.
  const int split = process.kind() == ProcessKind::kClusterMaster ? driver.clusterMode()
                                                                   : driver.requestedClusterMode();
  // A split of 0 keeps mode 5, 2 gives 0x5005, and any other value gives 0x1005.
  if (split != 0) mode = split == 2 ? kClusterMode2MasterMode : kClusterMasterMode;
  RelaunchCommand command;
  command.program = ownExecutable();
  command.arguments = {std::string(CExeDriver::kProgramName) + "1", std::to_string(mode),
                       "--jobNumber", std::to_string(process.jobNumber())};
  // A reference into command, so the options appended below are part of what is returned. Task and
  // session are passed on only when set.
  std::vector<std::string>& args = command.arguments;
  if (driver.isResultsFileGiven()) args.insert(args.end(), {"-f", driver.resultsFilePath()});
  if (driver.isCommandLine()) args.emplace_back("-commandline");
  if (driver.isBatch()) args.emplace_back("-batch");
  if (driver.taskId() != 0) args.insert(args.end(), {"--taskID", std::to_string(driver.taskId())});
  if (!driver.getSessionId().empty()) {
    args.insert(args.end(), {"--sessionID", driver.getSessionId()});
  }
  command.inputFile = resultsFileName + ".inp";
  return command;
}

int runRelaunchedSearch(const RelaunchCommand& command, CProgressReporterBase& reporter) {
  platform::ChildSetup setup;
  setup.program = command.program;
  setup.input = platform::StreamSource::kFile;
  setup.inputFile = command.inputFile;
  setup.output = platform::StreamSource::kPipe;
  int pid = -1;
  int fd = -1;
  std::vector<std::string> environment = platform::processEnvironment();
  // The mark goes into this local list only, so the copy sees it while the parent's own
  // environment stays unmarked.
  environment.push_back(std::string(CExeDriver::kRelaunchMark) + "=1");
  if (platform::spawnProcess(command.arguments, environment, setup, pid, fd) != 0) {
    return cannotSpawn();
  }
  bool anything = false;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is retried, while end of
    // output or another error ends the loop.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    anything = true;
    for (ssize_t i = 0; i < count; ++i) reporter.putChar(buffer[i]);
  }
  ::close(fd);
  // Waiting comes after the pipe is drained: a copy blocked on a full pipe would never exit.
  int exitCode = -1;
  if (platform::waitForExit(pid, exitCode) != 0) exitCode = -1;
  // A child that ran and failed has told the log why; its status stands.
  // Only one that never got going is the parent's failure to start it.
  if (!anything && exitCode <= 0) return cannotSpawn();
  return exitCode;
}

bool checkEmailAddress(const std::string& address, const std::string& script) {
  if (::access(script.c_str(), F_OK) != 0) return true;
  if (address.empty()) {
    reportSearchMessage(380, __LINE__, __FILE__);
    return false;
  }
  // Blanks around the address are forgiven, but a blank inside it is refused, since the forbidden
  // set contains the space. The message quotes the address as entered.
  const std::string clean = trimmed(address);
  if (holdsForbiddenCharacter(clean)) {
    reportSearchMessage<std::string>(378, __LINE__, __FILE__, address);
    return false;
  }
  const int status = runVerifyScript(script, clean);
  // Status 1 becomes message 372 and status 8 becomes 379. Any other status, including the -1 of a
  // script that could not be run, lets the address through.
  if (status >= 1 && status <= 8) {
    reportNumber(kFirstScriptRefusal + status, __LINE__, address);
    return false;
  }
  return true;
}

void showAdvertLine(unsigned seed, const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return;
  std::FILE* file = korvex::platform::openFileStream(path.c_str(), "r");
  if (file == nullptr) {
    reportSearchMessage<std::string>(382, __LINE__, __FILE__, path);
    return;
  }
  char line[1024];
  // The first pass only counts lines, so that the draw knows its range; the second reads up to the
  // chosen one.
  int count = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) ++count;
  std::fclose(file);
  if (count == 0) return;
  std::srand(seed);
  // Scaled by RAND_MAX + 1: any other divisor can pick past the last line.
  int pick = static_cast<int>(std::rand() / (RAND_MAX + 1.0) * count);
  // With 3 lines, a draw halfway through the range gives 1.5, cut to index 1, the second line.
  if (pick >= count) pick = count - 1;

  file = korvex::platform::openFileStream(path.c_str(), "r");
  if (file == nullptr) {
    reportSearchMessage<std::string>(382, __LINE__, __FILE__, path);
    return;
  }
  std::string text;
  for (int index = 0; index <= pick; ++index) {
    // The file may have become shorter since it was counted; clearing the text then shows nothing
    // rather than an earlier line.
    if (std::fgets(line, sizeof line, file) == nullptr) {
      text.clear();
      break;
    }
    text = line;
  }
  std::fclose(file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) reportSearchMessage<std::string>(381, __LINE__, __FILE__, text);
}

}  // namespace korvex
