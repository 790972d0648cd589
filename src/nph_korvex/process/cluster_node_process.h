// CClusterNodeProcess: a search run on a cluster node for one connection
// from the master. The node-side starter hands the connection over on the
// command line; the process receives the job in a command loop
// (receiveJob), searches as a worker process does, answers the master's
// progress polls from the poll loop, and at the end hands over the errors
// it collected and waits for the master's end line. Its two subclasses
// differ in what they receive and send back: a split-by-query node a
// file of queries and a results file, a split-by-sequence node a chunk of
// queries and packed result lists.
//
// Every number a peer sends is checked before it sizes anything: a refused
// command is answered "Error" and no block is read for it, so the stream
// stays in step. The socket is the main thread's alone; search threads only
// report errors, which the queue serialises.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nph_korvex/process/node_error_queue.h"
#include "nph_korvex/process/worker_process.h"
#include "tessolin/cluster/kx_socket.h"

namespace korvex {

// The eleven values of "UPLOADSTART": the search flags the master decided.
struct NodeUploadSettings {
  int job = 0;
  bool multipleCharges = false;
  bool pmfFlags[3] = {false, false, false};
  bool decoy = false;
  bool percolator = false;
  bool secondPass = false;
  bool peakSelection = false;
  int databaseCount = 0;
};

class CClusterNodeProcess : public CWorkerProcess {
 public:
  static constexpr int kLineBufferSize = 1024;
  // Longer blocks are refused before anything is allocated: a form must
  // fit the upload stream that serves it.
  static constexpr std::int32_t kMaxFormLength = tessolin::CBaseUploadStream::kBufferSize;
  static constexpr std::int32_t kMaxInstrumentQueryLength = 255;
  static constexpr std::int32_t kMaxProteinCount = 64 << 20;
  static constexpr int kUploadStartValues = 11;

  CClusterNodeProcess(CProcessBase& previous, ProcessServices services);
  ~CClusterNodeProcess() override;

  // ---- the frame's operations a node replaces ----
  // The command loop; true when the master's job arrived whole.
  bool receiveJob() override;
  // The value of the master's "NAME VALUE" entry for name, matched on the
  // whole name.
  std::optional<std::string> getEnvironmentVariable(const char* name) const override;
  bool reportsCompletion() const override { return false; }
  bool collectsInstruments() const override { return false; }
  bool validatesReadChunk() const override { return false; }
  bool keepsUploadFile() const override { return false; }
  void setSubCluster(int /*subCluster*/) override { setSubClusterNumber(0); }
  void waitForSubCluster(CProgressReporterBase& reporter) override;
  // Ends the job's entries and removes what the session left on this
  // node: a failed session's files are of no use to anyone.
  void abortJob() override;
  void setUpModGroups(const std::vector<int>& groups) override;
  void onMessageReported(int number, int job, int line, const std::string& sourceFile,
                         const std::string& text) override;
  // The master learns of the shortfall from the errors handed over: the
  // message's number with the sentence as its text.
  void noteShortfall(tessolin::SearchShortfall kind, int messageNumber,
                     const std::string& sentence) override;
  void reportSegWarnings(bool, bool) override {}
  void setResultsUrl(CProgressReporterBase&, std::string) override {}
  void resetPassFlags() override {}
  const std::vector<int>* getNodeModGroups() const override;
  int getNumberOfThreads(CExeDriver& driver) override;
  // A node gives a search every processor it may use, whatever the
  // databases' lines say.
  int databaseThreadSetting(int) override { return -1; }
  // Publishes the search's progress for the master's polls (answered by
  // the progress answerer), or, without one running, answers one poll.
  void monitorSearchThreads() override;
  // The poll waits for the master's "GETPROGRESS".
  bool monitorsWithoutWaiting() const override { return false; }
  // argv[2] .. argv[9] into the socket; false when argument 3 is not a
  // connected stream socket.
  bool parseNodeArguments(const std::vector<std::string>& arguments) override;

  // ---- what the subclasses provide ----
  virtual void createNodeResultsFile() = 0;
  // True when the line was the subclass's command (it then set ok and
  // noReply as the answer needs).
  virtual bool receiveUploadData(const std::string& line, int job, bool& jobReceived, bool& ok,
                                 bool& noReply) = 0;
  virtual double getProgress(std::uint64_t& entryTotal, bool& anyRunning,
                             std::uint64_t entryOffset) = 0;

  // ---- for the subclasses and their tests ----
  // The error exchange after the results; false when it broke off.
  bool sendErrors();
  // Waits for "END_OF_KORVEX_SEARCH", then removes the session's files.
  void expectEndOfSearch();
  // While this node works on a search, a thread of its own answers the
  // master's progress polls ("GETPROGRESS") with the figure the main thread
  // last published: no answer waits behind the work between the search
  // threads' rounds (reading the queries, opening a database, writing a
  // chunk's results, preparing a pass), which on a loaded machine takes
  // longer than IPCTimeout. The main thread takes the connection back, at
  // the master's next poll, before any exchange of its own (readLine,
  // sendLine, socket()); the poll the answerer read then is the main
  // thread's next line. A master that stops polling is given up by the
  // answerer after IPCTimeout, as the main thread would.
  void startAnsweringProgress();
  void stopAnsweringProgress();
  // Reads one line; nothing when the read failed.
  std::optional<std::string> readLine();
  // The same for a line the master sends only once every node of the
  // search has come this far: a slower node is waited out, not taken for a
  // lost master.
  std::optional<std::string> readLineAfterOtherNodes();
  bool sendLine(const std::string& text);
  // The acknowledgement, a blank and the values.
  bool sendValues(const std::string& values);
  // Report 218 naming command.
  void reportLostMaster(const std::string& command);
  // The files this node made for the session (none by default).
  virtual void removeSessionFiles() {}

  tessolin::kx_socket& socket() {
    stopAnsweringProgress();
    return m_socket;
  }
  int nodeJobNumber() const { return m_jobNumber; }
  const NodeUploadSettings& uploadSettings() const { return m_upload; }
  const std::vector<std::string>& environment() const { return m_environment; }
  const std::vector<char>& receivedForm() const { return m_form; }
  std::vector<char>& receivedForm() { return m_form; }
  const std::vector<int>& groupIds() const { return m_groupIds; }
  const NodeErrorQueue& errorQueue() const { return m_errors; }
  std::uint64_t inputOffset() const { return m_inputOffset; }
  // The database the current progress answers name.
  int progressDatabase() const { return m_progressDatabase; }
  void setProgressDatabase(int database) { m_progressDatabase = database; }
  bool progressFailed() const { return m_progressFailed; }
  // The score the master sent with the merged error-tolerant protein lists.
  double errorTolerantThreshold() const { return m_errorTolerantThreshold; }
  void setErrorTolerantThreshold(double score) { m_errorTolerantThreshold = score; }

 protected:
  // An "ETPROTEINLISTSIZE" line and its block of protein numbers, merged
  // into the database's protein set. A database outside the search or a
  // count beyond kMaxProteinCount is refused (ok false, no block). False
  // when the line's values could not be read.
  bool receiveProteinSet(const std::string& line, double& score, bool& ok, bool& noReply);

  std::string m_chunkFileName;
  // Entries of the databases searched before the current one.
  std::uint64_t m_progressOffset = 0;

 private:
  struct CommandOutcome {
    bool ok = true;
    bool noReply = false;
  };

  void handleJobNumber(const std::string& line, CommandOutcome& outcome);
  void handleEnvironment(const std::string& line, CommandOutcome& outcome);
  void handleUpload(const std::string& line, CommandOutcome& outcome);
  void handleUploadStart(const std::string& line, CommandOutcome& outcome);
  void handleUploadForm(const std::string& line, CommandOutcome& outcome);
  void handleInstrumentQuery(const std::string& line, CommandOutcome& outcome);
  void handleProteinList(const std::string& line, CommandOutcome& outcome);
  void handleGroupIds(const std::string& line, CommandOutcome& outcome);
  // Message 226 for a refused upload command.
  void refuseUploadCommand(const std::string& line, CommandOutcome& outcome);
  // Message 234 for a block that did not arrive.
  void reportBlockFailed();

  // The progress answerer's loop.
  void answerProgress();

  tessolin::kx_socket m_socket;
  std::atomic<bool> m_waitingForOtherNodes{false};
  std::thread m_answerer;
  std::atomic<bool> m_handOver{false};
  std::atomic<bool> m_answererFailed{false};
  // The line the answerer read last, when it was not answered: the main
  // thread's next line.
  std::optional<std::string> m_answererLine;
  std::atomic<int> m_publishedDatabase{0};
  std::atomic<double> m_publishedProgress{0.0};
  int m_jobNumber = 0;
  std::int32_t m_relaunchFlag = 0;
  std::uint64_t m_inputOffset = 0;
  std::vector<int> m_groupIds;
  NodeErrorQueue m_errors;
  std::vector<std::string> m_environment;
  std::vector<char> m_form;
  NodeUploadSettings m_upload;
  int m_phase = 1;
  bool m_done = false;
  bool m_jobReceived = false;
  int m_progressDatabase = 0;
  bool m_progressFailed = false;
  double m_errorTolerantThreshold = 0.0;
};

}  // namespace korvex
