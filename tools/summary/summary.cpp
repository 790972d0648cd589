#include "summary/summary.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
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

void collect(kx_korvexresfile& file, int spectra, bool decoy, FdrQueryData& data,
             std::vector<std::string>* accessions) {
  const int summary = decoy ? kx_korvexresfile::kSecDecoySummary : kx_korvexresfile::kSecSummary;
  const int peptides =
      decoy ? kx_korvexresfile::kSecDecoyPeptides : kx_korvexresfile::kSecPeptides;
  data.grow(spectra);
  if (accessions != nullptr) accessions->assign(static_cast<std::size_t>(spectra), "");
  forEachBestMatch(file, peptides, summary, spectra, [&](const BestMatchLine& line) {
    TopMatch match;
    if (!parseTopMatch(*line.value, match)) return;
    const std::optional<double> expectation =
        fdrMatchExpectation(match.score, line.candidates, line.homology);
    if (!expectation) return;
    auto entry = std::make_unique<FdrEntry>();
    entry->queryNumber = line.query;
    entry->decoy = decoy;
    entry->expectation = *expectation;
    data.store(std::move(entry));
    if (accessions != nullptr) (*accessions)[static_cast<std::size_t>(line.query - 1)] = match.accession;
  });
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

// A reader of a results file through a cache index of its own, in a new
// temporary directory that goes with it. The index holds offsets only, so a
// file of a million queries is read in tens of megabytes, where loading its
// text would take more than the file's size. Without a temporary directory
// the file is loaded.
class IndexedResults {
 public:
  IndexedResults(const std::string& resultsFile, const kx_korvexresfile::StillWanted& stillWanted) {
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    std::random_device random;
    for (int attempt = 0; !error && attempt < 8 && m_directory.empty(); ++attempt) {
      const std::filesystem::path candidate =
          temporary / ("korvex-summary-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, error)) m_directory = candidate;
    }
    m_file = std::make_unique<kx_korvexresfile>(
        resultsFile.c_str(), m_directory.empty() ? 0 : kx_korvexresfile::kFlagUseCache,
        m_directory.string().c_str(), stillWanted);
  }
  ~IndexedResults() {
    m_file.reset();
    std::error_code error;
    if (!m_directory.empty()) std::filesystem::remove_all(m_directory, error);
  }
  IndexedResults(const IndexedResults&) = delete;
  IndexedResults& operator=(const IndexedResults&) = delete;
  kx_korvexresfile& operator*() { return *m_file; }

 private:
  std::filesystem::path m_directory;
  std::unique_ptr<kx_korvexresfile> m_file;
};

// A reader's reason, which some failures leave empty.
std::string reasonOf(const tessolin::kx_errs& reader) {
  const std::string reason = reader.getLastErrorString();
  return reason.empty() ? "the reader gives no reason" : reason;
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

bool openResults(kx_korvexresfile& file, const std::string& resultsFile, std::string& error) {
  if (stopped(file, resultsFile, error)) return false;
  const std::string fault = file.isOk() ? queryCountFault(file) : reasonOf(file);
  if (fault.empty()) return true;
  error = "cannot read " + resultsFile + ": " + fault;
  return false;
}

// The reader's warnings on a file it could read: a file cut short, say.
std::vector<std::string> readerWarnings(const kx_korvexresfile& file) {
  std::vector<std::string> warnings;
  for (int i = 1; i <= file.count(); ++i) {
    if (file.severityAt(i) == 2) warnings.push_back(file.textAt(i));
  }
  return warnings;
}

FdrTarget fdrTargetOf(const kx_korvexresfile& file, std::optional<double> requested) {
  const tessolin::kx_resfileparams* params = file.getParams();
  return chooseFdrTarget(requested, params != nullptr ? params->getTargetFDRPercent() : 0.0);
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
double matchExpectation(double score, int candidates, double homologyThreshold) {
  return fdrExpectation(queryScoreThreshold(candidates, homologyThreshold, false), score);
}

std::optional<double> fdrMatchExpectation(double score, int candidates, double homologyThreshold) {
  return fdrCandidateExpectation(queryScoreThreshold(candidates, homologyThreshold, false), score);
}

int numberedKey(std::string_view key, std::string_view prefix, std::string_view suffix,
                int largest) {
  if (key.size() <= prefix.size() + suffix.size()) return 0;
  const auto sameText = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
  };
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
  int hint = 1;
  std::int64_t offset = 0;
  std::string value;
  for (int ordinal = 1;; ++ordinal) {
    const std::string name = file.getSectionKeyValue(section, ordinal, &hint, &offset, value);
    if (name.empty() && hint != ordinal + 1) break;
    visit(name, value);
  }
}


void forEachBestMatch(kx_korvexresfile& file, int peptidesSection, int summarySection, int queries,
                      const std::function<void(const BestMatchLine&)>& visit) {
  if (queries <= 0) return;
  const auto size = static_cast<std::size_t>(queries) + 1;
  std::vector<int> candidates(size, -1);
  std::vector<double> homology(size, 0.0);
  std::vector<char> seen(size, 0);  // bit 1: qmatch, bit 2: qplughole, bit 4: the match
  walkSection(file, summarySection, [&](const std::string& name, const std::string& value) {
    if (const int q = numberedKey(name, "qmatch", "", queries); q > 0 && !(seen[q] & 1)) {
      seen[q] |= 1;
      candidates[q] = value.empty() ? -1
                                    : static_cast<int>(std::clamp<long>(
                                          std::strtol(value.c_str(), nullptr, 10), -INT_MAX, INT_MAX));
    } else if (const int h = numberedKey(name, "qplughole", "", queries); h > 0 && !(seen[h] & 2)) {
      seen[h] |= 2;
      homology[h] = value.empty() ? 0.0 : std::strtod(value.c_str(), nullptr);
    }
  });
  walkSection(file, peptidesSection, [&](const std::string& name, const std::string& value) {
    const int q = numberedKey(name, "q", "_p1", queries);
    if (q == 0 || (seen[q] & 4)) return;
    seen[q] |= 4;
    visit(BestMatchLine{q, &value, candidates[q], homology[q]});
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

bool summarise(const std::string& resultsFile, std::optional<double> fdrPercent, int top,
               SearchSummary& summary, std::string& error, const StillWanted& stillWanted) {
  summary = SearchSummary{};
  IndexedResults indexed(resultsFile, stillWanted);
  kx_korvexresfile& file = *indexed;
  if (!openResults(file, resultsFile, error)) return false;
  summary.warnings = readerWarnings(file);
  summary.spectra = file.getNumQueries();
  summary.fdr = fdrTargetOf(file, fdrPercent);
  summary.shortfalls = shortfallsOf(file);
  const tessolin::kx_resfileparams* params = file.getParams();
  if (params != nullptr && params->getSEARCH() == "PMF") {
    error = resultsFile +
            " is a peptide mass fingerprint: it has protein hits, not peptide matches to count "
            "(its report, korvex-report, states the fingerprint's decoy cut)";
    return false;
  }
  FdrQueryData targets;
  FdrQueryData decoys;
  std::vector<std::string> accessions;
  collect(file, summary.spectra, false, targets, &accessions);
  collect(file, summary.spectra, true, decoys, nullptr);
  if (stopped(file, resultsFile, error)) return false;
  if (decoys.count == 0) {
    error = resultsFile + " holds no decoy matches: no false discovery rate to apply";
    for (const std::string& shortfall : summary.shortfalls) error += "\n" + shortfall;
    return false;
  }
  FdrQueryDataExtractor extractor(&targets, &decoys);
  const FdrSearchOutcome cut = searchFdrThreshold(extractor, summary.fdr.percent / 100.0);
  summary.reached = cut.reached;
  summary.threshold = cut.threshold;
  if (!cut.reached || cut.threshold < 0) return true;

  std::map<std::string, int> perProtein;
  for (int q = 1; q <= summary.spectra; ++q) {
    const FdrEntry* entry = targets.at(q);
    if (entry == nullptr || entry->expectation > cut.threshold) continue;
    ++summary.psms;
    ++perProtein[accessions[static_cast<std::size_t>(q - 1)]];
  }
  summary.proteins = static_cast<int>(perProtein.size());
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

bool summariseRescored(const std::string& resultsFile, const std::string& configFile,
                       std::optional<double> fdrPercent, int top, SearchSummary& summary,
                       std::string& error, const StillWanted& stillWanted) {
  summary = SearchSummary{};
  summary.rescored = true;
  IndexedResults indexed(resultsFile, stillWanted);
  kx_korvexresfile& file = *indexed;
  if (!openResults(file, resultsFile, error)) return false;
  summary.warnings = readerWarnings(file);
  summary.spectra = file.getNumQueries();
  summary.fdr = fdrTargetOf(file, fdrPercent);
  summary.shortfalls = shortfallsOf(file);

  tessolin::kx_datfile datfile;
  datfile.setFileName(configFile.c_str());
  datfile.readFile();
  if (!datfile.isOk()) {
    error = "cannot read " + configFile + ": " + reasonOf(datfile);
    return false;
  }
  const tessolin::kx_korvexoptions& options = *datfile.getKorvexOptions();
  std::vector<std::string> names;
  std::vector<bool> exists;
  std::filesystem::path cacheDirectory = options.getCacheDirectory();
  if (!cacheDirectory.empty() && cacheDirectory.is_relative()) {
    const std::filesystem::path cgi = std::filesystem::path(configFile).parent_path() / ".." / "cgi";
    cacheDirectory = cgi / cacheDirectory;
  }
  kx_korvexresfile::getPercolatorFileNames(resultsFile.c_str(), cacheDirectory.c_str(), options,
                                           "", names, exists);
  if (names.size() < 2 || !exists[1]) {
    error = withShortfalls(
        "no rescored results for " + resultsFile +
            (names.size() < 2 ? std::string(": no cache directory") : ": no " + names[1]),
        summary);
    return false;
  }
  tessolin::kx_percolatorresults rescored;
  if (!rescored.read(names[1], summary.spectra)) {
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

bool printMatchTable(const std::string& resultsFile, std::ostream& out, std::string& error,
                     const StillWanted& stillWanted) {
  IndexedResults indexed(resultsFile, stillWanted);
  kx_korvexresfile& file = *indexed;
  if (!openResults(file, resultsFile, error)) return false;
  for (int q = 1; q <= file.getNumQueries(); ++q) {
    std::string spectrum = file.getQueryString(q, "title");
    if (spectrum.empty()) spectrum = "query" + std::to_string(q);
    for (const bool decoy : {false, true}) {
      const int summary = decoy ? kx_korvexresfile::kSecDecoySummary : kx_korvexresfile::kSecSummary;
      const int peptides =
          decoy ? kx_korvexresfile::kSecDecoyPeptides : kx_korvexresfile::kSecPeptides;
      const std::string n = std::to_string(q);
      TopMatch match;
      if (!parseTopMatch(file.getSectionString(peptides, ("q" + n + "_p1").c_str()), match)) {
        continue;
      }
      const double expectation =
          matchExpectation(match.score, file.getSectionInt(summary, ("qmatch" + n).c_str()),
                           file.getSectionDouble(summary, ("qplughole" + n).c_str()));
      const bool marked = match.accession.rfind(kDecoyPrefix, 0) == 0;
      out << spectrum << '\t' << expectation << '\t' << match.peptide << '\t'
          << (decoy && !marked ? kDecoyPrefix : "") << match.accession << '\n';
    }
    if (stopped(file, resultsFile, error)) return false;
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
  const double fdrPercent = summary.fdr.percent;
  out << "False discovery rate:      " << fdrPercent << " % (" << sourceText(summary.fdr.source)
      << ")\n";
  out << "Spectra searched:          " << summary.spectra << "\n";
  if (!summary.reached) {
    out << "No cut at " << fdrPercent << " % FDR: too few decoy or target matches\n";
  } else {
    out << "Peptide matches at " << fdrPercent << " % FDR: " << summary.psms
        << (summary.rescored ? " (rescored q-value <= " : " (expectation <= ") << summary.threshold
        << ")\n"
        << "Proteins at " << fdrPercent << " % FDR:       " << summary.proteins << "\n";
    if (!summary.topProteins.empty()) out << "Top proteins (matches):\n";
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
