// The Cluster section of korvex.dat: the cluster set-up. So far it keeps the
// section's stored lines and whether the section was met; the typed values
// and their reader come with the section's own work.
#pragma once

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_clusterparams : public kx_configsection {
 public:
  kx_clusterparams() { defaultValues(); }

  // Back to the state after construction.
  void defaultValues() { resetSection(" "); }
};

}  // namespace tessolin
