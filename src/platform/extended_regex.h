// A compiled POSIX extended regular expression, matched case-sensitively.
// Sequence constraints of queries are written in this dialect over
// upper-case residue letters. A copy compiles the pattern afresh, because a
// compiled expression of the system library cannot be shared or duplicated.
#pragma once

#include <memory>
#include <string>

namespace korvex::platform {

class ExtendedRegex {
 public:
  ExtendedRegex();
  ~ExtendedRegex();
  ExtendedRegex(const ExtendedRegex& other);
  ExtendedRegex& operator=(const ExtendedRegex& other);

  // Compiles pattern, replacing any earlier expression. On failure returns
  // false and errorText holds the library's description (at most 127
  // characters).
  bool compile(const std::string& pattern, std::string& errorText);
  bool compiled() const { return m_compiled; }
  const std::string& pattern() const { return m_pattern; }
  // Number of parenthesised sub-expressions of the compiled expression.
  int subExpressionCount() const;
  void release();

  enum class MatchResult { kMatch, kNoMatch, kFailed };
  // Runs the expression over text. On a match, start and end receive the
  // offsets of the whole match; otherwise both are -1 (and on kFailed,
  // errorText holds the library's description).
  MatchResult findMatch(const char* text, int& start, int& end, std::string& errorText) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::string m_pattern;
  bool m_compiled = false;
};

}  // namespace korvex::platform
