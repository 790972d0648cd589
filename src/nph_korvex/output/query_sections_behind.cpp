#include "nph_korvex/output/query_sections_behind.h"

#include <memory>
#include <system_error>
#include <utility>

namespace korvex {

QuerySectionsBehind::~QuerySectionsBehind() { end(); }

void QuerySectionsBehind::end() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
  }
  m_changed.notify_all();
  m_thread.join();
  // The loop leaves only once every write is done: the next thread starts
  // with nothing in hand.
  m_ending = false;
}

bool QuerySectionsBehind::start(COutfile& outfile, CountedFile& queries,
                                std::unique_ptr<QuerySectionSource>& source,
                                const QueryOutputSettings& settings, Beside beside) {
  if (!startThread()) return false;
  std::shared_ptr<QuerySectionSource> owned = std::move(source);
  return start(outfile, queries, [owned] { return owned; }, settings, beside);
}

bool QuerySectionsBehind::start(COutfile& outfile, CountedFile& queries, SourceMaker makeSource,
                                const QueryOutputSettings& settings, Beside beside) {
  QueryOutputSettings behind = settings;
  // One thread beside the search's own: the concurrent path's five would
  // take processors from the chunk being searched.
  if (beside == Beside::kSearch && behind.path == QueryOutputPath::kAuto) {
    behind.path = QueryOutputPath::kSequential;
  }
  // Beside the rest of the last chunk's output the search's threads wait:
  // the sections are formatted on them rather than on threads of their own.
  if (beside == Beside::kChunkOutput && behind.path == QueryOutputPath::kAuto &&
      concurrentQueryOutputChosen(behind)) {
    behind.path = QueryOutputPath::kShares;
  }
  return add([&outfile, &queries, makeSource = std::move(makeSource), behind] {
    const std::shared_ptr<QuerySectionSource> source = makeSource();
    writeChunkQuerySections(outfile, queries, *source, behind);
  });
}

bool QuerySectionsBehind::startThread() {
  if (m_thread.joinable()) return true;
  try {
    m_thread = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool QuerySectionsBehind::add(std::function<void()> write) {
  if (!startThread()) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writes.push_back(std::move(write));
  }
  m_changed.notify_all();
  return true;
}

void QuerySectionsBehind::wait() {
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_writes.empty(); });
    failure = std::exchange(m_failure, nullptr);
  }
  if (failure != nullptr) std::rethrow_exception(failure);
}

void QuerySectionsBehind::loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_changed.wait(lock, [this] { return !m_writes.empty() || m_ending; });
    if (m_writes.empty()) return;
    std::function<void()> write = std::move(m_writes.front());
    lock.unlock();
    std::exception_ptr failure;
    try {
      write();
    } catch (...) {
      failure = std::current_exception();
    }
    // What the write held goes before its end is told.
    write = nullptr;
    lock.lock();
    if (failure != nullptr && m_failure == nullptr) m_failure = failure;
    m_writes.pop_front();
    m_changed.notify_all();
  }
}

}  // namespace korvex
