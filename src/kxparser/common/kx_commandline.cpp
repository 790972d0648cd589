/*
 * One left-to-right scan cuts the text into words; the public wrapper empties the output again
 * when that scan stops part way, so a caller sees a whole word list or an empty one.
 */
#include "kxparser/common/kx_commandline.h"

#include "kxparser/common/kx_charclass.h"

namespace tessolin::kx_parserutils {
namespace {

int split(const std::string& text, std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (charclass::isBlank(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '"') {
      if (i > 0 && !charclass::isBlank(text[i - 1])) return kSplitMisplacedQuote;
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string::npos) return kSplitUnclosedQuote;
      if (close + 1 < text.size() && !charclass::isBlank(text[close + 1]))
        return kSplitMisplacedQuote;
      // The quotes are dropped but the word is kept even when empty: a "" b gives three words, the
      // second of them empty.
      words.push_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !charclass::isBlank(text[end])) {
      if (text[end] == '"') return kSplitMisplacedQuote;
      // A line break does not separate words, so even one directly after the last word makes the
      // whole call fail.
      if (text[end] == '\r' || text[end] == '\n') return kSplitLineBreakInWord;
      ++end;
    }
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return kSplitOk;
}

}  // namespace

int splitCommandLine(const std::string& commandLine, std::vector<std::string>& words) {
  words.clear();
  const int result = split(commandLine, words);
  if (result != kSplitOk) words.clear();
  return result;
}

}  // namespace tessolin::kx_parserutils
