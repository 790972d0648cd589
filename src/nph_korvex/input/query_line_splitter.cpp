/*
 * Walks a line from one opening parenthesis to the next, steps back to the blank before each
 * keyword, and lets parseQueryTerm identify the term, find its end and store source-parameter
 * values. The scan then resumes behind that end, so opening parentheses inside a value are not
 * taken for new terms. The first syntax error is reported and ends the line with a count of 0,
 * though values stored before it stay in the caller's QueryParameters.
 */
#include "nph_korvex/input/query_line_splitter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "nph_korvex/params/search_messages.h"
#include "kxparser/common/kx_charclass.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {
namespace {

constexpr const char* kNoTextAfterLast = "No text after final ( on the line";
constexpr const char* kMissingClose = "Missing closing parenthesis afer ";
constexpr const char* kRepeated = "This parameter was specified too many times for this spectrum.";
constexpr const char* kIndexFormat = "](xxx)";

// Grows both lists together to at least twice the longer one, so a long line costs few
// reallocations; index 202 on two lists of 202 entries brings them to 404.
void record(std::vector<int>& offsets, std::vector<int>& kinds, std::size_t at, int offset,
            int kind) {
  if (at >= offsets.size() || at >= kinds.size()) {
    const std::size_t size =
        std::max<std::size_t>({kInitialTermListSize, 2 * offsets.size(), 2 * kinds.size(), at + 1});
    offsets.resize(size, 0);
    kinds.resize(size, kLeadingPartKind);
  }
  offsets[at] = offset;
  kinds[at] = kind;
}

}  // namespace

void reportQueryLineError(int number, int lineNumber, std::string_view line,
                          std::string_view details) {
  const std::string lineText = std::to_string(lineNumber);
  std::string quoted(line.substr(0, kQuotedLineLength));
  if (line.size() > kQuotedLineLength) quoted += "...";
  const std::string detail(details);
  switch (number) {
    case 63:
      reportSearchMessage(63, __LINE__, __FILE__, lineText, quoted, detail);
      break;
    case 537:
      reportSearchMessage(537, __LINE__, __FILE__, lineText, quoted, detail);
      break;
    // Numbers other than 63 and 537 are reported as 88.
    default:
      reportSearchMessage(88, __LINE__, __FILE__, lineText, quoted, detail);
      break;
  }
}

int parseQueryTerm(QueryParameters& parameters, const char* text, const char*& closing,
                   int& errorCode, std::string& details) {
  closing = nullptr;
  errorCode = 0;
  details.clear();
  const QueryTermInfo* row = findQueryTerm(text);
  if (row == nullptr) {
    errorCode = 63;
    return kLeadingPartKind;
  }
  const int kind = row->kind;
  // The keyword text includes its opening bracket or parenthesis, so the index or value starts
  // right behind it.
  const char* keywordEnd = text + std::strlen(row->keyword);
  closing = std::strchr(keywordEnd, ')');
  if (closing == nullptr) {
    errorCode = 88;
    details = std::string(kMissingClose) + queryTermByKind(kind)->writeName;
    return kind;
  }
  if (!row->isSourceParameter) return kind;

  int index = -1;
  const char* value = keywordEnd;
  if (row->isIndexed) {
    index = static_cast<int>(std::strtol(keywordEnd, nullptr, 10));
    const char* bracket = std::strchr(keywordEnd, ']');
    // The ] must come before the term's end and be followed at once by (; this also keeps the
    // value's length from going negative below.
    if (bracket == nullptr || bracket > closing || bracket[1] != '(') {
      errorCode = 537;
      details = std::string(row->keyword) + kIndexFormat;
      return kind;
    }
    value = bracket + 2;
  }
  std::string_view raw(value, static_cast<std::size_t>(closing - value));
  // Decoding comes after the search for the closing parenthesis, so an encoded one can be part of
  // a value.
  const std::string decoded = row->isPercentEncoded ? tessolin::urlDecode(raw) : std::string(raw);
  if (!parameters.add(kind, decoded, index)) {
    errorCode = 88;
    details = kRepeated;
  }
  return kind;
}

int splitQueryTerms(const char* line, QueryParameters& parameters, std::vector<int>& offsets,
                    std::vector<int>& kinds, int lineNumber, bool& error) {
  record(offsets, kinds, 0, 0, kLeadingPartKind);
  const char* paren = std::strchr(line, '(');
  const char* lowerBound = line;
  std::size_t count = 0;
  std::string details;
  while (paren != nullptr) {
    // For "500.0 FROM(" the walk back stops at the blank at offset 5 and the keyword starts at
    // offset 6. Running down past lowerBound without a blank means that no separate keyword
    // precedes this parenthesis.
    const char* p = paren - 1;
    while (p >= lowerBound && !tessolin::charclass::isBlank(*p)) --p;
    if (p < lowerBound) {
      reportQueryLineError(88, lineNumber, line, "");
      error = true;
      return 0;
    }
    const char* keyword = p + 1;
    const char* closing = nullptr;
    int errorCode = 0;
    const int kind = parseQueryTerm(parameters, keyword, closing, errorCode, details);
    if (errorCode != 0) {
      reportQueryLineError(errorCode, lineNumber, line, details);
      error = true;
      return 0;
    }
    ++count;
    record(offsets, kinds, count, static_cast<int>(keyword - line), kind);
    lowerBound = keyword;
    paren = std::strchr(closing + 1, '(');
    if (paren == nullptr && !tessolin::isBlankLine(closing + 1)) {
      reportQueryLineError(88, lineNumber, line, kNoTextAfterLast);
      error = true;
      return 0;
    }
  }
  return static_cast<int>(count);
}

}  // namespace korvex
