// The header section of COutfile.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/output/outfile.h"

namespace korvex {

namespace {

// Sums are printed as exact unsigned integers: 32-bit counts summed over
// many databases do not fit 32 bits.
template <typename T>
unsigned long long sumOf(const std::vector<T>& values) {
  // The 0ULL start value fixes the accumulator's type; a plain 0 would make std::accumulate carry
  // an int between steps. An empty vector sums to 0.
  return std::accumulate(values.begin(), values.end(), 0ULL, [](unsigned long long sum, T v) {
    return sum + static_cast<std::uint64_t>(v);
  });
}

template <typename T>
T entryOrZero(const std::vector<T>& values, std::size_t i) {
  // A results vector may be shorter than the database list, or empty when there are no results;
  // the missing entries then read as 0.
  return i < values.size() ? values[i] : T{};
}

// Writes one "key=" line with the comma-separated bins of the chosen iteration, leaving out the
// zeros after the last positive bin. Bins 5, 0, 3, 0, 0 give "key=5,0,3": the zero in the middle
// stays, so a value's place still tells its bin.
void writeDistribution(CountedFile& file, const char* key, const OutfileResults& results) {
  const int iteration = results.chosenIteration;
  static const std::array<std::int32_t, OutfileResults::kDistributionBins> kZero{};
  // A chosen iteration outside the stored distributions falls back to all zeros, which prints as
  // "key=0".
  const auto& bins =
      iteration >= 0 && static_cast<std::size_t>(iteration) < results.distributions.size()
          ? results.distributions[iteration]
          : kZero;
  int last = 0;
  // Bin 0 is printed whatever it holds, so the scan from the top stops at bin 1 and last stays 0
  // when no higher bin is positive.
  for (int bin = OutfileResults::kDistributionBins - 1; bin >= 1; --bin) {
    if (bins[bin] > 0) {
      last = bin;
      break;
    }
  }
  // The first argument is the number of lines the text completes: the pieces pass 0 and the
  // closing "\n" passes 1. The index's line numbers rest on this count.
  file.print(0, "%s=%d", key, bins[0]);
  for (int bin = 1; bin <= last; ++bin) file.print(0, ",%d", bins[bin]);
  file.print(1, "\n");
}

// How many leading fingerprint hits keep, under the chosen iteration, the
// place they have in the final list.
int hitsPreserved(const OutfileResults& results) {
  // Both bounds are needed: hitRanks is indexed below, and only ranked hits can count.
  const int limit = std::min(static_cast<int>(results.hitRanks.size()), results.rankedHitCount);
  int count = 0;
  for (int hit = 0; hit < limit; ++hit) {
    const std::vector<int>& ranks = results.hitRanks[hit];
    const int iteration = results.chosenIteration;
    // The first hit out of place ends the count, even if later ones match. Ranks 0, 1, 3, 2 under
    // the chosen iteration give 2, as hit 2 has rank 3. A hit with no rank for that iteration ends
    // it too.
    if (iteration < 0 || static_cast<std::size_t>(iteration) >= ranks.size() ||
        ranks[iteration] != hit) {
      break;
    }
    ++count;
  }
  return count;
}

void writeQueriesUsed(CountedFile& file, const char* suffix, const OutfileResults& results,
                      const OutfileQueries* queries, bool pmf) {
  std::vector<int> used;
  if (queries != nullptr) {
    for (std::size_t q = 0; q < queries->iterationLevels.size(); ++q) {
      // A query counts as used when its level is not above the chosen iteration. Levels 0, 2, 1
      // with iteration 1 list queries "1,3", numbered from 1.
      if (queries->iterationLevels[q] <= results.chosenIteration) {
        used.push_back(static_cast<int>(q + 1));
      }
    }
  }
  file.print(1, "pmf_num_queries_used%s=%d\n", suffix, static_cast<int>(used.size()));
  file.print(0, "pmf_queries_used%s=", suffix);
  // With no query used the loop prints nothing, and the line ends right after its "=".
  for (std::size_t i = 0; i < used.size(); ++i) file.print(0, i == 0 ? "%d" : ",%d", used[i]);
  file.print(1, "\n");
  file.print(1, "pmf_hits_preserved%s=%d\n", suffix, pmf ? hitsPreserved(results) : 0);
}

}  // namespace

// Each pointer may be null: without target the counts are 0, without job the database lines are
// left out. The totals come first, then the search-wide settings, then one block per database.
void COutfile::writeHeader(CountedFile& file, std::time_t searchStart, const OutfileResults* target,
                           const OutfileResults* decoy, const OutfileJob* job) {
  writeSectionOpening(file, sectionName(kSectionHeader));
  static const OutfileResults kNoResults;
  const OutfileResults& results = target != nullptr ? *target : kNoResults;
  const OutfileSearchKinds& kinds = m_search.kinds;
  // The decoy distribution and query lines need decoy results as well as a decoy search;
  // decoy_type and first_pass_threshold below depend on the search kind alone.
  const bool decoySearch = kinds.decoy && decoy != nullptr;

  file.print(1, "sequences=%llu\n", sumOf(results.sequences));
  file.print(1, "sequences_after_tax=%llu\n", sumOf(results.sequencesAfterTaxonomy));
  double residues = 0.0;
  for (std::int64_t r : results.residues) residues += static_cast<double>(r);
  file.print(1, "residues=%.0f\n", residues);
  writeDistribution(file, "distribution", results);
  if (decoySearch) writeDistribution(file, "distribution_decoy", *decoy);

  writeHeaderTimes(file, searchStart, std::time(nullptr));
  const OutfileQueries* queries = m_neighbours.queries;
  file.print(1, "queries=%d\n", queries != nullptr ? queries->count : 0);

  static const EngineOptions kDefaultOptions;
  const EngineOptions& options = m_search.options != nullptr ? *m_search.options : kDefaultOptions;
  file.print(1, "min_peaks_for_homology=%d\n", options.minPeaksForHomology);
  file.print(1, "MinPepLenInSearch=%d\n", options.minPepLenInSearch);
  file.print(1, "MaxPepModArrangements=%d\n", options.maxPepModArrangements);
  file.print(1, "MaxPepNumModifiedSites=%d\n", options.maxPepNumModifiedSites);
  file.print(1, "MaxPepNumVarMods=%d\n", options.maxPepNumVarMods);
  file.print(1, "DechargeFragmentPeaks=%d\n", options.dechargeFragmentPeaks);

  if (kinds.pmfIteration) {
    writeQueriesUsed(file, "", results, queries, kinds.pmf);
    if (decoySearch) writeQueriesUsed(file, "_decoy", *decoy, queries, kinds.pmf);
  }

  const CSearchParameters* parameters = m_search.parameters;
  file.print(1, "max_hits=%d\n", parameters != nullptr ? parameters->maxHits : 0);
  file.print(1, "version=%s\n", programVersionText());
  file.print(1, "version_build_meta=%s%s; kxparser %s%s\n", programVersionText(),
             programBuildText(), parserLibraryVersionText(), parserLibraryBuildText());

  static const OutfileJob kNoJob;
  const OutfileJob& jobFacts = job != nullptr ? *job : kNoJob;
  const std::size_t databaseCount = jobFacts.databases.size();
  // Summed inside the database loop and printed once after it, so the total also appears for a
  // single database.
  unsigned long long etTotal = 0;
  for (std::size_t i = 0; i < databaseCount; ++i) {
    const OutfileDatabase& db = jobFacts.databases[i];
    const int n = static_cast<int>(i + 1);
    const int decoyType = parameters != nullptr ? parameters->getDecoyType(db.name) : 0;
    // The first database's keys carry no number and later ones do: "fastafile", then "fastafile2".
    // The db_type key is numbered from the first database on.
    if (i == 0) {
      file.print(1, "fastafile=%s\n", db.fastaFile.c_str());
      file.print(1, "release=%s\n", db.release.c_str());
      if (kinds.decoy) file.print(1, "decoy_type=%d\n", decoyType);
    } else {
      file.print(1, "fastafile%d=%s\n", n, db.fastaFile.c_str());
      file.print(1, "release%d=%s\n", n, db.release.c_str());
      if (kinds.decoy) file.print(1, "decoy_type%d=%d\n", n, decoyType);
    }
    static constexpr const char* kTypeNames[] = {"AA", "NA", "SL"};
    file.print(1, "db_type%d=%s\n", n, db.type >= 0 && db.type <= 2 ? kTypeNames[db.type] : "??");
    if (databaseCount >= 2) {
      file.print(1, "sequences%d=%u\n", n, entryOrZero(results.sequences, i));
      file.print(1, "sequences_after_tax%d=%u\n", n,
                 entryOrZero(results.sequencesAfterTaxonomy, i));
      file.print(1, "residues%d=%.0f\n", n, static_cast<double>(entryOrZero(results.residues, i)));
    }
    if (db.type == kSpectralLibrary) writeLibraryBlock(file, static_cast<int>(i), jobFacts);
    if (kinds.errorTolerant) {
      etTotal += static_cast<unsigned long long>(db.etSequences);
      if (databaseCount >= 2) {
        file.print(1, "et_sequences%d=%lld\n", n, static_cast<long long>(db.etSequences));
      }
    }
  }
  if (kinds.errorTolerant) file.print(1, "et_sequences=%llu\n", etTotal);
  if (kinds.decoy) {
    file.print(1, "first_pass_threshold=%.4g\n",
               parameters != nullptr ? parameters->firstPassThreshold : 0.0);
  }
  // Tests whether an id is present, not its value, so an id of 0 is still written.
  if (jobFacts.taskId) {
    file.print(1, "taskid=%llu\n", static_cast<unsigned long long>(*jobFacts.taskId));
  }
}

// Kept apart from writeHeader so that a header set aside during later passes can get fresh times.
// The date is the raw time value, while the time of day is local and zero-padded, as in 09:05:07.
void COutfile::writeHeaderTimes(CountedFile& file, std::time_t searchStart, std::time_t now) {
  file.print(1, "exec_time=%d\n", static_cast<int>(std::difftime(now, searchStart)));
  file.print(1, "date=%d\n", static_cast<int>(now));
  std::tm local{};
  localtime_r(&now, &local);
  file.print(1, "time=%.2d:%.2d:%.2d\n", local.tm_hour, local.tm_min, local.tm_sec);
}

// Position counts from 0 and indexes the databases; the keys use position + 1. The library's own
// facts come first, each left out when the source has none, then its reference database.
void COutfile::writeLibraryBlock(CountedFile& file, int position, const OutfileJob& job) {
  const int n = position + 1;
  if (m_library != nullptr) {
    if (const auto entries = m_library->libraryEntries(position)) {
      file.print(1, "library_entries%d=%d\n", n, *entries);
    }
    const std::string command = m_library->commandText(position);
    if (!command.empty()) file.print(1, "sl_exec_command%d=%s\n", n, command.c_str());
    if (const auto tolerance = m_library->fragmentTolerance(position)) {
      char value[64];
      std::snprintf(value, sizeof value, "%g", tolerance->first);
      file.print(1, "sl_itol%d=%s,%s\n", n, value, tolerance->second.c_str());
    }
  }
  OutfileReferenceDatabase reference;
  // Without a lookup, or when it finds no reference, the block ends here and no library_reference
  // line is written, the id included.
  if (!job.referenceDatabase || !job.referenceDatabase(position, reference)) return;
  if (static_cast<std::size_t>(position) >= m_referenceNumbers.size()) return;
  const int r = m_referenceNumbers[position];
  const int referenceId = r + 1;
  // Only entries before this position are searched, so a reference shared by several libraries is
  // described once, at its first use. With reference numbers 0, 1, 0 the third library writes just
  // "library_reference_id3=1".
  const bool seenBefore =
      std::find(m_referenceNumbers.begin(), m_referenceNumbers.begin() + position, r) !=
      m_referenceNumbers.begin() + position;
  if (!seenBefore) {
    // A reference without a FASTA file is shown as its name, a space and the library database's
    // name.
    const std::string fasta = !reference.fastaFile.empty()
                                  ? reference.fastaFile
                                  : reference.name + " " + job.databases[position].name;
    // The number in these keys is the reference's, while the one in the library_reference_id keys
    // below is the database's; the two can differ.
    if (r == 0) {
      file.print(1, "library_reference_DB=%s\n", reference.name.c_str());
      file.print(1, "library_reference_fastafile=%s\n", fasta.c_str());
      file.print(1, "library_reference_release=%s\n", reference.release.c_str());
    } else {
      file.print(1, "library_reference_DB%d=%s\n", referenceId, reference.name.c_str());
      file.print(1, "library_reference_fastafile%d=%s\n", referenceId, fasta.c_str());
      file.print(1, "library_reference_release%d=%s\n", referenceId, reference.release.c_str());
    }
  }
  if (position == 0) {
    file.print(1, "library_reference_id=%d\n", referenceId);
  } else {
    file.print(1, "library_reference_id%d=%d\n", n, referenceId);
  }
}

}  // namespace korvex
