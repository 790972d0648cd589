#include "nph_korvex/driver/work_ahead.h"

#include <system_error>
#include <utility>

namespace korvex {

void WorkAhead::start(std::function<void()> body) {
  const std::lock_guard lock(m_mutex);
  if (m_started) return;
  m_started = true;
  try {
    m_thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    // Done where its result is first needed.
  }
}

void WorkAhead::wait() {
  const std::lock_guard lock(m_mutex);
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
    return;
  }
  m_thread.join();
}

}  // namespace korvex
