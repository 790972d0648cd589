#include "kxparser/configfiles/korvexdat/kx_wwwoptions.h"

namespace tessolin {

kx_wwwoptions::kx_wwwoptions() { defaultValues(); }

void kx_wwwoptions::addEntry(const kx_wwwentry& entry) {
  m_entries.push_back(entry);
  setValue(entry.getKey().c_str(), entry.getValueText().c_str(), false);
}

void kx_wwwoptions::defaultValues() {
  resetSection("\t");
  m_entries.clear();
}

}  // namespace tessolin
