// The modifications and substitutions of one peptide match as the search
// scored them, slot by slot (0 the N-terminus, 1 .. L the residues, L + 1
// the C-terminus), resolved from the results file alone:
// - the fixed modifications (FixedMod<i>, FixedModResidues<i>), named only:
//   the masses section's residue and terminal masses carry them;
// - a code the masses section names (delta<c>=delta,title);
// - a code of the query's own variable modifications (its section's
//   IT_MODS names, numbered after the form's variable modifications, as
//   the engine numbers a query's own set), defined by the file's unimod
//   section;
// - 'X', an error-tolerant match's modification (its _et_mods line);
// - an error-tolerant match's substitutions (its _subst line).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessolin {
class kx_korvexresfile;
class kx_resfileparams;
}  // namespace tessolin

namespace korvex::pages {

struct RankedMatch;

struct SlotModification {
  int slot = 0;
  std::string name;  // "Oxidation (M)", "L->W" for a substitution
  // What the slot weighs beyond the masses section's residue or terminal
  // group mass (0 where the file does not define it).
  double delta = 0;
  bool substitution = false;
};

// The monoisotopic or average deltas (as the search's mass type) of the
// modifications the results file's unimod section defines, by title.
class ModificationDefinitions {
 public:
  ModificationDefinitions() = default;
  ModificationDefinitions(tessolin::kx_korvexresfile& file, bool averageMasses);
  void define(const std::string& title, double delta) { m_deltas[title] = delta; }
  // The delta of a mod_file name ("Oxidation (M)": the title before its
  // last " (").
  std::optional<double> delta(const std::string& modFileName) const;

 private:
  std::map<std::string, double> m_deltas;
};

std::vector<SlotModification> slotModifications(const tessolin::kx_resfileparams& params,
                                                const ModificationDefinitions& definitions,
                                                const RankedMatch& ranked);

// Per slot (length + 2 of them) the sum of the deltas.
std::vector<double> slotDeltas(const std::vector<SlotModification>& modifications,
                               std::size_t length);

}  // namespace korvex::pages
