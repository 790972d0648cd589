/*
 * Keeps each database as an object and, through the base section, as a line for writing back.
 * appendDatabase adds through addEntry, which extends both lists, and replaceDatabase uses one
 * index for both, so entries and stored values have to stay in the same order.
 */
#include "kxparser/configfiles/korvexdat/kx_databases.h"

#include "kxparser/common/kx_textcase.h"

namespace tessolin {

kx_databases::kx_databases() { defaultValues(); }

kx_databases::kx_databases(const kx_databases& other) : kx_configsection(other) { *this = other; }

// Entries are cloned, so the two objects share none, and pointers obtained earlier from the
// target's getDatabase become invalid. Without the self-check, clear() would destroy the very
// entries to be copied.
kx_databases& kx_databases::operator=(const kx_databases& other) {
  if (&other == this) return *this;
  kx_configsection::operator=(other);
  m_entries.clear();
  for (const auto& entry : other.m_entries) {
    m_entries.push_back(std::make_unique<kx_databaseentry>(*entry));
  }
  m_trailingComment = other.m_trailingComment;
  return *this;
}

void kx_databases::addEntry(const kx_databaseentry& entry, const char* lineRest) {
  const std::string name = entry.getName();
  for (const auto& existing : m_entries) {
    if (textcase::equalsIgnoreCase(existing->getName(), name)) return;
  }
  m_entries.push_back(std::make_unique<kx_databaseentry>(entry));
  setValue(name.c_str(), lineRest, false);
}

bool kx_databases::appendDatabase(const kx_databaseentry& entry) {
  // addEntry returns nothing, so a refused duplicate shows only as an unchanged count.
  const int before = getNumberOfDatabases();
  addEntry(entry, entry.buildLineRest().c_str());
  return getNumberOfDatabases() > before;
}

bool kx_databases::replaceDatabase(int index, const kx_databaseentry& entry) {
  if (index < 0 || index >= getNumberOfDatabases()) return false;
  *m_entries[index] = entry;
  setValueAt(index, entry.buildLineRest().c_str());
  return true;
}

// Letter case counts here but not in addEntry: with "Abc" stored, "abc" is not found and yet
// cannot be added.
int kx_databases::findDatabase(const char* name, bool includeInactive) const {
  if (name == nullptr || *name == '\0') return -1;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    const kx_databaseentry& entry = *m_entries[i];
    if (!includeInactive && !entry.isActiveFlag()) continue;
    if (entry.getName() == name) return static_cast<int>(i);
  }
  return -1;
}

void kx_databases::defaultValues() {
  resetSection("\t");
  m_entries.clear();
  m_trailingComment.clear();
}

}  // namespace tessolin
