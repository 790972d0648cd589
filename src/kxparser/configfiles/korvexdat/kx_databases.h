// The Databases section of korvex.dat: every searchable database in file
// order, active and inactive, with the comment lines after the last entry.
// Names are unique regardless of letter case; the first line of a name wins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"
#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

class kx_databases : public kx_configsection {
 public:
  kx_databases();
  kx_databases(const kx_databases& other);
  kx_databases& operator=(const kx_databases& other);

  // Appends a copy of entry and stores its line (name, lineRest) unless an
  // entry of the same name (any letter case) exists; then does nothing.
  void addEntry(const kx_databaseentry& entry, const char* lineRest);
  // Installer side. Appends a copy of entry with its line in canonical form
  // (kx_databaseentry::buildLineRest); false, and nothing added, when an
  // entry of that name exists in any letter case.
  bool appendDatabase(const kx_databaseentry& entry);
  // Installer side. Entry index takes entry's values and its line value
  // becomes the canonical line text; the line keeps its name and delimiter.
  // False for an index out of range.
  bool replaceDatabase(int index, const kx_databaseentry& entry);
  // Index of the first entry named exactly name (case counts); inactive
  // entries only with includeInactive. -1 for a null or empty name or none.
  int findDatabase(const char* name, bool includeInactive) const;
  int getNumberOfDatabases() const { return static_cast<int>(m_entries.size()); }
  // index in 0 .. getNumberOfDatabases() - 1.
  kx_databaseentry* getDatabase(int index) { return m_entries[index].get(); }
  const kx_databaseentry* getDatabase(int index) const { return m_entries[index].get(); }

  void setTrailingComment(const std::string& text) { m_trailingComment = text; }
  const std::string& getTrailingComment() const { return m_trailingComment; }

  void defaultValues();

 private:
  std::vector<std::unique_ptr<kx_databaseentry>> m_entries;
  std::string m_trailingComment;
};

}  // namespace tessolin
