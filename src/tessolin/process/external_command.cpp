#include "tessolin/process/external_command.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include "kxparser/common/kx_commandline.h"
#include "platform/process_spawn.h"

namespace tessolin {
namespace {

// HTTP_PROXY comes from a client's "Proxy:" header and would send a child's
// own web requests through the client's proxy.
constexpr std::array<std::string_view, 35> kCgiEnvironmentPrefixes = {
    "CONTENT_LENGTH=",
    "CONTENT_TYPE=",
    "DOCUMENT_ROOT=",
    "GATEWAY_INTERFACE=",
    "PATH_INFO=",
    "PATH_TRANSLATED=",
    "QUERY_STRING=",
    "REMOTE_ADDR=",
    "REMOTE_HOST=",
    "REMOTE_IDENT=",
    "REMOTE_USER=",
    "REQUEST_METHOD=",
    "SCRIPT_NAME=",
    "SERVER_NAME=",
    "SERVER_PORT=",
    "SERVER_PROTOCOL=",
    "SERVER_SOFTWARE=",
    "HTTP_ACCEPT=",
    "HTTP_ACCEPT_CHARSET=",
    "HTTP_ACCEPT_ENCODING=",
    "HTTP_ACCEPT_LANGUAGE=",
    "HTTP_CONNECTION=",
    "HTTP_CONTENT_LENGTH=",
    "HTTP_CONTENT_TYPE=",
    "HTTP_COOKIE=",
    "HTTP_DNT=",
    "HTTP_HOST=",
    "HTTP_PROXY=",
    "HTTP_REFERER=",
    "HTTP_USER_AGENT=",
    "HTTPS=",
    "HTTPS_KEYSIZE=",
    "HTTPS_SECRETKEYSIZE=",
    "HTTPS_SERVER_ISSUER=",
    "HTTPS_SERVER_SUBJECT=",
};

// Why a command line could not be split, by splitCommandLine's code.
const char* splitFailureText(int code) {
  switch (code) {
    case kx_parserutils::kSplitUnclosedQuote:
      return "Cannot parse command-line string (unbalanced quotes)";
    case kx_parserutils::kSplitMisplacedQuote:
      return "Cannot parse command-line string (quote not preceded or followed by whitespace)";
    case kx_parserutils::kSplitLineBreakInWord:
      return "Cannot parse command-line string (invalid character)";
    default:
      return "Cannot parse command-line string (unknown error)";
  }
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string startFailureText(int error) {
  constexpr std::size_t kMaxSystemText = 1024;
  std::string text = "CreateProcess failed (" + hex(static_cast<unsigned>(error)) + "): ";
  if (std::optional<std::string> system = korvex::platform::systemMessageText(error)) {
    if (system->size() > kMaxSystemText) system->resize(kMaxSystemText);
    return text + *system;
  }
  // What the system's own formatting reports for a number it does not know.
  constexpr unsigned kUnknownErrorNumber = 22;  // EINVAL
  return text + "cannot format error message (" + hex(kUnknownErrorNumber) + ")";
}

korvex::platform::StreamSource nullOr(bool toNull) {
  return toNull ? korvex::platform::StreamSource::kNullDevice
                : korvex::platform::StreamSource::kInherit;
}

// How long a program past its time limit has to end on SIGTERM before its
// whole session is killed.
constexpr unsigned kStopGraceMilliseconds = 2000;

// Waits for the started program within the command's time limit; a program
// still running then is stopped with its process group. Returns 0 with the
// exit code, or the errno value (ETIMEDOUT for a program stopped).
int waitForProgram(CExternalCommand& command, int pid, int& exitCode) {
  if (command.timeLimitSeconds <= 0) return korvex::platform::waitForExit(pid, exitCode);
  const auto milliseconds = std::min<std::int64_t>(std::int64_t{command.timeLimitSeconds} * 1000,
                                                   std::numeric_limits<unsigned>::max());
  const int error =
      korvex::platform::waitForExitWithin(pid, static_cast<unsigned>(milliseconds), exitCode);
  if (error != ETIMEDOUT) return error;
  korvex::platform::stopProcessGroup(pid, kStopGraceMilliseconds);
  command.timedOut = true;
  command.errorText =
      "did not end within " + std::to_string(command.timeLimitSeconds) + " s and was stopped";
  return error;
}

void finish(CExternalCommand& command) {
  command.processId = 0;
  command.endTime = std::time(nullptr);
  // Finished before no longer running: a watcher that sees the command
  // stopped must also see it finished, or it would take it for one never
  // started and start it again.
  command.finished.store(true, std::memory_order_release);
  command.running.store(false, std::memory_order_release);
}

}  // namespace

const std::vector<std::string_view>& cgiEnvironmentPrefixes() {
  static const std::vector<std::string_view> prefixes(kCgiEnvironmentPrefixes.begin(),
                                                      kCgiEnvironmentPrefixes.end());
  return prefixes;
}

std::vector<std::string> childEnvironment(const std::vector<std::string>& environment,
                                          bool keepCgiEnvironment) {
  std::vector<std::string> kept;
  kept.reserve(environment.size());
  for (const std::string& entry : environment) {
    bool cgi = false;
    if (!keepCgiEnvironment) {
      for (const std::string_view prefix : kCgiEnvironmentPrefixes) {
        if (entry.starts_with(prefix)) {
          cgi = true;
          break;
        }
      }
    }
    if (!cgi) kept.push_back(entry);
  }
  return kept;
}

unsigned runCommandThread(kx_thread::CThread* thread) {
  auto& command = *static_cast<CExternalCommand*>(thread->data());
  thread->bindToProcessor();

  std::vector<std::string> words = command.arguments;
  const int split = words.empty() ? kx_parserutils::splitCommandLine(command.commandLine, words)
                                  : kx_parserutils::kSplitOk;
  bool runnable = !words.empty();
  if (split != kx_parserutils::kSplitOk) {
    command.errorNumber = -1;
    command.errorText = splitFailureText(split);
    runnable = false;
  } else if (runnable && words.front().empty()) {
    command.errorNumber = -1;
    command.errorText = "Cannot execute command: command name is empty";
    runnable = false;
  }

  command.exitCode = -1;
  command.startTime = std::time(nullptr);
  if (runnable) {
    korvex::platform::ChildSetup setup;
    setup.input = nullOr(command.nullStdin);
    setup.output = nullOr(command.nullStdout);
    setup.error = nullOr(command.nullStderr);
    setup.detach = true;
    const std::vector<std::string> environment =
        childEnvironment(korvex::platform::processEnvironment(), command.keepCgiEnvironment);
    int pid = 0;
    const int error = korvex::platform::spawnProcess(words, environment, setup, pid);
    if (error == 0) {
      command.processId = pid;
      int exitCode = -1;
      if (waitForProgram(command, pid, exitCode) == 0) command.exitCode = exitCode;
    } else {
      command.errorNumber = error;
      command.errorText = startFailureText(error);
    }
  }
  finish(command);
  return static_cast<unsigned>(command.exitCode);
}

}  // namespace tessolin
