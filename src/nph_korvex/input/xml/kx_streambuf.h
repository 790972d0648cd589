// Byte-stream adaptors between byte vectors and the stream interfaces of
// the binary-array decoders (tessolin/io/binary_array.h): a Base64 decoder
// writes through a kx_outbuf into a byte vector, and the inflater reads the
// decoded bytes back through a kx_inbuf. Data move in blocks of BufferSize
// bytes, so an array of any size needs no copy of its whole text.
//
// The decoders take std::istream and std::ostream, so the buffers present
// char to the stream and unsigned char to their byte source and sink.
//
// Not thread-safe; one buffer per stream and thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <streambuf>
#include <vector>

namespace tessolin {

// Abstract byte sink: appends a run of bytes.
template <typename Vector, typename Byte>
class kx_chunk_inserter {
 public:
  virtual ~kx_chunk_inserter() = default;
  virtual void append(const Byte* bytes, std::size_t count) = 0;
};

// Appends to a byte vector it refers to (not owned).
template <typename Byte>
class kx_vector_inserter : public kx_chunk_inserter<std::vector<Byte>, Byte> {
 public:
  explicit kx_vector_inserter(std::vector<Byte>& target) : m_target(target) {}
  void append(const Byte* bytes, std::size_t count) override {
    m_target.insert(m_target.end(), bytes, bytes + count);
  }

 private:
  std::vector<Byte>& m_target;
};

// Abstract byte source: yields the next byte until its end.
template <typename Iterator, typename Byte>
class kx_chunk_iterator {
 public:
  virtual ~kx_chunk_iterator() = default;
  // False at the end.
  virtual bool next(Byte& byte) = 0;
};

// Bytes of a range of a byte vector, from current to end.
template <typename Byte>
class kx_vector_iterator
    : public kx_chunk_iterator<typename std::vector<Byte>::const_iterator, Byte> {
 public:
  using Iterator = typename std::vector<Byte>::const_iterator;
  kx_vector_iterator(Iterator current, Iterator end) : m_current(current), m_end(end) {}
  bool next(Byte& byte) override {
    if (m_current == m_end) return false;
    byte = *m_current++;
    return true;
  }

 private:
  Iterator m_current;
  Iterator m_end;
};

// Input stream buffer over a byte source. The first kPutBack bytes of the
// buffer keep the last bytes read, so that a reader may put back up to that
// many. A source known to be short (sourceBytes) gets a buffer no larger
// than it needs, BufferSize at most.
template <typename Byte, std::size_t BufferSize, typename Source>
class kx_inbuf : public std::streambuf {
 public:
  static constexpr std::size_t kPutBack = 4;
  static_assert(BufferSize > kPutBack);

  explicit kx_inbuf(Source& source, std::size_t sourceBytes = BufferSize)
      : m_source(source),
        m_buffer(std::min(BufferSize, kPutBack + std::max<std::size_t>(sourceBytes, 1))) {
    char* start = m_buffer.data() + kPutBack;
    setg(start, start, start);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t keep = std::min(static_cast<std::size_t>(gptr() - eback()), kPutBack);
    char* start = m_buffer.data() + kPutBack;
    std::memmove(start - keep, gptr() - keep, keep);
    std::size_t taken = 0;
    Byte byte{};
    while (taken < m_buffer.size() - kPutBack && m_source.next(byte)) {
      start[taken++] = static_cast<char>(byte);
    }
    if (taken == 0) return traits_type::eof();
    setg(start - keep, start, start + taken);
    return traits_type::to_int_type(*gptr());
  }

 private:
  Source& m_source;
  std::vector<char> m_buffer;
};

// Output stream buffer over a byte sink; a full put area (one byte less
// than the buffer) and sync hand the pending bytes to the sink, as does the
// destructor. Output known to be short (expectedBytes) gets a buffer no
// larger than it needs, BufferSize at most: a small peak array then costs
// no large buffer.
template <typename Byte, std::size_t BufferSize, typename Sink>
class kx_outbuf : public std::streambuf {
 public:
  explicit kx_outbuf(Sink& sink, std::size_t expectedBytes = BufferSize)
      : m_sink(sink), m_buffer(std::min(BufferSize, std::max<std::size_t>(expectedBytes, 1) + 1)) {
    resetPutArea();
  }
  ~kx_outbuf() override { flush(); }
  kx_outbuf(const kx_outbuf&) = delete;
  kx_outbuf& operator=(const kx_outbuf&) = delete;

 protected:
  int_type overflow(int_type c) override {
    // The put area leaves one byte free for c.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    flush();
    return traits_type::not_eof(c);
  }
  int sync() override {
    flush();
    return 0;
  }

 private:
  void flush() {
    const std::ptrdiff_t pending = pptr() - pbase();
    if (pending > 0) {
      m_sink.append(reinterpret_cast<const Byte*>(pbase()), static_cast<std::size_t>(pending));
    }
    resetPutArea();
  }
  void resetPutArea() { setp(m_buffer.data(), m_buffer.data() + m_buffer.size() - 1); }

  Sink& m_sink;
  std::vector<char> m_buffer;
};

// The forms the peak-list readers use.
using kx_byte_vector = std::vector<unsigned char>;
using kx_byte_inbuf = kx_inbuf<unsigned char, 65536, kx_vector_iterator<unsigned char>>;
using kx_byte_outbuf = kx_outbuf<unsigned char, 65536, kx_vector_inserter<unsigned char>>;

}  // namespace tessolin
