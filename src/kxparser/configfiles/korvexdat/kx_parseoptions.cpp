/*
 * Keeps the rule slots and the section's stored lines in step: setting a rule updates both, and
 * the defaults reset both.
 */
#include "kxparser/configfiles/korvexdat/kx_parseoptions.h"

namespace tessolin {

kx_parseoptions::kx_parseoptions() { defaultValues(); }

std::string kx_parseoptions::ruleKey(int n) { return "RULE_" + std::to_string(n); }

void kx_parseoptions::setParseRule(int n, const kx_parserule& rule) {
  if (n < 0 || n >= kMaxRules) return;
  m_rules[n] = rule;
  const std::string key = ruleKey(n);
  if (rule.isActiveFlag()) {
    // For slot 5 and the pattern ^x the stored value is "^x", quotes included.
    setValue(key.c_str(), ('"' + rule.getNameString() + '"').c_str(), false);
  } else {
    removeByName(key.c_str());
  }
}

void kx_parseoptions::defaultValues() {
  resetSection("\t");
  for (kx_parserule& rule : m_rules) rule.clear();
}

}  // namespace tessolin
