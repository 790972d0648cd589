#include "nph_korvex/output/query_sections_behind.h"

#include <system_error>
#include <utility>

namespace korvex {

QuerySectionsBehind::~QuerySectionsBehind() {
  if (m_thread.joinable()) m_thread.join();
}

bool QuerySectionsBehind::start(COutfile& outfile, CountedFile& queries,
                                std::unique_ptr<QuerySectionSource>& source,
                                const QueryOutputSettings& settings, Beside beside) {
  wait();
  m_source = std::move(source);
  QueryOutputSettings behind = settings;
  // One thread beside the search's own: the concurrent path's five would
  // take processors from the chunk being searched.
  if (beside == Beside::kNextSearch && behind.path == QueryOutputPath::kAuto) {
    behind.path = QueryOutputPath::kSequential;
  }
  try {
    m_thread = std::thread([this, &outfile, &queries, behind] {
      try {
        writeChunkQuerySections(outfile, queries, *m_source, behind);
      } catch (...) {
        m_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    source = std::move(m_source);
    return false;
  }
  return true;
}

void QuerySectionsBehind::wait() {
  if (m_thread.joinable()) m_thread.join();
  m_source.reset();
  if (m_failure != nullptr) std::rethrow_exception(std::exchange(m_failure, nullptr));
}

}  // namespace korvex
