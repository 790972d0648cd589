/*
 * Settles a race between finishing and stopping: one mutex guards the state, and the first path to
 * leave kOpen fixes the end that the other then reads back.
 */
#include "nph_korvex/process/search_end.h"

#include <chrono>
#include <thread>

namespace korvex {

bool SearchEnd::finish(const std::function<void()>& markFinished) {
  return finishAfter({}, markFinished) == SearchEndKind::kFinished;
}

SearchEndKind SearchEnd::finishAfter(const std::function<bool()>& settle,
                                     const std::function<void()>& markFinished) {
  // The lock is held through both callbacks and is not recursive, so neither may call a member of
  // this object on its own thread.
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (m_kind == SearchEndKind::kStopped) return m_kind;
  if (m_kind == SearchEndKind::kOpen && settle && !settle()) return m_kind;
  m_kind = SearchEndKind::kFinished;
  if (markFinished) markFinished();
  return m_kind;
}

SearchEndKind SearchEnd::stop(int messageNumber) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // A later stop changes nothing, so the first message number stays.
  if (m_kind == SearchEndKind::kOpen) {
    m_kind = SearchEndKind::kStopped;
    m_stopMessage = messageNumber;
  }
  return m_kind;
}

SearchEndKind SearchEnd::decided() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_kind;
}

int SearchEnd::stopMessage() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopMessage;
}

void parkUntilProcessEnds() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace korvex
