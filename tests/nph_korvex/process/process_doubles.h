// Test doubles for the process services: job-control entries held in memory,
// a process whose sleep, exit, clock and priority are recorded instead of
// carried out, and search-thread states set by the test.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "nph_korvex/process/job_control.h"
#include "nph_korvex/process/process_base.h"

namespace korvex::test {

class FakeJobControl : public JobControl {
 public:
  int jobNumber() const override { return 77; }
  int jobControl() const override { return word.load(); }
  void setJobControl(int command) override {
    word.store(command);
    ++controlWrites;
  }
  int jobPriority() const override { return priority.load(); }
  void checkEntriesOwned() override { ++ownedChecks; }

  std::atomic<int> word{0};
  std::atomic<int> priority{0};
  int controlWrites = 0;
  int ownedChecks = 0;
};

// What exitProcess would have ended the program with.
struct ExitRequested {
  int code;
};

class FakeThreadStatuses : public SearchThreadStatuses {
 public:
  bool hasSearchContexts() const override { return !statuses.empty(); }
  int threadCount() const override { return static_cast<int>(statuses.size()); }
  int firstContextStatus(int thread) const override { return statuses[thread]; }
  std::vector<int> statuses;
};

class TestProcess : public CProcessBase {
 public:
  explicit TestProcess(FakeJobControl& control,
                       const tessolin::kx_korvexoptions& options = defaultOptions())
      : CProcessBase(nullptr, services(&control, &options)) {}
  // With the process's own job manager and control file.
  explicit TestProcess(const tessolin::kx_korvexoptions& options)
      : CProcessBase(nullptr, services(nullptr, &options)) {}

  ProcessKind kind() const override { return ProcessKind::kStandalone; }
  int getNumberOfThreads(CExeDriver&) override { return 1; }
  bool iterateDatabasesForChunk(CExeDriver&, CProgressReporterBase&, bool, bool) override {
    return true;
  }
  bool finaliseChunk() override { return true; }

  // Takes over source's owned parts.
  TestProcess(CProcessBase& source, const tessolin::kx_korvexoptions& options)
      : CProcessBase(source, services(nullptr, &options)) {}

  using CProcessBase::setSubClusterNumber;

  void abortJob() override {
    events.push_back("abort");
    if (printMessages) std::printf("abortJob\n");
  }
  void pauseJob() override { events.push_back("pause"); }
  void resumeJob() override { events.push_back("resume"); }
  void onMessageReported(int number, int, int, const std::string&, const std::string&) override {
    events.push_back("message " + std::to_string(number));
    // A child about to end shows the message in its output.
    if (printMessages) std::printf("message %d\n", number);
  }

  static const tessolin::kx_korvexoptions& defaultOptions() {
    static const tessolin::kx_korvexoptions options;
    return options;
  }

  // Called with the number of sleeps made so far, after each sleep.
  std::function<void(int sleeps)> onSleep;
  std::vector<int> sleeps;
  std::vector<int> appliedPriorities;
  bool refusePriority = false;
  std::int64_t clock = 1000;
  std::vector<std::string> events;
  bool realExit = false;
  bool printMessages = false;

 private:
  ProcessServices services(JobControl* control, const tessolin::kx_korvexoptions* options) {
    ProcessServices s;
    s.jobControl = control;
    s.options = options;
    s.sleepMs = [this](int milliseconds) {
      sleeps.push_back(milliseconds);
      if (onSleep) onSleep(static_cast<int>(sleeps.size()));
    };
    // With realExit the lambda returns and the process ends as in a real run.
    s.exit = [this](int code) {
      if (!realExit) throw ExitRequested{code};
    };
    s.applyPriority = [this](int level) {
      appliedPriorities.push_back(level);
      return !refusePriority;
    };
    s.now = [this] { return clock; };
    return s;
  }
};

}  // namespace korvex::test
