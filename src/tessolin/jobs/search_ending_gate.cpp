#include "tessolin/jobs/search_ending_gate.h"

#include "platform/regular_file.h"

namespace tessolin {

std::shared_lock<std::shared_mutex> SearchEndingGate::enter() {
  return std::shared_lock<std::shared_mutex>(m_gate);
}

std::unique_lock<std::shared_mutex> SearchEndingGate::close() {
  return std::unique_lock<std::shared_mutex>(m_gate);
}

std::FILE* openSearchFile(const std::string& path, const char* mode) {
  const auto making = searchEndingGate().enter();
  return korvex::platform::openFileStream(path.c_str(), mode);
}

SearchEndingGate& searchEndingGate() {
  // Never destroyed: a termination signal may close it while the main
  // thread runs the static destructors of a search that has finished.
  static SearchEndingGate* const gate = new SearchEndingGate;
  return *gate;
}

}  // namespace tessolin
