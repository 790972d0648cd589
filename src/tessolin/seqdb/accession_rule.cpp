/*
 * Takes one piece of text, such as an accession, out of a line. setFromConfig stores the
 * configured pattern and hands it to parseAccessionRules, which builds an accessionRule and
 * attaches it to the record only once it has passed both checks. extractByRule then tries the two
 * literal patterns, falls back on the attached rule's match, and cuts the result to the caller's
 * buffer. A rule has to be parsed before lines are put through it, except for those two patterns,
 * which need no compiled form.
 */
#include "tessolin/seqdb/accession_rule.h"

#include <cstdio>
#include <cstring>

#include "kxparser/common/kx_parserule.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

using MatchResult = korvex::platform::BasicRegex::MatchResult;

constexpr int kCompileFailed = 127;
constexpr int kNotOneSubExpression = 128;
constexpr int kNoMatch = 129;

constexpr const char* kWholeLinePattern = "\\(.*\\)";
constexpr const char* kSpeciesPattern = "C;Species .*:\\(.*\\)";
constexpr const char* kUpToFirstSpacePattern = ">\\([^ ]*\\)";
constexpr const char* kAfterFirstSpacePattern = ">[^ ]* \\(.*\\)";
constexpr std::size_t kMaxLibraryErrorText = 127;
constexpr std::size_t kMaxReportedLine = 199;

// Copies at most size - 1 bytes of text and a NUL; size is at least 1.
char* copyCut(char* output, int size, const char* text, std::size_t length) {
  // Leaves room for the NUL: a size of 1 gives an empty string, and longer text is cut without
  // notice.
  const std::size_t room = static_cast<std::size_t>(size) - 1;
  if (length > room) length = room;
  std::memcpy(output, text, length);
  output[length] = '\0';
  return output;
}

}  // namespace

accessionRule::accessionRule(const char* pattern) {
  // Null keeps the member's default text, since a std::string cannot be assigned from a null
  // pointer.
  if (pattern != nullptr) m_pattern = pattern;
}

accessionRule::~accessionRule() = default;

bool accessionRule::compile(std::string& errorText) {
  m_compiled = m_expression.compile(m_pattern, errorText);
  m_subExpressionCount = m_compiled ? m_expression.subExpressionCount() : 0;
  // Only the exact text selects a hand-matched rule; a pattern differing by one character goes to
  // the library. This is set even when compiling failed, so match tests m_compiled first.
  m_titleRule = m_pattern == kUpToFirstSpacePattern    ? TitleRule::kUpToFirstSpace
                : m_pattern == kAfterFirstSpacePattern ? TitleRule::kAfterFirstSpace
                                                       : TitleRule::kNone;
  return m_compiled;
}

MatchResult accessionRule::match(const char* line, std::string& group, std::string& errorText) {
  if (!m_compiled || m_titleRule == TitleRule::kNone) {
    const MatchResult result = m_expression.match(line, group, errorText);
    m_matched = result == MatchResult::kMatch;
    return result;
  }
  // As the expression reads them (no case, no newline rule, single bytes):
  // the leftmost match starts at the first '>', and "[^ ]*" runs from there
  // to the first space or the line's end; a later '>' cannot match where
  // the first one does not.
  group.clear();
  const char* mark = std::strchr(line, '>');
  // Searching from behind the mark ignores spaces before it: "a b>c d" finds the space after c.
  const char* space = mark != nullptr ? std::strchr(mark + 1, ' ') : nullptr;
  if (m_titleRule == TitleRule::kUpToFirstSpace) {
    m_matched = mark != nullptr;
    // ">P12345 Some protein" gives "P12345". Without a space the group runs to the line's end, and
    // a lone ">" still matches, with an empty group.
    if (m_matched) group.assign(mark + 1, space != nullptr ? space : mark + 1 + std::strlen(mark + 1));
  } else {
    // Here the space is part of the pattern, so ">P12345" does not match, while ">P12345 " matches
    // with an empty group.
    m_matched = space != nullptr;
    if (m_matched) group.assign(space + 1);
  }
  return m_matched ? MatchResult::kMatch : MatchResult::kNoMatch;
}

void TAX_RULE::setFromConfig(const kx_parserule& rule) {
  const std::string text = rule.getNameString();
  std::snprintf(pattern, kPatternSize, "%s", text.c_str());
  // Dropped before parsing, because parseAccessionRules leaves the old compiled form in place when
  // it refuses a pattern.
  compiled.reset();
  if (pattern[0] != '\0') parseAccessionRules(this);
}

void TAX_RULE::clear() {
  pattern[0] = '\0';
  compiled.reset();
}

void parseAccessionRules(TAX_RULE* rule) {
  if (rule == nullptr) return;
  auto candidate = std::make_unique<accessionRule>(rule->pattern);
  std::string errorText;
  if (!candidate->compile(errorText)) {
    if (errorText.size() > kMaxLibraryErrorText) errorText.resize(kMaxLibraryErrorText);
    errorReporter().report(kCompileFailed, -1, __LINE__, __FILE__, rule->pattern, errorText);
    return;
  }
  if (candidate->subExpressionCount() != 1) {
    errorReporter().report(kNotOneSubExpression, -1, __LINE__, __FILE__,
                           candidate->subExpressionCount(), rule->pattern);
    return;
  }
  // Replaces and frees any rule attached before.
  rule->compiled = std::move(candidate);
}

char* extractByRule(const char* line, char* output, int size, const TAX_RULE* rule,
                    bool reportMismatch) {
  if (line == nullptr || output == nullptr || size < 1 || rule == nullptr) return nullptr;
  // Both literal patterns are tested before the compiled form, so they work even when it is null.
  if (std::strcmp(rule->pattern, kWholeLinePattern) == 0) {
    return copyCut(output, size, line, std::strlen(line));
  }
  if (std::strcmp(rule->pattern, kSpeciesPattern) == 0) {
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) return nullptr;
    // Text after the colon is kept as it stands: "C;Species x: man" gives " man", with its leading
    // space.
    return copyCut(output, size, colon + 1, std::strlen(colon + 1));
  }
  if (!rule->compiled) {
    errorReporter().report(kCompileFailed, -1, __LINE__, __FILE__, rule->pattern,
                           "See previous error in error log");
    return nullptr;
  }

  // From here on a null return leaves output empty; the earlier ones leave it untouched.
  output[0] = '\0';
  std::string group;
  std::string errorText;
  switch (rule->compiled->match(line, group, errorText)) {
    case MatchResult::kMatch:
      return copyCut(output, size, group.data(), group.size());
    case MatchResult::kNoMatch:
      if (reportMismatch) {
        const std::string shown(line, std::min(std::strlen(line), kMaxReportedLine));
        errorReporter().report(kNoMatch, -1, __LINE__, __FILE__, shown, rule->pattern);
      }
      return nullptr;
    case MatchResult::kFailed:
      break;
  }
  // A library failure goes to standard output, not to the error reporter.
  std::printf("regexe: %s\n", errorText.c_str());
  return nullptr;
}

}  // namespace tessolin
