/*
 * Keeps the typed entries and the section's stored lines in step: adding or replacing an entry
 * changes the list, then passes its key and value text to setValue.
 */
#include "kxparser/configfiles/korvexdat/kx_wwwoptions.h"

namespace tessolin {

kx_wwwoptions::kx_wwwoptions() { defaultValues(); }

void kx_wwwoptions::addEntry(const kx_wwwentry& entry) {
  m_entries.push_back(entry);
  setValue(entry.getKey().c_str(), entry.getValueText().c_str(), false);
}

bool kx_wwwoptions::replaceEntry(int index, const kx_wwwentry& entry) {
  // Tested before anything changes, so a refused index leaves list and line alone.
  if (index < 0 || index >= getNumberOfEntries()) return false;
  m_entries[index] = entry;
  setValue(entry.getKey().c_str(), entry.getValueText().c_str(), false);
  return true;
}

void kx_wwwoptions::defaultValues() {
  resetSection("\t");
  m_entries.clear();
}

}  // namespace tessolin
