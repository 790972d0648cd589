/*
 * Clears the inherited properties and sets four fixed relative paths, at construction and on each
 * call of defaultValues.
 */
#include "kxparser/configfiles/korvexdat/kx_filelocations.h"

namespace tessolin {

kx_filelocations::kx_filelocations() { defaultValues(); }

void kx_filelocations::defaultValues() {
  clearProperties();
  m_modFile = "../config/mod_file";
  m_enzymesFile = "../config/enzymes";
  m_frequenciesFile = "../config/freqs.dat";
  m_nodeListFile = "../config/nodelist.txt";
}

}  // namespace tessolin
