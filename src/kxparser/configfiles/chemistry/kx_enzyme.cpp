/*
 * Holds an enzyme in two forms: property lines for writing out and rule tables for lookups. The
 * public setters and addCleavage change both, while the underscore methods change only the
 * members, so their caller must supply the lines itself. The rules sit in two vectors, one for
 * each terminus, and ruleAt joins them into the single numbering that the getters use.
 */
#include "kxparser/configfiles/chemistry/kx_enzyme.h"

#include <cstddef>

namespace tessolin {
namespace {

constexpr const char* kDelimiter = ":";
// Unindexed rule lines that addCleavage turns into the indexed form.
constexpr const char* kRuleLineNames[] = {"Cleavage", "Restrict", "Cterm", "Nterm"};

// Scans the codes upwards, so the order and repeats of the original text are lost: a rule made
// from "RKK" gives "KR".
std::string residuesWhere(const kx_enzyme::ResidueTable& table, unsigned char value) {
  std::string residues;
  for (std::size_t code = 0; code < table.size(); ++code) {
    if (table[code] == value) residues.push_back(static_cast<char>(code));
  }
  return residues;
}

}  // namespace

kx_enzyme::kx_enzyme() { setDefaultDelimiter(kDelimiter); }

void kx_enzyme::copyFrom(const kx_enzyme& other) {
  if (&other == this) return;
  *this = other;
}

void kx_enzyme::defaultValues() {
  clearProperties();
  setDefaultDelimiter(kDelimiter);
  m_nTermRules.clear();
  m_cTermRules.clear();
  m_title.clear();
  m_independent = false;
  // A reset enzyme must not keep the semi-specific cut of the one before.
  m_semiSpecific = false;
}

void kx_enzyme::setTitle(const std::string& title) {
  m_title = title;
  setValue("Title", title.c_str());
}

void kx_enzyme::setIndependent(bool independent) {
  m_independent = independent;
  setValue("Independent", independent ? "1" : "0");
}

void kx_enzyme::setSemiSpecific(bool semiSpecific) {
  m_semiSpecific = semiSpecific;
  setValue("SemiSpecific", semiSpecific ? "1" : "0");
}

int kx_enzyme::getNumberOfCleavageRules() const {
  return static_cast<int>(m_nTermRules.size() + m_cTermRules.size());
}

// With two N-terminal rules and one C-terminal rule, number 2 maps to entry 2 - 2 = 0 of the
// C-terminal vector. The pointer holds only until a rule is added or the rules are cleared.
const kx_enzyme::Rule* kx_enzyme::ruleAt(int rule) const {
  // Checked before the cast, which would turn a negative number into a huge index.
  if (rule < 0) return nullptr;
  const auto index = static_cast<std::size_t>(rule);
  if (index < m_nTermRules.size()) return &m_nTermRules[index];
  if (index - m_nTermRules.size() < m_cTermRules.size()) {
    return &m_cTermRules[index - m_nTermRules.size()];
  }
  return nullptr;
}

int kx_enzyme::getTerm(int rule) const {
  if (ruleAt(rule) == nullptr) return kNoTerm;
  return static_cast<std::size_t>(rule) < m_nTermRules.size() ? kNTerm : kCTerm;
}

std::string kx_enzyme::getCleave(int rule) const {
  const Rule* found = ruleAt(rule);
  return found ? residuesWhere(found->cleave, 1) : std::string();
}

std::string kx_enzyme::getRestrict(int rule) const {
  const Rule* found = ruleAt(rule);
  return found ? residuesWhere(found->allowedNeighbour, 0) : std::string();
}

const kx_enzyme::ResidueTable& kx_enzyme::cleaveTable(int rule) const {
  return ruleAt(rule)->cleave;
}

const kx_enzyme::ResidueTable& kx_enzyme::allowedNeighbourTable(int rule) const {
  return ruleAt(rule)->allowedNeighbour;
}

kx_enzyme::Rule kx_enzyme::makeRule(const std::string& cleave, const std::string& restrict) {
  Rule rule;
  // Nothing is cut and every neighbour is allowed until a letter changes its entry, so an empty
  // restrict blocks no cut.
  rule.cleave.fill(0);
  rule.allowedNeighbour.fill(1);
  // char may be signed, so the cast keeps codes above 127 from becoming negative indexes.
  for (char c : cleave) rule.cleave[static_cast<unsigned char>(c)] = 1;
  for (char c : restrict) rule.allowedNeighbour[static_cast<unsigned char>(c)] = 0;
  return rule;
}

void kx_enzyme::_addNTermRule(const std::string& cleave, const std::string& restrict) {
  m_nTermRules.push_back(makeRule(cleave, restrict));
}

void kx_enzyme::_addCTermRule(const std::string& cleave, const std::string& restrict) {
  m_cTermRules.push_back(makeRule(cleave, restrict));
}

void kx_enzyme::addCleavage(int term, const std::string& cleave, const std::string& restrict) {
  for (const char* name : kRuleLineNames) {
    const int index = findIndex(name);
    if (index >= 0) setNameAt(index, (std::string(name) + "[0]").c_str());
  }
  // Taken before the rule is added, so the first rule gets [0]. The suffix follows the order of
  // adding, not ruleAt's numbering: a C-terminal rule followed by an N-terminal one writes
  // Cterm[0] and Nterm[1], yet ruleAt(0) is the N-terminal one.
  const std::string suffix = "[" + std::to_string(getNumberOfCleavageRules()) + "]";
  addProperty(("Cleavage" + suffix).c_str(), cleave.c_str(), kDelimiter);
  addProperty(("Restrict" + suffix).c_str(), restrict.c_str(), kDelimiter);
  addProperty(((term == kNTerm ? "Nterm" : "Cterm") + suffix).c_str(), "", "");
  if (term == kNTerm) {
    _addNTermRule(cleave, restrict);
  } else {
    _addCTermRule(cleave, restrict);
  }
}

std::string kx_enzyme::toText() const {
  std::string text;
  for (int i = 0; i < propertyCount(); ++i) text += lineAt(i) + '\n';
  text += "*\n";
  return text;
}

}  // namespace tessolin
