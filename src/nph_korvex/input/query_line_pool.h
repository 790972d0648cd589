// The buffers a peak-list reader writes its query lines into, one line per
// buffer. A reader rewinds the pool, takes a buffer per spectrum with next()
// and hands the pool's lines on; the buffers stay allocated for the next
// spectrum.
//
// A buffer starts with room for bufferSize characters, enough for a usual
// spectrum, and grows with its line: a long title (percent-encoded, up to
// three times its length) and 10000 peaks with their terms can pass 300000
// characters. A buffer keeps what it grew to, so a run of large spectra
// pays for the growth once. A line never grows past maxLineLength; the
// writer refuses such a spectrum rather than cut its line (see
// query_line_writer.h).
//
// A pool belongs to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tessolin/io/upload_stream.h"

namespace korvex {

class QueryLinePool {
 public:
  static constexpr std::size_t kBufferSize = 4096;
  // A query line is read back through an upload stream, whose buffer must
  // hold it with its line end.
  static constexpr std::size_t kMaxLineLength =
      static_cast<std::size_t>(tessolin::CBaseUploadStream::kBufferSize) - 2;

  explicit QueryLinePool(std::size_t bufferSize = kBufferSize, int preallocated = 0,
                         std::size_t maxLineLength = kMaxLineLength);

  // The next free buffer, emptied; a new one when all are in use.
  std::string& next();
  // Gives back the buffer that the last next() handed out.
  void dropLast();
  // Marks every buffer free; they stay allocated.
  void rewind() { m_count = 0; }

  int count() const { return m_count; }
  const std::string& line(int i) const { return m_buffers[static_cast<std::size_t>(i)]; }
  std::size_t bufferSize() const { return m_bufferSize; }
  std::size_t maxLineLength() const { return m_maxLineLength; }
  int allocated() const { return static_cast<int>(m_buffers.size()); }

 private:
  std::vector<std::string> m_buffers;
  int m_count = 0;
  std::size_t m_bufferSize;
  std::size_t m_maxLineLength;
};

}  // namespace korvex
