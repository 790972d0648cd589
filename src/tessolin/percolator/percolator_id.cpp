/*
 * Splits a data line into its leading fields and the remaining text, and builds a line from such
 * fields. The parser is a chain of small readers that share one position and move it past what
 * they matched. The first mismatch ends the parse.
 */
#include "tessolin/percolator/percolator_id.h"

#include <cctype>
#include <charconv>

namespace tessolin {

namespace {

// Reads one or more digits at `at`; the digits' text is kept in digits.
bool readDigits(std::string_view line, std::size_t& at, std::string_view& digits) {
  const std::size_t start = at;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) != 0) ++at;
  digits = line.substr(start, at - start);
  return at > start;
}

bool readText(std::string_view line, std::size_t& at, std::string_view text) {
  // The position stays within the line's length, so substr can't throw; near the end it yields a
  // shorter piece, which fails the comparison.
  if (line.substr(at, text.size()) != text) return false;
  at += text.size();
  return true;
}

template <typename Number>
bool toNumber(std::string_view digits, Number& value) {
  // A number too large for its type is refused here, although readDigits accepted its digits.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc{} && end == digits.data() + digits.size();
}

}  // namespace

bool parsePercolatorId(std::string_view line, unsigned& query, int& rank, bool& isDecoy,
                       std::string& rest) {
  std::size_t at = 0;
  std::string_view queryDigits, rankDigits;
  if (!readText(line, at, "query:") || !readDigits(line, at, queryDigits)) return false;
  if (!readText(line, at, ";rank:") || !readDigits(line, at, rankDigits)) return false;
  if (!readText(line, at, "\t")) return false;
  isDecoy = readText(line, at, "-");
  if (!readText(line, at, "1") || !readText(line, at, "\t")) return false;
  if (!readText(line, at, queryDigits) || !readText(line, at, "\t")) return false;
  if (!toNumber(queryDigits, query) || !toNumber(rankDigits, rank)) return false;
  rest.assign(line.substr(at));
  return true;
}

std::string renumberPercolatorId(unsigned query, int rank, bool isDecoy, const std::string& rest) {
  const std::string number = std::to_string(query);
  std::string line = "query:" + number + ";rank:" + std::to_string(rank) + "\t" +
                     (isDecoy ? "-1" : "1") + "\t" + number;
  // An empty rest drops the tab too, and parsePercolatorId, which needs that tab, doesn't accept
  // such a line.
  if (!rest.empty()) line += "\t" + rest;
  return line;
}

bool isPercolatorHeaderLine(std::string_view line) {
  return line.starts_with("id\tlabel\tscannr");
}

}  // namespace tessolin
