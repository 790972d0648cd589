// Which crosslinked pairs a query scores. A pair's ion score is the costly
// part of the crosslink pass, and a spectrum's best pair holds two
// peptides whose own fragments explain much of it: each peptide is first
// rated alone against each query, its unknown partner (with the linker)
// taken as an open mass on its best link site, the mass the query's
// precursor leaves for it. A query then scores only the pairs holding one
// of its kCrosslinkScreenKept best-rated candidates; every other pair that
// reaches it is still compared and counted, so the candidate counts that
// set its thresholds stay those of the full pairing. A query with no more
// candidates in reach than that scores every pair, as does a search whose
// candidates are too few to rank.
//
// The rating is a count of the b and y ions (singly and, for precursors
// of charge 3 or more, doubly charged) that fall in the query's peak
// windows, with the search's fixed modifications: cheap, and enough to
// rank the two peptides of a spectrum's pair among its best candidates.
//
// Threads: built on the main thread before the pass (over queries on
// worker threads of its own); read-only while the search threads run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/crosslink_candidates.h"

namespace korvex {

// How many candidates a query keeps: generous, so that both peptides of
// the best pair are among them with room to spare (on the benchmark's
// computed spectra they rank within the first few dozen of up to 300,000).
inline constexpr std::size_t kCrosslinkScreenKept = 1000;

// Which 1/64-Da bins some peak window of a query reaches, and which one
// window covers whole. Most ion masses a rating asks about lie in no
// window, and most of the others well inside one: one bit settles them,
// and only masses in a bin where a window starts or ends are looked up in
// the windows.
class PeakWindowBins {
 public:
  // Marks the bins of peaks's windows, forgetting the last query's.
  void cover(const IonScoreQuery& peaks);
  // False when no window reaches mass's bin (mass, 1/65536 Da).
  bool mayHold(std::uint32_t mass) const { return isSet(m_reached, mass >> kShift); }
  // True when one window holds every mass of mass's bin.
  bool surelyHolds(std::uint32_t mass) const { return isSet(m_whole, mass >> kShift); }

 private:
  static constexpr int kShift = 10;
  static bool isSet(const std::vector<std::uint64_t>& bits, std::size_t bin) {
    const std::size_t word = bin >> 6;
    return word < bits.size() && (bits[word] >> (bin & 63) & 1) != 0;
  }
  static void set(std::vector<std::uint64_t>& bits, std::size_t first, std::size_t last);
  std::vector<std::uint64_t> m_reached;
  std::vector<std::uint64_t> m_whole;
};

// What rating a candidate against a query reads: the query's peak windows
// and precursor, and the search's residue masses with fixed modifications;
// bins, when given, the windows' bins (cover(*peaks)).
struct ScreenQuery {
  const IonScoreQuery* peaks = nullptr;
  std::uint32_t precursor = 0;  // neutral peptide mass, 1/65536 Da
  std::int32_t charge = 0;
  const PeakWindowBins* bins = nullptr;
};

// The b and y ions of peptide, the carried mass (1/65536 Da) added to
// every ion that holds the link site, that fall in a peak window, at the
// link site that gives the most; sites lists the positions the linker can
// take (-1: the N-terminus, the peptide's length: the C-terminus).
std::int32_t openMassIonCount(const FragmentMasses& masses, const ScreenQuery& query,
                              std::string_view peptide, std::span<const std::int32_t> sites,
                              std::uint32_t carried);

// The link sites of candidate under sites, as openMassIonCount takes them.
void linkSitesOf(const LinkerSites& sites, const CrosslinkCandidateTuple& candidate,
                 std::vector<std::int32_t>& out);

class CrosslinkCandidateScreen {
 public:
  // Scores every pair of every query.
  CrosslinkCandidateScreen() = default;

  // Rates candidates against the queries (those whose pairs the matcher
  // scores at all: ion queries the partner terms admit), on up to threads
  // threads; kept is the number of best-rated candidates a query keeps.
  CrosslinkCandidateScreen(const GroupSearchInputs& inputs, std::span<const IonScoreQuery> peaks,
                           const FragmentMasses& masses, const LinkerSites& sites,
                           const std::vector<CrosslinkCandidateTuple>& candidates, int threads,
                           std::size_t kept = kCrosslinkScreenKept);

  // Per query (its position in the chunk's queries), the candidates it
  // keeps, ascending (nothing: every pair), as a rating chose them.
  CrosslinkCandidateScreen(const std::vector<CrosslinkCandidateTuple>& candidates,
                           std::vector<std::optional<std::vector<std::uint32_t>>> kept);

  // Whether query (its position in the chunk's queries) scores the pair
  // of first and partner, two of the screen's candidates.
  bool scoresPair(std::int32_t query, const CrosslinkCandidateTuple& first,
                  const CrosslinkCandidateTuple& partner) const;
  // The same for the candidates numbered first and partner (their places
  // in the screen's candidates); a number past them: every query scores
  // the pair. Cheap enough to ask per pair and per query it reaches.
  bool scoresPair(std::int32_t query, std::size_t first, std::size_t partner) const;
  // Whether some query keeps the candidate numbered candidate (a number
  // past the candidates: true). A pair of two candidates no query keeps is
  // scored only by the queries that score every pair (keptOf: nothing).
  bool keptBySome(std::size_t candidate) const;
  // Whether query keeps the candidate numbered candidate (a number past
  // the candidates: true, as every query scores its pairs).
  bool keeps(std::size_t candidate, std::int32_t query) const;
  // The queries that keep the candidate numbered candidate, ascending
  // (none for a number past the candidates).
  std::span<const std::uint32_t> keepersOf(std::size_t candidate) const;
  // The queries that keep the candidate numbered candidate, in one word:
  // 0 none, query + 1 its only keeper, or the top bit with a bit per block
  // of neighbouring queries that holds a keeper (every bit for a number
  // past the candidates).
  // Queries come in ascending precursor mass, so a pair reaches a few
  // neighbours, mostly of one block. Read once per candidate, the word
  // spares most pairs' checks the keepers' list, which lies far away.
  std::uint32_t keeperWord(std::size_t candidate) const;
  // Whether query may keep a candidate of keeperWord word: exactly so with
  // none or one keeper; with several, false only when it keeps it not.
  bool mayKeep(std::uint32_t word, std::int32_t query) const {
    const auto q = static_cast<std::uint32_t>(query);
    if ((word & kSeveralKeepers) == 0) return word == q + 1;
    return q >= m_kept.size() || (word >> keeperBlock(q) & 1) != 0;
  }
  // The candidates query keeps, ascending; nothing when it scores every pair.
  const std::optional<std::vector<std::uint32_t>>& keptOf(std::int32_t query) const;
  std::size_t candidateCount() const { return m_count; }
  std::size_t queryCount() const { return m_kept.size(); }

 private:
  static constexpr std::uint32_t kSeveralKeepers = 0x80000000u;
  // The queries shared into a number of blocks of neighbours, as even as
  // whole queries allow: the keeper words' bits and the keeper rows' bits.
  class QueryBlocks {
   public:
    QueryBlocks() = default;
    // blocks * 2^32 / queries, rounded down: every query's block lies
    // below blocks, and with no more queries than blocks each has its own.
    QueryBlocks(std::uint32_t blocks, std::size_t queries)
        : m_scale(queries == 0 ? 0 : (std::uint64_t{blocks} << 32) / queries) {}
    std::uint32_t of(std::uint32_t query) const {
      return static_cast<std::uint32_t>(query * m_scale >> 32);
    }

   private:
    std::uint64_t m_scale = 0;
  };
  static constexpr std::uint32_t kKeeperBlocks = 31;
  // A query's bit in a keeper word.
  std::uint32_t keeperBlock(std::uint32_t query) const { return m_wordBlocks.of(query); }
  void indexKeeperRows();
  std::size_t numberOf(const CrosslinkCandidateTuple& candidate) const;
  void indexKeepers();

  const CrosslinkCandidateTuple* m_first = nullptr;
  std::size_t m_count = 0;
  // Per query, its kept candidates (ascending); nothing: every pair.
  std::vector<std::optional<std::vector<std::uint32_t>>> m_kept;
  // The same read the other way, for a pair's check: a bit per candidate,
  // set when some query keeps it, answers for most pairs from the cache;
  // then the candidate's keepers, ascending, from m_keepers[m_keeperFrom[c]]
  // to m_keepers[m_keeperFrom[c + 1]].
  std::vector<std::uint64_t> m_keptBits;
  std::vector<std::uint32_t> m_keeperFrom;
  std::vector<std::uint32_t> m_keepers;
  // A pair's partner is a random candidate, kept by up to hundreds of
  // queries: rather than a search of its list, whose lines lie far apart,
  // one line per kept candidate with a bit per block of kKeeperRowBlocks
  // blocks of queries, a bit per query when there are no more queries
  // than blocks. A kept candidate's row is its rank among the kept
  // (m_keptBefore per word of m_keptBits, then the bits below it).
  struct alignas(64) KeeperRow {
    std::array<std::uint64_t, 8> bits{};
  };
  static constexpr std::uint32_t kKeeperRowBlocks = 512;
  std::vector<KeeperRow> m_keeperRows;
  std::vector<std::uint32_t> m_keptBefore;
  QueryBlocks m_rowBlocks;  // kKeeperRowBlocks of them
  bool m_rowsExact = true;
  QueryBlocks m_wordBlocks;  // kKeeperBlocks of them
  // Per query, 1 when it scores every pair.
  std::vector<std::uint8_t> m_scoresEveryPair;
};

}  // namespace korvex
