// Reading one chunk file back into the process's query array before the
// chunk is searched, and the taxonomy entry count of a database.
//
// The chunk file's text is mapped read-only and its line ends found once;
// the calling thread and a set of parsing threads then claim a few
// consecutive lines at a time from one counter and parse them straight from
// the text, each into a query array of its own; after the join the arrays
// are merged into the holder's and put back into file order. Nobody hands
// anything to anybody, so nobody waits. A file that cannot be mapped is read
// as a stream instead: the calling thread reads it line by line and hands
// the lines over a bounded lock-free queue (ChunkLineQueue) to the parsing
// threads, a side with nothing to do sleeping until the other hands it a
// line or a free buffer. With one thread the calling thread reads the file
// as a stream and parses the lines itself, so that the file's pages do not
// add to the process's memory. Lines of any length are read whole and empty
// lines are skipped, so a long spectrum never becomes two queries and a
// blank line in the middle of a chunk loses nothing.
//
// CProcessBase::_readChunkFile calls readChunkFile with its settings and
// maps a false `ok` to the end of the run. Numbered messages go through
// reportSearchMessage. Only one chunk is read at a time, from the main
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvex {

struct QueryContext;

// One line handed from the reader to a parsing thread.
struct ChunkLine {
  std::string text;
  std::int32_t lineNumber = 0;  // in the file, for messages
  std::int32_t index = 0;       // of the query line among the chunk's lines
  std::atomic<bool> inUse{false};
};

// A bounded multi-producer, multi-consumer queue of line pointers. A slot
// at position pos (lap pos / capacity) is free for writing while its
// sequence word is 2 * lap, full at 2 * lap + 1 and free for the next lap at
// 2 * lap + 2. Slots and the two positions sit on cache lines of their own.
class ChunkLineQueue {
 public:
  // Throws std::invalid_argument("capacity < 1") for a capacity of 0.
  explicit ChunkLineQueue(std::size_t capacity);
  ChunkLineQueue(const ChunkLineQueue&) = delete;
  ChunkLineQueue& operator=(const ChunkLineQueue&) = delete;

  // False when the queue is full.
  bool tryPush(ChunkLine* line);
  // False when the queue is empty.
  bool tryPop(ChunkLine*& line);
  std::size_t capacity() const { return m_capacity; }

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> sequence{0};
    ChunkLine* line = nullptr;
  };
  std::unique_ptr<Slot[]> m_slots;
  std::size_t m_capacity;
  alignas(64) std::atomic<std::uint64_t> m_enqueue{0};
  alignas(64) std::atomic<std::uint64_t> m_dequeue{0};
};

struct ChunkReadSettings {
  // Options ChunkReadingThreads; fewer than one means one.
  int threads = 4;
  bool errorTolerant = false;
  bool firstChunk = true;
  // Options AutoSelectCharge: count spectra instead of queries.
  bool autoSelectCharge = false;
  // The frame's validatesReadChunk and whether a quantitation method is set.
  bool validatesReadChunk = false;
  bool quantitationMethodSet = false;
};

struct ChunkReadOutcome {
  // False after message 12 (cannot open), 26 (no queries) or 502
  // (quantitation with mass-only queries), each of which ends the run.
  bool ok = true;
  std::int32_t queries = 0;
  std::int32_t spectra = 0;
  std::int32_t linesQueued = 0;
  std::int32_t linesParsed = 0;
  // A later chunk was read: the frame sets its later-chunk flag.
  bool laterChunk = false;
};

// Reads the chunk file at path into the context's holder (holderOf): its
// array receives the chunk's queries and sources in file order; its query
// statistics count, for the pass, [0] the queries read (spectra with
// AutoSelectCharge), [1] those with fragment ions or tags, [2] the largest
// chunk.
ChunkReadOutcome readChunkFile(const std::string& path, QueryContext* context,
                               const ChunkReadSettings& settings);

// The entries of a database that the search's taxonomy choice selects: the
// choice's count in the database's statistics file, all its sequences when
// the file does not name the choice, 1 when the file cannot be read.
std::int32_t taxonomyEntryCount(const std::string& statisticsPath, const std::string& taxonomyTitle,
                                int job);

}  // namespace korvex
