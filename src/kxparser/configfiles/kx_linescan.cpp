/*
 * Cuts words, numbers and list pieces out of a key line. numberAfterFirstWord and secondWord both
 * use afterFirstWord to find the value, while valueAfterKey relies on the caller's key length. The
 * view it returns points into the caller's text, which must outlive it.
 */
#include "kxparser/configfiles/kx_linescan.h"

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/kx_configtext.h"

namespace tessolin::linescan {
namespace {

// The index just past the line's first word and the white space after it.
std::size_t afterFirstWord(std::string_view line) {
  // Leading white space is skipped first, so an indented key works: " Key 12" gives 5. A line with
  // a single word gives line.size(), which substr still accepts.
  std::size_t pos = 0;
  while (pos < line.size() && charclass::isSpace(line[pos])) ++pos;
  while (pos < line.size() && !charclass::isSpace(line[pos])) ++pos;
  while (pos < line.size() && charclass::isSpace(line[pos])) ++pos;
  return pos;
}

}  // namespace

std::size_t skipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

std::optional<int> numberAfterFirstWord(std::string_view line) {
  int value = 0;
  std::size_t consumed = 0;
  // The number need not fill its word: "Key 12x" gives 12.
  if (!configtext::readInt(line.substr(afterFirstWord(line)), value, consumed)) return {};
  return value;
}

std::string secondWord(std::string_view line) {
  const std::size_t begin = afterFirstWord(line);
  std::size_t end = begin;
  while (end < line.size() && !charclass::isSpace(line[end])) ++end;
  return std::string(line.substr(begin, end - begin));
}

std::string_view valueAfterKey(std::string_view line, std::size_t keyLength) {
  // Without this test, a keyLength beyond the end of the line would make substr throw.
  if (keyLength >= line.size()) return {};
  return line.substr(skipBlanks(line, keyLength));
}

std::vector<std::string> splitPieces(std::string_view text, std::string_view separators) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = text.find_first_not_of(separators, pos);
    // Only separators are left, so trailing ones add no piece: "a, b," split at blanks and commas
    // gives "a" and "b".
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of(separators, begin);
    if (end == std::string_view::npos) end = text.size();
    pieces.emplace_back(text.substr(begin, end - begin));
    pos = end;
  }
  return pieces;
}

std::string toUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = textcase::foldAscii(c);
  return result;
}

}  // namespace tessolin::linescan
