// WriteBehindFile: an open file whose writes a thread of its own makes while
// the caller goes on. The caller hands over blocks of memory it keeps as
// they are until waitWritten() (or finish()) returns; the blocks reach the
// file whole and in the order given, each passed to the kernel before the
// waiting calls return, so that another process that opens the file by name
// then reads every byte. A block the file does not take whole (a full disk)
// is remembered, not reported: finish() tells.
//
// The thread starts at the first block of a few hundred kilobytes or more
// and ends at finish(); smaller blocks before it, and every block when no
// thread can be had, are written on the caller's thread as they come.
// Any thread may call any member; the destructor finishes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace korvex {

// Writes length bytes at data to file in pieces of at most a megabyte:
// true when all went. One write of several megabytes into a new file costs
// this kernel (ext4, 6.x) eight times the same bytes written in pieces.
bool writeInPieces(std::FILE* file, const char* data, std::size_t length);

class WriteBehindFile {
 public:
  WriteBehindFile() = default;
  ~WriteBehindFile();
  WriteBehindFile(const WriteBehindFile&) = delete;
  WriteBehindFile& operator=(const WriteBehindFile&) = delete;

  // Takes file (an open stream, closed by finish) after finishing the one
  // held before.
  void attach(std::FILE* file);
  bool isOpen() const;
  // Queues length bytes at data, which must not change nor go until a
  // waiting call returns. Ignored without an open file.
  void append(const char* data, std::size_t length);
  // Returns once every queued block is in the file.
  void waitWritten();
  // waitWritten, then closes the file. True when every block since the last
  // finish went whole and the close succeeded (also when nothing was open).
  // The thread has ended when it returns. Called on the thread inside
  // append (the out-of-memory ending of an allocation made there), it does
  // nothing and returns false.
  bool finish();

 private:
  void writeQueued();
  bool writeBlock(std::FILE* file, const char* data, std::size_t length);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::pair<const char*, std::size_t>> m_queue;
  std::FILE* m_file = nullptr;
  std::thread m_writer;
  // The writer holds a block it took from the queue.
  bool m_writing = false;
  bool m_stopping = false;
  // A finish is joining the writer.
  bool m_finishing = false;
  bool m_failed = false;
};

}  // namespace korvex
