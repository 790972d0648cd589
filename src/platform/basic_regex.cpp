/*
 * Wraps one regcomp expression whose lifetime m_compiled tracks: regfree runs only after a
 * successful compile, and release may be repeated. Compiling frees the earlier expression first,
 * so a bad pattern leaves the object without one.
 */
#include "platform/basic_regex.h"

#include <regex.h>

#include "platform/regex_error_text.h"

namespace korvex::platform {

struct BasicRegex::Impl {
  regex_t expression{};
};

BasicRegex::BasicRegex() : m_impl(std::make_unique<Impl>()) {}

BasicRegex::~BasicRegex() { release(); }

bool BasicRegex::compile(const std::string& pattern, std::string& errorText) {
  release();
  const int code = regcomp(&m_impl->expression, pattern.c_str(), REG_ICASE);
  if (code != 0) {
    errorText = regexErrorText(code, &m_impl->expression);
    return false;
  }
  m_compiled = true;
  return true;
}

int BasicRegex::subExpressionCount() const {
  return m_compiled ? static_cast<int>(m_impl->expression.re_nsub) : 0;
}

void BasicRegex::release() {
  if (m_compiled) regfree(&m_impl->expression);
  m_compiled = false;
}

BasicRegex::MatchResult BasicRegex::match(const char* text, std::string& group,
                                          std::string& errorText) const {
  group.clear();
  if (!m_compiled) return MatchResult::kFailed;
  // Slot 0 is the whole match and slot 1 the first sub-expression.
  regmatch_t matches[10];
  const int code = regexec(&m_impl->expression, text, 10, matches, 0);
  if (code == REG_NOMATCH) return MatchResult::kNoMatch;
  if (code != 0) {
    errorText = regexErrorText(code, &m_impl->expression);
    return MatchResult::kFailed;
  }
  // An offset of -1 marks a sub-expression that took no part. For "a\(b\)" on "xAB" the offsets
  // are 2 and 3, giving "B".
  if (matches[1].rm_so >= 0 && matches[1].rm_eo >= matches[1].rm_so) {
    group.assign(text + matches[1].rm_so, text + matches[1].rm_eo);
  }
  return MatchResult::kMatch;
}

}  // namespace korvex::platform
