// NodeResultsReceiver: the cluster master's side of a split-by-sequence
// node's results exchange at the end of a chunk (the node's side is
// NodeResultsSender; the order and sizes are docs/formats/cluster-exchange.md):
// the protein hits and histograms, merged into the master lists under the
// merge mutex; the packed peptide ranks and occurrences of each list (or
// its per-query candidate counts), unpacked into the lists of the node's
// thread; the library commands; then "GOT_SEARCH_RESULTS".
//
// Every number the node announces is checked against what the master's
// own lists hold before anything is sized by it: a count or size unlike
// the master's is message 229, a block that arrives short message 235.
// One node thread's object; the master lists are touched only under the
// merge mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nph_korvex/process/master_node_session.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/result_packing.h"

namespace korvex {

// Where one node's results go.
struct NodeResultTargets {
  // The lists of the node's thread, made for the chunk's queries.
  CSeqIterateResults* target = nullptr;
  CSeqIterateResults* decoy = nullptr;  // a decoy search only
  CSeqIterateResults* library = nullptr;
  // The chunk's master lists, for the protein hits and histograms.
  CMasterResults* masterTarget = nullptr;
  CMasterResults* masterDecoy = nullptr;
  // An empty hit list shaped as the master's, kept by the caller until the
  // chunk is written (the master lists point at its records).
  std::function<CQueryHitList*()> makeHitList;
  std::mutex* mergeMutex = nullptr;
  // Pass 2 or 3: the node sends no protein hits.
  bool errorTolerantPass = false;
  // The node sends its library list and commands.
  bool receivesLibrary = false;
  int databaseCount = 0;
  int accessionWidth = 1;
};

class NodeResultsReceiver {
 public:
  static constexpr int kSizeDiffers = 229;
  static constexpr int kShortBlock = 235;
  // A protein record or block beyond this is refused.
  static constexpr std::int64_t kMaxBlockBytes = 1 << 30;

  NodeResultsReceiver(MasterNodeSession& session, tessolin::kx_socket& socket, int job,
                      const MatchPartTransfer& parts)
      : m_session(session), m_socket(socket), m_job(job), m_parts(parts) {}

  // The whole exchange; false when it did not complete (reported).
  bool receive(const NodeResultTargets& targets);

  // The library commands the node reported, cleaned of control characters;
  // the master never runs them.
  const std::vector<std::string>& libraryCommands() const { return m_libraryCommands; }

 private:
  struct Announced {
    int targetHits = 0;
    int decoyHits = 0;
    std::int64_t hitBytes = 0;
    int width = 1;
    bool targetRanks = false;
    bool decoyRanks = false;
    bool libraryRanks = false;
  };
  bool readAnnouncement(Announced& announced, const NodeResultTargets& targets);
  bool receiveHits(const Announced& announced, const NodeResultTargets& targets);
  // nT or nD protein records into a new hit list.
  bool receiveHitList(int count, std::int64_t recordBytes, int width, CQueryHitList& hits);
  bool receiveHistograms(std::vector<std::int32_t>& bins);
  bool receivePeptideResults(CSeqIterateResults* list, int width, bool hasRanks,
                             std::int64_t announcedBytes, int accessionWidth);
  bool receiveCandidateCounts(CSeqIterateResults* list);
  bool receiveLibraryCommands(int databases);
  // A block of exactly size bytes; 235 when fewer arrive.
  bool receiveExactly(std::vector<std::uint8_t>& block, std::int64_t size);
  void reportSizeDiffers(std::int64_t received, std::int64_t expected) const;

  MasterNodeSession& m_session;
  tessolin::kx_socket& m_socket;
  int m_job;
  const MatchPartTransfer& m_parts;
  std::vector<std::string> m_libraryCommands;
};

}  // namespace korvex
