#include "nph_korvex/input/concurrent_parsing.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/generic_item_ranges.h"
#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/worker_threads.h"

namespace korvex::ConcurrentParsing {
namespace {

constexpr int kTraceSpawn = 0x60042;
constexpr int kTraceRead = 0x60043;
constexpr int kTraceFinish = 0x60044;

template <typename... Args>
void trace(int number, int line, const Args&... args) {
  tessolin::errorReporter().logger().logFormatted(number, __FILE__, line, args...);
}

// How often a waiter of a run with `threads` threads looks before it
// sleeps.
int looksBeforeSleep(int threads) {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors != 0 && static_cast<unsigned>(threads) > processors
             ? 0
             : tessolin::WakeSignal::kLooksBeforeSleep;
}

}  // namespace

int parsingThreadsFor(std::size_t bytes, int configured) {
  if (bytes < kThreadedReadingMinimum || configured <= 1) return 1;
  const std::size_t worth = bytes / kThreadedReadingMinimum + 1;
  return static_cast<int>(std::min(worth, static_cast<std::size_t>(configured)));
}

struct Run::Signals {
  explicit Signals(int looks) : blockFreed(looks), inputReady(looks) {}

  tessolin::WakeSignal blockFreed;  // the reader's
  tessolin::WakeSignal inputReady;  // the parsing threads'
};

// A parsing thread's own work areas.
struct Run::Worker {
  Worker(QueryContext& context, bool collectInstruments, std::size_t index, int looks)
      : reader(*context.input, *context.search), array(&context), outputFreed(looks),
        index(index) {
    reader.collectInstruments = collectInstruments;
  }

  // Made by the thread that uses them, as it starts (the output objects
  // only for a parsing thread: the calling thread needs none). Made for
  // every thread in turn on the calling thread, their hundreds of small
  // buffers were most of the time before the first item was cut.
  void makeWorkAreas(int outputCount) {
    precursors.reserve(100);
    for (int i = 0; i < outputCount; ++i) {
      outputs.push_back(std::make_unique<ThreadOutputQueueParam>());
      outputs.back()->owner = index;
    }
  }

  GenericPeakListReader reader;  // with the thread's instrument set
  CQueryArray array;
  QueryLineBuffers buffers;
  std::vector<QueryPrecursor> precursors;
  std::vector<std::unique_ptr<ThreadOutputQueueParam>> outputs;
  std::size_t nextOutput = 0;
  std::atomic<int> outputsBusy{0};
  tessolin::WakeSignal outputFreed;  // this thread's, from the thread writing
  std::size_t index;
  std::unique_ptr<tessolin::LentWorker> thread;
};

Run::Run(PeakListDispatch& dispatch, QueryContext& context, bool collectInstruments)
    : m_dispatch(dispatch), m_context(context), m_collectInstruments(collectInstruments) {}

Run::~Run() {
  // Only reached with live threads when the run was left by an exception.
  stop(false);
  joinAll();
}

void Run::spawnParsingThreads(int threadCount) {
  trace(kTraceSpawn, __LINE__);
  threadCount = std::max(threadCount, 1);
  m_threadCount = threadCount;
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  m_exitWasEnabled = reporter.exitOnFatalEnabled();
  reporter.setExitOnFatalEnabled(false);
  m_queue = std::make_unique<LockFreeQueue>(threadCount);
  // The parsing threads and the reader.
  const int looks = looksBeforeSleep(threadCount + 1);
  m_signals = std::make_unique<Signals>(looks);
  m_queued = m_taken = m_parsed = m_written = m_announced = 0;
  m_writing = false;
  m_blocksBusy = 0;
  m_readingFinished = m_failed = false;
  m_running = true;
  for (InputBlock& block : m_blocks) block.busy = false;
  for (int i = 0; i < threadCount; ++i) {
    m_workers.push_back(
        std::make_unique<Worker>(m_context, m_collectInstruments, m_workers.size(), looks));
  }
  for (const std::unique_ptr<Worker>& worker : m_workers) {
    Worker* w = worker.get();
    // An idle search thread where the search's threads have started: a
    // thread start here costs the reader more than a share of the parse.
    w->thread = tessolin::startWorker([this, w] { parsingThreadMain(*w); });
  }
}

void Run::stop(bool failed) {
  if (failed) m_failed = true;
  m_running = false;
  if (m_signals == nullptr) return;
  m_signals->blockFreed.wakeAll();
  m_signals->inputReady.wakeAll();
  for (const std::unique_ptr<Worker>& worker : m_workers) worker->outputFreed.wakeAll();
}

void Run::releaseBlock(InputBlock& block) {
  block.busy = false;
  // The reader, once out of blocks, waits until half of them are free:
  // one wake-up for a run of blocks.
  if (m_blocksBusy.fetch_sub(1) - 1 == kInputBlockCount / 2) m_signals->blockFreed.wakeAll();
}

void Run::releaseOutput(ThreadOutputQueueParam& output) {
  output.busy = false;
  // As with the blocks: a parsing thread out of output objects waits until
  // half of them are back.
  Worker& owner = *m_workers[output.owner];
  if (owner.outputsBusy.fetch_sub(1) - 1 == kOutputsPerThread / 2) owner.outputFreed.wakeAll();
}

template <typename T>
bool Run::put(LockFreeRing<T>& ring, T* item) {
  while (!ring.tryEnqueue(item)) {
    if (!m_running) return false;
    std::this_thread::yield();
  }
  return true;
}

InputBlock* Run::takeBlock(std::size_t& next) {
  InputBlock* block = nullptr;
  const auto find = [&] {
    // A free block, cycling on from the last one used.
    for (int tried = 0; tried < kInputBlockCount && block == nullptr; ++tried) {
      InputBlock& candidate = m_blocks[next];
      next = (next + 1) % m_blocks.size();
      if (!candidate.busy.exchange(true)) block = &candidate;
    }
    return block != nullptr;
  };
  while (!find()) {
    m_signals->blockFreed.waitUntil(
        [&] { return m_blocksBusy.load() <= kInputBlockCount / 2 || !m_running; });
    if (!m_running) return nullptr;
  }
  ++m_blocksBusy;
  return block;
}

ThreadOutputQueueParam* Run::takeOutput(Worker& worker) {
  ThreadOutputQueueParam* output = nullptr;
  const auto find = [&] {
    for (std::size_t tried = 0; tried < worker.outputs.size() && output == nullptr; ++tried) {
      ThreadOutputQueueParam& candidate = *worker.outputs[worker.nextOutput];
      worker.nextOutput = (worker.nextOutput + 1) % worker.outputs.size();
      if (!candidate.busy.exchange(true)) output = &candidate;
    }
    return output != nullptr;
  };
  while (!find()) {
    // This thread's objects wait in the queue: written here unless
    // another thread writes them already.
    if (!writeQueued()) return nullptr;
    if (find()) break;
    worker.outputFreed.waitUntil(
        [&] { return worker.outputsBusy.load() <= kOutputsPerThread / 2 || !m_running; });
    if (!m_running) return nullptr;
  }
  ++worker.outputsBusy;
  return output;
}

bool Run::checkRunning() {
  if (tessolin::errorReporter().fatalSeen()) stop(true);
  return m_running.load();
}

void Run::readInputFileSequentially(std::string_view text, int firstLine,
                                    const std::function<void()>& keepAlive) {
  trace(kTraceRead, __LINE__, std::string("start"));
  m_text = text;
  GenericItemRanges ranges(text, firstLine, m_threadCount);
  const std::vector<GenericItemSpan>* spans = nullptr;
  std::size_t next = 0;
  int number = 0;
  InputBlock* filling = nullptr;
  // Hands the batch being filled on to the parsing threads.
  const auto handOver = [&] {
    if (filling == nullptr) return true;
    InputBlock* block = std::exchange(filling, nullptr);
    const int count = block->count;
    m_queued += count;
    if (!put(m_queue->input, block)) return false;
    m_signals->inputReady.wakeOne();
    return true;
  };
  // Numbered and reported in input order, as one cut from the first byte
  // would: a dropped block uses up its number.
  const auto add = [&](const GenericItemSpan& span) {
    const GenericItemCutter::Step step = reportItemSpan(span);
    if (step == GenericItemCutter::Step::kFailed) {
      // The items before the failing one are handed on, as they would
      // have been one by one.
      handOver();
      stop(true);
      return false;
    }
    const int itemNumber = number++;
    if (step == GenericItemCutter::Step::kDropped) return true;
    if (filling == nullptr) {
      filling = takeBlock(next);
      if (filling == nullptr) return false;
      filling->count = 0;
    }
    const auto slot = static_cast<std::size_t>(filling->count++);
    filling->spans[slot] = span;
    filling->numbers[slot] = static_cast<std::uint32_t>(itemNumber);
    if (filling->count == kItemsPerBlock && !handOver()) return false;
    if ((itemNumber + 1) % 100 == 0 && keepAlive) keepAlive();
    return true;
  };
  bool going = true;
  while (going && checkRunning() && ranges.next(spans)) {
    for (const GenericItemSpan& span : *spans) {
      going = checkRunning() && add(span);
      if (!going) break;
    }
    // The parsing threads should not wait for a batch while the next
    // ranges are cut.
    going = going && handOver();
  }
  if (filling != nullptr) releaseBlock(*std::exchange(filling, nullptr));
  m_readingFinished = true;
  m_signals->inputReady.wakeAll();
  trace(kTraceRead, __LINE__, std::string("end"));
}

bool Run::readOnCallingThread(std::string_view text, int firstLine,
                              const std::function<void()>& keepAlive) {
  trace(kTraceRead, __LINE__, std::string("start on the calling thread"));
  Worker& worker =
      *m_workers.emplace_back(std::make_unique<Worker>(m_context, m_collectInstruments, 0, 0));
  worker.makeWorkAreas(0);
  std::vector<ThreadOutputQueueParam::Record> records;
  const bool read = worker.reader.readTandemText(
      text, firstLine, [&](QueryLinePool& pool, int itemLine, int number) {
        checkLines(worker, pool, itemLine, records);
        if (!writeLines(pool, records, static_cast<std::uint32_t>(number))) return false;
        if ((number + 1) % 100 == 0 && keepAlive) keepAlive();
        return true;
      });
  mergeWorkers();
  m_workers.clear();
  trace(kTraceRead, __LINE__, std::string("end"));
  return read;
}

void Run::checkLines(Worker& worker, const QueryLinePool& pool, int firstLine,
                     std::vector<ThreadOutputQueueParam::Record>& records) {
  const auto lines = static_cast<std::size_t>(pool.count());
  if (records.size() < lines) records.resize(lines);
  for (std::size_t i = 0; i < lines; ++i) {
    ThreadOutputQueueParam::Record& record = records[i];
    if (!checkedLineMasses(m_context, worker.array, pool.line(static_cast<int>(i)), firstLine,
                           worker.buffers, worker.precursors, record.masses, record.peakCount)) {
      record.masses.clear();
    }
  }
}

bool Run::writeLines(const QueryLinePool& pool,
                     std::vector<ThreadOutputQueueParam::Record>& records, std::uint32_t number) {
  const int maxQueries = m_context.options->maxQueries;
  CUploadForm& form = m_dispatch.form();
  for (int i = 0; i < pool.count(); ++i) {
    ThreadOutputQueueParam::Record& record = records[static_cast<std::size_t>(i)];
    if (record.masses.empty()) continue;
    if (form.queryCount >= maxQueries) {
      reportTooManyQueries(m_context);
      return false;
    }
    const int massCount = static_cast<int>(record.masses.size());
    // The record keeps its vector's room for the next item.
    if (!m_dispatch.writeQueryLine(pool.line(i), record.masses, massCount, record.peakCount,
                                   static_cast<int>(number))) {
      return false;
    }
  }
  return true;
}

bool Run::parseItem(Worker& worker, const GenericItemSpan& span,
                    ThreadOutputQueueParam& output) {
  const int firstLine = span.firstLine;
  const std::string_view text = m_text.substr(span.offset, span.length);
  if (!worker.reader.readItem(span.kind, firstLine, text, output.pool,
                              static_cast<int>(output.number))) {
    return false;
  }
  checkLines(worker, output.pool, firstLine, output.records);
  return true;
}

template <typename T, typename Finished>
bool Run::waitToTake(tessolin::WakeSignal& signal, LockFreeRing<T>& ring, T*& item,
                     Finished finished) {
  bool taken = false;
  signal.waitUntil([&] {
    taken = ring.tryDequeue(item);
    return taken || !m_running || finished();
  });
  return taken;
}

bool Run::parseBatch(Worker& worker, const InputBlock& block) {
  for (int i = 0; i < block.count; ++i) {
    ThreadOutputQueueParam* output = takeOutput(worker);
    if (output == nullptr) return false;
    output->number = block.numbers[static_cast<std::size_t>(i)];
    if (!parseItem(worker, block.spans[static_cast<std::size_t>(i)], *output)) {
      releaseOutput(*output);
      stop(true);
      return false;
    }
    ++m_parsed;
    if (!put(m_queue->writing, output)) {
      releaseOutput(*output);
      return false;
    }
    ++m_announced;
  }
  return true;
}

void Run::parsingThreadMain(Worker& worker) {
  worker.makeWorkAreas(kOutputsPerThread);
  while (m_running) {
    InputBlock* block = nullptr;
    if (!waitToTake(m_signals->inputReady, m_queue->input, block, [this] {
          return m_readingFinished && m_queued == m_taken;
        })) {
      break;
    }
    // A parsing thread that looked while this one had the last batch
    // but had not yet counted it sleeps until it learns that none is left.
    if ((m_taken += block->count) == m_queued && m_readingFinished) {
      m_signals->inputReady.wakeAll();
    }
    const bool parsed = parseBatch(worker, *block);
    releaseBlock(*block);
    if (!parsed || !writeQueued()) break;
    checkRunning();
  }
}

bool Run::writeQueued() {
  // A thread that finds the writing taken leaves its lines to the thread
  // writing, which looks again once it has let go: both counts and the
  // flag are sequentially consistent, so either that look sees this
  // thread's lines announced, or this thread finds the flag free.
  while (m_announced.load() > m_written.load()) {
    if (m_writing.exchange(true)) return true;
    bool ok = true;
    bool wrote = false;
    ThreadOutputQueueParam* output = nullptr;
    while (ok && m_running && m_queue->writing.tryDequeue(output)) {
      ok = writeLines(output->pool, output->records, output->number);
      ++m_written;
      wrote = true;
      releaseOutput(*output);
    }
    // Stopped before letting go: no other thread writes after a line that
    // could not be written, nor reports it again.
    if (!ok) stop(true);
    m_writing = false;
    if (!ok || !m_running) return false;
    // The next entry is still being put in the queue by its thread.
    if (!wrote) std::this_thread::yield();
  }
  return true;
}

void Run::joinParsers() {
  for (const std::unique_ptr<Worker>& worker : m_workers) {
    if (worker->thread != nullptr) worker->thread->join();
  }
}

void Run::joinAll() { joinParsers(); }

void Run::mergeWorkers() {
  if (m_collectInstruments && m_context.data != nullptr) {
    std::set<std::string> names;
    for (const std::unique_ptr<Worker>& worker : m_workers) {
      names.insert(worker->reader.instruments.begin(), worker->reader.instruments.end());
    }
    std::vector<std::string>& list = m_context.data->instrumentNames;
    for (const std::string& name : names) {
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
  }
  QueryArrayHolder* holder = m_context.holder;
  for (const std::unique_ptr<Worker>& worker : m_workers) {
    if (holder != nullptr) holder->mergeThreadArray(worker->array);
  }
}

bool Run::finishParsingThreads() {
  trace(kTraceFinish, __LINE__, std::string("wait for parsing threads"));
  joinParsers();
  trace(kTraceFinish, __LINE__, std::string("parsing finished, merge results"));
  mergeWorkers();
  trace(kTraceFinish, __LINE__, std::string("wait for writing thread"));
  // Every line was written by the parsing threads before they ended; this
  // look finds nothing left unless the run stopped.
  if (m_running) writeQueued();
  trace(kTraceFinish, __LINE__, std::string("writing finished"));
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  // Every thread has been joined: a fatal message may end the process now.
  if (reporter.fatalSeen()) reporter.exitOnFatal();
  if (!m_failed) {
    const auto check = [](std::int32_t expected, std::int32_t got, const char* what) {
      if (expected == got) return;
      reportSearchMessage(624, __LINE__, __FILE__, static_cast<unsigned>(expected),
                          static_cast<unsigned>(got), std::string(what));
    };
    check(m_queued, m_taken, "input read to parse");
    check(m_taken, m_parsed, "input parse to parse");
    check(m_parsed, m_written, "input parse to write");
  }
  m_workers.clear();
  m_queue.reset();
  m_signals.reset();
  reporter.setExitOnFatalEnabled(m_exitWasEnabled);
  return !m_failed;
}

}  // namespace korvex::ConcurrentParsing
