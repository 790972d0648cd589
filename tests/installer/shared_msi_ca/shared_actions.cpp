/*
 * Runs msi-host on a session file put together for each call, and starts and ends the real
 * processes that its process actions look for. Run() joins the common session text with the test's
 * sections, then passes the file, the settings and the actions in that order. A UniqueProgram
 * copies a system program under a new name, starts it and keeps its pid until reap() has collected
 * the exit code.
 */
#include "installer/shared_msi_ca/shared_actions.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/process_control.h"
#include "platform/process_spawn.h"
#include "support/installer_log.h"
#include "support/test_data.h"

namespace korvex::test {

namespace fs = std::filesystem;

bool Logged(const ProgramRun& run, const std::string& line) { return installerLogHas(run.output, line); }

std::string PropertyOf(const ProgramRun& run, const std::string& name) {
  return installerLogProperty(run.output, name);
}

ProgramRun SharedActions::Run(const std::vector<std::string>& settingsThenActions,
                              const std::string& sections, const std::vector<std::string>& runAs) {
  const fs::path fixture = m_dir / "actions.session";
  writeFile(fixture, readFile(testDataPath("installer/shared_msi_ca/actions.session")) + "\n" + sections);
  std::vector<std::string> command = runAs;
  if (command.empty()) command.push_back(builtProgram("KORVEX_MSI_HOST"));
  command.push_back(fixture.string());
  command.insert(command.end(), settingsThenActions.begin(), settingsThenActions.end());
  // The first word is the program and the rest its arguments, so with runAs it is the switching
  // command that is started.
  return runProgram(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
}

UniqueProgram::UniqueProgram(const fs::path& folder, const std::string& program,
                             const std::vector<std::string>& arguments) {
  // The pid keeps names apart between test programs, the counter within one: the first two copies
  // of sleep in process 123 are sleep-kx123-0 and sleep-kx123-1.
  static std::atomic<int> count{0};
  m_name = fs::path(program).filename().string() + "-kx" + std::to_string(::getpid()) + "-" +
           std::to_string(count++);
  m_copy = folder / m_name;
  fs::copy_file(program, m_copy);
  start(arguments);
}

UniqueProgram::UniqueProgram(const UniqueProgram& same, const std::vector<std::string>& arguments)
    : m_copy(same.m_copy), m_name(same.m_name) {
  start(arguments);
}

void UniqueProgram::start(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {m_copy.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  korvex::platform::ChildSetup setup;
  setup.input = korvex::platform::StreamSource::kNullDevice;
  EXPECT_EQ(korvex::platform::spawnProcess(argv, korvex::platform::processEnvironment(), setup, m_pid), 0);
}

UniqueProgram::~UniqueProgram() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    reap();
  }
}

int UniqueProgram::reap() {
  int exitCode = -1;
  if (m_pid > 0 && korvex::platform::waitForExit(m_pid, exitCode) == 0) m_reaped = true;
  return exitCode;
}

bool UniqueProgram::running() const { return !m_reaped && korvex::platform::isProcessAlive(m_pid); }

}  // namespace korvex::test
