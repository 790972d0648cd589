/*
 * Stores modification entries behind owning pointers and orders them by title, with null allowed
 * as an entry throughout.
 */
#include "kxparser/configfiles/chemistry/kx_modvector.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tessolin {
namespace {

bool titleLess(const std::unique_ptr<kx_modification>& left,
               const std::unique_ptr<kx_modification>& right) {
  // Two nulls compare as equal and a null never comes before an entry, which keeps the strict weak
  // ordering that the sort requires.
  if (left == nullptr || right == nullptr) return left != nullptr && right == nullptr;
  const std::string& a = left->getTitle();
  const std::string& b = right->getTitle();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, hence the cast for characters above
    // 127.
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

void kx_modvector::appendModification(const kx_modification* entry) {
  m_entries.push_back(entry != nullptr ? std::make_unique<kx_modification>(*entry) : nullptr);
}

kx_modification* kx_modvector::getModificationByNumber(int index) const {
  if (index < 0 || index >= getNumberOfModifications()) return nullptr;
  return m_entries[static_cast<std::size_t>(index)].get();
}

std::unique_ptr<kx_modification> kx_modvector::takeModification(int index) {
  if (index < 0 || index >= getNumberOfModifications()) return nullptr;
  // The slot stays in the list as null, so the count and the other indexes do not shift.
  return std::move(m_entries[static_cast<std::size_t>(index)]);
}

void kx_modvector::sortByTitle() {
  // The stable sort keeps titles that differ only in case, such as "acetyl" and "Acetyl", in their
  // earlier order.
  std::stable_sort(m_entries.begin(), m_entries.end(), titleLess);
}

}  // namespace tessolin
