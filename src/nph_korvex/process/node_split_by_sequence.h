// CClusterNodeSplitBySequenceProcess: a cluster node that searches every
// query of one chunk, received as a block, against its share of the
// database entries, and hands its result lists back packed. It writes no
// results file; the chunk file lives from "UPLOADDATA" until the chunk is
// searched.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "nph_korvex/process/cluster_node_process.h"
#include "nph_korvex/results/result_packing.h"
#include "nph_korvex/results/stored_tag_match.h"
#include "tessolin/seqdb/control_file_writer.h"

namespace korvex {

class CClusterNodeSplitBySequenceProcess : public CClusterNodeProcess {
 public:
  // A chunk block longer than this is refused before anything is allocated.
  static constexpr std::int32_t kMaxChunkLength = 1 << 30;

  // The service thread's poll of the job's control word.
  static constexpr int kServicePollMs = 50;

  CClusterNodeSplitBySequenceProcess(CProcessBase& previous, ProcessServices services);
  ~CClusterNodeSplitBySequenceProcess() override;

  ProcessKind kind() const override { return ProcessKind::kNodeSplitBySequence; }
  std::string getResultsFileName() const override { return {}; }
  // The form received by "UPLOADFORM", served from memory.
  std::unique_ptr<tessolin::CBaseUploadStream> getUploadStream(
      tessolin::CBaseUploadStreamEvents* events, bool noCopy) override;
  bool hasUploadedData() override { return !m_chunkFileName.empty(); }
  // The form carries the settings only: the queries came as the chunk.
  bool requiresSearchData() const override { return false; }
  std::string getChunkFileName() override { return m_chunkFileName; }
  // The received chunk of queries, which a failed search leaves unread.
  void removeSessionFiles() override;
  // The chunk already holds query lines.
  void parseUploadFile(CProgressReporterBase&) override {}
  // The one pass reads the chunk and registers the job, also when it is
  // the error-tolerant pass.
  std::unique_ptr<PassLoopSteps> makePassSteps(CExeDriver& driver, CProgressReporterBase& reporter,
                                               int priorityCap) override;
  // The main thread's poll asks nothing: the node service thread
  // (startNodeService) acts on kill, pause and priority, and a kill ends
  // the node with 426 there. The search threads' mode would throw their
  // stop on the main thread, which nothing catches.
  static constexpr int kServiceThreadPolls = -3;
  int getAsyncPollMode() const override { return kServiceThreadPolls; }
  void createResultsFile(std::uint64_t taskId, const std::string& name) override;
  void openOutputFile() override {}
  // The node's one chunk is the last.
  void markLastChunk(CExeDriver&) override { m_moreChunksFollow = false; }
  // The pass's error-tolerant mode as the command line's search has it in
  // that pass; no library check, and the pass count stays as the master
  // set it.
  bool choosePasses(bool errorTolerant, bool entryListGiven, bool& automatic,
                    bool& manual) override;
  // Polls the job's control word every kServicePollMs while the chunk is
  // searched, so that a kill, pause or priority written by the node-side
  // starter reaches the search even while the main thread waits on the
  // master.
  void startNodeService() override;
  int afterDatabases() override;
  bool mergesResultsLocally() const override { return false; }
  // The results exchange, the errors and the master's end line.
  bool finaliseChunk() override;
  // The counts, packed lists and library commands (NodeResultsSender).
  bool sendResults();
  void prepareDatabaseThreads(CExeDriver& driver) override;
  bool takeThreadResults() override;
  // False for a library whose share in this node's control file is empty.
  bool holdsLibrary(int database) const override;
  void createNodeResultsFile() override {}
  bool receiveUploadData(const std::string& line, int job, bool& jobReceived, bool& ok,
                         bool& noReply) override;
  double getProgress(std::uint64_t& entryTotal, bool& anyRunning,
                     std::uint64_t entryOffset) override;
  // The database's entries this node searches, fixed when the search opens
  // the database: the share the master checked, or else the control file's
  // share as it stands then. A share written meanwhile (the share step)
  // never moves under the search.
  void getSequenceRange(std::int32_t& counterStart, std::int32_t& lastEntry) override;
  // The shares the master checked, by database name.
  const std::map<std::string, tessolin::NodeEntryRange>& checkedShares() const {
    return m_checkedShares;
  }

  // "../tmp/F<job>.dat.que.<index>".
  static std::string chunkFileFor(int job, int chunkIndex);

 private:
  // "NODE_SHARE name first last entries": the share of a database of that
  // many entries that the master checked before it chose its nodes. Taken
  // only when this node's control file still gives it that share; refused
  // with "Error", a blank, and what it holds ("first last entries", -1 -1 0
  // for a database it does not have), so that the master stops the search
  // rather than search some entries twice or not at all.
  void receiveCheckedShare(const std::string& line, bool& ok, bool& noReply);
  // The database's counts of the target list, one "OK_FINISH " line each.
  void sendDatabaseCounts();
  void stopNodeService();
  std::uint64_t m_lastEntryTotal = 0;
  StoredTagMatchTransfer m_tagTransfer;
  ModdedPeptideTransfer m_partTransfer{m_tagTransfer};
  std::map<std::string, tessolin::NodeEntryRange> m_checkedShares;
  std::atomic<bool> m_stopService{false};
  std::thread m_serviceThread;
};

}  // namespace korvex
