// Accession and description rules: a basic regular expression with exactly
// one sub-expression, whose match is taken out of a FASTA title line or a
// reference-file line (the accession, the description, a species text). The
// engine keeps each rule as a fixed record, TAX_RULE, of pattern text and
// compiled rule: parseAccessionRules compiles it once, extractByRule applies
// it to line after line.
//
// Two patterns are recognised without a regular expression: "\(.*\)" (the
// whole line) and "C;Species .*:\(.*\)" (everything after the first ':').
// The shipped configuration's two title rules, ">\([^ ]*\)" (up to the
// first space) and ">[^ ]* \(.*\)" (after it), are compiled as any rule
// but matched by hand, with the same result: the library's matcher takes
// some 100,000 instructions a title to place the sub-expression, which the
// results file pays for every protein it describes.
//
// Failures are engine messages with job -1: 127 a pattern that does not
// compile (and every later use of it), 128 a pattern with another number of
// sub-expressions than one, 129 a line the rule does not match (when the
// caller asks). A compiled rule is only read while matching, but holds the
// outcome of its last match: one thread uses a rule at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/basic_regex.h"

namespace tessolin {

class kx_parserule;

// A compiled accession or description rule, owned by its TAX_RULE.
class accessionRule {
 public:
  explicit accessionRule(const char* pattern);
  ~accessionRule();
  accessionRule(const accessionRule&) = delete;
  accessionRule& operator=(const accessionRule&) = delete;

  // Compiles the pattern, case-insensitively; errorText receives the
  // regular-expression library's description of a failure.
  bool compile(std::string& errorText);
  bool isCompiled() const { return m_compiled; }
  int subExpressionCount() const { return m_subExpressionCount; }
  const std::string& pattern() const { return m_pattern; }

  // Matches line; on a match group holds sub-expression 1 (empty when it
  // took no part). errorText describes a failure of the library.
  korvex::platform::BasicRegex::MatchResult match(const char* line, std::string& group,
                                                  std::string& errorText);
  // Whether the last match found the expression.
  bool matched() const { return m_matched; }

 private:
  // The shipped title rules, matched without the library.
  enum class TitleRule { kNone, kUpToFirstSpace, kAfterFirstSpace };

  bool m_compiled = false;
  bool m_matched = false;
  TitleRule m_titleRule = TitleRule::kNone;
  std::string m_pattern = "uninitexpr";
  int m_subExpressionCount = 0;
  korvex::platform::BasicRegex m_expression;
};

// One rule as the search code keeps it: the pattern text (at most 127
// characters) and its compiled form, null when the pattern is empty or did
// not compile.
struct TAX_RULE {
  static constexpr std::size_t kPatternSize = 128;

  char pattern[kPatternSize] = {};
  std::unique_ptr<accessionRule> compiled;

  // Copies the configured rule's pattern and compiles it when it is not
  // empty (messages 127 and 128 as parseAccessionRules says).
  void setFromConfig(const kx_parserule& rule);
  // Empty pattern, nothing compiled.
  void clear();
};

// Compiles rule->pattern and attaches the compiled rule when it has exactly
// one sub-expression; otherwise reports 127 or 128 and attaches nothing.
void parseAccessionRules(TAX_RULE* rule);

// Applies rule to line and writes the result into output (at most size - 1
// characters and a NUL). Returns output, or null when there is no result:
// no ':' for the species pattern, a rule without compiled form (message 127
// again), no match (message 129 with the first 199 characters of the line
// when reportMismatch is set), or a failure of the library.
char* extractByRule(const char* line, char* output, int size, const TAX_RULE* rule,
                    bool reportMismatch);

}  // namespace tessolin
