#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/params/mass_component.h"

namespace korvex {

FragmentMasses fragmentMassesOf(const CMassComponent& component, int massType) {
  const auto element = [&](int e) { return component.elementMassFixed[e][massType]; };
  FragmentMasses m;
  m.hydrogen = element(CMassComponent::kH);
  m.carbon = element(CMassComponent::kC);
  m.nitrogen = element(CMassComponent::kN);
  m.oxygen = element(CMassComponent::kO);
  m.carbonMonoxide = element(CMassComponent::kCO);
  m.ammonia = element(CMassComponent::kNH3);
  m.water = element(CMassComponent::kH2O);
  m.electron = element(CMassComponent::kElectron);
  for (std::size_t c = 0; c < m.residueMasses.size(); ++c) {
    m.residueMasses[c] = component.residueMassFixed[massType][c];
  }
  return m;
}

}  // namespace korvex
