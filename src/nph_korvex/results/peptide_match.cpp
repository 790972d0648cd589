/*
 * Holds one ranked match with its score, peptide, modifications and protein occurrences, and
 * decides how a candidate stands against it. Unless only scores are kept, compareCandidate first
 * settles whether the two are the same match or a plain and a modified form of one peptide, and
 * then ranks by score with a fixed order for ties. Occurrences are written into text slices cut
 * from pooled blocks, and sorting them also drops duplicates. Emptying a match keeps its records
 * and blocks, so the next use fills them again.
 */
#include "nph_korvex/results/peptide_match.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nph_korvex/results/score_key.h"

namespace korvex {

namespace {

// -1 when a is greater, 1 when smaller. Called with the candidate first
// wherever "the candidate greater ranks it below".
template <typename T>
int orderCandidate(T a, T b) {
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

// Residue by residue over the shorter length, then the shorter peptide
// ranks above.
int comparePeptides(std::string_view candidate, std::string_view stored) {
  const std::size_t n = std::min(candidate.size(), stored.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int o = orderCandidate(static_cast<unsigned char>(candidate[i]),
                                 static_cast<unsigned char>(stored[i]));
    if (o != 0) return o;
  }
  // After a shared prefix the length decides: PEPT against a stored PEPTK gives 1, which ranks it
  // above.
  return orderCandidate(candidate.size(), stored.size());
}

// Fewer replacements rank above, then the smaller position at the first difference. The entry's
// own residues take no part.
int compareSubstitutions(const Substitutions& candidate, const Substitutions& stored) {
  int o = orderCandidate(candidate.count, stored.count);
  for (int i = 0; o == 0 && i < candidate.count && i < Substitutions::kMax; ++i) {
    o = orderCandidate(candidate.positions[i], stored.positions[i]);
    if (o == 0) {
      // Here the stored match's residue greater ranks the candidate below.
      o = orderCandidate(stored.replacementResidues[i], candidate.replacementResidues[i]);
    }
  }
  return o;
}

bool isSubstituted(const Substitutions& subs, std::size_t position) {
  for (int i = 0; i < subs.count && i < Substitutions::kMax; ++i) {
    if (subs.positions[i] == static_cast<std::int16_t>(position)) return true;
  }
  return false;
}

// Equal length and equal residues everywhere but at the substituted
// positions.
bool equalButSubstituted(std::string_view a, std::string_view b, const Substitutions& subs) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !isSubstituted(subs, i)) return false;
  }
  return true;
}

// A missing string sorts before a present one.
int compareOptional(const char* candidate, const char* stored, std::size_t width) {
  if (candidate == nullptr || stored == nullptr) {
    if (candidate == stored) return 0;
    return candidate == nullptr ? -1 : 1;
  }
  // The full width is compared without looking for a terminator, so both strings must hold at
  // least width characters.
  for (std::size_t i = 0; i < width; ++i) {
    const int o = orderCandidate(static_cast<unsigned char>(candidate[i]),
                                 static_cast<unsigned char>(stored[i]));
    if (o != 0) return o;
  }
  return 0;
}

const Substitutions kNoSubstitutions{};

}  // namespace

void Occurrence::setOwnedAccession(std::string_view text) {
  // The old buffer is freed before the text is copied, so text must not point into it. The extra
  // byte is for the terminator.
  ownedAccession = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(ownedAccession.get(), text.data(), text.size());
  ownedAccession[text.size()] = '\0';
  accession = ownedAccession.get();
}

// Leaves an empty accession in the slice for the caller to fill. A record without a slice ends
// with a null accession.
void Occurrence::useSlice() {
  ownedAccession.reset();
  if (slice != nullptr) slice[0] = '\0';
  accession = slice;
}

CPeptideMatch::CPeptideMatch(const MatchPartFactory& factory, int maxLength,
                             const ModStringOptions& options, bool scoreOnly)
    : m_modded(factory.makeModdedPeptide(maxLength, options)),
      m_peptideCapacity(std::max(maxLength, 0)),
      m_scoreOnly(scoreOnly),
      m_codonMode(options.withNucleotides) {
  // Room is taken up front so that setPeptide need not allocate for a peptide of up to maxLength
  // residues.
  m_peptide.reserve(static_cast<std::size_t>(m_peptideCapacity) + 1);
}

CPeptideMatch::~CPeptideMatch() = default;

void CPeptideMatch::setPeptide(std::string_view residues) { m_peptide.assign(residues); }

int CPeptideMatch::compareCandidate(const MatchCandidate& c, const CompareFlags& flags) const {
  // Scores are compared by their integer keys, so two doubles with the same key are a tie. In a
  // score-only list a tie keeps the stored score.
  const std::int32_t storedKey = scoreKey(score);
  const std::int32_t candidateKey = scoreKey(c.score);
  if (m_scoreOnly) return storedKey >= candidateKey ? kRanksBelow : kRanksAbove;

  int o = comparePeptides(c.peptide, m_peptide);
  if (o == 0 && c.partnerPeptide != nullptr && m_crosslink != nullptr) {
    o = comparePeptides(*c.partnerPeptide, m_crosslink->partnerPeptide);
  }
  const Substitutions& cSubs = c.substitutions != nullptr ? *c.substitutions : kNoSubstitutions;
  const int t = compareSubstitutions(cSubs, substitutions);

  const ModificationStrings cMods = c.modded->strings();
  const ModificationStrings rMods = m_modded->strings();
  const bool cPlain = cMods.marker == -2;
  const bool rPlain = rMods.marker == -2;
  // Exactly one of the two is plain, and the plain one wins whatever the scores. Equal residues
  // are enough for this outside the error-tolerant pass; residues that differ only at substituted
  // positions are enough in either case, provided the substitutions agree.
  if (cPlain != rPlain) {
    const int m = rPlain ? kDropCandidate : kReplaceStored;
    if (o == 0 && !flags.errorTolerantPass) return m;
    if (o != 0 && t == 0 && equalButSubstituted(c.peptide, m_peptide, substitutions)) return m;
  }

  int r = o != 0 ? o : t;
  if (r == 0) {
    r = compareModifications(cMods, rMods, static_cast<int>(c.peptide.size()),
                             flags.fullModifications);
  }
  // The operands are swapped, so the higher group ranks above: a candidate of group 2 against a
  // stored group 1 gives 1.
  if (r == 0 && flags.groupIsIdentity) r = orderCandidate(modGroup, c.modGroup);
  // Identity is settled before the scores are looked at, so the same match with another score is
  // reported as the same, not ranked as a second one.
  if (r == 0) return kSameMatch;

  if (storedKey != candidateKey) return storedKey > candidateKey ? kRanksBelow : kRanksAbove;
  // On equal keys r orders the two by content alone, so their ranking does not depend on which
  // arrived first.
  if (!flags.errorTolerantTag || storedKey == 0) return r;

  // Substring search works on the views themselves, so a candidate of any
  // length is safe here.
  if (c.tieValue == tieValue) return r;
  const bool contained = m_peptide.find(c.peptide) != std::string::npos ||
                         c.peptide.find(m_peptide) != std::string_view::npos;
  // The smaller tie value wins. With 5 for the candidate and 3 for the stored match, the candidate
  // is dropped if one peptide contains the other, and otherwise ranks below.
  if (contained) return c.tieValue > tieValue ? kDropCandidate : kReplaceStored;
  return c.tieValue > tieValue ? kRanksBelow : kRanksAbove;
}

int CPeptideMatch::compareToMatch(const CPeptideMatch* other, const CompareFlags& flags) const {
  // This match takes the stored side and other the candidate's, so the result says what to do with
  // other. The views built below point into other and are used only during the call.
  if (other == nullptr) return kDropCandidate;
  MatchCandidate c;
  c.peptide = other->m_peptide;
  c.substitutions = &other->substitutions;
  c.modded = other->m_modded.get();
  c.modGroup = other->modGroup;
  c.score = other->score;
  c.tieValue = other->tieValue;
  if (other->m_crosslink != nullptr) c.partnerPeptide = &other->m_crosslink->partnerPeptide;
  return compareCandidate(c, flags);
}

int CPeptideMatch::compareModifications(const ModificationStrings& c, const ModificationStrings& r,
                                        int length, bool full) {
  // Swapped operands again: the higher marker ranks above. Without the full comparison the marker
  // alone decides, and equal markers count as equal modifications.
  int m = orderCandidate(r.marker, c.marker);
  if (!full || m != 0) return m;
  // The two termini add two positions, so a peptide of 9 residues compares 11 characters.
  const std::size_t width = static_cast<std::size_t>(std::max(length, 0)) + 2;
  const bool pairs = c.summedPair != nullptr || r.summedPair != nullptr;
  if (c.alternative != nullptr || r.alternative != nullptr) {
    m = compareOptional(c.alternative, r.alternative, width);
    if (m == 0 && pairs) m = compareOptional(c.alternativePair, r.alternativePair, 2);
  }
  if (m == 0 && (c.local != nullptr || r.local != nullptr)) {
    m = compareOptional(c.local, r.local, width);
    if (m == 0 && pairs) m = compareOptional(c.localPair, r.localPair, 2);
  }
  if (m == 0 && pairs) m = compareOptional(c.summedPair, r.summedPair, 2);
  if (m == 0) m = compareOptional(c.summed, r.summed, width);
  return m;
}

void CPeptideMatch::reserveOccurrences(int count, int width) {
  m_textWidth = std::max(m_textWidth, width);
  // The count is the index about to be used, so a count equal to the capacity already needs
  // another block. A larger width applies to new blocks only, which is why each block's size is
  // recorded.
  while (count >= m_occurrenceCapacity) {
    const std::int32_t blockSize = kOccurrenceGroup * m_textWidth;
    m_blocks.push_back(std::make_unique<char[]>(static_cast<std::size_t>(blockSize)));
    m_blockSizes.push_back(blockSize);
    m_occurrenceCapacity += kOccurrenceGroup;
  }
}

// A record is made only when first used: most matches keep one or two
// occurrences, and a whole group of records made at once for each of a
// search's thousands of matches is memory every search thread touches for
// nothing. Room for a few is kept from the first on, so that a match
// found again in another entry seldom allocates during the search. Records
// only ever swap places, so those made so far own slices 0 .. size - 1
// between them and the new one takes the next slice.
Occurrence& CPeptideMatch::nextOccurrence(int width) {
  reserveOccurrences(m_occurrenceCount, width);
  const auto index = static_cast<std::size_t>(m_occurrenceCount++);
  // Records past the count remain after empty or sortOccurrences and are used again with their old
  // slice and old values, so the caller must overwrite the fields.
  if (index < m_occurrences.size()) return m_occurrences[index];
  if (m_occurrences.empty()) m_occurrences.reserve(kOccurrencesFirstMade);
  const std::size_t group = index / kOccurrenceGroup;
  // The width comes from the slice's own block: a block made for 12 characters still gives slices
  // of 12 after the pool has widened to 20.
  const std::int32_t sliceWidth = m_blockSizes[group] / kOccurrenceGroup;
  // Making a record can move the others, so a returned reference holds only until the next one is
  // requested.
  Occurrence& rec = m_occurrences.emplace_back();
  rec.slice = m_blocks[group].get() +
              static_cast<std::ptrdiff_t>(index % kOccurrenceGroup) * sliceWidth;
  rec.sliceWidth = sliceWidth;
  rec.accession = rec.slice;
  return rec;
}

void CPeptideMatch::addOccurrence(int database, int entry, int frame, int geneticCode,
                                  const MatchPosition& position, int occurrenceTag,
                                  const char* accession, int width, char residueBefore,
                                  char residueAfter, const CrosslinkDescription* crosslinkLists) {
  // Crosslink lists are spread out into one occurrence per item. The null last argument of the
  // nested call ends the recursion after one level.
  if (crosslinkLists != nullptr) {
    for (const CrosslinkOccurrenceList* list : crosslinkLists->lists) {
      if (list == nullptr) continue;
      for (const CrosslinkItem& item : list->items()) {
        addOccurrence(item.database, item.entry, item.frame, item.geneticCode, position,
                      occurrenceTag, item.accession, width, residueBefore, residueAfter, nullptr);
      }
    }
    return;
  }
  Occurrence& rec = nextOccurrence(width);
  rec.geneticCode = geneticCode;
  rec.frame = frame;
  rec.database = database;
  rec.entry = entry;
  rec.start = position.start;
  // The position's end is inclusive and the stored one exclusive: start 4 and end 10 become 4 and
  // 11, a length of 7.
  rec.end = position.end + 1;
  rec.atNTerminus = position.atNTerminus;
  rec.atCTerminus = position.atCTerminus;
  rec.occurrenceTag = occurrenceTag;
  // A reused record still carries values from its earlier use, so these are reset as well.
  rec.extraValue = 0;
  rec.candidateCount = -1;
  rec.proteinMass = 0.0;
  rec.residueBefore = residueBefore;
  rec.residueAfter = residueAfter;

  // The caller's buffer holds at most width - 1 characters.
  std::size_t n = 0;
  if (accession != nullptr && width > 1) {
    n = ::strnlen(accession, static_cast<std::size_t>(width) - 1);
  }
  // The strict comparison leaves a byte for the terminator: a slice of 12 takes 11 characters,
  // while 12 need a buffer of their own.
  if (n < static_cast<std::size_t>(rec.sliceWidth)) {
    rec.useSlice();
    if (n > 0) std::memcpy(rec.slice, accession, n);
    rec.slice[n] = '\0';
  } else {
    // A slice from before the pool widened: keep the whole accession.
    rec.setOwnedAccession(std::string_view(accession, n));
  }
}

void CPeptideMatch::sortOccurrences() {
  if (m_occurrenceCount < 2) return;
  const auto first = m_occurrences.begin();
  const auto last = first + m_occurrenceCount;
  // Stable sorting keeps duplicates in the order they were added, so the first one added is the
  // one that survives.
  std::stable_sort(first, last, [](const Occurrence& a, const Occurrence& b) {
    if (a.database != b.database) return a.database < b.database;
    if (a.entry != b.entry) return a.entry < b.entry;
    return a.start < b.start;
  });
  // Records move by swapping, so each keeps its own slice and the removed
  // duplicates end up past the count, still owning theirs.
  int kept = 0;
  for (int i = 1; i < m_occurrenceCount; ++i) {
    const Occurrence& a = m_occurrences[static_cast<std::size_t>(kept)];
    const Occurrence& b = m_occurrences[static_cast<std::size_t>(i)];
    // The test uses the same three fields as the sort, so duplicates are neighbours. Starts 3, 3,
    // 8 in one entry skip the second record, then swap the third into its place, leaving a count
    // of 2.
    if (a.database == b.database && a.entry == b.entry && a.start == b.start) continue;
    ++kept;
    if (kept != i) {
      std::swap(m_occurrences[static_cast<std::size_t>(kept)],
                m_occurrences[static_cast<std::size_t>(i)]);
    }
  }
  m_occurrenceCount = kept + 1;
}

void CPeptideMatch::filterMatchedIons(std::span<const IonAnnotation> annotations,
                                      const InstrumentSeries& instrument) {
  // Series outside the conditional set pass at once. A conditional one passes only if a trigger
  // paired with it appears in seriesB, which must therefore be set before this call.
  std::uint64_t allowed = ~instrument.conditionalSeries();
  for (const InstrumentSeries::TriggerPair& pair : instrument.triggerPairs()) {
    if ((pair.trigger & seriesB) != 0) allowed |= pair.series;
  }
  m_matchedIons.clear();
  for (const IonAnnotation& a : annotations) {
    // The mask keeps the shift below 64, since a larger one would be undefined.
    const unsigned bit = static_cast<unsigned>(instrument.seriesForKind(a.kind)) & 63U;
    if ((allowed >> bit) & 1U) m_matchedIons.push_back(a);
  }
}

// Peptide, substitutions and modifications stay as they were; only the score, the count and the
// ion list are cleared.
void CPeptideMatch::empty() {
  score = 0.0;
  m_occurrenceCount = 0;
  m_matchedIons.clear();
}

void CPeptideMatch::resetForReuse() {
  empty();
  // The loop also covers records past the count, so each separately allocated accession is
  // released.
  for (Occurrence& rec : m_occurrences) rec.useSlice();
}

}  // namespace korvex
