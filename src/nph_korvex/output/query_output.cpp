/*
 * Formats a chunk's query sections and writes them in query order, by a plain loop, in batches
 * shared among workers, or through a ring of threads. writeChunkQuerySections picks the route and
 * first records each section in the outfile, because the formatted text quotes the query number
 * given there. On the threaded route the caller fills slots, formatting threads turn them into
 * text and one writer empties them by position. Line numbers are final at once in the plain loop,
 * set just before each write in the batches, and provisional on the threaded route until the
 * writer has corrected them.
 */
#include "nph_korvex/output/query_output.h"

#include <algorithm>
#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "nph_korvex/output/counted_file.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::buildInShares;

namespace {

// A slot goes round free, filled, formatted and free again. Each step belongs to one role: the
// dispatcher fills, the slot's own formatting thread formats, the writer frees.
enum SlotState : int { kFree = 0, kFilled = 1, kFormatted = 2 };

// One section in hand. position and queryNumber are written by the
// dispatcher while the slot is free, text by the formatting thread while it
// is filled; the state's release and acquire order those writes for the
// next owner.
struct Slot {
  std::atomic<int> state{kFree};
  int position = -1;
  int queryNumber = 0;
  QuerySectionText text;
};

struct Shared {
  Shared(const QuerySectionSource& source_, int sigFigs_) : source(source_), sigFigs(sigFigs_) {
    for (Slot& slot : slots) slot.text.text.reserve(ConcurrentQueryOutput::kSlotBufferSize);
  }

  // Read by all formatting threads at once, so query() has to bear concurrent calls for different
  // positions.
  const QuerySectionSource& source;
  const int sigFigs;
  // Formatting thread k owns the slots from k * kSlotsPerThread on: with two each, thread 3 has
  // slots 6 and 7.
  std::array<Slot, ConcurrentQueryOutput::kThreads * ConcurrentQueryOutput::kSlotsPerThread>
      slots;
  // Bumped when a formatting thread has something to look at.
  std::array<std::atomic<unsigned>, ConcurrentQueryOutput::kThreads> wake{};
  std::atomic<bool> stop{false};
  // Also the writer's signal: position i is in a slot once this count exceeds i.
  std::atomic<unsigned> dispatched{0};
  std::atomic<unsigned> formatted{0};
  std::atomic<unsigned> written{0};
  // Bumped whenever the writer frees a slot.
  std::atomic<unsigned> freed{0};
};

void formattingThread(Shared& shared, int k) {
  for (;;) {
    // Read before the slots are scanned. If a slot is filled behind the scan, the count has moved
    // on from seen and the wait below returns at once; read after the scan, that wake-up could be
    // lost.
    const unsigned seen = shared.wake[k].load(std::memory_order_acquire);
    for (int s = 0; s < ConcurrentQueryOutput::kSlotsPerThread; ++s) {
      Slot& slot = shared.slots[k * ConcurrentQueryOutput::kSlotsPerThread + s];
      if (slot.state.load(std::memory_order_acquire) != kFilled) continue;
      slot.text.clear();
      formatQuerySection(slot.text, slot.queryNumber, shared.source.query(slot.position),
                         shared.sigFigs);
      slot.state.store(kFormatted, std::memory_order_release);
      // The writer may be blocked on this very slot, waiting for its text.
      slot.state.notify_all();
      shared.formatted.fetch_add(1, std::memory_order_relaxed);
    }
    // Tested after the scan, so a slot that the scan found filled is formatted before the thread
    // leaves.
    if (shared.stop.load(std::memory_order_acquire)) return;
    shared.wake[k].wait(seen, std::memory_order_acquire);
  }
}

void writingThread(Shared& shared, CountedFile& file, std::span<COutfile::query_line_pair> pairs,
                   std::int32_t& running) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    unsigned dispatched;
    // The value just read is handed to the wait, so an increment between the load and the wait is
    // not missed.
    while ((dispatched = shared.dispatched.load(std::memory_order_acquire)) <= i) {
      shared.dispatched.wait(dispatched, std::memory_order_acquire);
    }
    Slot* found = nullptr;
    for (Slot& slot : shared.slots) {
      // A slot's position is read only once its state shows it taken.
      if (slot.state.load(std::memory_order_acquire) != kFree &&
          slot.position == static_cast<int>(i)) {
        found = &slot;
        break;
      }
    }
    // Position i was dispatched and only this thread frees slots, so it is
    // in some slot.
    Slot& slot = *found;
    int state;
    while ((state = slot.state.load(std::memory_order_acquire)) != kFormatted) {
      slot.state.wait(state, std::memory_order_acquire);
    }
    // Passes 0 lines because the total is gathered in running and added to the file's counter
    // once, after this thread has been joined.
    file.write(slot.text.text, 0);
    pairs[i].line += running;
    running += slot.text.lines;
    // Has to precede the store of kFree: from then on the dispatcher may write the slot's position
    // itself.
    slot.position = -1;
    slot.state.store(kFree, std::memory_order_release);
    shared.written.fetch_add(1, std::memory_order_relaxed);
    shared.freed.fetch_add(1, std::memory_order_release);
    shared.freed.notify_all();
  }
}

void stopFormatters(Shared& shared, std::vector<std::thread>& threads) {
  // Set before the wake counts are raised, so a thread that sees the new count also sees the stop
  // flag and does not go back to waiting.
  shared.stop.store(true, std::memory_order_release);
  for (auto& wake : shared.wake) {
    wake.fetch_add(1, std::memory_order_release);
    wake.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  threads.clear();
}

// Returns the first free slot and the formatting thread that owns it: slot 5 belongs to thread 2.
// Only the dispatcher takes slots, so one seen free stays free until the caller fills it. The
// freed count is read before the scan for the same reason as the wake count in formattingThread.
Slot& takeFreeSlot(Shared& shared, int& owner) {
  for (;;) {
    const unsigned seen = shared.freed.load(std::memory_order_acquire);
    for (std::size_t s = 0; s < shared.slots.size(); ++s) {
      if (shared.slots[s].state.load(std::memory_order_acquire) == kFree) {
        owner = static_cast<int>(s) / ConcurrentQueryOutput::kSlotsPerThread;
        return shared.slots[s];
      }
    }
    shared.freed.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace

void ConcurrentQueryOutput::writeQuerySections(const QuerySectionSource& source,
                                               int intensitySigFigs, CountedFile& file,
                                               std::span<COutfile::query_line_pair> pairs,
                                               CounterSkew skew) {
  auto shared = std::make_unique<Shared>(source, intensitySigFigs);
  std::vector<std::thread> formatters;
  std::int32_t running = 0;
  std::thread writer;
  try {
    for (int k = 0; k < kThreads; ++k) formatters.emplace_back(formattingThread, std::ref(*shared), k);
    writer = std::thread(writingThread, std::ref(*shared), std::ref(file), pairs, std::ref(running));
  } catch (...) {
    // Nothing was dispatched yet: the started threads only wait for work.
    stopFormatters(*shared, formatters);
    // Rethrown only after the join, as destroying a std::thread that is still joinable ends the
    // program.
    throw;
  }

  for (std::size_t j = 0; j < pairs.size(); ++j) {
    int owner = 0;
    Slot& slot = takeFreeSlot(*shared, owner);
    slot.position = static_cast<int>(j);
    slot.queryNumber = pairs[j].queryNumber;
    // Publishes position and queryNumber, which must both be written by now. Raising dispatched
    // comes after this store, because the writer takes that count as proof that the position is in
    // some slot and uses the slot it finds without a further test.
    slot.state.store(kFilled, std::memory_order_release);
    shared->dispatched.fetch_add(1, std::memory_order_release);
    shared->dispatched.notify_all();
    shared->wake[owner].fetch_add(1, std::memory_order_release);
    shared->wake[owner].notify_all();
  }

  // The writer ends once every pair is written, which means that all slots have been formatted, so
  // the formatting threads can be stopped next. Only after this join may running be read here.
  writer.join();
  file.addLines(running);
  stopFormatters(*shared, formatters);

  // All threads are joined, so these are final counts. Each stage is compared with the one before
  // it: dispatched 10, formatted 9 and written 10 gives two reports.
  const unsigned dispatched = shared->dispatched.load();
  const unsigned formatted = shared->formatted.load() + static_cast<unsigned>(skew.formatted);
  const unsigned written = shared->written.load() + static_cast<unsigned>(skew.written);
  if (dispatched != formatted) {
    tessolin::errorReporter().report(624, -1, __LINE__, __FILE__, dispatched, formatted,
                                     "outfile dispatch to parse");
  }
  if (formatted != written) {
    tessolin::errorReporter().report(624, -1, __LINE__, __FILE__, formatted, written,
                                     "outfile parse to write");
  }
}

bool concurrentQueryOutputChosen(const QueryOutputSettings& settings) {
  switch (settings.path) {
    case QueryOutputPath::kSequential:
    case QueryOutputPath::kShares:
      return false;
    case QueryOutputPath::kConcurrent:
      // A peak store rules out the concurrent path even when it was asked for, and the caller then
      // falls back to the sequential loop.
      return settings.peakStore == nullptr;
    case QueryOutputPath::kAuto:
      break;
  }
  // The five threads of the concurrent path pay off only beside as many
  // free processors; a search given fewer writes on its own thread.
  constexpr unsigned kProcessorsForThreads = 6;
  // A search limited to 4 threads on 16 processors counts as 4 and stays sequential.
  // hardware_concurrency may return 0 when the number is unknown, which also keeps the path
  // sequential.
  const unsigned processors =
      settings.searchThreads > 0
          ? std::min(std::thread::hardware_concurrency(),
                     static_cast<unsigned>(settings.searchThreads))
          : std::thread::hardware_concurrency();
  return settings.peakStore == nullptr && processors >= kProcessorsForThreads;
}

namespace {

// Sections per batch: enough to share among the threads, few enough that
// the batch's texts stay small beside the chunk's records.
constexpr int kSectionsPerBatch = 256;
constexpr std::size_t kSectionsPerShare = 16;

void writeInShares(COutfile& outfile, CountedFile& queries, const QuerySectionSource& source,
                   const QueryOutputSettings& settings) {
  const int count = source.count();
  const auto workers = static_cast<std::size_t>(std::max(settings.searchThreads, 1));
  std::vector<std::size_t> indexes;
  for (int first = 0; first < count; first += kSectionsPerBatch) {
    // The last batch takes what is left: 600 sections make batches of 256, 256 and 88.
    const int batch = std::min(kSectionsPerBatch, count - first);
    // The numbers first, as the sections quote them; each line once the
    // sections before it are written.
    indexes.clear();
    // The 0 is a placeholder line, replaced by setQuerySectionLine once the section's place is
    // known.
    for (int j = 0; j < batch; ++j) indexes.push_back(outfile.recordQuerySection(0));
    // The lambda runs on several threads and only reads the outfile's query lines. All recording
    // for the batch is done before, so that list does not change under them.
    const std::vector<QuerySectionText> texts = buildInShares<QuerySectionText>(
        batch, kSectionsPerShare, workers, [&](int j) {
          QuerySectionText text;
          formatQuerySection(text, outfile.queryLines()[indexes[static_cast<std::size_t>(j)]].queryNumber,
                             source.query(first + j), settings.intensitySigFigs);
          return text;
        });
    for (int j = 0; j < batch; ++j) {
      const QuerySectionText& text = texts[static_cast<std::size_t>(j)];
      outfile.setQuerySectionLine(indexes[static_cast<std::size_t>(j)], queries.lines() + 1);
      queries.write(text.text, text.lines);
    }
  }
}

}  // namespace

void writeChunkQuerySections(COutfile& outfile, CountedFile& queries,
                             const QuerySectionSource& source,
                             const QueryOutputSettings& settings) {
  const int count = source.count();
  if (settings.path == QueryOutputPath::kShares && settings.peakStore == nullptr) {
    writeInShares(outfile, queries, source, settings);
    return;
  }
  // Reached for kSequential, for kAuto on too few processors, and for any path with a peak store,
  // since this is the one call of formatQuerySection that passes the store on.
  if (!concurrentQueryOutputChosen(settings)) {
    QuerySectionText text;
    for (int position = 0; position < count; ++position) {
      const std::size_t index = outfile.recordQuerySection(queries.lines() + 1);
      text.clear();
      formatQuerySection(text, outfile.queryLines()[index].queryNumber, source.query(position),
                         settings.intensitySigFigs, settings.peakStore);
      queries.write(text.text, text.lines);
    }
    return;
  }
  // Numbers and provisional lines first; the writer adds the lines of the
  // sections before each.
  std::vector<COutfile::query_line_pair> pairs;
  pairs.reserve(static_cast<std::size_t>(count));
  std::size_t firstIndex = 0;
  for (int position = 0; position < count; ++position) {
    // Nothing is written during this loop, so every section gets the same provisional line.
    const std::size_t index = outfile.recordQuerySection(queries.lines() + 1);
    if (position == 0) firstIndex = index;
    // A copy, so the writer's corrections do not reach the outfile until the last loop stores
    // them. That loop counts up from firstIndex and relies on the indexes having been handed out
    // consecutively.
    pairs.push_back(outfile.queryLines()[index]);
  }
  ConcurrentQueryOutput::writeQuerySections(source, settings.intensitySigFigs, queries, pairs,
                                            settings.skew);
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    outfile.setQuerySectionLine(firstIndex + j, pairs[j].line);
  }
}

}  // namespace korvex
