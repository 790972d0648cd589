// An owning list of modification entries; an entry may be null.
#pragma once

#include <memory>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_modification.h"

namespace tessolin {

class kx_modvector {
 public:
  kx_modvector() = default;
  kx_modvector(const kx_modvector&) = delete;
  kx_modvector& operator=(const kx_modvector&) = delete;
  ~kx_modvector() { clear(); }

  // Appends a copy of entry, or a null entry for null.
  void appendModification(const kx_modification* entry);
  // Takes over entry (which may be null).
  void appendOwned(std::unique_ptr<kx_modification> entry) {
    m_entries.push_back(std::move(entry));
  }
  // Null for an index out of range.
  kx_modification* getModificationByNumber(int index) const;
  // Hands the entry at index over to the caller and leaves null in its
  // place; null for an index out of range.
  std::unique_ptr<kx_modification> takeModification(int index);
  int getNumberOfModifications() const { return static_cast<int>(m_entries.size()); }
  void clear() { m_entries.clear(); }
  // Ascending by title ignoring case; null entries last.
  void sortByTitle();

 private:
  std::vector<std::unique_ptr<kx_modification>> m_entries;
};

}  // namespace tessolin
