// EngineNeighbours: the StartupNeighbours of the running program. Each
// start-up step the process host and the driver take goes to the unit that
// does it: the upload form and its stream events, the form parser and the
// checks of the search parameters, the user rights check, the results
// writer, the hand-over to a relaunched copy, the clean-up of temporary
// files, the e-mail check and the advertisement.
//
// The search run itself is reached through a function that main sets, so
// that this unit does not depend on the run loop; without one, runSearch
// throws NotBuiltError.
//
// Before the form is checked the search parameters get their neighbours:
// the installation's taxonomy files, the ion-series tables of the
// instruments and the query holder's counts.
//
// Main thread only, as the start-up it serves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nph_korvex/driver/startup_neighbours.h"

namespace korvex {

class CSearchParameters;

// Fills the hooks of the search parameters that the start-up checks and
// the search reach: the taxonomy files of this installation (messages for
// job), the instruments' ion-series tables and the query holder's counts.
void useEngineSearchNeighbours(CSearchParameters& parameters, int job);

class EngineNeighbours : public StartupNeighbours {
 public:
  using SearchRun = std::function<bool(SearchProcess& process, CExeDriver& driver,
                                       CProgressReporterBase& reporter, std::uint64_t taskId,
                                       int maxExecutionSeconds, int highestPriority)>;

  explicit EngineNeighbours(CGlobalContext* context) : m_context(context) {}

  // The whole search run (passes, chunks, output, commands afterwards).
  void setSearchRun(SearchRun run) { m_searchRun = std::move(run); }

  void removeSearchFilesOnFatalExit(bool resultsFileGiven) override;
  void resetPeaklessQueryCount() override;
  std::unique_ptr<tessolin::CBaseUploadStreamEvents> makeUploadEvents(
      CGlobalContext* context, bool monitorTest, bool resultsFileGiven,
      const std::string& interFileBasePath, const std::string& lastQueryAscFile) override;
  void storeUploadFile(const std::string& baseName, bool collectInstruments,
                       tessolin::CBaseUploadStream* stream, bool requireSearchData,
                       tessolin::kx_session* session) override;
  // The process's own answer (a cluster node knows its input otherwise).
  bool hasUploadedData() override;
  std::string uploadFileName() override;
  void finishUploadForm(bool finished) override;

  bool parseSearchForm(const std::string& expectedFormVersion) override;
  bool checkPeakListFormat() override;
  bool prepareEnzyme() override;
  bool checkTolerances() override;
  bool checkUserRights() override;
  void echoValues() override;
  bool prepareInstruments() override;
  bool prepareDatabases() override;

  bool runSearch(SearchProcess& process, CExeDriver& driver, CProgressReporterBase& reporter,
                 std::uint64_t taskId, int maxExecutionSeconds, int highestPriority) override;
  std::string outfileName() override;
  // The results writer marks a file finished itself, when its last chunk
  // is written: only such a file gets its completion marker, whatever the
  // caller says.
  void closeOutfile(bool finished) override;
  bool shutdownSockets(int jobNumber) override;

  int relaunchSearch(const std::string& resultsFileName, SearchProcess& process,
                     CProgressReporterBase& reporter) override;
  void deleteTemporaryFiles(bool complete, const std::string& resultsFileName) override;
  bool verifyEmailAddress(const std::string& address, SearchProcess& process) override;
  void showAdvert(SearchProcess& process, CProgressReporterBase& reporter) override;

 private:
  CGlobalContext* m_context;
  SearchRun m_searchRun;
};

// Chains onto the error reporter's fatal exit, after the callback set
// before, the removal of the results and temporary files of resultsFile()
// as for an unfinished search (a search whose upload form was closed as
// finished keeps its results): a fatal message ends the program at once,
// without the clean-up an ordinary end runs, and must not leave an empty
// results file behind. resultsFileGiven: the name came from "-f".
void removeSearchFilesOnFatalExit(std::function<std::string()> resultsFile, bool resultsFileGiven);

}  // namespace korvex
