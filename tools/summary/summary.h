// korvex-summary: a short account of a finished decoy search for the person
// who ran it: spectra searched, peptide matches and proteins at a false
// discovery rate, the proteins with the most matches, the results file's
// path. The rate is the one the search aimed at (its TARGET_FDR_PERCENT)
// unless --fdr names another; 1 % when the file names none.
//
//   korvex-summary [--fdr PERCENT] [--top N] RESULTS_FILE
//   korvex-summary --table RESULTS_FILE
//   korvex-summary [--fdr PERCENT] [--top N] [--config KORVEX_DAT] --rescored RESULTS_FILE
//
// --table prints each query's best target and best decoy match as
// tab-separated lines (spectrum title, expectation, peptide, accession; a
// decoy match's accession marked "DECOY_"), for comparisons that count every
// engine's matches the same way.
//
// A query's best match is the best of every kind the search found: a
// peptide match of the standard or of the error-tolerant pass, or a linked
// pair of a crosslinking search (shown as "PEPTIDE1+PEPTIDE2", its proteins
// joined by '+' where they differ). Each gets the expectation the engine
// gives it (from the score and its pass's identity or homology threshold
// of the query), the lowest wins. The results reader's threshold search
// finds the cut on the standard pass's best matches, as the engine chose
// its threshold; the counts at it take the best of every kind.
//
// --rescored counts instead the q-values of the Percolator rescoring that
// ran after the search: the target results file that the Percolator
// settings of KORVEX_DAT name for the results file, each query's best
// rescored match, followed by the rescoring's report of which score it chose
// and how steady it was (when the rescoring left one). Without --config,
// KORVEX_DAT is that of the installation that holds the results file (see
// installationConfig), or else ../config/korvex.dat as seen from cgi/.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessolin {
class kx_korvexresfile;
}

namespace korvex::summary {

inline constexpr const char* kUsage =
    "usage: korvex-summary [--fdr PERCENT] [--top N] RESULTS_FILE\n"
    "       korvex-summary --table RESULTS_FILE\n"
    "       korvex-summary [--fdr PERCENT] [--top N] [--config KORVEX_DAT] --rescored "
    "RESULTS_FILE\n";
inline constexpr int kMaxTop = 1000000;
// The exit code of a summary or table of an incomplete results file: its
// figures are printed, and partial. 2 is a file that cannot be read, 1 a
// wrong command line.
inline constexpr int kIncompleteExit = 3;
// The exit code of one of an inconsistent results file (also when it is
// incomplete): its figures are printed, and may count what its search
// never wrote.
inline constexpr int kInconsistentExit = 4;
// The exit code for a readable results file that holds no peptide matches
// to count: a peptide mass fingerprint's protein hits (its report states
// their cut). Nothing is printed on standard output.
inline constexpr int kFingerprintExit = 5;

// The command line. fdrPercent unless given is the search's own target.
struct Arguments {
  std::optional<double> fdrPercent;
  int top = 10;
  std::string resultsFile;
  bool table = false;
  bool rescored = false;
  std::string configFile;
  std::string wrong;  // what is wrong with it, "" when nothing is
};
Arguments parseArguments(const std::vector<std::string>& args);

// The false discovery rate a summary cuts at, and where it came from.
struct FdrTarget {
  enum class Source { kDefault, kSearch, kRequested };
  double percent = 1.0;
  Source source = Source::kDefault;
};
// The rate requested when there is one, else the search's own target when
// it is a usable rate (above 0 and below 100), else the default 1 %.
FdrTarget chooseFdrTarget(std::optional<double> requested, double searchTarget);

// Where matches count when nothing is cut at a target rate: the
// expectation the search itself falls back on (the header's
// first_pass_threshold then), and the report with it.
inline constexpr double kDefaultExpectation = 0.05;

struct SearchSummary {
  int spectra = 0;
  FdrTarget fdr;
  bool reached = false;   // a cut at the requested rate was found
  bool rescored = false;  // threshold is a q-value of the rescoring
  // A decoy search (DECOY=1), and whether any of its decoy matches takes
  // part in the cut (scores 13 or more): without one the decoys measure
  // no rate and the matches count at kDefaultExpectation.
  bool decoySearch = true;
  bool decoysTakePart = true;
  // Expectation at the cut; kDefaultExpectation where nothing was cut at
  // the rate, -1 before the file is read.
  double threshold = -1;
  int psms = 0;
  int proteins = 0;
  // The decoy matches at the same cut and their proteins: the rate the cut
  // reaches (not counted for rescored q-values, which are that rate).
  int decoys = 0;
  int decoyProteins = 0;
  // accession and matches at the cut, most first
  std::vector<std::pair<std::string, int>> topProteins;
  // The proteins section's description of each top protein that has one.
  std::map<std::string, std::string> descriptions;
  // With rescored: what the rescoring chose and how steady it was, as its
  // report beside the rescored results says; empty when there is none.
  std::vector<std::string> rescoringReport;
  // What the search fell short of, as its results file says; printed as
  // warnings.
  std::vector<std::string> shortfalls;
  // What the results file lacks of a whole one ("" when nothing): its
  // figures are partial (kx_korvexresfile::getIncompleteness).
  std::string incomplete;
  // Where the results file disagrees with itself ("" nowhere): its figures
  // may count what its search never wrote
  // (kx_korvexresfile::getInconsistency).
  std::string inconsistent;
  // What the results reader found amiss in a file it could still read
  // (fewer query sections than its header counts, say).
  std::vector<std::string> warnings;
  // The file is a peptide mass fingerprint's, which the summary refuses
  // (kFingerprintExit), not one it cannot read.
  bool fingerprint = false;
};

// The expectation of a match of score under a query's thresholds.
double matchExpectation(double score, int candidates, double homologyThreshold);
// The expectation that a query's best match of score brings to the
// false-discovery-rate cut, counted as the search counted it when it chose
// its own threshold (the header's first_pass_threshold); none for a match
// that takes no part (scoring below 13).
std::optional<double> fdrMatchExpectation(double score, int candidates, double homologyThreshold);

// Each query's best match in one match set, read by walking its peptides
// and summary sections once in file order (a lookup per query costs far
// more in a large file), with what lookups would answer: for each query
// from 1 to queries whose "q<N>_p1" line is there, visit gets that line's
// value and the query's expectation of a match of score. Keys compare
// ignoring case and the first of a repeated key counts, as in lookups.
struct BestMatchLine {
  int query = 0;
  const std::string* value = nullptr;
  int candidates = -1;    // qmatch<N>; -1 when absent
  double homology = 0.0;  // qplughole<N>; 0 when absent
};
void forEachBestMatch(tessolin::kx_korvexresfile& file, int peptidesSection, int summarySection,
                      int queries, const std::function<void(const BestMatchLine&)>& visit);

// A query's best match of every kind a search finds, one rule for every
// reader that counts them (this summary, its table, the report): the kinds
// of one side, standard pass first, and the match of lowest expectation
// under its own pass's thresholds wins, the earlier kind on a tie. The
// decoy side takes the same kinds as the target side where the search has
// them (an error-tolerant decoy match counts as a decoy), so that the rate
// is measured on what is counted; a crosslink search writes no decoy pairs.
struct MatchKind {
  int summary;
  int peptides;
  bool pairs;  // a linked pair's lines: its peptides on lines of their own
};
std::span<const MatchKind> matchKinds(bool decoy);
inline bool beatsHeldMatch(double expectation, double heldExpectation) {
  return expectation < heldExpectation;
}
// A linked pair's score line "delta,matches,ions0,score,...": its score.
bool parsePairScore(const std::string& value, double& score);
// The two peptides of each query's best linked pair ("q<N>_p1_sequence_1"
// and "_2" lines, one walk of the section): visit gets the query, which
// peptide (1 or 2), its sequence and its first protein's accession.
void forEachPairPeptide(
    tessolin::kx_korvexresfile& file, int peptidesSection, int queries,
    const std::function<void(int, int, const std::string&, const std::string&)>& visit);

// Every key line of a section in file order, with its value: one read of
// each line, where a lookup per key would search the index for each.
void walkSection(tessolin::kx_korvexresfile& file, int section,
                 const std::function<void(const std::string&, const std::string&)>& visit);
// The number of a key that is prefix, a number as the writer spells it (no
// sign, no leading zero) and suffix, ignoring letter case; 0 for any other
// key or a number outside 1 to largest.
int numberedKey(std::string_view key, std::string_view prefix, std::string_view suffix,
                int largest);

// config/korvex.dat of the nearest folder above resultsFile that has one
// (a results file lies in data/ or a day folder below it); "" when no folder
// above it has one.
std::string installationConfig(const std::string& resultsFile);

// Whether configFile reads as a korvex.dat; when not, error names it and the
// cause (a path that is no regular file, a missing include ...). A --config
// the user names is refused so, whatever the summary would read it for.
bool checkConfiguration(const std::string& configFile, std::string& error);

// Asked while a results file is read: false once nobody reads the summary
// any more, which stops the reading and fails the summary (see
// kx_korvexresfile::StillWanted).
using StillWanted = std::function<bool()>;

// False with error set when the file cannot be read. Without fdrPercent
// the cut is at the search's own target (chooseFdrTarget). The file is read
// through the cache index of the installation whose configuration is
// configFile (without one, installationConfig's), as the report reads it;
// without an installation whose cache can be used, it is loaded.
bool summarise(const std::string& resultsFile, std::optional<double> fdrPercent, int top,
               SearchSummary& summary, std::string& error, const StillWanted& stillWanted = {},
               const std::string& configFile = {});
// The same from the rescoring's q-values; false with error set when the
// results file, the configuration or the rescored results cannot be read.
// A relative cache directory in configFile is taken, as the engine takes it,
// from the installation's cgi/ beside the configuration's folder.
bool summariseRescored(const std::string& resultsFile, const std::string& configFile,
                       std::optional<double> fdrPercent, int top, SearchSummary& summary,
                       std::string& error, const StillWanted& stillWanted = {});

// The prefix that marks a decoy protein in the match table.
inline constexpr const char* kDecoyPrefix = "DECOY_";

// The match table of --table, the file read as summarise reads it; false
// with error set when the file cannot be read, or is a fingerprint's
// (fingerprint, given, set then). An incomplete or inconsistent file's table
// is printed after sayIncomplete, given, was told so ("incomplete (it lacks
// ...)", "inconsistent (it holds ...)"), once for each.
using IncompleteNotice = std::function<void(const std::string& verdict)>;
bool printMatchTable(const std::string& resultsFile, std::ostream& out, std::string& error,
                     const StillWanted& stillWanted = {},
                     const IncompleteNotice& sayIncomplete = {}, const std::string& configFile = {},
                     bool* fingerprint = nullptr);

// Says first that the file is inconsistent or incomplete when it is, then at which rate it
// cut and why that one; beside each count, the rate its cut reaches.
void printSummary(const SearchSummary& summary, const std::string& resultsFile, std::ostream& out);

}  // namespace korvex::summary
