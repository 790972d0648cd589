#include "kxparser/resfile/kx_percolatorresults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>
#include <tuple>

#include "kxparser/common/kx_boundedline.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

constexpr const char* kHeader = "PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds";
constexpr std::size_t kFixedFields = 5;
// Of a refused line, as much as tells it apart.
constexpr std::size_t kShownLineLength = 120;

template <typename Number>
bool whole(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

// "query:Q;rank:R"
bool parseId(const std::string& id, int& query, int& rank) {
  constexpr std::string_view kQuery = "query:";
  constexpr std::string_view kRank = ";rank:";
  const std::size_t semicolon = id.find(';');
  if (!id.starts_with(kQuery) || semicolon == std::string::npos) return false;
  const std::string_view view(id);
  return whole(view.substr(kQuery.size(), semicolon - kQuery.size()), query) &&
         view.substr(semicolon).starts_with(kRank) &&
         whole(view.substr(semicolon + kRank.size()), rank);
}

bool isProbability(double value) { return value >= 0.0 && value <= 1.0; }

// What is wrong with the line, or "" when it is a match of a search of
// `queries` queries.
std::string parseMatch(const std::string& line, int queries, kx_percolatormatch& match) {
  const std::vector<std::string> fields = kx_parserutils::splitFields(line, '\t');
  if (fields.size() < kFixedFields || !parseId(fields[0], match.query, match.rank) ||
      !whole(std::string_view(fields[1]), match.score) ||
      !whole(std::string_view(fields[2]), match.qValue) ||
      !whole(std::string_view(fields[3]), match.pep)) {
    return "not a Percolator result";
  }
  if (match.query < 1 || match.query > queries) {
    return "query " + std::to_string(match.query) + " is not one of the search's " +
           std::to_string(queries) + " queries";
  }
  if (match.rank < 1 || match.rank > kMaxPercolatorRank) {
    return "rank " + std::to_string(match.rank) + " is not 1 to " +
           std::to_string(kMaxPercolatorRank);
  }
  if (!std::isfinite(match.score)) return "the score is not a finite number";
  if (!isProbability(match.qValue)) return "the q-value is not from 0 to 1";
  if (!isProbability(match.pep)) return "the posterior error probability is not from 0 to 1";
  if (match.qValue == 0 && match.pep == 1) {
    return "a q-value of 0 beside a posterior error probability of 1";
  }
  if (line.find('\0') != std::string::npos) return "the line holds a NUL byte";
  if (fields[4].empty()) return "the peptide is empty";
  match.peptide = fields[4];
  match.proteins.assign(fields.begin() + kFixedFields, fields.end());
  return {};
}

std::string refusal(const std::string& path, std::size_t number, const std::string& problem) {
  return path + ", line " + std::to_string(number) + ": " + problem;
}

std::string shownLine(const std::string& line) {
  if (line.size() <= kShownLineLength) return "\"" + line + "\"";
  return "\"" + line.substr(0, kShownLineLength) + "...\"";
}

// Where a query and rank stood, for finding them twice, and its peptide's
// digest, for finding it in the results file.
struct MatchAt {
  int query;
  int rank;
  std::size_t line;
  std::size_t peptide;
};

std::size_t peptideDigest(std::string_view peptide) {
  return std::hash<std::string_view>{}(peptide);
}

// "q<query>_p<rank>", nothing before or after; false for any other name.
bool parseMatchKey(std::string_view name, int& query, int& rank) {
  const std::size_t p = name.find("_p");
  return name.size() > 1 && name[0] == 'q' && p != std::string_view::npos &&
         whole(name.substr(1, p - 1), query) && whole(name.substr(p + 2), rank);
}

// The peptide of a peptides section's match value (its fifth field the
// residues, its seventh the modifications) as the rescoring writes it; ""
// for "-1" (no match) or a value without those fields.
std::string matchPeptide(const std::string& value) {
  const std::vector<std::string> fields =
      kx_parserutils::splitFields(std::string_view(value).substr(0, value.find(';')), ',');
  constexpr std::size_t kResidues = 4;
  constexpr std::size_t kModifications = 6;
  if (fields.size() <= kModifications || fields[kResidues].empty()) return {};
  return kx_parserutils::percolatorPeptide(fields[kResidues], fields[kModifications]);
}

// Every match of one peptides section of file in file order, of a query 1
// to queries: its query, rank and peptide as the rescoring writes it. A
// query's "-1" (no match) and the match's further keys are passed over.
void forEachMatch(
    kx_korvexresfile& file, int section, int queries,
    const std::function<void(int query, int rank, const std::string& peptide)>& visit) {
  file.walkSectionKeys(section, [&](const std::string& name, const std::string& value) {
    int query = 0;
    int rank = 0;
    if (!parseMatchKey(name, query, rank) || query < 1 || query > queries) return true;
    const std::string peptide = matchPeptide(value);
    if (!peptide.empty()) visit(query, rank, peptide);
    return true;
  });
}

// A line refused after the file was read: its number and what is wrong.
struct LateRefusal {
  std::size_t line = 0;
  std::string problem;
};

// The earliest line of seen (sorted by query and rank) that names no match
// of the results file's side, or another peptide than its match; line 0
// when none does. One walk of the side's peptides section in file order.
LateRefusal matchRefusal(const std::vector<MatchAt>& seen, const kx_rescoredsearch& search) {
  if (search.results == nullptr || seen.empty()) return {};
  kx_korvexresfile& file = *search.results;
  const int section =
      search.decoys ? kx_korvexresfile::kSecDecoyPeptides : kx_korvexresfile::kSecPeptides;
  const auto find = [&seen](int query, int rank) -> std::ptrdiff_t {
    const auto at = std::lower_bound(seen.begin(), seen.end(), std::make_pair(query, rank),
                                     [](const MatchAt& m, const std::pair<int, int>& id) {
                                       return std::make_pair(m.query, m.rank) < id;
                                     });
    if (at == seen.end() || at->query != query || at->rank != rank) return -1;
    return at - seen.begin();
  };
  // Per line of seen: 0 not found, 1 found, 2 another peptide.
  std::vector<char> found(seen.size(), 0);
  std::vector<char> queryMatched(static_cast<std::size_t>(std::max(search.queries, 0)) + 1, 0);
  // Of the earliest line naming another peptide, the match's peptide.
  std::size_t differsAt = 0;
  std::string differsFrom;
  forEachMatch(file, section, search.queries, [&](int query, int rank, const std::string& peptide) {
    queryMatched[static_cast<std::size_t>(query)] = 1;
    const std::ptrdiff_t at = find(query, rank);
    if (at < 0) return;
    const MatchAt& match = seen[static_cast<std::size_t>(at)];
    const bool same = match.peptide == peptideDigest(peptide);
    found[static_cast<std::size_t>(at)] = same ? 1 : 2;
    if (!same && (differsAt == 0 || match.line < differsAt)) {
      differsAt = match.line;
      differsFrom = peptide;
    }
  });
  const MatchAt* missing = nullptr;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (found[i] == 0 && (missing == nullptr || seen[i].line < missing->line)) missing = &seen[i];
  }
  const char* side = search.decoys ? "decoy" : "target";
  if (missing != nullptr && (differsAt == 0 || missing->line < differsAt)) {
    const std::string query = "query " + std::to_string(missing->query);
    return {missing->line, queryMatched[static_cast<std::size_t>(missing->query)]
                               ? query + " has no rank " + std::to_string(missing->rank) + " " +
                                     side + " match in " + file.getFileName()
                               : query + " has no " + side + " match in " + file.getFileName()};
  }
  if (differsAt == 0) return {};
  return {differsAt,
          "its peptide is not the match's, " + differsFrom + " in " + file.getFileName()};
}

// Line number of the file (1 its first), "" when it has none by then.
std::string lineOf(const std::string& path, std::size_t number) {
  korvex::platform::RegularFileInput in(path);
  std::vector<char> buffer;
  std::string line;
  for (std::size_t at = 1; at <= number; ++at) {
    if (readBoundedLine(in, kx_percolatorresults::kMaxLineLength, buffer, line) !=
        BoundedLineRead::ok) {
      return {};
    }
  }
  return line;
}

// The earliest line that repeats a query and rank, with the line it
// repeats; "" when none does. Sorting keeps the memory a few bytes a line;
// seen is left sorted by query and rank.
std::string repeatRefusal(const std::string& path, std::vector<MatchAt>& seen) {
  const auto id = [](const MatchAt& at) { return std::make_pair(at.query, at.rank); };
  std::sort(seen.begin(), seen.end(), [&](const MatchAt& a, const MatchAt& b) {
    return std::make_tuple(a.query, a.rank, a.line) < std::make_tuple(b.query, b.rank, b.line);
  });
  const MatchAt* first = nullptr;
  const MatchAt* again = nullptr;
  for (std::size_t i = 1, group = 0; i < seen.size(); ++i) {
    if (id(seen[i]) != id(seen[i - 1])) {
      group = i;
    } else if (again == nullptr || seen[i].line < again->line) {
      first = &seen[group];
      again = &seen[i];
    }
  }
  if (again == nullptr) return {};
  return refusal(path, again->line,
                 "query " + std::to_string(again->query) + " rank " + std::to_string(again->rank) +
                     " is already on line " + std::to_string(first->line));
}

// The ids ("query:Q;rank:R") of the input file's lines of one side (label
// 1 targets, -1 decoys), sorted; false with why when the file cannot be
// read or a line is no input line.
bool readInputIds(const std::string& input, bool decoys, std::vector<std::pair<int, int>>& ids,
                  std::string& error) {
  korvex::platform::RegularFileInput in(input);
  if (!in.is_open()) {
    error = "cannot open " + input + ": " + korvex::platform::openFailureReason(in.error());
    return false;
  }
  std::vector<char> buffer;
  std::string line;
  const std::string label = decoys ? "-1" : "1";
  BoundedLineRead read = readBoundedLine(in, kx_percolatorresults::kMaxLineLength, buffer, line);
  if (read != BoundedLineRead::ok || !line.starts_with("id\tlabel\t")) {
    error = "no Percolator input header in " + input;
    return false;
  }
  for (std::size_t number = 2; (read = readBoundedLine(in, kx_percolatorresults::kMaxLineLength,
                                                       buffer, line)) != BoundedLineRead::end;
       ++number) {
    const std::size_t tab = line.find('\t');
    const std::size_t next = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    int query = 0;
    int rank = 0;
    if (read != BoundedLineRead::ok || next == std::string::npos ||
        !parseId(line.substr(0, tab), query, rank)) {
      error = refusal(input, number, "not a Percolator input line");
      return false;
    }
    if (line.compare(tab + 1, next - tab - 1, label) == 0) ids.emplace_back(query, rank);
  }
  std::sort(ids.begin(), ids.end());
  return true;
}

// "" when every match of the input file's side has its line in seen
// (sorted by query and rank), else the refusal naming the first missing.
std::string incompleteRefusal(const std::string& path, const std::vector<MatchAt>& seen,
                              const kx_rescoredsearch& search) {
  if (search.input.empty()) return {};
  std::vector<std::pair<int, int>> ids;
  std::string error;
  if (!readInputIds(search.input, search.decoys, ids, error)) {
    return path + " cannot be checked whole: " + error;
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::size_t at = 0;
  std::size_t missing = 0;
  const std::pair<int, int>* first = nullptr;
  for (const auto& id : ids) {
    while (at < seen.size() && std::make_pair(seen[at].query, seen[at].rank) < id) ++at;
    if (at < seen.size() && seen[at].query == id.first && seen[at].rank == id.second) continue;
    if (first == nullptr) first = &id;
    ++missing;
  }
  if (first == nullptr) return {};
  return path + " is incomplete: it has no line for query " + std::to_string(first->first) +
         " rank " + std::to_string(first->second) + " (" + std::to_string(missing) + " of the " +
         std::to_string(ids.size()) + " " + (search.decoys ? "decoy" : "target") +
         " matches of its input file " + search.input + " have none)";
}

// Reads the file's matches, each checked against a search of `queries`
// queries and handed to take; "" when every line fits, else the refusal.
std::string readMatches(const std::string& path, const kx_rescoredsearch& search,
                        const std::function<void(kx_percolatormatch&&)>& take) {
  // A FIFO or a device would never end, or never answer.
  korvex::platform::RegularFileInput in(path);
  if (!in.is_open()) {
    return "cannot open " + path + ": " + korvex::platform::openFailureReason(in.error());
  }
  std::vector<char> buffer;
  std::string line;
  if (readBoundedLine(in, kx_percolatorresults::kMaxLineLength, buffer, line) !=
          BoundedLineRead::ok ||
      line != kHeader) {
    return "no Percolator results header in " + path;
  }
  std::vector<MatchAt> seen;
  BoundedLineRead read;
  for (std::size_t number = 2; (read = readBoundedLine(in, kx_percolatorresults::kMaxLineLength,
                                                       buffer, line)) != BoundedLineRead::end;
       ++number) {
    if (read == BoundedLineRead::tooLong) {
      return refusal(
          path, number,
          "longer than " + std::to_string(kx_percolatorresults::kMaxLineLength) + " bytes");
    }
    // Every line the rescoring writes ends with its line end: a last line
    // without one was cut, and may still read as a match (its proteins cut).
    if (in.eof()) return refusal(path, number, "the file is incomplete: it ends inside this line");
    kx_percolatormatch match;
    const std::string problem = parseMatch(line, search.queries, match);
    if (!problem.empty()) return refusal(path, number, problem + ": " + shownLine(line));
    seen.push_back({match.query, match.rank, number, peptideDigest(match.peptide)});
    take(std::move(match));
  }
  std::string refused = repeatRefusal(path, seen);
  if (!refused.empty()) return refused;
  refused = incompleteRefusal(path, seen, search);
  if (!refused.empty()) return refused;
  const LateRefusal late = matchRefusal(seen, search);
  if (late.line == 0) return {};
  return refusal(path, late.line, late.problem + ": " + shownLine(lineOf(path, late.line)));
}

}  // namespace

bool kx_percolatorresults::read(const std::string& path, const kx_rescoredsearch& search) {
  m_matches.clear();
  m_byId.clear();
  m_error = readMatches(path, search, [this](kx_percolatormatch&& match) {
    m_byId.emplace(std::make_pair(match.query, match.rank), m_matches.size());
    m_matches.push_back(std::move(match));
  });
  if (m_error.empty()) return true;
  m_matches.clear();
  m_byId.clear();
  return false;
}

std::string kx_percolatorresults::check(const std::string& path, const kx_rescoredsearch& search) {
  return readMatches(path, search, [](kx_percolatormatch&&) {});
}

const kx_percolatormatch* kx_percolatorresults::find(int query, int rank) const {
  const auto at = m_byId.find({query, rank});
  return at == m_byId.end() ? nullptr : &m_matches[at->second];
}

std::vector<std::string> readPercolatorChoiceReport(const std::string& targetResultsPath) {
  constexpr std::string_view kProgram = "korvex-percolator: ";
  // A few short lines; a longer file is not such a report.
  constexpr std::size_t kMaxLines = 20;
  constexpr std::size_t kMaxReportLine = 1000;
  std::vector<std::string> lines;
  const std::string path = targetResultsPath + ".log";
  korvex::platform::RegularFileInput in(path);
  if (!in.is_open()) return lines;
  std::vector<char> buffer;
  std::string line;
  while (lines.size() < kMaxLines &&
         readBoundedLine(in, kMaxReportLine, buffer, line) == BoundedLineRead::ok) {
    if (line.starts_with(kProgram)) lines.push_back(line.substr(kProgram.size()));
  }
  return lines;
}

}  // namespace tessolin
