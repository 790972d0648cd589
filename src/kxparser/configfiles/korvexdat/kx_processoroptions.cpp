/*
 * Resets the section's stored lines and both processor lists together, also on construction.
 */
#include "kxparser/configfiles/korvexdat/kx_processoroptions.h"

namespace tessolin {

kx_processoroptions::kx_processoroptions() { defaultValues(); }

void kx_processoroptions::defaultValues() {
  resetSection("=");
  m_processorSet.clear();
  m_databases.clear();
}

}  // namespace tessolin
