// Outside programs that the engine runs after a search (the ExecAfterSearch
// commands, Percolator's companion program) and for spectral-library
// searches. A CExternalCommand describes one; runCommandThread, the body of a
// kx_thread::CThread made with the command as its data pointer, runs it and
// waits for its end, so that several commands can run at once while the
// launcher watches them.
//
// The command line is split into words without a shell (quotes group words,
// nothing is expanded) and the program is started from those words, so a
// configured or submitted text can never run more than the one program it
// names. Unless keepCgiEnvironment is set, the child's environment lacks the
// variables through which the web server describes the client's request.
//
//   CExternalCommand command;
//   command.commandLine = "/usr/bin/percolator -X \"out file.xml\"";
//   command.running = true;
//   kx_thread::CThread thread(&runCommandThread, &command, -1, true,
//                             kx_thread::CThread::kDefaultStackSize);
//   thread.join();  // then exitCode, errorNumber and errorText
//
// Thread-safety: the runner writes the outcome (exitCode, errorNumber,
// errorText, the times) before it sets finished and then clears running,
// with release ordering; a launcher that polls reads the outcome only after
// it has seen finished set, and one that sees running cleared sees finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "tessolin/process/kx_thread.h"

namespace tessolin {

class CExternalCommand {
 public:
  // The command line as the configuration or the launcher gives it.
  std::string commandLine;
  // When not empty, the program and its arguments exactly as they are run;
  // commandLine is then only the text shown and logged. Lets a launcher fill
  // placeholders into words it split itself.
  std::vector<std::string> arguments;
  // Kept by the launcher; the runner does not read it.
  std::string label;
  // The thread that runs the command; owned by the launcher.
  kx_thread::CThread* thread = nullptr;
  std::time_t startTime = 0;
  std::time_t endTime = 0;
  // Number (1-based) of a command of the same list that must have succeeded
  // first; 0 for none. The launcher's business.
  std::int32_t waitFor = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  bool reported = false;
  std::int32_t pollCount = 0;
  // The program's exit code; -1 when nothing ran or the start failed. A
  // program ended by a signal gives 128 plus the signal number.
  std::int32_t exitCode = -1;
  // -1 for a command line that can't be run, else the system's error number
  // of a failed start (0: started).
  std::int32_t errorNumber = 0;
  std::string errorText;
  // 0..3: when the launcher reports the outcome.
  std::int32_t loggingLevel = 0;
  // True: the child gets the whole environment; false: the CGI variables of
  // cgiEnvironmentPrefixes are left out.
  bool keepCgiEnvironment = false;
  bool nullStdin = false;
  bool nullStdout = false;
  bool nullStderr = false;
  // The running child's process id; 0 otherwise.
  int processId = 0;
  // Above 0: a program still running after this many seconds is stopped,
  // with everything it started, so that no outside program holds its
  // launcher for ever; timedOut then says so (exit code -1).
  std::int32_t timeLimitSeconds = 0;
  bool timedOut = false;
};

// The starts of the environment entries ("NAME=") through which a web server
// describes the client's request; case counts.
const std::vector<std::string_view>& cgiEnvironmentPrefixes();

// The environment for a child: entries of environment in their order, those
// that start with a CGI prefix left out unless keepCgiEnvironment.
std::vector<std::string> childEnvironment(const std::vector<std::string>& environment,
                                          bool keepCgiEnvironment);

// Thread body for a CThread whose data pointer is a CExternalCommand: runs the
// command and returns its exit code.
unsigned runCommandThread(kx_thread::CThread* thread);

}  // namespace tessolin
