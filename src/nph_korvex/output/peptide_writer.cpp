/*
 * Prints a query's ranked peptide matches as key=value lines whose keys begin with q, the query
 * number, _p and the rank. writeQueryMatches prepares what needs the whole query, then passes the
 * matches in rank order to writeRank. That method turns raw modification codes into characters,
 * hands non-decoy proteins to the output's protein collection and prints a plain match itself, or
 * leaves a crosslinked one to writeCrosslinkLines. Crosslinker codes pass through
 * CrosslinkMapping, which carries state from slot to slot. Matches are changed on the way:
 * proteins are appended, sorted and recounted.
 */
#include "nph_korvex/output/peptide_writer.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "kxparser/resfile/kx_percolatorresults.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/mod_code_chars.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/printed_line.h"
#include "nph_korvex/output/proteins_section.h"
#include "nph_korvex/output/series_digits.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

// Marks a loop-link end that is not set yet. mapSlot takes any smaller value as a real slot, so
// slot numbers have to stay below 999.
constexpr int kNoPendingSite = 999;
constexpr int kLibraryDatabaseType = 2;

// Looks at raw code bytes, where 0 means no modification. The scan stops at the shorter of length
// + 2 slots and the string, so a short or empty string is read within its bounds.
bool anyCode(std::string_view codes, int length) {
  const int end = std::min<int>(length + 2, static_cast<int>(codes.size()));
  for (int k = 0; k < end; ++k) {
    if (codes[k] != 0) return true;
  }
  return false;
}

// Loss strings hold characters, so "none" is the character '0' here and not the zero byte that
// anyCode tests for.
bool anyLoss(std::string_view losses, int length) {
  const int end = std::min<int>(length + 2, static_cast<int>(losses.size()));
  for (int k = 0; k < end; ++k) {
    if (losses[k] != '0') return true;
  }
  return false;
}

// The pair test comes in two forms because pepLossCode arrays hold raw codes (none is 0) while
// reqPepLossCode arrays hold characters (none is '0'). Swapping them would make an unset pair look
// set.
bool nonZeroPair(const std::array<char, 2>& pair) { return pair[0] != 0 || pair[1] != 0; }
bool nonZeroLossPair(const std::array<char, 2>& pair) { return pair[0] != '0' || pair[1] != '0'; }

// The start is stored 0-based and gets 1 added; the end is stored 1-based already and goes out as
// it is. Start 4 and end 12 print as 5:12.
std::string occurrenceEntry(const std::string& quotedAccession, const OutfileOccurrence& o) {
  return quotedAccession + ':' + std::to_string(o.frame) + ':' + std::to_string(o.start + 1) + ':' +
         std::to_string(o.end) + ':' + std::to_string(o.count);
}

// Stable by (database, entry, start); of equal ones the first remains.
void sortOccurrences(std::vector<OutfileOccurrence>& proteins) {
  // The key leaves out frame, accession and count, so occurrences that differ just in those merge
  // into the first. std::tie holds references, hence the parameter is taken by reference.
  // std::unique compares neighbours, so the sort has to come first.
  auto key = [](const OutfileOccurrence& o) { return std::tie(o.database, o.entry, o.start); };
  std::stable_sort(proteins.begin(), proteins.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  proteins.erase(std::unique(proteins.begin(), proteins.end(),
                             [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                 proteins.end());
}

std::string databaseNumbers(const std::vector<OutfileOccurrence>& proteins) {
  std::string text;
  char buffer[16];
  for (const OutfileOccurrence& o : proteins) {
    // Numbers are 1-based, two digits wide and joined without a separator: databases 0 and 11 give
    // 0112. The order is that of the occurrence list, so the n-th pair belongs to the n-th protein
    // entry.
    std::snprintf(buffer, sizeof buffer, "%02d", o.database + 1);
    text += buffer;
  }
  return text;
}

std::string termsText(const std::vector<OutfileOccurrence>& proteins) {
  std::string text;
  for (const OutfileOccurrence& o : proteins) {
    // Neighbouring residues are paired by a comma and proteins parted by a colon, as in K,A:-,G
    // for two proteins.
    if (!text.empty()) text += ':';
    text += o.residueBefore;
    text += ',';
    text += o.residueAfter;
  }
  return text;
}

std::string displayedSequence(const OutfilePeptideMatch& m) {
  std::string s = m.sequence;
  // The substitution arrays have four places, so the count is clamped before it is used as an
  // index. A position outside the sequence is skipped. With sequence PEXK, position 2 and residue
  // T, the result is PETK; the match itself keeps PEXK.
  const int count = std::clamp<int>(m.substitutionCount, 0, 4);
  for (int i = 0; i < count; ++i) {
    const int p = m.substitutionPositions[i];
    if (p >= 0 && p < static_cast<int>(s.size())) s[p] = m.substitutionResidues[i];
  }
  return s;
}

// A substitution item "p,shown,other" (p 1-based, shifted by offset).
std::string substitutionItem(const OutfilePeptideMatch& m, int i, int offset) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%d,%c,%c", m.substitutionPositions[i] + 1 - offset,
                m.substitutionResidues[i], m.substitutionOthers[i]);
  return buffer;
}

}  // namespace

// Tests positions, not basePositions, even when the latter becomes the main string in writeRank.
// The cast to unsigned keeps codes above 127 from comparing as negative numbers.
bool OutfilePeptideMatch::hasErrorTolerantMod() const {
  const int end =
      std::min<int>(static_cast<int>(sequence.size()) + 2, static_cast<int>(positions.size()));
  for (int k = 0; k < end; ++k) {
    if (static_cast<unsigned char>(positions[k]) == kErrorTolerantModCode) return true;
  }
  return false;
}

// Rank 1 needs no minimum score. Later ranks qualify for non-decoy matches while they score at
// least 20 and lie within a fifth of the top score: with a top of 50 the limit is 40, with a top
// of 24 it is 20, since 19.2 falls below the floor. The first rank to fail ends the search.
std::vector<bool> percolatorRanks(const OutfileQueryMatches& query, bool isDecoy) {
  std::vector<bool> chosen(query.matches.size(), false);
  if (query.matches.empty()) return chosen;
  const double top = query.matches[0].score;
  bool open = true;
  for (std::size_t r = 0; r < query.matches.size(); ++r) {
    const OutfilePeptideMatch& m = query.matches[r];
    if (r > 0) {
      if (isDecoy || r >= tessolin::kMaxPercolatorRank) break;
      open = open && m.score >= 20.0 && top - m.score <= top / 5.0;
      if (!open) break;
    }
    // An error-tolerant match is left out but does not end the loop, so a lower rank can still be
    // chosen.
    chosen[r] = !m.hasErrorTolerantMod();
  }
  return chosen;
}

// Gives one character per number: 7 becomes 7, 10 becomes A and 12 becomes C. Out-of-range
// numbers, among them the -1 of a linker without a listed name, become 0.
char crosslinkerChar(int number) {
  if (number >= 0 && number <= 9) return static_cast<char>('0' + number);
  if (number >= 10 && number <= kMaxModCode) return static_cast<char>('A' + number - 10);
  return '0';
}

CrosslinkerMap buildCrosslinkerMap(std::span<const CModification* const> fixedMods,
                                   std::span<const CModification* const> variableMods,
                                   const std::map<std::string, int>& names, bool loopLinkSearch) {
  CrosslinkerMap map;
  for (auto list : {fixedMods, variableMods}) {
    for (const CModification* m : list) {
      if (m == nullptr || !m->isCrosslinker) continue;
      CrosslinkerEntry entry;
      // Both the modification and the search have to allow loop links; otherwise mapSlot treats
      // the linker's sites one by one and pairs none.
      entry.loopLink = m->looplinkAllowed && loopLinkSearch;
      const auto it = names.find(m->title);
      entry.number = it != names.end() ? it->second : -1;
      entry.linkerIndex = m->linkerIndex;
      map.emplace(m->code, entry);
    }
  }
  return map;
}

// Handles one slot and expects slots in rising order. A loop-link linker opens a pair at its first
// site and closes it at the next, where the code is blanked to '0'. Such linkers at slots 3, 7 and
// 9 give the pair 3:7, and slot 9 opens a new one. The code is overwritten with the linker's
// number, so a second pass over the same string would look up the wrong value.
void CrosslinkMapping::mapSlot(std::string& codes, int k, const CrosslinkerMap& map) {
  const auto it = map.find(modCodeValue(codes[k]));
  if (it == map.end()) {
    monolink += '0';
  } else {
    sawCrosslinker = true;
    const CrosslinkerEntry& entry = it->second;
    if (entry.loopLink && pending1 != kNoPendingSite) {
      pending2 = k;
      monolink += '0';
      codes[k] = '0';
    } else {
      // An opening site is also written as a monolink, since at this point it is unknown whether a
      // second site follows.
      if (entry.loopLink) pending1 = k;
      monolink += std::to_string(entry.linkerIndex);
      codes[k] = crosslinkerChar(entry.number);
    }
  }
  // Clearing both ends once the pair is stored lets the next loop-link site start a fresh pair.
  if (pending1 < kNoPendingSite && pending2 < kNoPendingSite) {
    loopLinks.emplace_back(pending1, pending2);
    pending1 = pending2 = kNoPendingSite;
  }
}

void CrosslinkMapping::mapAll(std::string& codes, const CrosslinkerMap& map) {
  for (int k = 0; k < static_cast<int>(codes.size()); ++k) mapSlot(codes, k, map);
}

std::string CrosslinkMapping::sitePairs() const {
  std::string text;
  for (const auto& [a, b] : loopLinks) {
    if (!text.empty()) text += ',';
    text += std::to_string(a) + ':' + std::to_string(b);
  }
  return text;
}

std::string formatSiteMasses(int length, std::span<const std::int16_t> siteMasses) {
  std::string text;
  // The bound is inclusive, hence the size less 1; an empty list gives -1 and the loop does not
  // run. Zero masses are skipped, so the list 0, 0, 80 yields 2:80.
  const int end = std::min<int>(length, static_cast<int>(siteMasses.size()) - 1);
  for (int i = 0; i <= end; ++i) {
    if (siteMasses[i] == 0) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(i) + ':' + std::to_string(siteMasses[i]);
  }
  return text;
}

// The rank's modification texts, kept for the crosslink lines.
struct PeptideSectionWriter::RankTexts {
  std::string main;    // R before any crosslink mapping
  // This text and the loss texts below stay empty when they have nothing to say, and an empty one
  // suppresses its output line.
  std::string summed;  // code characters, or empty
  std::string local;
  std::string primaryLoss;
  std::string localPrimaryLoss;
  std::string digits;
};

PeptideSectionWriter::PeptideSectionWriter(COutfile& outfile, PeptideWriterSettings settings)
    : m_outfile(outfile), m_settings(std::move(settings)) {}

int PeptideSectionWriter::sectionId() const {
  // Relies on the temp-file kinds and the section ids running in the same order, so that equal
  // distances from the first peptide entry match.
  return kSectionPeptides + (m_settings.tempFile - kTempPeptides);
}

bool PeptideSectionWriter::isLibraryDatabase(int database) const {
  // A database number outside the configured types counts as not being a library, which also keeps
  // the index within bounds.
  return database >= 0 && database < static_cast<int>(m_settings.databaseTypes.size()) &&
         m_settings.databaseTypes[database] == kLibraryDatabaseType;
}

// Sets an occurrence's count to the number of distinct mass differences among the query's
// crosslinked matches that contain its accession. Differences are compared as text with six
// decimals: values 0.001, 0.001 and 0.5 count as 2. Two passes are needed because the line of rank
// 1 already shows counts that depend on lower ranks.
void PeptideSectionWriter::countCrosslinkProteins(OutfileQueryMatches& query) {
  std::map<std::string, std::set<std::string>> keys;  // accession -> mass differences
  char buffer[64];
  for (const OutfilePeptideMatch& m : query.matches) {
    if (!m.crosslink) continue;
    std::snprintf(buffer, sizeof buffer, "%f", query.experimentalMr - m.calcMass / 65536.0);
    for (const OutfileCrosslinkPeptide& p : m.crosslink->peptides) {
      for (const OutfileOccurrence& o : p.occurrences) keys[o.accession].insert(buffer);
    }
  }
  for (OutfilePeptideMatch& m : query.matches) {
    if (!m.crosslink) continue;
    for (OutfileCrosslinkPeptide& p : m.crosslink->peptides) {
      for (OutfileOccurrence& o : p.occurrences) {
        o.count = static_cast<std::uint32_t>(keys[o.accession].size());
      }
    }
  }
}

void PeptideSectionWriter::writeQueryMatches(CountedFile& file, int queryNumber,
                                             OutfileQueryMatches& query) {
  // A query without matches gets a -1 line under rank 1 and returns before the section is marked
  // present, so such queries alone do not mark it.
  if (query.matches.empty()) {
    file.print(1, "q%d_p%d=-1\n", queryNumber, 1);
    return;
  }
  m_outfile.markSectionPresent(sectionId());
  const bool percolator = m_settings.percolatorFile != nullptr && m_settings.percolator != nullptr;
  // Runs ahead of the rank loop, so the query is prepared before any matchLine call. The crosslink
  // counts are likewise settled before the first rank is printed.
  if (percolator) m_settings.percolator->prepareQuery(queryNumber, query);
  if (m_settings.tempFile == kTempCrosslinkPeptides) countCrosslinkProteins(query);
  const std::vector<bool> chosen =
      percolator ? percolatorRanks(query, m_settings.isDecoy) : std::vector<bool>{};
  const double topScore = query.matches[0].score;
  for (std::size_t r = 0; r < query.matches.size(); ++r) {
    // The chosen list is empty when percolator output is off; testing the flag first keeps it from
    // being indexed.
    writeRank(file, queryNumber, static_cast<int>(r) + 1, query, query.matches[r], topScore,
              percolator && chosen[r]);
  }
}

void PeptideSectionWriter::addLibraryProteins(OutfilePeptideMatch& match,
                                              const OutfileQueryMatches& query,
                                              double& delta) const {
  const LibraryEntrySource* library = m_settings.library;
  if (library == nullptr) return;
  // Appended reference proteins are walked too (they are not library
  // databases, so they add nothing further).
  for (std::size_t i = 0; i < match.proteins.size(); ++i) {
    // The copy is needed because push_back below may move the vector's storage and leave a
    // reference dangling. The loop uses an index and rereads the size for the same reason.
    const OutfileOccurrence o = match.proteins[i];
    if (!isLibraryDatabase(o.database) || !library->available(o.database)) continue;
    // The library entry number is the part of the accession before the colon.
    const int n = std::atoi(o.accession.substr(0, o.accession.find(':')).c_str());
    // The first protein as stored, before any sorting, decides the mass difference. When the
    // library precursor has another known charge, the difference is the m/z gap times the
    // library's charge: 501.0 against 500.5 at charge 2 gives 1.0. A charge of 0 leaves delta
    // unchanged.
    if (i == 0) {
      const int z = library->precursorCharge(o.database, n);
      if (z != 0 && z != query.charge) {
        delta = (query.experimentalMz - library->precursorMz(o.database, n)) * z;
      }
    }
    for (OutfileOccurrence reference : library->referenceProteins(o.database, n)) {
      reference.count = 0;
      reference.further = 0;
      reference.mass = 0.0;
      match.proteins.push_back(std::move(reference));
    }
  }
}

// Replaces the displayed accession with the library's own, or with the peptide sequence if that is
// empty, and appends an identifier. Accession 17:x in database 1 adds 2:17:x. The identifier is
// added even when the library is not available; the accession then stays as it was.
void PeptideSectionWriter::collectLibraryId(const OutfilePeptideMatch& match,
                                            const OutfileOccurrence& occurrence,
                                            std::string& accession,
                                            std::string& identifiers) const {
  if (!isLibraryDatabase(occurrence.database)) return;
  const std::size_t colon = occurrence.accession.find(':');
  // Without a colon there is no entry number to split off, so the problem is reported and both
  // outputs stay untouched.
  if (colon == std::string::npos) {
    tessolin::errorReporter().report(569, -1, __LINE__, __FILE__, occurrence.accession.c_str());
    return;
  }
  const std::string number = occurrence.accession.substr(0, colon);
  const int n = std::atoi(number.c_str());
  const LibraryEntrySource* library = m_settings.library;
  if (library != nullptr && library->available(occurrence.database)) {
    const std::string libraryAccession = library->accession(occurrence.database, n);
    accession = libraryAccession.empty() ? match.sequence : libraryAccession;
  }
  if (!identifiers.empty()) identifiers += ',';
  identifiers += std::to_string(occurrence.database + 1) + ':' + number + ':' +
                 occurrence.accession.substr(colon + 1);
}

void PeptideSectionWriter::writeRank(CountedFile& file, int queryNumber, int rank,
                                     OutfileQueryMatches& query, OutfilePeptideMatch& match,
                                     double topScore, bool percolatorLine) {
  const bool crosslinkKind = m_settings.tempFile == kTempCrosslinkPeptides;
  // A match without crosslink data prints nothing in the crosslink output. Its rank number is not
  // reused, so the printed ranks can have a gap.
  if (crosslinkKind && !match.crosslink) return;
  const int length = static_cast<int>(match.sequence.size());
  char prefixBuffer[48];
  std::snprintf(prefixBuffer, sizeof prefixBuffer, "q%d_p%d", queryNumber, rank);
  const std::string prefix = prefixBuffer;
  const char* key = prefix.c_str();

  double delta = query.experimentalMr - match.calcMass / 65536.0;
  // Has to come before the sort, both because it reads the first stored protein and because the
  // references it appends must be sorted in with the rest.
  if (m_settings.tempFile == kTempLibraryPeptides) addLibraryProteins(match, query, delta);
  sortOccurrences(match.proteins);

  // The modification strings: the alternative set replaces the summed one
  // as the main string when it says anything.
  RankTexts texts;
  const bool baseSays =
      !match.basePositions.empty() && (anyCode(match.basePositions, length) ||
                                       (match.hasPeptideLosses && nonZeroPair(match.pepLossCode3)));
  texts.main = modCodeString(baseSays ? match.basePositions : match.positions);
  // When the alternative set is the main string, the summed one is kept for its own line;
  // otherwise it is the main string already and no extra line is needed.
  if (baseSays) texts.summed = modCodeString(match.positions);
  if (!match.positions2.empty() && (anyCode(match.positions2, length) ||
                                    (match.hasPeptideLosses && nonZeroPair(match.pepLossCode2)))) {
    texts.local = modCodeString(match.positions2);
  }
  if (!match.lossCodes.empty() &&
      (anyLoss(match.lossCodes, length) ||
       (match.hasPeptideLosses && nonZeroLossPair(match.reqPepLossCode)))) {
    // Loss strings are characters already, so they are cut to length + 2 slots and not converted.
    texts.primaryLoss = match.lossCodes.substr(0, length + 2);
  }
  // Local losses also need the local modification string to exist, even if that string holds no
  // codes.
  if (!match.positions2.empty() && !match.lossCodes2.empty() &&
      (anyLoss(match.lossCodes2, length) ||
       (match.hasPeptideLosses && nonZeroLossPair(match.reqPepLossCode2)))) {
    texts.localPrimaryLoss = match.lossCodes2.substr(0, length + 2);
  }
  texts.digits = seriesDigits(match.seriesMaskA, match.seriesMaskB, query.seriesCodes);

  // Occurrences: displayed accessions, identifiers and the collection.
  std::string identifiers;
  std::string entries;
  for (const OutfileOccurrence& o : match.proteins) {
    // A copy, so that the library's accession reaches the output and the protein collection while
    // the match keeps the stored one.
    std::string accession = o.accession;
    collectLibraryId(match, o, accession, identifiers);
    if (!m_settings.isDecoy) {
      collectProtein(m_outfile.proteins(), m_settings.policy, &m_outfile.etProteinAccessions(),
                     o.database, o.entry, o.frame, o.further, o.mass, accession, length,
                     match.score, topScore);
    }
    if (!entries.empty()) entries += ',';
    entries += occurrenceEntry(quotedText(accession), o);
  }

  if (!crosslinkKind) {
    if (m_settings.databaseTypes.size() > 1 || m_settings.libraryReferences) {
      file.print(1, "%s_db=%s\n", key, databaseNumbers(match.proteins).c_str());
    }
    // Mapping works on a copy because the percolator line further down needs the unmapped codes.
    std::string mapped = texts.main;
    CrosslinkMapping mapping;
    if (!m_settings.crosslinkers.empty()) mapping.mapAll(mapped, m_settings.crosslinkers);
    // The rank's line, as "%s=%d,%.*f,%.*f,%d,%s,%d,%s,%.2f,%s,%d,%d;%s\n"
    // prints it, in one write.
    PrintedLine line;
    line.text(key).text("=").number(match.missedCleavages).text(",");
    // Masses are stored in 1/65536 Da, so a calcMass of 65536000 prints as 1000.000000.
    line.fixed(match.calcMass / 65536.0, 6).text(",").fixed(delta, 6).text(",");
    line.number(match.matchCount).text(",").text(displayedSequence(match).c_str()).text(",");
    line.number(match.ionListCounts[0]).text(",").text(mapped.c_str()).text(",");
    line.fixed(match.score, 2).text(",").text(texts.digits.c_str()).text(",");
    line.number(match.ionListCounts[1]).text(",").number(match.ionListCounts[2]).text(";");
    line.text(entries.c_str()).text("\n");
    file.write(line.str(), 1);
    // Without a crosslinker the monolink text would be nothing but zeros, so the line is left out.
    if (mapping.sawCrosslinker) file.print(1, "%s_monolink=%s\n", key, mapping.monolink.c_str());
    const std::string pairs = mapping.sitePairs();
    if (!pairs.empty()) file.print(1, "%s_looplinked_sites=%s\n", key, pairs.c_str());
    if (!identifiers.empty()) file.print(1, "%s_id=%s\n", key, identifiers.c_str());
    if (!texts.summed.empty()) file.print(1, "%s_summed_mods=%s\n", key, texts.summed.c_str());
    if (!texts.local.empty()) file.print(1, "%s_local_mods=%s\n", key, texts.local.c_str());
    if (!match.siteMasses.empty()) {
      const std::string sites = formatSiteMasses(length, match.siteMasses);
      // A list whose printed slots are all zero formats to an empty text and gets no line.
      if (!sites.empty()) file.print(1, "%s_SLmod=%s\n", key, sites.c_str());
    }
    file.print(1, "%s_terms=%s\n", key, termsText(match.proteins).c_str());
    if (m_settings.permutationCycle) {
      file.print(1, "%s_permutation_cycle=%d\n", key, static_cast<int>(match.permutationCycle));
    }
  }
  if (m_settings.componentName) {
    file.print(1, "%s_comp=%s\n", key, m_settings.componentName(match.modGroup).c_str());
  }
  if (crosslinkKind) {
    writeCrosslinkLines(file, prefix, match, texts, delta);
    // Crosslinked matches end here: the error-tolerant, tag and percolator lines below are for
    // plain matches.
    return;
  }
  if (!texts.primaryLoss.empty()) {
    file.print(1, "%s_primary_nl=%s\n", key, texts.primaryLoss.c_str());
  }
  if (!texts.localPrimaryLoss.empty()) {
    file.print(1, "%s_local_primary_nl=%s\n", key, texts.localPrimaryLoss.c_str());
  }
  if (match.hasErrorTolerantMod()) {
    const std::string etKey = prefix + "_et_mods";
    // A non-negative index points into the error-tolerant modification list of the query. A
    // negative one, such as the default -2, takes the variant form, which adds the nucleotide
    // texts. If no list source is set, an empty list is passed on.
    if (match.modIndex >= 0) {
      std::span<const CModification* const> list;
      if (m_settings.etList) list = m_settings.etList(query.etListIndex);
      writeEtModsLine(file, m_settings.et, list, etKey, match.modIndex, match.lossFlags);
    } else {
      writeVariantEtModsLine(file, etKey, match.frameKind);
      file.print(1, "%s_na_diff=%s,%s\n", key, match.nucleotides.c_str(),
                 match.codedNucleotides.c_str());
    }
  }
  if (match.substitutionCount > 0) {
    std::string items;
    for (int i = 0; i < std::min<int>(match.substitutionCount, 4); ++i) {
      if (i > 0) items += ',';
      items += substitutionItem(match, i, 0);
    }
    file.print(1, "%s_subst=%s\n", key, items.c_str());
  }
  writeTagLines(file, prefix, match.tagMatch, query.flags, query.tagCount, query.seriesTable);
  if (percolatorLine) {
    // matchLine takes the 0-based rank. An empty result means there is no line to write.
    const std::string line =
        m_settings.percolator->matchLine(rank - 1, query, texts.main, m_settings.isDecoy);
    if (!line.empty()) m_settings.percolatorFile->write(line, 0);
  }
}

namespace {

// One peptide of a crosslinked match as its lines show it.
struct CrosslinkPeptideText {
  std::string text;
  // Printed as it stands when no site can be determined, and compared again below to find the
  // linked slot, so both spellings have to agree.
  std::string siteText = "uninitialised";
  char siteChar = '0';
  std::string databases;
  std::string terms;
  CrosslinkMapping mapping;
};

// Cuts one peptide's slots out of the combined string, which holds the N-terminus, both peptides
// and the C-terminus. With lengths 5 and 4 it has 11 slots: peptide 1 takes slots 0 to 5 plus an
// added C-terminal code, peptide 2 an added N-terminal code plus slots 6 to 10.
CrosslinkPeptideText buildCrosslinkPeptide(const OutfilePeptideMatch& match,
                                           const std::string& main, int which,
                                           const PeptideWriterSettings& settings) {
  const OutfileCrosslink& link = *match.crosslink;
  const OutfileCrosslinkPeptide& peptide = link.peptides[which];
  const int length1 = static_cast<int>(link.peptides[0].sequence.size());
  const int length = static_cast<int>(peptide.sequence.size());
  CrosslinkPeptideText out;

  std::string entries;
  for (const OutfileOccurrence& o : peptide.occurrences) {
    if (!entries.empty()) entries += ',';
    entries += occurrenceEntry('"' + o.accession + '"', o);
  }
  out.databases = databaseNumbers(peptide.occurrences);
  out.terms = termsText(peptide.occurrences);

  // The peptide's own codes: peptide 1 ends, peptide 2 starts, with the
  // code of the terminus that the combined string does not have.
  std::string codes;
  const bool twoSites = link.sites.size() == 2;
  int site = -1;
  if (which == 0) {
    codes = main.substr(0, std::min<std::size_t>(main.size(), length1 + 1)) +
            modCodeChar(static_cast<unsigned char>(match.pepLossCode[0]));
    if (!link.sites.empty()) site = link.sites[0];
    // The site's character is read here, before mapSlot overwrites the codes further down.
    out.siteChar = match.summaryCodes[1]                               ? codes.back()
                   : site >= 0 && site < static_cast<int>(main.size()) ? main[site]
                                                                       : '0';
    // The summary flags mark a link at a terminus and win over the residue site: slot 0 is the
    // N-terminus, length + 1 the C-terminus. Peptide 1 uses flags 0 and 1, peptide 2 flags 2 and
    // 3.
    if (match.summaryCodes[0]) {
      out.siteText = "0";
    } else if (match.summaryCodes[1]) {
      out.siteText = std::to_string(length1 + 1);
    } else if (twoSites && site > 0 && site <= length1) {
      out.siteText = std::to_string(site);
    }
  } else {
    const std::size_t tail = std::min<std::size_t>(main.size(), length + 1);
    codes = std::string(1, modCodeChar(static_cast<unsigned char>(match.pepLossCode[1]))) +
            main.substr(main.size() - tail);
    if (link.sites.size() > 1) site = link.sites[1];
    out.siteChar = match.summaryCodes[2]                               ? codes.front()
                   : site >= 0 && site < static_cast<int>(main.size()) ? main[site]
                                                                       : '0';
    // Turns the combined site into a position within peptide 2: site 8 after a first peptide of 5
    // residues is position 3.
    const int d = site - length1;
    if (match.summaryCodes[2]) {
      out.siteText = "0";
    } else if (match.summaryCodes[3]) {
      out.siteText = std::to_string(length + 1);
    } else if (twoSites && d > 0 && d <= length) {
      out.siteText = std::to_string(d);
    }
  }

  // The peptide's mass with its modifications, the linked site's excepted.
  // An undetermined site excepts none.
  const int linkedSlot = out.siteText == "uninitialised" ? -1 : std::stoi(out.siteText);
  double mass = peptide.residueMass / 65536.0 + settings.terminalGroupMass;
  for (int k = 0; k < static_cast<int>(codes.size()); ++k) {
    // The mass change is looked up before mapSlot, which replaces the code it depends on. Keys are
    // the code value as decimal text; a code without an entry adds nothing.
    const double* change = nullptr;
    if (k != linkedSlot && codes[k] != '0') {
      const auto it = settings.crosslinkDeltas.find(std::to_string(modCodeValue(codes[k])));
      if (it != settings.crosslinkDeltas.end()) change = &it->second;
    }
    const std::size_t pairsBefore = out.mapping.loopLinks.size();
    out.mapping.mapSlot(codes, k, settings.crosslinkers);
    // True when this slot has just closed a loop link. Its change is then not added, so a linker
    // that joins two sites is counted at the first one and not twice.
    const bool blanked =
        out.mapping.loopLinks.size() > pairsBefore && out.mapping.loopLinks.back().second == k;
    if (change != nullptr && !blanked) mass += *change;
  }
  char massText[64];
  std::snprintf(massText, sizeof massText, "%f", mass);
  out.text = std::to_string(peptide.leading) + ',' + massText + ',' + peptide.sequence + ',' +
             codes + ';' + entries;
  return out;
}

// The two peptides' parts of a combined text (N-terminus and peptide 1;
// peptide 2 and C-terminus).
std::pair<std::string, std::string> splitAtPeptides(const std::string& text, int first,
                                                    int second) {
  if (text.empty()) return {};
  // The second part is taken from the end. For lengths 5 and 4 the parts are 6 and 5 characters,
  // which together cover the 11 slots exactly.
  const std::size_t tail = std::min<std::size_t>(text.size(), second);
  return {text.substr(0, std::min<std::size_t>(text.size(), first)),
          text.substr(text.size() - tail)};
}

}  // namespace

void PeptideSectionWriter::writeCrosslinkLines(CountedFile& file, const std::string& prefix,
                                               const OutfilePeptideMatch& match,
                                               const RankTexts& texts, double delta) {
  const char* key = prefix.c_str();
  const OutfileCrosslink& link = *match.crosslink;
  const int length1 = static_cast<int>(link.peptides[0].sequence.size());
  const int length2 = static_cast<int>(link.peptides[1].sequence.size());
  // Both peptides are built before anything is printed because the linked_sites line needs the two
  // together. The mapping is done per peptide, so loop-link pairs stay within one peptide and use
  // its own slot numbers.
  const CrosslinkPeptideText p1 = buildCrosslinkPeptide(match, texts.main, 0, m_settings);
  const CrosslinkPeptideText p2 = buildCrosslinkPeptide(match, texts.main, 1, m_settings);

  file.print(1, "%s=%.6f,%d,%d,%.2f,%s,%d,%d\n", key, delta, match.matchCount,
             match.ionListCounts[0], match.score, texts.digits.c_str(), match.ionListCounts[1],
             match.ionListCounts[2]);
  file.print(1, "%s_sequence_1=%s\n", key, p1.text.c_str());
  file.print(1, "%s_sequence_2=%s\n", key, p2.text.c_str());
  file.print(1, "%s_linked_sites=1:%s:%c,2:%s:%c\n", key, p1.siteText.c_str(), p1.siteChar,
             p2.siteText.c_str(), p2.siteChar);
  // One peptide with a crosslinker is enough for both monolink lines, so they appear as a pair.
  if (p1.mapping.sawCrosslinker || p2.mapping.sawCrosslinker) {
    file.print(1, "%s_monolink_1=%s\n", key, p1.mapping.monolink.c_str());
    file.print(1, "%s_monolink_2=%s\n", key, p2.mapping.monolink.c_str());
  }
  const std::string pairs1 = p1.mapping.sitePairs();
  const std::string pairs2 = p2.mapping.sitePairs();
  if (!pairs1.empty()) file.print(1, "%s_looplinked_sites_1=%s\n", key, pairs1.c_str());
  if (!pairs2.empty()) file.print(1, "%s_looplinked_sites_2=%s\n", key, pairs2.c_str());
  if (m_settings.databaseTypes.size() > 1) {
    file.print(1, "%s_db_1=%s\n", key, p1.databases.c_str());
    file.print(1, "%s_db_2=%s\n", key, p2.databases.c_str());
  }
  file.print(1, "%s_terms_1=%s\n", key, p1.terms.c_str());
  file.print(1, "%s_terms_2=%s\n", key, p2.terms.c_str());
  if (m_settings.permutationCycle) {
    file.print(1, "%s_permutation_cycle=%d\n", key, static_cast<int>(match.permutationCycle));
  }
  if (match.substitutionCount > 0) {
    std::string items[2];
    for (int i = 0; i < std::min<int>(match.substitutionCount, 4); ++i) {
      // Positions are 0-based in the combined sequence: with a first peptide of 5 residues, 4
      // belongs to peptide 1 and 5 to peptide 2.
      const bool first = match.substitutionPositions[i] + 1 <= length1;
      std::string& list = items[first ? 0 : 1];
      if (!list.empty()) list += ',';
      list += substitutionItem(match, i, first ? 0 : length1 + 1);
    }
    // Both lines are written once there is a substitution, even if one peptide has none and its
    // list is empty.
    file.print(1, "%s_subst_1=%s\n", key, items[0].c_str());
    file.print(1, "%s_subst_2=%s\n", key, items[1].c_str());
  }
  const std::pair<const char*, const std::string*> split[] = {
      {"summed_mods", &texts.summed},
      {"local_mods", &texts.local},
      {"primary_nl", &texts.primaryLoss},
      {"local_primary_nl", &texts.localPrimaryLoss}};
  for (const auto& [name, text] : split) {
    const auto [part1, part2] = splitAtPeptides(*text, length1 + 1, length2 + 1);
    if (part1.empty()) continue;
    // The added '0' stands for the terminus that the combined string does not have, after peptide
    // 1 and before peptide 2, so a part of a full string has its peptide's length + 2 slots.
    file.print(1, "%s_%s_1=%s0\n", key, name, part1.c_str());
    file.print(1, "%s_%s_2=0%s\n", key, name, part2.c_str());
  }
}

}  // namespace korvex
