/*
 * Wraps regcomp, regexec and regfree in a copyable class. m_compiled tells whether the regex_t
 * holds memory to free, and every path that replaces or ends the expression goes through
 * release(), which may be called repeatedly. The pattern text is kept beside it, because a copy is
 * made by compiling that text again.
 */
#include "platform/extended_regex.h"

#include <regex.h>

#include "platform/regex_error_text.h"

namespace korvex::platform {

struct ExtendedRegex::Impl {
  regex_t expression{};
};

ExtendedRegex::ExtendedRegex() : m_impl(std::make_unique<Impl>()) {}

ExtendedRegex::~ExtendedRegex() { release(); }

ExtendedRegex::ExtendedRegex(const ExtendedRegex& other) : ExtendedRegex() { *this = other; }

ExtendedRegex& ExtendedRegex::operator=(const ExtendedRegex& other) {
  // Without this check release() would clear m_compiled of this same object, and a self-assignment
  // would leave it uncompiled.
  if (this == &other) return *this;
  release();
  m_pattern = other.m_pattern;
  if (other.m_compiled) {
    // The same text compiled once already, so it compiles again.
    std::string ignored;
    compile(other.m_pattern, ignored);
  }
  return *this;
}

bool ExtendedRegex::compile(const std::string& pattern, std::string& errorText) {
  // regcomp overwrites the regex_t, so the old expression must be freed first. After a failure
  // m_compiled stays false, while m_pattern already holds the rejected text.
  release();
  m_pattern = pattern;
  const int code = regcomp(&m_impl->expression, pattern.c_str(), REG_EXTENDED);
  if (code != 0) {
    errorText = regexErrorText(code, &m_impl->expression);
    return false;
  }
  m_compiled = true;
  return true;
}

int ExtendedRegex::subExpressionCount() const {
  return m_compiled ? static_cast<int>(m_impl->expression.re_nsub) : 0;
}

void ExtendedRegex::release() {
  if (m_compiled) regfree(&m_impl->expression);
  m_compiled = false;
}

ExtendedRegex::MatchResult ExtendedRegex::findMatch(const char* text, int& start, int& end,
                                                    std::string& errorText) const {
  start = -1;
  end = -1;
  if (!m_compiled) return MatchResult::kFailed;
  regmatch_t match{};
  // Room for one regmatch_t asks for the whole match only, not the sub-expressions. "N[GS]" on
  // "AANGA" gives start 2 and end 4, the end being one past the last matched character.
  const int code = regexec(&m_impl->expression, text, 1, &match, 0);
  if (code == REG_NOMATCH) return MatchResult::kNoMatch;
  if (code != 0) {
    errorText = regexErrorText(code, &m_impl->expression);
    return MatchResult::kFailed;
  }
  start = static_cast<int>(match.rm_so);
  end = static_cast<int>(match.rm_eo);
  return MatchResult::kMatch;
}

}  // namespace korvex::platform
