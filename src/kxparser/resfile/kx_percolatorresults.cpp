#include "kxparser/resfile/kx_percolatorresults.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>

#include "kxparser/common/kx_parserutils.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

constexpr const char* kHeader = "PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds";
constexpr std::size_t kFixedFields = 5;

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

bool parseMatch(const std::string& line, kx_percolatormatch& match) {
  const std::vector<std::string> fields = kx_parserutils::splitFields(line, '\t');
  if (fields.size() < kFixedFields || !parseId(fields[0], match.query, match.rank) ||
      !whole(std::string_view(fields[1]), match.score) ||
      !whole(std::string_view(fields[2]), match.qValue) ||
      !whole(std::string_view(fields[3]), match.pep) || !std::isfinite(match.score)) {
    return false;
  }
  match.peptide = fields[4];
  match.proteins.assign(fields.begin() + kFixedFields, fields.end());
  return true;
}

}  // namespace

bool kx_percolatorresults::read(const std::string& path) {
  m_matches.clear();
  m_byId.clear();
  m_error.clear();
  korvex::platform::RegularFileInput in(path);
  if (!in.is_open()) {
    m_error = "cannot open " + path + ": " + korvex::platform::openFailureReason(in.error());
    return false;
  }
  std::string line;
  if (!std::getline(in, line) || line != kHeader) {
    m_error = "no Percolator results header in " + path;
    return false;
  }
  for (std::size_t number = 2; std::getline(in, line); ++number) {
    kx_percolatormatch match;
    if (!parseMatch(line, match)) {
      m_error = path + ", line " + std::to_string(number) + ": not a Percolator result";
      m_matches.clear();
      m_byId.clear();
      return false;
    }
    m_byId.emplace(std::make_pair(match.query, match.rank), m_matches.size());
    m_matches.push_back(std::move(match));
  }
  return true;
}

const kx_percolatormatch* kx_percolatorresults::find(int query, int rank) const {
  const auto at = m_byId.find({query, rank});
  return at == m_byId.end() ? nullptr : &m_matches[at->second];
}

std::vector<std::string> readPercolatorChoiceReport(const std::string& targetResultsPath) {
  constexpr std::string_view kProgram = "korvex-percolator: ";
  // A few short lines; a longer file is not such a report.
  constexpr std::size_t kMaxLines = 20;
  std::vector<std::string> lines;
  std::ifstream in(targetResultsPath + ".log", std::ios::binary);
  std::string line;
  while (lines.size() < kMaxLines && std::getline(in, line)) {
    if (line.starts_with(kProgram)) lines.push_back(line.substr(kProgram.size()));
  }
  return lines;
}

}  // namespace tessolin
