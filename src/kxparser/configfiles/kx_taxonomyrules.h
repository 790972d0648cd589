// The Taxonomy_<n> section of korvex.dat: one taxonomy recipe: how the taxon of a protein is found
// for the databases that name it. So far it keeps the section's stored lines and whether the
// section was met; the typed values and their reader come with the section's own work.
#pragma once

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_taxonomyrules : public kx_configsection {
 public:
  kx_taxonomyrules() { clear(); }

  // Back to the state after construction.
  void clear() { resetSection(" "); }
};

}  // namespace tessolin
