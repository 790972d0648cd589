/*
 * Turns a peptide match of the search into a self-contained record for the results file, copying
 * texts and arrays whose lengths the source keeps elsewhere. The sequence is copied first, because
 * its length sets how many modification slots are read and because a crosslinked pair is split
 * from it. Proteins, ions, modifications, tags and the crosslink follow, and the optional parts
 * stay at their defaults when the match lacks them. Both ordinary and crosslinked occurrences go
 * through one shared conversion, after which the ordinary ones also receive a count and a mass.
 */
#include "nph_korvex/output/peptide_match_record.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/stored_tag_match.h"

namespace korvex {

namespace {

// The explicit count keeps zero bytes inside the codes, where a plain C string copy would stop at
// the first. An empty result means that the set is absent.
std::string slots(const char* codes, bool present, int count) {
  return present && codes != nullptr ? std::string(codes, static_cast<std::size_t>(count))
                                     : std::string();
}

void copyModifications(const CModdedPeptide& r, int length, OutfilePeptideMatch& out) {
  // There are two slots more than residues, so a peptide of 9 residues has 11. Each array marked
  // present must hold that many entries, as nothing here checks its size.
  const int count = length + 2;
  out.positions = slots(r.positions, true, count);
  out.positions2 = slots(r.positions2, r.hasSecondSet, count);
  out.basePositions = slots(r.basePositions, r.hasBaseSet, count);
  out.lossCodes = slots(r.lossCodes, r.hasLossStrings, count);
  // The second loss string needs both flags, since it belongs to the second modification set and
  // exists only along with loss strings.
  out.lossCodes2 = slots(r.lossCodes2, r.hasLossStrings && r.hasSecondSet, count);
  if (r.hasSiteMasses && r.siteMasses != nullptr) {
    out.siteMasses.assign(r.siteMasses, r.siteMasses + count);
  }
  out.hasPeptideLosses = r.hasPeptideLosses;
  std::copy_n(r.pepLossCode, 2, out.pepLossCode.begin());
  std::copy_n(r.pepLossCode2, 2, out.pepLossCode2.begin());
  std::copy_n(r.pepLossCode3, 2, out.pepLossCode3.begin());
  if (r.hasPeptideLosses) {
    std::copy_n(r.reqPepLossCode, 2, out.reqPepLossCode.begin());
    std::copy_n(r.reqPepLossCode2, 2, out.reqPepLossCode2.begin());
  }
  for (int i = 0; i < 4; ++i) out.summaryCodes[i] = r.summaryCodes[i] != 0;
  out.modIndex = r.modIndex;
  out.frameKind = r.frameKind;
  if (r.nucleotides != nullptr) out.nucleotides = r.nucleotides;
  if (r.codedNucleotides != nullptr) out.codedNucleotides = r.codedNucleotides;
  out.lossFlags = r.lossFlags;
}

// Where a peptide lies in a protein, from a match's occurrence or a
// crosslink candidate's (the same fields; end is 1-based).
template <class Where>
OutfileOccurrence occurrenceAt(const Where& where, std::int32_t end) {
  // The end is a parameter because the two sources name that field differently. Count and mass are
  // not set here; outfileMatchFrom fills them for ordinary matches, and crosslink occurrences keep
  // the defaults.
  OutfileOccurrence o;
  o.start = where.start;
  o.end = end;
  o.accession = where.accession != nullptr ? where.accession : "";
  o.residueBefore = where.residueBefore;
  o.residueAfter = where.residueAfter;
  o.database = where.database;
  o.entry = where.entry;
  o.frame = static_cast<std::uint32_t>(where.frame);
  o.further = static_cast<std::uint32_t>(where.geneticCode);
  return o;
}

// The two peptides of a crosslinked match: the stored string is the first
// followed by its partner, each with the occurrences of its candidate.
OutfileCrosslink crosslinkFrom(const CrosslinkDescription& link, std::string_view pair) {
  OutfileCrosslink out;
  // The minimum stops the unsigned subtraction below from wrapping when the partner is longer than
  // the stored string. For "PEPTIDEKSAMPLER" with partner "SAMPLER", 15 - 7 = 8 leaves "PEPTIDEK"
  // as the first peptide.
  const std::size_t partner = std::min(link.partnerPeptide.size(), pair.size());
  out.peptides[0].sequence = std::string(pair.substr(0, pair.size() - partner));
  out.peptides[1].sequence = std::string(link.partnerPeptide.substr(0, partner));
  for (int k = 0; k < 2; ++k) {
    const CrosslinkOccurrenceList* list = link.lists[k];
    // A peptide without a candidate list keeps its sequence but has no occurrences, and its mass
    // and leading value stay at their defaults.
    if (list == nullptr) continue;
    OutfileCrosslinkPeptide& peptide = out.peptides[static_cast<std::size_t>(k)];
    peptide.residueMass = list->residueMass();
    peptide.leading = list->missedCleavages();
    for (const CrosslinkItem& item : list->items()) {
      peptide.occurrences.push_back(occurrenceAt(item, item.endPlusOne));
    }
  }
  out.sites = link.sites;
  return out;
}

}  // namespace

void copyModificationsFrom(const ModdedPeptidePart& part, int length, OutfilePeptideMatch& out) {
  // Only a part that carries a full record can be copied; for other kinds the cast gives null and
  // the output is left as it was.
  if (const auto* source = dynamic_cast<const ModdedPeptideSource*>(&part)) {
    copyModifications(source->record(), length, out);
  }
}

OutfilePeptideMatch outfileMatchFrom(const CPeptideMatch& match,
                                     const PeptideMatchRecordSources& sources) {
  OutfilePeptideMatch out;
  out.sequence = std::string(match.peptide());
  out.missedCleavages = match.missedCleavages;
  out.calcMass = static_cast<std::uint32_t>(match.peptideMass);
  out.matchCount = match.ionsMatched;
  for (int i = 0; i < 3; ++i) out.ionListCounts[i] = match.peaksUsed[i];
  const Substitutions& s = match.substitutions;
  // The count is held between 0 and kMax so that it cannot point past the arrays. The loop copies
  // all slots regardless, and readers must use the count to know which ones apply.
  out.substitutionCount = std::clamp<std::int16_t>(s.count, 0, Substitutions::kMax);
  for (int i = 0; i < Substitutions::kMax; ++i) {
    out.substitutionPositions[i] = s.positions[i];
    // The sequence shows the replacement; the entry's residue is the other.
    out.substitutionResidues[i] = s.replacementResidues[i];
    out.substitutionOthers[i] = s.entryResidues[i];
  }
  out.score = match.score;
  out.seriesMaskA = match.seriesA;
  out.seriesMaskB = match.seriesB;
  out.modGroup = match.modGroup;
  out.permutationCycle = static_cast<std::uint32_t>(match.permutationCycle);
  for (const Occurrence& o : match.occurrences()) {
    OutfileOccurrence p = occurrenceAt(o, o.end);
    // A count function in the sources has priority, then a positive candidate count stored in the
    // occurrence, and otherwise 1. The mass likewise prefers the supplied function over the stored
    // value.
    p.count = sources.count                ? sources.count(o)
              : o.candidateCount > 0 ? static_cast<std::uint32_t>(o.candidateCount)
                                     : 1;
    p.mass = sources.proteinMass ? sources.proteinMass(o.database, o.entry) : o.proteinMass;
    out.proteins.push_back(std::move(p));
  }
  for (const IonAnnotation& ion : match.matchedIons()) {
    out.matchedIons.push_back({ion.kind, static_cast<std::uint32_t>(ion.values[0]), ion.values[1],
                               ion.values[2]});
  }
  // The length comes from the copied sequence, so for a crosslinked match it covers both peptides:
  // 15 residues in the joined string mean 17 slots.
  copyModificationsFrom(match.modded(), static_cast<int>(out.sequence.size()), out);
  if (const CTagMatchSummary* tags = tagMatchSummaryOf(match.tagMatch())) {
    for (int t = 0; t < CTagMatchSummary::kTags; ++t) {
      const auto i = static_cast<std::size_t>(t);
      out.tagMatch.tags.push_back({tags->firstResidue[i], tags->lastResidue[i], tags->seriesCode[i]});
    }
    out.tagMatch.siteFrom = tags->siteFrom;
    out.tagMatch.siteTo = tags->siteTo;
  }
  if (const CrosslinkDescription* link = match.crosslink()) {
    // Reads the joined string from the record, which therefore stays whole there while the
    // crosslink part holds the two separate peptides.
    out.crosslink = crosslinkFrom(*link, out.sequence);
  }
  return out;
}

}  // namespace korvex
