// A compiled POSIX basic regular expression (grouping written "\(" "\)"),
// matched case-insensitively. Parse rules of the configuration files are
// written in this dialect, so the system's own regcomp/regexec serve them.
#pragma once

#include <memory>
#include <string>

namespace korvex::platform {

class BasicRegex {
 public:
  BasicRegex();
  ~BasicRegex();
  BasicRegex(const BasicRegex&) = delete;
  BasicRegex& operator=(const BasicRegex&) = delete;

  // Compiles pattern, replacing any earlier expression. On failure returns
  // false and errorText holds the library's description.
  bool compile(const std::string& pattern, std::string& errorText);
  bool compiled() const { return m_compiled; }
  // Number of parenthesised sub-expressions of the compiled expression.
  int subExpressionCount() const;
  void release();

  enum class MatchResult { kMatch, kNoMatch, kFailed };
  // Runs the expression over text. On a match, group receives the text of
  // sub-expression 1 (empty when it took no part); on kFailed, errorText
  // holds the library's description.
  MatchResult match(const char* text, std::string& group, std::string& errorText) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  bool m_compiled = false;
};

}  // namespace korvex::platform
