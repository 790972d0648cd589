// The modifications of a Unimod configuration, in order. A search names a
// few of the some fifteen hundred a snapshot holds, so a list read from a
// snapshot whose bytes stay alive (umod_snapshot::Reader::keeper) keeps each
// modification as the bytes of its snapshot form, checked whole at the read,
// and builds it on first access, applying then, in order, the finishers
// added for the modifications not built (the specificity visibility's own
// values). Whoever walks the whole list builds every modification and sees
// what an eager read gives.
//
// Building on access is safe from several threads at once (a search's
// library threads look modifications up); changing the list is not, like
// the rest of the configuration.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_modification.h"

namespace tessolin {

namespace umod_snapshot {
class Reader;
class Writer;
}  // namespace umod_snapshot

class kx_umod_modification_list {
 public:
  // Brings a modification from what the snapshot holds to what the
  // configuration shows.
  using Finisher = void (*)(kx_umod_modification&);

  kx_umod_modification_list() = default;
  kx_umod_modification_list(const kx_umod_modification_list& other) { copyFrom(other); }
  kx_umod_modification_list& operator=(const kx_umod_modification_list& other) {
    if (this != &other) copyFrom(other);
    return *this;
  }

  int size() const { return static_cast<int>(m_slots.size()); }
  bool empty() const { return m_slots.empty(); }
  // Built on first access. The caller keeps 0 <= index < size().
  kx_umod_modification* at(int index) const;
  // The title without building the modification.
  std::string_view titleAt(int index) const;
  bool isBuilt(int index) const {
    return m_slots[static_cast<std::size_t>(index)].built.load(std::memory_order_acquire) != nullptr;
  }
  // How many are built: for tests and measurements.
  int builtCount() const;

  void append(std::unique_ptr<kx_umod_modification> modification);
  void clear();
  // Exchanges the two lists whole, their snapshot bytes with them; neither
  // may be building meanwhile.
  void swap(kx_umod_modification_list& other) noexcept;
  // Keeps, in order, the modifications whose position keep accepts.
  template <typename Keep>
  void keepIf(Keep keep) {
    std::vector<Slot> kept;
    kept.reserve(m_slots.size());
    for (int i = 0; i < size(); ++i) {
      if (keep(i)) kept.push_back(std::move(m_slots[static_cast<std::size_t>(i)]));
    }
    m_slots = std::move(kept);
  }
  // Applies finish to every modification: now to those built, on building
  // to the others.
  void finishEach(Finisher finish);
  // Applies finish to the modifications not built yet, on building.
  void finishUnbuilt(Finisher finish) { m_finishers.push_back(finish); }

  // The snapshot form of a list of modifications: the count and each
  // modification's own form.
  void saveSnapshot(umod_snapshot::Writer& writer) const;
  // Replaces the list by reader's; builds every modification unless the
  // reader has a keeper. After a failure the list is to be discarded.
  void loadSnapshot(umod_snapshot::Reader& reader);

 private:
  struct Slot {
    Slot() = default;
    explicit Slot(std::unique_ptr<kx_umod_modification> modification)
        : built(modification.release()) {}
    // Moves happen only while the list changes, on one thread.
    Slot(Slot&& other) noexcept
        : built(other.built.exchange(nullptr)), bytes(other.bytes), title(other.title) {}
    Slot& operator=(Slot&& other) noexcept {
      delete built.exchange(other.built.exchange(nullptr));
      bytes = other.bytes;
      title = other.title;
      return *this;
    }
    ~Slot() { delete built.load(); }

    mutable std::atomic<kx_umod_modification*> built{nullptr};
    // While not built: the snapshot form, and the title within it.
    std::string_view bytes;
    std::string_view title;
  };

  void copyFrom(const kx_umod_modification_list& other);
  kx_umod_modification* build(const Slot& slot) const;

  std::vector<Slot> m_slots;
  std::vector<Finisher> m_finishers;
  // Keeps the bytes of the modifications not built yet.
  std::shared_ptr<const void> m_keeper;
  mutable std::mutex m_building;
};

}  // namespace tessolin
