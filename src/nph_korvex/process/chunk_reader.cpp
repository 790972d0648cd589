#include "nph_korvex/process/chunk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/params/search_messages.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/wake_signal.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex {
namespace {

constexpr int kTraceReadChunkFile = 0x60017;
// Line buffers per parsing thread; also the queue's slots per thread.
constexpr std::size_t kLinesPerThread = 8;

// Everything the reader and the parsing threads share for one chunk.
struct ChunkReadShared {
  explicit ChunkReadShared(std::size_t capacity) : queue(capacity) {}

  // Marks the end of reading and wakes the parsers to see it.
  void finish() {
    finished.store(true, std::memory_order_release);
    changed.wakeAll();
  }

  ChunkLineQueue queue;
  std::atomic<std::int32_t> queued{0};
  std::atomic<std::int32_t> handled{0};
  std::atomic<std::int32_t> parsed{0};
  std::atomic<bool> finished{false};
  // Woken by every queued line, every freed line buffer and the end of
  // reading: a side with nothing to do sleeps rather than spins.
  tessolin::WakeSignal changed;
};

// One parsing thread: its own array and buffers, merged after the join.
struct ParsingThread {
  explicit ParsingThread(QueryContext* context) : array(context) {}

  CQueryArray array;
  QueryLineBuffers buffers;
  std::vector<QueryPrecursor> precursors;
  std::thread thread;
};

void parseLine(ParsingThread& own, QueryContext* context, bool errorTolerant,
               const ChunkLine& line, std::atomic<std::int32_t>& parsed) {
  try {
    parseQuery(context, own.array, line.text, own.precursors, line.lineNumber, false,
               errorTolerant, nullptr, own.buffers, true, line.index);
    ++parsed;
  } catch (const std::exception&) {
    // Counted as lost: the reader reports the difference (624).
  }
}

void parseLines(ChunkReadShared& shared, ParsingThread& own, QueryContext* context,
                bool errorTolerant) {
  for (;;) {
    ChunkLine* line = nullptr;
    bool done = false;
    shared.changed.waitUntil([&] {
      if (shared.queue.tryPop(line)) return true;
      // Read the counters only after seeing the reader finished, so that
      // its last queued line is counted.
      done = shared.finished.load(std::memory_order_acquire) &&
             shared.handled.load() == shared.queued.load();
      return done;
    });
    if (done) return;
    parseLine(own, context, errorTolerant, *line, shared.parsed);
    line->inUse.store(false, std::memory_order_release);
    ++shared.handled;
    shared.changed.wakeAll();
  }
}

// The next free line buffer, scanning cyclically from where the last
// search stopped.
ChunkLine& nextFreeLine(std::vector<std::unique_ptr<ChunkLine>>& lines, std::size_t& cursor,
                        tessolin::WakeSignal& changed) {
  ChunkLine* found = nullptr;
  changed.waitUntil([&] {
    for (std::size_t tried = 0; tried < lines.size() && found == nullptr; ++tried) {
      ChunkLine& line = *lines[cursor];
      cursor = (cursor + 1) % lines.size();
      if (!line.inUse.load(std::memory_order_acquire)) found = &line;
    }
    return found != nullptr;
  });
  return *found;
}

// Calls take(text, lineNumber) for every non-empty line; a line ends at
// its line feed and is cut at its first carriage return.
template <typename Take>
void forEachLine(std::istream& in, Take take) {
  std::int32_t lineNumber = 0;
  std::string text;
  while (std::getline(in, text)) {
    ++lineNumber;
    const std::size_t cr = text.find('\r');
    if (cr != std::string::npos) text.resize(cr);
    if (!text.empty()) take(text, lineNumber);
  }
}

// Reads every line into the queue.
void queueLines(std::istream& in, ChunkReadShared& shared,
                std::vector<std::unique_ptr<ChunkLine>>& lines) {
  std::size_t cursor = 0;
  std::int32_t index = 0;
  forEachLine(in, [&](std::string& text, std::int32_t lineNumber) {
    ChunkLine& line = nextFreeLine(lines, cursor, shared.changed);
    line.inUse.store(true, std::memory_order_relaxed);
    line.text.swap(text);
    line.lineNumber = lineNumber;
    line.index = index++;
    // Every buffer is in at most one slot, so the queue has room; the wait
    // covers a parser still finishing its take.
    shared.changed.waitUntil([&] { return shared.queue.tryPush(&line); });
    ++shared.queued;
    shared.changed.wakeAll();
  });
  shared.finish();
}

// One parsing thread's work done by the reader itself, line by line: a
// chunk read with one thread needs no other.
void parseLinesHere(std::istream& in, ChunkReadShared& shared, ParsingThread& own,
                    QueryContext* context, bool errorTolerant) {
  ChunkLine line;
  std::int32_t index = 0;
  forEachLine(in, [&](std::string& text, std::int32_t lineNumber) {
    line.text.swap(text);
    line.lineNumber = lineNumber;
    line.index = index++;
    ++shared.queued;
    parseLine(own, context, errorTolerant, line, shared.parsed);
    ++shared.handled;
  });
  shared.finished = true;
}

bool isMassOnly(const QUERY& query) {
  return (query.flags & (kQueryHasPeaks | kQueryHasTags | kQueryHasEtags)) == 0;
}

}  // namespace

ChunkLineQueue::ChunkLineQueue(std::size_t capacity) : m_capacity(capacity) {
  if (capacity < 1) throw std::invalid_argument("capacity < 1");
  m_slots = std::make_unique<Slot[]>(capacity);
}

bool ChunkLineQueue::tryPush(ChunkLine* line) {
  std::uint64_t pos = m_enqueue.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = m_slots[pos % m_capacity];
    const std::uint64_t lap = pos / m_capacity;
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (sequence == 2 * lap) {
      if (m_enqueue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot.line = line;
        slot.sequence.store(2 * lap + 1, std::memory_order_release);
        return true;
      }
    } else if (sequence < 2 * lap) {
      return false;  // still holds the previous lap's line: full
    } else {
      pos = m_enqueue.load(std::memory_order_relaxed);
    }
  }
}

bool ChunkLineQueue::tryPop(ChunkLine*& line) {
  std::uint64_t pos = m_dequeue.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = m_slots[pos % m_capacity];
    const std::uint64_t lap = pos / m_capacity;
    const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (sequence == 2 * lap + 1) {
      if (m_dequeue.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        line = slot.line;
        slot.sequence.store(2 * lap + 2, std::memory_order_release);
        return true;
      }
    } else if (sequence < 2 * lap + 1) {
      return false;  // not written yet: empty
    } else {
      pos = m_dequeue.load(std::memory_order_relaxed);
    }
  }
}

ChunkReadOutcome readChunkFile(const std::string& path, QueryContext* context,
                               const ChunkReadSettings& settings) {
  tessolin::errorReporter().logger().logFormatted(kTraceReadChunkFile, __FILE__, __LINE__, path);
  ChunkReadOutcome outcome;
  korvex::platform::RegularFileInput in(path, std::ios::binary);
  if (!in) {
    reportSearchMessage(12, __LINE__, __FILE__, path, "reading",
                        korvex::platform::openFailureReason(in.error()));
    outcome.ok = false;
    return outcome;
  }

  const std::size_t threads = static_cast<std::size_t>(std::max(1, settings.threads));
  ChunkReadShared shared(kLinesPerThread * threads);
  std::vector<std::unique_ptr<ParsingThread>> parsers;
  if (threads == 1) {
    parsers.push_back(std::make_unique<ParsingThread>(context));
    parseLinesHere(in, shared, *parsers.back(), context, settings.errorTolerant);
  } else {
    std::vector<std::unique_ptr<ChunkLine>> lines(kLinesPerThread * threads);
    for (auto& line : lines) line = std::make_unique<ChunkLine>();
    // However reading ends, the started threads are told so and joined
    // before the shared records go away.
    const auto joinAll = [&] {
      shared.finish();
      for (auto& parser : parsers) {
        if (parser->thread.joinable()) parser->thread.join();
      }
    };
    try {
      for (std::size_t t = 0; t < threads; ++t) {
        parsers.push_back(std::make_unique<ParsingThread>(context));
        ParsingThread& own = *parsers.back();
        own.thread = std::thread(parseLines, std::ref(shared), std::ref(own), context,
                                 settings.errorTolerant);
      }
      queueLines(in, shared, lines);
    } catch (...) {
      joinAll();
      throw;
    }
    joinAll();
  }

  QueryArrayHolder& holder = holderOf(context);
  for (auto& parser : parsers) holder.mergeThreadArray(parser->array);
  CQueryArray& array = holder.array;
  const auto bySource = [](const auto& a, const auto& b) {
    return a->sourceIndex < b->sourceIndex;
  };
  std::stable_sort(array.queries.begin(), array.queries.end(), bySource);
  std::stable_sort(array.sources.begin(), array.sources.end(), bySource);

  outcome.linesQueued = shared.queued.load();
  outcome.linesParsed = shared.parsed.load();
  if (outcome.linesQueued != outcome.linesParsed) {
    reportSearchMessage(624, __LINE__, __FILE__, static_cast<unsigned>(outcome.linesQueued),
                        static_cast<unsigned>(outcome.linesParsed), "chunk read to parse");
  }

  outcome.queries = static_cast<std::int32_t>(array.queries.size());
  outcome.spectra = static_cast<std::int32_t>(array.sources.size());
  const auto withFragments = static_cast<std::int32_t>(std::count_if(
      array.queries.begin(), array.queries.end(), [](const auto& q) { return !isMassOnly(*q); }));
  holder.queryStatistics[0] += settings.autoSelectCharge ? outcome.spectra : outcome.queries;
  holder.queryStatistics[1] += withFragments;
  holder.queryStatistics[2] = std::max(holder.queryStatistics[2], outcome.queries);

  if (outcome.queries == 0 && (settings.firstChunk || holder.itModsRejectionReported.load())) {
    reportSearchMessage(26, __LINE__, __FILE__);
    outcome.ok = false;
    return outcome;
  }
  outcome.laterChunk = !settings.firstChunk;
  if (settings.validatesReadChunk && settings.quantitationMethodSet &&
      holder.queryStatistics[1] == 0) {
    reportSearchMessage(502, __LINE__, __FILE__);
    outcome.ok = false;
  }
  return outcome;
}

std::int32_t taxonomyEntryCount(const std::string& statisticsPath, const std::string& taxonomyTitle,
                                int job) {
  tessolin::DatabaseStats stats;
  if (!tessolin::readDatabaseStats(statisticsPath.c_str(), job, stats)) return 1;
  const auto found = stats.sequencesPerTaxonomy.find(taxonomyTitle);
  return found != stats.sequencesPerTaxonomy.end() ? found->second : stats.numSequences;
}

}  // namespace korvex
