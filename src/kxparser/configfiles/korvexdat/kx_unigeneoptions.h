// The UniGene section of korvex.dat. Its lines are stored and written back
// as they stand; nothing in them is interpreted.
#pragma once

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_unigeneoptions : public kx_configsection {
 public:
  kx_unigeneoptions() { resetSection(" "); }

  // Back to the state after construction.
  virtual void defaultValues() { resetSection(" "); }
};

}  // namespace tessolin
