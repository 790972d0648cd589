#include "pages/search_results.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "kxparser/resfile/kx_fdr_query_processor.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/results/master_results.h"
#include "summary/summary.h"

namespace korvex::pages {

using tessolin::kx_korvexresfile;

namespace {

struct SetSections {
  MatchSet set;
  const char* word;
  int peptides;
  int summary;
};

constexpr SetSections kSetSections[] = {
    {MatchSet::kTarget, "target", kx_korvexresfile::kSecPeptides, kx_korvexresfile::kSecSummary},
    {MatchSet::kDecoy, "decoy", kx_korvexresfile::kSecDecoyPeptides,
     kx_korvexresfile::kSecDecoySummary},
    {MatchSet::kErrorTolerant, "et", kx_korvexresfile::kSecEtPeptides,
     kx_korvexresfile::kSecEtSummary},
    {MatchSet::kLibrary, "library", kx_korvexresfile::kSecLibraryPeptides,
     kx_korvexresfile::kSecLibrarySummary},
    {MatchSet::kCrosslink, "crosslink", kx_korvexresfile::kSecCrosslinkPeptides,
     kx_korvexresfile::kSecCrosslinkSummary},
    {MatchSet::kErrorTolerantDecoy, "etdecoy", kx_korvexresfile::kSecEtDecoyPeptides,
     kx_korvexresfile::kSecEtDecoySummary},
};

const SetSections& sectionsOf(MatchSet set) {
  for (const SetSections& sections : kSetSections) {
    if (sections.set == set) return sections;
  }
  return kSetSections[0];
}

std::string key(const char* prefix, int number) { return prefix + std::to_string(number); }

// The query a summary or peptides line belongs to: the number after the
// key's first letters ("qexp12", "q12_p3_terms"); 0 for another line.
long queryOfKey(const std::string& name) {
  if (name.empty() || std::tolower(static_cast<unsigned char>(name[0])) != 'q') return 0;
  const std::size_t digits = name.find_first_of("0123456789");
  return digits == std::string::npos ? 0 : std::strtol(name.c_str() + digits, nullptr, 10);
}

// A walk over the lines of queries first to last, from the first's: it
// covered them when a later query's line or the end of the walked sections
// ended it. A crafted file whose lines are not a query's after another's
// ends it at a bound instead, and the queries are then looked up.
class PageWalk {
 public:
  PageWalk(int first, int last)
      : m_last(last), m_budget((static_cast<long>(last) - first + 2) * kLinesPerQuery) {}
  // Whether the walk goes on to a line of query (0 for a line of none).
  bool goesOnTo(long query) {
    if (++m_lines > m_budget) return false;
    m_passedLast = query > m_last;
    return !m_passedLast;
  }
  bool covered(bool walked) const { return walked && (m_passedLast || m_lines <= m_budget); }

 private:
  static constexpr long kLinesPerQuery = 128;
  long m_last;
  long m_budget;
  long m_lines = 0;
  bool m_passedLast = false;
};

std::string foldedKey(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// A value as the reader's getSectionInt and getSectionDouble read it.
int intValue(const std::string& value) {
  return value.empty() ? -1
                       : static_cast<int>(std::clamp<long>(std::strtol(value.c_str(), nullptr, 10),
                                                           -INT_MAX, INT_MAX));
}
double doubleValue(const std::string& value) {
  return value.empty() ? 0.0 : std::strtod(value.c_str(), nullptr);
}

std::string matchKey(int query, int rank) {
  return "q" + std::to_string(query) + "_p" + std::to_string(rank);
}

// The proteins section's value: mass,"description" (inner quotes doubled).
std::pair<std::string, double> proteinValue(const std::string& value) {
  std::string description;
  std::size_t at = value.find(',');
  if (at != std::string::npos) {
    ++at;
    readQuoted(value, at, description);
  }
  return {description, std::strtod(value.c_str(), nullptr)};
}

// The expectation of each query's best match (or each protein hit), none
// where it takes no part.
using Expectations = std::vector<std::optional<double>>;

// The best target and decoy match of every query, for the threshold search.
class BestMatchExtractor : public kxparser_internal::kx_fdr_query_data_extractor {
 public:
  BestMatchExtractor(const BestMatchTable& targets, const BestMatchTable& decoys)
      : m_targets(targets), m_decoys(decoys) {}
  int getNumQueries() const override { return static_cast<int>(m_targets.expectation.size()); }
  bool hasMatch(int query, bool decoy) const override { return table(decoy).countsForFdr(query); }
  double getExpectValue(int query, bool, bool decoy) const override {
    return hasMatch(query, decoy) ? table(decoy).expectation[static_cast<std::size_t>(query) - 1]
                                  : 0.0;
  }
  // Only the merged mode, which the report does not use, asks for a key.
  std::string getUniqueKey(int, bool) const override { return std::string(); }

 private:
  const BestMatchTable& table(bool decoy) const { return decoy ? m_decoys : m_targets; }
  const BestMatchTable& m_targets;
  const BestMatchTable& m_decoys;
};

// The set whose peptides section is peptides.
MatchSet setOfSection(int peptides) {
  for (const SetSections& sections : kSetSections) {
    if (sections.peptides == peptides) return sections.set;
  }
  return MatchSet::kTarget;
}

// Whether every query of part is one of whole's; both ascending. Most
// candidates fail at their first query, so this stops at the first miss.
bool within(const std::vector<int>& part, const std::vector<int>& whole) {
  if (part.size() > whole.size()) return false;
  auto from = whole.begin();
  for (const int query : part) {
    from = std::lower_bound(from, whole.end(), query);
    if (from == whole.end() || *from != query) return false;
  }
  return true;
}

// The sum over distinct peptides of their best score among queries.
double distinctPeptideScore(const BestMatchTable& best, const std::vector<int>& queries) {
  std::vector<std::pair<std::uint64_t, double>> peptides;
  peptides.reserve(queries.size());
  for (const int q : queries) {
    const auto index = static_cast<std::size_t>(q) - 1;
    peptides.emplace_back(best.sequence[index], best.score[index]);
  }
  std::sort(peptides.begin(), peptides.end());
  double score = 0;
  for (std::size_t i = 0; i < peptides.size(); ++i) {
    // The last of each peptide's run holds its best score.
    if (i + 1 == peptides.size() || peptides[i + 1].first != peptides[i].first) {
      score += std::max(peptides[i].second, 0.0);
    }
  }
  return score;
}

// The best target and decoy matches, for the threshold search.
class ExpectationExtractor : public kxparser_internal::kx_fdr_query_data_extractor {
 public:
  ExpectationExtractor(const Expectations& targets, const Expectations& decoys)
      : m_targets(targets), m_decoys(decoys) {}
  int getNumQueries() const override {
    return static_cast<int>(std::max(m_targets.size(), m_decoys.size()));
  }
  bool hasMatch(int query, bool decoy) const override { return at(query, decoy).has_value(); }
  double getExpectValue(int query, bool, bool decoy) const override {
    return at(query, decoy).value_or(0.0);
  }
  std::string getUniqueKey(int, bool) const override { return {}; }

 private:
  std::optional<double> at(int query, bool decoy) const {
    const Expectations& list = decoy ? m_decoys : m_targets;
    const auto index = static_cast<std::size_t>(query - 1);
    return query >= 1 && index < list.size() ? list[index] : std::nullopt;
  }
  const Expectations& m_targets;
  const Expectations& m_decoys;
};

// The queries of one side whose match takes part at or below threshold.
int countAtOrBelow(const kxparser_internal::kx_fdr_query_data_extractor& extractor, bool decoy,
                   double threshold) {
  int count = 0;
  for (int q = 1; q <= extractor.getNumQueries(); ++q) {
    if (extractor.hasMatch(q, decoy) && kxparser_internal::kx_fdr_query_processor::isCounted(
                                            extractor.getExpectValue(q, false, decoy), threshold)) {
      ++count;
    }
  }
  return count;
}

// The cut at targetPercent; short of it, the counts at the default
// threshold.
FdrCut cutAt(kxparser_internal::kx_fdr_query_data_extractor& extractor, double targetPercent) {
  FdrCut cut;
  cut.targetPercent = targetPercent;
  cut.decoysSearched = true;
  for (int q = 1; q <= extractor.getNumQueries() && !cut.decoysTakePart; ++q) {
    cut.decoysTakePart = extractor.hasMatch(q, true);
  }
  kxparser_internal::kx_fdr_query_processor processor(true, false, &extractor);
  double achieved = -1;
  double threshold = -1;
  int targetMatches = -1;
  int decoyMatches = -1;
  cut.reached = processor.getThresholdForFDR(
      true, targetPercent / 100.0, 0, kxparser_internal::kx_fdr_query_processor::kDecoyModeFirst,
      achieved, threshold, &targetMatches, &decoyMatches);
  if (cut.decoysTakePart && cut.reached && threshold >= 0) {
    cut.threshold = threshold;
    cut.achievedPercent = achieved * 100.0;
    cut.targetMatches = targetMatches;
    cut.decoyMatches = decoyMatches;
    return cut;
  }
  cut.reached = false;
  cut.targetMatches = countAtOrBelow(extractor, false, cut.threshold);
  cut.decoyMatches = countAtOrBelow(extractor, true, cut.threshold);
  if (cut.targetMatches > 0) cut.achievedPercent = 100.0 * cut.decoyMatches / cut.targetMatches;
  return cut;
}

}  // namespace

const char* matchSetWord(MatchSet set) { return sectionsOf(set).word; }

std::optional<MatchSet> matchSetFromWord(const std::string& word) {
  for (const SetSections& sections : kSetSections) {
    if (word == sections.word) return sections.set;
  }
  return std::nullopt;
}

SearchResults::SearchResults(kx_korvexresfile& file)
    : m_file(file), m_queryCount(std::max(file.getNumQueries(), 0)) {
  // Fitted before any page is made, so that the reader's notice can say
  // when the default model stands in.
  if (hasSet(MatchSet::kLibrary)) m_file.getLibraryScoringModel();
}

bool SearchResults::hasSet(MatchSet set) {
  const auto known = m_present.find(set);
  if (known != m_present.end()) return known->second;
  const bool present = !m_file.getSectionKey(sectionsOf(set).peptides, 1).empty();
  m_present[set] = present;
  return present;
}

void SearchResults::readLinesOfQueries(MatchSet set, int first, int last) {
  const SetSections& sections = sectionsOf(set);
  // A walk begins within the lines of the query before the first (or of the
  // first query of all, which is then looked up): the first's lie after it.
  const int from = std::max(first - 1, 1);
  readLinesOf(kx_korvexresfile::kSecSummary, key("qmatch", from), from, last);
  if (set != MatchSet::kTarget) readLinesOf(sections.summary, key("qmatch", from), from, last);
  readLinesOf(sections.peptides, matchKey(from, 1), from, last);
  readTitles(first, last);
}

void SearchResults::readTitles(int first, int last) {
  m_titles = Titles{};
  PageWalk walk(first, last);
  const bool walked = m_file.walkQueriesFrom(
      first, [&](int query, const std::string& name, const std::string& value) {
        if (!walk.goesOnTo(query)) return false;
        if (query >= first && foldedKey(name) == "title") m_titles.values.try_emplace(query, value);
        return true;
      });
  if (walk.covered(walked)) {
    m_titles.first = first;
    m_titles.last = last;
  } else {
    m_titles.values.clear();
  }
}

std::string SearchResults::title(int query) {
  if (query >= m_titles.first && query <= m_titles.last) {
    const auto found = m_titles.values.find(query);
    return found == m_titles.values.end() ? std::string() : found->second;
  }
  return m_file.getQueryString(query, "title");
}

void SearchResults::readLinesOf(int section, const std::string& from, int first, int last) {
  QueryLines& read = m_queryLines[section];
  read = QueryLines{};
  PageWalk walk(first, last);
  const bool walked = m_file.walkSectionFrom(
      section, from.c_str(), [&](const std::string& name, const std::string& value) {
        if (!walk.goesOnTo(queryOfKey(name))) return false;
        read.values.try_emplace(foldedKey(name), value);
        return true;
      });
  // The walk begins within the lines of query first, which it leaves out.
  if (walk.covered(walked)) {
    read.first = first;
    read.last = last;
  } else {
    read.values.clear();
  }
}

std::string SearchResults::lineOfQuery(int section, int query, const std::string& name) {
  const auto read = m_queryLines.find(section);
  if (read != m_queryLines.end() && query > read->second.first && query <= read->second.last) {
    const auto found = read->second.values.find(name);
    return found == read->second.values.end() ? std::string() : found->second;
  }
  return m_file.getSectionString(section, name.c_str());
}

QueryObservation SearchResults::observation(int query) {
  QueryObservation seen;
  seen.number = query;
  const int summary = kx_korvexresfile::kSecSummary;
  const std::string exp = lineOfQuery(summary, query, key("qexp", query));
  seen.mz = std::strtod(exp.c_str(), nullptr);
  if (const std::size_t comma = exp.find(','); comma != std::string::npos) {
    seen.charge = exp.substr(comma + 1);
  }
  seen.observedMr = doubleValue(lineOfQuery(summary, query, key("qmass", query)));
  seen.candidates = std::max(intValue(lineOfQuery(summary, query, key("qmatch", query))), 0);
  seen.homology = doubleValue(lineOfQuery(summary, query, key("qplughole", query)));
  seen.title = tessolin::kx_session::urlDecode(title(query));
  return seen;
}

double SearchResults::expectation(int summarySection, int query, double score) {
  // A library score is no ion score: only the library's own model tells
  // how often chance reaches it.
  if (summarySection == kx_korvexresfile::kSecLibrarySummary) {
    return m_file.getLibraryScoringModel().expectation(score);
  }
  const int candidates = intValue(lineOfQuery(summarySection, query, key("qmatch", query)));
  const double homology = doubleValue(lineOfQuery(summarySection, query, key("qplughole", query)));
  return summary::matchExpectation(score, candidates, homology);
}

std::optional<RankedMatch> SearchResults::readMatch(int query, int rank, MatchSet set) {
  const SetSections& sections = sectionsOf(set);
  const std::string name = matchKey(query, rank);
  RankedMatch ranked;
  if (!parsePeptideMatch(lineOfQuery(sections.peptides, query, name), ranked.match)) {
    return std::nullopt;
  }
  ranked.query = query;
  ranked.rank = rank;
  ranked.expectation = expectation(sections.summary, query, ranked.match.score);
  ranked.countsForFdr = korvex::takesPartInFdrCut(ranked.match.score);
  ranked.monolinks = lineOfQuery(sections.peptides, query, name + "_monolink");
  ranked.loopLinks =
      parseSitePairs(lineOfQuery(sections.peptides, query, name + "_looplinked_sites"));
  ranked.primaryLosses = lineOfQuery(sections.peptides, query, name + "_primary_nl");
  if (set == MatchSet::kErrorTolerant) {
    const std::string et = lineOfQuery(sections.peptides, query, name + "_et_mods");
    std::size_t at = et.find(',');
    if (at != std::string::npos) at = et.find(',', at + 1);
    if (at != std::string::npos) ranked.errorTolerantMod = et.substr(at + 1);
    ranked.errorTolerantDelta = std::strtod(et.c_str(), nullptr);
    if (const std::size_t comma = et.find(','); comma != std::string::npos) {
      const double loss = std::strtod(et.c_str() + comma + 1, nullptr);
      if (std::isfinite(loss)) ranked.errorTolerantLoss = loss;
    }
    ranked.substitutions = lineOfQuery(sections.peptides, query, name + "_subst");
  }
  ranked.component = lineOfQuery(sections.peptides, query, name + "_comp");
  std::istringstream own(m_file.getQueryString(query, "IT_MODS"));
  for (std::string encoded; std::getline(own, encoded, ',');) {
    if (!encoded.empty())
      ranked.ownModifications.push_back(tessolin::kx_session::urlDecode(encoded));
  }
  return ranked;
}

std::vector<RankedMatch> SearchResults::ranks(int query, MatchSet set, int maxRanks) {
  std::vector<RankedMatch> list;
  for (int rank = 1; rank <= maxRanks; ++rank) {
    std::optional<RankedMatch> match = readMatch(query, rank, set);
    if (!match) break;
    list.push_back(std::move(*match));
  }
  return list;
}

std::vector<CrosslinkMatch> SearchResults::crosslinks(int query, int maxRanks) {
  const SetSections& sections = sectionsOf(MatchSet::kCrosslink);
  const auto value = [&](const std::string& name) {
    return lineOfQuery(sections.peptides, query, name);
  };
  std::vector<CrosslinkMatch> list;
  for (int rank = 1; rank <= maxRanks; ++rank) {
    const std::string name = matchKey(query, rank);
    CrosslinkMatch match;
    if (!parseCrosslinkScores(value(name), match)) break;
    match.query = query;
    match.rank = rank;
    for (int i = 0; i < 2; ++i) {
      LinkedPeptide& peptide = match.peptides[i];
      const std::string suffix = "_" + std::to_string(i + 1);
      if (!parseLinkedPeptide(value(name + "_sequence" + suffix), peptide)) return list;
      peptide.monolinks = value(name + "_monolink" + suffix);
      peptide.loopLinks = parseSitePairs(value(name + "_looplinked_sites" + suffix));
      peptide.primaryLosses = value(name + "_primary_nl" + suffix);
    }
    parseLinkedSites(value(name + "_linked_sites"), match.peptides[0].site, match.peptides[1].site);
    match.expectation = expectation(sections.summary, query, match.score);
    list.push_back(std::move(match));
  }
  return list;
}

const BestMatchTable& SearchResults::bestMatches(MatchSet set) {
  auto [entry, added] = m_best.try_emplace(set);
  BestMatchTable& table = entry->second;
  if (!added) return table;
  const SetSections& sections = sectionsOf(set);
  const std::string kept = m_bestMatchesPrefix.empty()
                               ? std::string()
                               : m_bestMatchesPrefix + "." + sections.word + ".best";
  if (!kept.empty() && loadBestMatches(kept, m_queryCount, table)) return table;
  const auto queries = static_cast<std::size_t>(m_queryCount);
  table.expectation.assign(queries, BestMatchTable::kNoMatch);
  table.score.assign(queries, 0.0);
  table.sequence.assign(queries, 0);
  std::unordered_map<std::string, std::uint32_t> ids;
  std::vector<std::pair<int, std::uint32_t>> proteinsOfQuery;  // in file order
  PeptideMatch match;
  summary::forEachBestMatch(
      m_file, sections.peptides, sections.summary, m_queryCount,
      [&](const summary::BestMatchLine& line) {
        if (set == MatchSet::kCrosslink) {
          // A pair's line holds its score; its peptides and proteins, on
          // lines of their own, are no protein hit's.
          CrosslinkMatch pair;
          if (!parseCrosslinkScores(*line.value, pair)) return;
          match = PeptideMatch{};
          match.score = pair.score;
        } else if (!parsePeptideMatch(*line.value, match)) {
          return;
        }
        const auto index = static_cast<std::size_t>(line.query) - 1;
        table.expectation[index] =
            set == MatchSet::kLibrary
                ? m_file.getLibraryScoringModel().expectation(match.score)
                : summary::matchExpectation(match.score, line.candidates, line.homology);
        table.score[index] = match.score;
        table.sequence[index] = std::hash<std::string>()(match.sequence);
        for (const ProteinOccurrence& occurrence : match.proteins) {
          const auto [id, isNew] = ids.try_emplace(
              occurrence.accession, static_cast<std::uint32_t>(table.accessions.size()));
          if (isNew) table.accessions.push_back(occurrence.accession);
          proteinsOfQuery.emplace_back(line.query, id->second);
        }
      });
  if (set == MatchSet::kCrosslink) {
    // A pair's peptides and their proteins, from their own lines: the
    // sequence digest is the pair's, so that one pair counts once.
    std::vector<std::string> pairs(queries);
    summary::forEachPairPeptide(
        m_file, sections.peptides, m_queryCount,
        [&](int query, int, const std::string& sequence, const std::string& accession) {
          const auto index = static_cast<std::size_t>(query) - 1;
          if (table.expectation[index] == BestMatchTable::kNoMatch) return;
          pairs[index] += (pairs[index].empty() ? "" : "+") + sequence;
          table.sequence[index] = std::hash<std::string>()(pairs[index]);
          const auto [id, isNew] =
              ids.try_emplace(accession, static_cast<std::uint32_t>(table.accessions.size()));
          if (isNew) table.accessions.push_back(accession);
          proteinsOfQuery.emplace_back(query, id->second);
        });
    // A pair whose peptides the file does not name is no match, as
    // korvex-summary counts it.
    for (std::size_t i = 0; i < queries; ++i) {
      if (pairs[i].empty()) table.expectation[i] = BestMatchTable::kNoMatch;
    }
  }
  std::stable_sort(proteinsOfQuery.begin(), proteinsOfQuery.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  table.firstProtein.assign(queries + 1, 0);
  for (const auto& [query, id] : proteinsOfQuery) {
    ++table.firstProtein[static_cast<std::size_t>(query)];
    table.proteinIds.push_back(id);
  }
  for (std::size_t q = 1; q <= queries; ++q) table.firstProtein[q] += table.firstProtein[q - 1];
  // A page goes on without it when it cannot be kept; a table whose reading
  // was stopped part way is never kept.
  if (!kept.empty() && !m_file.wasStopped()) saveBestMatches(table, kept);
  return table;
}

FdrCut SearchResults::fdrCut(double targetPercent) {
  // A decoy search whose decoys matched nothing has no decoy section, and
  // is still one.
  if (!hasSet(MatchSet::kDecoy) && m_file.getParams()->getDECOY() != 1) {
    FdrCut cut;
    cut.targetPercent = targetPercent;
    return cut;
  }
  // The cut is the search's own, over the standard pass's best matches
  // (where the engine chose its threshold); the counts at it take every
  // kind of best match on both sides.
  BestMatchExtractor standardOnly(bestMatches(MatchSet::kTarget), bestMatches(MatchSet::kDecoy));
  FdrCut cut = cutAt(standardOnly, targetPercent);
  const BestMatchExtractor everyKind(bestOfEveryKind(false), bestOfEveryKind(true));
  cut.targetMatches = countAtOrBelow(everyKind, false, cut.threshold);
  cut.decoyMatches = countAtOrBelow(everyKind, true, cut.threshold);
  cut.achievedPercent = cut.targetMatches > 0 ? 100.0 * cut.decoyMatches / cut.targetMatches : -1.0;
  return cut;
}

const BestMatchTable& SearchResults::bestOfEveryKind(bool decoy) {
  std::optional<BestMatchTable>& merged = m_everyKind[decoy ? 1 : 0];
  if (merged) return *merged;
  std::vector<MatchSet>& setOf = m_everyKindSet[decoy ? 1 : 0];
  const auto queries = static_cast<std::size_t>(m_queryCount);
  setOf.assign(queries, MatchSet::kTarget);
  // Which table holds each query's best, by summary's rule.
  std::vector<const BestMatchTable*> from(queries, nullptr);
  for (const summary::MatchKind& kind : summary::matchKinds(decoy)) {
    const MatchSet set = setOfSection(kind.peptides);
    if (!hasSet(set)) continue;
    const BestMatchTable& table = bestMatches(set);
    for (std::size_t i = 0; i < queries; ++i) {
      if (!table.has(static_cast<int>(i) + 1)) continue;
      if (from[i] == nullptr ||
          summary::beatsHeldMatch(table.expectation[i], from[i]->expectation[i])) {
        from[i] = &table;
        setOf[i] = set;
      }
    }
  }
  merged.emplace();
  BestMatchTable& best = *merged;
  best.expectation.assign(queries, BestMatchTable::kNoMatch);
  best.score.assign(queries, 0.0);
  best.sequence.assign(queries, 0);
  best.firstProtein.assign(queries + 1, 0);
  std::unordered_map<std::string, std::uint32_t> ids;
  for (std::size_t i = 0; i < queries; ++i) {
    best.firstProtein[i + 1] = best.firstProtein[i];
    const BestMatchTable* table = from[i];
    if (table == nullptr) continue;
    best.expectation[i] = table->expectation[i];
    best.score[i] = table->score[i];
    best.sequence[i] = table->sequence[i];
    for (std::uint32_t p = table->firstProtein[i]; p < table->firstProtein[i + 1]; ++p) {
      const std::string& accession = table->accessions[table->proteinIds[p]];
      const auto [id, isNew] =
          ids.try_emplace(accession, static_cast<std::uint32_t>(best.accessions.size()));
      if (isNew) best.accessions.push_back(accession);
      best.proteinIds.push_back(id->second);
      ++best.firstProtein[i + 1];
    }
  }
  return best;
}

MatchSet SearchResults::bestSetOf(int query) {
  bestOfEveryKind(false);
  const std::vector<MatchSet>& setOf = m_everyKindSet[0];
  return query >= 1 && static_cast<std::size_t>(query) <= setOf.size()
             ? setOf[static_cast<std::size_t>(query) - 1]
             : MatchSet::kTarget;
}

std::pair<std::string, double> SearchResults::describe(const std::string& accession) {
  std::string quoted = "\"";
  for (const char c : accession) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  return proteinValue(m_file.getSectionString(kx_korvexresfile::kSecProteins, quoted.c_str()));
}

std::vector<ProteinHit> SearchResults::proteins(const FdrCut& cut) {
  const BestMatchTable& best = bestOfEveryKind(false);
  // The accepted queries of each protein, in query order.
  std::vector<std::vector<int>> queriesOf(best.accessions.size());
  for (int q = 1; q <= static_cast<int>(best.expectation.size()); ++q) {
    const auto index = static_cast<std::size_t>(q) - 1;
    if (!best.countsForFdr(q) || best.expectation[index] > cut.threshold) continue;
    for (std::uint32_t p = best.firstProtein[index]; p < best.firstProtein[index + 1]; ++p) {
      std::vector<int>& queries = queriesOf[best.proteinIds[p]];
      if (queries.empty() || queries.back() != q) queries.push_back(q);
    }
  }
  // In accession order, so that ties keep one order whatever the file's.
  std::vector<std::uint32_t> order(best.accessions.size());
  for (std::uint32_t id = 0; id < order.size(); ++id) order[id] = id;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return best.accessions[a] < best.accessions[b];
  });
  std::vector<ProteinHit> hits;
  for (const std::uint32_t id : order) {
    if (queriesOf[id].empty()) continue;
    ProteinHit hit;
    hit.accession = best.accessions[id];
    hit.score = distinctPeptideScore(best, queriesOf[id]);
    hit.queries = std::move(queriesOf[id]);
    hits.push_back(std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const ProteinHit& a, const ProteinHit& b) {
    return a.score > b.score || (a.score == b.score && a.queries.size() > b.queries.size());
  });
  // A protein whose matches all support a higher one adds nothing to the
  // list: it is named under that one. Only the hits shown so far that hold
  // its first query can hold them all, so each is compared with those few
  // rather than with every hit (a search of a million one-match proteins
  // would otherwise compare a million times a million).
  std::vector<ProteinHit> shown;
  std::unordered_map<int, std::vector<std::size_t>> shownHolding;  // by query, in shown order
  for (ProteinHit& hit : hits) {
    const std::vector<std::size_t>& candidates = shownHolding[hit.queries.front()];
    const auto higher = std::find_if(candidates.begin(), candidates.end(), [&](std::size_t other) {
      return within(hit.queries, shown[other].queries);
    });
    if (higher != candidates.end()) {
      shown[*higher].sameSet.push_back(hit.accession);
      continue;
    }
    std::tie(hit.description, hit.mass) = describe(hit.accession);
    for (const int query : hit.queries) shownHolding[query].push_back(shown.size());
    shown.push_back(std::move(hit));
  }
  for (ProteinHit& hit : shown) {
    std::stable_sort(hit.queries.begin(), hit.queries.end(), [&](int a, int b) {
      return best.score[static_cast<std::size_t>(a) - 1] >
             best.score[static_cast<std::size_t>(b) - 1];
    });
  }
  return shown;
}

double SearchResults::fingerprintSignificantScore() {
  std::int64_t entries = m_file.getSectionInt(kx_korvexresfile::kSecHeader, "sequences_after_tax");
  if (entries <= 0) entries = m_file.getSectionInt(kx_korvexresfile::kSecHeader, "sequences");
  return fingerprintSignificanceThreshold(entries);
}

FingerprintHits SearchResults::fingerprintHits(bool decoy, int firstShown, int lastShown) {
  std::optional<std::vector<double>>& walked = m_fingerprintExpectations[decoy ? 1 : 0];
  if (walked && firstShown > lastShown) return {*walked, {}};
  const int summary = decoy ? kx_korvexresfile::kSecDecoySummary : kx_korvexresfile::kSecSummary;
  const double significant = fingerprintSignificantScore();
  const int count = std::max(m_file.getSectionInt(summary, "num_hits"), 0);
  // Hit numbers and scores as the walk meets them, 16 bytes a hit.
  std::vector<std::pair<int, double>> scores;
  std::map<int, FingerprintHit> shown;
  const auto isShown = [&](int hit) { return hit >= firstShown && hit <= lastShown; };
  summary::walkSection(m_file, summary, [&](const std::string& name, const std::string& value) {
    if (int hit = summary::numberedKey(name, "h", "", count); hit > 0) {
      // accession,score,fraction,mass; the accession may hold commas, the
      // three numbers never do. The first of a repeated key counts.
      if (value.empty()) return;
      std::size_t end = value.size();
      double numbers[3] = {0, 0, 0};
      for (int i = 2; i >= 0; --i) {
        const std::size_t comma = end == 0 ? std::string::npos : value.rfind(',', end - 1);
        if (comma == std::string::npos) break;
        numbers[i] = std::strtod(value.c_str() + comma + 1, nullptr);
        end = comma;
      }
      scores.emplace_back(hit, numbers[0]);
      if (!isShown(hit)) return;
      FingerprintHit& shownHit = shown[hit];
      if (shownHit.number != 0) return;  // a repeated line
      shownHit.number = hit;
      shownHit.accession = value.substr(0, end);
      shownHit.score = numbers[0];
      shownHit.coverage = numbers[1];
      shownHit.mass = numbers[2];
    } else if (hit = summary::numberedKey(name, "h", "_text", count); hit > 0) {
      if (!isShown(hit)) return;
      FingerprintHit& shownHit = shown[hit];
      if (shownHit.description.empty()) shownHit.description = value;
    } else if (const std::size_t at = name.find("_q"); at != std::string::npos) {
      hit = summary::numberedKey(std::string_view(name).substr(0, at), "h", "", count);
      const int query =
          summary::numberedKey(std::string_view(name).substr(at), "_q", "", m_queryCount);
      if (!isShown(hit) || query == 0 || value == "-1") return;
      FingerprintHit& shownHit = shown[hit];
      ++shownHit.matchedQueryCount;
      if (shownHit.matchedQueries.size() < FingerprintHit::kListedQueries) {
        shownHit.matchedQueries.push_back(query);
      }
    }
  });
  // Hits 1, 2, ... up to the first the file lacks, as lookups would find
  // them: in any order, the first line of each counting.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  FingerprintHits hits;
  for (const auto& [number, score] : scores) {
    if (number == static_cast<int>(hits.expectations.size())) continue;  // a repeated line
    if (number != static_cast<int>(hits.expectations.size()) + 1) break;
    hits.expectations.push_back(fdrExpectation(significant, score));
    const auto full = shown.find(number);
    if (full == shown.end()) continue;
    full->second.expectation = hits.expectations.back();
    hits.shown.push_back(std::move(full->second));
  }
  walked = hits.expectations;
  return hits;
}

FdrCut SearchResults::fingerprintFdrCut(double targetPercent) {
  // The threshold search keeps four significant digits and so drops values
  // below about 1e-23, where a fingerprint's best hits often lie: they take
  // part as the least value it keeps.
  const auto expectations = [this](bool decoy) {
    Expectations list;
    for (const double expectation : fingerprintHits(decoy).expectations) {
      list.emplace_back(std::max(expectation, 1e-20));
    }
    return list;
  };
  const Expectations targets = expectations(false);
  const bool decoysSearched = m_file.getParams()->getDECOY() == 1;
  const Expectations decoys = decoysSearched ? expectations(true) : Expectations();
  ExpectationExtractor extractor(targets, decoys);
  FdrCut cut;
  if (decoysSearched) {
    cut = cutAt(extractor, targetPercent);
  } else {
    cut.targetPercent = targetPercent;
    cut.targetMatches = countAtOrBelow(extractor, false, cut.threshold);
  }
  // The score whose expectation is the threshold.
  cut.scoreThreshold = fingerprintSignificantScore() - 10.0 * std::log10(cut.threshold / 0.05);
  return cut;
}

}  // namespace korvex::pages
