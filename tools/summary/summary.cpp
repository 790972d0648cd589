#include "summary/summary.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/resfile/kx_fdr_query_processor.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_percolatorresults.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "nph_korvex/results/fdr_threshold.h"
#include "nph_korvex/results/master_results.h"
#include "tessolin/jobs/search_shortfall.h"

namespace korvex::summary {

namespace {

using tessolin::kx_korvexresfile;

// The description of a proteins-section value: mass,"description" with
// inner quotes doubled; "" when it has none.
std::string proteinDescription(const std::string& value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string::npos || comma + 1 >= value.size() || value[comma + 1] != '"') return {};
  std::string description;
  for (std::size_t i = comma + 2; i < value.size(); ++i) {
    if (value[i] == '"') {
      if (i + 1 < value.size() && value[i + 1] == '"') {
        description += '"';
        ++i;
        continue;
      }
      break;
    }
    description += value[i];
  }
  return description;
}

struct TopMatch {
  double score = 0;
  std::string peptide;
  std::string accession;
};

// "missed,mass,delta,ions,sequence,ions1,mods,score,...;"accession":..."
bool parseTopMatch(const std::string& value, TopMatch& match) {
  if (value.empty() || value == "-1") return false;
  std::size_t at = 0;
  for (int field = 0; field < 7; ++field) {
    const std::size_t next = value.find(',', at);
    if (next == std::string::npos) return false;
    if (field == 4) match.peptide = value.substr(at, next - at);
    at = next + 1;
  }
  match.score = std::strtod(value.c_str() + at, nullptr);
  const std::size_t open = value.find(";\"");
  if (open == std::string::npos) return false;
  const std::size_t close = value.find('"', open + 2);
  if (close == std::string::npos) return false;
  match.accession = value.substr(open + 2, close - open - 2);
  return true;
}

// One peptide of a pair, "lead,mass,sequence,mods;"accession":...": its
// sequence and first accession.
bool parsePairPeptide(const std::string& value, std::string& sequence, std::string& accession) {
  std::size_t at = 0;
  for (int field = 0; field < 2; ++field) {
    at = value.find(',', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  const std::size_t comma = value.find(',', at);
  const std::size_t open = value.find(";\"");
  if (comma == std::string::npos || open == std::string::npos) return false;
  const std::size_t close = value.find('"', open + 2);
  if (close == std::string::npos) return false;
  sequence = value.substr(at, comma - at);
  accession = value.substr(open + 2, close - open - 2);
  return true;
}

// A query's best match of every kind the search found, for the table and
// the cut: a peptide match of the standard pass, of the error-tolerant
// pass, or a linked pair of a crosslinking search (its two peptides and
// proteins joined by '+').
struct KindBest {
  double expectation = 0;  // under its own pass's thresholds
  double score = 0;
  int candidates = -1;
  double homology = 0;
  std::string peptide;
  std::string accession;
};

// The best of each query (index 1 .. queries) among the kinds of one side:
// the lowest expectation, the first kind on a tie. standardOnly: the
// standard pass's alone, where the search chose its threshold.
std::vector<std::optional<KindBest>> bestOfEveryKind(kx_korvexresfile& file, int queries,
                                                     bool decoy, bool standardOnly = false) {
  std::vector<std::optional<KindBest>> best(static_cast<std::size_t>(std::max(queries, 0)) + 1);
  const auto offer = [&](int query, KindBest match) {
    std::optional<KindBest>& held = best[static_cast<std::size_t>(query)];
    if (!held || beatsHeldMatch(match.expectation, held->expectation)) held = std::move(match);
  };
  std::span<const MatchKind> kinds = matchKinds(decoy);
  if (standardOnly) kinds = kinds.first(1);
  for (const MatchKind& kind : kinds) {
    if (file.getSectionKey(kind.peptides, 1).empty()) continue;
    std::vector<std::optional<KindBest>> ofKind(best.size());
    forEachBestMatch(file, kind.peptides, kind.summary, queries, [&](const BestMatchLine& line) {
      KindBest match;
      if (kind.pairs) {
        if (!parsePairScore(*line.value, match.score)) return;
      } else {
        TopMatch top;
        if (!parseTopMatch(*line.value, top)) return;
        match.score = top.score;
        match.peptide = std::move(top.peptide);
        match.accession = std::move(top.accession);
      }
      match.candidates = line.candidates;
      match.homology = line.homology;
      match.expectation = matchExpectation(match.score, line.candidates, line.homology);
      ofKind[static_cast<std::size_t>(line.query)] = std::move(match);
    });
    if (kind.pairs) {
      // Each pair's two peptides, from their own lines.
      forEachPairPeptide(
          file, kind.peptides, queries,
          [&](int q, int, const std::string& sequence, const std::string& accession) {
            if (!ofKind[static_cast<std::size_t>(q)]) return;
            KindBest& pair = *ofKind[static_cast<std::size_t>(q)];
            const bool first = pair.peptide.empty();
            pair.peptide += (first ? "" : "+") + sequence;
            if (first || accession != pair.accession) {
              pair.accession += (first ? "" : "+") + accession;
            }
          });
    }
    for (int q = 1; q <= queries; ++q) {
      std::optional<KindBest>& match = ofKind[static_cast<std::size_t>(q)];
      if (match && !match->peptide.empty()) offer(q, std::move(*match));
    }
  }
  return best;
}

// Each query's best match of every kind of one side (standardOnly: of the
// standard pass) that takes part in the cut, into data, its protein into
// accessions.
void collect(kx_korvexresfile& file, int spectra, bool decoy, FdrQueryData& data,
             std::vector<std::string>* accessions, bool standardOnly = false) {
  data.grow(spectra);
  if (accessions != nullptr) accessions->assign(static_cast<std::size_t>(spectra), "");
  const std::vector<std::optional<KindBest>> best =
      bestOfEveryKind(file, spectra, decoy, standardOnly);
  for (int q = 1; q <= spectra; ++q) {
    const std::optional<KindBest>& match = best[static_cast<std::size_t>(q)];
    if (!match) continue;
    const std::optional<double> expectation =
        fdrMatchExpectation(match->score, match->candidates, match->homology);
    if (!expectation) continue;
    auto entry = std::make_unique<FdrEntry>();
    entry->queryNumber = q;
    entry->decoy = decoy;
    entry->expectation = *expectation;
    data.store(std::move(entry));
    if (accessions != nullptr) (*accessions)[static_cast<std::size_t>(q - 1)] = match->accession;
  }
}

// The matches of one side at or below threshold, counted into matches, by
// protein (accessions by query).
std::map<std::string, int> matchesAtCut(const FdrQueryData& data,
                                        const std::vector<std::string>& accessions,
                                        double threshold, int& matches) {
  std::map<std::string, int> perProtein;
  matches = 0;
  for (std::size_t q = 1; q <= accessions.size(); ++q) {
    const FdrEntry* entry = data.at(static_cast<int>(q));
    if (entry == nullptr ||
        !kxparser_internal::kx_fdr_query_processor::isCounted(entry->expectation, threshold)) {
      continue;
    }
    ++matches;
    ++perProtein[accessions[q - 1]];
  }
  return perProtein;
}

// The proteins of the accepted matches, the most matched first, top of them.
std::vector<std::pair<std::string, int>> topProteins(const std::map<std::string, int>& perProtein,
                                                     int top) {
  std::vector<std::pair<std::string, int>> list(perProtein.begin(), perProtein.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (list.size() > static_cast<std::size_t>(std::max(top, 0))) {
    list.resize(static_cast<std::size_t>(std::max(top, 0)));
  }
  return list;
}

// A path of configFile's installation as its programs in cgi/ take it: a
// relative one from that cgi/ beside the configuration's folder.
std::filesystem::path fromInstallationCgi(const std::string& configFile,
                                          const std::filesystem::path& path) {
  if (path.empty() || !path.is_relative()) return path;
  return std::filesystem::path(configFile).parent_path() / ".." / "cgi" / path;
}

// The cache directory (a pattern) of the installation whose configuration
// is configFile; "" when there is none to read, or when a relative one
// would lie beside a cgi/ folder that is not there: a folder holding a
// config/korvex.dat (a source tree, a copy) is no installation to write to.
std::string installationCache(const std::string& configFile) {
  std::error_code error;
  if (configFile.empty() || !std::filesystem::is_regular_file(configFile, error)) return {};
  tessolin::kx_datfile datfile;
  datfile.setFileName(configFile.c_str());
  datfile.readFile();
  if (!datfile.isOk()) return {};
  const std::filesystem::path pattern = datfile.getKorvexOptions()->getCacheDirectory();
  const std::filesystem::path cgi = fromInstallationCgi(configFile, ".");
  if (pattern.is_relative() && !std::filesystem::is_directory(cgi, error)) return {};
  return fromInstallationCgi(configFile, pattern).string();
}

// A reader of a results file through the cache index of the installation
// that holds it, where its report keeps it: the index holds offsets only,
// so a file of a million queries is read in tens of megabytes, where
// loading its text would take more than the file's size; a later summary
// or report finds it made; and nothing is left outside that cache whatever
// ends the reading (a temporary index of the summary's own outlived a
// signal). Without an installation, or where its cache cannot be used (a
// folder its user may not write), the file is loaded.
class IndexedResults {
 public:
  IndexedResults(const std::string& resultsFile, const std::string& configFile,
                 const kx_korvexresfile::StillWanted& stillWanted) {
    const std::string cache =
        installationCache(configFile.empty() ? installationConfig(resultsFile) : configFile);
    if (!cache.empty()) {
      m_file = std::make_unique<kx_korvexresfile>(
          resultsFile.c_str(), kx_korvexresfile::kFlagUseCache, cache.c_str(), stillWanted);
      if (m_file->isOk() || m_file->wasStopped()) return;
    }
    m_file = std::make_unique<kx_korvexresfile>(resultsFile.c_str(), 0, "", stillWanted);
  }
  kx_korvexresfile& operator*() { return *m_file; }

 private:
  std::unique_ptr<kx_korvexresfile> m_file;
};

// A reader's reason, which some failures leave empty.
std::string reasonOf(const tessolin::kx_errs& reader) {
  const std::string reason = reader.getLastErrorString();
  return reason.empty() ? "the reader gives no reason" : reason;
}

// Reads configFile into datfile; false, with error naming the file and its
// first error (the cause, before the warnings its reader went on to give),
// when it is refused.
bool readConfiguration(const std::string& configFile, tessolin::kx_datfile& datfile,
                       std::string& error) {
  datfile.setFileName(configFile.c_str());
  datfile.readFile();
  if (datfile.isOk()) return true;
  const std::string reason = datfile.causeText();
  error =
      "cannot read " + configFile + ": " + (reason.empty() ? "the reader gives no reason" : reason);
  return false;
}

// What is wrong with the header's count of queries; "" when it is a count
// of at least one.
std::string queryCountFault(kx_korvexresfile& file) {
  const std::string queries = file.getSectionString(kx_korvexresfile::kSecHeader, "queries");
  if (queries.empty()) return "its header gives no number of queries (queries=)";
  const bool digits = std::all_of(queries.begin(), queries.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!digits) return "its header's queries=" + queries + " is not a number of queries";
  if (file.getNumQueries() < 1) return "it holds no query (queries=" + queries + ")";
  return {};
}

// Whether the reader was stopped because nobody reads the summary any more:
// what it read is partial, and the summary fails with error.
bool stopped(const kx_korvexresfile& file, const std::string& resultsFile, std::string& error) {
  if (!file.wasStopped()) return false;
  error = "stopped reading " + resultsFile + ": nobody reads the summary any more";
  return true;
}

// What an error about an incomplete file adds: what the file lacks.
std::string incompleteNote(const kx_korvexresfile& file) {
  return file.isIncomplete() ? " (it is incomplete: " + file.getIncompleteness() + ")" : "";
}

bool openResults(kx_korvexresfile& file, const std::string& resultsFile, std::string& error) {
  if (stopped(file, resultsFile, error)) return false;
  const bool readable = file.isReadable();
  const std::string fault = readable ? queryCountFault(file) : reasonOf(file);
  if (fault.empty()) return true;
  error = "cannot read " + resultsFile + ": " + fault;
  const bool told = !readable && kx_korvexresfile::isIncompletenessMessage(file.lastNumber());
  if (!told) error += incompleteNote(file);
  return false;
}

// The reader's warnings on a file it could read, less the incompleteness
// that the summary states before its figures.
std::vector<std::string> readerWarnings(const kx_korvexresfile& file) {
  std::vector<std::string> warnings;
  for (int i = 1; i <= file.count(); ++i) {
    if (file.severityAt(i) == 2 && !kx_korvexresfile::isVerdictMessage(file.numberAt(i))) {
      warnings.push_back(file.textAt(i));
    }
  }
  return warnings;
}

FdrTarget fdrTargetOf(const kx_korvexresfile& file, std::optional<double> requested) {
  const tessolin::kx_resfileparams* params = file.getParams();
  return chooseFdrTarget(requested, params != nullptr ? params->getTargetFDRPercent() : 0.0);
}

// A number as a stream prints it by default (six significant digits).
std::string formatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// "1 decoy: 1.49 %": the decoys at a cut and the rate they make of its
// targets, in the report's two decimals.
std::string reachedRate(int decoys, const std::string& what, int targets) {
  std::ostringstream text;
  text << decoys << ' ' << what << (decoys == 1 ? "" : "s") << ": " << std::fixed
       << std::setprecision(2) << (targets > 0 ? 100.0 * decoys / targets : 0.0) << " %";
  return text.str();
}

const char* sourceText(FdrTarget::Source source) {
  switch (source) {
    case FdrTarget::Source::kRequested:
      return "as --fdr asks";
    case FdrTarget::Source::kSearch:
      return "the search's TARGET_FDR_PERCENT";
    case FdrTarget::Source::kDefault:
      break;
  }
  return "the default: the search names no target";
}

}  // namespace

FdrTarget chooseFdrTarget(std::optional<double> requested, double searchTarget) {
  if (requested) return {*requested, FdrTarget::Source::kRequested};
  if (searchTarget > 0.0 && searchTarget < 100.0) return {searchTarget, FdrTarget::Source::kSearch};
  return {};
}

// A results file does not mark tag queries: their matches are judged as
// any other's.
namespace {
constexpr MatchKind kTargetKinds[] = {
    {kx_korvexresfile::kSecSummary, kx_korvexresfile::kSecPeptides, false},
    {kx_korvexresfile::kSecEtSummary, kx_korvexresfile::kSecEtPeptides, false},
    {kx_korvexresfile::kSecCrosslinkSummary, kx_korvexresfile::kSecCrosslinkPeptides, true}};
constexpr MatchKind kDecoyKinds[] = {
    {kx_korvexresfile::kSecDecoySummary, kx_korvexresfile::kSecDecoyPeptides, false},
    {kx_korvexresfile::kSecEtDecoySummary, kx_korvexresfile::kSecEtDecoyPeptides, false}};
}  // namespace

std::span<const MatchKind> matchKinds(bool decoy) {
  return decoy ? std::span<const MatchKind>(kDecoyKinds) : std::span<const MatchKind>(kTargetKinds);
}

// A linked pair's score line "delta,matches,ions0,score,...": its score.
bool parsePairScore(const std::string& value, double& score) {
  if (value.empty() || value == "-1") return false;
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = value.find(',', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  char* end = nullptr;
  score = std::strtod(value.c_str() + at, &end);
  return end != value.c_str() + at;
}

void forEachPairPeptide(
    kx_korvexresfile& file, int peptidesSection, int queries,
    const std::function<void(int, int, const std::string&, const std::string&)>& visit) {
  walkSection(file, peptidesSection, [&](const std::string& name, const std::string& value) {
    for (const int which : {1, 2}) {
      const std::string suffix = "_p1_sequence_" + std::to_string(which);
      const int q = numberedKey(name, "q", suffix, queries);
      if (q == 0) continue;
      std::string sequence;
      std::string accession;
      if (parsePairPeptide(value, sequence, accession)) visit(q, which, sequence, accession);
    }
  });
}

double matchExpectation(double score, int candidates, double homologyThreshold) {
  return fdrExpectation(queryScoreThreshold(candidates, homologyThreshold, false), score);
}

std::optional<double> fdrMatchExpectation(double score, int candidates, double homologyThreshold) {
  return fdrCandidateExpectation(queryScoreThreshold(candidates, homologyThreshold, false), score);
}

namespace {

// Keys compare ignoring letter case, as the reader's lookups compare them.
bool sameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

int numberedKey(std::string_view key, std::string_view prefix, std::string_view suffix,
                int largest) {
  if (key.size() <= prefix.size() + suffix.size()) return 0;
  if (!sameText(key.substr(0, prefix.size()), prefix) ||
      !sameText(key.substr(key.size() - suffix.size()), suffix)) {
    return 0;
  }
  const std::string_view digits =
      key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  int number = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (failure != std::errc() || end != digits.data() + digits.size() || digits.front() == '0' ||
      number < 1 || number > largest) {
    return 0;
  }
  return number;
}

void walkSection(kx_korvexresfile& file, int section,
                 const std::function<void(const std::string&, const std::string&)>& visit) {
  file.walkSectionKeys(section, [&visit](const std::string& name, const std::string& value) {
    visit(name, value);
    return true;
  });
}

void forEachBestMatch(kx_korvexresfile& file, int peptidesSection, int summarySection, int queries,
                      const std::function<void(const BestMatchLine&)>& visit) {
  if (queries <= 0) return;
  const auto size = static_cast<std::size_t>(queries) + 1;
  std::vector<int> candidates(size, -1);
  std::vector<double> homology(size, 0.0);
  std::vector<char> seen(size, 0);  // bit 1: qmatch, bit 2: qplughole, bit 4: the match
  file.walkSectionKeys(summarySection, [&](const std::string& name, const std::string& value) {
    if (const int q = numberedKey(name, "qmatch", "", queries); q > 0 && !(seen[q] & 1)) {
      seen[q] |= 1;
      candidates[q] = value.empty()
                          ? -1
                          : static_cast<int>(std::clamp<long>(
                                std::strtol(value.c_str(), nullptr, 10), -INT_MAX, INT_MAX));
    } else if (const int h = numberedKey(name, "qplughole", "", queries); h > 0 && !(seen[h] & 2)) {
      seen[h] |= 2;
      homology[h] = value.empty() ? 0.0 : std::strtod(value.c_str(), nullptr);
    }
    return true;
  });
  file.walkSectionKeys(peptidesSection, [&](const std::string& name, const std::string& value) {
    const int q = numberedKey(name, "q", "_p1", queries);
    if (q == 0 || (seen[q] & 4)) return true;
    seen[q] |= 4;
    visit(BestMatchLine{q, &value, candidates[q], homology[q]});
    return true;
  });
}

namespace {

// The proteins section's description of each top protein, where it has one.
void addDescriptions(kx_korvexresfile& file, SearchSummary& summary) {
  for (const auto& [accession, matches] : summary.topProteins) {
    std::string key = "\"";
    for (const char c : accession) key += c == '"' ? std::string("\"\"") : std::string(1, c);
    key += '"';
    const std::string description =
        proteinDescription(file.getSectionString(kx_korvexresfile::kSecProteins, key.c_str()));
    if (!description.empty()) summary.descriptions[accession] = description;
  }
}

std::vector<std::string> shortfallsOf(kx_korvexresfile& file) {
  return tessolin::shortfallSentences([&file](const std::string& key) {
    return file.getSectionString(kx_korvexresfile::kSecHeader, key.c_str());
  });
}

// The search's own word on why, when it has one, after an error.
std::string withShortfalls(std::string error, const SearchSummary& summary) {
  for (const std::string& shortfall : summary.shortfalls) error += "\n" + shortfall;
  return error;
}

}  // namespace

namespace {
// Whether file is a peptide mass fingerprint's, which holds protein hits
// and no peptide matches to count: error then says so.
bool refusedFingerprint(kx_korvexresfile& file, const std::string& resultsFile,
                        std::string& error) {
  const tessolin::kx_resfileparams* params = file.getParams();
  if (params == nullptr || params->getSEARCH() != "PMF") return false;
  error = resultsFile +
          " is a peptide mass fingerprint: it has protein hits, not peptide matches to count "
          "(its report, korvex-report, states the fingerprint's decoy cut)";
  return true;
}
}  // namespace

bool summarise(const std::string& resultsFile, std::optional<double> fdrPercent, int top,
               SearchSummary& summary, std::string& error, const StillWanted& stillWanted,
               const std::string& configFile) {
  summary = SearchSummary{};
  IndexedResults indexed(resultsFile, configFile, stillWanted);
  kx_korvexresfile& file = *indexed;
  if (!openResults(file, resultsFile, error)) return false;
  summary.incomplete = file.getIncompleteness();
  summary.inconsistent = file.getInconsistency();
  summary.warnings = readerWarnings(file);
  summary.spectra = file.getNumQueries();
  summary.fdr = fdrTargetOf(file, fdrPercent);
  summary.shortfalls = shortfallsOf(file);
  const tessolin::kx_resfileparams* params = file.getParams();
  if (refusedFingerprint(file, resultsFile, error)) {
    summary.fingerprint = true;
    return false;
  }
  FdrQueryData targets;
  FdrQueryData decoys;
  std::vector<std::string> accessions;
  std::vector<std::string> decoyAccessions;
  summary.decoySearch = params != nullptr && params->getDECOY() == 1;
  collect(file, summary.spectra, false, targets, &accessions);
  if (summary.decoySearch) collect(file, summary.spectra, true, decoys, &decoyAccessions);
  if (stopped(file, resultsFile, error)) return false;
  // Where the decoys measure no rate (none takes part) the matches count
  // where the search itself counted them, as the report counts them.
  // The cut is the search's own: the threshold search over the standard
  // pass's best matches, where the engine chose its threshold (the
  // header's); the counts at it take every kind of best match.
  FdrQueryData standardTargets;
  FdrQueryData standardDecoys;
  collect(file, summary.spectra, false, standardTargets, nullptr, true);
  if (summary.decoySearch) collect(file, summary.spectra, true, standardDecoys, nullptr, true);
  if (stopped(file, resultsFile, error)) return false;
  summary.decoysTakePart = standardDecoys.count > 0;
  summary.threshold = kDefaultExpectation;
  if (summary.decoysTakePart) {
    FdrQueryDataExtractor extractor(&standardTargets, &standardDecoys);
    const FdrSearchOutcome cut = searchFdrThreshold(extractor, summary.fdr.percent / 100.0);
    summary.reached = cut.reached && cut.threshold >= 0;
    if (summary.reached) summary.threshold = cut.threshold;
  }

  const std::map<std::string, int> perProtein =
      matchesAtCut(targets, accessions, summary.threshold, summary.psms);
  summary.proteins = static_cast<int>(perProtein.size());
  summary.decoyProteins = static_cast<int>(
      matchesAtCut(decoys, decoyAccessions, summary.threshold, summary.decoys).size());
  summary.topProteins = topProteins(perProtein, top);
  addDescriptions(file, summary);
  return true;
}

std::string installationConfig(const std::string& resultsFile) {
  std::error_code error;
  const std::filesystem::path results = std::filesystem::absolute(resultsFile, error);
  if (error) return {};
  for (std::filesystem::path folder = results.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    const std::filesystem::path config = folder / "config" / "korvex.dat";
    if (std::filesystem::is_regular_file(config, error)) return config.string();
  }
  return {};
}

bool checkConfiguration(const std::string& configFile, std::string& error) {
  tessolin::kx_datfile datfile;
  return readConfiguration(configFile, datfile, error);
}

bool summariseRescored(const std::string& resultsFile, const std::string& configFile,
                       std::optional<double> fdrPercent, int top, SearchSummary& summary,
                       std::string& error, const StillWanted& stillWanted) {
  summary = SearchSummary{};
  summary.rescored = true;
  IndexedResults indexed(resultsFile, configFile, stillWanted);
  kx_korvexresfile& file = *indexed;
  if (!openResults(file, resultsFile, error)) return false;
  summary.incomplete = file.getIncompleteness();
  summary.inconsistent = file.getInconsistency();
  summary.warnings = readerWarnings(file);
  summary.spectra = file.getNumQueries();
  summary.fdr = fdrTargetOf(file, fdrPercent);
  summary.shortfalls = shortfallsOf(file);
  if (refusedFingerprint(file, resultsFile, error)) {
    summary.fingerprint = true;
    return false;
  }

  tessolin::kx_datfile datfile;
  if (!readConfiguration(configFile, datfile, error)) return false;
  const tessolin::kx_korvexoptions& options = *datfile.getKorvexOptions();
  std::vector<std::string> names;
  std::vector<bool> exists;
  const std::filesystem::path cacheDirectory =
      fromInstallationCgi(configFile, options.getCacheDirectory());
  kx_korvexresfile::getPercolatorFileNames(resultsFile.c_str(), cacheDirectory.c_str(), options, "",
                                           names, exists);
  if (names.size() < 2 || !exists[1]) {
    error = withShortfalls(
        "no rescored results for " + resultsFile +
            (names.size() < 2 ? std::string(": no cache directory") : ": no " + names[1]),
        summary);
    return false;
  }
  tessolin::kx_percolatorresults rescored;
  if (!rescored.read(names[1], {summary.spectra, &file, false, names[0]})) {
    error = withShortfalls("rescored results refused: " + rescored.getLastErrorString(), summary);
    return false;
  }

  summary.reached = true;
  summary.threshold = summary.fdr.percent / 100.0;
  summary.rescoringReport = tessolin::readPercolatorChoiceReport(names[1]);
  std::map<int, const tessolin::kx_percolatormatch*> bestOfQuery;
  for (const tessolin::kx_percolatormatch& match : rescored.matches()) {
    bestOfQuery.try_emplace(match.query, &match);  // best score first
  }
  std::map<std::string, int> perProtein;
  for (const auto& [query, match] : bestOfQuery) {
    if (match->qValue > summary.threshold) continue;
    ++summary.psms;
    ++perProtein[match->proteins.empty() ? std::string() : match->proteins.front()];
  }
  summary.proteins = static_cast<int>(perProtein.size());
  summary.topProteins = topProteins(perProtein, top);
  addDescriptions(file, summary);
  return !stopped(file, resultsFile, error);
}

namespace {

// Each query's spectrum title (the first "title" line of its section), ""
// where it has none.
std::vector<std::string> spectrumTitles(kx_korvexresfile& file) {
  const auto queries = static_cast<std::size_t>(std::max(file.getNumQueries(), 0));
  std::vector<std::string> titles(queries + 1);
  std::vector<char> seen(queries + 1, 0);
  file.walkQuerySections([&](int query, const std::string& name, const std::string& value) {
    const auto q = static_cast<std::size_t>(query);
    if (seen[q] || !sameText(name, "title")) return;
    seen[q] = 1;
    titles[q] = value;
  });
  return titles;
}

// Each query's match table columns after the title for its best match of
// one side (expectation, peptide, accession), "" where it has none.
std::vector<std::string> bestMatchRows(kx_korvexresfile& file, bool decoy) {
  const int queries = std::max(file.getNumQueries(), 0);
  std::vector<std::string> rows(static_cast<std::size_t>(queries) + 1);
  const std::vector<std::optional<KindBest>> best = bestOfEveryKind(file, queries, decoy);
  for (int q = 1; q <= queries; ++q) {
    const std::optional<KindBest>& match = best[static_cast<std::size_t>(q)];
    if (!match) continue;
    char expectation[32];
    std::snprintf(expectation, sizeof expectation, "%g", match->expectation);
    const bool marked = match->accession.rfind(kDecoyPrefix, 0) == 0;
    rows[static_cast<std::size_t>(q)] = std::string(expectation) + '\t' + match->peptide + '\t' +
                                        (decoy && !marked ? kDecoyPrefix : "") + match->accession;
  }
  return rows;
}

}  // namespace

// Every value comes from one walk of a section in file order: a lookup per
// query searches the cache index's hash, whose cost grows with the queries
// (a million took more than ten minutes).
bool printMatchTable(const std::string& resultsFile, std::ostream& out, std::string& error,
                     const StillWanted& stillWanted, const IncompleteNotice& sayIncomplete,
                     const std::string& configFile, bool* fingerprint) {
  IndexedResults indexed(resultsFile, configFile, stillWanted);
  kx_korvexresfile& file = *indexed;
  if (!openResults(file, resultsFile, error)) return false;
  if (refusedFingerprint(file, resultsFile, error)) {
    if (fingerprint != nullptr) *fingerprint = true;
    return false;
  }
  if (file.isInconsistent() && sayIncomplete) {
    sayIncomplete("inconsistent (" + file.getInconsistency() + ")");
  }
  if (file.isIncomplete() && sayIncomplete) {
    sayIncomplete("incomplete (" + file.getIncompleteness() + ")");
  }
  const std::vector<std::string> titles = spectrumTitles(file);
  const std::vector<std::string> targets = bestMatchRows(file, false);
  const std::vector<std::string> decoys = bestMatchRows(file, true);
  if (stopped(file, resultsFile, error)) return false;
  for (std::size_t q = 1; q < titles.size(); ++q) {
    const std::string spectrum = titles[q].empty() ? "query" + std::to_string(q) : titles[q];
    for (const std::string* row : {&targets[q], &decoys[q]}) {
      if (!row->empty()) out << spectrum << '\t' << *row << '\n';
    }
  }
  return true;
}

Arguments parseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  std::string& wrong = parsed.wrong;
  for (std::size_t i = 0; i < args.size() && wrong.empty(); ++i) {
    const std::string& arg = args[i];
    const bool valued = arg == "--fdr" || arg == "--top" || arg == "--config";
    if (valued && i + 1 >= args.size()) {
      wrong = arg + " needs a value";
    } else if (arg == "--table") {
      parsed.table = true;
    } else if (arg == "--rescored") {
      parsed.rescored = true;
    } else if (arg == "--config") {
      parsed.configFile = args[++i];
    } else if (arg == "--fdr") {
      const std::string& value = args[++i];
      char* end = nullptr;
      const double percent = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !(percent > 0.0 && percent < 100.0)) {
        wrong = "--fdr " + value + ": the rate is a percentage above 0 and below 100";
      }
      parsed.fdrPercent = percent;
    } else if (arg == "--top") {
      const std::string& value = args[++i];
      char* end = nullptr;
      const long count = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || count < 0 || count > kMaxTop) {
        wrong = "--top " + value + ": the number of proteins is a whole number from 0 to " +
                std::to_string(kMaxTop);
      }
      parsed.top = static_cast<int>(count);
    } else if (arg.rfind("--", 0) == 0) {
      wrong = arg + ": no such option";
    } else if (parsed.resultsFile.empty()) {
      parsed.resultsFile = arg;
    } else {
      wrong = arg + ": one results file at a time (" + parsed.resultsFile + " named first)";
    }
  }
  if (wrong.empty() && parsed.resultsFile.empty()) wrong = "no results file named";
  if (wrong.empty() && parsed.table && parsed.rescored) {
    wrong = "--table and --rescored do not go together";
  }
  return parsed;
}

void printSummary(const SearchSummary& summary, const std::string& resultsFile, std::ostream& out) {
  if (!summary.inconsistent.empty()) {
    out << "Inconsistent results file: " << summary.inconsistent
        << "; every figure below may count what its search never wrote\n";
  }
  const bool partial = !summary.incomplete.empty();
  if (partial) {
    out << "Incomplete results file: " << summary.incomplete << "; every figure below is partial\n";
  }
  // A figure's label, which says partial where the file is, and the blanks
  // that line its figure up with the others.
  const auto named = [partial](const std::string& name) {
    return partial ? "Partial " + std::string(1, static_cast<char>(std::tolower(name[0]))) +
                         name.substr(1) + ":"
                   : name + ":";
  };
  const auto label = [&named](const std::string& name) {
    const std::string text = named(name);
    return text + std::string(text.size() < 27 ? 27 - text.size() : 1, ' ');
  };
  const double fdrPercent = summary.fdr.percent;
  out << "False discovery rate:      " << fdrPercent << " % (" << sourceText(summary.fdr.source)
      << ")\n";
  out << label("Spectra searched") << summary.spectra << "\n";
  if (summary.threshold >= 0) {
    // Short of a cut at the rate, the matches count where the search
    // counted them: the same figures, said to be at that expectation.
    std::string atTarget = " at the " + formatNumber(fdrPercent) + " % target";
    if (!summary.decoySearch) {
      out << "No decoy search: matches count at expectation <= " << formatNumber(summary.threshold)
          << "\n";
    } else if (!summary.reached) {
      out << "No cut at " << fdrPercent << " % FDR: "
          << (summary.decoysTakePart ? "too few decoy or target matches"
                                     : "no decoy match takes part (none scores 13 or more), so "
                                       "the decoys measure no rate")
          << "; matches count at expectation <= " << formatNumber(summary.threshold) << "\n";
    }
    if (!summary.reached) atTarget = " at expectation <= " + formatNumber(summary.threshold);
    out << label("Peptide matches") << summary.psms << atTarget;
    if (summary.rescored) {
      out << " (rescored q-value <= " << formatNumber(summary.threshold) << ")";
    } else if (summary.decoySearch) {
      out << " (" << reachedRate(summary.decoys, "decoy", summary.psms);
      if (summary.reached) out << "; expectation <= " << formatNumber(summary.threshold);
      out << ")";
    }
    out << "\n";
    out << label("Proteins") << summary.proteins << atTarget;
    if (!summary.rescored && summary.decoySearch) {
      out << " (" << reachedRate(summary.decoyProteins, "decoy protein", summary.proteins) << ")";
    }
    out << "\n";
    if (!summary.topProteins.empty()) out << named("Top proteins (matches)") << "\n";
    for (const auto& [accession, matches] : summary.topProteins) {
      out << "  " << accession << "  " << matches;
      if (const auto d = summary.descriptions.find(accession); d != summary.descriptions.end()) {
        out << "  " << d->second;
      }
      out << "\n";
    }
  }
  for (const std::string& line : summary.rescoringReport) out << "Rescoring " << line << "\n";
  for (const std::string& shortfall : summary.shortfalls) out << "Warning: " << shortfall << "\n";
  for (const std::string& warning : summary.warnings) out << "Warning: " << warning << "\n";
  out << "Results file: " << resultsFile << "\n";
}

}  // namespace korvex::summary
