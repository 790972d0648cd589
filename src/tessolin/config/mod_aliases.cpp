/*
 * Turns alias lines into a map from old to current names and answers lookups in both directions.
 * readFile cuts the stream into pieces and hands each to parseLine, which adds a pair or records
 * an error that ends the load. getOldName finds only names that getCurrentName translated earlier,
 * because that call fills the reverse map. Errors share one slot: a newer one replaces the older,
 * and it stays until clearError.
 */
#include "tessolin/config/mod_aliases.h"

#include <cerrno>
#include <istream>
#include <optional>
#include <utility>

#include "platform/regular_file.h"

namespace tessolin {
namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(const std::string& line, std::size_t& pos) {
  while (pos < line.size() && isBlankOrTab(line[pos])) ++pos;
}

// Reads a name quoted with ' or " starting at pos (on the quote). Empty when
// the closing quote is missing or nothing stands between the quotes.
std::optional<std::string> readQuoted(const std::string& line, std::size_t& pos) {
  // The opening character decides the closing one, so the other kind of quote may stand inside the
  // name.
  const char quote = line[pos];
  const std::size_t close = line.find(quote, pos + 1);
  if (close == std::string::npos || close == pos + 1) return std::nullopt;
  std::string name = line.substr(pos + 1, close - pos - 1);
  pos = close + 1;
  return name;
}

bool isQuote(char c) { return c == '\'' || c == '"'; }

// The next piece of a line: at most kMaxPieceLength characters, ending after
// its line feed when one comes first. A CR LF pair reads as one line feed,
// so files written on either kind of system give the same pieces.
bool readPiece(std::istream& in, std::string& piece) {
  piece.clear();
  char c = 0;
  while (piece.size() < CModAliases::kMaxPieceLength && in.get(c)) {
    // The dropped CR does not count towards the piece's length; a CR without a line feed after it
    // is kept.
    if (c == '\r' && in.peek() == '\n') continue;
    piece.push_back(c);
    if (c == '\n') break;
  }
  // A last line without a line feed still counts as a piece; only an exhausted stream gives false.
  return !piece.empty();
}

}  // namespace

bool CModAliases::readFile(const std::string& path) {
  korvex::platform::RegularFileInput in(path);
  if (!in.is_open()) {
    if (in.error() == ENOENT) return true;
    setError(kUnreadableFile,
             "cannot open " + path + ": " + korvex::platform::openFailureReason(in.error()));
    return false;
  }

  std::string piece;
  while (readPiece(in, piece)) {
    if (!parseLine(piece)) return false;
  }
  return true;
}

bool CModAliases::parseLine(const std::string& line) {
  std::size_t pos = 0;
  skipBlanks(line, pos);
  // The end test comes first so that line[pos] is read only inside the text.
  if (pos == line.size() || line[pos] == '#' || line[pos] == '\r' || line[pos] == '\n') {
    return true;
  }

  std::optional<std::string> oldName;
  if (isQuote(line[pos])) {
    oldName = readQuoted(line, pos);
    skipBlanks(line, pos);
  } else {
    // For "ab = cd" the '=' is at 3, so the old name is "ab " with its blank, and pos moves to the
    // '='. A line starting with '=' leaves oldName unset and is refused below.
    const std::size_t equals = line.find('=', pos);
    if (equals != std::string::npos && equals > pos) {
      oldName = line.substr(pos, equals - pos);
      pos = equals;
    }
  }
  if (!oldName || pos >= line.size() || line[pos] != '=') {
    setError(kInvalidLine, line);
    return false;
  }
  ++pos;
  skipBlanks(line, pos);

  std::optional<std::string> newName;
  if (pos < line.size() && isQuote(line[pos])) {
    newName = readQuoted(line, pos);
  } else {
    const std::size_t end = line.find_first_of("\r\n", pos);
    const std::size_t stop = end == std::string::npos ? line.size() : end;
    if (stop > pos) newName = line.substr(pos, stop - pos);
  }
  if (!newName) {
    setError(kInvalidLine, line);
    return false;
  }

  // emplace leaves an existing pair untouched, so the first definition of an old name stays in
  // force.
  if (!m_aliases.emplace(*oldName, std::move(*newName)).second) {
    setError(kDuplicateOldName, *oldName);
    return false;
  }
  return true;
}

bool CModAliases::getCurrentName(std::string& name) {
  const auto alias = m_aliases.find(name);
  if (alias == m_aliases.end()) return false;
  std::string oldName = std::move(name);
  name = alias->second;
  // The first old name recorded stays. With A and B both standing for C, asking for A and then B
  // records the error, and getOldName still turns C into A.
  const auto [used, inserted] = m_used.emplace(name, oldName);
  if (!inserted && used->second != oldName) setError(kTwoOldNamesUsed, name);
  return true;
}

bool CModAliases::getOldName(std::string& name) const {
  const auto used = m_used.find(name);
  if (used == m_used.end()) return false;
  name = used->second;
  return true;
}

void CModAliases::clearError() {
  m_errorNumber = kNoError;
  m_errorText.clear();
}

bool CModAliases::getLastError(std::int32_t& number, std::string& text) const {
  if (m_errorNumber == kNoError) return false;
  number = m_errorNumber;
  text = m_errorText;
  return true;
}

void CModAliases::setError(std::int32_t number, const std::string& text) {
  m_errorNumber = number;
  m_errorText = text;
}

CModAliases& getModAliases() {
  static CModAliases aliases;
  return aliases;
}

}  // namespace tessolin
