#include "kxparser/resfile/kx_percolatorresults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>
#include <tuple>

#include "kxparser/common/kx_boundedline.h"
#include "kxparser/common/kx_parserutils.h"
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

// Where a query and rank stood, for finding them twice.
struct MatchAt {
  int query;
  int rank;
  std::size_t line;
};

// The earliest line that repeats a query and rank, with the line it
// repeats; "" when none does. Sorting keeps the memory a few bytes a line.
std::string repeatRefusal(const std::string& path, std::vector<MatchAt> seen) {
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

// Reads the file's matches, each checked against a search of `queries`
// queries and handed to take; "" when every line fits, else the refusal.
std::string readMatches(const std::string& path, int queries,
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
    kx_percolatormatch match;
    const std::string problem = parseMatch(line, queries, match);
    if (!problem.empty()) return refusal(path, number, problem + ": " + shownLine(line));
    seen.push_back({match.query, match.rank, number});
    take(std::move(match));
  }
  return repeatRefusal(path, std::move(seen));
}

}  // namespace

bool kx_percolatorresults::read(const std::string& path, int queries) {
  m_matches.clear();
  m_byId.clear();
  m_error = readMatches(path, queries, [this](kx_percolatormatch&& match) {
    m_byId.emplace(std::make_pair(match.query, match.rank), m_matches.size());
    m_matches.push_back(std::move(match));
  });
  if (m_error.empty()) return true;
  m_matches.clear();
  m_byId.clear();
  return false;
}

std::string kx_percolatorresults::check(const std::string& path, int queries) {
  return readMatches(path, queries, [](kx_percolatormatch&&) {});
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
