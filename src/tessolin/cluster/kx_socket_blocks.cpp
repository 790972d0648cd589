// The block exchange of kx_socket: chunks, status fields, error texts and
// confirmations, on both sides, for blocks in memory, in files and in
// mapped files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tessolin/cluster/kx_socket.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/messages/engine_message_format.h"
#include "tessolin/messages/engine_messages.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/cluster/socket_messages.h"
#include "tessolin/seqdb/mmapfile.h"

namespace tessolin {
namespace {

using namespace socket_messages;

constexpr const char* kReadFailedText = "Socket read operation failed";

// Rounds up for lengths of at least 1: kChunkSize bytes make one chunk, one byte more makes two.
// The callers turn away smaller lengths first. The count does not travel with the block, so both
// sides must work it out from the same length and the same kChunkSize.
int chunkCount(std::int64_t length) {
  return static_cast<int>((length - 1) / kx_socket::kChunkSize + 1);
}

// The last chunk carries what is left: for a length of kChunkSize + 5, chunk 0 has kChunkSize
// bytes and chunk 1 has 5. The offset is worked out in 64 bits, since a block may be longer than
// an int can count.
int chunkLength(std::int64_t length, int chunk) {
  return static_cast<int>(
      std::min<std::int64_t>(kx_socket::kChunkSize,
                             length - std::int64_t{chunk} * kx_socket::kChunkSize));
}

}  // namespace

// Where the sender's chunks come from.
class kx_socket::ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The bytes of [offset, offset + size); null when they cannot be had.
  virtual const void* chunkAt(std::int64_t offset, int size) = 0;
};

// Where the receiver's chunks go.
class kx_socket::ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Room for the chunk at offset.
  virtual void* placeFor(std::int64_t offset, int size) = 0;
  // Stores a chunk that arrived in its place: 0, or the number of the
  // message that describes the failure, with its text in errorText.
  virtual int store(const void* chunk, int size, std::string& errorText) = 0;
};

// strtol leaves end at field when it finds no number, so an empty or garbled field becomes -1,
// which sendChunks takes as a broken exchange and not as the success value 0.
int kx_socket::statusOf(const char* field) {
  char* end = nullptr;
  const long value = std::strtol(field, &end, 10);
  return end == field ? -1 : static_cast<int>(value);
}

// Works in lockstep with receiveChunks: a chunk goes out, then one status field comes back before
// the next chunk may follow. Status 0 continues, a positive status is the receiver's message
// number with an error text behind it, and -1 means that the exchange itself failed. The last
// status is returned.
int kx_socket::sendChunks(std::int64_t length, ChunkSource& source, std::int64_t& bytesSent,
                          std::string& errorText, int line, const char* file) {
  // Held across the loop, so the chunks and their replies share one wait limit instead of starting
  // a new one each time.
  const OperationDeadline deadline(*this);
  bytesSent = 0;
  int status = 0;
  const int chunks = chunkCount(length);
  for (int chunk = 0; chunk < chunks && status == 0; ++chunk) {
    const int size = chunkLength(length, chunk);
    if (m_ipcLogging >= 2) {
      char text[64];
      std::snprintf(text, sizeof text, "Writing chunk %d, %d bytes", chunk, size);
      logDebug(text, line, file);
    }
    const void* data = source.chunkAt(std::int64_t{chunk} * kChunkSize, size);
    if (data == nullptr || sendBytes(data, size, line, file) == 0) {
      status = -1;
      break;
    }
    bytesSent += size;
    creditBlockBytes(size);
    // One zeroed byte more than is received, so that the field ends in a NUL for strtol even when
    // the receiver filled it.
    char field[kStatusFieldSize + 1] = {};
    status = receiveBytes(field, kStatusFieldSize, line, file) == kStatusFieldSize
                 ? statusOf(field)
                 : -1;
    // Only a positive status has an error text behind it on the connection. Zero goes on to the
    // next chunk, and -1 ends the loop through its condition.
    if (status <= 0) continue;
    char text[kErrorTextFieldSize + 1] = {};
    if (receiveBytes(text, kErrorTextFieldSize, line, file) != kErrorTextFieldSize) {
      status = -1;
      break;
    }
    // The echo tells the receiver that its text was read.
    errorText = sendBytes(field, kStatusFieldSize, line, file) != 0 ? text : "";
  }
  return status;
}

// The counterpart of sendChunks; the order of reads and writes must match it exactly, or one side
// takes the other's status for data. The result counts only chunks that came whole and were
// stored, so callers compare it with length to learn whether the block is complete.
std::int64_t kx_socket::receiveChunks(std::int64_t length, ChunkSink& sink, int line,
                                      const char* file) {
  const OperationDeadline deadline(*this);
  std::int64_t taken = 0;
  const int chunks = chunkCount(length);
  for (int chunk = 0; chunk < chunks; ++chunk) {
    const int size = chunkLength(length, chunk);
    if (m_ipcLogging >= 2) {
      char text[64];
      std::snprintf(text, sizeof text, "Reading chunk %d, %d bytes", chunk, size);
      logDebug(text, line, file);
    }
    // Asked for before the bytes arrive, because a growing sink must first make room. The pointer
    // holds for this chunk only: the next placeFor may move the storage or hand out the same
    // buffer again.
    void* place = sink.placeFor(std::int64_t{chunk} * kChunkSize, size);
    // Failure is assumed until the chunk has come whole. A short chunk never reaches the sink, and
    // kReadFailed goes back with the text set here; otherwise store decides the status and may
    // replace the text.
    int status = kReadFailed;
    std::string errorText = kReadFailedText;
    if (receiveBytes(place, size, line, file) == size) {
      creditBlockBytes(size);
      status = sink.store(place, size, errorText);
    }
    // The field goes out at its full width, with zeros behind the digits, because the sender waits
    // for exactly kStatusFieldSize bytes.
    char field[kStatusFieldSize] = {};
    std::snprintf(field, sizeof field, "%d", status);
    const bool fieldSent = sendBytes(field, kStatusFieldSize, line, file) != 0;
    if (status == 0) {
      taken += size;
      continue;
    }
    if (fieldSent) {
      char text[kErrorTextFieldSize] = {};
      // A longer text is cut to fit with its NUL; a shorter one leaves zeros behind it, so the
      // size sent stays the same.
      std::snprintf(text, sizeof text, "%s", errorText.c_str());
      if (sendBytes(text, kErrorTextFieldSize, line, file) != 0) {
        char confirmation[kStatusFieldSize];
        // Takes the sender's echo of the status off the connection. Its content does not matter,
        // as the block is given up either way.
        receiveBytes(confirmation, kStatusFieldSize, line, file);
      }
    }
    break;
  }
  return taken;
}

// Returns the length when each chunk was acknowledged with status 0, and otherwise 0, even if
// earlier chunks arrived. errorText is filled only when the receiver sent a text and the echo for
// it went out.
int kx_socket::socketWriteLargeBlock(const void* data, std::int32_t length,
                                     std::string& errorText, int line, const char* file) {
  initialiseSockets();
  // An empty block cannot be acknowledged chunk by chunk: the receiver
  // would wait for a byte that never comes.
  if (length < 1) {
    errorReporter().report(kWriteFailed, m_job, line, file, EINVAL, static_cast<int>(length), 0);
    return 0;
  }
  class MemorySource : public ChunkSource {
   public:
    explicit MemorySource(const void* data) : m_data(static_cast<const char*>(data)) {}
    // Points straight into the caller's memory, which must stay valid and hold length bytes until
    // the call returns.
    const void* chunkAt(std::int64_t offset, int) override { return m_data + offset; }

   private:
    const char* m_data;
  } source(data);
  std::int64_t sent = 0;
  const int status = sendChunks(length, source, sent, errorText, line, file);
  return status == 0 ? static_cast<int>(sent) : 0;
}

bool kx_socket::sendMappedFileChunks(CMemoryMappedFile& mapped, std::int64_t start,
                                     std::int64_t length, std::int64_t& bytesSent,
                                     std::string& errorText) {
  initialiseSockets();
  bytesSent = 0;
  if (length < 1) {
    errorReporter().report(kWriteFailed, m_job, __LINE__, __FILE__, EINVAL,
                           static_cast<int>(length), 0);
    return false;
  }
  class MappedSource : public ChunkSource {
   public:
    MappedSource(CMemoryMappedFile& mapped, std::int64_t start) : m_mapped(mapped), m_start(start) {}
    const void* chunkAt(std::int64_t offset, int size) override {
      // Chunk offsets count from the start of the block, so start shifts them into the file: with
      // start 100, chunk 1 begins at 100 + kChunkSize. A null pointer from here ends the transfer.
      return m_mapped.getPointer(m_start + offset, size);
    }

   private:
    CMemoryMappedFile& m_mapped;
    std::int64_t m_start;
  } source(mapped, start);
  sendChunks(length, source, bytesSent, errorText, __LINE__, __FILE__);
  if (bytesSent == length) return true;
  errorReporter().report(kWriteFailed, m_job, __LINE__, __FILE__, 0, static_cast<int>(length),
                         static_cast<int>(bytesSent));
  return false;
}

// The result may fall short of length: when the second of three chunks fails, it is kChunkSize.
// The buffer must have room for length bytes from the outset.
std::int32_t kx_socket::receiveBlock(void* buffer, std::int32_t length, int line,
                                     const char* file) {
  initialiseSockets();
  if (length < 1) {
    errorReporter().report(kReadFailed, m_job, line, file, EINVAL, m_handle, 0);
    return 0;
  }
  class MemorySink : public ChunkSink {
   public:
    explicit MemorySink(void* buffer) : m_buffer(static_cast<char*>(buffer)) {}
    void* placeFor(std::int64_t offset, int) override { return m_buffer + offset; }
    int store(const void*, int, std::string&) override { return 0; }

   private:
    char* m_buffer;
  } sink(buffer);
  return static_cast<std::int32_t>(receiveChunks(length, sink, line, file));
}

// Shared by the three receiveGrowingBlock overloads. The container grows chunk by chunk, so an
// announced length claims memory only as the data come in. After a failure out is empty, never a
// partial block.
template <class Bytes>
bool kx_socket::receiveGrowing(Bytes& out, std::int64_t length, int line, const char* file) {
  initialiseSockets();
  out.clear();
  if (length < 1) {
    errorReporter().report(kReadFailed, m_job, line, file, EINVAL, m_handle, 0);
    return false;
  }
  class GrowingSink : public ChunkSink {
   public:
    explicit GrowingSink(Bytes& out) : m_out(out) {}
    void* placeFor(std::int64_t offset, int size) override {
      // Resizing may move the bytes already received, so the pointer is taken from data()
      // afterwards.
      m_out.resize(static_cast<std::size_t>(offset + size));
      return m_out.data() + offset;
    }
    int store(const void*, int, std::string&) override { return 0; }

   private:
    Bytes& m_out;
  } sink(out);
  if (receiveChunks(length, sink, line, file) == length) return true;
  out.clear();
  return false;
}

bool kx_socket::receiveGrowingBlock(std::string& out, std::int64_t length, int line,
                                    const char* file) {
  return receiveGrowing(out, length, line, file);
}

bool kx_socket::receiveGrowingBlock(std::vector<std::uint8_t>& out, std::int64_t length, int line,
                                    const char* file) {
  return receiveGrowing(out, length, line, file);
}

bool kx_socket::receiveGrowingBlock(std::vector<char>& out, std::int64_t length, int line,
                                    const char* file) {
  return receiveGrowing(out, length, line, file);
}

bool kx_socket::receiveBlockToFile(int fd, std::int64_t length, const char* fileName, int line,
                                   const char* file) {
  initialiseSockets();
  if (length < 1) {
    errorReporter().report(kReadFailed, m_job, line, file, EINVAL, m_handle, 0);
    return false;
  }
  class FileSink : public ChunkSink {
   public:
    FileSink(int fd, const char* fileName, int job, int line, const char* file)
        : m_fd(fd), m_fileName(fileName), m_job(job), m_line(line), m_file(file) {}
    // The offset is ignored: chunks arrive in order and store writes each one out before the next
    // overwrites the buffer.
    void* placeFor(std::int64_t, int) override { return m_chunk; }
    int store(const void* chunk, int size, std::string& errorText) override {
      // Cleared so that a write which fails without setting errno does not report an older error.
      errno = 0;
      if (writeFileDescriptor(m_fd, chunk, static_cast<std::size_t>(size))) return 0;
      // Kept at once, because formatting and reporting below may change errno.
      const int error = errno;
      const ReportArgument args[] = {ReportArgument(error), ReportArgument(m_fileName)};
      errorText = formatMessageText(findEngineMessage(kFileWriteFailed)->format, args,
                                    MessageTextStyle::kPlain);
      errorReporter().report(kFileWriteFailed, m_job, m_line, m_file, error, m_fileName);
      // This number becomes the status field that receiveChunks sends back, with errorText behind
      // it, so the sender learns of the same failure that is reported here.
      return kFileWriteFailed;
    }

   private:
    char m_chunk[kChunkSize];
    int m_fd;
    const char* m_fileName;
    int m_job;
    int m_line;
    const char* m_file;
  } sink(fd, fileName, m_job, line, file);
  return receiveChunks(length, sink, line, file) == length;
}

}  // namespace tessolin
