// CThreadLocalTemps: every scratch buffer one search thread needs to search
// one database entry for one modification group, so that matching and
// scoring a candidate peptide allocate nothing. The search context that owns
// it sizes it when it opens a database or a chunk (init) and frees it with
// itself; between entries the buffers stay and are reused. Only the fragment
// list may grow, by doubling, while a match records its fragments.
//
// Owned by one thread; never shared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "nph_korvex/mods/mod_alternatives.h"
#include "nph_korvex/mods/mod_arrangements.h"
#include "nph_korvex/mods/modded_peptide.h"
#include "nph_korvex/scoring/ion_score_work_area.h"

namespace korvex {

// One calculated fragment as the results keep it.
struct FragmentRecord {
  std::int32_t seriesId = 0;
  std::uint32_t mass = 0;      // m/z, 1/65536 Da
  std::int32_t loss = 0;       // modification neutral loss included in mass
  std::int32_t ionNumber = 0;  // residues in the fragment
};

// Written by the variable-modification placement, per slot.
struct PositionalMod {
  std::int32_t kind = 0;  // 0 none, 2 N-terminal, 3 C-terminal, else at a residue
  std::int32_t position = -1;
  std::int32_t massDelta = 0;
  std::int32_t fragmentDelta = 0;
};

// What init sizes the buffers for: the modification group's slots and the
// search's limits (filled by the search context from the search parameters
// and the group's mass component).
struct ThreadTempsSizing {
  const IonScoreContext* context = nullptr;
  const FragmentMasses* component = nullptr;
  std::int32_t slots = 0;
  std::int32_t maxPeptideLength = CIonScoreWorkArea::kMaxLength;
  std::int32_t maxPepModArrangements = 1;
  std::int32_t maxPepNumModifiedSites = 1;
  // Scored series columns of the instrument with the most (at least 1).
  std::int32_t maxSeriesColumns = 1;
  // The chunk holds sequence-tag queries: only then are the tag scoring's
  // buffers made.
  bool tagQueries = false;
};

class CThreadLocalTemps {
 public:
  static constexpr std::int32_t kFragmentsPerColumn = 40;
  static constexpr std::size_t kTagScoreBufferSize = 82600;

  // The tag scoring's working record: 200 flag bytes and 101 words.
  struct TagScoreRecord {
    std::array<std::uint8_t, 200> flags{};
    std::array<std::int32_t, 101> words{};
  };

  CThreadLocalTemps() = default;
  ~CThreadLocalTemps() { freeBuffers(); }
  CThreadLocalTemps(const CThreadLocalTemps&) = delete;
  CThreadLocalTemps& operator=(const CThreadLocalTemps&) = delete;

  // Sizes every buffer for modGroup and the chunk's queryCount queries; may
  // run again for a new database or chunk and then replaces what it sizes.
  // False when a modified-peptide record could not be set up.
  bool init(const ThreadTempsSizing& sizing, bool ionScoring, std::int32_t modGroup,
            std::int32_t queryCount, bool slotEnumerators, const CModdedPeptideOptions& options,
            bool keepFragments);
  void freeBuffers();

  // Appends when keepFragments is set; the list doubles when full.
  void addFragment(std::int32_t seriesId, std::uint32_t mass, std::int32_t loss,
                   std::int32_t ionNumber) {
    if (!keepFragments) return;
    if (static_cast<std::size_t>(fragmentCount) == fragmentList.size()) {
      fragmentList.resize(std::max<std::size_t>(1, fragmentList.size() * 2));
    }
    fragmentList[static_cast<std::size_t>(fragmentCount++)] = {seriesId, mass, loss, ionNumber};
  }
  void clearFragments() { fragmentCount = 0; }
  void keepBestFragments();
  std::int32_t bestFragmentCount() const {
    return static_cast<std::int32_t>(bestFragmentList.size());
  }

  std::int32_t modGroup = -1;
  std::unique_ptr<CIonScoreWorkArea> ionWorkArea;
  std::vector<std::array<std::int32_t, 3>> tagScratch;
  std::vector<FragmentRecord> fragmentList;
  std::int32_t fragmentCount = 0;
  std::vector<FragmentRecord> bestFragmentList;
  bool keepFragments = false;
  std::vector<CModdedPeptide> arrangementRecords;
  std::vector<CModdedPeptide> finishedRecords;
  std::vector<PositionalMod> positionalMods;
  std::unique_ptr<CModArrangements> arrangements;
  std::vector<CModArrangements> slotArrangements;
  // Per slot: the modification neutral-loss alternatives of the slot's row,
  // built when the thread prepares a database; null (or a slot past the
  // end) when no modification of the row has two or more losses.
  std::vector<std::unique_ptr<CModAlternatives>> modAlternatives;
  // The match driver's set of excluded peak windows, reused per call.
  std::vector<std::int32_t> excludedWindows;
  // Tag matches are not kept yet: a search without them leaves these empty;
  // a chunk without tag queries does not make them.
  std::vector<std::int32_t> tagScoreBuffer;
  std::unique_ptr<TagScoreRecord> tagScoreRecord;
  // Per-database arrays, created by the search context.
  std::vector<std::int16_t> databaseShorts;
  std::vector<std::int32_t> databaseWords;
};

}  // namespace korvex
