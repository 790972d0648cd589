#include "nph_korvex/input/generic_item_ranges.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tessolin/process/wake_signal.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {
namespace {

bool endsLine(char c) { return c == '\r' || c == '\n' || c == '\0'; }

bool stopsCutting(const GenericItemSpan& span) {
  return span.outcome == GenericItemSpan::Outcome::kTooLong ||
         span.outcome == GenericItemSpan::Outcome::kUnended;
}

}  // namespace

std::size_t genericBlockStartFrom(std::string_view text, std::size_t from) {
  static constexpr std::string_view kLineEnds("\r\n\0", 3);
  std::size_t at = from;
  if (at > 0 && at < text.size() && !endsLine(text[at - 1])) {
    at = text.find_first_of(kLineEnds, at);
  }
  while (at < text.size()) {
    if (endsLine(text[at])) {
      ++at;
      continue;
    }
    if (startsWithKeyword(text.substr(at), "BEGIN IONS")) return at;
    at = text.find_first_of(kLineEnds, at);
  }
  return text.size();
}

// One range of a round: where its scan began and was to stop, and what it
// found, its lines counted from 1 at begin.
struct GenericItemRanges::Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<GenericItemSpan> spans;
  std::size_t stop = 0;  // where the scan stood after its last span
  int lines = 0;         // the lines it passed

  void scan(std::string_view text) {
    GenericItemScanner scanner(text, begin, 1);
    spans.clear();
    GenericItemSpan span;
    while (scanner.next(span, end)) {
      spans.push_back(span);
      if (stopsCutting(span)) break;
    }
    stop = scanner.position();
    lines = scanner.lineNumber();
  }
};

// Helper threads that take the tasks of one round at a time; the caller of
// finish takes what is left and waits for the rest. A task's exception is
// thrown again by finish, on the caller's thread.
class GenericItemRanges::Crew {
 public:
  explicit Crew(int helpers) {
    for (int i = 0; i < helpers; ++i) {
      try {
        m_threads.push_back(tessolin::startWorker([this] { work(); }));
      } catch (const std::system_error&) {
        break;  // fewer helpers: the others and the caller take their tasks
      }
    }
  }

  ~Crew() {
    m_closing = true;
    m_roundSignal.wakeAll();
    for (const std::unique_ptr<tessolin::LentWorker>& thread : m_threads) thread->join();
  }

  // Only after finish. A helper woken by the round before may still be on
  // its way in: the round is laid out only once no helper is inside one,
  // and none can enter while it is.
  void start(int count, std::function<void(int)> task) {
    {
      std::lock_guard<std::mutex> lock(m_roundMutex);
      m_progressSignal.waitUntil([this] { return m_inRound == 0; });
      m_task = std::move(task);
      m_count = count;
      m_next = 0;
      m_done = 0;
      ++m_round;
    }
    m_roundSignal.wakeAll();
  }

  void finish() {
    takeTasks();
    m_progressSignal.waitUntil([this] { return m_done == m_count && m_inRound == 0; });
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
  }

 private:
  void takeTasks() {
    for (int task = m_next++; task < m_count; task = m_next++) {
      try {
        m_task(task);
      } catch (...) {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        if (!m_failure) m_failure = std::current_exception();
      }
      ++m_done;
      m_progressSignal.wakeAll();
    }
  }

  void work() {
    std::uint64_t seen = 0;
    while (true) {
      m_roundSignal.waitUntil([&] { return m_closing || m_round != seen; });
      if (m_closing) return;
      {
        std::lock_guard<std::mutex> lock(m_roundMutex);
        ++m_inRound;
        seen = m_round;
      }
      takeTasks();
      --m_inRound;
      m_progressSignal.wakeAll();
    }
  }

  std::vector<std::unique_ptr<tessolin::LentWorker>> m_threads;
  // A helper waits for the next round, as long as the caller takes to hand
  // one round's items on: looking again before sleeping would only take
  // processors from the threads that parse them.
  tessolin::WakeSignal m_roundSignal{0};
  // The caller waits for the round's last tasks, a few scans at most.
  tessolin::WakeSignal m_progressSignal;
  std::function<void(int)> m_task;
  std::atomic<int> m_count{0};
  std::atomic<int> m_next{0};
  std::atomic<int> m_done{0};
  std::atomic<int> m_inRound{0};
  std::atomic<std::uint64_t> m_round{0};
  std::atomic<bool> m_closing{false};
  std::mutex m_roundMutex;  // entering a round against laying one out
  std::mutex m_failureMutex;
  std::exception_ptr m_failure;
};

GenericItemRanges::GenericItemRanges(std::string_view text, int firstLine, int threads,
                                     std::size_t rangeBytes)
    : m_text(text),
      m_threads(std::max(threads, 1)),
      m_rangeBytes(std::max<std::size_t>(rangeBytes, 1)),
      m_ranges(static_cast<std::size_t>(m_threads)),
      m_crew(std::make_unique<Crew>(m_threads - 1)),
      m_lineBase(firstLine - 1) {}

GenericItemRanges::~GenericItemRanges() = default;

void GenericItemRanges::startRound(std::size_t from) {
  int count = 0;
  std::size_t begin = from;
  while (count < m_threads && begin < m_text.size()) {
    Range& range = m_ranges[static_cast<std::size_t>(count++)];
    const std::size_t nominal = begin + std::min(m_rangeBytes, m_text.size() - begin);
    range.begin = begin;
    range.end = nominal >= m_text.size() ? m_text.size() : genericBlockStartFrom(m_text, nominal);
    begin = range.end;
  }
  m_crew->start(count, [this](int index) { m_ranges[static_cast<std::size_t>(index)].scan(m_text); });
  m_roundCount = count;
  m_roundStarted = true;
}

void GenericItemRanges::joinRound() {
  m_crew->finish();
  m_roundStarted = false;
  m_spans.clear();
  for (int i = 0; i < m_roundCount && !m_stopped; ++i) {
    Range& range = m_ranges[static_cast<std::size_t>(i)];
    if (range.begin != m_position) {
      // A block of the range before ran past this range's guessed start.
      if (m_position >= range.end) continue;
      range.begin = m_position;
      range.scan(m_text);
      ++m_rescanned;
    }
    for (GenericItemSpan span : range.spans) {
      span.firstLine += m_lineBase;
      span.lastLine += m_lineBase;
      m_spans.push_back(span);
    }
    m_lineBase += range.lines;
    m_position = range.stop;
    m_stopped = !range.spans.empty() && stopsCutting(range.spans.back());
  }
}

bool GenericItemRanges::next(const std::vector<GenericItemSpan>*& spans) {
  if (!m_roundStarted) {
    if (m_stopped || m_position >= m_text.size()) return false;
    startRound(m_position);
  }
  joinRound();
  // The helpers scan the next round while the caller hands these on.
  if (!m_stopped && m_position < m_text.size()) startRound(m_position);
  spans = &m_spans;
  return true;
}

}  // namespace korvex
