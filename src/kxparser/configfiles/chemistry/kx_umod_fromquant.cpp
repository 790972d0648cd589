// The Unimod classes built from a quantitation method's own definitions, and
// the isotope substitutions of a quantitation component. Every mass comes
// from the Unimod configuration's elements; a symbol the configuration lacks
// makes the builder answer false with that symbol instead of counting the
// element as massless, so that the caller can name it.

#include <string>

#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_elemref.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"
#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_composition.h"
#include "kxparser/configfiles/quantitation/kx_quant_element.h"
#include "kxparser/configfiles/quantitation/kx_quant_localdef.h"
#include "kxparser/configfiles/quantitation/kx_quant_neutralloss.h"
#include "kxparser/configfiles/quantitation/kx_quant_pepneutralloss.h"
#include "kxparser/configfiles/quantitation/kx_quant_specificity.h"
#include "kxparser/configfiles/quantitation/kx_quant_unmodified.h"

namespace tessolin {

namespace {

// Element masses by symbol from the configuration (title compared ignoring
// case), optionally through a component's substitutions. The first symbol
// that cannot be found is kept; the sums are then not to be used.
class ElementMasses {
 public:
  // Keeps a reference and a pointer, not copies, so both arguments must outlive this object.
  ElementMasses(const kx_umod_configfile& unimod, const kx_quant_component* component)
      : m_unimod(unimod), m_component(component) {}

  // The returned function captures this object and records failures in it. Keep the object alive
  // while the function is in use, and ask succeeded() only after the sum has run.
  kx_umod_masslookup lookup() {
    return [this](const std::string& symbol, double& mono, double& avge) {
      // Substitution comes before the search, so a missing symbol is reported as the replacement,
      // not as the symbol in the formula.
      const std::string used = substituted(symbol);
      const kx_umod_element* element = m_unimod.getElementByName(used.c_str());
      if (element == nullptr) {
        // The flag, not an empty m_missing, tells whether a symbol has been recorded; later misses
        // leave the first one in place.
        if (!m_failed) m_missing = used;
        m_failed = true;
        // On false sumElementMasses skips the element and goes on, so the sum ends normally but
        // incomplete. Only succeeded() reveals that.
        return false;
      }
      mono = element->getMonoMass();
      avge = element->getAvgeMass();
      return true;
    };
  }

  // True when every symbol was found; otherwise hands out the first missing.
  bool succeeded(std::string* missingSymbol) const {
    // The caller's string is written only on failure, and null is accepted when the symbol is of
    // no interest.
    if (m_failed && missingSymbol != nullptr) *missingSymbol = m_missing;
    return !m_failed;
  }

 private:
  // The comparison with the old symbol is exact, including case, and the first matching rule wins.
  // Rules do not chain: with A to B and B to C, the symbol A becomes B.
  std::string substituted(const std::string& symbol) const {
    if (m_component == nullptr) return symbol;
    for (int i = 0; i < m_component->getNumberOfIsotopes(); ++i) {
      const kx_quant_isotope* isotope = m_component->getIsotopeByNumber(i);
      if (isotope != nullptr && isotope->getOld() == symbol) return isotope->getNew();
    }
    return symbol;
  }

  const kx_umod_configfile& m_unimod;
  // Null means that symbols are looked up as they stand.
  const kx_quant_component* m_component;
  bool m_failed = false;
  std::string m_missing;
};

}  // namespace

kx_umod_elemref::kx_umod_elemref(const kx_quant_element& element) : kx_xml_IValidatable() {
  if (element.hasSymbol()) setSymbol(element.getSymbol());
  // Unset, the quantitation number still means its default of one atom.
  m_number = element.getNumber();
  // Assigned directly because setNumber would mark the number as given even when the quantitation
  // element has none.
  m_numberSet = element.hasNumber();
}

bool kx_umod_composition::setFromQuantComposition(const kx_quant_composition& composition,
                                                  const kx_umod_configfile& unimod,
                                                  std::string* missingSymbol) {
  // Clears earlier elements first; otherwise the new ones would be appended to them and counted in
  // the masses.
  defaultValues();
  for (int i = 0; i < composition.getNumberOfElements(); ++i) {
    if (const kx_quant_element* element = composition.getElement(i)) {
      appendElement(kx_umod_elemref(*element));
    }
  }
  ElementMasses masses(unimod, nullptr);
  double mono = 0;
  double avge = 0;
  sumElementMasses(m_elements, masses.lookup(), mono, avge);
  // The masses are stored even when a symbol was missing. After a false result they are partial
  // sums and the object should not be used.
  setMonoMass(mono);
  setAvgeMass(avge);
  return masses.succeeded(missingSymbol);
}

bool kx_umod_composition::applyIsotopeSubstitutions(const kx_umod_configfile& unimod,
                                                    const kx_quant_component& component,
                                                    std::string* missingSymbol) {
  // Without substitutions the stored masses stay as they are and are not recomputed from the
  // elements.
  if (component.getNumberOfIsotopes() == 0) return true;
  ElementMasses masses(unimod, &component);
  double mono = 0;
  double avge = 0;
  // Sums go into locals so that a missing element leaves the old masses in place. If C is replaced
  // by an isotope of mass 13.00335, six atoms change from 6 x 12 = 72 to 78.0201.
  sumElementMasses(m_elements, masses.lookup(), mono, avge);
  if (!masses.succeeded(missingSymbol)) return false;
  // Only the two masses change. The element list keeps its original symbols, so applying another
  // component later starts from the original formula and does not stack on this one.
  m_monoMass = mono;
  m_avgeMass = avge;
  return true;
}

bool kx_umod_neutralloss::setFromQuantNeutralLoss(const kx_quant_neutralloss& loss,
                                                  const kx_umod_configfile& unimod,
                                                  std::string* missingSymbol) {
  *this = kx_umod_neutralloss();
  const bool found = setFromQuantComposition(loss, unimod, missingSymbol);
  // Set after the composition step, which begins by restoring defaults. A loss without a flag
  // keeps the default of the fresh object.
  if (loss.hasFlag()) setFlag(loss.getFlag());
  return found;
}

bool kx_umod_neutralloss::setFromQuantPepNeutralLoss(const kx_quant_pepneutralloss& loss,
                                                     const kx_umod_configfile& unimod,
                                                     std::string* missingSymbol) {
  *this = kx_umod_neutralloss();
  const bool found = setFromQuantComposition(loss, unimod, missingSymbol);
  // The required attribute of a peptide neutral loss is stored in the same flag that an ordinary
  // loss takes from its own flag attribute.
  if (loss.hasRequired()) setFlag(loss.isRequired());
  return found;
}

bool kx_umod_specificity::setFromQuantSpecificity(const kx_quant_specificity& specificity,
                                                  const kx_umod_configfile& unimod,
                                                  std::string* missingSymbol) {
  defaultValues();
  // One object serves both loops. Each builder starts by resetting it, so elements and flag of one
  // loss do not carry over to the next.
  kx_umod_neutralloss loss;
  for (int i = 0; i < specificity.getNumberOfNeutralLosses(); ++i) {
    const kx_quant_neutralloss* quant = specificity.getNeutralLoss(i);
    if (quant == nullptr) continue;
    // Stops at the first loss with an unknown element. The losses appended before it remain and
    // site and position are not yet set, so the caller must discard this object.
    if (!loss.setFromQuantNeutralLoss(*quant, unimod, missingSymbol)) return false;
    appendNeutralLoss(loss);
  }
  for (int i = 0; i < specificity.getNumberOfPepNeutralLosses(); ++i) {
    const kx_quant_pepneutralloss* quant = specificity.getPepNeutralLoss(i);
    if (quant == nullptr) continue;
    if (!loss.setFromQuantPepNeutralLoss(*quant, unimod, missingSymbol)) return false;
    appendPepNeutralLoss(loss);
  }
  if (specificity.hasSite()) setSite(specificity.getSite());
  if (specificity.hasPosition()) setPosition(specificity.getPosition());
  // All specificities built here share group 0. makeModFileSuffix therefore joins the residues of
  // a local definition into one name: S and T at "Anywhere" give "(ST)".
  setSpecGroup(0);
  return true;
}

bool kx_umod_modification::setFromQuantLocalDefinition(const kx_quant_localdef& definition,
                                                       const kx_umod_configfile& unimod,
                                                       std::string* missingSymbol) {
  defaultValues();
  kx_umod_specificity specificity;
  for (int i = 0; i < definition.getNumberOfSpecificities(); ++i) {
    const kx_quant_specificity* quant = definition.getSpecificity(i);
    if (quant == nullptr) continue;
    // The outcome is passed straight up, with missingSymbol already filled in by the inner
    // builder. This object is then left half built, still without its title.
    if (!specificity.setFromQuantSpecificity(*quant, unimod, missingSymbol)) return false;
    appendSpecificity(specificity);
  }
  kx_umod_composition composition;
  // Without a delta in the definition m_delta stays null, as defaultValues left it.
  if (const kx_quant_composition* delta = definition.getDelta()) {
    if (!composition.setFromQuantComposition(*delta, unimod, missingSymbol)) return false;
    // setDelta copies, so the same local composition can be refilled for the ignored ones below.
    setDelta(&composition);
  }
  for (int i = 0; i < definition.getNumberOfIgnored(); ++i) {
    const kx_quant_composition* ignored = definition.getIgnored(i);
    if (ignored == nullptr) continue;
    if (!composition.setFromQuantComposition(*ignored, unimod, missingSymbol)) return false;
    m_ignores.push_back(std::make_unique<kx_umod_composition>(composition));
  }
  setTitle(definition.getTitle());
  // The full name is set by hand together with its flag, just as setTitle does for the title.
  m_fullName = definition.getTitle();
  m_fullNameSet = true;
  return true;
}

void kx_umod_modification::setFromQuantUnmodified(const kx_quant_unmodified& unmodified) {
  defaultValues();
  kx_umod_specificity specificity;
  if (unmodified.hasSite()) specificity.setSite(unmodified.getSite());
  if (unmodified.hasPosition()) specificity.setPosition(unmodified.getPosition());
  appendSpecificity(specificity);
  kx_umod_composition delta;
  // Zero is assigned explicitly so that the masses count as given, not merely as defaults.
  delta.setAvgeMass(0);
  delta.setMonoMass(0);
  setDelta(&delta);
  setTitle("unmodified");
  m_fullName = "unmodified";
  m_fullNameSet = true;
}

bool kx_umod_modification::applyIsotopeSubstitutions(const kx_umod_configfile& unimod,
                                                     const kx_quant_component& component,
                                                     std::string* missingSymbol) {
  if (component.getNumberOfIsotopes() == 0) return true;
  // Worked on a copy so that a missing element leaves this one untouched.
  kx_umod_modification copy(*this);
  ElementMasses masses(unimod, &component);
  // Runs through every formula before the outcome is tested, since the lookup only records a miss
  // and does not stop the walk.
  copy.recalculateMasses(masses.lookup());
  if (!masses.succeeded(missingSymbol)) return false;
  copyFrom(copy);
  return true;
}

}  // namespace tessolin
