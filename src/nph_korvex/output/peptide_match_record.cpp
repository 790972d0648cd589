#include "nph_korvex/output/peptide_match_record.h"

#include <algorithm>
#include <string>

#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/stored_tag_match.h"

namespace korvex {

namespace {

std::string slots(const char* codes, bool present, int count) {
  return present && codes != nullptr ? std::string(codes, static_cast<std::size_t>(count))
                                     : std::string();
}

void copyModifications(const CModdedPeptide& r, int length, OutfilePeptideMatch& out) {
  const int count = length + 2;
  out.positions = slots(r.positions, true, count);
  out.positions2 = slots(r.positions2, r.hasSecondSet, count);
  out.basePositions = slots(r.basePositions, r.hasBaseSet, count);
  out.lossCodes = slots(r.lossCodes, r.hasLossStrings, count);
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

}  // namespace

void copyModificationsFrom(const ModdedPeptidePart& part, int length, OutfilePeptideMatch& out) {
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
    OutfileOccurrence p;
    p.start = o.start;
    p.end = o.end;
    p.count = sources.count                ? sources.count(o)
              : o.candidateCount > 0 ? static_cast<std::uint32_t>(o.candidateCount)
                                     : 1;
    p.accession = o.accession != nullptr ? o.accession : "";
    p.residueBefore = o.residueBefore;
    p.residueAfter = o.residueAfter;
    p.database = o.database;
    p.entry = o.entry;
    p.frame = static_cast<std::uint32_t>(o.frame);
    p.further = static_cast<std::uint32_t>(o.geneticCode);
    p.mass = sources.proteinMass ? sources.proteinMass(o.database, o.entry) : o.proteinMass;
    out.proteins.push_back(std::move(p));
  }
  for (const IonAnnotation& ion : match.matchedIons()) {
    out.matchedIons.push_back({ion.kind, static_cast<std::uint32_t>(ion.values[0]), ion.values[1],
                               ion.values[2]});
  }
  copyModificationsFrom(match.modded(), static_cast<int>(out.sequence.size()), out);
  if (const CTagMatchSummary* tags = tagMatchSummaryOf(match.tagMatch())) {
    for (int t = 0; t < CTagMatchSummary::kTags; ++t) {
      const auto i = static_cast<std::size_t>(t);
      out.tagMatch.tags.push_back({tags->firstResidue[i], tags->lastResidue[i], tags->seriesCode[i]});
    }
    out.tagMatch.siteFrom = tags->siteFrom;
    out.tagMatch.siteTo = tags->siteTo;
  }
  return out;
}

}  // namespace korvex
