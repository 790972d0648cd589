// The LibraryOptions section of korvex.dat: the spectral-library options. So far it keeps the
// section's stored lines and whether the section was met; the typed values
// and their reader come with the section's own work.
#pragma once

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_libraryoptions : public kx_configsection {
 public:
  kx_libraryoptions() { defaultValues(); }

  // Back to the state after construction.
  void defaultValues() { resetSection("\t"); }
};

}  // namespace tessolin
