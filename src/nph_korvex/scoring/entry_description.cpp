/*
 * Describes one database entry as running tables (residue mass, X and B/Z counts, stops,
 * cleavage-site counts), so that a value for start..end is the difference of two elements. init
 * and openDatabase size the tables, describe fills them for an entry, and buildFragments then cuts
 * it at the bonds the cleavage rules name. For candidates holding X, B or Z, CSeqModifier writes
 * one concrete variant after another into the entry's own copy of the residues and has the tables
 * recomputed over the candidate. Until that expansion ends, residues and tables describe the
 * variant, not the delivered entry.
 */
#include "nph_korvex/scoring/entry_description.h"

#include <algorithm>
#include <cstring>

#include "tessolin/seqdb/genetic_codes.h"

namespace korvex {

namespace {

// The order of the letters is the order in which variants are produced. prepare takes the number
// of alternatives with strlen, so these must stay terminated strings.
constexpr char kXAlternatives[] = "ARNDCEQGHILKMFPSTWYV";
constexpr char kBAlternatives[] = "ND";
constexpr char kZAlternatives[] = "EQ";

bool holds(const CCleaveRules::Table& table, unsigned char residue) { return table[residue] != 0; }

bool anyHolds(const std::vector<CCleaveRules::Table>& tables, std::int32_t count,
              unsigned char residue) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (holds(tables[static_cast<std::size_t>(i)], residue)) return true;
  }
  return false;
}

// True when count is 0. The fallbacks below rely on that: without a rule of the kind asked for,
// they accept every residue.
bool everyHolds(const std::vector<CCleaveRules::Table>& tables, std::int32_t count,
                unsigned char residue) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (!holds(tables[static_cast<std::size_t>(i)], residue)) return false;
  }
  return true;
}

// The residue r is held by the side of a bond before it (the candidate's
// last residue when the residue after is unknown).
bool beforeSideHolds(const CCleaveRules& rules, const CleaveRulePair* pair, unsigned char r) {
  if (rules.singleCTermRule) return holds(rules.cTermCleave[0], r);
  if (pair != nullptr) return holds(*pair->before, r);
  // A C-terminal rule names the residue before the bond in its cleave table, an N-terminal rule in
  // its allowed table, so both kinds have to be asked.
  return anyHolds(rules.cTermCleave, rules.cTermCount, r) ||
         anyHolds(rules.nTermAllowed, rules.nTermCount, r);
}

// Mirror of beforeSideHolds for a candidate's first residue when the residue before it is unknown:
// here the N-terminal rules contribute their cleave tables and the C-terminal rules their allowed
// tables.
bool afterSideHolds(const CCleaveRules& rules, const CleaveRulePair* pair, unsigned char r) {
  if (rules.singleCTermRule) return holds(rules.cTermAllowed[0], r);
  if (pair != nullptr) return holds(*pair->after, r);
  return anyHolds(rules.nTermCleave, rules.nTermCount, r) ||
         anyHolds(rules.cTermAllowed, rules.cTermCount, r);
}

// Second chance for a replaced last residue whose bond is no site. A single C-terminal rule
// accepts any letter here; several rules together accept it only if all C-terminal ones cleave
// after it.
bool lastResidueFallback(const CCleaveRules& rules, const CleaveRulePair* pair, unsigned char r) {
  if (rules.singleCTermRule) return true;
  if (pair != nullptr) return holds(*pair->before, r);
  return everyHolds(rules.cTermCleave, rules.cTermCount, r);
}

// Not symmetric to lastResidueFallback: with a single C-terminal rule the first residue must still
// be one the rule allows after the bond.
bool firstResidueFallback(const CCleaveRules& rules, const CleaveRulePair* pair, unsigned char r) {
  if (rules.singleCTermRule) return holds(rules.cTermAllowed[0], r);
  if (pair != nullptr) return holds(*pair->after, r);
  return everyHolds(rules.nTermCleave, rules.nTermCount, r);
}

}  // namespace

// Turns each rule into a before/after pair, N-terminal rules first. The pairs point into the
// tables of rules, which must outlive them and must not be reallocated meanwhile.
std::vector<CleaveRulePair> independentRulePairs(const CCleaveRules& rules) {
  std::vector<CleaveRulePair> pairs;
  for (std::int32_t i = 0; i < rules.nTermCount; ++i) {
    pairs.push_back({&rules.nTermAllowed[static_cast<std::size_t>(i)],
                     &rules.nTermCleave[static_cast<std::size_t>(i)]});
  }
  for (std::int32_t i = 0; i < rules.cTermCount; ++i) {
    pairs.push_back({&rules.cTermCleave[static_cast<std::size_t>(i)],
                     &rules.cTermAllowed[static_cast<std::size_t>(i)]});
  }
  return pairs;
}

// Precedence: the single C-terminal rule wins even over a given pair, then the pair, then all
// rules. Both sides must be held by the same rule: a residue before from one rule and a residue
// after from another make no site.
bool isCleavageSite(const CCleaveRules& rules, const CleaveRulePair* pair, unsigned char before,
                    unsigned char after) {
  if (rules.singleCTermRule) {
    return holds(rules.cTermCleave[0], before) && holds(rules.cTermAllowed[0], after);
  }
  if (pair != nullptr) return holds(*pair->before, before) && holds(*pair->after, after);
  for (std::int32_t i = 0; i < rules.nTermCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (holds(rules.nTermCleave[k], after) && holds(rules.nTermAllowed[k], before)) return true;
  }
  for (std::int32_t i = 0; i < rules.cTermCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (holds(rules.cTermCleave[k], before) && holds(rules.cTermAllowed[k], after)) return true;
  }
  return false;
}

// Merges the rules into one table per side, so a bond can be dismissed with two lookups. The pair
// is kept by value as the key by which siteFilter finds the filter again.
CleavageSiteFilter::CleavageSiteFilter(const CCleaveRules& rules, const CleaveRulePair* pair)
    : m_key(pair != nullptr ? *pair : CleaveRulePair{}) {
  const auto fill = [](std::array<std::uint8_t, 256>& side, const CCleaveRules::Table& table) {
    // Values are or-ed in, so repeated calls build the union of several rules, and any nonzero
    // table value becomes 1.
    for (std::size_t r = 0; r < side.size(); ++r) side[r] |= table[r] != 0 ? 1 : 0;
  };
  // The same precedence as isCleavageSite.
  if (rules.singleCTermRule) {
    fill(m_before, rules.cTermCleave[0]);
    fill(m_after, rules.cTermAllowed[0]);
    m_exact = true;
    return;
  }
  if (pair != nullptr) {
    fill(m_before, *pair->before);
    fill(m_after, *pair->after);
    m_exact = true;
    return;
  }
  for (std::int32_t i = 0; i < rules.nTermCount; ++i) {
    fill(m_before, rules.nTermAllowed[static_cast<std::size_t>(i)]);
    fill(m_after, rules.nTermCleave[static_cast<std::size_t>(i)]);
  }
  for (std::int32_t i = 0; i < rules.cTermCount; ++i) {
    fill(m_before, rules.cTermCleave[static_cast<std::size_t>(i)]);
    fill(m_after, rules.cTermAllowed[static_cast<std::size_t>(i)]);
  }
  // With two or more rules the union also passes a before side of one with an after side of
  // another, so a hit must be confirmed by isCleavageSite. With exactly one rule the union is the
  // rule itself.
  m_exact = rules.nTermCount + rules.cTermCount == 1;
}

// ---------------------------------------------------------------------------
// CSeqModifier

bool CSeqModifier::prepare(const PeptideSpan& candidate, bool checkSites,
                           std::int32_t missedAllowed, std::int32_t startOffset,
                           const CleaveRulePair* pair) {
  // Clearing the active flag first leaves a refused candidate with nothing to expand. It also
  // turns a later restore into a no-op, so an earlier expansion must have been ended before this
  // call.
  m_active = false;
  m_positionCount = 0;
  m_substitutions = {};
  if (m_owner.nucleicAcid() || candidate.start < 0 || candidate.end >= m_owner.length ||
      candidate.end < candidate.start) {
    return false;
  }
  const char* residues = m_owner.residues;
  int xSeen = 0;
  int bzSeen = 0;
  for (std::int32_t i = candidate.start; i <= candidate.end; ++i) {
    const char letter = residues[i];
    const char* alternatives = nullptr;
    if (letter == 'X') {
      ++xSeen;
      alternatives = kXAlternatives;
    } else if (letter == 'B' || letter == 'Z') {
      ++bzSeen;
      alternatives = letter == 'B' ? kBAlternatives : kZAlternatives;
    } else {
      continue;
    }
    // A candidate with too many ambiguous letters is refused as a whole, not expanded in part, and
    // the test comes before the position is stored.
    if (xSeen > kMaxX || bzSeen > kMaxBZ) return false;
    Position& position = m_positions[static_cast<std::size_t>(m_positionCount++)];
    // Choice -1 means the entry's own letter is in place; next counts up from there.
    position = {i, letter, alternatives, static_cast<std::int32_t>(std::strlen(alternatives)), -1};
  }
  if (m_positionCount == 0) return false;

  // Done only once the candidate is known to be expandable, so refused ones cost no copy. From
  // here on write changes the copy and leaves the delivered text alone.
  m_owner.useOwnCopy();
  m_candidate = candidate;
  m_checkSites = checkSites && m_owner.rules() != nullptr;
  m_pair = pair;
  m_missedAllowed = missedAllowed;
  m_startOffset = startOffset;
  m_variantMissed = 0;
  // The neighbours lie outside the candidate, so no variant changes them and they can be read
  // once; 0 stands for the edge of the entry.
  m_before = candidate.start > 0 ? static_cast<unsigned char>(residues[candidate.start - 1]) : 0;
  m_after = candidate.end + 1 < m_owner.length
                ? static_cast<unsigned char>(residues[candidate.end + 1])
                : 0;
  m_started = false;
  m_active = true;
  return true;
}

// Tests a replacement only at the candidate's two ends, where it could undo the site the candidate
// was cut at; inner positions are judged by acceptVariant. With a pair whose before table holds
// just K and R, an X that only ends the candidate at a site can become K or R and none of the
// other eighteen letters.
bool CSeqModifier::acceptable(const Position& position, char replacement) const {
  if (!m_checkSites) return true;
  const std::int32_t at = position.offset;
  if (at != m_candidate.start && at != m_candidate.end) return true;
  // The first and last residue of the entry take any replacement. This also means that the
  // neighbours used below exist.
  if (at == 0 || at == m_owner.length - 1) return true;
  const CCleaveRules& rules = *m_owner.rules();
  const auto r = static_cast<unsigned char>(replacement);
  if (at == m_candidate.end && m_candidate.endsAtSite != 0) {
    // Next to an X the bond cannot be tested as a whole, so only the replaced residue's side
    // counts.
    const bool site = m_after == 'X' ? beforeSideHolds(rules, m_pair, r)
                                     : isCleavageSite(rules, m_pair, r, m_after);
    if (!site && !lastResidueFallback(rules, m_pair, r)) return false;
  }
  // Not an else branch: in a candidate of one residue the same letter has to satisfy both ends.
  if (at == m_candidate.start && m_candidate.startsAtSite != 0) {
    const bool site = m_before == 'X' ? afterSideHolds(rules, m_pair, r)
                                      : isCleavageSite(rules, m_pair, m_before, r);
    if (!site && !firstResidueFallback(rules, m_pair, r)) return false;
  }
  return true;
}

// Counts the sites among the bonds inside the candidate, read from the current letters and not
// from the tables. Candidate 10..14 with a start offset of 1 tests the bonds after 11, 12 and 13;
// the bond after 14 is its end and is not counted.
std::int32_t CSeqModifier::internalSites() const {
  const CCleaveRules* rules = m_owner.rules();
  if (rules == nullptr) return 0;
  const char* residues = m_owner.residues;
  std::int32_t sites = 0;
  for (std::int32_t i = m_candidate.start + m_startOffset; i < m_candidate.end; ++i) {
    if (isCleavageSite(*rules, m_pair, static_cast<unsigned char>(residues[i]),
                       static_cast<unsigned char>(residues[i + 1]))) {
      ++sites;
    }
  }
  return sites;
}

// A replacement can create or remove inner sites, for example X turned into K under a rule cutting
// after K, so the count is taken anew for each variant. It is stored even when sites are not
// checked, as variantMissed reports it.
bool CSeqModifier::acceptVariant() {
  m_variantMissed = internalSites();
  return !m_checkSites || m_variantMissed <= m_missedAllowed;
}

// Changes the letter only. The tables still hold the old one until updateRange runs over the
// candidate.
void CSeqModifier::write(Position& position, std::int32_t choice) {
  position.choice = choice;
  m_owner.m_ownResidues[static_cast<std::size_t>(position.offset)] =
      choice < 0 ? position.letter : position.alternatives[choice];
}

// Walks all combinations like a counter whose last position turns fastest: B followed by Z gives
// NE, NQ, DE, DQ. Each call continues from the choices left by the one before and returns with a
// complete variant in place, or restores the entry and returns false.
bool CSeqModifier::next() {
  if (!m_active) return false;
  const std::int32_t last = m_positionCount - 1;
  // The first call fills the positions from the front; later ones resume at the last, which holds
  // the choice to be advanced.
  std::int32_t k = m_started ? last : 0;
  m_started = true;
  while (k >= 0) {
    Position& position = m_positions[static_cast<std::size_t>(k)];
    std::int32_t choice = position.choice + 1;
    while (choice < position.count && !acceptable(position, position.alternatives[choice])) {
      ++choice;
    }
    if (choice >= position.count) {
      // An exhausted position goes back to -1, so that it starts again with its first alternative
      // after an earlier position has moved on.
      write(position, -1);
      --k;
      continue;
    }
    write(position, choice);
    if (k < last) {
      ++k;
      continue;
    }
    // A rejected variant loops with k still at the last position, which tries its next
    // alternative. The tables are not touched for it, as acceptVariant reads letters only.
    if (!acceptVariant()) continue;
    m_owner.updateRange(m_candidate.start, m_candidate.end);
    m_substitutions = {};
    // kMaxPositions fits Substitutions; the second bound says so to the
    // optimiser, which otherwise warns of a write past the arrays.
    static_assert(kMaxPositions <= Substitutions::kMax);
    const auto count = static_cast<std::size_t>(m_positionCount);
    for (std::size_t n = 0; n < count && n < Substitutions::kMax; ++n) {
      const Position& p = m_positions[n];
      // Positions are counted from the candidate's start, not from the entry's.
      m_substitutions.positions[n] = static_cast<std::int16_t>(p.offset - m_candidate.start);
      m_substitutions.entryResidues[n] = p.letter;
      m_substitutions.replacementResidues[n] = p.alternatives[p.choice];
      ++m_substitutions.count;
    }
    return true;
  }
  restore();
  return false;
}

// Puts the entry's letters back first and recomputes the tables from them second. Without an
// active expansion it does nothing, so a call after next has run out is harmless.
void CSeqModifier::restore() {
  if (!m_active) return;
  for (std::int32_t i = 0; i < m_positionCount; ++i) {
    write(m_positions[static_cast<std::size_t>(i)], -1);
  }
  m_owner.updateRange(m_candidate.start, m_candidate.end);
  m_substitutions = {};
  m_active = false;
}

// ---------------------------------------------------------------------------
// CSequenceInfo

CSequenceInfo::CSequenceInfo() : m_modifier(std::make_unique<CSeqModifier>(*this)) {}

CSequenceInfo::~CSequenceInfo() = default;

void CSequenceInfo::init(const EntryDescriptionSetup& setup) {
  m_setup = setup;
  // The filters were built from the previous rules and would answer for the wrong ones.
  m_siteFilters.clear();
  // Has to come before openDatabase below, which gives the site rows their counts along with the
  // other tables.
  buildSiteRows();
  m_setup.maxNumPeptides = std::max(1, setup.maxNumPeptides);
  label.assign(static_cast<std::size_t>(std::max(0, setup.labelSize)) + 1, 0);
  m_pmfRuleSets.clear();
  // The fragment tables grow with the entries (appendFragment).
  fragments.clear();
  m_plainFragments.clear();
  if (m_setup.rules != nullptr) {
    if (m_setup.rules->independent) {
      m_pmfRuleSets = independentRulePairs(*m_setup.rules);
    } else {
      // One default pair stands for all rules taken together; rebuildPmfSites recognises it by its
      // null before table.
      m_pmfRuleSets.push_back({});
    }
  }
  openDatabase(0);
}

// Sets the longest entry describe will accept: the largest of the configured length, the
// database's longest entry and 1. With 10000 configured and a longest entry of 35000 the capacity
// is 35000.
void CSequenceInfo::openDatabase(std::int32_t longestEntry, bool translated) {
  m_setup.databaseKind = translated ? 1 : 0;
  m_capacity = std::max({m_setup.maxSequenceLen, longestEntry, std::int32_t{1}});
  // The capacity only limits what is accepted: the tables of a protein
  // database have room for the entries it holds but are filled only as far
  // as the entries described reach (a search thread that meets none of the
  // longest entries never touches their pages), and grow should a longer
  // one come. A translated frame's variants rewrite its residues in place,
  // so nucleic acid keeps the whole capacity.
  reserveRoom(nucleicAcid() ? m_capacity : longestEntry);
  reserveTables(nucleicAcid() ? m_capacity : 0);
  deliveredResidues = residues = "";
  deliveredLength = length = 0;
  fragmentCount = 0;
  m_sitesCounted = false;
}

// Each table's first entry (the sum before position 0) is 0; the rest is
// written by describe before it is read, so only new memory is cleared.
// All tables keep one size: site rows made by a later init catch up.
void CSequenceInfo::reserveTables(std::int32_t positions) {
  // One element more than positions, and never less than cumulative has now. A call with 0 thus
  // shrinks nothing and only brings newly made site rows up to the common size.
  const auto size = std::max(static_cast<std::size_t>(std::clamp(positions, 0, m_capacity)) + 1,
                             cumulative.size());
  forEachTable([size](auto& table) {
    if (table.size() < size) table.resize(size);
  });
}

// Room is address space only: the allocator hands out pages the tables
// have not yet written, so reserving costs no page until it is filled.
void CSequenceInfo::reserveRoom(std::int32_t positions) {
  const auto room = static_cast<std::size_t>(std::clamp(positions, 0, m_capacity)) + 1;
  forEachTable([room](auto& table) { table.reserve(room); });
}

// The one list of tables that grow together. A new per-position table belongs here, or describe
// would write past its end.
template <typename Visit>
void CSequenceInfo::forEachTable(Visit visit) {
  visit(m_ownResidues);
  visit(cumulative);
  visit(xCounts);
  visit(bzCounts);
  if (nucleicAcid()) visit(stopSegments);
  for (SiteRow& row : m_siteRows) visit(row.counts);
}

void CSequenceInfo::freeBuffers() {
  // Must come first: restoring writes letters and sums into the tables emptied below.
  m_modifier->restore();
  m_expanding = false;
  m_ownResidues = {};
  cumulative = {};
  xCounts = {};
  bzCounts = {};
  stopSegments = {};
  for (SiteRow& row : m_siteRows) row.counts = {};
  m_ambiguousExtent = 1;
  fragments = {};
  m_plainFragments = {};
  fragmentCount = 0;
  // With capacity 0 describe refuses any entry that has residues until openDatabase is called
  // again.
  m_capacity = 0;
  deliveredResidues = residues = "";
  deliveredLength = length = 0;
}

// Refers to the delivered residues without copying them, so they must stay in place while the
// entry is in use. A refused entry is counted and leaves an empty description behind.
bool CSequenceInfo::describe(const char* entryResidues, std::int32_t entryLength,
                             std::int32_t entryFrame, std::int32_t number, std::int32_t code) {
  // Restoring recomputes sums from the previous entry's residues, so it has to happen before they
  // are replaced.
  if (m_expanding) endExpansion();
  frame = entryFrame;
  entryNumber = number;
  geneticCode = code;
  fragmentCount = 0;
  initiatorCut = false;
  // Site counts are not filled here; until they are, recomputeRange leaves them alone.
  m_sitesCounted = false;
  wrapCount = 0;
  m_directSiteBudget = 0;
  if (m_setup.residueBins != nullptr) m_setup.residueBins->reset(m_setup.rules != nullptr);
  if (entryResidues == nullptr || entryLength < 0 || entryLength > m_capacity) {
    deliveredResidues = residues = "";
    deliveredLength = length = 0;
    ++refusedEntries;
    return false;
  }
  // Within the room reserved for the database a table fills to the entry
  // exactly; beyond it, doubling keeps the growth rare when entries come
  // in rising lengths.
  if (static_cast<std::size_t>(entryLength) >= cumulative.size()) {
    const bool withinRoom = static_cast<std::size_t>(entryLength) < cumulative.capacity();
    // With 1001 elements, no room left and a capacity of 10000, an entry of 1200 residues asks for
    // 2002 positions. Had there been room for it, the table would have grown to exactly 1201
    // elements.
    const auto doubled = std::min<std::size_t>(2 * cumulative.size(),
                                               static_cast<std::size_t>(m_capacity));
    reserveTables(withinRoom ? entryLength
                             : std::max(entryLength, static_cast<std::int32_t>(doubled)));
  }
  deliveredResidues = residues = entryResidues;
  deliveredLength = length = entryLength;

  if (nucleicAcid()) {
    // Number of stops from position 1 up to and including i; a stop at position 0 is not counted.
    // M, K, stop, A, stop gives 0, 0, 1, 1, 2, so equal values at two positions mean that no stop
    // follows the first up to the second.
    stopSegments[0] = 0;
    for (std::int32_t i = 1; i < length; ++i) {
      stopSegments[static_cast<std::size_t>(i)] =
          stopSegments[static_cast<std::size_t>(i) - 1] +
          (residues[i] == tessolin::GeneticCodeTables::kStop ? 1 : 0);
    }
  }
  bool ambiguous = false;
  wrapCount = sumMasses(0, length - 1, ambiguous);
  // Without X, B or Z the second pass over the residues is saved, and only counts left by earlier
  // entries are cleared.
  if (ambiguous) {
    countAmbiguous(0, length - 1);
  } else {
    clearAmbiguousCounts();
  }
  // Equals the steps of one countSites pass over the whole entry: 300 residues and 4 rows give
  // 1200. Widened first, so the product is formed in 64 bits.
  m_directSiteBudget = std::int64_t{length} * static_cast<std::int64_t>(m_siteRows.size());
  return true;
}

// Sums the delivered residues, so an expansion in progress does not change the result. The full
// sum is wraps times 2^32 plus sum; without a main mass table both are 0.
CSequenceInfo::WrappedSum CSequenceInfo::mainComponentSum() const {
  WrappedSum total;
  const std::uint32_t* main = m_setup.tables.mainResidueMass;
  if (main == nullptr) return total;
  for (std::int32_t i = 0; i < deliveredLength; ++i) {
    const std::uint32_t next = total.sum + main[static_cast<unsigned char>(deliveredResidues[i])];
    total.wraps += next < total.sum ? 1 : 0;
    total.sum = next;
  }
  return total;
}

// Keeps one row per distinct table and maps each slot's tables to rows. Tables A, B, A give the
// row numbers 0, 1, 0 and two rows to count.
void CSequenceInfo::buildSiteRows() {
  m_siteRows.clear();
  m_siteRowOf.clear();
  for (const std::vector<const std::uint8_t*>& slot : m_setup.tables.siteTables) {
    std::vector<std::size_t>& rows = m_siteRowOf.emplace_back();
    for (const std::uint8_t* table : slot) {
      SiteRow row;
      for (std::size_t r = 0; r < row.accepts.size(); ++r) {
        // X never counts as a site, whatever the table says about it.
        row.accepts[r] = r != 'X' && table[r] != 0 ? 1 : 0;
      }
      const auto same = std::find_if(m_siteRows.begin(), m_siteRows.end(),
                                     [&](const SiteRow& kept) { return kept.accepts == row.accepts; });
      // For a new row the search ended at end(), whose distance is the index the row gets by the
      // push_back that follows. The iterator must not be used after that.
      rows.push_back(static_cast<std::size_t>(same - m_siteRows.begin()));
      if (same == m_siteRows.end()) m_siteRows.push_back(std::move(row));
    }
  }
}

namespace {

constexpr std::array<std::uint8_t, 256> ambiguousResidues() {
  std::array<std::uint8_t, 256> table{};
  table['X'] = table['B'] = table['Z'] = 1;
  return table;
}

}  // namespace

// Restarts from element from, which stays as it is, and rewrites from + 1 to to + 1. Elements
// further on keep their old sums, so after a substitution only differences within from..to are
// valid.
std::int32_t CSequenceInfo::recomputeRange(std::int32_t from, std::int32_t to) {
  bool ambiguous = false;
  const std::int32_t wraps = sumMasses(from, to, ambiguous);
  countAmbiguous(from, to);
  if (m_sitesCounted) countSites(from, to);
  return wraps;
}

// The sum is taken modulo 2^32 and wraps are not reported; without a mass table it is 0.
std::uint32_t CSequenceInfo::residueSumOf(std::string_view text) const {
  const std::uint32_t* masses = m_setup.tables.residueMass;
  std::uint32_t sum = 0;
  if (masses == nullptr) return sum;
  for (const char r : text) sum += masses[static_cast<unsigned char>(r)];
  return sum;
}

// The running values stay in registers: each table is one pass of loads,
// adds and stores.
std::int32_t CSequenceInfo::sumMasses(std::int32_t from, std::int32_t to, bool& ambiguous) {
  static constexpr std::array<std::uint32_t, 256> kNoMasses{};
  static constexpr std::array<std::uint8_t, 256> kAmbiguous = ambiguousResidues();
  // A table of zeros stands in for a missing one, which keeps the test out of the loop.
  const std::uint32_t* masses =
      m_setup.tables.residueMass != nullptr ? m_setup.tables.residueMass : kNoMasses.data();
  std::uint32_t sum = cumulative[static_cast<std::size_t>(from)];
  std::int32_t wraps = 0;
  std::uint8_t seen = 0;
  for (std::int32_t i = from; i <= to; ++i) {
    const auto residue = static_cast<unsigned char>(residues[i]);
    const std::uint32_t next = sum + masses[residue];
    // An addition can pass 2^32 at most once, and then the new sum is smaller than the old. The
    // difference of two elements is still right modulo 2^32, so wrapped sums serve any range whose
    // own mass stays below 2^32.
    wraps += next < sum ? 1 : 0;
    sum = next;
    seen |= kAmbiguous[residue];
    cumulative[static_cast<std::size_t>(i) + 1] = sum;
  }
  ambiguous = seen != 0;
  return wraps;
}

void CSequenceInfo::countAmbiguous(std::int32_t from, std::int32_t to) {
  const auto first = static_cast<std::size_t>(from);
  std::uint32_t x = xCounts[first];
  std::uint32_t bz = bzCounts[first];
  for (std::int32_t i = from; i <= to; ++i) {
    const auto residue = static_cast<unsigned char>(residues[i]);
    x += residue == 'X' ? 1u : 0u;
    bz += residue == 'B' || residue == 'Z' ? 1u : 0u;
    xCounts[static_cast<std::size_t>(i) + 1] = x;
    bzCounts[static_cast<std::size_t>(i) + 1] = bz;
  }
  // One past the last element that may be nonzero: counting up to position 299 writes element 300
  // and gives 301. clearAmbiguousCounts relies on it to clear no more than needed.
  m_ambiguousExtent = std::max(m_ambiguousExtent, static_cast<std::size_t>(to) + 2);
}

void CSequenceInfo::clearAmbiguousCounts() {
  const std::size_t end = std::min(m_ambiguousExtent, xCounts.size());
  if (end > 1) {
    std::fill(xCounts.begin() + 1, xCounts.begin() + static_cast<std::ptrdiff_t>(end), 0u);
    std::fill(bzCounts.begin() + 1, bzCounts.begin() + static_cast<std::ptrdiff_t>(end), 0u);
  }
  m_ambiguousExtent = 1;
}

// Needs element from of each row to be right already, as the count continues from there.
void CSequenceInfo::countSites(std::int32_t from, std::int32_t to) const {
  const auto first = static_cast<std::size_t>(from);
  for (SiteRow& row : m_siteRows) {
    std::int32_t* counts = row.counts.data();
    std::int32_t sites = counts[first];
    for (std::int32_t i = from; i <= to; ++i) {
      sites += row.accepts[static_cast<unsigned char>(residues[i])];
      counts[static_cast<std::size_t>(i) + 1] = sites;
    }
  }
}

// Finds wraps after the fact: masses are unsigned, so a running sum that drops from one element to
// the next has passed 2^32 there.
std::int32_t CSequenceInfo::wrapsIn(std::int32_t from, std::int32_t to) const {
  std::int32_t wraps = 0;
  for (std::int32_t i = from; i <= to; ++i) {
    if (cumulative[static_cast<std::size_t>(i) + 1] < cumulative[static_cast<std::size_t>(i)]) {
      ++wraps;
    }
  }
  return wraps;
}

void CSequenceInfo::updateRange(std::int32_t from, std::int32_t to) {
  // The old wraps must be counted before recomputeRange overwrites the sums. If the range held one
  // wrap and now holds two, wrapCount rises by one.
  const std::int32_t before = wrapsIn(from, to);
  wrapCount += recomputeRange(from, to) - before;
}

char* CSequenceInfo::useOwnCopy() {
  // Copies once per entry: afterwards residues points at the copy, until describe points it at a
  // newly delivered text. deliveredResidues keeps naming the original.
  if (residues != m_ownResidues.data()) {
    std::memcpy(m_ownResidues.data(), residues, static_cast<std::size_t>(length));
    m_ownResidues[static_cast<std::size_t>(length)] = 0;
    residues = m_ownResidues.data();
  }
  return m_ownResidues.data();
}

void CSequenceInfo::appendFragment(const PeptideSpan& fragment) {
  // The tables grow to 256 fragments, then double, and are never cut back between entries, so
  // fragmentCount and not their size tells how many are in use.
  if (static_cast<std::size_t>(fragmentCount) >= fragments.size()) {
    constexpr std::size_t kFirstFragments = 256;
    fragments.resize(std::max(kFirstFragments, 2 * fragments.size()));
    m_plainFragments.resize(fragments.size());
  }
  const auto k = static_cast<std::size_t>(fragmentCount++);
  fragments[k] = fragment;
  m_plainFragments[k] = {fragment.start, fragment.end};
}

// Reads the residue after i, so i may be at most length - 2. A leading M that no rule cuts after
// counts as an initiator cut unless partnerSet; where a rule does cut there, the bond is an
// ordinary site.
bool CSequenceInfo::cutsAfter(std::int32_t i, const CleaveRulePair* pair, bool partnerSet,
                              bool& initiator) const {
  const char ch = residues[i];
  const CCleaveRules* rules = m_setup.rules;
  const bool site = rules != nullptr &&
                    isCleavageSite(*rules, pair, static_cast<unsigned char>(ch),
                                   static_cast<unsigned char>(residues[i + 1]));
  initiator = i == 0 && ch == 'M' && !partnerSet && !site;
  return site || initiator;
}

// Makes each filter on first use and keeps it until init. The rules must not be null here;
// buildFragments tests that before calling.
const CleavageSiteFilter& CSequenceInfo::siteFilter(const CleaveRulePair* pair) {
  for (const CleavageSiteFilter& filter : m_siteFilters) {
    if (filter.serves(pair)) return filter;
  }
  return m_siteFilters.emplace_back(*m_setup.rules, pair);
}

void CSequenceInfo::buildFragments(const CleaveRulePair* pair, bool recordPmfSites,
                                   bool partnerSet) {
  fragmentCount = 0;
  initiatorCut = false;
  const char separator = nucleicAcid() ? tessolin::GeneticCodeTables::kStop : '\0';
  const auto missed = static_cast<std::int16_t>(m_setup.missedCleavages);
  std::int32_t open = 0;
  // The fragment open..end, its X and B/Z counts from the description.
  const auto close = [&](std::int32_t end, std::int16_t allowance) {
    const auto first = static_cast<std::size_t>(open);
    const auto after = static_cast<std::size_t>(end) + 1;
    appendFragment({open, end, static_cast<std::int32_t>(xCounts[after] - xCounts[first]),
                    static_cast<std::int32_t>(bzCounts[after] - bzCounts[first]), allowance, 1,
                    1});
  };
  const CleavageSiteFilter* filter = m_setup.rules != nullptr ? &siteFilter(pair) : nullptr;
  // Without stops, a bond after the first can be a site only after a
  // residue the filter names: the walk goes straight to the next one.
  const bool skipping = filter != nullptr && separator == '\0';
  for (std::int32_t i = 0; i < length; ++i) {
    // The first bond is not skipped, as the filter knows nothing of an initiator cut.
    if (skipping && i > 0) {
      i = filter->nextPossibleSite(residues, i, length - 1);
      if (i >= length - 1) break;
    }
    const char ch = residues[i];
    if (separator != '\0' && ch == separator) {
      // A fragment ending at a stop gets allowance 0, since no peptide runs across it. Adjacent
      // stops leave open beyond i - 1 and yield no empty fragment.
      if (open <= i - 1) close(i - 1, 0);
      open = i + 1;
      continue;
    }
    // Stands after the stop test so that a stop in the last position still closes its fragment.
    // The last residue itself has no bond behind it to test.
    if (i > length - 2) break;
    const char c = residues[i + 1];
    bool initiator = false;
    // Only the first bond can be an initiator cut without being a site.
    if (i > 0) {
      if (filter == nullptr ||
          !filter->mayCut(static_cast<unsigned char>(ch), static_cast<unsigned char>(c))) {
        continue;
      }
      // A union of several rules can pass a bond that no single rule cuts, so only an exact filter
      // goes unconfirmed.
      if (!filter->exact() && !cutsAfter(i, pair, partnerSet, initiator)) continue;
    } else if (!cutsAfter(i, pair, partnerSet, initiator)) {
      continue;
    }
    if (initiator) initiatorCut = true;
    if (recordPmfSites && m_setup.residueBins != nullptr) m_setup.residueBins->addSite(i);
    std::int16_t allowance = 0;
    if (separator == '\0' || c != separator) {
      // The bond after an initiator M is no site of the rules, so the M's fragment gets one more
      // than the missed cleavages allowed.
      allowance = static_cast<std::int16_t>(missed + (initiator ? 1 : 0));
    }
    close(i, allowance);
    open = i + 1;
  }
  if (open <= length - 1) close(length - 1, 0);
  const std::int32_t used = fragmentCount;
  // Empty fragments (end before start) follow the used ones, so that looking missed + 1 fragments
  // ahead from the last one meets these and not leftovers of an earlier entry. fragmentCount is
  // then set back to leave them out.
  for (std::int32_t i = 0; i < missed + 2; ++i) appendFragment({0, -1, 0, 0, 0, 0, 0});
  fragmentCount = used;
}

// Records the sites of each rule set separately, with nextRule between two sets, and calls finish
// once after the last. It tests every bond by cutsAfter and does not need fragments to have been
// built.
void CSequenceInfo::rebuildPmfSites() {
  EntryResidueBins* bins = m_setup.residueBins;
  if (bins == nullptr) return;
  bins->reset(!m_pmfRuleSets.empty());
  const char separator = nucleicAcid() ? tessolin::GeneticCodeTables::kStop : '\0';
  for (std::size_t set = 0; set < m_pmfRuleSets.size(); ++set) {
    if (set > 0) bins->nextRule();
    const CleaveRulePair* pair = m_pmfRuleSets[set].before != nullptr ? &m_pmfRuleSets[set] : nullptr;
    for (std::int32_t i = 0; i + 1 < length; ++i) {
      if (separator != '\0' && residues[i] == separator) continue;
      bool initiator = false;
      if (cutsAfter(i, pair, false, initiator)) bins->addSite(i);
    }
  }
  bins->finish(residues, length);
}

// Expands without testing sites, so every combination of alternatives is delivered, whatever sites
// it gains or loses.
bool CSequenceInfo::prepareAmbiguityExpansion(const PeptideSpan& candidate) {
  m_noVariant = false;
  m_candidateMissed = 0;
  m_startOffset = 0;
  m_expanding = m_modifier->prepare(candidate, false, 0, 0, nullptr);
  return m_expanding;
}

bool CSequenceInfo::prepareSiteTestedExpansion(const PeptideSpan& candidate,
                                               std::int32_t missedSoFar, std::int32_t offset,
                                               const CleaveRulePair* pair) {
  m_noVariant = false;
  // Reported by variantMissedCleavages when the candidate cannot be expanded: 2 missed so far with
  // offset 1 give 1. The same offset makes internalSites skip that many leading bonds, so both
  // counts leave them out.
  m_candidateMissed = missedSoFar - offset;
  m_startOffset = offset;
  m_expanding = m_modifier->prepare(candidate, true, m_setup.missedCleavages, offset, pair);
  return m_expanding;
}

bool CSequenceInfo::nextAmbiguityVariant() {
  if (!m_expanding || m_noVariant) return false;
  if (m_modifier->next()) return true;
  // Remembers that the variants have run out. The modifier has already restored the entry by then,
  // but m_expanding stays set until endExpansion.
  m_noVariant = true;
  return false;
}

void CSequenceInfo::endExpansion() {
  m_modifier->restore();
  m_expanding = false;
  m_noVariant = false;
}

// Three states: 0 once the variants have run out, the current variant's own count during an
// expansion, otherwise the count handed in for the unexpanded candidate.
std::int32_t CSequenceInfo::variantMissedCleavages() const {
  if (m_noVariant) return 0;
  if (m_expanding) return m_modifier->variantMissed();
  return m_candidateMissed;
}

// During an expansion this describes the current variant, so it has to be read before the next one
// is asked for.
const Substitutions& CSequenceInfo::substitutions() const {
  static const Substitutions kNone{};
  return m_expanding ? m_modifier->substitutions() : kNone;
}

}  // namespace korvex
