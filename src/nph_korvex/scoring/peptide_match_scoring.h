// Scoring one peptide-query match: ionScoreForMatch, which the
// peptide-to-query matching calls for every query with MS/MS ions whose
// precursor window admits a candidate peptide in one modification state.
//
// Per call it prepares the candidate's per-position modification data,
// decides from which intensity rank the query may be scored (required
// precursor neutral losses) and which peaks take part (peaks at the
// precursor less a peptide neutral loss are excluded), walks over the
// arrangements of the candidate's variable modifications, scores each one
// (scoreArrangement: the two matching phases, for every combination of
// modification neutral-loss alternatives) and offers the results to the
// query's result list. A crosslinked pair is scored as one residue string,
// the first peptide followed by its partner, with the link sites placed as
// modifications.
//
// Everything the call writes lives in the thread's CThreadLocalTemps (the
// slot's records, the fragment lists), the caller's summary and best
// modified peptide, and the result list; the position arrays live on the
// stack. Nothing is allocated and no lock is taken per candidate once the
// work area has grown to the longest peptide and the largest query.
//
// The neighbours are read through the plain views below, which whoever owns
// the real tables fills (the modification group's mass component, the
// query's precursor neutral-loss records, the crosslinking method).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/mods/mod_rows.h"
#include "nph_korvex/results/results_base.h"
#include "nph_korvex/scoring/thread_local_temps.h"

namespace korvex {

class CModification;
class CPepNeutralLossPeaks;
class IAsyncRequest;

// The longest string a match may score (a crosslinked pair included), and
// the room of the per-position arrays: every slot 0..L + 1 and one more.
inline constexpr std::int32_t kMaxScoredLength = CIonScoreWorkArea::kMaxLength;
inline constexpr std::size_t kPositionArraySize = kMaxScoredLength + 3;

// Terminal group masses of one terminal combination (1/65536 Da).
struct TerminalGroupMasses {
  std::int32_t nTermMass = 0;
  std::int32_t cTermMass = 0;
};

// The crosslinking method's does-not-pair-with table: site name to the
// names it must not pair with. Empty: every site pairs with every site.
using DoesNotPairWith = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// What the driver reads of the modification group's mass component and the
// search parameters; shared and read-only while search threads run.
struct MatchModComponent {
  std::int32_t fixedNTermMod = -1;
  std::int32_t fixedCTermMod = -1;
  // 256 entries by residue letter (-1 none); null without residue mods.
  const std::int32_t* fixedResidueMod = nullptr;
  const TerminalGroupMasses* terminalGroups = nullptr;
  std::int32_t terminalGroupCount = 0;
  // The fixed terminal group mass a linked terminus gives up.
  std::int32_t fixedNTermMass = 0;
  std::int32_t fixedCTermMass = 0;
  bool hasPeptideLosses = false;
  bool hasRequiredPeptideLosses = false;
  std::int32_t tableDimension = 0;
  std::int32_t maxPepModArrangements = 64;
  std::int32_t maxPepNumVarMods = 3;
  std::int32_t maxPepNumModifiedSites = 5;
  // Crosslinking method: loop links allowed, and the pairing rules.
  bool loopLink = false;
  const DoesNotPairWith* pairRules = nullptr;
};

// The query's precursor neutral-loss peak records for the candidate's
// modification group (built by query preparation; any may be null).
struct PrecursorLossGroups {
  const CPepNeutralLossPeaks* fixedMods = nullptr;  // by fixed modification index
  std::int32_t fixedCount = 0;
  const CPepNeutralLossPeaks* terminal = nullptr;  // by terminal combination
  std::int32_t terminalCount = 0;
  const CPepNeutralLossPeaks* positional = nullptr;  // the slot's positional modification
  const CPepNeutralLossPeaks* variable = nullptr;    // the slot's variable mods, by index
  std::int32_t variableCount = 0;
};

// The job-control word of the job (0 run, 1 kill, 2 pause), read between
// arrangements; when it is not 0 the poller takes over (it pauses the
// thread, or ends it through CFinishThreadException).
struct ScoringJobPoll {
  const std::int32_t* controlWord = nullptr;  // the mapped control-file word
  IAsyncRequest* request = nullptr;
};

// Hands the thread to the poller when the job is not running.
void pollScoringJob(const ScoringJobPoll& poll);

// A crosslinked pair: the first peptide is positions 0..firstLength-1 of
// the candidate string, the partner the rest.
struct CrosslinkedPeptides {
  std::int32_t firstLength = 0;
  // Terminal links: first N, first C, partner N, partner C.
  bool terminalLinks[4] = {};
  // Residue sums of the two peptides from their candidate records.
  std::int32_t firstResidueMass = 0;
  std::int32_t partnerResidueMass = 0;
  // Whether each peptide lies at the protein N- or C-terminus.
  bool firstAtProteinN = false, firstAtProteinC = false;
  bool partnerAtProteinN = false, partnerAtProteinC = false;
  // Per variable modification of the slot: a link modification.
  const bool* isLinkMod = nullptr;
  const CrosslinkCandidate* candidate = nullptr;
};

// One call's candidate and query.
struct PeptideMatchRequest {
  const IonScoreQuery* query = nullptr;
  std::int32_t slot = 0;  // the query's slot in the thread's modification group
  std::int32_t queryFlags = 0;
  std::int32_t arrangementLimit = 0;  // the query's; below 1: the default
  // The residues: residues[start .. start + length - 1] (for a crosslinked
  // pair the combined string).
  const char* residues = nullptr;
  std::int32_t start = 0;
  std::int32_t length = 0;
  std::int32_t terminalIndex = 0;
  // The slot's variable modifications and the copies of each that the
  // modification state uses (0: unused).
  CModification* const* variableMods = nullptr;
  const std::int32_t* copies = nullptr;
  std::int32_t variableCount = 0;
  // Per variable modification of the slot: a loop-link modification (may
  // be null: none is).
  const bool* isLoopLinkMod = nullptr;
  // The loop-link modification at the termini of the terminal combination.
  bool loopLinkAtNTerm = false;
  bool loopLinkAtCTerm = false;
  // Without a partner: where the candidate lies in its protein.
  bool atProteinN = false;
  bool atProteinC = false;
  // Passed on to the result list.
  const EntryDescription* entry = nullptr;
  const WorkArea* work = nullptr;
  MatchPosition position;
  std::int32_t peptideMass = 0;
  std::uint32_t tieValue = 0;
  std::int32_t missedCleavages = 0;
  double queryBestScore = 0.0;
  const CrosslinkedPeptides* crosslink = nullptr;
};

// Everything shared by the calls of one search thread.
struct PeptideMatchScorer {
  const IonScoreContext* context = nullptr;
  const FragmentMasses* component = nullptr;
  const MatchModComponent* mods = nullptr;
  const PrecursorLossGroups* lossGroups = nullptr;
  CThreadLocalTemps* temps = nullptr;
  CResultsBase* results = nullptr;
  ScoringJobPoll jobPoll;
};

// Builds the thread's per-slot modification neutral-loss alternatives when
// it prepares a database: slot s gets the alternatives of row rowOfSlot[s]
// of rows, or none when no modification of that row has two or more
// losses. Objects already made are rebuilt in place.
void buildSlotAlternatives(CThreadLocalTemps& temps, const CModRowSource& rows,
                           std::span<const std::int32_t> rowOfSlot, CModification* const* fixedMods,
                           std::int32_t fixedCount);

// The best ion score of the match (0 when none). Fills summary and best
// (the caller's best modified peptide) when an arrangement beats the
// query's best score, and records the score with the result list unless a
// required precursor loss has no peak.
double ionScoreForMatch(const PeptideMatchScorer& scorer, const PeptideMatchRequest& request,
                        ionMatchSummary& summary, CModdedPeptide& best);

// Marks the group's windows unusable (each window once across the call's
// groups, kept in excluded), lowering the rank counts and totalIntensity.
void excludePrecursorLossPeaks(CThreadLocalTemps& temps, const IonScoreQuery& query,
                               const CPepNeutralLossPeaks& group,
                               std::vector<std::int32_t>& excluded, double& totalIntensity);

// The link sites of a crosslinked pair in one arrangement (modMarker: the
// slot's variable modification at each position, -1 none) and the ladder
// record they give. False refuses the pair: a link modification on the
// wrong peptide or a second one on a peptide, too many distinct
// modifications or modified sites on a peptide, a peptide without a link
// site, or a pairing rule. linkSites receives the two link positions + 1.
bool setUpCrosslink(const CrosslinkedPeptides& pair, const MatchModComponent& component,
                    const char* residues, std::int32_t length, std::int32_t terminalIndex,
                    const std::int8_t* modMarker, const std::int32_t* modDelta, std::int32_t nTerm,
                    std::int32_t cTerm, CrosslinkLadderInfo& link,
                    std::array<std::int32_t, 2>& linkSites);

// Whether two link sites may pair under rules (names and extended names;
// an extended name is empty when the site has none).
bool sitesMayPair(const DoesNotPairWith& rules, std::string_view first,
                  std::string_view firstExtended, std::string_view partner,
                  std::string_view partnerExtended);

}  // namespace korvex
