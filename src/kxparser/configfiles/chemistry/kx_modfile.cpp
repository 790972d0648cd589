/*
 * Turns Unimod modifications into search-engine entries, one per specificity taken from a work
 * list. The list object converts each modification into a temporary vector, moves the entries of
 * the requested kinds into its own and sorts the whole at the end.
 */
#include "kxparser/configfiles/chemistry/kx_modfile.h"

#include <memory>

#include "kxparser/configfiles/chemistry/kx_masses.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"

namespace tessolin {

void convertUnimodModification(kx_modvector& output, const kx_umod_modification& modification,
                               const kx_umod_configfile& unimod) {
  output.clear();
  kx_umod_modification::WorkList work = modification.listSpecificities();
  // Made once per call and shared by its entries, which avoids filling a table from Unimod for
  // each site.
  const auto masses = std::make_shared<const kx_masses>(unimod, true);
  while (!work.empty()) {
    const kx_umod_specificity* specificity = work.front();
    // Removed before the suffix is made, so that the list passed on holds only the specificities
    // still waiting.
    work.pop_front();
    const auto suffix = kx_umod_modification::makeModFileSuffix(work, *specificity);
    auto entry = std::make_unique<kx_modification>();
    entry->setMasses(masses);
    entry->fillFromSpecificity(modification, *specificity, suffix);
    output.appendOwned(std::move(entry));
  }
  output.sortByTitle();
}

void kx_modfile::defaultValues() {
  clear();
  m_modifications.clear();
  if (m_fileName.empty()) m_fileName = kDefaultFileName;
}

void kx_modfile::setFromUnimod(const kx_umod_configfile& unimod, int kinds) {
  defaultValues();
  kx_modvector converted;
  for (int i = 0; i < unimod.getNumberOfModifications(); ++i) {
    const kx_umod_modification* modification = unimod.getModification(i);
    if (modification == nullptr) continue;
    convertUnimodModification(converted, *modification, unimod);
    for (int e = 0; e < converted.getNumberOfModifications(); ++e) {
      std::unique_ptr<kx_modification> entry = converted.takeModification(e);
      int bit = kOrdinaryEntries;
      // Substitution is tested first, so an entry that is also hidden counts only as a
      // substitution.
      if (entry->isSubstitution()) {
        bit = kSubstitutionEntries;
      } else if (entry->isHidden()) {
        bit = kHiddenEntries;
      }
      // With kinds 5 (1 + 4), ordinary and substitution entries stay; a hidden one is destroyed
      // with its unique_ptr.
      if ((kinds & bit) != 0) m_modifications.appendOwned(std::move(entry));
    }
  }
  // Each conversion sorted only its own entries, so the combined list needs its own sort.
  m_modifications.sortByTitle();
}

}  // namespace tessolin
