// One enzyme of the enzymes file: its title, its cleavage rules and its two
// flags. The enzyme keeps the lines it was written with (name, delimiter,
// value, default delimiter ":") so that it can be written out again exactly,
// and holds each rule as two 256-entry tables indexed by the unsigned code of
// a residue letter, so that testing a residue is one lookup. No case folding:
// 'K' and 'k' are different residues.
//
// Rules are numbered across both termini: the N-terminal rules first, in the
// order they were added, then the C-terminal rules.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "kxparser/common/kx_customproperty.h"

namespace tessolin {

class kx_enzyme : public kx_customproperty {
 public:
  // One entry per character code.
  using ResidueTable = std::array<unsigned char, 256>;

  // Values of getTerm.
  static constexpr int kNoTerm = 0;
  static constexpr int kNTerm = 1;
  static constexpr int kCTerm = 2;

  kx_enzyme();

  // Copying onto itself does nothing.
  void copyFrom(const kx_enzyme& other);
  // No lines, rules, title or flags.
  void defaultValues();

  const std::string& getTitle() const { return m_title; }
  // Also sets the line "Title".
  void setTitle(const std::string& title);
  bool isIndependent() const { return m_independent; }
  // Also sets the line "Independent" to "1" or "0".
  void setIndependent(bool independent);
  bool isSemiSpecific() const { return m_semiSpecific; }
  // Also sets the line "SemiSpecific" to "1" or "0".
  void setSemiSpecific(bool semiSpecific);

  int getNumberOfCleavageRules() const;
  // kNTerm or kCTerm; kNoTerm for a number outside the rules.
  int getTerm(int rule) const;
  // The residues whose cut the rule allows, in ascending character code;
  // empty for a number outside the rules.
  std::string getCleave(int rule) const;
  // The residues that prevent the cut from the other side, in ascending
  // character code; empty for a number outside the rules.
  std::string getRestrict(int rule) const;
  // The rule's tables; rule must be one of the rules.
  const ResidueTable& cleaveTable(int rule) const;
  const ResidueTable& allowedNeighbourTable(int rule) const;

  // Adds a rule to an enzyme built in memory, together with its lines in
  // the indexed form (Cleavage[n], Restrict[n], Nterm[n] or Cterm[n]); an
  // unindexed rule line already held is renamed to index 0 first. term
  // kNTerm makes it N-terminal, any other value C-terminal.
  void addCleavage(int term, const std::string& cleave, const std::string& restrict);

  // Set the members as a reader does, leaving the lines as they were read.
  void _setTitle(const std::string& title) { m_title = title; }
  void _setFlags(bool independent, bool semiSpecific) {
    m_independent = independent;
    m_semiSpecific = semiSpecific;
  }

  // Add the tables of one rule and leave the lines alone.
  void _addNTermRule(const std::string& cleave, const std::string& restrict);
  void _addCTermRule(const std::string& cleave, const std::string& restrict);

  // The enzyme as it is written out: each line as name, delimiter and value,
  // then a line "*"; every line ends with LF.
  std::string toText() const;

 private:
  struct Rule {
    ResidueTable cleave;
    ResidueTable allowedNeighbour;
  };
  static Rule makeRule(const std::string& cleave, const std::string& restrict);
  const Rule* ruleAt(int rule) const;

  std::string m_title;
  bool m_semiSpecific = false;
  bool m_independent = false;
  std::vector<Rule> m_nTermRules;
  std::vector<Rule> m_cTermRules;
};

}  // namespace tessolin
