#include "e2e/engine_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process_control.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"

namespace korvex::test {

std::string programPath() {
  const char* path = std::getenv("KORVEX_PROGRAM");
  return path == nullptr ? std::string() : std::string(path);
}

EngineTree::EngineTree(const std::vector<std::string>& extraOptions) {
  for (const char* name : {"cgi", "config", "data", "logs", "bin"}) {
    std::filesystem::create_directories(m_dir / name);
  }
  const std::filesystem::path shipped = testDataDir() / ".." / ".." / "config";
  for (const char* name : {"enzymes", "fragmentation_rules"}) {
    std::filesystem::copy_file(shipped / name, config() / name);
  }
  writeKorvexDat(extraOptions);
  writeControlFile({});
  writeMonitorPid(std::to_string(korvex::platform::currentProcessId()) + "\n");
}

void EngineTree::writeKorvexDat(const std::vector<std::string>& extraOptions) {
  std::vector<std::string> options = {"MonitorPidFile ../bin/monitor.pid",
                                      "ErrorLogFile ../logs/errorlog.txt"};
  options.insert(options.end(), extraOptions.begin(), extraOptions.end());
  writeFile(config() / "korvex.dat",
            "Databases\nend\nPARSE\nend\nWWW\nend\nCluster\nEnabled 0\n"
            "end\nUniGene\nend\nPROCESSORS\nend\nCron\nend\n" +
                dataOptionsSection(data(), options));
}

void EngineTree::writeControlFile(const std::vector<RunningJob>& jobs) {
  ControlFileWriter writer;
  writer.addEmptyRecord();
  int slot = 0;
  for (const RunningJob& job : jobs) {
    tessolin::CONTROL_FILE_JOB& entry = writer.entry(0, 0, slot++);
    fillRunningEntry(entry, job.jobNumber, "MIS", job.percent);
    tessolin::setFieldText(entry.clientAddress, job.clientAddress);
  }
  writer.write(data() / "korvex.control");
}

void EngineTree::writeMonitorPid(const std::string& text) {
  writeFile(bin() / "monitor.pid", text);
}

ChildOutcome EngineTree::run(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment,
                             const std::string& programName) const {
  const std::string program = programPath();
  EXPECT_FALSE(program.empty()) << "KORVEX_PROGRAM is not set";
  return runInChild(cgi(), [&] {
    std::vector<std::string> words = {programName};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::fflush(stdout);
    execve(program.c_str(), argv.data(), envp.data());
    std::_Exit(127);
  });
}

}  // namespace korvex::test
