/*
 * Runs work in a child process, collects its output from a pipe until the stream ends, and only
 * then waits for its status. runProgram hands popen a quoted command line, while runForked forks
 * the test itself and calls body in the child. exitCode keeps its -1 unless the wait reports a
 * normal exit.
 */
#include "support/program_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace korvex::test {

namespace {

// Single quotes keep every byte but a single quote, which closes, escapes
// and reopens.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  // For example, it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = shellQuoted(program);
  for (const auto& argument : arguments) command += " " + shellQuoted(argument);
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, got);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

ProgramRun runForked(const std::function<int(std::ostream& said)>& body) {
  ProgramRun run;
  int ends[2];
  if (::pipe(ends) != 0) return run;
  // Empties the stdio buffers first, so the child inherits no pending text it could write a second
  // time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::ostringstream said;
    const int code = body(said);
    const std::string text = said.str();
    if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::_Exit(125);
    }
    // _Exit skips the exit handlers and static destructors the child inherited from the test.
    std::_Exit(code);
  }
  ::close(ends[1]);
  // Reading ends only once no write end is open, so the parent had to close its own first.
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  ::close(ends[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace korvex::test
