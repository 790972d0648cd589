// What a report shows of one results file, read through the parser
// library's reader: each query's observation and ranked matches in one of
// the match sets (targets, decoys, error-tolerant, library, and the linked
// pairs of a crosslinking search), the false
// discovery rate cut, and the proteins that the significant matches
// support. Reads lazily: a page that shows one query reads one query.
//
// Borrows the reader, which must outlive it; one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pages/best_match_table.h"
#include "pages/crosslink_match.h"
#include "pages/peptide_match.h"

namespace tessolin {
class kx_korvexresfile;
}

namespace korvex::pages {

enum class MatchSet { kTarget, kDecoy, kErrorTolerant, kLibrary, kCrosslink, kErrorTolerantDecoy };

// "target", "decoy", "et", "library", "crosslink", "etdecoy": the word a request names
// a set by.
const char* matchSetWord(MatchSet set);
std::optional<MatchSet> matchSetFromWord(const std::string& word);

struct QueryObservation {
  int number = 0;
  double mz = 0;
  std::string charge;  // "2+", "Mr", ...
  double observedMr = 0;
  int candidates = 0;   // peptides compared (qmatch)
  double homology = 0;  // score threshold estimate (qplughole), 0 for none
  std::string title;    // the spectrum's title, decoded
};

struct RankedMatch {
  int query = 0;
  int rank = 0;
  PeptideMatch match;
  double expectation = 0;
  // As a query's best match, it takes part in the false discovery rate cut
  // (summary::fdrMatchExpectation).
  bool countsForFdr = false;
  std::string errorTolerantMod;   // "name" of an error-tolerant match's modification
  double errorTolerantDelta = 0;  // and its delta
  double errorTolerantLoss = 0;   // and the neutral loss the search chose
  std::string substitutions;      // the _subst line: pos,shown,other per substitution
  std::string component;          // the _comp line: its quantitation component
  // The query's own variable modifications (its section's IT_MODS names).
  std::vector<std::string> ownModifications;
  std::string monolinks;  // one digit per slot; empty when none
  SitePairs loopLinks;    // slot pairs one crosslinker joins
  // The _primary_nl line: per slot the 1-based number of the neutral loss
  // the search scored ('0' none); empty when none.
  std::string primaryLosses;
};

// Where the matches are cut: at the target rate when the decoys reach it,
// else at the default expectation 0.05. The counts and the rate achieved
// are those at the threshold (-1 for a rate without target matches).
struct FdrCut {
  double targetPercent = 1;
  bool decoysSearched = false;
  // Whether any decoy match takes part (scores at least the cut's
  // minimum): without one the decoys measure no rate, and nothing is cut
  // at the target.
  bool decoysTakePart = false;
  bool reached = false;
  double threshold = 0.05;  // expectation at or below which a match counts
  double achievedPercent = -1;
  int targetMatches = 0;
  int decoyMatches = 0;
  // A fingerprint's: the protein score at the threshold, -1 otherwise.
  double scoreThreshold = -1;
};

struct ProteinHit {
  std::string accession;
  std::string description;
  double mass = 0;
  double score = 0;  // sum over its distinct peptides of their best ions score
  // The queries whose significant best match it holds, highest scoring
  // first; a page reads the matches of those it shows.
  std::vector<int> queries;
  // Accessions whose significant peptides are all among this hit's.
  std::vector<std::string> sameSet;
};

// A peptide mass fingerprint's protein hit (summary "h<n>" keys).
struct FingerprintHit {
  int number = 0;
  std::string accession;
  std::string description;
  double score = 0;
  double coverage = 0;  // fraction of queries matched
  double mass = 0;
  double expectation = 0;  // of a random protein scoring as high
  int matchedQueryCount = 0;
  // The first kListedQueries matched queries as the file lists them.
  std::vector<int> matchedQueries;
  static constexpr std::size_t kListedQueries = 10;
};

// A fingerprint's protein hits (or its decoy search's), best first: the
// expectation of every hit, and in full only those a page shows, so that
// neither memory nor a page grows with the hits a file holds.
struct FingerprintHits {
  std::vector<double> expectations;  // of hits 1, 2, ...
  std::vector<FingerprintHit> shown;
};

class SearchResults {
 public:
  explicit SearchResults(tessolin::kx_korvexresfile& file);
  // Keeps each match set's best matches in files named from pathPrefix
  // (beside the results file's cache index) once read, and reads them from
  // there when they are.
  void keepBestMatchesAt(const std::string& pathPrefix) { m_bestMatchesPrefix = pathPrefix; }

  int queryCount() const { return m_queryCount; }
  bool hasSet(MatchSet set);
  // Reads the summary and match lines of queries first to last in the set
  // (and the targets' summary lines and the titles, which make every
  // query's observation) in one walk of each section, for a page of them
  // or one query: in a large file a lookup per line costs far more. Until
  // the next call, what is asked of those queries is answered from there.
  void readLinesOfQueries(MatchSet set, int first, int last);
  QueryObservation observation(int query);
  // Ranks 1 to maxRanks of the query in the set, best first (none in the
  // crosslink set: its ranks are linked pairs).
  std::vector<RankedMatch> ranks(int query, MatchSet set, int maxRanks);
  // Ranks 1 to maxRanks of the query's linked pairs, best first.
  std::vector<CrosslinkMatch> crosslinks(int query, int maxRanks);
  // The cut at targetPercent from every query's best target and best decoy.
  FdrCut fdrCut(double targetPercent);
  // The proteins of each query's best target match of every kind at or
  // below the cut (a linked pair's: both peptides' proteins), highest score
  // first; proteins explained by a higher one fold into its sameSet.
  std::vector<ProteinHit> proteins(const FdrCut& cut);
  // The set of query's best target match of every kind (summary::matchKinds
  // and its rule), the one the protein hits count; kTarget for none.
  MatchSet bestSetOf(int query);
  // A fingerprint's protein hits, or its decoy search's, read in one walk
  // of its summary section: hits firstShown to lastShown in full.
  FingerprintHits fingerprintHits(bool decoy, int firstShown = 1, int lastShown = 0);
  // The cut at targetPercent of a fingerprint: its protein hits and those of
  // its decoy search take the place of an MS/MS search's best matches.
  FdrCut fingerprintFdrCut(double targetPercent);
  // The proteins section's description and mass of an accession.
  std::pair<std::string, double> describe(const std::string& accession);

 private:
  std::optional<RankedMatch> readMatch(int query, int rank, MatchSet set);
  void readLinesOf(int section, const std::string& from, int first, int last);
  void readTitles(int first, int last);
  // A query's spectrum title, as its section holds it.
  std::string title(int query);
  // A summary or peptides section's value of key, a line of query: from the
  // lines read ahead when they hold it, else looked up.
  std::string lineOfQuery(int section, int query, const std::string& key);
  // The expectation of a match of score to query under its thresholds in
  // summarySection.
  double expectation(int summarySection, int query, double score);
  // The best (rank 1) match of every query in a set, read once.
  const BestMatchTable& bestMatches(MatchSet set);
  // Each query's best match of every kind of one side, merged from the
  // sets' tables, and the set each came from.
  const BestMatchTable& bestOfEveryKind(bool decoy);
  // The protein score of a fingerprint's hit that a random protein reaches
  // with expectation 0.05 (the number of entries searched decides it).
  double fingerprintSignificantScore();

  tessolin::kx_korvexresfile& m_file;
  int m_queryCount = 0;
  std::map<MatchSet, BestMatchTable> m_best;
  std::optional<BestMatchTable> m_everyKind[2];
  std::vector<MatchSet> m_everyKindSet[2];  // by query - 1
  std::string m_bestMatchesPrefix;
  std::map<MatchSet, bool> m_present;
  // The lines read ahead in each section: those of queries first + 1 to
  // last (the walk begins within the lines of first), by lower-case key,
  // the first of a repeated key kept as a lookup finds it.
  struct QueryLines {
    int first = 0;
    int last = 0;
    std::unordered_map<std::string, std::string> values;
  };
  std::map<int, QueryLines> m_queryLines;
  // The titles of queries first to last, read in one walk of their sections.
  struct Titles {
    int first = 1;
    int last = 0;
    std::unordered_map<int, std::string> values;
  };
  Titles m_titles;
  // fingerprintHits' expectations of the targets [0] and decoys [1], once
  // walked.
  std::optional<std::vector<double>> m_fingerprintExpectations[2];
};

}  // namespace korvex::pages
