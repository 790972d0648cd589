// Test doubles for the start-up code: a process, the neighbouring subsystems
// and a driver that record each call in one shared journal, so that a test
// sees the order of the steps and can make any one of them fail; and a
// message sink that keeps message numbers instead of ending the process.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/driver/search_process.h"
#include "nph_korvex/driver/startup_neighbours.h"

namespace korvex::test {

// Every call, by name, in order; a name in failing makes that call fail.
struct Journal {
  std::vector<std::string> calls;
  std::set<std::string> failing;
  // The name is recorded before the result is decided, so a call that is made to fail still
  // appears in calls. A name in failing fails each time it is called, not just once.
  bool step(const std::string& name) {
    calls.push_back(name);
    return failing.count(name) == 0;
  }
};

// Installs itself on construction and puts the previous sink back on destruction. Nested sinks
// must therefore end in reverse order, or a sink that is already gone could be installed again.
class RecordingSink : public SearchMessageSink {
 public:
  RecordingSink() { m_previous = setSearchMessageSink(this); }
  ~RecordingSink() override { setSearchMessageSink(m_previous); }
  // Returns to the caller, so the code under test runs on after an error, and several numbers can
  // be gathered in one test.
  void report(int number, int, const char*, std::span<const tessolin::ReportArgument>) override {
    numbers.push_back(number);
  }
  std::vector<int> numbers;

 private:
  SearchMessageSink* m_previous = nullptr;
};

// The journal is held by reference and must outlive the process.
class RecordingProcess : public SearchProcess {
 public:
  RecordingProcess(Journal& journal, ProcessKind kind = ProcessKind::kStandalone)
      : m_journal(journal), m_kind(kind) {}
  ProcessKind kind() const override { return m_kind; }
  // Code that is given this process gets no context to work with.
  CGlobalContext* context() const override { return nullptr; }
  // Methods that return nothing drop the answer of step, so naming them in failing has no effect.
  void setStartTime(std::int64_t) override { m_journal.step("setStartTime"); }
  void setUploadEndTime(std::int64_t) override { m_journal.step("setUploadEndTime"); }
  // Not journalled, like abortJob below: a test that compares the calls does not see it.
  void installGlobalCallbacks(bool, bool) override {}
  // The arguments are kept even when they are refused, so a test can check what was passed in
  // either case.
  bool parseNodeArguments(const std::vector<std::string>& arguments) override {
    nodeArguments = arguments;
    return !refuseNodeArguments;
  }
  // Set while a test makes a node whose arguments name no connection.
  static inline bool refuseNodeArguments = false;
  // Variables appear unset here, whatever the real environment holds.
  std::optional<std::string> getEnvironmentVariable(const char*) const override {
    return std::nullopt;
  }
  bool receiveJob() override { return m_journal.step("receiveJob"); }
  bool initJob(std::uint64_t, const std::string&) override { return m_journal.step("initJob"); }
  // Fixed, so the hand-over tests can expect "--jobNumber 42" word for word.
  int jobNumber() const override { return 42; }
  // The neighbours double returns this same name for the upload and the output file; the three
  // should change together.
  std::string getResultsFileName() const override { return "F000042.dat"; }
  std::unique_ptr<tessolin::CBaseUploadStream> getUploadStream(tessolin::CBaseUploadStreamEvents*,
                                                               bool) override {
    return nullptr;
  }
  bool collectsInstruments() const override { return true; }
  bool requiresSearchData() const override { return true; }
  void storeFormForNodes() override { m_journal.step("storeFormForNodes"); }
  bool checkErrorTolerantSettings() override {
    return m_journal.step("checkErrorTolerantSettings");
  }
  // Records the call and keeps the value, which subCluster then hands back.
  void setSubCluster(int value) override {
    m_journal.step("setSubCluster");
    subClusterValue = value;
  }
  int subCluster() const override { return subClusterValue; }
  bool prepareQueries(CProgressReporterBase&) override { return m_journal.step("prepareQueries"); }
  bool reportsCompletion() const override { return true; }
  void abortJob() override {}

  std::vector<std::string> nodeArguments;
  int subClusterValue = 0;

 private:
  Journal& m_journal;
  ProcessKind m_kind;
};

// Stands in for the subsystems that the start-up code calls. Steps that return bool succeed unless
// their name is in the journal's failing set, so one name is enough to stop the start-up at a
// chosen step.
class RecordingNeighbours : public StartupNeighbours {
 public:
  explicit RecordingNeighbours(Journal& journal) : m_journal(journal) {}
  void removeSearchFilesOnFatalExit(bool) override {}
  void resetPeaklessQueryCount() override { m_journal.step("resetPeaklessQueryCount"); }
  std::unique_ptr<tessolin::CBaseUploadStreamEvents> makeUploadEvents(CGlobalContext*, bool, bool,
                                                                      const std::string&,
                                                                      const std::string&) override {
    // No event handler is made, and the call leaves no entry in the journal.
    return nullptr;
  }
  void storeUploadFile(const std::string&, bool, tessolin::CBaseUploadStream*, bool,
                       tessolin::kx_session*) override {
    m_journal.step("storeUploadFile");
  }
  bool hasUploadedData() override { return m_journal.step("hasUploadedData"); }
  std::string uploadFileName() override { return "F000042.dat"; }
  // The flag picks the recorded name, so a test can tell a finished form from a reset one.
  // closeOutfile and deleteTemporaryFiles below record their flag in the same way.
  void finishUploadForm(bool finished) override {
    m_journal.step(finished ? "finishUploadForm" : "resetUploadForm");
  }
  bool parseSearchForm(const std::string& version) override {
    // Kept so that a test can check which version the caller asked for.
    expectedFormVersion = version;
    return m_journal.step("parseSearchForm");
  }
  bool checkPeakListFormat() override { return m_journal.step("checkPeakListFormat"); }
  bool prepareEnzyme() override { return m_journal.step("prepareEnzyme"); }
  bool checkTolerances() override { return m_journal.step("checkTolerances"); }
  bool checkUserRights() override { return m_journal.step("checkUserRights"); }
  void echoValues() override { m_journal.step("echoValues"); }
  bool prepareInstruments() override { return m_journal.step("prepareInstruments"); }
  bool prepareDatabases() override { return m_journal.step("prepareDatabases"); }
  bool runSearch(SearchProcess&, CExeDriver&, CProgressReporterBase&, std::uint64_t, int,
                 int) override {
    return m_journal.step("runSearch");
  }
  std::string outfileName() override { return "F000042.dat"; }
  void closeOutfile(bool finished) override {
    m_journal.step(finished ? "closeOutfileFinished" : "closeOutfile");
  }
  bool shutdownSockets(int) override { return m_journal.step("shutdownSockets"); }
  // The result is childExitStatus, whatever failing holds. To play a child that failed, a test
  // sets that field instead.
  int relaunchSearch(const std::string&, SearchProcess&, CProgressReporterBase&) override {
    m_journal.step("relaunchSearch");
    return childExitStatus;
  }
  void deleteTemporaryFiles(bool complete, const std::string&) override {
    m_journal.step(complete ? "deleteTemporaryFilesComplete" : "deleteTemporaryFiles");
  }
  bool verifyEmailAddress(const std::string&, SearchProcess&) override {
    return m_journal.step("verifyEmailAddress");
  }
  void showAdvert(SearchProcess&, CProgressReporterBase&) override { m_journal.step("showAdvert"); }

  std::string expectedFormVersion;
  int childExitStatus = 0;

 private:
  Journal& m_journal;
};

// A driver whose command line, configuration and services steps only
// record; its exit records the code instead of ending the test.
class RecordingDriver : public CExeDriver {
 public:
  // The default vector is a plain command line with mode 1. The base class receives it, although
  // parseCommandLine below reads none of it.
  RecordingDriver(Journal& journal, std::vector<const char*> argv = {"nph-korvex", "1"})
      : CExeDriver(static_cast<int>(argv.size()), argv.data()), m_journal(journal) {
    // The function returns instead of ending the process, so the code after an exit call still
    // runs. It captures this, so the driver must not be moved or copied.
    setExitFunction([this](int code) { exitCodes.push_back(code); });
  }
  // Leaves the process and the reporter as the test passed them in; configure below does the same
  // with its four pointers.
  bool parseCommandLine(std::unique_ptr<SearchProcess>&,
                        std::unique_ptr<CProgressReporterBase>&) override {
    return m_journal.step("parseCommandLine");
  }
  bool configure(std::unique_ptr<SearchProcess>&, std::unique_ptr<CProgressReporterBase>&,
                 std::unique_ptr<tessolin::kx_session>&,
                 std::unique_ptr<tessolin::kx_uniquetask>&) override {
    return m_journal.step("configure");
  }
  bool start(SearchProcess&) override { return m_journal.step("start"); }
  bool releaseUploadStream() override { return m_journal.step("releaseUploadStream"); }

  // The codes in the order of the exit calls. An empty list means that the exit function was not
  // called.
  std::vector<int> exitCodes;

 private:
  Journal& m_journal;
};

}  // namespace korvex::test
