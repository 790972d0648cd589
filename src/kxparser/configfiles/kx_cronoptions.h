// The Cron section of korvex.dat: the scheduled jobs. So far it keeps the
// section's stored lines and whether the section was met; the typed values
// and their reader come with the section's own work.
#pragma once

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_cronoptions : public kx_configsection {
 public:
  kx_cronoptions() { defaultValues(); }

  // Back to the state after construction.
  void defaultValues() { resetSection(" "); }
};

}  // namespace tessolin
