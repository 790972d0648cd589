// The pieces nph-korvex runs with until the subsystems around start-up are
// plugged in: a standalone process that registers no job and reads no
// upload, and neighbours that have no upload, no form and no search. With
// them the program answers the web server or the console, checks its
// command line, configuration, task, session, monitor service and limits,
// and then reports that no mass data arrived (message 26). Replace each as
// its subsystem lands.
//
// installReporterHooks is the process's part of the shared error reporter:
// before a message is shown the answer is started (for a batch run only for
// a fatal message, and then as a "200 OK" page), a quiet reporter holds
// messages back from standard output, and a fatal message fails the task
// record and aborts the job.
#pragma once

#include <memory>

#include "nph_korvex/driver/search_process.h"
#include "nph_korvex/driver/startup_neighbours.h"

namespace korvex {

void installReporterHooks(bool commandLine, bool batch);

class StandaloneStandIn : public SearchProcess {
 public:
  explicit StandaloneStandIn(CGlobalContext* context) : m_context(context) {}

  ProcessKind kind() const override { return ProcessKind::kStandalone; }
  CGlobalContext* context() const override { return m_context; }
  void setStartTime(std::int64_t seconds) override { m_startTime = seconds; }
  void setUploadEndTime(std::int64_t seconds) override { m_uploadEndTime = seconds; }
  void installGlobalCallbacks(bool commandLine, bool batch) override {
    installReporterHooks(commandLine, batch);
  }
  bool parseNodeArguments(const std::vector<std::string>&) override { return true; }
  std::optional<std::string> getEnvironmentVariable(const char* name) const override;
  bool receiveJob() override { return true; }
  bool initJob(std::uint64_t taskId, const std::string& resultsFile) override;
  int jobNumber() const override { return 0; }
  std::string getResultsFileName() const override { return m_resultsFile; }
  std::unique_ptr<tessolin::CBaseUploadStream> getUploadStream(tessolin::CBaseUploadStreamEvents*,
                                                               bool) override {
    return nullptr;
  }
  bool collectsInstruments() const override { return true; }
  bool requiresSearchData() const override { return true; }
  void storeFormForNodes() override {}
  bool checkErrorTolerantSettings() override { return true; }
  void setSubCluster(int subCluster) override { m_subCluster = subCluster; }
  int subCluster() const override { return m_subCluster; }
  bool prepareQueries(CProgressReporterBase&) override { return true; }
  bool reportsCompletion() const override { return true; }
  void abortJob() override {}

 private:
  CGlobalContext* m_context;
  std::int64_t m_startTime = 0;
  std::int64_t m_uploadEndTime = 0;
  std::string m_resultsFile;
  int m_subCluster = 0;
};

class UnwiredNeighbours : public StartupNeighbours {
 public:
  void resetPeaklessQueryCount() override {}
  std::unique_ptr<tessolin::CBaseUploadStreamEvents> makeUploadEvents(CGlobalContext*, bool, bool,
                                                                      const std::string&,
                                                                      const std::string&) override;
  void storeUploadFile(const std::string&, bool, tessolin::CBaseUploadStream*, bool,
                       tessolin::kx_session*) override {}
  bool hasUploadedData() override { return false; }
  std::string uploadFileName() override { return {}; }
  void finishUploadForm(bool) override {}
  bool parseSearchForm(const std::string&) override { return false; }
  bool checkPeakListFormat() override { return false; }
  bool prepareEnzyme() override { return false; }
  bool checkTolerances() override { return false; }
  // The process host's own check.
  bool checkUserRights() override;
  void echoValues() override {}
  bool prepareInstruments() override { return false; }
  bool prepareDatabases() override { return false; }
  bool runSearch(SearchProcess&, CExeDriver&, CProgressReporterBase&, std::uint64_t, int,
                 int) override {
    return false;
  }
  std::string outfileName() override { return {}; }
  void closeOutfile(bool) override {}
  bool shutdownSockets(int) override { return true; }
  // The driver's own services (search_handover.h) for the process host's
  // driver.
  int relaunchSearch(const std::string& resultsFileName, SearchProcess& process,
                     CProgressReporterBase& reporter) override;
  void deleteTemporaryFiles(bool complete, const std::string& resultsFileName) override;
  bool verifyEmailAddress(const std::string& address, SearchProcess& process) override;
  void showAdvert(SearchProcess& process, CProgressReporterBase& reporter) override;
};

}  // namespace korvex
