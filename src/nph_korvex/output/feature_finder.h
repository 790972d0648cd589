// CFeatureFinder: the engine's peptide feature finder. It gives the shared
// feature computation (tessolin::CFeatureFinderBase) the match's fragments,
// built from the matched-ion records the search kept for the match, the
// match's protein accessions and its score difference to the next distinct
// score, and fills the modifiable-site tables from the search's variable
// modifications.
//
// Values the finder chooses itself (docs/formats/percolator-input.md):
// isoSysDM is the isotope-corrected |dM| (no systematic offset is known
// while lines are written chunk by chunk), isoSysDMppm and isoSysDMz that
// value per Mr in ppm and per charge, and 12C whether no isotope error was
// removed.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_fragment.h"
#include "nph_korvex/output/peptide_records.h"
#include "tessolin/percolator/peptide_features.h"

namespace korvex {

class CModification;

class CFeatureFinder final : public tessolin::CFeatureFinderBase {
 public:
  // variableMods: the placeable variable modifications of the search's main
  // component (null entries skipped).
  CFeatureFinder(const tessolin::PercolatorFeatureList& list,
                 const tessolin::kx_fragmentationrules& rules, double fragmentToleranceValue,
                 const std::string& fragmentToleranceUnitName,
                 std::span<const CModification* const> variableMods, int job);

  double getLgDScore() const override { return lgDScore; }
  double getIsoSysDM() const override;
  double getIsoSysDMppm() const override;
  double getIsoSysDMz() const override;
  bool is12C() const override;
  std::string getProteins() const override;
  void reset() override;
  bool getFragments(int rule, int charge, tessolin::kx_fragmentvector& fragments,
                    tessolin::kx_errs& errors) override;
  bool prepareFragments() override;

  std::vector<std::string> proteins;
  double lgDScore = 0.0;
  // The match's records (not owned; null: none).
  const std::vector<MatchedIonRecord>* matchedIons = nullptr;
  int massDecimals = 0;

 private:
  void addModifiableSites(const CModification& mod);

  using SeriesFragments = std::array<std::vector<tessolin::kx_fragment>, kSeriesRecords>;
  SeriesFragments m_fragmentsCharge1;
  SeriesFragments m_fragmentsCharge2;
};

}  // namespace korvex
