/*
 * Builds match tables from a seeded generator and writes them as tab-separated feature text. The
 * same settings give the same table, so tests can compare runs and rely on line positions: a
 * spectrum's target, its decoy, then further targets.
 */
#include "tools/percolator/synthetic_psms.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace korvex::test {

percolator::PsmTable syntheticTable(const SyntheticSettings& settings) {
  percolator::PsmTable table;
  table.featureNames = {"first", "second", "noise"};
  std::mt19937 random(settings.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int s = 1; s <= settings.spectra; ++s) {
    for (int rank = 1; rank <= 2 + settings.extraTargetRanks; ++rank) {
      const bool decoy = rank == 2;
      // The uniform draw happens for the first target alone; a further draw here would shift the
      // random sequence and change the values after it.
      const bool correct = rank == 1 && uniform(random) < settings.correctShare;
      const double shift = correct ? settings.shift : 0;
      percolator::Psm psm;
      // The loop counts 1, 2, 3 become ranks 1, 1, 2, so target and decoy share rank and id.
      psm.rank = decoy ? 1 : std::max(rank - 1, 1);
      psm.id = "query:" + std::to_string(s) + ";rank:" + std::to_string(psm.rank);
      psm.decoy = decoy;
      psm.spectrum = s;
      psm.features = {normal(random) + shift, normal(random) + shift, normal(random)};
      psm.peptide = decoy ? "X.KEDIT.X" : "X.PEPTIDE.X";
      const char* protein = decoy ? "REV_" : !correct && settings.markFalseTargets ? "NULL_" : "P";
      psm.proteins = {protein + std::to_string(s)};
      table.psms.push_back(psm);
    }
  }
  return table;
}

std::string featureFileText(const percolator::PsmTable& table) {
  std::ostringstream out;
  out << "id\tlabel\tscannr";
  for (const std::string& name : table.featureNames) out << '\t' << name;
  out << "\tpeptide\tproteins\n";
  for (const percolator::Psm& psm : table.psms) {
    out << psm.id << '\t' << (psm.decoy ? "-1" : "1") << '\t' << psm.spectrum;
    for (const double value : psm.features) out << '\t' << value;
    out << '\t' << psm.peptide;
    // Proteins come last because a match may have several, which add columns beyond the header.
    for (const std::string& protein : psm.proteins) out << '\t' << protein;
    out << '\n';
  }
  return out.str();
}

}  // namespace korvex::test
