/*
 * Turns the search's result records into the key=value lines of the summary and mixture sections.
 * Query lines are numbered by a counter per summary kind that runs on over the chunks, and are
 * either printed at once or handed back as a task to run later. The protein hits and mixtures come
 * from writeSummaryAndMixture, which prints the ordinary hits, then the mixture members, then the
 * mixture section into the same file. The number given to each print or write call is how many
 * lines that text ends; the mixture's position is worked out from the file's line count, so the
 * two must agree.
 */
#include "nph_korvex/output/summary_sections.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/printed_line.h"
#include "nph_korvex/output/mod_code_chars.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/series_digits.h"

namespace korvex {
namespace {

// The code characters of slots 0..slots-1 of a raw code string; slots the
// string does not reach show '0'.
std::string codeChars(const std::string& codes, int slots) {
  // A negative slot count is taken as 0, since the cast alone would make it a huge size. The
  // padding is the raw code 0, added before the conversion to characters: three codes and slots =
  // 5 give three converted characters and two '0'.
  std::string raw = codes.substr(0, static_cast<std::size_t>(std::max(slots, 0)));
  raw.resize(static_cast<std::size_t>(std::max(slots, 0)), '\0');
  return modCodeString(raw);
}

// Slots 0..slots-1 of a string that holds characters already.
std::string slotChars(const std::string& chars, int slots) {
  // The padding here is the character '0', not the byte 0 as in codeChars, because no conversion
  // follows.
  std::string text = chars.substr(0, static_cast<std::size_t>(std::max(slots, 0)));
  text.resize(static_cast<std::size_t>(std::max(slots, 0)), '0');
  return text;
}

// Also true for an empty string, so a line without slots counts as having nothing to show.
bool allZero(const std::string& chars) {
  return std::all_of(chars.begin(), chars.end(), [](char c) { return c == '0'; });
}

// Lets writeHitQuery print a loss line whose slots are all '0' when the match still carries a loss
// code, that is, when either of the two characters differs from '0'.
bool requiresPeptideLoss(const OutfilePeptideMatch& p, const std::array<char, 2>& code) {
  return p.hasPeptideLosses && !(code[0] == '0' && code[1] == '0');
}

// Every kind but kSummaryDecoy gives the plain summary section, the error-tolerant, library and
// crosslink kinds included.
int summarySection(int kind) { return kind == kSummaryDecoy ? kSectionDecoySummary : kSectionSummary; }

}  // namespace

std::string hitDescription(std::string_view text, int maxLength) {
  // A negative maxLength means no length limit, while 0 gives an empty description.
  if (maxLength >= 0 && text.size() > static_cast<std::size_t>(maxLength)) {
    text = text.substr(0, static_cast<std::size_t>(maxLength));
  }
  // When none of the three characters occurs, cut is npos and substr keeps the whole text.
  const std::size_t cut = text.find_first_of(std::string_view("\x01\n\r", 3));
  return std::string(text.substr(0, cut));
}

// Once on, the switch stays on and later chunks are not scanned. Chunks printed before the first
// nonzero intensity have no qintensity lines.
void SummaryWriter::noteIntensities(std::span<const double> queryArrayIntensities) {
  if (!m_intensities) {
    // A NaN compares unequal to 0 and so counts as an intensity.
    m_intensities = std::any_of(queryArrayIntensities.begin(), queryArrayIntensities.end(),
                                [](double v) { return v != 0.0; });
  }
}

void SummaryWriter::writeQuerySummary(CountedFile& file, int kind, const SummaryResults& results,
                                      std::span<const double> queryArrayIntensities) {
  // Done before the open check, so a chunk whose file is closed still turns the switch on for the
  // other kinds. The query counter, in contrast, moves only when the file is open.
  noteIntensities(queryArrayIntensities);
  if (!file.isOpen()) return;
  for (const SummaryQuery& query : results.queries) {
    const int n = m_counters.at(kind)++;
    writeQuerySummaryLines(file, kind, n, query);
  }
}

std::function<void()> SummaryWriter::querySummaryTask(
    CountedFile& file, int kind, SummaryResults results,
    std::span<const double> queryArrayIntensities) {
  noteIntensities(queryArrayIntensities);
  if (!file.isOpen()) return {};
  int& counter = m_counters.at(kind);
  const int first = counter;
  // The whole chunk's numbers are reserved now, so the next chunk can be numbered before this task
  // has run: with the counter at 11 and five queries, the task prints 11 to 15 and the next chunk
  // starts at 16.
  counter += static_cast<int>(results.queries.size());
  // std::function copies its callable, so the results are held by a shared pointer and copies of
  // the task share one set.
  auto owned = std::make_shared<const SummaryResults>(std::move(results));
  // The file is captured by reference and must outlive the task. The copied settings include
  // libraryEntriesInRange, which is then called on whichever thread runs the task.
  return [&file, settings = m_settings, intensities = m_intensities, kind, first, owned] {
    int n = first;
    for (const SummaryQuery& query : owned->queries) {
      queryLines(file, settings, intensities, kind, n++, query);
    }
  };
}

void SummaryWriter::writeQuerySummaryLines(CountedFile& file, int kind, int n,
                                           const SummaryQuery& q) {
  queryLines(file, m_settings, m_intensities, kind, n, q);
}

void SummaryWriter::queryLines(CountedFile& file, const SummarySettings& settings,
                               bool intensities, int kind, int n, const SummaryQuery& q) {
  // A library query gets a single line, the number of library entries inside its m/z tolerance
  // window, and no mass lines. Without the lookup function the library kind falls through to the
  // ordinary lines below.
  if (kind == kSummaryLibrary && settings.libraryEntriesInRange) {
    const double low = getMassLowerLimit(q.experimentalMz, settings.peptideTolerance,
                                         settings.peptideToleranceUnit);
    const double high = getMassUpperLimit(q.experimentalMz, settings.peptideTolerance,
                                          settings.peptideToleranceUnit);
    file.print(1, "qmatch%d=%.0f\n", n, settings.libraryEntriesInRange(low, high));
    return;
  }
  // The query's lines, as "qmass%d=%.*f\n" and the others print them, in
  // one write.
  PrintedLine lines;
  // Raised by each call of line, so every chain begun with it must end in exactly one line feed;
  // otherwise the count passed to file.write no longer fits the text.
  int count = 0;
  const auto line = [&](const char* key) -> PrintedLine& {
    ++count;
    return lines.text(key).number(n).text("=");
  };
  const auto massLines = [&] {
    line("qmass").fixed(q.experimentalMr, 6).text("\n");
    line("qexp").fixed(q.experimentalMz, 6).text(",").text(q.charge.c_str()).text("\n");
    if (q.ionMobility) line("qionmobility").fixed(*q.ionMobility, 6).text("\n");
  };
  const auto matchLines = [&] {
    line("qmatch").fixed(q.peptidesCompared, 0).text("\n");
    line("qplughole").fixed(q.threshold, 6).text("\n");
  };
  // Crosslink queries print the match lines before the mass lines and have no intensity line, even
  // when the switch is on.
  if (kind == kSummaryCrosslink) {
    matchLines();
    massLines();
  } else {
    massLines();
    if (intensities) line("qintensity").fixed(q.intensity, settings.intensitySigFigs).text("\n");
    matchLines();
  }
  file.write(lines.str(), count);
}

void SummaryWriter::writeSummaryHits(COutfile& outfile, CountedFile& file, int kind, bool isDecoy,
                                     int hitCount, HitEntryIterators& iterators,
                                     const SummaryResults& results) {
  outfile.markSectionPresent(summarySection(kind));
  if (m_settings.pmf && hitCount != 0) {
    file.print(1, "num_hits=%d\n", hitCount);
    // num_hits counts the mixture members too, but their rows are left for writeSummaryAndMixture.
    // With hitCount 12 and three member rows, this prints num_hits=12 and rows 0 to 8 as h1 to h9;
    // the members follow as h10 to h12.
    const int rows = hitCount - static_cast<int>(results.mixtureMemberRows.size());
    for (int row = 0; row < rows && row < static_cast<int>(results.hits.size()); ++row) {
      writeProteinHit(outfile, file, isDecoy, iterators, results, row, row + 1);
    }
  } else {
    file.print(1, "num_hits=0\n");
  }
}

void SummaryWriter::writeProteinHit(COutfile& outfile, CountedFile& file, bool isDecoy,
                                    HitEntryIterators& iterators, const SummaryResults& results,
                                    int row, int h) {
  const SummaryProteinHit& hit = results.hits.at(static_cast<std::size_t>(row));
  // Must come before the accession, description and taxonomy calls: they are given only the
  // database and read the entry its iterator stands on.
  iterators.gotoEntry(hit.database, hit.entry, hit.frame);
  const std::string accession = iterators.accession(hit.database);

  // Counts matched entries even if they are excluded, although writeHitQuery prints those as -1.
  // The hit line shows the share of the chunk's queries: 3 of 4 prints 0.75.
  int matched = 0;
  for (const SummaryQuery& q : results.queries) {
    const auto d = static_cast<std::size_t>(q.index);
    if (d < hit.queries.size() && hit.queries[d].matched) ++matched;
  }
  const double f =
      results.queries.empty() ? 0.0 : static_cast<double>(matched) / results.queries.size();

  if (m_settings.databaseCount >= 2) file.print(1, "h%d_db=%02d\n", h, hit.database + 1);
  file.print(1, "h%d=%s,%.2e,%.2f,%.2f\n", h, accession.c_str(), hit.score, f, hit.mass);
  if (const auto description = iterators.description(hit.database, m_settings.maxDescriptionLen)) {
    file.print(1, "h%d_text=%s\n", h,
               hitDescription(*description, m_settings.maxDescriptionLen).c_str());
  }
  if (outfile.taxonomyFound()) {
    const auto taxonomy = iterators.taxonomy(hit.database);
    if (!taxonomy.empty()) {
      const bool hasFile = iterators.hasTaxonomyFile(hit.database);
      // The first pair gives only its id; each later pair gives its name and id. Pairs (5, a) and
      // (7, b) print h1_tax=5:"b",7. Without a taxonomy file each id is shown as -1. The pieces
      // count as no line until the closing line feed.
      file.print(0, "h%d_tax=%d", h, hasFile ? taxonomy[0].first : -1);
      for (std::size_t i = 1; i < taxonomy.size(); ++i) {
        file.print(0, ":\"%s\",%d", taxonomy[i].second.c_str(), hasFile ? taxonomy[i].first : -1);
      }
      file.print(1, "\n");
    }
  }
  if (hit.frame != 0) file.print(1, "h%d_frame=%d\n", h, static_cast<int>(hit.frame));
  // Only target hits are added to the outfile's proteins; decoy hits appear in their own section
  // alone.
  if (!isDecoy) {
    outfile.proteins().addFromHit(hit.database, hit.entry, hit.frame, hit.further, hit.mass,
                                  accession);
  }

  // Stands in for a query beyond the end of the hit's entries; its matched flag is false, so the
  // query still gets its -1 line.
  static const SummaryHitPeptide kUnmatched;
  for (std::size_t j = 0; j < results.queries.size(); ++j) {
    const SummaryQuery& q = results.queries[j];
    const auto d = static_cast<std::size_t>(q.index);
    const SummaryHitPeptide& entry = d < hit.queries.size() ? hit.queries[d] : kUnmatched;
    // The number in the key is the query's place in output order, while its entry is looked up by
    // q.index: a query with index 4 that comes first in the output is printed as q1.
    writeHitQuery(file, h, static_cast<int>(j + 1), q, entry);
  }
  if (isDecoy) iterators.restoreSequence(hit.database);
}

void SummaryWriter::writeHitQuery(CountedFile& file, int h, int j, const SummaryQuery& q,
                                  const SummaryHitPeptide& entry) {
  if (!entry.matched || entry.excluded) {
    file.print(1, "h%d_q%d=-1\n", h, j);
    return;
  }
  // A copy, because the counts, series masks and score may be cleared below for printing while the
  // results stay as they are.
  OutfilePeptideMatch p = entry.peptide;
  double ionValue = entry.ionValue;
  // calcMass is a fixed-point integer with 65536 units to one mass unit: 65536000 is 1000.0.
  const double c = p.calcMass / 65536.0;
  // start is 0-based and end 1-based, so the plain difference is the length: 4 and 14 are residues
  // 5 to 14, ten residues and twelve slots.
  const int length = entry.end - entry.start;
  const int slots = length + 2;
  double k = 0.0;
  // Ion counts, series masks and the ion value are printed only for an MS/MS query with a positive
  // score, and are zeroed otherwise. The score itself is kept when a tag flag is set.
  if ((q.flags & OutfileQueryMatches::kMsmsQuery) != 0 && p.score > 0.0) {
    k = entry.ionCount;
  } else {
    p.ionListCounts = {0, 0, 0};
    ionValue = 0.0;
    p.seriesMaskA = p.seriesMaskB = 0;
    if ((q.flags & OutfileQueryMatches::kTagQueries) == 0) p.score = 0.0;
  }
  file.print(0, "h%d_q%d=%d,%.*f,%.*f,%d,%d,%.2f,", h, j, p.missedCleavages, 6, c, 6,
             q.experimentalMr - c, entry.start + 1, entry.end, k);
  file.print(0, "%s", p.sequence.c_str());
  file.print(0, ",%d,", p.ionListCounts[0]);
  file.print(0, "%s", codeChars(p.positions, slots).c_str());
  // A negative score, which a tag query can still have here, is printed as 0.00.
  file.print(0, ",%.2f", p.score > 0.0 ? p.score : 0.0);
  file.print(0, ",%d,", entry.further);
  file.print(0, "%s", seriesDigits(p.seriesMaskA, p.seriesMaskB, q.seriesCodes).c_str());
  file.print(0, ",%d", p.ionListCounts[1]);
  file.print(0, ",%d", p.ionListCounts[2]);
  file.print(1, ",%f\n", ionValue);

  // This and the next three lines are optional: they are left out when the string is empty or all
  // its slots are '0', except that a required peptide loss forces a loss line.
  if (!p.basePositions.empty()) {
    const std::string summed = codeChars(p.basePositions, slots);
    if (!allZero(summed)) file.print(1, "h%d_q%d_summed_mods=%s\n", h, j, summed.c_str());
  }
  if (!p.positions2.empty()) {
    const std::string local = codeChars(p.positions2, slots);
    if (!allZero(local)) file.print(1, "h%d_q%d_local_mods=%s\n", h, j, local.c_str());
  }
  if (!p.lossCodes.empty()) {
    const std::string losses = slotChars(p.lossCodes, slots);
    if (!allZero(losses) || requiresPeptideLoss(p, p.reqPepLossCode)) {
      file.print(1, "h%d_q%d_primary_nl=%s\n", h, j, losses.c_str());
    }
  }
  // The second loss string is printed only together with a second set of positions.
  if (!p.positions2.empty() && !p.lossCodes2.empty()) {
    const std::string losses = slotChars(p.lossCodes2, slots);
    if (!allZero(losses) || requiresPeptideLoss(p, p.reqPepLossCode2)) {
      file.print(1, "h%d_q%d_local_primary_nl=%s\n", h, j, losses.c_str());
    }
  }
  file.print(1, "h%d_q%d_terms=%c,%c\n", h, j, entry.residueBefore, entry.residueAfter);

  const std::string prefix = "h" + std::to_string(h) + "_q" + std::to_string(j);
  const std::string positions = p.positions.substr(0, static_cast<std::size_t>(slots));
  // The error-tolerant code in any printed slot calls for the extra lines. A negative modIndex
  // marks a variant described by its nucleotides; otherwise the index picks a modification from
  // the query's error-tolerant list, and without a list function no line is written.
  if (positions.find(static_cast<char>(kErrorTolerantModCode)) != std::string::npos) {
    const std::string key = prefix + "_et_mods";
    if (p.modIndex < 0) {
      writeVariantEtModsLine(file, key, p.frameKind);
      file.print(1, "%s_na_diff=%s,%s\n", prefix.c_str(), p.nucleotides.c_str(),
                 p.codedNucleotides.c_str());
    } else if (m_settings.etList) {
      EtModsContext context = m_settings.et;
      context.enabled = true;  // the summary shows them in every pass
      writeEtModsLine(file, context, m_settings.etList(q.etListIndex), key, p.modIndex,
                      p.lossFlags);
    }
  }
  if (p.substitutionCount > 0) {
    file.print(0, "%s_subst=", prefix.c_str());
    // At most four substitutions are printed, whatever the count says. Positions turn from 0-based
    // to 1-based: position 6 with N and D prints 7,N,D.
    const int count = std::min<int>(p.substitutionCount, 4);
    for (int s = 0; s < count; ++s) {
      file.print(0, "%s%d,%c,%c", s == 0 ? "" : ",", p.substitutionPositions[s] + 1,
                 p.substitutionResidues[s], p.substitutionOthers[s]);
    }
    file.print(1, "\n");
  }
  writeTagLines(file, prefix, p.tagMatch, q.flags, q.tagCount, q.seriesTable);
}

void SummaryWriter::writeMixture(COutfile& outfile, CountedFile& file, int sectionId,
                                 HitEntryIterators& iterators, const SummaryResults& results) {
  outfile.markSectionPresent(sectionId);
  COutfile::writeSectionOpening(file, COutfile::sectionName(sectionId));
  file.print(1, "num_hits=%d\n", static_cast<int>(results.mixtures.size()));
  int i = 0;
  for (const SummaryMixture& mixture : results.mixtures) {
    ++i;
    file.print(1, "h%d_score=%.2e\n", i, mixture.score);
    file.print(1, "h%d_numprot=%d\n", i, mixture.proteinCount);
    // The array's query count less queryCount1 plus queryCount2: 100, 30 and 5 give 75.
    file.print(1, "h%d_nummatch=%d\n", i,
               m_settings.queryArrayCount - mixture.queryCount1 + mixture.queryCount2);
    int c = 0;
    for (const SummaryMixture::Member& member : mixture.members) {
      ++c;
      iterators.gotoEntry(member.database, member.entry, member.frame);
      file.print(1, "h%d_m%d=%s\n", i, c, iterators.accession(member.database).c_str());
      if (m_settings.databaseCount >= 2) {
        file.print(1, "h%d_m%d_db=%02d\n", i, c, member.database + 1);
      }
    }
  }
}

void SummaryWriter::writeSummaryAndMixture(COutfile& outfile, CountedFile& file, int kind,
                                           int hitCount, HitEntryIterators& iterators,
                                           const SummaryResults& results) {
  if (!file.isOpen()) return;
  const bool isDecoy = kind == kSummaryDecoy;
  const int rows = static_cast<int>(results.mixtureMemberRows.size());
  writeSummaryHits(outfile, file, kind, isDecoy, hitCount, iterators, results);
  if (!m_settings.pmf || !m_settings.mixtures) return;
  // Numbering goes on where writeSummaryHits stopped. Member rows must lie behind the first
  // hitCount - rows hits, or a protein would be printed twice.
  int h = hitCount - rows;
  for (const int row : results.mixtureMemberRows) {
    writeProteinHit(outfile, file, isDecoy, iterators, results, row, ++h);
  }
  const int summary = summarySection(kind);
  // The mixture follows the summary in its file: its boundary line is the
  // summary's plus the summary's opening lines and what is written so far.
  outfile.setSectionLine(summary + 1, outfile.sectionLine(summary) + 3 + file.lines());
  writeMixture(outfile, file, summary + 1, iterators, results);
}

}  // namespace korvex
