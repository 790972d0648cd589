// One parse rule: a POSIX basic regular expression with exactly one
// parenthesised sub-expression ("\(...\)"), matched case-insensitively, that
// picks the accession or the description out of a FASTA title line or a
// spectral-library title. The rule keeps its text as written in the
// configuration file, whether it is in use, and its compiled form, which is
// present only after a compile that found exactly one sub-expression.
// Failures are warnings in the caller's error list; a rule that failed to
// compile stays usable and simply matches nothing.
#pragma once

#include <memory>
#include <string>

namespace korvex::platform {
class BasicRegex;
}

namespace tessolin {

class kx_errs;

class kx_parserule {
 public:
  kx_parserule();
  ~kx_parserule();
  // A copy holds a compiled form only when the original does and the pattern
  // compiles again; the recompilation is silent.
  kx_parserule(const kx_parserule& other);
  kx_parserule& operator=(const kx_parserule& other);

  // The compiled form is left alone: call compile afterwards.
  void setPattern(const char* text);
  void setEnabled(bool enabled);
  bool isActiveFlag() const { return m_enabled; }
  std::string getNameString() const { return m_pattern; }
  bool isCompiled() const;

  // Compiles the pattern; reports 0x603 when it does not compile and 0x604
  // when it has another number of sub-expressions than one. errors may be null.
  void compile(kx_errs* errors);
  // The text matched by sub-expression 1, or an empty text. A rule with
  // nothing compiled reports 0x603 ("Was not compiled"); no match reports
  // 0x627 only when reportNoMatch is set.
  std::string match(const char* text, kx_errs* errors, bool reportNoMatch) const;

  // Empty pattern, nothing compiled, not enabled.
  void clear();
  void destroy() { clear(); }

 private:
  // Compiles into a fresh expression; keeps it only with one sub-expression.
  void compileInto(kx_errs* errors);

  bool m_enabled = false;
  std::string m_pattern;
  std::unique_ptr<korvex::platform::BasicRegex> m_compiled;
};

}  // namespace tessolin
