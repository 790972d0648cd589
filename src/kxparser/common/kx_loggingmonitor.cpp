/*
 * Passes recorded messages to the attached observers after filtering them by source and severity.
 * broadcast compares the message's bits with the mask that maskForLocked finds for the source, and
 * only then walks the observers by id. The observer table, the last id and the masks share one
 * mutex, which the public operations on them take first.
 */
#include "kxparser/common/kx_loggingmonitor.h"

namespace tessolin {

kx_loggingmonitor& kx_loggingmonitor::instance() {
  static kx_loggingmonitor* const monitor = new kx_loggingmonitor();
  return *monitor;
}

kx_loggingmonitor::kx_loggingmonitor() { m_levelMasks[kDefaultSource] = kDefaultMask; }

kx_loggingmonitor::~kx_loggingmonitor() = default;

int kx_loggingmonitor::attachObserver(kx_loggingobserver* observer) {
  kx_parsermutexGuard guard(m_mutex);
  for (const auto& [id, registered] : m_observers) {
    // Refused, since an observer under two ids would get each message twice.
    if (registered == observer) return -1;
  }
  ++m_lastId;
  m_observers[m_lastId] = observer;
  return m_lastId;
}

bool kx_loggingmonitor::detachObserver(int id) {
  kx_parsermutexGuard guard(m_mutex);
  return m_observers.erase(id) > 0;
}

kx_loggingobserver* kx_loggingmonitor::observerById(int id) {
  kx_parsermutexGuard guard(m_mutex);
  const auto found = m_observers.find(id);
  return found == m_observers.end() ? nullptr : found->second;
}

int kx_loggingmonitor::observerCount() {
  kx_parsermutexGuard guard(m_mutex);
  return static_cast<int>(m_observers.size());
}

void kx_loggingmonitor::broadcast(int mask, int source, int number, const std::string& text,
                                  const char* file, int line, int reserved) {
  kx_parsermutexGuard guard(m_mutex);
  if ((mask & maskForLocked(source)) == 0) return;
  // Each id is looked up afresh and lastId re-read every round, so observers
  // may attach or detach (the mutex is re-entrant) from inside logMessage.
  for (int id = 1; id <= m_lastId; ++id) {
    // An observer attached from inside logMessage gets a higher id, so the same round still
    // reaches it.
    const auto found = m_observers.find(id);
    if (found == m_observers.end() || found->second == nullptr) continue;
    found->second->logMessage(mask, source, number, text, file, line, reserved);
  }
}

int kx_loggingmonitor::levelMaskFor(int source) {
  kx_parsermutexGuard guard(m_mutex);
  return maskForLocked(source);
}

void kx_loggingmonitor::setLevelMask(int mask, int source) {
  kx_parsermutexGuard guard(m_mutex);
  // Sources without an entry follow the default, so after the clear they all use the new mask
  // until given their own again.
  if (source == kDefaultSource) m_levelMasks.clear();
  m_levelMasks[source] = mask;
}

// The caller must hold m_mutex. With the default at 3 and an entry of 1 for source 7, source 7
// gives 1 and source 8 gives 3.
int kx_loggingmonitor::maskForLocked(int source) const {
  auto found = m_levelMasks.find(source);
  if (found != m_levelMasks.end()) return found->second;
  if (source == kDefaultSource) return kDefaultMask;
  found = m_levelMasks.find(kDefaultSource);
  return found != m_levelMasks.end() ? found->second : kDefaultMask;
}

}  // namespace tessolin
