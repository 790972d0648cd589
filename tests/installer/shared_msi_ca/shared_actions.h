// The common action library run by the msi-host program from
// tests/data/installer/shared_msi_ca/actions.session, with sections the
// test adds, and the real processes its process actions work on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace korvex::test {

bool Logged(const ProgramRun& run, const std::string& line);
// The property's value at the end of the run, "<unset>" when it has none.
std::string PropertyOf(const ProgramRun& run, const std::string& name);

class SharedActions : public testing::Test {
 protected:
  // runAs: a command that starts a copy of msi-host (its last word) as
  // another user; msi-host of the build tree when empty.
  ProgramRun Run(const std::vector<std::string>& settingsThenActions, const std::string& sections = "",
                 const std::vector<std::string>& runAs = {});
  TempDir m_dir;
};

// A copy of a system program under a name no other process has, started
// with arguments; ended and reaped when it goes.
class UniqueProgram {
 public:
  UniqueProgram(const std::filesystem::path& folder, const std::string& program,
                const std::vector<std::string>& arguments);
  // Another process of the same copy, under the same name.
  UniqueProgram(const UniqueProgram& same, const std::vector<std::string>& arguments);
  ~UniqueProgram();
  UniqueProgram(const UniqueProgram&) = delete;
  UniqueProgram& operator=(const UniqueProgram&) = delete;

  const std::string& name() const { return m_name; }
  int pid() const { return m_pid; }
  // The exit code (128 + the signal for a signal) once it has ended.
  int reap();
  bool running() const;

 private:
  void start(const std::vector<std::string>& arguments);
  std::filesystem::path m_copy;
  std::string m_name;
  int m_pid = -1;
  bool m_reaped = false;
};

}  // namespace korvex::test
