/*
 * Keeps the one selection and the one index factory of the process, each built at its first use.
 */
#include "tessolin/seqdb/taxonomy_selection.h"

#include "tessolin/seqdb/taxonomy_index.h"

#include <utility>

namespace tessolin {

namespace {
TaxonomyIndexFactory& factorySlot() {
  static TaxonomyIndexFactory factory = makeTaxonomyIndex;
  return factory;
}
}  // namespace

TaxonomySelection& processTaxonomySelection() {
  static TaxonomySelection selection;
  return selection;
}

void setTaxonomyIndexFactory(TaxonomyIndexFactory factory) { factorySlot() = std::move(factory); }

// The reference is to the slot itself, so it follows later replacements.
const TaxonomyIndexFactory& taxonomyIndexFactory() { return factorySlot(); }

}  // namespace tessolin
