/*
 * Stores error reports in a map keyed by message number, with each method holding the mutex while
 * it touches the map.
 */
#include "nph_korvex/process/node_error_queue.h"

namespace korvex {

void NodeErrorQueue::add(int number, int job, int line, const std::string& sourceFile,
                         const std::string& text) {
  if (text.empty()) return;
  std::lock_guard lock(m_mutex);
  if (m_errors.size() >= kCapacity) return;
  // An existing entry stays unchanged. The braces follow the struct's field order, which differs
  // from this method's parameters.
  m_errors.try_emplace(number, QueuedNodeError{number, text, sourceFile, line, job});
}

std::vector<QueuedNodeError> NodeErrorQueue::inOrder() const {
  std::lock_guard lock(m_mutex);
  std::vector<QueuedNodeError> errors;
  errors.reserve(m_errors.size());
  for (const auto& [number, error] : m_errors) errors.push_back(error);
  return errors;
}

std::size_t NodeErrorQueue::size() const {
  std::lock_guard lock(m_mutex);
  return m_errors.size();
}

}  // namespace korvex
