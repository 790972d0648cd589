#include "kxparser/configfiles/korvexdat/kx_parseoptions.h"

namespace tessolin {

kx_parseoptions::kx_parseoptions() { defaultValues(); }

void kx_parseoptions::defaultValues() {
  resetSection("\t");
  for (kx_parserule& rule : m_rules) rule.clear();
}

}  // namespace tessolin
