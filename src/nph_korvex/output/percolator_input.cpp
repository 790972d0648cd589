/*
 * Turns ranked peptide matches into Percolator data lines, and later orders such lines into one
 * input file. The writer's one feature finder is shared by all matches: fileQuery stores a query's
 * peaks, prepareQuery then resets the finder and loads that query's values, and matchLine fills in
 * one match and writes its line. The join works in sequence too: begin opens two working files,
 * add sorts lines into them, finish appends the decoys and renames the result, and the destructor
 * removes what remains.
 */
#include "nph_korvex/output/percolator_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "nph_korvex/input/ion_series_table.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/results/master_results.h"
#include "platform/regular_file.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/numeric/numeric_routines.h"
#include "tessolin/percolator/percolator_id.h"

namespace korvex {

namespace {

constexpr int kQueryRetentionTimeAttribute = 11;
constexpr int kMassDecimals = 6;

// The search's own instrument's rules 1 to 25.
tessolin::kx_fragmentationrules instrumentRules(const CSearchParameters& parameters) {
  tessolin::kx_fragmentationrules rules;
  // Every rule is switched off first, so with no instrument table, or a front table of another
  // type (the cast then gives null), the search runs with no series in use.
  for (int rule = 1; rule <= tessolin::kx_fragmentationrules::kNumberOfRules; ++rule) {
    rules.setSeriesUsed(rule, false);
  }
  const auto* tables = parameters.instrumentTables.empty()
                           ? nullptr
                           : dynamic_cast<const IonSeriesInstrumentTables*>(
                                 parameters.instrumentTables.front().get());
  if (tables != nullptr) {
    for (int rule = 1; rule <= tessolin::kx_fragmentationrules::kNumberOfRules; ++rule) {
      rules.setSeriesUsed(rule, tables->rules.on(rule));
    }
  }
  return rules;
}

// Prefers the main component, falls back to the first group, and gives an empty span when there is
// neither. The span refers to the component's own storage, so it holds only while that list is
// alive and not resized.
std::span<const CModification* const> mainVariableMods(CGlobalContext* context) {
  CModGroups& groups = getModGroups(context);
  const CMassComponent* main = groups.mainComponent != nullptr ? groups.mainComponent.get()
                               : groups.groupCount > 0         ? &groups.groups[0]
                                                               : nullptr;
  if (main == nullptr) return {};
  return {main->variableModifications.data(), main->variableModifications.size()};
}

// lgDScore: kScore less the first later score that rounds differently.
double scoreGap(const OutfileQueryMatches& query, std::size_t rankIndex, double kScore) {
  // kScore comes in already rounded to 2 decimals. With kScore 45.2 and later scores 45.204 and
  // 38.5, the first rounds to 45.2 and is passed over as a tie, and the gap is 45.2 - 38.5 = 6.7.
  for (std::size_t r = rankIndex + 1; r < query.matches.size(); ++r) {
    if (tessolin::roundToDecimals(query.matches[r].score, 2) != kScore) {
      return tessolin::roundToDecimals(kScore - query.matches[r].score, 2);
    }
  }
  // No later score differs, as for the last match, so the whole score is the gap.
  return kScore;
}

}  // namespace

PercolatorInputWriter::PercolatorInputWriter(std::unique_ptr<CFeatureFinder> finder)
    : m_finder(std::move(finder)) {}

void PercolatorInputWriter::fileQuery(int queryNumber, std::span<const QuerySectionPeak> peaks,
                                      int intensitySigFigs) {
  QueryPeaks& stored = m_peaks[queryNumber];
  // Filing a query again replaces its peaks instead of adding to them.
  stored = QueryPeaks{};
  double largestMass = 0.0;
  for (const QuerySectionPeak& peak : peaks) largestMass = std::max(largestMass, peak.mass);
  // One more bin than the truncated quotient, so the largest mass has a place: 1234.5 / 100 gives
  // 12, hence 13 bins, 0 to 12. A query without peaks still gets one empty bin.
  stored.bins.resize(static_cast<std::size_t>(tessolin::roundToDecimals(largestMass, 6) / 100) + 1);
  for (const QuerySectionPeak& peak : peaks) {
    // A peak of negative intensity is left out here, though its mass has already counted towards
    // the number of bins. Zero intensity is kept.
    if (peak.intensity < 0.0) continue;
    const double intensity = tessolin::roundToSignificant(peak.intensity, intensitySigFigs);
    const double mass = tessolin::roundToDecimals(peak.mass, 6);
    const auto bin = std::min(static_cast<std::size_t>(mass / 100), stored.bins.size() - 1);
    stored.bins[bin].emplace_back(intensity, mass);
    // Taken from the rounded intensity, so the maximum equals a value that is really in the bins.
    stored.highestIntensity = std::max(stored.highestIntensity, intensity);
  }
  for (tessolin::PeakBin& bin : stored.bins) std::sort(bin.begin(), bin.end());
}

void PercolatorInputWriter::prepareQuery(int queryNumber, const OutfileQueryMatches& query) {
  CFeatureFinder& f = *m_finder;
  // The reset has to come first: retention time and peaks are assigned below only when the query
  // has them, so without it those of the previous query would stay.
  f.reset();
  f.queryNumber = queryNumber;
  f.setQmatch(query.peptidesCompared);
  f.KHT = query.homologyThreshold;
  f.KIT = identityThreshold(query.peptidesCompared);
  for (const auto& [number, text] : query.attributes) {
    if (number == kQueryRetentionTimeAttribute && !text.empty()) f.retentionTime = std::atof(text.c_str());
  }
  // Looked up with find, so a query that filed no peaks does not gain an empty entry.
  const auto peaks = m_peaks.find(queryNumber);
  if (peaks != m_peaks.end()) f.setPeaks(peaks->second.highestIntensity, peaks->second.bins);
}

// Relies on prepareQuery having run for the same query, since thresholds, retention time and peaks
// are not set here.
std::string PercolatorInputWriter::matchLine(int rankIndex, const OutfileQueryMatches& query,
                                             const std::string& R, bool isDecoy) {
  const auto index = static_cast<std::size_t>(rankIndex);
  // A negative rankIndex becomes a huge unsigned value in the cast, so this one test catches both
  // ends of the range.
  if (index >= query.matches.size()) return {};
  const OutfilePeptideMatch& match = query.matches[index];
  CFeatureFinder& f = *m_finder;
  // calcMass is fixed point with 65536 steps to the Da: 65601536 / 65536 = 1001.0.
  const double calculatedMr = match.calcMass / 65536.0;
  f.rank = rankIndex + 1;
  f.peptide = match.sequence;
  f.varModString = R;
  f.lineReady = true;
  f.mrCalc = tessolin::roundToDecimals(calculatedMr, 6);
  f.charge = query.charge;
  f.missedCleavages = match.missedCleavages;
  f.kScore = tessolin::roundToDecimals(match.score, 2);
  // Uses the unrounded calculated mass, so the difference is rounded once only. It is positive
  // when the measured mass is the larger.
  f.dM = tessolin::roundToDecimals(query.experimentalMr - calculatedMr, 6);
  // The finder still holds the proteins of the match before, so the list is emptied before it is
  // filled.
  f.proteins.clear();
  for (const OutfileOccurrence& protein : match.proteins) f.proteins.push_back(protein.accession);
  f.matchedIons = &match.matchedIons;
  f.massDecimals = kMassDecimals;
  f.calculateFeatures();
  // The gap needs the later matches of the query, which are not among the fields given to the
  // finder, so it is worked out here and set before the line is written.
  f.lgDScore = scoreGap(query, index, f.kScore);
  std::ostringstream line;
  f.writePeptideLine(isDecoy, line);
  // The pointer was borrowed from the caller's match; clearing it keeps the finder from holding it
  // after the query is gone.
  f.matchedIons = nullptr;
  return line.str();
}

bool percolatorSearch(const CSearchParameters& parameters,
                      const tessolin::kx_korvexoptions& options) {
  return options.isPercolator() && parameters.decoySearch && parameters.searchKind == kSearchMis;
}

std::unique_ptr<PercolatorInputWriter> makePercolatorInputWriter(
    const CSearchParameters& parameters, const tessolin::kx_korvexoptions& options,
    CGlobalContext* context, int jobNumber) {
  tessolin::PercolatorFeatureList list = tessolin::makePercolatorFeatureList(options);
  if (!parameters.retentionTimesPresent) {
    tessolin::setPercolatorFeatureEnabled(list, tessolin::kFeatureRetentionTime, false);
  }
  auto finder = std::make_unique<CFeatureFinder>(
      list, instrumentRules(parameters), parameters.fragmentTolerance,
      toleranceUnitName(parameters.fragmentToleranceUnit), mainVariableMods(context), jobNumber);
  return std::make_unique<PercolatorInputWriter>(std::move(finder));
}

std::string percolatorInputFor(const std::string& resultsFile) {
  const tessolin::kx_korvexoptions& options = tessolin::sharedOptionsSection();
  std::vector<std::string> names;
  std::vector<bool> exist;
  // Only the first name derived is used, and the existence flags are ignored because the file may
  // still have to be written.
  tessolin::kx_korvexresfile::getPercolatorFileNames(
      resultsFile.c_str(), options.getCacheDirectory().c_str(), options, "", names, exist);
  return names.empty() ? std::string() : names.front();
}

namespace {

// Returns false in every case, so a caller can report and fail in one statement.
bool reportOpenFailure(const std::string& path, const char* mode) {
  tessolin::errorReporter().report(13, -1, __LINE__, __FILE__, path, mode);
  return false;
}

bool reportWriteFailure(const std::string& path) {
  tessolin::errorReporter().report(39, -1, __LINE__, __FILE__, path);
  return false;
}

}  // namespace

// Both working names extend the input file's own path, so the final rename stays within one
// directory.
PercolatorInputJoin::PercolatorInputJoin(const std::string& inputFile)
    : m_input(inputFile), m_part(inputFile + ".part"), m_decoy(inputFile + ".decoy") {}

PercolatorInputJoin::~PercolatorInputJoin() {
  // Both streams are closed before the removal, as some platforms refuse to delete an open file.
  // After a successful finish the part file has already been renamed, so its removal finds
  // nothing.
  m_out.close();
  m_decoys.close();
  std::error_code ignored;
  std::filesystem::remove(m_part, ignored);
  std::filesystem::remove(m_decoy, ignored);
}

bool PercolatorInputJoin::begin() {
  const std::filesystem::path directory = std::filesystem::path(m_input).parent_path();
  // A bare file name has an empty parent path, meaning the current directory, and needs nothing
  // created.
  if (!directory.empty() && !std::filesystem::is_directory(directory) &&
      !tessolin::makeDirectory(directory.string().c_str())) {
    return false;
  }
  m_out.open(m_part, std::ios::trunc);
  if (!m_out) return reportOpenFailure(m_part, "w");
  m_decoys.open(m_decoy, std::ios::trunc);
  if (!m_decoys) return reportOpenFailure(m_decoy, "w");
  return true;
}

bool PercolatorInputJoin::add(std::istream& in, const Renumber& renumber) {
  std::string line, rest;
  unsigned query = 0;
  int rank = 0;
  bool isDecoy = false;
  while (std::getline(in, line)) {
    // The flag lasts across calls: lines ahead of the first header are dropped, while a later
    // input has its data lines taken even without a header of its own.
    if (!m_headerFound) {
      m_headerFound = tessolin::isPercolatorHeaderLine(line);
      if (m_headerFound) m_out << line << '\n';
    } else if (tessolin::parsePercolatorId(line, query, rank, isDecoy, rest)) {
      korvex::platform::RegularFileOutput& to = isDecoy ? m_decoys : m_out;
      // An empty function tests false, and the line is then copied as read.
      if (renumber) {
        to << tessolin::renumberPercolatorId(renumber(query), rank, isDecoy, rest) << '\n';
      } else {
        to << line << '\n';
      }
    }
  }
  // Reaching the end also sets the stream's fail state, so only bad tells a read error from a
  // normal end.
  return !in.bad();
}

bool PercolatorInputJoin::finish() {
  // Closing flushes the buffered decoy lines before the file is read back, and a failed flush
  // shows only in the test after it.
  m_decoys.close();
  if (!m_decoys) return reportWriteFailure(m_decoy);
  if (!m_headerFound) return false;
  korvex::platform::RegularFileInput decoyLines(m_decoy, std::ios::binary);
  if (!decoyLines) return reportOpenFailure(m_decoy, "r");
  // Left unfilled: only the bytes read are written out.
  const auto block = std::make_unique_for_overwrite<char[]>(kCopyBlockSize);
  // The last, short block makes read fail but leaves gcount above 0, so the second test lets it
  // through: 2500000 bytes are copied as 1000000, 1000000 and 500000.
  while (decoyLines.read(block.get(), static_cast<std::streamsize>(kCopyBlockSize)) ||
         decoyLines.gcount() > 0) {
    m_out.write(block.get(), decoyLines.gcount());
  }
  if (decoyLines.bad()) return reportOpenFailure(m_decoy, "r");
  // Closed and tested before the rename, so a part file whose last bytes could not be written
  // never takes the input file's name.
  m_out.close();
  if (!m_out) return reportWriteFailure(m_part);
  std::error_code error;
  std::filesystem::rename(m_part, m_input, error);
  if (error) return reportWriteFailure(m_input);
  return true;
}

bool splitPercolatorFile(const std::string& temporaryFile, const std::string& inputFile) {
  // The join is local, so its destructor clears the working files on every return below.
  PercolatorInputJoin join(inputFile);
  if (!join.begin()) return false;
  korvex::platform::RegularFileInput in(temporaryFile);
  if (!in) return reportOpenFailure(temporaryFile, "r");
  if (!join.add(in, {})) return reportOpenFailure(temporaryFile, "r");
  return join.finish();
}

}  // namespace korvex
