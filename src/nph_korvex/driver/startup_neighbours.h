// What the start-up code calls in the subsystems around it: the upload
// reader, the search form and its checks, the user rights check, the search
// run, the results writer, the hand-over to a relaunched copy, the clean-up
// of temporary files, the e-mail check and the advertisement. The process host and the driver reach
// each through one member of StartupNeighbours, so that the order of the start-up steps can be
// shown with a recording double and each subsystem plugged in when it lands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tessolin/io/upload_stream.h"

namespace tessolin {
class kx_session;
}  // namespace tessolin

namespace korvex {

class CExeDriver;
class CGlobalContext;
class CProgressReporterBase;
class SearchProcess;

class StartupNeighbours {
 public:
  virtual ~StartupNeighbours() = default;

  // From now on a fatal message or a termination signal removes what the
  // search has written so far (nothing before it names its results file).
  // Made before the results file, so that no moment after it goes
  // without.
  virtual void removeSearchFilesOnFatalExit(bool resultsFileGiven) = 0;

  // ---- upload ----
  // The query holder's count of queries without peaks back to 0 (atomic).
  virtual void resetPeaklessQueryCount() = 0;
  virtual std::unique_ptr<tessolin::CBaseUploadStreamEvents> makeUploadEvents(
      CGlobalContext* context, bool monitorTest, bool resultsFileGiven,
      const std::string& interFileBasePath, const std::string& lastQueryAscFile) = 0;
  // Reads the whole request body (the stream is lent).
  virtual void storeUploadFile(const std::string& baseName, bool collectInstruments,
                               tessolin::CBaseUploadStream* stream, bool requireSearchData,
                               tessolin::kx_session* session) = 0;
  virtual bool hasUploadedData() = 0;
  // The upload form's file name; finished marks it done, reset closes its
  // files.
  virtual std::string uploadFileName() = 0;
  virtual void finishUploadForm(bool finished) = 0;

  // ---- search form and checks ----
  // The multipart fields into the form, then every field checked into the
  // search parameters.
  virtual bool parseSearchForm(const std::string& expectedFormVersion) = 0;
  virtual bool checkPeakListFormat() = 0;
  virtual bool prepareEnzyme() = 0;
  virtual bool checkTolerances() = 0;
  virtual bool checkUserRights() = 0;
  virtual void echoValues() = 0;
  virtual bool prepareInstruments() = 0;
  virtual bool prepareDatabases() = 0;

  // ---- search and results ----
  virtual bool runSearch(SearchProcess& process, CExeDriver& driver,
                         CProgressReporterBase& reporter, std::uint64_t taskId,
                         int maxExecutionSeconds, int highestPriority) = 0;
  // The results writer's file name; finished marks it done before closing.
  virtual std::string outfileName() = 0;
  virtual void closeOutfile(bool finished) = 0;
  // Ends socket use when it was started; false on failure.
  virtual bool shutdownSockets(int jobNumber) = 0;

  // ---- hand-over, clean-up and request checks ----
  // Runs the search in a relaunched copy, copying its output to reporter;
  // returns the child's exit status.
  virtual int relaunchSearch(const std::string& resultsFileName, SearchProcess& process,
                             CProgressReporterBase& reporter) = 0;
  virtual void deleteTemporaryFiles(bool complete, const std::string& resultsFileName) = 0;
  virtual bool verifyEmailAddress(const std::string& address, SearchProcess& process) = 0;
  virtual void showAdvert(SearchProcess& process, CProgressReporterBase& reporter) = 0;
};

}  // namespace korvex
