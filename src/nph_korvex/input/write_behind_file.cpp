#include "nph_korvex/input/write_behind_file.h"

#include <algorithm>
#include <system_error>

namespace korvex {
namespace {

// Set while this thread holds a copy's lock in append. The queue's entry and
// the writer thread are allocated there; an allocation that fails ends the
// process through the out-of-memory handler, whose clean-up finishes the
// request's copy, and that finish must not wait for a lock its own thread
// holds: the copy is left as it stands, as a kill would leave it.
thread_local bool t_appending = false;

}  // namespace

bool writeInPieces(std::FILE* file, const char* data, std::size_t length) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min(kPiece, length - done);
    if (std::fwrite(data + done, 1, piece, file) != piece) return false;
    done += piece;
  }
  return true;
}

WriteBehindFile::~WriteBehindFile() { finish(); }

void WriteBehindFile::attach(std::FILE* file) {
  finish();
  const std::lock_guard lock(m_mutex);
  m_file = file;
  m_failed = false;
}

bool WriteBehindFile::isOpen() const {
  const std::lock_guard lock(m_mutex);
  return m_file != nullptr;
}

bool WriteBehindFile::writeBlock(std::FILE* file, const char* data, std::size_t length) {
  // Flushed at once: a reader opens the file by name, past this stream.
  return writeInPieces(file, data, length) && std::fflush(file) == 0;
}

void WriteBehindFile::append(const char* data, std::size_t length) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_finishing; });
  t_appending = true;
  const struct Appending {
    ~Appending() { t_appending = false; }
  } appending;
  if (m_file == nullptr || length == 0) return;
  // A small block costs less written at once than a thread's start.
  constexpr std::size_t kWrittenAtOnce = std::size_t{256} << 10;
  if (!m_writer.joinable() && length < kWrittenAtOnce) {
    if (!writeBlock(m_file, data, length)) m_failed = true;
    return;
  }
  if (!m_writer.joinable()) {
    m_stopping = false;
    try {
      m_writer = std::thread([this] { writeQueued(); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller writes, as it would without one.
      if (!writeBlock(m_file, data, length)) m_failed = true;
      return;
    }
  }
  m_queue.emplace_back(data, length);
  m_changed.notify_all();
}

void WriteBehindFile::writeQueued() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_queue.empty()) return;
    const auto [data, length] = m_queue.front();
    m_queue.pop_front();
    m_writing = true;
    std::FILE* file = m_file;
    lock.unlock();
    const bool written = writeBlock(file, data, length);
    lock.lock();
    m_writing = false;
    if (!written) m_failed = true;
    m_changed.notify_all();
  }
}

void WriteBehindFile::waitWritten() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

bool WriteBehindFile::finish() {
  if (t_appending) return false;
  std::unique_lock lock(m_mutex);
  // Another caller's finish ends the writer; this one closes after it.
  m_changed.wait(lock, [this] { return !m_finishing; });
  if (m_writer.joinable()) {
    // The writer empties the queue before it sees the stop.
    m_stopping = true;
    m_finishing = true;
    m_changed.notify_all();
    std::thread writer = std::move(m_writer);
    lock.unlock();
    writer.join();
    lock.lock();
    m_finishing = false;
    m_changed.notify_all();
  }
  const bool closed = m_file == nullptr || std::fclose(m_file) == 0;
  m_file = nullptr;
  const bool whole = closed && !m_failed;
  m_failed = false;
  return whole;
}

}  // namespace korvex
