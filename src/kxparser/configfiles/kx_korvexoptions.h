// The Options section of korvex.dat: the general options of the engine. So far it keeps the
// section's stored lines and whether the section was met; the typed values
// and their reader come with the section's own work.
#pragma once

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_korvexoptions : public kx_configsection {
 public:
  kx_korvexoptions() { defaultValues(); }

  // Back to the state after construction.
  void defaultValues() { resetSection(" "); }
};

}  // namespace tessolin
