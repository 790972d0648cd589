// CClusterNodeSplitByQueryProcess: a cluster node that searches a share of
// the queries, received as a file, against whole databases and writes a
// results file of its own, ../data/F<job>.dat, which the master fetches at
// the end with the node's Percolator input file. Between passes it hands
// the master its error-tolerant protein lists and takes back the merged
// ones; a decoy search hands over its false-discovery-rate records instead.
//
// The master may fetch only those two files of this job: any other path it
// names is refused, and a file is deleted (with its flag and input files)
// only after all of it went.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/process/cluster_node_process.h"

namespace korvex {

class CClusterNodeSplitByQueryProcess : public CClusterNodeProcess {
 public:
  static constexpr std::int64_t kFileBlockSize = 10485760;
  // What the master appends to the results file's name to fetch the
  // Percolator input file.
  static constexpr const char* kPercolatorSuffix = ".pip";

  CClusterNodeSplitByQueryProcess(CProcessBase& previous, ProcessServices services);

  ProcessKind kind() const override { return ProcessKind::kNodeSplitByQuery; }
  bool isSplitByQuery() const override { return true; }
  std::string getResultsFileName() const override;
  // The received query file.
  std::unique_ptr<tessolin::CBaseUploadStream> getUploadStream(
      tessolin::CBaseUploadStreamEvents* events, bool noCopy) override;
  // The pass's counts per database, one "OK_FINISH " line each.
  bool finishChunkIteration() override;
  // The master computes the false-discovery rate from every node's records.
  bool prepareFdrQueryData(bool) override { return true; }
  void createResultsFile(std::uint64_t, const std::string&) override {}
  bool prepareErrorTolerantProteins(bool sendOnly) override;
  void startPassReport(CProgressReporterBase&) override {}
  void endPassReport(CProgressReporterBase&) override {}
  void finishNodeJob(bool lastChunkLoopResult) override;
  void setNodeThreadCount() override;
  bool finaliseChunk() override;
  void prepareDatabaseThreads(CExeDriver& driver) override;
  void getSequenceRange(std::int32_t& counterStart, std::int32_t& lastEntry) override;
  void afterSearchThreads() override;
  void createNodeResultsFile() override;
  // The results file and the received query file.
  void removeSessionFiles() override { removeSentFile(resultsFileFor(nodeJobNumber())); }
  bool receiveUploadData(const std::string& line, int job, bool& jobReceived, bool& ok,
                         bool& noReply) override;
  double getProgress(std::uint64_t& entryTotal, bool& anyRunning,
                     std::uint64_t entryOffset) override;

  // Answers one "GETFILELENGTH" and "GETFILE " pair; ok false stops.
  void sendRequestedFile(bool& ok);

  // "../data/F<job>.dat".
  static std::string resultsFileFor(int job);
  // The progress value: the percentage in pass 1, else percentage × the
  // search's entries.
  static double progressValue(int passNo, int percent, std::uint64_t searchEntries);

  // The counts of the last chunk, one element per database.
  struct DatabaseCounts {
    std::int32_t entries = 0;
    std::int32_t entriesAfterTaxonomy = 0;
    std::uint64_t residues = 0;
  };
  std::vector<DatabaseCounts>& databaseCounts() { return m_counts; }

 private:
  // The local file of a name the master may fetch: the results file, or
  // its name and kPercolatorSuffix for the Percolator input file; "" for
  // any other name.
  std::string servedFile(const std::string& requested) const;
  bool sendFileBlocks(const std::string& path, std::int64_t length);
  void removeSentFile(const std::string& path);
  bool sendProteinLists();
  bool receiveProteinLists();

  std::vector<DatabaseCounts> m_counts;
  int m_nodeThreads = 1;
  mutable std::string m_percolatorInput;
};

}  // namespace korvex
