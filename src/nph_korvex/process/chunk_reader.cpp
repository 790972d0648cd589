#include "nph_korvex/process/chunk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_parser.h"
#include "nph_korvex/params/search_messages.h"
#include "platform/descriptor_io.h"
#include "platform/page_population.h"
#include "platform/read_only_view.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/wake_signal.h"
#include "tessolin/process/worker_threads.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex {

using tessolin::runWorkers;
using tessolin::shareStart;
using tessolin::workersFor;

namespace {

constexpr int kTraceReadChunkFile = 0x60017;
// Line buffers per parsing thread; also the queue's slots per thread.
constexpr std::size_t kLinesPerThread = 8;
// Lines a parsing thread claims at a time from a mapped chunk: few enough
// that the threads end together, enough that the claims cost nothing.
constexpr std::size_t kLinesPerTake = 8;
// Below this many bytes a worker finding lines costs more than it saves.
constexpr std::size_t kBytesPerLineFinder = 256 * 1024;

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

void parseText(ParsingThread& own, QueryContext* context, bool errorTolerant,
               std::string_view text, std::int32_t lineNumber, std::int32_t index,
               std::atomic<std::int32_t>& parsed) {
  try {
    parseQuery(context, own.array, text, own.precursors, lineNumber, false, errorTolerant,
               nullptr, own.buffers, true, index);
    ++parsed;
  } catch (const std::exception&) {
    // Counted as lost: the reader reports the difference (624).
  }
}

void parseLine(ParsingThread& own, QueryContext* context, bool errorTolerant,
               const ChunkLine& line, std::atomic<std::int32_t>& parsed) {
  parseText(own, context, errorTolerant, line.text, line.lineNumber, line.index, parsed);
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

// A non-empty line of a chunk's text: where it starts, up to its line feed
// (the carriage return cut is left to the parser's thread).
struct LineSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::int32_t lineNumber = 0;
};

// The lines of text[from, to) as findLines finds them, to at a line's end
// or the text's, numbered from 1; lineCount gets how many there are,
// skipped ones included.
std::vector<LineSpan> findLinesBetween(std::string_view text, std::size_t from, std::size_t to,
                                       std::int32_t& lineCount) {
  std::vector<LineSpan> lines;
  std::int32_t lineNumber = 0;
  std::size_t begin = from;
  while (begin < to) {
    const void* feed = std::memchr(text.data() + begin, '\n', to - begin);
    const std::size_t end =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data())
                        : to;
    ++lineNumber;
    if (end > begin && text[begin] != '\r') lines.push_back({begin, end, lineNumber});
    begin = end + 1;
  }
  lineCount = lineNumber;
  return lines;
}

// The lines of text as forEachLine reads them from a stream: a line ends at
// its line feed or at the end of the text; one that is empty, or empty once
// cut at its first carriage return, is skipped but numbered. The index of a
// query line is its position in the result. The text is cut into shares at
// line feeds, each share's lines found by a worker of its own (the first
// touch of the mapped pages with them), then numbered on after the shares
// before.
std::vector<LineSpan> findLines(std::string_view text, std::size_t workers) {
  workers = workersFor(text.size(), workers, kBytesPerLineFinder);
  std::vector<std::size_t> starts(workers + 1, text.size());
  starts[0] = 0;
  for (std::size_t w = 1; w < workers; ++w) {
    const std::size_t from = std::max(shareStart(text.size(), workers, w), starts[w - 1]);
    const void* feed =
        from < text.size() ? std::memchr(text.data() + from, '\n', text.size() - from) : nullptr;
    if (feed == nullptr) break;
    starts[w] = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
  }
  std::vector<std::vector<LineSpan>> shares(workers);
  std::vector<std::int32_t> counts(workers, 0);
  runWorkers(workers, [&](std::size_t w) {
    shares[w] = findLinesBetween(text, starts[w], starts[w + 1], counts[w]);
  });
  std::vector<LineSpan> lines = std::move(shares[0]);
  std::int32_t before = counts[0];
  for (std::size_t w = 1; w < workers; ++w) {
    for (LineSpan line : shares[w]) {
      line.lineNumber += before;
      lines.push_back(line);
    }
    before += counts[w];
  }
  return lines;
}

// Parses the lines of a mapped chunk: the calling thread and up to
// threads - 1 others claim a few consecutive lines at a time from one
// counter and parse them straight from the text into arrays of their own.
// Nobody waits for anybody until the join.
void parseMappedLines(std::string_view text, const std::vector<LineSpan>& lines,
                      std::size_t threads, QueryContext* context, bool errorTolerant,
                      std::vector<std::unique_ptr<ParsingThread>>& parsers,
                      std::atomic<std::int32_t>& parsed) {
  std::atomic<std::size_t> next{0};
  const auto work = [&](ParsingThread& own) {
    for (std::size_t first = next.fetch_add(kLinesPerTake); first < lines.size();
         first = next.fetch_add(kLinesPerTake)) {
      const std::size_t last = std::min(lines.size(), first + kLinesPerTake);
      for (std::size_t i = first; i < last; ++i) {
        std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
        const std::size_t cr = line.find('\r');
        if (cr != std::string_view::npos) line = line.substr(0, cr);
        parseText(own, context, errorTolerant, line, lines[i].lineNumber,
                  static_cast<std::int32_t>(i), parsed);
      }
    }
  };
  // No more workers than there are takes: a small chunk starts no thread.
  // A worker whose thread cannot be started runs on the calling thread
  // after its own share, and finds the lines taken.
  const std::size_t takes = (lines.size() + kLinesPerTake - 1) / kLinesPerTake;
  const std::size_t workers = std::max<std::size_t>(1, std::min(threads, takes));
  for (std::size_t w = 0; w < workers; ++w) {
    parsers.push_back(std::make_unique<ParsingThread>(context));
  }
  runWorkers(workers, [&](std::size_t w) { work(*parsers[w]); });
}

// The chunk file's whole text, mapped read-only through the project's
// opener. An empty view when the file cannot be opened (openError holds
// errno) or cannot be mapped (openError 0): the caller then reads it as a
// stream.
std::string_view mapChunkFile(const std::string& path, korvex::platform::ReadOnlyView& view,
                              int& openError) {
  openError = 0;
  const int fd = korvex::platform::openRegularFileForReading(path.c_str());
  if (fd < 0) {
    openError = errno;
    return {};
  }
  std::uint64_t size = 0;
  std::string_view text;
  if (korvex::platform::descriptorSize(fd, size) && size > 0 && view.map(fd, 0, size) == 0) {
    text = std::string_view(reinterpret_cast<const char*>(view.data()), size);
    // The lines are found in one pass over the whole file on this thread
    // before any parsing thread starts.
    korvex::platform::populatePagesForReading(text.data(), text.size());
  }
  korvex::platform::closeDescriptor(fd);
  return text;
}

// Reads a chunk that could not be mapped as a stream: the calling thread
// reads lines and hands them to the parsing threads, or parses them itself
// with one thread or when no other thread can be started.
void readStreamed(std::istream& in, std::size_t threads, QueryContext* context,
                  bool errorTolerant, ChunkReadShared& shared,
                  std::vector<std::unique_ptr<ParsingThread>>& parsers) {
  std::vector<std::unique_ptr<ChunkLine>> lines;
  if (threads > 1) {
    lines.resize(kLinesPerThread * threads);
    for (auto& line : lines) line = std::make_unique<ChunkLine>();
  }
  // However reading ends, the started threads are told so and joined
  // before the shared records go away.
  const auto joinAll = [&] {
    shared.finish();
    for (auto& parser : parsers) {
      if (parser->thread.joinable()) parser->thread.join();
    }
  };
  try {
    for (std::size_t t = 0; threads > 1 && t < threads; ++t) {
      parsers.push_back(std::make_unique<ParsingThread>(context));
      ParsingThread& own = *parsers.back();
      try {
        own.thread = std::thread(parseLines, std::ref(shared), std::ref(own), context,
                                 errorTolerant);
      } catch (const std::system_error&) {
        parsers.pop_back();
        break;  // the started threads take its share
      }
    }
    if (parsers.empty()) {
      parsers.push_back(std::make_unique<ParsingThread>(context));
      parseLinesHere(in, shared, *parsers.back(), context, errorTolerant);
    } else {
      queueLines(in, shared, lines);
    }
  } catch (...) {
    joinAll();
    throw;
  }
  joinAll();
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
  const auto cannotOpen = [&](int error) {
    reportSearchMessage(12, __LINE__, __FILE__, path, "reading",
                        korvex::platform::openFailureReason(error));
    outcome.ok = false;
    return outcome;
  };
  const std::size_t threads = static_cast<std::size_t>(std::max(1, settings.threads));
  std::vector<std::unique_ptr<ParsingThread>> parsers;
  ChunkReadShared shared(kLinesPerThread * threads);

  korvex::platform::ReadOnlyView view;
  int openError = 0;
  // One thread parses each line as it is read: a mapping would only add
  // the file's pages to the process's memory.
  const std::string_view text =
      threads > 1 ? mapChunkFile(path, view, openError) : std::string_view();
  if (openError != 0) return cannotOpen(openError);
  if (!text.empty()) {
    const std::vector<LineSpan> lines = findLines(text, threads);
    shared.queued = static_cast<std::int32_t>(lines.size());
    parseMappedLines(text, lines, threads, context, settings.errorTolerant, parsers,
                     shared.parsed);
    view.unmap();
  } else {
    korvex::platform::RegularFileInput in(path, std::ios::binary);
    if (!in) return cannotOpen(in.error());
    readStreamed(in, threads, context, settings.errorTolerant, shared, parsers);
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
