// The modifications and substitutions of one peptide match as the search
// scored them, slot by slot (0 the N-terminus, 1 .. L the residues, L + 1
// the C-terminus), resolved from the results file alone:
// - the fixed modifications (FixedMod<i>, FixedModResidues<i>), named only:
//   the masses section's residue and terminal masses carry them;
// - a code the masses section names (delta<c>=delta,title), a monolink
//   less the neutral loss of its linker form (_monolink), and less the
//   neutral loss its _primary_nl digit chose (the masses section's
//   NeutralLoss lists), which every fragment ion holding the slot lost;
// - a code of the query's own variable modifications (its section's
//   IT_MODS names, numbered after the search-wide variable modifications,
//   as the engine numbers a query's own set), defined by the file's unimod
//   section;
// - 'X', an error-tolerant match's modification less its chosen loss (its
//   _et_mods line);
// - an error-tolerant match's substitutions (its _subst line);
// - the labels of the quantitation component the match was found in (its
//   _comp line: the component's modifications in the quantitation
//   section, defined by the unimod section), on every site they fit.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessolin {
class kx_korvexresfile;
class kx_resfileparams;
}  // namespace tessolin

namespace korvex::pages {

struct RankedMatch;
struct LinkedPeptide;

struct SlotModification {
  int slot = 0;
  std::string name;  // "Oxidation (M)", "L->W" for a substitution
  // What the slot weighs in the fragment ions that hold it, beyond the
  // masses section's residue or terminal group mass (0 where the file does
  // not define it): the modification's delta less neutralLoss.
  double delta = 0;
  bool substitution = false;
  // The neutral loss the search scored the slot's fragment ions with.
  double neutralLoss = 0;
};

// What the results file's configuration copies define: the monoisotopic
// or average deltas (as the search's mass type) of the modifications of its
// unimod and unimod_xl sections, by title, with their specificities'
// neutral losses, and the modifications (mod_file names) of each
// component of its quantitation method.
class ModificationDefinitions {
 public:
  ModificationDefinitions() = default;
  ModificationDefinitions(tessolin::kx_korvexresfile& file, bool averageMasses);
  // The delta of a mod_file name ("Oxidation (M)": the title before its
  // last " (").
  std::optional<double> delta(const std::string& modFileName) const;
  // The neutral losses of a mod_file name's specificity ("Phospho (S)",
  // "Xlink:DSS (Protein N-term)"), in the file's order, which is the
  // search's numbering (a crosslinker's linker forms). A name of several
  // residues ("Phospho (ST)") has the list of its last specificity that
  // has one, as the search merges them.
  const std::vector<double>& neutralLosses(const std::string& modFileName) const;
  const std::vector<std::string>& componentModifications(const std::string& component) const;
  // Every component's modifications, each name once, in file order.
  std::vector<std::string> methodModifications() const;

 private:
  std::map<std::string, double> m_deltas;
  // By the mod_file name of each specificity, in file order.
  std::vector<std::pair<std::string, std::vector<double>>> m_losses;
  std::vector<std::pair<std::string, std::vector<std::string>>> m_components;
};

std::vector<SlotModification> slotModifications(const tessolin::kx_resfileparams& params,
                                                const ModificationDefinitions& definitions,
                                                const RankedMatch& ranked);

// The neutral losses the search scored a linked peptide's fragment ions
// with, summed: what an ion of its partner that holds the link site lacks
// of this peptide's mass, as the search weighs it.
double linkedNeutralLosses(const tessolin::kx_resfileparams& params,
                           const ModificationDefinitions& definitions,
                           const LinkedPeptide& peptide);

// One peptide of a linked pair, slot by slot: its modifications as a plain
// match's (the link site's code is the crosslinker's number, no masses
// code) and, at its link site, partnerDelta (the linker and the other
// peptide).
std::vector<double> linkedSlotDeltas(const tessolin::kx_resfileparams& params,
                                     const ModificationDefinitions& definitions,
                                     const LinkedPeptide& peptide, double partnerDelta);

// Per slot (length + 2 of them) the sum of the deltas.
std::vector<double> slotDeltas(const std::vector<SlotModification>& modifications,
                               std::size_t length);

}  // namespace korvex::pages
