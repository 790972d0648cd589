// Reading a large generic peak list of a tandem search with several
// threads.
//
// The text is cut into items (a block, a single-line query or a mass line
// each) over several ranges at once (generic_item_ranges.h); the main
// thread numbers them, reports what the cutting found in input order and
// hands the items' places in the text on in batches of up to
// kItemsPerBlock consecutive items, through one of 32 reusable input
// blocks: a hand-over, with the wake-up it may need, costs once per batch
// rather than once per item. InputFileParsingThreads parsing threads read a
// batch's items one after another where they stand in the upload (a
// block's comment and blank lines passed over) and turn each into checked
// query lines with their relative masses, queued in a bounded lock-free
// ring; after each batch a parsing thread appends the queued lines, its
// own and the others', to the temporary file through
// PeakListDispatch::writeQueryLine, unless another is doing so already:
// one thread writes at a time, and writing, a small part of the work, needs
// no thread and no processor of its own, nor a wake-up per batch. Lines reach the file in whatever
// order the threads finish; each carries its item number, which the later
// sort uses, so the chunk files do not depend on the number of threads. A
// small text is read on the calling thread through the same steps, with
// the same item numbers.
//
// While a run is active a fatal message only sets the error reporter's
// fatal flag: every thread stops at its next turn, and the main thread,
// after joining all of them, ends the process with the message's exit code.
// A stopping message under a report that does not end the process (a
// test's recorder) ends the run the same way and finishParsingThreads
// returns false.
//
// Ownership: an input block belongs to the reader while not busy, then to
// one parsing thread from its dequeue to its release; an output object
// belongs to its parsing thread until enqueued, then to the thread writing
// that dequeues it until released. Only the thread writing touches the
// temporary file, the index and the form's query count during the run. A
// thread with nothing to do sleeps on a wake signal of its role, so that a
// hand-over wakes only a thread that can use it: the reader on the one for
// freed blocks (woken once half the blocks are free again, not at every
// release), the parsing threads on the one for batches (one of them woken
// per batch), each parsing thread on its own for freed output objects
// (woken once half of them are back; it first writes the queue itself when
// nobody else does). Where the run's threads outnumber the processors a
// waiter sleeps at once instead of looking again and again: a waiting
// thread must not take the processor from the one it waits for. Every wait
// ends when the run stops, which wakes every signal.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nph_korvex/input/generic_peak_list.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/query_parser.h"
#include "tessolin/process/wake_signal.h"

namespace korvex {

class PeakListDispatch;
struct QueryContext;

namespace ConcurrentParsing {

// A bounded multi-producer multi-consumer ring of pointers. Each slot has a
// turn word: 2k means free for the k-th lap's producer, 2k + 1 full for its
// consumer. Slots and the two positions sit on their own 64-byte lines.
template <typename T>
class LockFreeRing {
 public:
  explicit LockFreeRing(std::size_t capacity)
      : m_capacity(capacity == 0 ? throw std::invalid_argument("capacity < 1") : capacity),
        m_slots(std::make_unique<Slot[]>(capacity)) {}

  // False when the ring is full.
  bool tryEnqueue(T* item) {
    std::uint64_t position = m_enqueue.load(std::memory_order_relaxed);
    while (true) {
      Slot& slot = m_slots[position % m_capacity];
      const std::uint64_t lap = 2 * (position / m_capacity);
      if (slot.turn.load(std::memory_order_acquire) == lap) {
        if (m_enqueue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          slot.item = item;
          slot.turn.store(lap + 1, std::memory_order_release);
          return true;
        }
      } else {
        const std::uint64_t seen = position;
        position = m_enqueue.load(std::memory_order_relaxed);
        if (position == seen) return false;
      }
    }
  }

  // False when the ring is empty.
  bool tryDequeue(T*& item) {
    std::uint64_t position = m_dequeue.load(std::memory_order_relaxed);
    while (true) {
      Slot& slot = m_slots[position % m_capacity];
      const std::uint64_t lap = 2 * (position / m_capacity);
      if (slot.turn.load(std::memory_order_acquire) == lap + 1) {
        if (m_dequeue.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          item = slot.item;
          slot.turn.store(lap + 2, std::memory_order_release);
          return true;
        }
      } else {
        const std::uint64_t seen = position;
        position = m_dequeue.load(std::memory_order_relaxed);
        if (position == seen) return false;
      }
    }
  }

  std::size_t capacity() const { return m_capacity; }

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> turn{0};
    T* item = nullptr;
  };

  std::size_t m_capacity;
  std::unique_ptr<Slot[]> m_slots;
  alignas(64) std::atomic<std::uint64_t> m_enqueue{0};
  alignas(64) std::atomic<std::uint64_t> m_dequeue{0};
};

inline constexpr int kInputBlockCount = 32;
// Items per input block. A parsing thread's output objects hold two
// batches: it parses one while another thread may still be writing the one
// before.
inline constexpr int kItemsPerBlock = 8;
// A text shorter than this is read on the calling thread: starting the
// parsing threads and making their work areas (some MB each) costs more
// than they save on it.
inline constexpr std::size_t kThreadedReadingMinimum = 256u << 10;

// The parsing threads a text of `bytes` is read with when `configured` may
// run: one more for every kThreadedReadingMinimum of text, up to
// configured; 1 (the calling thread alone) below kThreadedReadingMinimum.
// Each thread, and its helper that cuts the text, costs the calling thread
// its start: where thread starts are dear, a 0.95 MB peak list took 12.7
// to 15 ms with eight threads and 9.5 to 11 ms with four.
int parsingThreadsFor(std::size_t bytes, int configured);

inline constexpr int kOutputsPerThread = 2 * kItemsPerBlock;

// Consecutive items cut from the text: where each lies, and its number (a
// dropped item between two of them keeps its number unused).
struct InputBlock {
  std::array<GenericItemSpan, kItemsPerBlock> spans;
  std::array<std::uint32_t, kItemsPerBlock> numbers{};
  int count = 0;
  std::atomic<bool> busy{false};
};

// The query lines of one item with what the writing records for each.
struct ThreadOutputQueueParam {
  struct Record {
    std::vector<double> masses;  // empty: the line is not written
    int peakCount = 0;
  };
  ThreadOutputQueueParam() : pool(QueryLinePool::kBufferSize, 2) {
    records.resize(2);
    for (Record& record : records) record.masses.reserve(10);
  }

  QueryLinePool pool;
  std::vector<Record> records;
  std::atomic<bool> busy{false};
  std::uint32_t number = 0;
  std::size_t owner = 0;  // the parsing thread's index
};

// The two rings of a run: items for the parsing threads, output objects to
// write (kOutputsPerThread per parsing thread).
class LockFreeQueue {
 public:
  explicit LockFreeQueue(int parsingThreads)
      : input(kInputBlockCount), writing(static_cast<std::size_t>(kOutputsPerThread) *
                                         static_cast<std::size_t>(std::max(parsingThreads, 0))) {}

  LockFreeRing<InputBlock> input;
  LockFreeRing<ThreadOutputQueueParam> writing;
};

// One run over one text. spawnParsingThreads, readInputFileSequentially and
// finishParsingThreads are called in that order on the main thread; or
// readOnCallingThread alone.
class Run {
 public:
  Run(PeakListDispatch& dispatch, QueryContext& context, bool collectInstruments);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The whole run on the calling thread, item after item, through the
  // parsing threads' steps and the writing's: a small text costs
  // less than the threads' start and work areas. A stopping message is
  // handled as outside a run. False after one.
  bool readOnCallingThread(std::string_view text, int firstLine,
                           const std::function<void()>& keepAlive);

  // Switches the reporter's immediate exit off and starts threadCount
  // parsing threads (at least one).
  void spawnParsingThreads(int threadCount);
  // Cuts text, whose first line is line firstLine of the file, into items
  // with the parsing threads' number of threads; keepAlive runs after every
  // hundredth item. text must outlive finishParsingThreads.
  void readInputFileSequentially(std::string_view text, int firstLine,
                                 const std::function<void()>& keepAlive);
  // Joins every thread, merges their query arrays and instrument names into
  // the search's, and switches the immediate exit back on. Ends the process
  // when a fatal message came meanwhile; false after a stopping message.
  bool finishParsingThreads();

 private:
  struct Worker;

  void parsingThreadMain(Worker& worker);
  // Writes the queued output objects unless another thread is writing
  // them; false when the run stopped or a line could not be written.
  bool writeQueued();
  bool parseItem(Worker& worker, const GenericItemSpan& span, ThreadOutputQueueParam& output);
  // Parses a batch's items into the worker's output objects and queues
  // them for writing; false when the run stopped or an item failed.
  bool parseBatch(Worker& worker, const InputBlock& block);
  // A free output object of worker's; null when the run stops first.
  ThreadOutputQueueParam* takeOutput(Worker& worker);
  // A free input block for the reader; null when the run stops first.
  InputBlock* takeBlock(std::size_t& next);
  // Checks each of pool's lines, recording its masses (none: not written).
  void checkLines(Worker& worker, const QueryLinePool& pool, int firstLine,
                  std::vector<ThreadOutputQueueParam::Record>& records);
  // Writes the lines that kept masses as item number's. False after
  // message 111 or when a line could not be written.
  bool writeLines(const QueryLinePool& pool, std::vector<ThreadOutputQueueParam::Record>& records,
                  std::uint32_t number);
  // Merges the workers' instrument names and query arrays into the search's.
  void mergeWorkers();
  // Clears running; failed marks a stopping message seen by this run.
  void stop(bool failed);
  // Waits on signal for an entry of ring; false when the run stops or
  // finished() holds before one comes.
  template <typename T, typename Finished>
  bool waitToTake(tessolin::WakeSignal& signal, LockFreeRing<T>& ring, T*& item,
                  Finished finished);
  // Puts item in ring, which has room for every item that can be in it
  // at once: it waits only for a taker finishing its dequeue.
  template <typename T>
  bool put(LockFreeRing<T>& ring, T* item);
  void releaseBlock(InputBlock& block);
  void releaseOutput(ThreadOutputQueueParam& output);
  // The reporter's fatal flag clears running; false when the run stopped.
  bool checkRunning();
  void joinParsers();
  void joinAll();

  PeakListDispatch& m_dispatch;
  QueryContext& m_context;
  bool m_collectInstruments;
  std::string_view m_text;
  int m_threadCount = 1;
  std::unique_ptr<LockFreeQueue> m_queue;
  std::array<InputBlock, kInputBlockCount> m_blocks;
  std::vector<std::unique_ptr<Worker>> m_workers;
  // The wake signals of the roles, made with the threads: how long a
  // waiter looks before it sleeps depends on their number.
  struct Signals;
  std::unique_ptr<Signals> m_signals;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_readingFinished{false};
  std::atomic<bool> m_writing{false};  // a thread writes queued lines
  std::atomic<int> m_blocksBusy{0};
  // Items, counted when handed on, taken, parsed and written.
  std::atomic<std::int32_t> m_queued{0};
  std::atomic<std::int32_t> m_taken{0};
  std::atomic<std::int32_t> m_parsed{0};
  std::atomic<std::int32_t> m_written{0};
  // Items whose output objects are in the writing queue.
  std::atomic<std::int32_t> m_announced{0};
  bool m_exitWasEnabled = true;
};

}  // namespace ConcurrentParsing
}  // namespace korvex
