// The WWW section of korvex.dat: the web address entries of the databases in
// file order. Adding an entry also stores its line in normalised form, so that
// the section is written back with the entry as the program understood it.
#pragma once

#include <vector>

#include "kxparser/configfiles/korvexdat/kx_wwwentry.h"
#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_wwwoptions : public kx_configsection {
 public:
  kx_wwwoptions();

  void addEntry(const kx_wwwentry& entry);
  int getNumberOfEntries() const { return static_cast<int>(m_entries.size()); }
  // index in 0 .. getNumberOfEntries() - 1.
  const kx_wwwentry* getEntry(int index) const { return &m_entries[index]; }
  // Installer side. Entry index takes a copy of entry and its line, under
  // the entry's key, its normalised value. False for an index out of range.
  bool replaceEntry(int index, const kx_wwwentry& entry);

  void defaultValues();

 private:
  std::vector<kx_wwwentry> m_entries;
};

}  // namespace tessolin
