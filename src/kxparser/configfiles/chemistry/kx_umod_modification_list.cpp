/*
 * Holds modifications in slots that are either built objects or views of snapshot bytes, and turns
 * the second kind into the first on demand. loadSnapshot fills the slots; at passes an unbuilt one
 * to build, which decodes it, runs the stored finishers and publishes the pointer. Concurrent
 * lookups meet only at that atomic pointer and the build mutex.
 */
#include "kxparser/configfiles/chemistry/kx_umod_modification_list.h"

#include "kxparser/configfiles/chemistry/kx_umod_snapshot_io.h"

namespace tessolin {

kx_umod_modification* kx_umod_modification_list::at(int index) const {
  const Slot& slot = m_slots[static_cast<std::size_t>(index)];
  kx_umod_modification* built = slot.built.load(std::memory_order_acquire);
  return built != nullptr ? built : build(slot);
}

kx_umod_modification* kx_umod_modification_list::build(const Slot& slot) const {
  const std::lock_guard<std::mutex> lock(m_building);
  // Looks again under the lock: two threads can both find null in at, and the second must return
  // the first one's object instead of replacing it.
  kx_umod_modification* built = slot.built.load(std::memory_order_acquire);
  if (built != nullptr) return built;
  auto modification = std::make_unique<kx_umod_modification>();
  umod_snapshot::Reader reader(slot.bytes);
  modification->loadSnapshot(reader);
  // The read checked these bytes whole with the same field list, so this
  // cannot fail while they are unchanged; should they change all the same,
  // the modification keeps at least its title.
  if (!reader.ok() || !reader.atEnd()) {
    modification = std::make_unique<kx_umod_modification>();
    modification->setTitle(std::string(slot.title));
  }
  // Finishers run before the release store, so a thread that loads the pointer without the lock
  // gets a finished modification.
  for (const Finisher finish : m_finishers) finish(*modification);
  built = modification.release();
  slot.built.store(built, std::memory_order_release);
  return built;
}

std::string_view kx_umod_modification_list::titleAt(int index) const {
  const Slot& slot = m_slots[static_cast<std::size_t>(index)];
  const kx_umod_modification* built = slot.built.load(std::memory_order_acquire);
  return built != nullptr ? std::string_view(built->getTitle()) : slot.title;
}

int kx_umod_modification_list::builtCount() const {
  int count = 0;
  for (const Slot& slot : m_slots) count += slot.built.load() != nullptr ? 1 : 0;
  return count;
}

void kx_umod_modification_list::append(std::unique_ptr<kx_umod_modification> modification) {
  m_slots.emplace_back(std::move(modification));
}

void kx_umod_modification_list::clear() {
  m_slots.clear();
  m_finishers.clear();
  m_keeper.reset();
}

void kx_umod_modification_list::swap(kx_umod_modification_list& other) noexcept {
  m_slots.swap(other.m_slots);
  m_finishers.swap(other.m_finishers);
  m_keeper.swap(other.m_keeper);
}

void kx_umod_modification_list::finishEach(Finisher finish) {
  for (Slot& slot : m_slots) {
    // With finisher A stored and B passed here, a built modification gets B now, while an unbuilt
    // one runs A and then B when it is built.
    if (kx_umod_modification* built = slot.built.load()) finish(*built);
  }
  m_finishers.push_back(finish);
}

void kx_umod_modification_list::copyFrom(const kx_umod_modification_list& other) {
  std::vector<Slot> slots(other.m_slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const Slot& from = other.m_slots[i];
    if (const kx_umod_modification* built = from.built.load(std::memory_order_acquire)) {
      slots[i].built.store(new kx_umod_modification(*built));
    } else {
      // Only the views are copied, so the new list must also take the finishers and share the
      // keeper, or this slot could not be built later.
      slots[i].bytes = from.bytes;
      slots[i].title = from.title;
    }
  }
  m_slots = std::move(slots);
  m_finishers = other.m_finishers;
  m_keeper = other.m_keeper;
}

void kx_umod_modification_list::saveSnapshot(umod_snapshot::Writer& writer) const {
  writer(static_cast<std::uint32_t>(m_slots.size()));
  // Going through at builds what is unbuilt, so the finishers' changes are written too.
  for (int i = 0; i < size(); ++i) at(i)->saveSnapshot(writer);
}

void kx_umod_modification_list::loadSnapshot(umod_snapshot::Reader& reader) {
  clear();
  const std::uint32_t count = reader.count(1);
  m_slots.reserve(count);
  if (reader.keeper() == nullptr) {
    for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
      auto modification = std::make_unique<kx_umod_modification>();
      modification->loadSnapshot(reader);
      append(std::move(modification));
    }
    return;
  }
  m_keeper = reader.keeper();
  for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
    Slot& slot = m_slots.emplace_back();
    const char* start = reader.position();
    kx_umod_modification::skipSnapshot(reader, &slot.title);
    // The slice is what skipSnapshot passed over: from offset 40 to 100 it is 60 bytes, exactly
    // what build later reads to its end.
    slot.bytes = std::string_view(start, static_cast<std::size_t>(reader.position() - start));
  }
}

}  // namespace tessolin
