// What the start-up code needs of the search process object: the part of
// the process frame (standalone, cluster node or cluster master process)
// that the process host and the driver call while a request is prepared,
// run and closed. The process classes implement it; ProcessFactory makes
// the cluster node and master processes that the driver puts in place of
// the standalone one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessolin/io/upload_stream.h"

namespace korvex {

class CExeDriver;
class CGlobalContext;
class CProgressReporterBase;

enum class ProcessKind { kStandalone, kNodeSplitBySequence, kNodeSplitByQuery, kClusterMaster };

class SearchProcess {
 public:
  virtual ~SearchProcess() = default;

  virtual ProcessKind kind() const = 0;
  bool isClusterNode() const {
    return kind() == ProcessKind::kNodeSplitBySequence || kind() == ProcessKind::kNodeSplitByQuery;
  }
  virtual CGlobalContext* context() const = 0;

  // Seconds since 1970.
  virtual void setStartTime(std::int64_t seconds) = 0;
  virtual void setUploadEndTime(std::int64_t seconds) = 0;
  // The hooks into the shared error reporter: start the answer before a
  // message is shown; on a fatal message fail the task and abort the job.
  virtual void installGlobalCallbacks(bool commandLine, bool batch) = 0;
  // A node reads argv[2] .. argv[9] (socket handle first).
  virtual bool parseNodeArguments(const std::vector<std::string>& arguments) = 0;
  virtual std::optional<std::string> getEnvironmentVariable(const char* name) const = 0;
  // A standalone process succeeds at once; a node waits for its master.
  virtual bool receiveJob() = 0;
  // Control-file registration, job number and results file; false after
  // the callee has reported.
  virtual bool initJob(std::uint64_t taskId, const std::string& resultsFile) = 0;
  virtual int jobNumber() const = 0;
  virtual std::string getResultsFileName() const = 0;
  // Standard input with the length from CONTENT_LENGTH.
  virtual std::unique_ptr<tessolin::CBaseUploadStream> getUploadStream(
      tessolin::CBaseUploadStreamEvents* events, bool relaunchedChild) = 0;
  // True for a standalone or master process.
  virtual bool collectsInstruments() const = 0;
  virtual bool requiresSearchData() const = 0;
  virtual void storeFormForNodes() = 0;
  virtual bool checkErrorTolerantSettings() = 0;
  virtual void setSubCluster(int subCluster) = 0;
  virtual int subCluster() const = 0;
  // Modification groups, the check of the search's feature combination and
  // the peak lists parsed into queries.
  virtual bool prepareQueries(CProgressReporterBase& reporter) = 0;
  // The search's threads started before the peak list is parsed, so that
  // the parse and the steps up to the search borrow them and the search
  // then keeps them: one set of threads from the parse to the end rather
  // than a set per step (none where the kind does not know its count yet).
  virtual void startSearchThreadsAhead(CExeDriver& /*driver*/) {}
  // Ends them, before the process forks or hands the search to another
  // program: only the calling thread goes on in a copy.
  virtual void endSearchThreadsAhead() {}
  virtual bool reportsCompletion() const = 0;
  // Marks the job aborted in the control file (a fatal message ends it).
  virtual void abortJob() = 0;
  // The monitor service's test-database runs (modes 2 and 3): the test user
  // names choose the database copy, and no after-search command runs.
  virtual void setMonitorTestRun(bool /*testRun*/) {}
};

class ProcessFactory {
 public:
  virtual ~ProcessFactory() = default;
  // A node process built on the old process's context.
  virtual std::unique_ptr<SearchProcess> makeClusterNode(bool splitByQuery,
                                                         SearchProcess& previous) = 0;
  virtual std::unique_ptr<SearchProcess> makeClusterMaster(SearchProcess& previous) = 0;
};

}  // namespace korvex
