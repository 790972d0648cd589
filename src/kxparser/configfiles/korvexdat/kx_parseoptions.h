// The PARSE section of korvex.dat: 256 numbered parse rules (slot n holds
// RULE_n) that take the accession, the description or a reference accession
// out of a FASTA title line. Database lines name them by number. A slot that
// the file does not define stays disabled with an empty pattern.
#pragma once

#include <array>
#include <string>

#include "kxparser/common/kx_parserule.h"
#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_parseoptions : public kx_configsection {
 public:
  static constexpr int kMaxRules = 256;

  kx_parseoptions();

  int getMaxRules() const { return kMaxRules; }
  // n in 0 .. kMaxRules - 1.
  kx_parserule* getParseRule(int n) { return &m_rules[n]; }
  const kx_parserule* getParseRule(int n) const { return &m_rules[n]; }

  // Installer side. Copies rule into slot n and records its line: a defined
  // rule as RULE_<n> with the pattern in double quotes, an undefined one by
  // removing RULE_<n>. n outside the slots does nothing.
  void setParseRule(int n, const kx_parserule& rule);
  // "RULE_" and n: the key of slot n's line.
  static std::string ruleKey(int n);

  void defaultValues();

 private:
  std::array<kx_parserule, kMaxRules> m_rules;
};

}  // namespace tessolin
